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
#include <iostream>
#include <mutex>
#include <thread>

#include "core/async/executor.h"
#include "core/async/task_clock.h"
#include "core/foundation/identity.h"
#include "paste/integration/shell_config_files.h"
#include "platform/log.h"
#include "probe.h"
#include "probe_repo_support.h"
#include "repogate/guard/repo_guard.h"
#include "repogate/verdicts/repo_verdict_cache.h"
#include "rules/project-files/repo_triggers.h"

namespace tarnu::probe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The run's events in the order they came: sink calls as they happen, log
// lines as the capture saw them up to then.
struct Events {
    std::mutex mutex;
    log::Capture capture;
    std::size_t printedLogs = 0;

    void flushLogs() {
        const auto entries = capture.entries();
        for (; printedLogs < entries.size(); ++printedLogs) {
            const auto& entry = entries[printedLogs];
            if (entry.category != "repo" || entry.level == log::Level::debug)
                continue;
            OrderedJson line = OrderedJson::object();
            line["log"] = entry.message;
            printOrdered(line);
        }
    }
    void line(const OrderedJson& value) {
        std::lock_guard guard(mutex);
        flushLogs();
        printOrdered(value);
    }
    void flush() {
        std::lock_guard guard(mutex);
        flushLogs();
    }
};

class RecordingSink final : public RepoHighDisplaySink {
  public:
    explicit RecordingSink(std::shared_ptr<Events> events) : events_(std::move(events)) {}
    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    Task<void> notice(const GuardNotice& notice) override {
        co_await this->notice(notice, NoticeLane::own());
    }
    Task<void> notice(const GuardNotice& n, const NoticeLane& lane) override {
        OrderedJson body = OrderedJson::object();
        body["title"] = n.title;
        body["kind"] = std::string(toString(n.kind));
        body["risk"] = std::string(toString(n.risk));
        body["lane"] = laneWord(lane);
        OrderedJson actions = OrderedJson::array();
        for (const GuardAction action : n.actions)
            actions.push_back(std::string(toString(action)));
        body["actions"] = std::move(actions);
        body["checkScope"] = n.checkScope ? OrderedJson(std::string(toString(*n.checkScope))) : OrderedJson();
        body["subject"] = n.subject.toJson();
        OrderedJson line = OrderedJson::object();
        line["notice"] = std::move(body);
        events_->line(line);
        co_return;
    }
    Task<void> nothingToRaise(const NoticeSubject& subject, const GuardID&, std::optional<CheckScope> scope) override {
        OrderedJson body = OrderedJson::object();
        body["subject"] = subject.toJson();
        body["scope"] = scope ? OrderedJson(std::string(toString(*scope))) : OrderedJson();
        OrderedJson line = OrderedJson::object();
        line["nothingToRaise"] = std::move(body);
        events_->line(line);
        co_return;
    }
    Task<void> addRepoHighRows(const RepoHighDisplay& rows, const Uuid&, const GuardNoticeOccurrence&) override {
        OrderedJson line = OrderedJson::object();
        line["highRows"] = rows.toJson();
        events_->line(line);
        co_return;
    }

  private:
    std::shared_ptr<Events> events_;
};

class NoChanges final : public FolderChangeSource {
  public:
    AsyncStream<std::vector<std::string>> changes(const std::vector<std::string>&) const override {
        return AsyncStream<std::vector<std::string>>::make(Buffering::unbounded()).stream;
    }
};

class NoFlags final : public RepoFlagSource {
  public:
    AsyncStream<std::string> flagged() const override {
        return AsyncStream<std::string>::make(Buffering::unbounded()).stream;
    }
};

std::string absolute(const std::string& path) {
    return RepoGuardPaths::standardized(fs::absolute(path).string());
}

struct Harness {
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    TestClock clock;
    std::shared_ptr<RepoGuard> guard;
    std::shared_ptr<RecordingSink> sink;
    RepoVerdictCache cache;
    Instant start = clock.now();

    static RepoVerdictCache cacheOf(const std::string& home) {
        const auto key = *SymmetricKey::make(std::string(32, 'p'));
        return RepoVerdictCache(fs::path(home) / std::string(TarnuIdentity::cachesPath) / "repo",
                                [key] { return std::optional(key); },
                                std::make_shared<RepoVerdictCache::Lifecycle>());
    }

    Harness(const std::string& home, const std::string& watch, const std::vector<std::string>& skips,
            std::optional<Duration> scanDeadline)
        : cache(cacheOf(home)) {
        sink = std::make_shared<RecordingSink>(events);
        auto defaults = std::make_shared<MemoryUserDefaults>();
        defaults->set(RepoGuard::foldersKey, nlohmann::json::array({watch}));
        std::vector<RepoSkip> saved;
        for (const std::string& folder : skips) {
            const auto id = RepoSkip::Identity::make(folder);
            if (!id)
                throw UsageError("no identity for the skip folder " + folder);
            saved.push_back(RepoSkip{
                .folder = folder, .roots = {{.path = folder, .id = *id}}, .coversNew = false, .folderID = {}});
        }
        if (!saved.empty())
            RepoSkips::save(saved, *defaults);
        RepoGuard::Timing timing;
        if (scanDeadline)
            timing.scanDeadline = *scanDeadline;
        RepoCheck check(cache, RepoScanning::live(), *FileURL::fromPath(home, true),
                        [](std::string_view line) { return RepoTriggers::matchAll(line); });
        guard = RepoGuard::make(RepoGuard::Init{
            .checkPath = defaultCheckPath(),
            .shell = std::make_shared<ZshIntegration>(defaultCheckPath(),
                                                      std::make_shared<LocalShellConfigFiles>(home), home),
            .check = std::move(check),
            .changes = std::make_shared<NoChanges>(),
            .flags = std::make_shared<NoFlags>(),
            .defaults = defaults,
            .home = home,
            .timing = timing,
            .downloadsGranted = [] { return true; },
            .lister = [](const std::string&) { return 0; },
            .target = executor,
            .clock = &clock,
        });
        run(guard->start(sink));
    }

    // Runs the task and whatever it set going (background completions,
    // shown records) to their end. While the guard waits on its clock, the
    // clock moves in step with real time.
    void run(Task<void> task) {
        bool done = false;
        auto body = [](Task<void> inner, bool& finished) -> Task<void> {
            co_await std::move(inner);
            finished = true;
        };
        detach(body(std::move(task), done), executor);
        int quiet = 0;
        while (!done || quiet < 3) {
            const std::size_t ran = executor->runUntilIdle();
            if (clock.pendingTimers() > 0) {
                std::this_thread::sleep_for(10ms);
                clock.advance(10ms);
                quiet = 0;
                continue;
            }
            // Work handed to other threads comes back through the executor.
            const bool more = executor->runUntil([] { return false; }, 20ms);
            (void)more;
            quiet = ran == 0 ? quiet + 1 : 0;
        }
        events->flush();
    }

    void moveTo(Duration since) {
        const Instant target = start + since;
        if (target > clock.now())
            clock.advance(target - clock.now());
    }
};

std::string requiredFolder(Args& args, const std::string& name) {
    return absolute(args.requiredOption(name));
}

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
