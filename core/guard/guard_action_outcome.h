#pragma once
// The answer of a guard (or of the guard host on its behalf) to an action the
// user took on a notice, with the reason of a failed answer; the guard host's
// answer to a dismissal, with how long and how firmly it holds, and what the
// caller asks a dismissal to be bound to. Outcomes and scopes are compared,
// never hashed or stored.
#include <array>
#include <string_view>
#include <variant>

#include "core/findings/json_coding.h"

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

struct GuardDismissalScope {
    // Held only for the running host process, up to the instant.
    struct Session {
        Date until{};
        bool operator==(const Session&) const = default;
    };
    // Written with the host state, up to the instant.
    struct Saved {
        Date until{};
        bool operator==(const Saved&) const = default;
    };
    // No record was made: only this occurrence was dismissed.
    struct Occurrence {
        bool operator==(const Occurrence&) const = default;
    };
    // Written bound to the subject's current version.
    struct UntilChanged {
        bool operator==(const UntilChanged&) const = default;
    };

    std::variant<Session, Saved, Occurrence, UntilChanged> value{Occurrence{}};

    static GuardDismissalScope session(Date until) { return {Session{until}}; }
    static GuardDismissalScope saved(Date until) { return {Saved{until}}; }
    static GuardDismissalScope occurrence() { return {Occurrence{}}; }
    static GuardDismissalScope untilChanged() { return {UntilChanged{}}; }

    bool operator==(const GuardDismissalScope&) const = default;
};

enum class DismissalBinding {
    standard,     // the host decides from the notice
    fileVersion,  // bound to the current version of the subject file
    repoProject,  // stops the showing of a repository project's notice
};

struct GuardDismissalOutcome {
    struct Dismissed {
        GuardDismissalScope scope;
        bool operator==(const Dismissed&) const = default;
    };
    struct Failed {
        GuardActionFailure failure = GuardActionFailure::unavailable;
        bool operator==(const Failed&) const = default;
    };
    struct NotApplicable {
        bool operator==(const NotApplicable&) const = default;
    };

    std::variant<Dismissed, Failed, NotApplicable> value{NotApplicable{}};

    static GuardDismissalOutcome dismissed(GuardDismissalScope scope) { return {Dismissed{scope}}; }
    static GuardDismissalOutcome failed(GuardActionFailure failure) { return {Failed{failure}}; }
    static GuardDismissalOutcome notApplicable() { return {NotApplicable{}}; }

    bool operator==(const GuardDismissalOutcome&) const = default;
};

}  // namespace tarnu
