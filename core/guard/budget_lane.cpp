/*
 * Writes a lane as a one-member object keyed by its case name and reads it back by that name.
 */
#include "core/guard/budget_lane.h"

#include "core/guard/one_case_object.h"

namespace tarnu::budget_lane {
namespace {

template <typename Json>
BudgetLane decode(const Json& json) {
    // The position in kNames becomes the enum value, so both must keep one order.
    return static_cast<BudgetLane>(one_case_object::read(json, kNames).first);
}

}  // namespace

OrderedJson toJson(BudgetLane lane) {
    OrderedJson out = OrderedJson::object();
    out[std::string(toString(lane))] = OrderedJson::object();
    return out;
}

BudgetLane fromJson(const OrderedJson& json) { return decode(json); }
BudgetLane fromJson(const nlohmann::json& json) { return decode(json); }

}  // namespace tarnu::budget_lane
