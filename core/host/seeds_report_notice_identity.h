#pragma once
// The notice a scan report was seeded from: the notice's UUID and which
// occurrence of it.
#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"
#include "core/base/uuid.h"
#include "core/guard/guard_notice_occurrence.h"

namespace tarnu {

struct SeedsReportNoticeIdentity {
    Uuid noticeID;
    GuardNoticeOccurrence occurrence;

    // {"noticeID": "UPPER-CASE-UUID", "occurrence": "UUID" or null}, both
    // always written.
    OrderedJson toJson() const;
    // "noticeID" must hold a UUID; an occurrence that is missing or does not
    // read is the unspecified one. Other keys are ignored.
    static SeedsReportNoticeIdentity fromJson(const OrderedJson& json);
    static SeedsReportNoticeIdentity fromJson(const nlohmann::json& json);

    bool operator==(const SeedsReportNoticeIdentity&) const = default;
};

}  // namespace tarnu

// The notice id, then the occurrence (presence marker, then its UUID).
template <>
struct std::hash<tarnu::SeedsReportNoticeIdentity> {
    std::size_t operator()(const tarnu::SeedsReportNoticeIdentity& id) const noexcept {
        std::size_t h = std::hash<tarnu::Uuid>{}(id.noticeID);
        const std::size_t occurrence = id.occurrence.value ? std::hash<tarnu::Uuid>{}(*id.occurrence.value) + 1 : 0;
        return h ^ (occurrence + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
