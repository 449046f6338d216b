#pragma once
// The one launcher of child programs: posix_spawn of a path (never searched
// for) with exactly the given arguments and environment, descriptors 0, 1 and
// 2 set up from the caller's descriptors (or /dev/null), no other descriptor
// inherited, every signal at its default action and an empty signal mask,
// optionally a process group or a session of its own, a working folder and a
// scheduling policy. Used by `BoundedCapture` and by the helper processes.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnu::ChildSpawn {

enum class Grouping {
    inherit,     // the child stays in the caller's process group
    ownGroup,    // a new process group led by the child
    newSession,  // a new session (and with it a new group) led by the child
};

struct Request {
    std::string program;                  // also the first argument word
    std::vector<std::string> arguments;   // the words after it
    std::vector<std::string> environment; // "NAME=value" entries, nothing added
    std::optional<int> standardInput;     // absent: /dev/null, read-only
    std::optional<int> standardOutput;    // absent: /dev/null, write-only
    std::optional<int> standardError;     // absent: /dev/null, write-only
    std::optional<std::string> directory; // absent: the caller's
    Grouping grouping = Grouping::inherit;
    // SCHED_* for the child, set right after the spawn (a failure ends the
    // child and fails the spawn); absent: the caller's.
    std::optional<int> schedulingPolicy;
};

// The child's process id, or nothing when any step failed (a NUL byte inside
// a word, a file action or attribute that could not be set, the spawn call
// itself). A descriptor of the caller that is itself 0, 1 or 2 is moved out
// of the way first, so that setting up one standard descriptor can never
// clobber the source of another.
std::optional<pid_t> spawn(const Request& request);

// A process descriptor for a child that has not been reaped yet, or -1.
int openPidfd(pid_t pid);

}  // namespace tarnu::ChildSpawn
