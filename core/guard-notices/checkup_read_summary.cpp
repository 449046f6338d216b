/*
 * Converts unread reasons and units to and from their text names, drops counts that carry no
 * information when read counts or a summary are made, and works out which guards a run visits and
 * in what order. Both directions of a name conversion share one table indexed by the enum value.
 * Nothing is remembered between calls: the constructors filter their maps once, and the ordering
 * is built from its arguments alone.
 */
#include "core/guard-notices/checkup_read_summary.h"

namespace tarnu {
namespace {

// Entry i has to be the name of the enumerator with value i, in the order of the header. An
// enumerator appended there but not here would make `toString` index past the end.
constexpr std::array<std::string_view, 15> kUnreadReasons = {
    "needsPermission", "needsFullDiskAccess", "unreadable",  "cloudOnly",      "timeBudget",
    "itemCap",         "stopped",             "failed",      "recentPartOnly", "sizeCap",
    "notCovered",      "notRecorded",         "notVerified", "linkLeavesHome", "cantCompare"};
constexpr std::array<std::string_view, 7> kUnits = {"files", "extensions", "apps", "repos", "configs", "profiles", "checks"};

template <typename Enum, std::size_t N>
std::optional<Enum> parse(const std::array<std::string_view, N>& names, std::string_view raw) {
    // The match is exact, case included, and its index is the enum value: "cloudOnly" sits at
    // index 3 and gives the enumerator with value 3.
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == raw) return static_cast<Enum>(i);
    return std::nullopt;
}

// Zero stays, since it is a known count, while -1 becomes absent.
std::optional<std::int64_t> nonNegative(std::optional<std::int64_t> v) {
    if (v && *v < 0) return std::nullopt;
    return v;
}

}  // namespace

std::string_view toString(CheckupUnreadReason reason) { return kUnreadReasons[static_cast<std::size_t>(reason)]; }
std::optional<CheckupUnreadReason> parseCheckupUnreadReason(std::string_view raw) {
    return parse<CheckupUnreadReason>(kUnreadReasons, raw);
}
std::string_view toString(CheckupProgress::Unit unit) { return kUnits[static_cast<std::size_t>(unit)]; }
std::optional<CheckupProgress::Unit> parseCheckupUnit(std::string_view raw) {
    return parse<CheckupProgress::Unit>(kUnits, raw);
}

CheckupReadCounts::CheckupReadCounts(std::optional<std::int64_t> checked, std::optional<std::int64_t> skipped,
                                     std::optional<std::int64_t> userSkipped, std::optional<std::int64_t> othersFiles,
                                     std::map<std::string, std::int64_t> notInspected)
    : checked_(nonNegative(checked)),
      skipped_(nonNegative(skipped)),
      userSkipped_(nonNegative(userSkipped)),
      othersFiles_(othersFiles && *othersFiles > 0 ? othersFiles : std::nullopt),
      notInspected_(std::move(notInspected)) {
    // Filters the member, because the parameter has already been moved from.
    std::erase_if(notInspected_, [](const auto& entry) { return entry.second <= 0; });
}

CheckupReadSummary::CheckupReadSummary(std::map<CheckupProgress::Unit, CheckupReadCounts> counts,
                                       std::map<CheckupLocationLabel, CheckupLocationCoverage> locations,
                                       std::map<std::string, CheckupUnreadReason> unanswered,
                                       std::map<CheckupUnreadReason, std::int64_t> left)
    : counts_(std::move(counts)),
      locations_(std::move(locations)),
      unanswered_(std::move(unanswered)),
      left_(std::move(left)) {
    std::erase_if(left_, [](const auto& entry) { return entry.second <= 0; });
}

std::vector<GuardID> orderedCheckupIDs(const std::vector<GuardID>& candidates,
                                       const std::unordered_set<GuardID>& eligible,
                                       const std::vector<GuardID>& order, const CheckupSelection& selection) {
    std::vector<GuardID> selected;
    if (const auto* only = std::get_if<CheckupSelection::Only>(&selection.value)) {
        // A copy to strike ids from; what is left after the loop are the named ids that are no
        // candidates.
        std::unordered_set<GuardID> rest = only->ids;
        for (const GuardID& id : candidates)
            if (only->ids.contains(id)) {
                selected.push_back(id);
                rest.erase(id);
            }
        // An unordered set has no dependable iteration order, so the leftovers are sorted to give
        // each run the same result.
        for (GuardID& id : GuardID::orderedSet(rest)) selected.push_back(std::move(id));
    } else {
        for (const GuardID& id : candidates)
            if (eligible.contains(id)) selected.push_back(id);
    }
    const std::unordered_set<GuardID> chosen(selected.begin(), selected.end());
    std::vector<GuardID> out;
    std::unordered_set<GuardID> seen;
    const auto add = [&](const GuardID& id) {
        if (seen.insert(id).second) out.push_back(id);
    };
    // With `order` {repo, paste} and `selected` {downloads, repo}, paste is skipped as not chosen,
    // repo goes first, and the next loop adds downloads.
    for (const GuardID& id : order)
        if (chosen.contains(id)) add(id);
    for (const GuardID& id : selected) add(id);
    return out;
}

}  // namespace tarnu
