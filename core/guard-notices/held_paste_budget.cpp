/*
 * Decides whether a notice is presented at once or sent to the digest, and turns the state behind
 * that choice into JSON and back. admit, restore and fill share state_ and call prune for expired
 * instants, so the limits are judged as of the given now. admit records only what it presents, so
 * a digest spends nothing.
 */
#include "core/guard-notices/held_paste_budget.h"

#include <algorithm>
#include <chrono>

#include "core/guard-notices/retention.h"

namespace tarnu {
namespace {

double secondsBetween(Date earlier, Date later) { return std::chrono::duration<double>(later - earlier).count(); }

template <typename Json>
HeldPasteBudget::State decodeState(const Json& json, const DateCoding& dates) {
    using namespace json_coding;
    requireObject(json);
    HeldPasteBudget::State state;
    const Json& presented = required(json, "presented");
    // An empty object would iterate like an empty list, so the type is checked before the loop.
    if (!presented.is_array()) typeMismatch(presented, "array");
    state.presented.reserve(presented.size());
    for (const Json& at : presented) state.presented.push_back(readDate(at, dates));
    const Json& rules = required(json, "lastByRule");
    requireObject(rules);
    for (auto it = rules.begin(); it != rules.end(); ++it) state.lastByRule[it.key()] = readDate(it.value(), dates);
    return state;
}

}  // namespace

OrderedJson HeldPasteBudget::State::toJson(const DateCoding& dates) const {
    OrderedJson list = OrderedJson::array();
    for (Date at : presented) list.push_back(dates.seconds(at));
    OrderedJson rules = OrderedJson::object();
    for (const auto& [rule, at] : lastByRule) rules[rule] = dates.seconds(at);
    OrderedJson out = OrderedJson::object();
    out["presented"] = std::move(list);
    out["lastByRule"] = std::move(rules);
    return out;
}

HeldPasteBudget::State HeldPasteBudget::State::fromJson(const OrderedJson& json, const DateCoding& dates) {
    return decodeState(json, dates);
}
HeldPasteBudget::State HeldPasteBudget::State::fromJson(const nlohmann::json& json, const DateCoding& dates) {
    return decodeState(json, dates);
}

void HeldPasteBudget::prune(Date now) {
    std::erase_if(state_.presented, [&](Date at) { return SevenDays::atLeast(at, now); });
    // The negated less-than makes an age equal to perRule_ expire: with 86400, an entry aged 86399
    // seconds stays and one aged 86400 goes.
    std::erase_if(state_.lastByRule, [&](const auto& entry) { return !(secondsBetween(entry.second, now) < perRule_); });
}

AlertBudget::Admission HeldPasteBudget::admit(const std::string& rule, Date now) {
    prune(now);
    if (state_.lastByRule.contains(rule)) return AlertBudget::Admission::digest;
    // The signed cast keeps a negative limit meaningful: a size of 0 already reaches -1, so
    // nothing is presented.
    if (static_cast<std::int64_t>(state_.presented.size()) >= perWeek_) return AlertBudget::Admission::digest;
    state_.presented.push_back(now);
    state_.lastByRule[rule] = now;
    return AlertBudget::Admission::present;
}

void HeldPasteBudget::restore(const State& state, Date now) {
    state_ = state;
    // A future instant would hold its slot for longer than one window; min also leaves an
    // oldest-first list in order.
    for (Date& at : state_.presented) at = std::min(at, now);
    for (auto& [rule, at] : state_.lastByRule) at = std::min(at, now);
    prune(now);
}

// Adds only the missing entries: one live entry under a limit of 3 gains two. Rule instants get no
// entry here.
void HeldPasteBudget::fill(Date now) {
    prune(now);
    while (static_cast<std::int64_t>(state_.presented.size()) < perWeek_) state_.presented.push_back(now);
}

}  // namespace tarnu
