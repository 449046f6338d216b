// Probe operations on the paste guard:
//
//   tarnu-probe paste-guard run --home H [--login-shell PATH] [--check PATH] [--fish-major N] < steps.json
//       the guard over the real shell integrations under H (the zsh
//       start-up file where zsh reads it: ZDOTDIR of this process, else of
//       H/.zshenv; fish counts as present while H/.config/fish exists, of
//       major version N or of no known version), the application's
//       defaults under H, a recording sink and fake event, activation and
//       change sources; steps.json is an array of
//       steps: "start", "stop", "checkup", "turnedOff", "reconcileOff",
//       "preview", "fishPreview", "fishAdded", "status", "running",
//       "installFish", "uninstall", "remove", "handEdit" (drops the
//       product's .zshrc line), "change" (one change signal, waited for),
//       {"install":{"facts":"current"|null,"fish":"current"|TEXT|null}}.
//       One JSON line per step ({"step","ok"} or {"step","error"[,
//       "requirement"]}), one per sink notice ({"notice":{title,kind,risk}}),
//       per coverage change ({"coverage":…}) and per lost line
//       ({"lineLost":true}), then {"flags":{"removedNoticed","removedByUser"}}
//   tarnu-probe paste-guard watch --home H --for MS [--login-shell PATH] [--check PATH]
//       the guard over the real sources (session bus, file watches, the
//       home's held-paste spool and defaults): the start's line
//       ({"started":true} or its error), then the notice and lineLost lines
//       as they come, for MS milliseconds
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/base/identity.h"
#include "core/guard/guard_start_error.h"
#include "core/sensors/push_sensor.h"
#include "paste/events/distributed_paste_events.h"
#include "paste/guard/paste_guard.h"
#include "paste/guard/vnode_file_changes.h"
#include "paste/guard/workspace_activations.h"
#include "platform/notify.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

namespace fs = std::filesystem;

// Lines from any thread, each written whole.
struct Out {
    std::mutex mutex;
    void line(const OrderedJson& value) {
        std::lock_guard guard(mutex);
        // The dump is compact and JSON escapes newlines within strings, so one value is exactly
        // one output line. Ill-formed UTF-8 is replaced, where the default handler would throw.
        std::cout << value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace) << '\n';
        // Flushed per line so that a reader on a pipe sees it as it happens, not when the buffer
        // fills.
        std::cout.flush();
    }
};

// The short form of a notice, used for the sink's lines and for the notices within a checkup
// answer.
OrderedJson noticeJson(const GuardNotice& n) {
    OrderedJson j = OrderedJson::object();
    j["title"] = n.title;
    j["kind"] = std::string(toString(n.kind));
    j["risk"] = std::string(toString(n.risk));
    return j;
}

// Prints the notices that arrive through the one-argument overload and ignores scan reports. The
// output is shared with the command, so notices and step lines go through the same lock.
class PrintingSink final : public GuardSink {
public:
    explicit PrintingSink(std::shared_ptr<Out> out) : out_(std::move(out)) {}
    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    Task<void> notice(const GuardNotice& n) override {
        OrderedJson line = OrderedJson::object();
        line["notice"] = noticeJson(n);
        out_->line(line);
        co_return;
    }

private:
    std::shared_ptr<Out> out_;
};

// A source that delivers nothing of its own: run exercises the guard without paste events.
class ProbeEvents final : public PasteEventSource {
public:
    AsyncStream<RuleConcept> holds() override {
        auto [stream, producer] = AsyncStream<RuleConcept>::make(Buffering::unbounded());
        // Finished before it is handed out, so a consumer reaches the end of the stream at once
        // and does not wait for a hold.
        producer.finish();
        return std::move(stream);
    }
    // The ingress is a temporary and is not kept, so this class has no way to push an event into
    // the streams.
    PasteEventStreams events() override { return PasteEventIngress().takeStreams(); }
};

