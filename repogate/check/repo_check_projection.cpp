// Which unreadable dependency file speaks for a typed command: a file the
// command's package manager reads, the project's own or a declared
// workspace member's of that ecosystem. Any other stays a gap of the scan.
#include <algorithm>
#include <array>

#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_root_finding.h"
#include "repo/scan/repo_workspace_patterns.h"
#include "repogate/check/repo_check.h"

namespace tarnu {

namespace {

// The value none means that a command's program is not a known package manager; projectionFor then
// lets no dependency file speak for it.
enum class Ecosystem { none, javaScript, python, rust, go };

std::string_view lastPart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Takes the text before the first space and then its last path part, so "/usr/bin/npm install"
// gives "npm". Names are compared whole: "python3.11" is in neither list and gives none.
Ecosystem ofProgram(std::string_view command) {
    const std::string_view program = lastPart(command.substr(0, command.find(' ')));
    static constexpr std::array<std::string_view, 9> js{"npm",     "npx", "pnpm", "pnpx",    "yarn",
                                                        "yarnpkg", "bun", "bunx", "corepack"};
    static constexpr std::array<std::string_view, 9> python{"pip", "pip3", "pipx", "poetry", "uv",
                                                            "pipenv", "pdm", "python", "python3"};
    if (std::find(js.begin(), js.end(), program) != js.end()) return Ecosystem::javaScript;
    if (std::find(python.begin(), python.end(), program) != python.end()) return Ecosystem::python;
    if (program == "cargo") return Ecosystem::rust;
    if (program == "go") return Ecosystem::go;
    return Ecosystem::none;
}

// Every name not matched above the last return counts as python, so callers must pass only paths
// of dependency files. A new ecosystem's files need their own test here, or they would speak for
// pip commands.
Ecosystem ofFile(std::string_view path) {
    const std::string_view name = lastPart(path);
    static constexpr std::array<std::string_view, 7> js{"package.json", "package-lock.json", "npm-shrinkwrap.json",
                                                        "yarn.lock",    "pnpm-lock.yaml",    "bun.lock",
                                                        "bun.lockb"};
    if (std::find(js.begin(), js.end(), name) != js.end()) return Ecosystem::javaScript;
    if (name == "Cargo.toml" || name == "Cargo.lock") return Ecosystem::rust;
    if (name == "go.mod" || name == "go.sum") return Ecosystem::go;
    // Pipfile.lock, poetry.lock, uv.lock and the requirement lists.
    return Ecosystem::python;
}

}  // namespace

// Without a trigger the verdict's own first projection answers. With one, the skipped tokens are
// walked in their order and the first path that fits both ecosystem and place is returned; nullopt
// means that none concerns the command.
std::optional<std::string> RepoCheck::projectionFor(const RepoVerdict& verdict, const std::optional<RepoTrigger>& trigger) {
    const auto first = verdict.incompleteProjection();
    if (!first || !trigger) return first;
    const Ecosystem wanted = ofProgram(trigger->command);
    if (wanted == Ecosystem::none) return std::nullopt;
    // The root's declared workspaces, read once and only when a member's
    // file asks.
    std::optional<RootProbe::Declared> declared;
    const auto isMemberFile = [&](std::string_view path) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string_view::npos) return true;
        if (wanted != Ecosystem::javaScript) return false;
        if (!declared) declared = RepoScanner::declaredWorkspaces(verdict.root.path(), true);
        if (!declared->known) return true;
        const std::string_view folder = path.substr(0, slash);
        return std::any_of(declared->patterns.begin(), declared->patterns.end(),
                           [&](const std::string& pattern) { return WorkspacePatterns::covers(pattern, folder); });
    };
    for (const std::string& token : verdict.skipped) {
        if (!token.starts_with(RepoGapTokens::dependencyProjectionPrefix)) continue;
        // This is a view into the verdict's token, so the path is copied into a string before it
        // leaves the function.
        const std::string_view path = std::string_view(token).substr(RepoGapTokens::dependencyProjectionPrefix.size());
        if (ofFile(path) == wanted && isMemberFile(path)) return std::string(path);
    }
    return std::nullopt;
}

}  // namespace tarnu
