/*
 * Turns gap reasons into text and back, and narrows, extends, summarises and hashes coverages.
 * Each coverage operation leaves its object untouched and returns a new value, with the gaps in
 * their original order. Gaps are worked on for a partial coverage, while an unavailable one is
 * handed back as it is. Reason texts are found by enumerator position, so the table and the enum
 * must stay in step.
 */
#include "core/foundation/ordered_document.h"
#include "core/sensors/coverage.h"

#include <algorithm>

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"

namespace tarnu {
namespace {

using Reason = CoverageGap::Reason;

// Indexed by the enumerator's value: the order must be that of Reason, and a new reason needs its
// text at the same place.
constexpr std::array<std::string_view, 7> kReasonTexts = {"fullDiskAccess", "folderAccess", "missing",  "unreadable",
                                                          "notRunning",     "noSource",     "tooLarge"};

template <typename Json>
Reason decodeReason(const Json& json) {
    const std::string raw = json_coding::readString(json);
    if (auto reason = CoverageGap::parseReason(raw)) return *reason;
    json_coding::corruptedValue(json, "unknown coverage gap reason " + json.dump());
}

// Tested both ways, since a gap above a scope root hides part of it and a gap below it lies within
// it.
bool overlaps(const CanonicalPath& a, const CanonicalPath& b) { return a.contains(b) || b.contains(a); }

}  // namespace

const std::array<Reason, 7> CoverageGap::allReasons = {Reason::fullDiskAccess, Reason::folderAccess, Reason::missing,
                                                       Reason::unreadable,     Reason::notRunning,   Reason::noSource,
                                                       Reason::tooLarge};

std::string_view CoverageGap::toString(Reason reason) { return kReasonTexts[static_cast<std::size_t>(reason)]; }

std::optional<Reason> CoverageGap::parseReason(std::string_view raw) {
    // The match is exact and the index becomes the enumerator, so "missing" at index 2 gives
    // Reason::missing.
    for (std::size_t i = 0; i < kReasonTexts.size(); ++i)
        if (kReasonTexts[i] == raw) return static_cast<Reason>(i);
    return std::nullopt;
}

OrderedJson CoverageGap::reasonToJson(Reason reason) { return std::string(toString(reason)); }
Reason CoverageGap::reasonFromJson(const OrderedJson& json) { return decodeReason(json); }
Reason CoverageGap::reasonFromJson(const nlohmann::json& json) { return decodeReason(json); }

Coverage Coverage::summaryOnly() const {
    const auto* partial = std::get_if<Partial>(&value);
    if (!partial) return *this;
    std::vector<CoverageGap> gaps;
    gaps.reserve(partial->gaps.size());
    // Gaps that become equal once their omission is gone are not merged, so the count stays the
    // same.
    for (const CoverageGap& gap : partial->gaps) gaps.push_back(CoverageGap::make(gap.root, gap.reason));
    return Coverage::partial(std::move(gaps));
}

Coverage Coverage::within(const SensorScope& scope) const {
    const auto* partial = std::get_if<Partial>(&value);
    // A scope without roots means no narrowing, so even an empty partial comes back as partial
    // here, while a rooted scope turns it into full below.
    if (!partial || scope.roots.empty()) return *this;
    std::vector<CoverageGap> kept;
    for (const CoverageGap& gap : partial->gaps) {
        const bool keep = !gap.root || std::any_of(scope.roots.begin(), scope.roots.end(),
                                                   [&](const CanonicalPath& root) { return overlaps(*gap.root, root); });
        if (keep) kept.push_back(gap);
    }
    if (kept.empty()) return Coverage::full();
    return Coverage::partial(std::move(kept));
}

Coverage Coverage::adding(const std::vector<CoverageGap>& gaps) const {
    // Must come before the full case, or adding nothing to full would give an empty partial, which
    // is not complete.
    if (gaps.empty()) return *this;
    if (std::holds_alternative<Full>(value)) return Coverage::partial(gaps);
    // Has to precede the std::get below, which throws when the variant does not hold Partial.
    if (std::holds_alternative<Unavailable>(value)) return *this;
    const std::vector<CoverageGap>& existing = std::get<Partial>(value).gaps;
    std::vector<CoverageGap> out = existing;
    // Compared against the coverage's own gaps only: a gap given twice that
    // is not among them is added twice.
    for (const CoverageGap& gap : gaps)
        if (std::find(existing.begin(), existing.end(), gap) == existing.end()) out.push_back(gap);
    return Coverage::partial(std::move(out));
}

}  // namespace tarnu

std::size_t std::hash<tarnu::CoverageGap>::operator()(const tarnu::CoverageGap& g) const noexcept {
    tarnu::HashMix h;
    // A fixed number takes the place of an absent root, so a gap feeds three values to the hash
    // whatever it lacks.
    h.add(g.root ? std::hash<tarnu::CanonicalPath>{}(*g.root) : 0x9007U);
    h.of(g.reason);
    h.add(g.pathOmission ? std::hash<tarnu::PathColumnOmission>{}(*g.pathOmission) : 0x0217U);
    return h.value();
}

std::size_t std::hash<tarnu::Coverage>::operator()(const tarnu::Coverage& c) const noexcept {
    tarnu::HashMix h;
    // The case index goes in first, which sets full (0) apart from a partial without gaps (1, then
    // a count of 0).
    h.add(c.value.index());
    if (const auto* partial = std::get_if<tarnu::Coverage::Partial>(&c.value)) {
        h.add(partial->gaps.size());
        for (const auto& gap : partial->gaps) h.of(gap);
    } else if (const auto* unavailable = std::get_if<tarnu::Coverage::Unavailable>(&c.value)) {
        h.of(unavailable->reason);
    }
    return h.value();
}
