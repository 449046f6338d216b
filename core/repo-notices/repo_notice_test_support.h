#pragma once
// Notices for the bookkeeping tests: a full-display notice of the
// repository guard about a project, which each case then changes.
#include <cstdint>
#include <string>

#include "core/guard-notices/guard_notice.h"
#include "core/guard/guard_id.h"

namespace tarnu::testing {

inline Uuid uuid(std::uint8_t n, std::uint8_t salt = 0) {
    Uuid out;
    out.bytes[14] = salt;
    out.bytes[15] = n;
    return out;
}

inline FileURL folder(const std::string& path) {
    return *FileURL::fromPath(path, true);
}

inline ShownFile::ID fileID(std::int64_t size = 10) {
    ShownFile::ID id;
    id.device = 1;
    id.inode = 77;
    id.content = ShownFile::ID::Content{size, 1000, 0};
    id.volume = "V1";
    return id;
}

// Id `n`, occurrence `n` (salted apart), risk medium, trust offered, the
// file identity given, created at second 1,000,000.
inline GuardNotice projectNotice(std::uint8_t n, const std::string& root = "/w/p") {
    GuardNotice::Init init{.subject = NoticeSubject::project(folder(root))};
    init.id = uuid(n);
    init.guardID = GuardID::repo();
    init.kind = FindingKind::other;
    init.risk = RiskLevel::medium;
    init.title = "Risky project";
    init.actions = {GuardAction::trustProject};
    init.createdAt = Date(std::chrono::seconds(1'000'000));
    init.subjectID = fileID();
    init.occurrence = GuardNoticeOccurrence{uuid(n, 0xAA)};
    return GuardNotice(std::move(init));
}

inline GuardNotice openTimeNotice(std::uint8_t n, const std::string& root = "/w/p") {
    GuardNotice notice = projectNotice(n, root);
    notice.checkScope = CheckScope::openTime;
    notice.actions.clear();
    return notice;
}

}  // namespace tarnu::testing
