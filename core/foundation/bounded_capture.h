#pragma once
// The one way the engine runs another program to read what it prints.
//
// The child gets exactly the environment the caller lists, standard input
// from /dev/null, standard output in a pipe (standard error there too, or in
// /dev/null), no other descriptor, default signal actions, an empty signal
// mask and a process group of its own. The pipe is read under a time budget
// and an output cap. Whatever the ending, the whole group then gets SIGKILL
// and the child is reaped before `run` returns (or, when it cannot be reaped
// within a second, remembered and reaped by a later capture).
//
// `run` blocks its thread for at most the budget plus about a second; it
// never throws and never logs. Several threads may capture at once.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/clock.h"

namespace tarnu::BoundedCapture {

struct Outcome {
    // The child ended by itself: its exit code (0 to 255) and every byte it
    // wrote, in order, at most the cap.
    struct Exited {
        std::int32_t status;
        std::string output;
        bool operator==(const Exited&) const = default;
    };
    // The deadline passed before the child was seen to end.
    struct TimedOut {
        bool operator==(const TimedOut&) const = default;
    };
    // More than the cap was read.
    struct Overflow {
        bool operator==(const Overflow&) const = default;
    };
    // The child ended by a signal.
    struct Killed {
        bool operator==(const Killed&) const = default;
    };
    // The pipe or the spawn could not be set up, or the child could not be
    // reaped within a second of the kill.
    struct Failed {
        bool operator==(const Failed&) const = default;
    };

    std::variant<Exited, TimedOut, Overflow, Killed, Failed> value;

    static Outcome exited(std::int32_t status, std::string output) {
        return Outcome{Exited{status, std::move(output)}};
    }
    static Outcome timedOut() { return Outcome{TimedOut{}}; }
    static Outcome overflow() { return Outcome{Overflow{}}; }
    static Outcome killed() { return Outcome{Killed{}}; }
    static Outcome failed() { return Outcome{Failed{}}; }

    bool operator==(const Outcome&) const = default;
};

// "exited", "timedOut", "overflow", "killed" or "failed".
std::string_view caseName(const Outcome& outcome);

// The system tools and the C locale, nothing else:
// "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C", "LC_ALL=C".
const std::vector<std::string>& cEnvironment();

// The longest budget honoured, in seconds.
inline constexpr double maxBudgetSeconds = 3600;

// The budget in whole milliseconds: 0 for a budget that is not a finite
// number above zero, else at most 3600 s, truncated toward zero.
std::int64_t budgetMilliseconds(double budget);

// Runs `program` (a path, never searched for; also the first argument word)
// with `arguments`, exactly `environment` ("NAME=value" entries), in
// `directory` when given, and reads its output for at most `budget` seconds
// of `clock` and at most `maxOutput` bytes. With `includeErrors`, standard
// error is captured interleaved with standard output.
Outcome run(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::optional<std::string>& directory, double budget,
            std::int64_t maxOutput, bool includeErrors, const Clock& clock = Clock::system());

// How many killed children are still waiting to be reaped (for tests).
std::size_t pendingReapCount();

}  // namespace tarnu::BoundedCapture
