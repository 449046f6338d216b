#pragma once
// The notice a scan report was seeded from: the notice's UUID and which
// occurrence of it.
#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"
#include "core/foundation/uuid.h"
#include "core/guard/guard_notice_occurrence.h"

namespace tarnu {

struct SeedsReportNoticeIdentity {
    Uuid noticeID;
    GuardNoticeOccurrence occurrence;

    // {"noticeID": "UPPER-CASE-UUID", "occurrence": {"value": "…"}}; the
    // occurrence's value is left out when absent.
    OrderedJson toJson() const;
    static SeedsReportNoticeIdentity fromJson(const OrderedJson& json);
    static SeedsReportNoticeIdentity fromJson(const nlohmann::json& json);

    bool operator==(const SeedsReportNoticeIdentity&) const = default;
};

}  // namespace tarnu
