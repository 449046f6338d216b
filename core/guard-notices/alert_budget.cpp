/*
 * Decides by sliding windows whether a notice is presented or goes to the digest, and counts
 * distinct notices that were held back. An admission first drops expired instants, then compares
 * what is left with a limit and records `now` only if it presents, so refused notices use up
 * nothing. The budget state can be written to JSON, read back and restored with future instants
 * pulled back to the present. The held count is a separate bounded set whose revision rises with
 * each change.
 */
#include "core/guard-notices/alert_budget.h"

#include <algorithm>
#include <chrono>

#include "core/findings/hash_mix.h"

namespace tarnu {
namespace {

// Removes, in place and keeping the order, every instant more than `window`
// seconds before `now`; one exactly `window` old stays.
void prune(std::vector<Date>& list, Date now, double window) {
    // The age is a double, so fractions of a second count. An instant after `now` has a negative
    // age and stays.
    std::erase_if(list, [&](Date at) { return std::chrono::duration<double>(now - at).count() > window; });
}

// A template because the ordered and the plain JSON types are distinct; both fromJson overloads
// end up here through decodeState.
template <typename Json>
std::vector<Date> dateList(const Json& value, const DateCoding& dates) {
    if (!value.is_array()) json_coding::typeMismatch(value, "array");
    std::vector<Date> out;
    out.reserve(value.size());
    for (const Json& v : value) out.push_back(json_coding::readDate(v, dates));
    return out;
}

template <typename Json>
AlertBudget::State decodeState(const Json& json, const DateCoding& dates) {
    json_coding::requireObject(json);
    AlertBudget::State state;
    state.presented = dateList(json_coding::required(json, "presented"), dates);
    state.alwaysPresented = dateList(json_coding::required(json, "alwaysPresented"), dates);
    if (const Json* address = json_coding::optional(json, "addressPresented"))
        state.addressPresented = dateList(*address, dates);
    return state;
}

OrderedJson dateArray(const std::vector<Date>& list, const DateCoding& dates) {
    OrderedJson out = OrderedJson::array();
    for (Date at : list) out.push_back(dates.seconds(at));
    return out;
}

}  // namespace

OrderedJson AlertBudget::State::toJson(const DateCoding& dates) const {
    OrderedJson out = OrderedJson::object();
    out["presented"] = dateArray(presented, dates);
    out["alwaysPresented"] = dateArray(alwaysPresented, dates);
    if (!addressPresented.empty()) out["addressPresented"] = dateArray(addressPresented, dates);
    return out;
}

AlertBudget::State AlertBudget::State::fromJson(const OrderedJson& json, const DateCoding& dates) {
    return decodeState(json, dates);
}
AlertBudget::State AlertBudget::State::fromJson(const nlohmann::json& json, const DateCoding& dates) {
    return decodeState(json, dates);
}

AlertBudget::AlertBudget(std::int64_t maxPerWindow, double window, bool highAlwaysPresents, std::int64_t alwaysCeiling,
                         double alwaysWindow)
    : maxPerWindow_(maxPerWindow),
      window_(window),
      highAlwaysPresents_(highAlwaysPresents),
      alwaysCeiling_(alwaysCeiling),
      alwaysWindow_(alwaysWindow) {}

AlertBudget AlertBudget::external() {
    // The static is built once and returned by value, so each caller gets its own empty lists and
    // spends its own allowance.
    static const AlertBudget budget(2, 86400, false, 4, 3600);
    return budget;
}

// Shared by the always and address lists, which have the same ceiling and window but separate
// counts. With a ceiling of 4 and a window of 3600, four notices at T fill the list, a fifth at
// T+3600 is refused, and one at T+3601 presents.
AlertBudget::Admission AlertBudget::allowance(std::vector<Date>& list, Date now) {
    prune(list, now, alwaysWindow_);
    // The size is cast to signed so that a negative ceiling refuses everything. An unsigned
    // comparison would turn it into a huge limit.
    if (static_cast<std::int64_t>(list.size()) >= alwaysCeiling_) return Admission::digest;
    list.push_back(now);
    return Admission::present;
}

AlertBudget::Admission AlertBudget::admit(RiskLevel risk, BudgetLane lane, Date now) {
    // Runs for every lane, also those that never read this list. The side lists are pruned only
    // when their own lane is used.
    prune(lists_.presented, now, window_);
    const auto main = [&] {
        if (static_cast<std::int64_t>(lists_.presented.size()) >= maxPerWindow_) return Admission::digest;
        lists_.presented.push_back(now);
        return Admission::present;
    };
    switch (lane) {
        case BudgetLane::standard:
            // The result is final: when the always allowance is full, a high risk goes to the
            // digest even if the main list has room. Exact indicators draw on the same list.
            if (risk == RiskLevel::high && highAlwaysPresents_) return allowance(lists_.alwaysPresented, now);
            return main();
        case BudgetLane::capped: return main();
        case BudgetLane::exactIndicator: return allowance(lists_.alwaysPresented, now);
        case BudgetLane::informational: return Admission::present;
        case BudgetLane::clipboardAddress: return allowance(lists_.addressPresented, now);
        case BudgetLane::reviewOnly: return Admission::digest;
    }
    // Reached only if `lane` holds a value outside the enumerators; such a notice goes to the
    // digest.
    return Admission::digest;
}

void AlertBudget::restore(const State& state, Date now) {
    const auto clamp = [now](std::vector<Date> list) {
        // An instant left in the future, say after the clock was set back, would hold its slot for
        // longer than one window. The lambda takes its list by value, so the given state is
        // unchanged.
        for (Date& at : list) at = std::min(at, now);
        return list;
    };
    lists_.presented = clamp(state.presented);
    lists_.alwaysPresented = clamp(state.alwaysPresented);
    lists_.addressPresented = clamp(state.addressPresented);
}

// Tops the list up to the limit: with a limit of 3 and one instant held, two are added. Instants
// already held keep their own time.
void AlertBudget::fill(Date now) {
    while (static_cast<std::int64_t>(lists_.presented.size()) < maxPerWindow_) lists_.presented.push_back(now);
}

AlertBudgetHeldCount::Identity AlertBudgetHeldCount::Identity::of(const GuardNotice& notice) {
    // make() yields a key only for notices that form an advisory group. Others are told apart by
    // guard, id and occurrence, so the same notice counts again when it occurs anew.
    if (auto key = RepoAdvisoryGroupKey::make(notice.guardID.rawValue,
                                              std::holds_alternative<NoticeSubject::Project>(notice.subject.value),
                                              notice.facts.repoFindings))
        return Identity{Advisory{std::move(*key)}};
    return Identity{Notice{notice.guardID, notice.id, notice.occurrence}};
}

std::size_t AlertBudgetHeldCount::IdentityHash::operator()(const Identity& identity) const noexcept {
    HashMix h;
    // The variant index goes in first so that the two kinds of identity start from different
    // input. Whatever is hashed here must also be compared by operator==, or equal identities
    // could land in different buckets and be counted twice.
    h.add(identity.value.index());
    if (const auto* n = std::get_if<Identity::Notice>(&identity.value)) {
        h.of(n->guardID.rawValue).of(n->id);
        h.add(n->occurrence.value ? 1 : 0);
        if (n->occurrence.value) h.of(*n->occurrence.value);
    } else {
        h.of(std::get<Identity::Advisory>(identity.value).key);
    }
    return h.value();
}

bool AlertBudgetHeldCount::insert(const GuardNotice& notice) {
    // Once full, the set refuses known and new identities alike. Neither refusal raises the
    // revision, so a raised revision means the set was changed or acknowledged.
    if (identities.size() >= maxIdentities) return false;
    if (!identities.insert(Identity::of(notice)).second) return false;
    ++revision;
    return true;
}

AlertBudgetHeldCountSnapshot AlertBudgetHeldCount::snapshot() const {
    return AlertBudgetHeldCountSnapshot{static_cast<std::int64_t>(identities.size()), revision};
}

AlertBudgetHeldCountSnapshot AlertBudgetHeldCount::acknowledgeCheckupVisit() {
    identities.clear();
    // The revision keeps rising and is never reset, which lets a reader tell an emptied set from
    // one that was empty before.
    ++revision;
    return snapshot();
}

}  // namespace tarnu