// Change source under the command's control. The paths are ignored: each call of changes() gets
// its own stream, and tick() signals all streams handed out so far, since producers are not
// removed from the list.
class ProbeChanges final : public FileChangeSource {
public:
    AsyncStream<FileChangeTick> changes(const std::vector<fs::path>&) const override {
        auto [stream, producer] = AsyncStream<FileChangeTick>::make(Buffering::unbounded());
        // The producer is registered before the stream is returned, so a tick that follows the
        // subscription reaches it. The unbounded buffer keeps that tick until the consumer reads
        // it.
        std::lock_guard guard(mutex_);
        producers_.push_back(producer);
        return std::move(stream);
    }
    void tick() const {
        std::lock_guard guard(mutex_);
        for (const auto& p : producers_) p.yield(FileChangeTick{});
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<AsyncStream<FileChangeTick>::Producer> producers_;
};

// The table is indexed by the position of the variant's alternative, so index 2 gives
// "shellIntegration". Its order must follow the alternatives of GuardRequirement, and a new
// alternative needs a name at the same position or the index runs past the six entries.
std::string requirementName(const GuardRequirement& r) {
    static constexpr const char* names[] = {"folderAccess",    "pasteboardRead", "shellIntegration",
                                            "gitTemplate",     "editorHardening", "browserProfiles"};
    return names[r.value.index()];
}

// Since run compares these texts to detect a change, an unavailable coverage whose reason changes
// counts as a change too.
std::string coverageText(const Coverage& c) {
    if (std::holds_alternative<Coverage::Full>(c.value)) return "full";
    if (std::holds_alternative<Coverage::Partial>(c.value)) return "partial";
    return "unavailable(" + std::string(CoverageGap::toString(std::get<Coverage::Unavailable>(c.value).reason)) + ")";
}

// The error of a step as the step's line.
void errorInto(OrderedJson& line, std::exception_ptr error) {
    // Rethrowing lets the catch clauses pick the error by type. The pointer must not be null,
    // which holds for callers inside a catch block. The specific types stand before std::exception
    // so that they are matched first, and something thrown that is not a std::exception leaves
    // this function.
    try {
        std::rethrow_exception(error);
    } catch (const GuardStartError& e) {
        line["error"] = "needsPermission";
        line["requirement"] = requirementName(e.requirement());
    } catch (const ShellConfigError& e) {
        line["error"] = e.what();
    } catch (const std::exception& e) {
        line["error"] = e.what();
    }
}

// Imitates a user who deletes the product's line by hand: the start-up file is copied line by line
// without the lines that contain the marker, then written back.
void dropOwnLine(const ShellConfigFiles& files) {
    const auto rc = files.zshrc();
    // If read gives no text, the file counts as empty, the loop does not run and an empty text is
    // written.
    const auto text = files.read(rc).value_or("");
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        // Moves end past the newline so that each piece keeps its terminator, and uses the text's
        // size for a last line without one. For "a\nb" the pieces are [0,2) and [2,3), and the
        // kept text is byte for byte the original.
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.substr(at, end - at).find(ShellIntegration::marker) == std::string::npos)
            kept += text.substr(at, end - at);
        at = end;
    }
    files.write(kept, rc);
}

struct Common {
    fs::path home;
    std::optional<std::string> loginShell;
    std::string check;
    // Left empty by commonOptions, since --fish-major belongs to run alone.
    std::optional<int> fishMajor;
};

// Takes the options that run and watch have in common. It leaves args.done() to them because each
// still has its own options to take.
Common commonOptions(Args& args) {
    Common c;
    c.home = args.requiredOption("--home");
    c.loginShell = args.option("--login-shell");
    c.check = args.option("--check").value_or(defaultCheckPath());
    return c;
}

