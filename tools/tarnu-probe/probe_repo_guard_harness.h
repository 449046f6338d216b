#pragma once
// A repository guard for the probe's repo-guard subcommands: it watches the
// chosen folders over a home, with the real scanner, the sealed verdict
// cache under the home (a key of the run, the real gate beside it), a
// recording sink and a manual clock that moves only while the guard waits
// for it, in step with real time. Every sink call and "repo" log line is one
// JSON line, in the order they happened.
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/async/executor.h"
#include "core/async/task_clock.h"
#include "core/base/identity.h"
#include "paste/integration/shell_config_files.h"
#include "platform/log.h"
#include "probe.h"
#include "repogate/guard/repo_guard.h"
#include "rules/project-files/repo_triggers.h"

namespace tarnu::probe {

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

inline std::string absolute(const std::string& path) {
    return RepoGuardPaths::standardized(std::filesystem::absolute(path).string());
}

struct Harness {
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    TestClock clock;
    std::shared_ptr<RepoGuard> guard;
    std::shared_ptr<RecordingSink> sink;
    RepoVerdictCache cache;
    std::shared_ptr<MemoryUserDefaults> defaults;
    Instant start = clock.now();

    static RepoVerdictCache cacheOf(const std::string& home) {
        const auto key = *SymmetricKey::make(std::string(32, 'p'));
        return RepoVerdictCache(std::filesystem::path(home) / std::string(TarnuIdentity::cachesPath) / "repo",
                                [key] { return std::optional(key); },
                                std::make_shared<RepoVerdictCache::Lifecycle>());
    }

    // What a run's guard is made of besides its home.
    struct Options {
        // The chosen folders; none saved when empty.
        std::vector<std::string> watch{};
        // Folders saved as skips of themselves.
        std::vector<std::string> skips{};
        std::optional<Duration> scanDeadline{};
        std::optional<Duration> checkupBudget{};
        // Present: the guard works under these folder approvals.
        std::optional<std::set<CheckupLocationLabel>> approvals{};
        bool start = true;
    };

    Harness(const std::string& home, const std::string& watch, const std::vector<std::string>& skips,
            std::optional<Duration> scanDeadline)
        : Harness(home, Options{.watch = {watch}, .skips = skips, .scanDeadline = scanDeadline}) {}

    Harness(const std::string& home, const Options& options) : cache(cacheOf(home)) {
        sink = std::make_shared<RecordingSink>(events);
        defaults = std::make_shared<MemoryUserDefaults>();
        if (!options.watch.empty())
            defaults->set(RepoGuard::foldersKey, nlohmann::json(options.watch));
        std::vector<RepoSkip> saved;
        for (const std::string& folder : options.skips) {
            const auto id = RepoSkip::Identity::make(folder);
            if (!id)
                throw UsageError("no identity for the skip folder " + folder);
            saved.push_back(RepoSkip{
                .folder = folder, .roots = {{.path = folder, .id = *id}}, .coversNew = false, .folderID = {}});
        }
        if (!saved.empty())
            RepoSkips::save(saved, *defaults);
        RepoGuard::Timing timing;
        if (options.scanDeadline)
            timing.scanDeadline = *options.scanDeadline;
        if (options.checkupBudget)
            timing.checkupBudget = *options.checkupBudget;
        RepoCheck check(cache, RepoScanning::live(), *FileURL::fromPath(home, true),
                        [](std::string_view line) { return RepoTriggers::matchAll(line); });
        std::function<std::set<CheckupLocationLabel>()> approvals;
        if (options.approvals)
            approvals = [labels = *options.approvals] { return labels; };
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
            .folderApprovals = std::move(approvals),
            .target = executor,
            .clock = &clock,
        });
        if (options.start)
            run(guard->start(sink));
    }

    // Stops the guard, so that the tasks of its watch end before the run
    // does; what the stop calls or logs is not output.
    ~Harness() {
        const OutputDiscarded quiet;
        try {
            drive(guard->stop());
        } catch (const std::exception&) {
        }
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Runs the task and whatever it set going (background completions,
    // shown records) to their end, then prints the log lines it left. While
    // the guard waits on its clock, the clock moves in step with real time.
    void run(Task<void> task) {
        drive(std::move(task));
        events->flush();
    }

    // `run` without the log lines.
    void drive(Task<void> task) {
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
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                clock.advance(std::chrono::milliseconds(10));
                quiet = 0;
                continue;
            }
            // Work handed to other threads comes back through the executor.
            const bool more = executor->runUntil([] { return false; }, std::chrono::milliseconds(20));
            (void)more;
            quiet = ran == 0 ? quiet + 1 : 0;
        }
    }

    // The answer of a task, run as `run` runs it.
    template <typename T>
    T value(Task<T> task) {
        std::optional<T> answer;
        auto body = [](Task<T> inner, std::optional<T>& out) -> Task<void> { out.emplace(co_await std::move(inner)); };
        run(body(std::move(task), answer));
        return std::move(*answer);
    }

    void moveTo(Duration since) {
        const Instant target = start + since;
        if (target > clock.now())
            clock.advance(target - clock.now());
    }
};

inline std::string requiredFolder(Args& args, const std::string& name) {
    return absolute(args.requiredOption(name));
}

}  // namespace tarnu::probe
