#pragma once
// A guard host whose application answers are scripted and whose callbacks
// are recorded, for the tests of notice admission, scan reports and the
// paste run; `AdmissionTestAccess` reaches the state those tests need
// beyond `GuardHostTestAccess`.
#include <deque>
#include <string>
#include <vector>

#include "core/guard-host/guard_host_test_support.h"

namespace tarnu {

struct AdmissionTestAccess {
    GuardHost& h;
    auto& repoAdmissionWaiters() { return h.repoAdmissionWaiters_; }
    auto& pasteRun() { return h.pasteRun_; }
    auto& pasteGeneration() { return h.pasteGeneration_; }
    auto& ranHeld() { return h.ranHeld_; }
    auto& ranShown() { return h.ranShown_; }
    auto& settledHolds() { return h.settledHolds_; }
    auto& seedsCheckStatus() { return h.seedsCheckStatus_; }
    auto& alertBudgetHeldCount() { return h.alertBudgetHeldCount_; }
    auto& externalBudget() { return h.externalBudget_; }
};

namespace guard_host_test {

struct AdmissionFixture : HostFixture {
    // What the application was asked and told, in order: "present ID",
    // "quiet ID", "join ID", "finish ID true|false", "report PATH",
    // "recount ID", "seeds".
    std::vector<std::string> calls{};
    std::vector<AlertAdmission> observed{};
    bool quietAnswer = false;
    bool asksQuietly = true;
    std::deque<RepoWorktreeJoin> joins{};  // empty: joined, nothing displaced
    bool joins_ = false;                   // whether the host has a join callback
    bool trusted = true;
    std::function<void(const std::string&)> onCall{};  // runs after each call is recorded
    std::optional<ScanReport> lastReport{};
    std::shared_ptr<ScriptedStateStore> stateStore = std::make_shared<ScriptedStateStore>();

    static std::string idText(const GuardNotice& n) { return n.id.text(); }
    void note(std::string call) {
        calls.push_back(call);
        if (onCall) onCall(call);
    }

    GuardHost::Parameters admissionParameters(std::vector<std::shared_ptr<TarnuGuard>> guards = {}) {
        GuardHost::Parameters p = parameters(std::move(guards));
        p.budget = AlertBudget(2, 86'400, false, 4, 3'600);
        p.presentNotice = [this](const GuardNotice& n) { note("present " + idText(n)); };
        p.presentReport = [this](const ScanReport& r, const GuardID&) {
            lastReport = r;
            note("report " + r.url());
        };
        p.noticeRecounted = [this](const GuardNotice& n) { calls.push_back("recount " + idText(n)); };
        p.seedsStatusChanged = [this](const std::optional<GuardCheckStatus>&) { calls.push_back("seeds"); };
        p.admissionObserved = [this](const AlertAdmission& a) { observed.push_back(a); };
        if (asksQuietly)
            p.holdsQuietly = [this](const GuardNotice& n) {
                calls.push_back("quiet " + idText(n));
                return quietAnswer;
            };
        if (joins_) {
            p.joinRepoWorktree = [this](const GuardNotice& n) {
                note("join " + idText(n));
                if (joins.empty()) return RepoWorktreeJoin::joined(std::nullopt);
                RepoWorktreeJoin answer = joins.front();
                joins.pop_front();
                return answer;
            };
            p.finishRepoWorktreeJoin = [this](const GuardNotice& n, bool accepted) {
                note("finish " + idText(n) + (accepted ? " true" : " false"));
            };
        }
        p.communityTrusted = [this](const PackKey&) { return trusted; };
        return p;
    }

    void buildAdmission(std::vector<std::shared_ptr<TarnuGuard>> guards = {}) {
        build(admissionParameters(std::move(guards)));
        on([this](GuardHost& h, GuardHostTestAccess) { h.attachStateStore(stateStore); });
    }

    void raise(const GuardNotice& n, const NoticeLane& lane = NoticeLane::own()) {
        testing::runToEnd(executor, host->notice(n, lane));
        executor->runUntilIdle();
    }

    template <typename F>
    auto inside(F f) {
        return testing::runToEnd(executor, host->isolated([f](GuardHost& h) mutable {
            return f(h, GuardHostTestAccess{h}, AdmissionTestAccess{h});
        }));
    }
};

}  // namespace guard_host_test
}  // namespace tarnu
