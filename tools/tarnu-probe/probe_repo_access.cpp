// tarnu-probe repo-access point|unseen|folders: where the grant for a chosen
// folder lives, which chosen folders cannot be seen and the coverage that
// reports them, and the chosen folders of a saved list.
#include <filesystem>
#include <iostream>

#include "core/base/json_nesting.h"
#include "core/foundation/protected_places.h"
#include "platform/defaults.h"
#include "probe.h"
#include "repogate/guard/repo_folder_access.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu::probe {
namespace {

namespace fs = std::filesystem;

// Puts questions about chosen folders to the access rules or the guard and prints each answer as
// JSON. Path arguments first become absolute, standardized text, a relative one being taken from
// the working directory. The point and unseen commands go on to resolve the home, while folders
// hands it over unresolved. In unseen, one result map feeds both the printed words and the
// coverage, so the two describe the same folders. Each command finishes reading its arguments
// before it asks anything.
std::string absolutePath(const std::string& path) {
    return RepoGuardPaths::standardized(fs::absolute(path).string());
}

// The home as the guard resolves it: its no-follow resolution against "/".
std::string resolvedHome(const std::string& home) {
    // Each alternative of the resolution carries a path, and the visit below takes it whichever
    // one came back, so how the resolution ended is not reported. A new alternative without a path
    // member would stop this from compiling.
    const auto resolution = ProtectedPlaces::resolve(RepoGuardPaths::standardized(home), "/", {});
    return std::visit([](const auto& r) { return r.path; }, resolution.value);
}

// Takes whatever positional arguments are left, so its callers read their options first. Order and
// duplicates are kept, and no arguments give an empty list.
std::vector<std::string> folderArguments(Args& args) {
    std::vector<std::string> out;
    while (const auto folder = args.positional())
        out.push_back(absolutePath(*folder));
    return out;
}

std::string unseenWord(const RepoAccess::Unseen& unseen) {
    using U = RepoAccess::Unseen;
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            // The branch is chosen at compile time for each alternative. The last one has no test
            // of its own, so a newly added alternative needs a branch above it or it is printed as
            // untilDownloads.
            if constexpr (std::is_same_v<T, U::Refused>)
                return "refused:" + std::string(CoverageGap::toString(value.reason));
            else if constexpr (std::is_same_v<T, U::AwaitingAccess>)
                return "awaitingAccess:" + std::string(toString(value.label));
            else if constexpr (std::is_same_v<T, U::AccessRefused>)
                return "accessRefused:" + std::string(toString(value.label));
            else if constexpr (std::is_same_v<T, U::UntilCheckup>)
                return "untilCheckup";
            else
                return "untilDownloads";
        },
        unseen.value);
}

nlohmann::json coverageJson(const Coverage& coverage) {
    if (std::holds_alternative<Coverage::Full>(coverage.value))
        return {{"full", true}};
    if (const auto* unavailable = std::get_if<Coverage::Unavailable>(&coverage.value))
        return {{"unavailable", std::string(CoverageGap::toString(unavailable->reason))}};
    nlohmann::json gaps = nlohmann::json::array();
    // Full and Unavailable have returned by now, which leaves Partial; std::get throws on anything
    // else. A gap that names no root is printed with a null root.
    for (const auto& gap : std::get<Coverage::Partial>(coverage.value).gaps)
        gaps.push_back({{"root", gap.root ? nlohmann::json(gap.root->path()) : nlohmann::json()},
                        {"reason", std::string(CoverageGap::toString(gap.reason))}});
    return {{"partial", gaps}};
}

const Command pointCommand{"repo-access", "point", "--home H DIR...", [](Args& args) {
                               const std::string home = resolvedHome(absolutePath(args.requiredOption("--home")));
                               const auto folders = folderArguments(args);
                               args.done();
                               for (const auto& folder : folders) {
                                   const auto at = FolderAccessRules::point(folder, home);
                                   printJson({{"folder", folder},
                                              {"point", std::string(FolderAccessRules::toString(at.kind))},
                                              {"path", at.path}});
                               }
                               return 0;
                           }};

// Without folder approvals: the real lister, the answers given as
// --granted PATH (listable) or --refused PATH.
const Command unseenCommand{
    "repo-access", "unseen", "--home H [--downloads] [--granted P] [--refused P] DIR...", [](Args& args) {
        const std::string home = resolvedHome(absolutePath(args.requiredOption("--home")));
        const bool downloads = args.flag("--downloads");
        std::map<std::string, bool> answers;
        while (const auto granted = args.option("--granted"))
            answers.insert_or_assign(absolutePath(*granted), true);
        // Refusals are read after grants and overwrite them, so a path named by both ends up
        // refused wherever the options stood: --granted /a with --refused /a leaves /a mapped to
        // false.
        while (const auto refused = args.option("--refused"))
            answers.insert_or_assign(absolutePath(*refused), false);
        const auto folders = folderArguments(args);
        args.done();
        const auto unseen = FolderAccessRules::unseen(folders, home, downloads, answers, RepoAccess::list);
        // Starting from an object makes an empty result print as {} and not as null.
        nlohmann::json map = nlohmann::json::object();
        for (const auto& [folder, why] : unseen)
            map[folder] = unseenWord(why);
        printJson({{"unseen", map}, {"coverage", coverageJson(FolderAccessRules::coverage(unseen, home))}});
        return 0;
    }};

// The chosen folders of a guard for H whose saved list is the JSON on
// standard input (nothing on it: no saved list).
const Command foldersCommand{"repo-access", "folders", "--home H < SAVED", [](Args& args) {
                                 const std::string home = absolutePath(args.requiredOption("--home"));
                                 args.done();
                                 const std::string input = readInput();
                                 MemoryUserDefaults defaults;
                                 // Bounded as the file store bounds a document.
                                 if (!JsonNesting::within(input, 64))
                                     throw UsageError("saved list nested too deep");
                                 // Blank input, such as a lone newline, leaves the key unset,
                                 // which stands for no saved list; parsing such text would throw.
                                 // An explicit [] does get stored, so the two cases stay distinct.
                                 if (input.find_first_not_of(" \t\r\n") != std::string::npos)
                                     defaults.set(RepoGuard::foldersKey, nlohmann::json::parse(input));
                                 printJson({{"folders", RepoGuard::savedFolders(defaults, home)}});
                                 return 0;
                             }};

}  // namespace
}  // namespace tarnu::probe
