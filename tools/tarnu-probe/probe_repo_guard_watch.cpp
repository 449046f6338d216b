// tarnu-probe repo-guard watch: a repository guard over the real folder and
// flag sources for a while, printing "{"started":true}", every sink call and
// "repo" log line as they come, and after its stop the sensor's coverage.
#include <chrono>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/async/executor.h"
#include "core/base/identity.h"
#include "paste/integration/shell_config_files.h"
#include "platform/log.h"
#include "probe.h"
#include "probe_repo_support.h"
#include "repogate/guard/repo_guard.h"
#include "repogate/guard/repo_live_sources.h"
#include "rules/project-files/repo_triggers.h"

namespace tarnu::probe {
namespace {

namespace fs = std::filesystem;

// Sink calls and log lines in the order they came, one JSON line each.
class Printer {
  public:
    void line(const OrderedJson& value) {
        std::lock_guard guard(mutex_);
        flushLogs();
        printOrdered(value);
        std::cout.flush();
    }
    void flush() {
        std::lock_guard guard(mutex_);
        flushLogs();
    }

  private:
    // The caller must hold mutex_: printed_ has no guard of its own, and std::mutex cannot be
    // locked twice by one thread, so the lock cannot be taken here. printed_ is the index of the
    // first entry not yet looked at; with 5 entries and printed_ at 3, entries 3 and 4 are handled
    // and printed_ ends at 5.
    void flushLogs() {
        const auto entries = capture_.entries();
        for (; printed_ < entries.size(); ++printed_) {
            // A skipped entry still advances printed_, since continue goes on to the loop's
            // increment, so it is not looked at again. Entries of the "repo" category print at
            // whatever level they have, debug included.
            if (entries[printed_].category != "repo")
                continue;
            OrderedJson out = OrderedJson::object();
            out["log"] = entries[printed_].message;
            printOrdered(out);
        }
    }
    std::mutex mutex_;
    log::Capture capture_;
    std::size_t printed_ = 0;
};

// The handlers that print do so before they finish and without suspending, so the order of the
// output is the order in which the calls reach the printer's lock. The printer is shared with the
// command, which adds its own lines between the sink's.
class PrintingSink final : public RepoHighDisplaySink {
  public:
    explicit PrintingSink(std::shared_ptr<Printer> printer) : printer_(std::move(printer)) {}
    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    // Forwards to the overload with a lane, so a notice given without one prints in the same
    // shape, as the guard's own. The parameter hides the method's name, hence the explicit this.
    Task<void> notice(const GuardNotice& notice) override { co_await this->notice(notice, NoticeLane::own()); }
    Task<void> notice(const GuardNotice& n, const NoticeLane& lane) override {
        OrderedJson body = OrderedJson::object();
        body["title"] = n.title;
        body["risk"] = std::string(toString(n.risk));
        body["lane"] = laneWord(lane);
        body["subject"] = n.subject.toJson();
        OrderedJson out = OrderedJson::object();
        out["notice"] = std::move(body);
        printer_->line(out);
        co_return;
    }
    Task<void> nothingToRaise(const NoticeSubject& subject, const GuardID&, std::optional<CheckScope>) override {
        OrderedJson out = OrderedJson::object();
        out["nothingToRaise"] = subject.toJson();
        printer_->line(out);
        co_return;
    }
    Task<void> addRepoHighRows(const RepoHighDisplay& rows, const Uuid&, const GuardNoticeOccurrence&) override {
        OrderedJson out = OrderedJson::object();
        out["highRows"] = rows.toJson();
        printer_->line(out);
        co_return;
    }

