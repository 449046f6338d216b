#pragma once
// The records whose tags bind the guard host's decisions about notices
// (content, finding, approval, external verdict, shown presentation and
// scope, version stamp) and the one canonical encoding they are tagged in.
// Tags are stored, so the bytes are fixed:
// - `canonicalJSON`: `JsonEncoding::sorted` in its bare-solidus form
//   (compact, keys sorted at every depth, "/" as is, byte strings as padded
//   Base64); absent when a text is not well-formed UTF-8;
// - a field that is always written is written even when empty; an optional
//   one only when present, never as null;
// - every subject is the stable copy of the notice's subject;
// - a tag is HMAC-SHA256 of those bytes under the host's tag key, in 64
//   lower-case hexadecimal characters (`hostTag`).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/excerpt.h"
#include "core/findings/finding_facts.h"
#include "core/findings/finding_kind.h"
#include "core/findings/risk_level.h"
#include "core/foundation/shown_file.h"
#include "core/guard-notices/guard_notice.h"
#include "core/guard-notices/notice_subject.h"
#include "core/guard/analysis_incomplete.h"
#include "core/guard/guard_id.h"
#include "core/repo-notices/repo_waiting_fold.h"
#include "ledger/key_labels.h"
#include "ledger/symmetric_key.h"

namespace tarnu::host_tags {

// The content tag of a notice with a content key.
struct Keyed {
    GuardID guardID;
    NoticeSubject subject;
    std::string contentKey;
    nlohmann::json toJson() const;
};

// The content tag of a notice without one, about a stamped file.
struct Content {
    GuardID guardID;
    NoticeSubject subject;
    FindingKind kind = FindingKind::other;
    FindingFacts facts{};  // written in the legacy content-tag form
    std::optional<ShownFile::ID> subjectID{};
    std::string title;
    std::optional<std::string> detail{};
    std::optional<Excerpt> excerpt{};
    nlohmann::json toJson() const;
};

// The finding tag of a browser-extension notice.
struct Kind {
    GuardID guardID;
    NoticeSubject subject;
    FindingKind kind = FindingKind::other;
    nlohmann::json toJson() const;
};

// The finding tag of an agent notice naming an entry.
struct Entry {
    GuardID guardID;
    NoticeSubject subject;
    std::string entryIdentity;
    std::optional<std::string> rule{};
    nlohmann::json toJson() const;
};

struct Approval {
    std::string base;
    FindingKind kind = FindingKind::other;
    std::string purpose{KeyLabels::approvalLabel};
    nlohmann::json toJson() const;
};

// One finding of an external verdict; encoded on its own, never tagged.
struct Item {
    RepoWaitingFold::Identity identity;
    RiskLevel risk = RiskLevel::clean;
    std::optional<AnalysisIncomplete> incomplete{};
    std::optional<bool> unconfirmed{};
    nlohmann::json toJson() const;
};

struct Verdict {
    std::string domain{KeyLabels::verdictDomain};
    std::string version;
    NoticeSubject subject;
    std::optional<CheckScope> scope{};
    RiskLevel risk = RiskLevel::clean;
    // Each the canonical bytes of one `Item`, in byte order.
    std::vector<std::string> items{};
    std::optional<std::int64_t> total{};
    std::optional<bool> lowerBound{};
    bool cut = false;
    nlohmann::json toJson() const;

    // The items' canonical bytes sorted in byte order, so the listed order
    // of the findings does not matter; absent when one cannot be encoded.
    static std::optional<std::vector<std::string>> encodeItems(const std::vector<Item>& items);
    // The items of a notice: one per listed repository finding, or one of
    // the notice itself when it lists none.
    static std::vector<Item> itemsOf(const GuardNotice& notice);
};

// The shown presentation version of a repository notice.
struct ShownVersion {
    GuardID guardID;
    NoticeSubject subject;
    std::string presentationVersion;
    nlohmann::json toJson() const;
};

// The scope a notice was shown in.
struct ShownScope {
    GuardID guardID;
    NoticeSubject subject;
    std::string shownScope;
    nlohmann::json toJson() const;

    static std::string_view label(const std::optional<CheckScope>& scope);
};

// The version stamp of a subject: at most one of the four optional fields.
struct StampVersion {
    GuardID guardID;
    NoticeSubject subject;
    std::optional<ShownFile::ID> file{};
    std::optional<std::string> contentKey{};
    std::optional<std::string> entry{};
    std::optional<std::string> code{};
    nlohmann::json toJson() const;
};

template <typename Record>
std::optional<std::string> canonicalJSON(const Record& record);

// The tag of a record; absent when it cannot be encoded.
template <typename Record>
std::optional<std::string> tag(const Record& record, const SymmetricKey& key);

// The content tag of a notice: a `Keyed` record with a content key, else a
// `Content` record when its file identity carries a content stamp (written
// without its volume), else none.
std::optional<std::string> contentTag(const GuardNotice& notice, const SymmetricKey& key);
// The content tags of the notices that have one, in their order.
std::vector<std::string> contentTags(const std::vector<GuardNotice>& notices, const SymmetricKey& key);
// The external verdict tag of a repository notice about a project with a
// content key; none for any other notice or when an item cannot be encoded.
std::optional<std::string> externalVerdictTag(const GuardNotice& notice, const SymmetricKey& key);
// The finding tag of a notice: a `Kind` record for a browser extension
// with a content key, an `Entry` record for an agent subject whose entry
// holds a "."; otherwise, or when that record cannot be encoded, the
// dismissal tag of its guard and subject.
std::optional<std::string> findingTag(const GuardNotice& notice, const SymmetricKey& key);
// The approval tag of a finding tag and a kind; its plain-text form when
// the record cannot be encoded.
std::string approvalTag(const std::string& base, FindingKind kind, const SymmetricKey& key);
// The notices grouped by finding tag, and by the approval tag of their
// finding tag and kind; input order kept within a group. A notice without a
// finding tag joins no group.
std::unordered_map<std::string, std::vector<GuardNotice>> byFindingTag(const std::vector<GuardNotice>& notices,
                                                                       const SymmetricKey& key);
std::unordered_map<std::string, std::vector<GuardNotice>> byApprovalTag(const std::vector<GuardNotice>& notices,
                                                                        const SymmetricKey& key);
// The tag of the scope a subject was shown in.
std::optional<std::string> scopeTag(const GuardID& guardID, const NoticeSubject& subject,
                                    const std::optional<CheckScope>& scope, const SymmetricKey& key);
// The tag of a repository notice's presentation version; none without one.
std::optional<std::string> presentationVersionTag(const GuardNotice& notice, const SymmetricKey& key);

}  // namespace tarnu::host_tags