// Builds one guard over real files and fake sources, then carries out the steps in order, waiting
// for each before the next. A step prints its own line and after it a coverage line if the
// coverage differs. When the steps are through, the guard is stopped and the two stored flags are
// printed.
const Command run{"paste-guard", "run", "--home H [--login-shell PATH] [--check PATH] [--fish-major N] < steps.json",
                  [](Args& args) {
    Common c = commonOptions(args);
    if (const auto major = args.option("--fish-major"))
        c.fishMajor = static_cast<int>(parseInteger(*major, "--fish-major"));
    args.done();
    nlohmann::json steps;
    try {
        steps = readJsonInput();
    } catch (const std::exception& e) {
        return printError(e.what());
    }
    if (!steps.is_array()) return printError("expected an array of steps");

    auto out = std::make_shared<Out>();
    // The start-up file where the user's zsh reads it: this process's
    // ZDOTDIR, else the home's .zshenv.
    auto files = std::make_shared<LocalShellConfigFiles>(LocalShellConfigFiles::forUser(c.home));
    const fs::path fishFolder = c.home / ".config/fish";
    const auto fishMajor = c.fishMajor;
    // Presence is looked up whenever the guard asks, so a fish folder that appears or vanishes
    // between steps is noticed. The version stays fixed for the whole run.
    auto fish = std::make_shared<FishIntegration>(c.check, files, c.home, std::nullopt,
                                                  [fishFolder] { return fs::is_directory(fishFolder); },
                                                  [fishMajor] { return fishMajor; });
    auto changes = std::make_shared<ProbeChanges>();
    auto sensor = std::make_shared<PushSensor>(SensorID::pasteCommand);
    auto defaults = std::make_shared<FileUserDefaults>(FileUserDefaults::application(c.home));
    auto sink = std::make_shared<PrintingSink>(out);

    // The guard's callbacks capture these by reference. They are declared ahead of the guard
    // pointer, so they are destroyed after it.
    std::mutex mutex;
    std::condition_variable cv;
    // handled counts processed changes, lostExpected those that reported a lost line, and lost the
    // line-lost calls that have come through. The "change" step waits on all three.
    int handled = 0, lost = 0, lostExpected = 0;
    PasteGuard::Options options;
    // The guard gets an empty set of browsers whatever is installed, so the results do not depend
    // on the machine.
    options.browsers = [] { return ScriptEditorLureRule::BundleIDs{}; };
    options.changeHandled = [&](bool lineLost) {
        std::lock_guard guard(mutex);
        // Both counters move under one lock. A waiter that sees the change handled therefore also
        // sees whether a line-lost call is still to come.
        ++handled;
        if (lineLost) ++lostExpected;
        cv.notify_all();
    };
    const auto onLineLost = [&]() -> Task<void> {
        // Printed before the counter is raised, so when the "change" step stops waiting the
        // lineLost line is already out, ahead of the step's own line.
        out->line(OrderedJson{{"lineLost", true}});
        std::lock_guard guard(mutex);
        ++lost;
        cv.notify_all();
        co_return;
    };
    const auto loginShell = c.loginShell;
    auto guard = PasteGuard::make(c.check, files, nullptr, fish, std::make_shared<ProbeEvents>(), changes,
                                  std::make_shared<FakeActivationSource>(), c.home,
                                  [loginShell] { return loginShell; }, sensor, defaults, std::nullopt, onLineLost,
                                  options);

    // The starting value is only remembered, not printed. Later lines report differences from it.
    std::string coverage = coverageText(blockingWait(sensor->coverage(SensorScope{})));
    for (const auto& step : steps) {
        OrderedJson line = OrderedJson::object();
        // A string is its own name, and an object with a single key is named by that key:
        // {"install":{...}} becomes "install". Any other shape matches no branch and ends as an
        // unknown step.
        std::string name = step.is_string() ? step.get<std::string>()
                           : step.is_object() && step.size() == 1 ? step.begin().key()
                                                                  : std::string();
        line["step"] = name;
        try {
            if (name == "start") {
                blockingWait(guard->start(sink));
                line["ok"] = true;
            } else if (name == "stop") {
                blockingWait(guard->stop());
                line["ok"] = true;
            } else if (name == "checkup") {
                const auto result = blockingWait(guard->checkup());
                OrderedJson answer = OrderedJson::object();
                answer["checked"] = result.checked;
                answer["skipped"] = result.skipped;
                answer["notices"] = OrderedJson::array();
                for (const auto& n : result.notices) answer["notices"].push_back(noticeJson(n));
                line["ok"] = answer;
            } else if (name == "turnedOff") {
                blockingWait(guard->turnedOff());
                line["ok"] = true;
            } else if (name == "reconcileOff") {
                blockingWait(guard->reconcileOff());
                line["ok"] = true;
            } else if (name == "preview") {
                line["ok"] = blockingWait(guard->preview());
            } else if (name == "fishPreview") {
                const auto text = blockingWait(guard->fishPreview());
                line["ok"] = text ? OrderedJson(*text) : OrderedJson(nullptr);
            } else if (name == "fishAdded") {
                const auto added = blockingWait(guard->fishAdded());
                line["ok"] = added ? OrderedJson(*added) : OrderedJson(nullptr);
            } else if (name == "status") {
                line["ok"] = std::string(toString(blockingWait(guard->status())));
            } else if (name == "running") {
                const auto r = blockingWait(guard->running());
                line["ok"] = OrderedJson{{"tasks", r.tasks}, {"eventStreams", r.eventStreams},
                                         {"removalPending", r.removalPending}};
            } else if (name == "install") {
                const auto& spec = step.begin().value();
                if (!spec.is_object()) throw UsageError("install: expected an object");
                std::optional<ZshConsentFacts> facts;
                std::optional<std::string> fishShown;
                // value() falls back to null, so leaving the key out means the same as writing
                // null: install runs without facts.
                const auto f = spec.value("facts", nlohmann::json());
                // Asked for at this moment, directly before the install, so the facts describe the
                // files as the earlier steps left them.
                if (f == "current") facts = blockingWait(guard->consentFacts());
                else if (!f.is_null()) throw UsageError("install: facts is \"current\" or null");
                // "current" passes on what the preview shows now. A literal text lets the steps
                // hand in something that differs from the preview.
                const auto t = spec.value("fish", nlohmann::json());
                if (t == "current") fishShown = blockingWait(guard->fishPreview());
                else if (t.is_string()) fishShown = t.get<std::string>();
                else if (!t.is_null()) throw UsageError("install: fish is \"current\", a text or null");
                blockingWait(guard->install(facts, fishShown));
                line["ok"] = true;
            } else if (name == "installFish") {
                blockingWait(guard->installFish());
                line["ok"] = true;
            } else if (name == "uninstall") {
                blockingWait(guard->uninstall());
                line["ok"] = true;
            } else if (name == "remove") {
                blockingWait(guard->remove());
                line["ok"] = true;
            } else if (name == "handEdit") {
                // Writes through the files object and sends no tick. A later "change" step is what
                // signals the edit to the guard through the change source.
                dropOwnLine(*files);
                line["ok"] = true;
            } else if (name == "change") {
                // A change reaches the guard only while it runs.
                const bool running = blockingWait(guard->running()).tasks > 0;
                std::unique_lock lock(mutex);
                // The count is read before the tick so that a change handled between the tick and
                // the wait still satisfies the condition: with before at 3, a handled of 4 ends
                // the wait however early it came.
                const int before = handled;
                lock.unlock();
                // Sent without the lock, because changeHandled takes the same mutex and could not
                // proceed while this thread held it.
                changes->tick();
                lock.lock();
                // The waits have no timeout. If the guard is not running, nothing is there to
                // raise the counter, so the step skips them and answers false.
                if (running) {
                    cv.wait(lock, [&] { return handled > before; });
                    // The line-lost call runs on its own; wait for it too.
                    cv.wait(lock, [&] { return lost >= lostExpected; });
                }
                line["ok"] = running;
            } else {
                throw UsageError("unknown step");
            }
        } catch (const UsageError&) {
            // A mistake in the steps ends the whole command. Any other error becomes the line of
            // its step, and the next step still runs.
            throw;
        } catch (...) {
            errorInto(line, std::current_exception());
        }
        out->line(line);
        // Asked once per step, so only the net effect shows: a coverage that changes and returns
        // within one step prints nothing.
        const auto now = coverageText(blockingWait(sensor->coverage(SensorScope{})));
        if (now != coverage) {
            coverage = now;
            out->line(OrderedJson{{"coverage", now}});
        }
    }
    // Stops the guard even if the steps left it running, so the flags below are read after the
    // stop.
    blockingWait(guard->stop());
    OrderedJson flags = OrderedJson::object();
    flags["removedNoticed"] = defaults->boolValue(PasteGuard::removedNoticedKey);
    flags["removedByUser"] = defaults->boolValue(PasteGuard::removedByUserKey);
    out->line(OrderedJson{{"flags", flags}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe

namespace tarnu::probe {
namespace {

// Runs the guard over the real sources for a fixed time. Without a session bus it answers before
// any guard is built. A start that fails prints its error and gives exit code 1.
const Command watch{"paste-guard", "watch", "--home H --for MS [--login-shell PATH] [--check PATH]", [](Args& args) {
    const Common c = commonOptions(args);
    const auto span = std::chrono::milliseconds(parseInteger(args.requiredOption("--for"), "--for"));
    args.done();
    if (!NotificationListener::open()) {
        printJson({{"started", false}, {"error", "no session bus"}});
        return 1;
    }
    auto out = std::make_shared<Out>();
    auto files = std::make_shared<LocalShellConfigFiles>(LocalShellConfigFiles::forUser(c.home));
    auto defaults = std::make_shared<FileUserDefaults>(FileUserDefaults::application(c.home));
    auto sensor = std::make_shared<PushSensor>(SensorID::pasteCommand);
    const auto loginShell = c.loginShell;
    // Captures the output by value, so the callback shares its ownership and does not depend on
    // this frame.
    const auto onLineLost = [out]() -> Task<void> {
        out->line(OrderedJson{{"lineLost", true}});
        co_return;
    };
    // The null in fourth place is where run passes its FishIntegration, so this guard works
    // without one.
    auto guard = PasteGuard::make(c.check, files, nullptr, nullptr, std::make_shared<DistributedPasteEvents>(),
                                  std::make_shared<VnodeFileChanges>(), std::make_shared<WorkspaceActivations>(),
                                  c.home, [loginShell] { return loginShell; }, sensor, defaults,
                                  PasteHeldSpool::live(c.home), onLineLost);
    OrderedJson first = OrderedJson::object();
    try {
        blockingWait(guard->start(std::make_shared<PrintingSink>(out)));
        first["started"] = true;
    } catch (...) {
        first["started"] = false;
        errorInto(first, std::current_exception());
    }
    out->line(first);
    // Returns without the sleep and the stop below, as the guard did not start.
    if (!first["started"].get<bool>()) return 1;
    // This thread only waits, and the lines meanwhile come from the sink and the line-lost
    // callback through the shared output. A span of zero or less returns at once, so the guard is
    // stopped right after its start.
    std::this_thread::sleep_for(span);
    blockingWait(guard->stop());
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
