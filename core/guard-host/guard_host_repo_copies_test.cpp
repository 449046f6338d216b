/*
 * Exercises how the host tracks pending copies of repo notices: the source recorded for a copy,
 * the project roots gathered for recovery, and the conditions under which a retirement binding
 * holds. The bodies run inside `on`, where the access object writes the host's lists directly and
 * the host's own methods then work on them. Such writes do not update the derived copies, so
 * refreshRepoCopies follows a change to the digest before copies or revisions are checked.
 * Bindings also need a running call, the guard's checking mark and state, and an ownership entry
 * in place first.
 */
#include <gtest/gtest.h>

#include "core/guard-host/guard_host_test_support.h"

namespace tarnu {
namespace {

using namespace guard_host_test;
using Source = RepoNoticePendingCopy::Source;

// The id byte feeds both the notice id, which the tests name as uuid(id), and the occurrence. A
// negative offset makes the notice older than T.
GuardNotice project(std::uint8_t id, const char* root, double secondsAfterT = 0, bool openTime = true) {
    GuardNotice::Init init = base(id, GuardID::repo(), NoticeSubject::project(url(root, true)));
    init.createdAt = at(secondsAfterT);
    init.occurrence = GuardNoticeOccurrence{uuid(id, 0xAA)};
    if (openTime) init.checkScope = CheckScope::openTime;
    return notice(std::move(init));
}

using RepoCopies = HostFixture;

TEST_F(RepoCopies, HostCopiesTakeTheLaneTheyCameThrough) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        // The fourth notice is about a file, not a project, so it gets no copy: four digest rows
        // give three copies, in digest order.
        a.digest() = {project(1, "/w/own"), project(2, "/w/ext"), project(3, "/w/com"), fileNotice(4, "/f")};
        a.externalInDigest() = {uuid(2)};
        a.communityInDigest() = {{uuid(3), pack("acme", "tools.x")}};
        h.refreshRepoCopies();
        const auto& copies = a.repoNoticeRetirement().hostCopies;
        ASSERT_EQ(copies.size(), 3u);
        EXPECT_EQ(copies[0].source(), Source::held(NoticeLane::own()));
        EXPECT_EQ(copies[1].source(), Source::held(NoticeLane::external()));
        EXPECT_EQ(copies[2].source(), Source::held(NoticeLane::community(pack("acme", "tools.x"))));
        EXPECT_EQ(a.repoNoticeRetirement().revisions.size(), 3u);
    });
}

TEST_F(RepoCopies, APresenterNoticeTheHostKnowsAsExternalIsHeldExternal) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        a.externalInDigest() = {uuid(2)};
        EXPECT_EQ(h.pendingCopy(project(1, "/w/a"), Source::presenter()).source(), Source::presenter());
        // The source passed in is a fallback. It stands for id 1, but id 2 is in the external set,
        // and that knowledge wins.
        EXPECT_EQ(h.pendingCopy(project(2, "/w/a"), Source::presenter()).source(),
                  Source::held(NoticeLane::external()));
        // The second way to be known as external: the record of recently presented ids, with no
        // entry in the digest sets.
        host_records::appendRecent(uuid(3), a.presentedExternal());
        EXPECT_EQ(h.pendingCopy(project(3, "/w/a"), Source::checkup()).source(), Source::held(NoticeLane::external()));
    });
}

TEST_F(RepoCopies, RecoveryRootsAndCaptures) {
    auto repo = std::make_shared<StubGuard>(GuardID::repo());
    settings->settings.enabled[GuardID::repo()] = true;
    build(parameters({repo}));
    on([&](GuardHost& h, GuardHostTestAccess a) {
        // Two spellings of one folder give one root; a root backed only by
        // history comes last whatever its date.
        const std::vector<GuardNotice> presented = {project(1, "/w/a", -100), project(2, "/w/a/", -50)};
        // Dated after both presented notices (10 against -100 and -50), so an order by date alone
        // would not explain the place checked below.
        const std::vector<GuardNotice> history = {project(3, "/w/old", 10)};
        const auto roots = h.captureRepoNoticeRecovery(presented, history);
        ASSERT_EQ(roots.size(), 2u);
        EXPECT_EQ(roots[1].path(), "/w/old");
        EXPECT_TRUE(a.repoNoticeRetirement().captures.empty());  // no check running

        const Uuid call = uuid(77);
        // Captures are stored once a call is running and the guard is marked as checking under
        // that same call id. The same two arguments that stored nothing before now store one
        // capture per root.
        a.repoNoticeRetirement().call = call;
        a.setChecking(GuardID::repo(), call);
        a.states()[GuardID::repo()] = GuardState::on();
        h.captureRepoNoticeRecovery(presented, history);
        EXPECT_EQ(a.repoNoticeRetirement().captures.size(), 2u);

        // A binding holds until the copies of its project change.
        a.noticeProvenance().ownership.insert_or_assign(
            uuid(1), NoticeProducerProvenance::Ownership{presented[0], NoticeLane::own(), std::nullopt});
        const auto bindings = h.retirementBindings({presented[0]}, repo.get(), call);
        ASSERT_EQ(bindings.size(), 1u);
        EXPECT_EQ(bindings[0].capture.copies.size(), 2u);  // both presented copies of the project
        a.repoNoticeRetirement().bindings.insert_or_assign(uuid(1), bindings[0]);
        EXPECT_TRUE(h.bindingHolds(bindings[0]));
        // A new id in the same folder changes the project's set of copies, and the refresh then
        // gives the project another revision than the one the binding carries.
        a.digest() = {project(4, "/w/a", -10)};
        h.refreshRepoCopies();
        EXPECT_FALSE(h.bindingHolds(bindings[0]));  // the project's revision was renewed
        EXPECT_TRUE(h.retirementBindings({presented[0]}, repo.get(), uuid(78)).empty());  // another call
    });
}

TEST_F(RepoCopies, ABindingStopsHoldingOnceTheGuardIsSwitchedOffAndOn) {
    auto repo = std::make_shared<StubGuard>(GuardID::repo());
    settings->settings.enabled[GuardID::repo()] = true;
    build(parameters({repo}));
    on([&](GuardHost& h, GuardHostTestAccess a) {
        const GuardNotice n = project(1, "/w/a");
        const Uuid call = uuid(77);
        a.repoNoticeRetirement().call = call;
        a.setChecking(GuardID::repo(), call);
        a.states()[GuardID::repo()] = GuardState::on();
        a.digest() = {n};
        a.noticeProvenance().ownership.insert_or_assign(
            n.id, NoticeProducerProvenance::Ownership{n, NoticeLane::own(), std::nullopt});
        h.refreshRepoCopies();
        h.captureRepoNoticeRecovery({n}, {});
        const auto bindings = h.retirementBindings({n}, repo.get(), call);
        ASSERT_EQ(bindings.size(), 1u);
        a.repoNoticeRetirement().bindings.insert_or_assign(n.id, bindings[0]);
        EXPECT_TRUE(h.bindingHolds(bindings[0]));
        // Equal to the valid binding in all but its owner, so the guard object the binding was
        // made for must be part of the test.
        RepoNoticeRetirementState::Binding stranger = bindings[0];
        stranger.owner = &h;
        EXPECT_FALSE(h.bindingHolds(stranger));
        // The guard state and the setting stay on. The epoch going from none to 1 is enough to end
        // the binding.
        a.offEpoch()[GuardID::repo()] = 1;
        EXPECT_FALSE(h.bindingHolds(bindings[0]));
    });
}

}  // namespace
}  // namespace tarnu
