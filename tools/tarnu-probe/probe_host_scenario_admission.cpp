// The admission steps of `tarnu-probe host scenario` and the application's
// scripted answers.
#include "tools/tarnu-probe/probe_host_scenario_admission.h"

#include <sys/stat.h>

#include <utility>

#include "tools/tarnu-probe/probe.h"

namespace tarnu::probe::scenario {
namespace {

using Json = nlohmann::json;

// Forwards everything to the scripted guard and keeps the sink of its start.
class SinkKeeper final : public TarnuGuard {
public:
    // The map is shared with the caller rather than copied, so a sink recorded by a start is the
    // one a raise step holding the same map finds.
    SinkKeeper(std::shared_ptr<TarnuGuard> inner, std::shared_ptr<Sinks> sinks)
        : inner_(std::move(inner)), sinks_(std::move(sinks)) {}
    const GuardID& id() const override { return inner_->id(); }
    std::vector<GuardRequirement> requirements() const override { return inner_->requirements(); }
    // The sink goes into the map before the inner start is awaited, so a guard whose start hangs
    // or fails can still be raised through. A second start of the same guard replaces the entry
    // with its newer sink.
    Task<void> start(std::shared_ptr<GuardSink> sink) override {
        (*sinks_)[inner_->id()] = sink;
        co_await inner_->start(std::move(sink));
    }
    // Stopping leaves the map entry in place, and the map's reference keeps the sink alive after
    // the guard has stopped.
    Task<void> stop() override { co_await inner_->stop(); }
    Task<CheckupResult> checkup() override { co_return co_await inner_->checkup(); }
    bool hasCheckup() const override { return inner_->hasCheckup(); }
    Task<GuardActionOutcome> handleAcknowledged(GuardAction action, const GuardNotice& notice) override {
        co_return co_await inner_->handleAcknowledged(action, notice);
    }
    Task<void> turnedOff() override { co_await inner_->turnedOff(); }

private:
    std::shared_ptr<TarnuGuard> inner_;
    std::shared_ptr<Sinks> sinks_;
};

// A community lane becomes an object holding its pack's guard id, the others a plain text.
// Whatever is neither community nor own reads as "external".
Json laneText(const NoticeLane& lane) {
    if (const PackKey* key = lane.communityKey()) return {{"community", GuardID::plugin(*key).rawValue}};
    return lane == NoticeLane::own() ? "own" : "external";
}

}  // namespace

std::shared_ptr<TarnuGuard> keepingSink(std::shared_ptr<TarnuGuard> guard, std::shared_ptr<Sinks> sinks) {
    return std::make_shared<SinkKeeper>(std::move(guard), std::move(sinks));
}

void checkRaiseStep(const Json& step, const std::string& where) {
    // The size counts the step's name too, so 3 or 4 elements mean 2 or 3 arguments. The notice at
    // index 2 is not looked at here.
    if (step.size() != 3 && step.size() != 4) throw UsageError(where + ": raise takes 2 or 3 arguments");
    if (!step[1].is_string()) throw UsageError(where + ": raise takes a guard id first");
    if (step.size() == 4) {
        if (!step[3].is_string()) throw UsageError(where + ": the lane must be a string");
        const std::string lane = step[3].get<std::string>();
        // An unknown lane has to be refused here, because runRaiseStep takes any text it does not
        // recognise as "recount".
        if (lane != "own" && lane != "external" && lane != "update" && lane != "settle" && lane != "recount")
            throw UsageError(where + ": the lane is own, external, update, settle or recount");
    }
}

// Expects a step that passed checkRaiseStep, since the guard id and lane are read without another
// check. Errors about the worktree are thrown straight to the caller, before any task exists.
void runRaiseStep(const Json& step, GuardNotice notice, const std::shared_ptr<GuardHost>& host,
                  const std::shared_ptr<Sinks>& sinks, const std::shared_ptr<Executor>& executor,
                  std::function<std::int64_t()> ms) {
    const GuardID guard{step[1].get<std::string>()};
    // A repository notice of a worktree: its root folder's path under
    // "worktree"; the worktree's nodes are fixed.
    if (step[2].contains("worktree")) {
        const auto* project = std::get_if<NoticeSubject::Project>(&notice.subject.value);
        const auto root = step[2]["worktree"].is_string()
                              ? FileURL::fromPath(step[2]["worktree"].get<std::string>(), true)
                              : std::nullopt;
        if (!project || !root) throw UsageError("a notice with \"worktree\" is about a project, its root a path");
        // Each scripted worktree gets the same two directory nodes, so only the root path tells
        // two of them apart. The membership comes back empty when the project's root is not inside
        // that root.
        notice.repoWorktree = RepoWorktreeMembership::make(
            RepoWorktreeIdentity(*root, NodeIdentity{1, 2, S_IFDIR}, NodeIdentity{1, 3, S_IFDIR}, std::nullopt),
            project->root);
        if (!notice.repoWorktree) throw UsageError("the project lies outside its \"worktree\"");
    }
    const std::string lane = step.size() == 4 ? step[3].get<std::string>() : "own";
    // The sink is looked up now and not when the task runs, so a guard that starts later does not
    // change where this notice goes.
    const auto found = sinks->find(guard);
    std::shared_ptr<GuardSink> sink =
        found != sinks->end() ? found->second : std::static_pointer_cast<RepoHighDisplaySink>(host);
    // The coroutine takes all it needs as parameters and captures nothing. The lambda is gone once
    // runRaiseStep returns, while parameters live on in the coroutine's own frame; a capture would
    // dangle after the first suspension.
    const auto run = [](std::shared_ptr<GuardSink> sink, GuardNotice notice, std::string lane,
                        std::function<std::int64_t()> ms) -> Task<void> {
        const NoticeLane external = NoticeLane::external();
        if (lane == "own") {
            co_await sink->notice(notice);
        } else if (lane == "external") {
            co_await sink->notice(notice, external);
        } else if (lane == "update") {
            co_await sink->update(notice);
        } else if (lane == "settle") {
            co_await sink->settle(notice);
        } else {
            co_await sink->recount(notice);
        }
        // The time is read after the sink's call has ended, so "t" includes any wait inside it. A
        // call that throws skips this line.
        printJson({{"t", ms()}, {"done", "raise"}, {"value", notice.id.text()}});
    };
    detach(run(std::move(sink), std::move(notice), lane, std::move(ms)), executor);
}

// Each callback keeps its own copy of `line` and of its scripted answer, so `app` need not outlive
// this call.
void admissionCallbacks(GuardHost::Parameters& p, const Json& app, std::function<void(Json)> line) {
    if (!app.is_object()) throw UsageError("\"app\" is an object");
    // The callback stores the bare pointer to the call's name, so pass only string literals or
    // other text that outlives it.
    const auto noticeLine = [line](const char* call) {
        return [line, call](const GuardNotice& n) { line({{"call", call}, {"id", n.id.text()}}); };
    };
    p.presentNotice = noticeLine("presentNotice");
    p.noticeRecounted = noticeLine("noticeRecounted");
    p.presentReport = [line](const ScanReport& report, const GuardID& guard) {
        Json out = {{"call", "presentReport"}, {"guard", guard.rawValue}, {"url", report.url()}};
        // The line has an "id" only when the report seeds a notice identity; otherwise the key is
        // left out rather than set to null.
        if (report.seedsNoticeIdentity()) out["id"] = report.seedsNoticeIdentity()->noticeID.text();
        line(std::move(out));
    };
    p.admissionObserved = [line](const AlertAdmission& a) {
        line({{"call", "admissionObserved"},
              {"guard", a.guardID.rawValue},
              {"risk", std::string(toString(a.risk))},
              {"lane", laneText(a.lane)},
              {"budgetLane", std::string(toString(a.budgetLane))},
              {"presents", a.presents}});
    };
    // Without the key the callback stays as `p` had it. A key set to null is not the same as an
    // absent one and is refused.
    if (app.contains("holdsQuietly")) {
        if (!app["holdsQuietly"].is_boolean()) throw UsageError("\"holdsQuietly\" is true or false");
        const bool answer = app["holdsQuietly"].get<bool>();
        p.holdsQuietly = [line, answer](const GuardNotice& n) {
            line({{"call", "holdsQuietly"}, {"id", n.id.text()}, {"answer", answer}});
            return answer;
        };
    }
    if (app.contains("joinRepoWorktree")) {
        const Json& join = app["joinRepoWorktree"];
        if (!join.is_string() || (join != "joined" && join != "refused"))
            throw UsageError("\"joinRepoWorktree\" is \"joined\" or \"refused\"");
        const bool joined = join == "joined";
        p.joinRepoWorktree = [line, joined](const GuardNotice& n) {
            line({{"call", "joinRepoWorktree"}, {"id", n.id.text()}, {"answer", joined ? "joined" : "refused"}});
            return joined ? RepoWorktreeJoin::joined(std::nullopt) : RepoWorktreeJoin::refused();
        };
        // The finish callback is installed together with the join callback, for "refused" as well
        // as "joined", so a finish is printed whichever answer was given.
        p.finishRepoWorktreeJoin = [line](const GuardNotice& n, bool accepted) {
            line({{"call", "finishRepoWorktreeJoin"}, {"id", n.id.text()}, {"accepted", accepted}});
        };
    }
    // Unlike the two optional answers, this callback is installed in every case, so a trust
    // question prints its line even when the script says nothing about it.
    const Json trusted = app.value("communityTrusted", Json(false));
    if (!trusted.is_boolean()) throw UsageError("\"communityTrusted\" is true or false");
    p.communityTrusted = [line, answer = trusted.get<bool>()](const PackKey& key) {
        line({{"call", "communityTrusted"}, {"pack", GuardID::plugin(key).rawValue}, {"answer", answer}});
        return answer;
    };
}

}  // namespace tarnu::probe::scenario
