#pragma once
// The hook files that hook managers write, recognised from their text: the
// wrapper a manager installs in a hooks folder to run what its
// configuration says, and the shared runners that husky's hooks source.
// A wrapper is recognised only when its lines follow a template the manager
// writes, in its order, each line at most once (a branch a release leaves
// out may be missing; the few places that vary, such as the hook's name or
// the path of the manager's program, are read out of it); any other line,
// or a line out of its place, makes the file an ordinary hook, judged by
// its own text.
//
// Each text is walked once, line by line; nothing is kept but the values
// read out of it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::HookWrappers {

enum class Manager { lefthook, preCommit, simpleGitHooks, husky };

struct Wrapper {
    Manager manager = Manager::lefthook;
    // The hook the wrapper runs the manager for (lefthook's `run "<hook>"`,
    // pre-commit's `--hook-type=`); empty when the wrapper does not say.
    std::string hook{};
    // pre-commit: the configuration file named by `--config=`.
    std::string config{};
    // lefthook: the absolute paths of the program the wrapper tries first.
    std::vector<std::string> programs{};
    // pre-commit: the interpreter `INSTALL_PYTHON=` names.
    std::string interpreter{};
    // simple-git-hooks: the configured command written after its header.
    std::string command{};
    bool operator==(const Wrapper&) const = default;
};

// The wrapper a text is, or none.
std::optional<Wrapper> recognise(std::string_view text);

// husky's shared runners, sourced by the hooks it writes.
enum class Runner {
    // husky 9's "h": runs the hook of the same name in the folder above.
    runsFolderAbove,
    // husky 8's "husky.sh": runs the sourcing hook's own text again.
    runsCaller,
};
std::optional<Runner> runner(std::string_view text);

// husky 9's stub hook (". <own folder>/h"), the same for every hook name.
bool isHuskyStub(std::string_view text);

// A file a hook runs or sources by a path from its own folder or from the
// work tree's top.
struct HelperPath {
    // As written after the folder: it may climb with ".." and may be a
    // pattern the shell expands.
    std::string path{};
    // From the work tree's top (`$(git rev-parse --show-toplevel)`), not
    // from the hook's folder.
    bool fromTop = false;
    bool operator==(const HelperPath&) const = default;
};

// The files a hook names by its own folder (`$(dirname "$0")`,
// `$(dirname -- "$0")`, `${0%/*}`) or by the work tree's top (`$(git
// rev-parse --show-toplevel)`), also through a variable assigned one of
// them, wherever in a line they stand (`. F`, `sh F`, `exec F`, `node F`,
// `for f in F/*`), in text order; comment lines aside. At most
// `sourcedKept` are returned.
std::vector<HelperPath> helpersBeside(std::string_view text);
inline constexpr std::size_t sourcedKept = 16;

}  // namespace tarnu::HookWrappers
