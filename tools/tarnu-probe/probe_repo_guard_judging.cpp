// Probe operations on the repository guard's judging of single projects:
//
//   tarnu-probe repo-guard judge --home H --watch W [--lane own|external]
//       [--skip DIR] [--scan-ms MS] DIR...
//       judges each DIR in turn (a judgment not owned by the watch); after
//       each, {"judged":DIR,"shown":[…]|null} with the summaries the cache
//       entry records as shown (the cache records one only for a rise above
//       what the user allowed, or a parked listing cut)
//   tarnu-probe repo-guard flag --home H --watch W ROOT@SECONDS...
//       each root flagged by the checker at that second of the run's clock
//       ({"flag":ROOT,"at":SECONDS} first)
//   tarnu-probe repo-guard open-time --home H --watch W FOLDER...
//       the open-time raise of each folder ({"openTime":FOLDER} first)
//
// The guard watches W over H, with the real scanner, the sealed verdict
// cache under H (a key of the run, the real gate beside it), a recording
// sink and a manual clock that moves only while the guard waits for it, in
// step with real time. Every sink call and "repo" log line is one JSON line,
// in the order they happened; background completions run to their end
// before the next step. `--scan-ms` shortens the standard pass.
#include <chrono>

#include "probe.h"
#include "probe_repo_guard_harness.h"
#include "repogate/verdicts/repo_verdict_cache.h"

namespace tarnu::probe {
namespace {

OrderedJson shownOf(const RepoVerdictCache& cache, const std::string& root) {
    const auto url = FileURL::fromPath(root, true);
    const auto entry = url ? cache.peek(*url) : std::nullopt;
    if (!entry || !entry->shown)
        return OrderedJson();
    OrderedJson out = OrderedJson::array();
    for (const auto& summary : *entry->shown)
        out.push_back(summary.toJson());
    return out;
}

const Command judgeCommand{
    "repo-guard", "judge",
    "--home H --watch W [--lane own|external] [--skip DIR] [--scan-ms MS] DIR...", [](Args& args) {
        const std::string home = requiredFolder(args, "--home");
        const std::string watch = requiredFolder(args, "--watch");
        const std::string laneText = args.option("--lane").value_or("own");
        if (laneText != "own" && laneText != "external")
            throw UsageError("--lane is own or external");
        const NoticeLane lane = laneText == "own" ? NoticeLane::own() : NoticeLane::external();
        std::vector<std::string> skips;
        while (const auto skip = args.option("--skip"))
            skips.push_back(absolute(*skip));
        std::optional<Duration> deadline;
        if (const auto ms = args.option("--scan-ms"))
            deadline = std::chrono::milliseconds(parseInteger(*ms, "--scan-ms"));
        std::vector<std::string> roots;
        while (const auto root = args.positional())
            roots.push_back(absolute(*root));
        args.done();
        if (roots.empty())
            throw UsageError("name a project folder");
        Harness harness(home, watch, skips, deadline);
        for (const std::string& root : roots) {
            harness.run(harness.guard->judgeRoot(root, lane, false));
            OrderedJson line = OrderedJson::object();
            line["judged"] = root;
            line["shown"] = shownOf(harness.cache, root);
            harness.events->line(line);
        }
        return 0;
    }};

const Command flagCommand{"repo-guard", "flag", "--home H --watch W ROOT@SECONDS...", [](Args& args) {
                              const std::string home = requiredFolder(args, "--home");
                              const std::string watch = requiredFolder(args, "--watch");
                              std::vector<std::pair<std::string, long long>> flags;
                              while (const auto item = args.positional()) {
                                  const auto at = item->rfind('@');
                                  if (at == std::string::npos || at == 0)
                                      throw UsageError("a flag is ROOT@SECONDS");
                                  flags.emplace_back(item->substr(0, at),
                                                     parseInteger(item->substr(at + 1), "the flag's second"));
                              }
                              args.done();
                              Harness harness(home, watch, {}, std::nullopt);
                              for (const auto& [root, second] : flags) {
                                  OrderedJson line = OrderedJson::object();
                                  line["flag"] = root;
                                  line["at"] = second;
                                  harness.events->line(line);
                                  harness.moveTo(std::chrono::seconds(second));
                                  // The root as the notification gives it: not made absolute.
                                  harness.run(harness.guard->handleExternalFlag(root));
                              }
                              return 0;
                          }};

const Command openTimeCommand{"repo-guard", "open-time", "--home H --watch W FOLDER...", [](Args& args) {
                                  const std::string home = requiredFolder(args, "--home");
                                  const std::string watch = requiredFolder(args, "--watch");
                                  std::vector<std::string> folders;
                                  while (const auto folder = args.positional())
                                      folders.push_back(absolute(*folder));
                                  args.done();
                                  Harness harness(home, watch, {}, std::nullopt);
                                  for (const std::string& folder : folders) {
                                      OrderedJson line = OrderedJson::object();
                                      line["openTime"] = folder;
                                      harness.events->line(line);
                                      harness.run(harness.guard->raiseAtOpenTime(folder));
                                  }
                                  return 0;
                              }};

}  // namespace
}  // namespace tarnu::probe
