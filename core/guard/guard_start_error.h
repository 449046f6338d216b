#pragma once
// The two errors a guard's start throws: a missing permission, and a start
// put off until a condition holds.
#include <exception>
#include <functional>
#include <optional>

#include "core/async/task.h"
#include "core/guard/guard_requirement.h"

namespace tarnu {

class GuardStartError : public std::exception {
public:
    static GuardStartError needsPermission(GuardRequirement requirement) { return GuardStartError(std::move(requirement)); }

    const GuardRequirement& requirement() const { return requirement_; }
    const char* what() const noexcept override { return "the guard needs a permission"; }

    bool operator==(const GuardStartError& other) const { return requirement_ == other.requirement_; }

private:
    explicit GuardStartError(GuardRequirement requirement) : requirement_(std::move(requirement)) {}
    GuardRequirement requirement_;
};

class GuardStartDeferred : public std::exception {
public:
    // An asynchronous condition, callable from any task.
    using Condition = std::function<Task<bool>()>;

    // `joinCurrent` is `joiningCurrent` when given, else `until` itself.
    explicit GuardStartDeferred(Condition until, std::optional<Condition> joiningCurrent = std::nullopt)
        : ready(until), joinCurrent(joiningCurrent ? std::move(*joiningCurrent) : std::move(until)) {}

    const char* what() const noexcept override { return "the guard's start is deferred"; }

    Condition ready;
    Condition joinCurrent;
};

}  // namespace tarnu
