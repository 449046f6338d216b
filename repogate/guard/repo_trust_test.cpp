// Acknowledged actions that never reach the cache: other actions, notices
// the guard's trust contexts do not match, and contexts of a lapsed watch or
// a closed cache.
#include <gtest/gtest.h>

#include "repogate/guard/repo_notice_test_support.h"
#include "tests/support/run_task.h"

namespace tarnu {
namespace {

// One row of the table. The test builds a notice and a context that match, and the row spoils one
// thing, so the expected outcome belongs to that one difference.
struct TrustCase {
    std::string name;
    GuardAction action = GuardAction::trustProject;
    // Changes the notice, the context, or the guard before the action.
    std::function<void(GuardNotice&, RepoGuard::TrustContext&, RepoGuard&)> change =
        [](GuardNotice&, RepoGuard::TrustContext&, RepoGuard&) {};
    // When false, the guard gets no context under the notice's ID, and the lookup in
    // handleAcknowledged finds nothing.
    bool storeContext = true;
    GuardActionOutcome expected;
};

class RepoTrustTest : public ::testing::Test, public notice_test::GuardFixture {};

TEST_F(RepoTrustTest, RefusalsBeforeTheCache) {
    using Failure = GuardActionFailure;
    // The rows follow the order of the checks in handleAcknowledged: action, guard, subject,
    // stored context, root, file version, then the activation and the two life cycles. The last
    // three expect expired, which both the generation comparison and recordingOpen can return.
    const std::vector<TrustCase> cases = {
        {.name = "another action", .action = GuardAction::dismiss, .expected = GuardActionOutcome::notApplicable()},
        {.name = "another guard",
         .change = [](GuardNotice& n, auto&, auto&) { n.guardID = GuardID::paste(); },
         .expected = GuardActionOutcome::notApplicable()},
        {.name = "not a project",
         .change = [](GuardNotice& n, auto&,
                      auto&) { n.subject = NoticeSubject::file(*FileURL::fromPath("/p/package.json", false)); },
         .expected = GuardActionOutcome::notApplicable()},
        {.name = "no trust context", .storeContext = false, .expected = GuardActionOutcome::notApplicable()},
        {.name = "another root",
         .change = [](auto&, RepoGuard::TrustContext& c,
                      auto&) { c.verdict.root = *FileURL::fromPath("/q", true); },
         .expected = GuardActionOutcome::notApplicable()},
        {.name = "another file version",
         .change = [](GuardNotice& n, auto&, auto&) { n.subjectID = ShownFile::ID::of("/"); },
         .expected = GuardActionOutcome::notApplicable()},
        {.name = "an older watch",
         .change = [](auto&, RepoGuard::TrustContext& c, auto&) { c.activation = -1; },
         .expected = GuardActionOutcome::failed(Failure::expired)},
        {.name = "trust recording closed",
         .change = [](auto&, auto&, RepoGuard& g) { g.trustActivation()->close(); },
         .expected = GuardActionOutcome::failed(Failure::expired)},
        {.name = "cache closed",
         .change = [](auto&, RepoGuard::TrustContext& c, auto&) { c.check.cache.lifecycle()->close(); },
         .expected = GuardActionOutcome::failed(Failure::expired)},
    };
    for (const TrustCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts onTrust calls. It is declared before the guard, whose callback refers to it, so
        // it outlives the guard in each round.
        int told = 0;
        auto init = RepoGuard::Init{
            .checkPath = "/bin/tarnu-check",
            .check = check(),
            .changes = std::make_shared<QuietChanges>(),
            .flags = std::make_shared<QuietFlags>(),
            .defaults = std::make_shared<MemoryUserDefaults>(),
            .home = home.string(),
            .onTrust = [&told](bool) { ++told; },
            .downloadsGranted = [] { return false; },
            .lister = [](const std::string&) { return 0; },
            .target = executor,
            .clock = &clock,
        };
        // A new guard for each row, so that an activation closed by one row does not carry over to
        // the next.
        const auto guard = RepoGuard::make(std::move(init));
        // The notice and the context both come from this verdict, so their roots agree on "/p"
        // until a row changes one. The "another root" row moves the context to "/q" and leaves the
        // notice alone.
        const RepoVerdict v = notice_test::verdict(
            {notice_test::finding(FindingKind::repoInstallScript, RiskLevel::high, "package.json")}, "/p");
        GuardNotice notice = RepoGuard::riskyProjectNotice(v, std::nullopt, std::nullopt, false, false);
        RepoGuard::TrustContext context{.verdict = v, .activation = 0, .check = check()};
        // Must run before the context is stored, or a row's edits to it would miss what the guard
        // looks up.
        c.change(notice, context, *guard);
        if (c.storeContext)
            RepoNoticeTestAccess::storeTrustContext(*guard, notice.id, context);
        const auto outcome = testing::runToEnd(executor, guard->handleAcknowledged(c.action, notice));
        EXPECT_EQ(outcome, c.expected);
        // A refusal at this stage is told to the caller through the outcome alone; onTrust is for
        // a recorded trust or a storage failure.
        EXPECT_EQ(told, 0);
    }
}

}  // namespace
}  // namespace tarnu