  private:
    std::shared_ptr<Printer> printer_;
};

// Runs a task on the shared pool and waits for it on this thread.
void await(Task<void> task) {
    // The promise stays on this stack while the pool's coroutine holds a reference to it; that
    // works because this thread does not leave the function before the future is ready.
    std::promise<void> ended;
    auto future = ended.get_future();
    // The coroutine takes the task and the promise as parameters, not as captures: parameters are
    // kept in the coroutine's frame, while captures would sit in the temporary lambda, which is
    // gone at the end of this statement.
    detach(
        [](Task<void> inner, std::promise<void>& done) -> Task<void> {
            co_await std::move(inner);
            done.set_value();
        }(std::move(task), ended),
        ThreadPool::shared());
    future.wait();
}

// The sensor is taken by value so that the coroutine's frame owns a share of it for as long as the
// question is pending.
Task<Coverage> coverageOf(std::shared_ptr<PushSensor> sensor) {
    // Named first: g++ 12 mishandles temporaries inside `co_await`.
    SensorScope everywhere;
    everywhere.roots.insert(*CanonicalPath::make("/"));
    auto asked = sensor->coverage(std::move(everywhere));
    co_return co_await std::move(asked);
}

// Gives one key per outcome: "full" with true, "unavailable" with the reason, or "partial" with a
// list of gaps. The last branch takes whatever is neither of the first two as Partial, and
// std::get throws if it is something else.
OrderedJson coverageJson(const Coverage& coverage) {
    OrderedJson out = OrderedJson::object();
    if (std::holds_alternative<Coverage::Full>(coverage.value)) {
        out["full"] = true;
    } else if (const auto* unavailable = std::get_if<Coverage::Unavailable>(&coverage.value)) {
        out["unavailable"] = std::string(CoverageGap::toString(unavailable->reason));
    } else {
        OrderedJson gaps = OrderedJson::array();
        for (const auto& gap : std::get<Coverage::Partial>(coverage.value).gaps) {
            OrderedJson item = OrderedJson::object();
            // A gap without a root keeps its "root" key with null, so each item has the same two
            // keys.
            item["root"] = gap.root ? OrderedJson(gap.root->path()) : OrderedJson();
            item["reason"] = std::string(CoverageGap::toString(gap.reason));
            gaps.push_back(std::move(item));
        }
        out["partial"] = std::move(gaps);
    }
    return out;
}

const Command watchCommand{
    "repo-guard", "watch", "--home H --for MS [--until FILE] [--watch W]... [--latency S]", [](Args& args) {
        const std::string home = RepoGuardPaths::standardized(fs::absolute(args.requiredOption("--home")).string());
        const auto forMs = parseInteger(args.requiredOption("--for"), "--for");
        std::vector<std::string> watched;
        // Each call takes one --watch off the arguments, so the loop gathers them in order and
        // ends when none is left.
        while (const auto folder = args.option("--watch"))
            watched.push_back(RepoGuardPaths::standardized(fs::absolute(*folder).string()));
        const double latency = std::stod(args.option("--latency").value_or("0.2"));
        // Stops early once this file exists.
        const auto until = args.option("--until");
        args.done();

        auto printer = std::make_shared<Printer>();
        auto defaults = std::make_shared<MemoryUserDefaults>();
        // Without --watch the key stays unset, so the guard finds no saved choice rather than an
        // empty list.
        if (!watched.empty())
            defaults->set(RepoGuard::foldersKey, watched);
        const auto key = *SymmetricKey::make(std::string(32, 'p'));
        RepoVerdictCache cache(fs::path(home) / std::string(TarnuIdentity::cachesPath) / "repo",
                               [key] { return std::optional(key); }, std::make_shared<RepoVerdictCache::Lifecycle>());
        RepoCheck check(cache, RepoScanning::live(), *FileURL::fromPath(home, true),
                        [](std::string_view line) { return RepoTriggers::matchAll(line); });
        // Shared between the guard, which gets it at its making, and this command, which asks it
        // for coverage once the guard has stopped.
        auto sensor = std::make_shared<PushSensor>(SensorID::repoSnapshot);
        const auto guard = RepoGuard::make(RepoGuard::Init{
            .checkPath = defaultCheckPath(),
            .shell = std::make_shared<ZshIntegration>(defaultCheckPath(),
                                                      std::make_shared<LocalShellConfigFiles>(home), home),
            .check = std::move(check),
            .changes = std::make_shared<FSEventsFolderChanges>(latency),
            .flags = std::make_shared<DistributedRepoFlags>(),
            .defaults = defaults,
            .home = home,
            .sensor = sensor,
            .downloadsGranted = [] { return true; },
            .lister = RepoAccess::list,
        });
        // Waits for the start to finish before "started" is printed, so a script that reads that
        // line can begin to change files knowing the guard's start has completed.
        await(guard->start(std::make_shared<PrintingSink>(printer)));
        OrderedJson started = OrderedJson::object();
        started["started"] = true;
        printer->line(started);
        // The time counts from the end of the start, on a clock that changes to the wall time do
        // not move. The loop looks about every 20 ms, so --for 50 ends at roughly 60 ms. An
        // --until file that is already there ends it before the first sleep.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forMs);
        while (std::chrono::steady_clock::now() < deadline && !(until && fs::exists(*until)))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        await(guard->stop());
        // await carries no result, so the coroutine writes its answer into this variable through a
        // reference. The initial value is only a placeholder that the answer replaces.
        Coverage coverage = Coverage::full();
        await([](std::shared_ptr<PushSensor> s, Coverage& out) -> Task<void> {
            out = co_await coverageOf(std::move(s));
        }(sensor, coverage));
        OrderedJson end = OrderedJson::object();
        end["coverage"] = coverageJson(coverage);
        // Printing this last value also brings out the "repo" log lines that the stop left, since
        // pending entries are written ahead of it.
        printer->line(end);
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
