#pragma once
// The one thing a checker tells the user: what kind of problem, how risky, a
// headline, an optional second line, optionally a few source lines, the
// structured facts and optionally bounded evidence. An immutable value.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/findings/excerpt.h"
#include "core/findings/finding_facts.h"
#include "core/findings/finding_kind.h"
#include "core/findings/json_coding.h"
#include "core/findings/notice_evidence.h"
#include "core/findings/risk_level.h"
#include "core/findings/risk_level_coding.h"
#include "core/foundation/ordered_document.h"

namespace tarnu {

struct Finding {
    using Facts = FindingFacts;

    FindingKind kind = FindingKind::other;
    RiskLevel risk = RiskLevel::clean;
    std::string title{};
    std::optional<std::string> detail{};
    std::optional<Excerpt> excerpt{};
    Facts facts{};
    std::optional<NoticeEvidence> evidence{};

    // The kind's raw text, ":", then the title.
    std::string id() const;

    // Keys "kind", "risk", "title", "detail", "excerpt", "facts", "evidence"
    // in this order; the optional three only when present. The facts are
    // written bounded; dates in the carrying document's form.
    OrderedJson toJson(const DateCoding& dates) const;
    // "kind", "risk", "title", "facts" required; a null optional reads as
    // absent. Fails with the JSON reader's errors.
    static Finding fromJson(const OrderedJson& json, const DateCoding& dates);
    static Finding fromJson(const nlohmann::json& json, const DateCoding& dates);

    // Kind, risk, title, detail, excerpt, facts and evidence.
    std::size_t hashValue() const;

    bool operator==(const Finding&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::Finding> {
    std::size_t operator()(const tarnu::Finding& f) const noexcept { return f.hashValue(); }
};
