// Probe operations on how the repository guard spells and walks paths, and on
// the user's skips. Paths are absolute path texts; an answer that may be
// missing prints null.
//
//   repo-paths relative --spelling S [--spelling S…] PATH
//       the components of PATH below a watched folder known by the spellings
//       S (path texts, compared by their lower-cased components)
//   repo-paths cut URL              URL cut before its first noisy folder
//   repo-paths ignored --root R EVENT
//       the first ignored folder of EVENT below the project root R
//   repo-paths display --home H [--watch W…] ROOT
//       the folder under which the project ROOT may be shown
//   repo-paths below --home H --watch W [--watch W…] PATH
//       the project folder reached by walking down from a watched folder
//   repo-paths defaults --home H    the folders watched when none are chosen
//   repo-paths admits --home H [--watch W…] PATH
//       whether the guard may look at PATH (home spellings of H, watched
//       folder records built against H)
//
//   repo-skips covers [--watch W…] DIR < skips.json
//       whether the skips (their stored form, cleaned as on reading) cover
//       the project folder DIR, the index built over the watched folders W
//   repo-skips count [--watch W…] [DIR…] < skips.json
//       how many skips are in force, DIR the projects found
//   repo-skips identity DIR         DIR's folder identity, or null
//   repo-skips main DIR             the main checkout of the worktree DIR
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/protected_places.h"
#include "platform/defaults.h"
#include "repogate/guard/repo_event_filter.h"
#include "repogate/guard/repo_guard_paths.h"
#include "repogate/guard/repo_skips.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

using Json = nlohmann::json;
using Paths = RepoGuardPaths;

std::vector<std::string> options(Args& args, const std::string& name) {
    std::vector<std::string> out;
    while (auto value = args.option(name)) out.push_back(std::move(*value));
    return out;
}

Json orNull(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// The home as the guard holds it: resolved through the protected places
// against the home "/".
std::string resolvedHome(const std::string& home) {
    return std::visit([](const auto& r) { return r.path; },
                      ProtectedPlaces::resolve(Paths::standardized(home), "/", {}).value);
}

const Command relativeCommand{"repo-paths", "relative", "--spelling S [--spelling S...] PATH", [](Args& args) {
                                  WatchedFolder folder;
                                  for (const auto& spelling : options(args, "--spelling"))
                                      folder.spellings.push_back(Paths::lowercasedComponents(spelling));
                                  const auto path = args.requiredPositional("PATH");
                                  args.done();
                                  const auto below = folder.relativePath(path);
                                  printJson(below ? Json(*below) : Json(nullptr));
                                  return 0;
                              }};

const Command cutCommand{"repo-paths", "cut", "URL", [](Args& args) {
                             const auto url = args.requiredPositional("URL");
                             args.done();
                             printJson(Paths::cutAtNoisyFolder(url));
                             return 0;
                         }};

const Command ignoredCommand{"repo-paths", "ignored", "--root R EVENT", [](Args& args) {
                                 const auto root = args.requiredOption("--root");
                                 const auto event = args.requiredPositional("EVENT");
                                 args.done();
                                 printJson(orNull(RepoEventFilter::ignoredFolder(event, root)));
                                 return 0;
                             }};

const Command displayCommand{"repo-paths", "display", "--home H [--watch W...] ROOT", [](Args& args) {
                                 const auto home = args.requiredOption("--home");
                                 const auto watching = options(args, "--watch");
                                 const auto root = args.requiredPositional("ROOT");
                                 args.done();
                                 printJson(orNull(Paths::displayFolder(root, watching, home)));
                                 return 0;
                             }};

const Command belowCommand{"repo-paths", "below", "--home H --watch W [--watch W...] PATH", [](Args& args) {
                               const auto home = args.requiredOption("--home");
                               const auto watching = options(args, "--watch");
                               if (watching.empty()) throw UsageError("--watch is required");
                               const auto path = args.requiredPositional("PATH");
                               args.done();
                               printJson(orNull(Paths::rootBelowWatchedFolders(Paths::standardized(path), watching,
                                                                               resolvedHome(home))));
                               return 0;
                           }};

const Command defaultsCommand{"repo-paths", "defaults", "--home H", [](Args& args) {
                                  const auto home = args.requiredOption("--home");
                                  args.done();
                                  printJson(Paths::defaultFolders(home));
                                  return 0;
                              }};

const Command admitsCommand{"repo-paths", "admits", "--home H [--watch W...] PATH", [](Args& args) {
                                const auto home = args.requiredOption("--home");
                                const auto watched = options(args, "--watch");
                                const auto path = args.requiredPositional("PATH");
                                args.done();
                                std::vector<WatchedFolder> watching;
                                for (const auto& folder : watched)
                                    watching.push_back(WatchedFolder::make(folder, resolvedHome(home)));
                                printJson(Paths::admitsProject(path, watching, WatchedFolder::spellingsOf(home)));
                                return 0;
                            }};

// The skips of standard input in their stored form, cleaned as on reading.
std::vector<RepoSkip> skipsOfInput() {
    const std::string bytes = readInput();
    if (!RepoSkips::decode(bytes)) throw UsageError("bad input: not a stored list of skips");
    MemoryUserDefaults defaults;
    defaults.setData(RepoSkips::defaultsKey, bytes);
    return RepoSkips::load(defaults);
}

const Command coversCommand{"repo-skips", "covers", "[--watch W...] DIR < skips.json", [](Args& args) {
                                const auto watching = options(args, "--watch");
                                const auto dir = args.requiredPositional("DIR");
                                args.done();
                                const RepoSkips::Index index(skipsOfInput(), watching);
                                printJson(index.covers(dir));
                                return 0;
                            }};

const Command countCommand{"repo-skips", "count", "[--watch W...] [DIR...] < skips.json", [](Args& args) {
                               const auto watching = options(args, "--watch");
                               std::vector<std::string> roots;
                               while (auto dir = args.positional()) roots.push_back(std::move(*dir));
                               const auto skips = skipsOfInput();
                               const RepoSkips::Index index(skips, watching);
                               printJson(index.countInForce(skips, roots));
                               return 0;
                           }};

const Command identityCommand{"repo-skips", "identity", "DIR", [](Args& args) {
                                  const auto dir = args.requiredPositional("DIR");
                                  args.done();
                                  const auto id = RepoSkip::Identity::make(dir);
                                  printJson(id ? id->toJson() : Json(nullptr));
                                  return 0;
                              }};

const Command mainCommand{"repo-skips", "main", "DIR", [](Args& args) {
                              const auto dir = args.requiredPositional("DIR");
                              args.done();
                              printJson(orNull(RepoSkips::mainCheckout(dir)));
                              return 0;
                          }};

}  // namespace
}  // namespace tarnu::probe
