/*
 * Merges two checkup results into one and converts the cut reasons to and from text. The merge
 * starts from a copy of the left result and folds the right one in field by field, so swapping the
 * operands can change the outcome.
 */
#include "core/guard-notices/checkup_result.h"

namespace tarnu {
namespace {

constexpr std::array<std::string_view, 2> kCuts = {"timeBudget", "itemCap"};

template <typename Enum, std::size_t N>
std::optional<Enum> parse(const std::array<std::string_view, N>& names, std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == raw) return static_cast<Enum>(i);
    return std::nullopt;
}

template <typename Set>
void unite(Set& into, const Set& from) {
    into.insert(from.begin(), from.end());
}

}  // namespace

std::string_view toString(CheckupCut cut) { return kCuts[static_cast<std::size_t>(cut)]; }
std::optional<CheckupCut> parseCheckupCut(std::string_view raw) { return parse<CheckupCut>(kCuts, raw); }

CheckupResult operator+(const CheckupResult& left, const CheckupResult& right) {
    CheckupResult out = left;
    // Notices are appended without looking for duplicates, so one present on both sides appears
    // twice.
    out.notices.insert(out.notices.end(), right.notices.begin(), right.notices.end());
    out.checked += right.checked;
    out.skipped += right.skipped;
    out.cloudOnly += right.cloudOnly;
    out.incomplete = left.incomplete || right.incomplete;
    out.alertHistoryReset = left.alertHistoryReset || right.alertHistoryReset;
    out.keyFilesRead = left.keyFilesRead || right.keyFilesRead;
    for (const auto& [id, state] : right.notRun) out.notRun.emplace(id, state);  // the left entry stays
    for (const auto& [id, cut] : right.cut) out.cut.emplace(id, cut);
    // Overwrites where `emplace` above would not, so the right summary wins for a guard in both.
    for (const auto& [id, summary] : right.readSummaries) out.readSummaries.insert_or_assign(id, summary);
    unite(out.partly, right.partly);
    unite(out.stopped, right.stopped);
    unite(out.stalled, right.stalled);
    unite(out.settled, right.settled);
    unite(out.settledBelowHigh, right.settledBelowHigh);
    unite(out.kept, right.kept);
    // The empty set is made first, so a right side that is present but empty still makes the
    // result present.
    if (right.read) {
        if (!out.read) out.read.emplace();
        unite(*out.read, *right.read);
    }
    out.facts.insert(out.facts.end(), right.facts.begin(), right.facts.end());
    return out;
}

}  // namespace tarnu
