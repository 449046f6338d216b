#pragma once
// The answer of a guard (or of the guard host on its behalf) to an action the
// user took on a notice, with the reason of a failed answer. Outcomes are
// compared, never hashed or stored.
#include <array>
#include <string_view>
#include <variant>

namespace tarnu {

enum class GuardActionFailure {
    storageUnavailable,  // the result was not kept: writing the state failed
    changed,             // the notice no longer matches what is held for it
    expired,             // the action came after its state had lapsed
    permissionDenied,
    unavailable,
    verifying,
    coverageIncomplete,
};

constexpr std::string_view toString(GuardActionFailure failure) {
    constexpr std::array<std::string_view, 7> names = {"storageUnavailable", "changed",   "expired",
                                                       "permissionDenied",   "unavailable", "verifying",
                                                       "coverageIncomplete"};
    return names[static_cast<std::size_t>(failure)];
}

struct GuardActionOutcome {
    struct Failed {
        GuardActionFailure failure = GuardActionFailure::unavailable;
        bool operator==(const Failed&) const = default;
    };
    struct Done {
        bool operator==(const Done&) const = default;
    };
    struct Dismissed {
        bool operator==(const Dismissed&) const = default;
    };
    struct Trusted {
        bool operator==(const Trusted&) const = default;
    };
    struct NoLongerPresent {
        bool operator==(const NoLongerPresent&) const = default;
    };
    struct RequestDispatched {
        bool operator==(const RequestDispatched&) const = default;
    };
    struct NotRunning {
        bool operator==(const NotRunning&) const = default;
    };
    struct NotApplicable {
        bool operator==(const NotApplicable&) const = default;
    };

    std::variant<Failed, Done, Dismissed, Trusted, NoLongerPresent, RequestDispatched, NotRunning, NotApplicable>
        value{NotApplicable{}};

    static GuardActionOutcome failed(GuardActionFailure failure) { return {Failed{failure}}; }
    static GuardActionOutcome done() { return {Done{}}; }
    static GuardActionOutcome dismissed() { return {Dismissed{}}; }
    static GuardActionOutcome trusted() { return {Trusted{}}; }
    static GuardActionOutcome noLongerPresent() { return {NoLongerPresent{}}; }
    static GuardActionOutcome requestDispatched() { return {RequestDispatched{}}; }
    static GuardActionOutcome notRunning() { return {NotRunning{}}; }
    static GuardActionOutcome notApplicable() { return {NotApplicable{}}; }

    bool isDone() const { return std::holds_alternative<Done>(value); }

    bool operator==(const GuardActionOutcome&) const = default;
};

}  // namespace tarnu
