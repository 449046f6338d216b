#pragma once
// Reads outside the project folder (git configuration the project includes,
// the global git configuration, a worktree's git folder). A caller that
// checks on behalf of a checkup binds an admission around its scan; every
// outside read asks `resolve` first, and reads only through `readFile`.
// Without a bound admission outside reads are not restricted.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/foundation/file_url.h"
#include "core/foundation/scoped_local.h"

namespace tarnu {

class RepoSnapshot;

namespace RepoOutsideReads {

// The raw text of a checkup location label ("downloads" … "globalGitHooks").
using LocationLabel = std::string;

// Where the checkup's folder scope places a URL.
struct Placement {
    struct Admitted {
        FileURL url;  // the place to read, as the scope admits it
    };
    struct Omitted {
        std::optional<LocationLabel> label;
    };
    struct Absent {};
    std::variant<Admitted, Omitted, Absent> value{Absent{}};
};

// The folders the current checkup may read.
struct Scope {
    std::function<Placement(const FileURL& url, bool directory)> item;
    std::function<std::optional<LocationLabel>(const FileURL& url)> root;
};

struct Admission {
    Scope scope;
    // Both may be called from any thread.
    std::function<void(const LocationLabel&)> admitted = [](const LocationLabel&) {};
    std::function<void(const std::optional<LocationLabel>&)> omitted = [](const std::optional<LocationLabel>&) {};
};

// The task-local admission: bound for a scope, seen by the binding task
// and the child tasks it starts there (by the calling thread outside a
// task).
using Binding = ScopedLocal<Admission>::Binding;
[[nodiscard]] Binding bind(Admission admission);

// The admission bound for the caller, or none.
std::optional<Admission> admission();
// Whether one is bound.
bool admissionBound();

struct Answer {
    struct Path {
        std::string path;  // the path to read
        // Under an admission: the canonical place the scope admitted, which
        // is exactly what `readFile` opens.
        std::optional<std::string> admitted{};
    };
    struct Refused {};
    struct Absent {};
    std::variant<Path, Refused, Absent> value{Absent{}};
};

// The admission check of one outside read; a refusal records
// "outsideGitUnreadable" on the snapshot.
Answer resolve(const std::string& path, bool directory, RepoSnapshot& snapshot);

// Reads a file that `resolve` answered with a path: its status first, regular
// files only, no link followed (none at all for an admitted place), a
// re-check of the opened file, at most `limit` bytes (a larger file is not
// read). "~" is never expanded. None on any failure.
std::optional<std::string> readFile(const Answer::Path& answer, std::int64_t limit);

}  // namespace RepoOutsideReads

}  // namespace tarnu
