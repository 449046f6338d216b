// What the user decides through the host: switches, toggle intents, handled
// choices and remembered items, holds, releases, resolution, moves,
// nothing-to-raise reports and the restore at launch.
#include <gtest/gtest.h>

#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/guard_host_test_support.h"
#include "core/guard-host/host_state_store.h"
#include "core/guard-host/remembered_items.h"
#include "platform/log.h"

namespace tarnu {

// Tests what the host does with the user's decisions and with saved state. Each test builds a host
// through the fixture, seeds its internal tables directly, runs one or a few host operations, and
// compares the tables, the answers and the stored records. Host coroutines are run to their end on
// the test executor, and access to the tables goes through the on helper. This struct reaches the
// private fields that the shared test access is not used for here.
struct DecidesTestAccess {
    GuardHost& h;
    auto& pasteRevision() { return h.pasteRevision_; }
    auto& pasteIntent() { return h.pasteIntent_; }
    auto& settledHolds() { return h.settledHolds_; }
    auto& repoTrusted() { return h.repoTrusted_; }
    auto& handledChanged() { return h.handledChanged_; }
    auto& resetAt() { return h.resetAt_; }
    auto& savedStateUnavailableAt() { return h.savedStateUnavailableAt_; }
    auto& externalBudget() { return h.externalBudget_; }
};

namespace {

using namespace guard_host_test;

// A store whose load answers as told and that keeps what it accepted.
class LoadingStore final : public HostStateStore {
public:
    HostStateLoad loads = HostStateLoad::fresh();
    bool unavailable = false;
    // Mutable because the store interface declares its saving methods const.
    mutable std::vector<HostState> accepted{};
    bool savedStateUnavailableWithoutKey() const override { return unavailable; }
    HostStateLoad load() const override { return loads; }
    bool save(const HostState& state) const override {
        accepted.push_back(state);
        return true;
    }
    HostStateWriteOutcome saveAcknowledged(const HostState& state) const override {
        // Goes through save, so both kinds of write end up in the same list and can be counted
        // together.
        save(state);
        return HostStateWriteOutcome::persisted;
    }
};

// A guard with remembered items that notes what the host asks of it, so a test can check both the
// merged list and which questions reached the guard.
class RememberingGuard final : public TarnuGuard, public Remembering {
public:
    explicit RememberingGuard(GuardID id) : id_(std::move(id)) {}
    const GuardID& id() const override { return id_; }
    std::vector<GuardRequirement> requirements() const override { return {}; }
    Task<void> start(std::shared_ptr<GuardSink>) override { co_return; }
    Task<void> stop() override { co_return; }
    Task<GuardActionOutcome> handleAcknowledged(GuardAction, const GuardNotice&) override {
        co_return GuardActionOutcome{};
    }
    Task<std::vector<RememberedItem>> rememberedItems() override { co_return items; }
    Task<bool> rememberedIsComplete() override { co_return complete; }
    // The answer is the same each time, so whether the guard ends up in the unread set depends on
    // whether the host asks. The counter shows that.
    Task<bool> rememberedUnread() override {
        ++unreadAsked;
        co_return true;
    }
    Task<void> forgetItem(std::string id) override {
        forgotten.push_back(std::move(id));
        co_return;
    }
    // Records into the same list as forgetItem, but also answers true, which the host can hand on
    // to its caller.
    Task<std::optional<bool>> forgetSaved(std::string id) override {
        forgotten.push_back(std::move(id));
        co_return true;
    }
    Task<void> forgetAllItems() override {
        ++forgotAll;
        co_return;
    }

    std::vector<RememberedItem> items{};
    bool complete = true;
    int unreadAsked = 0;
    int forgotAll = 0;
    std::vector<std::string> forgotten{};

private:
    GuardID id_;
};

// Kind and risk are fixed because the tests using this vary the tag, guard, time and stamp.
// Leaving out the stamp gives a standard dismissal, which the remembered list shows with an end
// after one week.
HostState::Dismissal dismissal(std::string tag, GuardID guard, Date since, std::optional<std::string> stamp = {}) {
    return HostState::Dismissal{.tag = std::move(tag), .guardID = std::move(guard), .kind = FindingKind::other,
                                .risk = RiskLevel::medium, .since = since, .stamp = std::move(stamp)};
}

// One repeated letter gives a tag of 64 characters, so each letter names a distinct dismissal.
std::string hexTag(char c) { return std::string(64, c); }

// The base fixture for these tests: a host with a scripted store attached and its paste
// publications collected.
struct Decides : HostFixture {
    std::shared_ptr<ScriptedStateStore> store = std::make_shared<ScriptedStateStore>();
    std::vector<std::vector<HandledChoice>> observed{};
    std::vector<PastePublication> publications{};

    // Builds a new host on each call, so a test that loops over cases can start each one without
    // the tables of the case before.
    void buildWith(std::vector<std::shared_ptr<TarnuGuard>> guards) {
        auto p = parameters(std::move(guards));
        // Must be set before the host is built, because the callback is part of its parameters.
        p.checkStatusChanged = [this](const PastePublication& pub) { publications.push_back(pub); };
        build(std::move(p));
        on([this](GuardHost& h, GuardHostTestAccess&) { h.attachStateStore(store); });
    }
    void run(Task<void> task) { testing::runToEnd(executor, std::move(task)); }
};

// ---- Switching -------------------------------------------------------------

TEST_F(Decides, SwitchingOffCountsListedNoticesOfBuiltInGuardsOnly) {
    const GuardID packGuard = GuardID::plugin(pack("public", "acme.rules"));
    buildWith({std::make_shared<StubGuard>(GuardID::downloads()), std::make_shared<StubGuard>(packGuard)});
    on([&](GuardHost&, GuardHostTestAccess& a) {
        a.settings().enabled[GuardID::downloads()] = true;
        a.settings().enabled[packGuard] = true;
        GuardNotice::Init high = base(3);
        high.risk = RiskLevel::high;
        // Notices 1, 2 and 3 belong to downloads and 4 to the pack guard. Number 5 belongs to
        // downloads too but is left out of the listed set below.
        for (const GuardNotice& n : {fileNotice(1, "/home/ann/a", 5), fileNotice(2, "/home/ann/b", 9), notice(high),
                                     fileNotice(4, "/home/ann/c", 0, packGuard), fileNotice(5, "/home/ann/d")}) {
            a.digest().push_back(n);
        }
        a.checkupListed() = {uuid(1), uuid(2), uuid(3), uuid(4)};
        a.dismissed()[hexTag('a')] = dismissal(hexTag('a'), GuardID::downloads(), T);
    });
    run(host->setEnabled(GuardID::downloads(), false));
    run(host->setEnabled(packGuard, false));
    on([&](GuardHost&, GuardHostTestAccess& a) {
        // Number 5 was in the digest but not listed by a checkup, so switching its guard off does
        // not take it out.
        EXPECT_EQ(ids(a.digest()), std::vector<Uuid>{uuid(5)});
        // The pack guard's listed notice was removed as well, yet it leaves no row: just the
        // built-in guard gets one.
        ASSERT_EQ(a.unlistedCheckup().size(), 1u);
        const HostState::Unlisted& row = a.unlistedCheckup()[0];
        EXPECT_EQ(row.guardID, GuardID::downloads());
        EXPECT_EQ(row.reason, HostState::Unlisted::Reason::guardOff);
        // Notices 1, 2 and 3 are counted, not the unlisted 5.
        EXPECT_EQ(row.count, 3);
        // The larger of the values 5 and 9 given to notices 1 and 2.
        EXPECT_EQ(row.checkedAt, at(9));
        // One high notice among the three is enough to mark the row.
        EXPECT_EQ(row.high, std::optional<bool>(true));
        EXPECT_TRUE(a.checkupListed().empty());
        EXPECT_TRUE(a.dismissed().empty());
        EXPECT_EQ(a.offEpoch()[GuardID::downloads()], 1);
        // Ids 1 to 4: the pack guard's notice is remembered as removed by the host even though it
        // is not counted in a row.
        EXPECT_EQ(a.hostRemoved().size(), 4u);
    });
    // The stored settings never carry a pack guard's switch.
    EXPECT_FALSE(settings->settings.enabled.contains(packGuard));
    EXPECT_EQ(settings->settings.enabled.at(GuardID::downloads()), false);

    // Off again: no new epoch, nothing counted.
    run(host->setEnabled(GuardID::downloads(), false));
    on([&](GuardHost&, GuardHostTestAccess& a) { EXPECT_EQ(a.offEpoch()[GuardID::downloads()], 1); });
}

TEST_F(Decides, PasteIntentsAreTakenOnlyWhenNewerAndFromThisHost) {
    buildWith({});
    // The intents are made in this order, so the second has the higher ordinal. It is sent first,
    // which makes the other one arrive late.
    const PasteToggleIntent first(host->pastePublicationID(), true);
    const PasteToggleIntent second(host->pastePublicationID(), false);
    run(host->setPasteEnabled(second));
    std::uint64_t revision = 0;
    on([&](GuardHost&, GuardHostTestAccess& a) {
        DecidesTestAccess d{a.h};
        EXPECT_EQ(d.pasteIntent(), second.ordinal());
        revision = d.pasteRevision();
    });
    ASSERT_FALSE(publications.empty());
    EXPECT_EQ(publications.front().intent(), second.ordinal());
    EXPECT_EQ(publications.front().revision(), 2u);
    EXPECT_GE(revision, 2u);

    // An older ordinal, an equal one and another host's change nothing.
    const std::size_t before = publications.size();
    run(host->setPasteEnabled(first));
    run(host->setPasteEnabled(second));
    run(host->setPasteEnabled(PasteToggleIntent(uuid(9), true)));
    EXPECT_EQ(publications.size(), before);
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        DecidesTestAccess d{a.h};
        EXPECT_EQ(d.pasteRevision(), revision);
        // Acknowledging takes only an intent that agrees with the setting.
        const PasteToggleIntent agreeing(h.pastePublicationID(), false);
        EXPECT_EQ(h.acknowledgePasteIntent(agreeing).intent(), agreeing.ordinal());
        const PasteToggleIntent disagreeing(h.pastePublicationID(), true);
        // The refused intent is answered with the ordinal accepted just before it, not with its
        // own.
        EXPECT_EQ(h.acknowledgePasteIntent(disagreeing).intent(), agreeing.ordinal());
        // Two acknowledgements were tried, and only the agreeing one moved the revision on.
        EXPECT_EQ(d.pasteRevision(), revision + 1);
    });
}

// ---- Handled choices and remembered items ------------------------------------

TEST_F(Decides, FourHandledChoicesInAWeekKeepThree) {
    buildWith({});
    on([&](GuardHost& h, GuardHostTestAccess&) {
        h.observeHandled([this](const std::vector<HandledChoice>& list) { observed.push_back(list); });
    });
    // Four choices 10 seconds apart all fall within one week, so it is the limit of three, not
    // their age, that drops one.
    for (int i = 0; i < 4; ++i) {
        on([&](GuardHost& h, GuardHostTestAccess&) {
            h.recordHandled(HandledChoice::Choice::kept, FindingKind::other,
                            i == 0 ? std::optional<std::string>("Nowhere") : std::optional<std::string>("Desktop"));
        });
        advance(10);
    }
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        EXPECT_EQ(a.handled().size(), 3u);
        EXPECT_EQ(h.handledLately().size(), 3u);
    });
    ASSERT_EQ(observed.size(), 5u);  // once on observing, once a choice
    // Index 0 is the list sent when observing began, so index 1 is the one after the first choice.
    // The text Nowhere is not accepted as a place and leaves it empty.
    EXPECT_EQ(observed[1].front().place(), std::nullopt);
    EXPECT_EQ(observed.back().size(), 3u);
    ASSERT_FALSE(store->accepted.empty());
    // The stored record follows the same limit as the list in memory.
    EXPECT_EQ(store->accepted.back().handled->size(), 3u);
}

TEST_F(Decides, RememberedItemsMergeHostDismissalsAndGuards) {
    auto seeds = std::make_shared<RememberingGuard>(GuardID::seeds());
    // The second item names the repo guard although the seeds guard returns it. The host must
    // leave out an item that does not belong to the guard that answered.
    seeds->items = {RememberedItem{.id = "k", .guardID = GuardID::seeds(), .kind = RememberedItem::Kind::keptFile},
                    RememberedItem{.id = "other", .guardID = GuardID::repo(), .kind = RememberedItem::Kind::keptFile}};
    // An incomplete answer puts the guard among the partial ones and makes the host ask whether
    // items are unread.
    seeds->complete = false;
    auto repo = std::make_shared<RememberingGuard>(GuardID::repo());
    buildWith({seeds, repo, std::make_shared<StubGuard>(GuardID::downloads())});
    on([&](GuardHost&, GuardHostTestAccess& a) {
        a.dismissed()[hexTag('a')] = dismissal(hexTag('a'), GuardID::downloads(), T);
        a.dismissed()[hexTag('b')] = dismissal(hexTag('b'), GuardID::downloads(), T, "stamp");
        a.dismissed()[hexTag('c')] = dismissal(hexTag('c'), GuardID::clipboard(), T);  // not registered
    });
    const RememberedList list = testing::runToEnd(executor, host->rememberedList());
    // The three are the seeds guard's own item and the two dismissals for downloads. The clipboard
    // dismissal is missing because that guard is not registered.
    ASSERT_EQ(list.items.size(), 3u);
    for (const RememberedItem& item : list.items) {
        if (item.id == hexTag('a')) {
            // A dismissal without a stamp ends one week after it was made: 7 times 86,400 seconds
            // is 604,800.
            EXPECT_EQ(item.until, at(604'800));
        }
        if (item.id == hexTag('b')) {
            // A stamped dismissal has no end date.
            EXPECT_EQ(item.until, std::nullopt);
        }
        EXPECT_NE(item.id, "other");
    }
    EXPECT_EQ(list.partial, std::unordered_set<GuardID>{GuardID::seeds()});
    EXPECT_EQ(list.unread, std::unordered_set<GuardID>{GuardID::seeds()});
    // The repo guard called its list complete, so the question about unread items is not put to
    // it.
    EXPECT_EQ(repo->unreadAsked, 0);

    // A host dismissal answers nil, also of an unregistered guard; a guard's
    // item is the guard's to answer.
    EXPECT_EQ(testing::runToEnd(executor, host->forget(GuardID::clipboard(), hexTag('c'))), std::nullopt);
    EXPECT_EQ(testing::runToEnd(executor, host->forget(GuardID::seeds(), "k")), std::optional<bool>(true));
    // With neither a dismissal under this tag nor a registered guard, there is nobody to answer.
    EXPECT_EQ(testing::runToEnd(executor, host->forget(GuardID::plugin(pack("public", "acme.rules")), "k")), std::nullopt);
    // Removes the two dismissals for downloads. The clipboard one went with the forget call above,
    // so the table ends up empty.
    run(host->forgetAll(GuardID::downloads()));
    run(host->forgetAll(GuardID::repo()));
    on([&](GuardHost&, GuardHostTestAccess& a) { EXPECT_TRUE(a.dismissed().empty()); });
    EXPECT_EQ(seeds->forgotten, std::vector<std::string>{"k"});
    // For a guard that remembers items itself, forgetting everything is passed on to it.
    EXPECT_EQ(repo->forgotAll, 1);
}

// ---- Holds, releases and resolution -----------------------------------------

TEST_F(Decides, HoldRefusalsInTheirOrder) {
    buildWith({});
    using R = GuardHost::HoldRefusal;
    const GuardNotice refused = notice(base(1, GuardID::downloads(),
                                            NoticeSubject::pathColumnOmission(omission("/home/ann/Library/x"))));
    const GuardNotice clip = notice(base(2, GuardID::clipboard(), NoticeSubject::clipboard()));
    const GuardNotice retired = fileNotice(3, "/home/ann/r");
    const GuardNotice resolved = fileNotice(4, "/home/ann/s");
    const GuardNotice plain = fileNotice(5, "/home/ann/p");
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        // The notice is released as well, yet the refusal names the policy, which shows that the
        // policy is checked before the release.
        a.released().push_back(refused.id);
        EXPECT_EQ(h.hold(refused), std::optional<R>(R::policy));
        // The clipboard guard switched off once and now off.
        a.offEpoch()[GuardID::clipboard()] = 1;
        a.settings().enabled[GuardID::clipboard()] = false;
        EXPECT_EQ(h.hold(clip), std::optional<R>(R::released));
        a.repoNoticeRetirement().retired.push_back(retired);
        EXPECT_EQ(h.hold(retired), std::optional<R>(R::retired));
        a.digest().push_back(resolved);
    });
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        h.resolve({resolved.id});
        EXPECT_TRUE(a.digest().empty());
        EXPECT_TRUE(h.wasRemoved(resolved));
        // A resolved notice is not refused, but it is not put back either: the answer is empty and
        // the digest stays empty too.
        EXPECT_EQ(h.hold(resolved), std::nullopt);
        EXPECT_TRUE(a.digest().empty());
        // An unknown id released is recorded, so a later hold is refused.
        h.release(plain.id);
        EXPECT_EQ(h.hold(plain), std::optional<R>(R::released));
    });
    // A released id is kept by count, not by age: a week later it is still
    // refused.
    advance(8 * 86'400);
    on([&](GuardHost& h, GuardHostTestAccess&) { EXPECT_EQ(h.hold(plain), std::optional<R>(R::released)); });
    // The count is taken before the hold, so the last check shows that appending a notice also
    // saves the state.
    const int saves = store->calls;
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        // Neither refused nor held before: appended.
        EXPECT_EQ(h.hold(fileNotice(6, "/home/ann/q")), std::nullopt);
        EXPECT_EQ(a.digest().size(), 1u);
    });
    EXPECT_GT(store->calls, saves);
}

TEST_F(Decides, ASettledExternalHoldComesBackNotRun) {
    buildWith({});
    const GuardNotice held = heldPaste(1, 0, "held");
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        DecidesTestAccess d{a.h};
        // The notice is set up as both presented and settled before the hold arrives.
        a.presentedExternal().push_back(held.id);
        d.settledHolds().push_back(held.id);
        EXPECT_EQ(h.hold(held), std::nullopt);
        ASSERT_EQ(a.digest().size(), 1u);
        // The hold is taken, but the copy in the digest carries the outcome notRun, so it does not
        // look like one still waiting for an answer.
        EXPECT_EQ(a.digest()[0].facts.outcome, std::optional<std::string>("notRun"));
        EXPECT_TRUE(a.externalInDigest().contains(held.id));
    });
}

TEST_F(Decides, ACheckupHoldReleasedInItsEpochLeavesADismissal) {
    // Releasing a checkup hold leaves a dismissal only when the hold's epoch matches the guard's
    // and the notice is not marked as trusted. The second and third cases each break one of these
    // conditions.
    struct Case {
        const char* name;
        // A newly built host has no switch-off on record, so its epoch is 0. The value -1 plays a
        // hold made before the guard was last switched off.
        std::int64_t heldEpoch;
        bool trusted;
        bool dismissed;
    };
    for (const Case& c : {Case{"in epoch", 0, false, true}, Case{"after off and on", -1, false, false},
                          Case{"trusted project", 0, true, false}}) {
        SCOPED_TRACE(c.name);
        buildWith({});
        const GuardNotice n = fileNotice(1, "/home/ann/a");
        on([&](GuardHost& h, GuardHostTestAccess& a) {
            a.digest().push_back(n);
            a.checkupHeld()[FindingKey{n.guardID, n.subject}] = n.id;
            a.heldEpoch()[n.id] = c.heldEpoch;
            if (c.trusted) DecidesTestAccess{a.h}.repoTrusted().push_back(n.id);
            h.release(n.id);
            EXPECT_TRUE(a.digest().empty());
            // The hold and its digest entry go in each case. Only the dismissal depends on the
            // epoch and the trust.
            EXPECT_TRUE(a.checkupHeld().empty());
            EXPECT_EQ(!a.dismissed().empty(), c.dismissed);
        });
    }
}

TEST_F(Decides, ReleaseByOccurrence) {
    buildWith({});
    GuardNotice::Init init = base(1);
    // Issues a specified occurrence, so the release can be tested against a missing one, a
    // different one and the right one.
    init.occurrence = GuardNoticeOccurrence::issue();
    const GuardNotice shown = notice(init);
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        a.shownUnhandled().notices.insert_or_assign(shown.id, shown);
        // Neither an unspecified occurrence nor a newly issued one matches the shown notice, so
        // both releases are refused and the notice stays.
        EXPECT_FALSE(h.release(shown.id, GuardNoticeOccurrence{}));
        EXPECT_FALSE(h.release(shown.id, GuardNoticeOccurrence::issue()));
        EXPECT_TRUE(h.release(shown.id, shown.occurrence));
        EXPECT_TRUE(a.shownUnhandled().notices.empty());
        // The successful release is remembered by id, so a late hold of the same notice is turned
        // away.
        EXPECT_EQ(h.hold(shown), std::optional<GuardHost::HoldRefusal>(GuardHost::HoldRefusal::released));
    });
}

// ---- Acknowledged dismissals ----------------------------------------------------------

// Answers each acknowledged write as told, keeping what it wrote.
class AcknowledgingStore final : public HostStateStore {
public:
    HostStateWriteOutcome answer = HostStateWriteOutcome::persisted;
    mutable std::vector<HostState> written{};
    HostStateLoad load() const override { return HostStateLoad::fresh(); }
    bool save(const HostState& state) const override {
        written.push_back(state);
        return answer != HostStateWriteOutcome::failed;
    }
    HostStateWriteOutcome saveAcknowledged(const HostState& state) const override {
        // A failed write leaves no entry, so a test can count just the records that were accepted.
        // Plain saves are kept whatever the answer is.
        if (answer != HostStateWriteOutcome::failed) written.push_back(state);
        return answer;
    }
};

struct Acknowledged : Decides {
    // A notice about an agent's configuration that offers dismissal and names an entry. It is
    // listed under a matching guard by the hold helper below.
    GuardNotice config = [] {
        GuardNotice::Init init = base(1, GuardID::agent(), NoticeSubject::agentConfig(url("/home/ann/.cfg/settings.json")));
        init.actions = {GuardAction::dismiss};
        init.facts.entry = "hooks";
        return notice(init);
    }();
    // Puts the notice into a new host as if a checkup had listed it at epoch 0. The store given
    // here takes the place of the fixture's own, and a null one leaves the host without a store.
    void hold(const GuardNotice& n, std::shared_ptr<HostStateStore> store, bool tagsSaved) {
        buildWith({std::make_shared<StubGuard>(GuardID::agent())});
        on([&](GuardHost& h, GuardHostTestAccess& a) {
            h.attachStateStore(std::move(store));
            a.tagsSaved() = tagsSaved;
            a.digest().push_back(n);
            a.listedEpoch()[n.id] = {GuardID::agent(), 0, T};
        });
    }
};

TEST_F(Acknowledged, AnotherActionIsNotApplicable) {
    hold(config, nullptr, false);
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        // The action is not a dismissal, so the answer is not applicable and the digest keeps its
        // notice.
        EXPECT_EQ(h.dismissAcknowledged(config, GuardAction::markHandled, DismissalBinding::standard),
                  GuardDismissalOutcome::notApplicable());
        EXPECT_EQ(a.digest().size(), 1u);
    });
}

TEST_F(Acknowledged, WithoutAStoreTheReachIsTheSession) {
    hold(config, nullptr, false);
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        // With no store the dismissal cannot outlast the session, so the scope says so and carries
        // an end one week from now.
        EXPECT_EQ(h.dismissAcknowledged(config),
                  GuardDismissalOutcome::dismissed(GuardDismissalScope::session(now() + std::chrono::seconds(604'800))));
        EXPECT_TRUE(a.digest().empty());
        ASSERT_EQ(a.dismissed().size(), 1u);
        const HostState::Dismissal& d = a.dismissed().begin()->second;
        // The default binding ties the dismissal to the notice's present content through a stamp,
        // even though the reach is just the session.
        EXPECT_TRUE(d.stamp.has_value());
        // The entry is filed under the approval tag, which is made from the plain dismissal tag
        // and the kind, and not under the plain tag itself.
        EXPECT_EQ(d.tag, h.approvalTag(*h.dismissalTag(config), config.kind));
        EXPECT_EQ(h.hold(config), std::optional<GuardHost::HoldRefusal>(GuardHost::HoldRefusal::released));
    });
}

TEST_F(Acknowledged, ANoticeSevenDaysOldIsStillDismissedASecondOlderHasExpired) {
    GuardNotice::Init init = base(2, GuardID::agent(), NoticeSubject::agentConfig(url("/home/ann/.cfg/other.json")));
    init.actions = {GuardAction::dismiss};
    init.facts.entry = "hooks";
    // One second before the time of the other notice, which is what separates the two results
    // below.
    init.createdAt = at(-1);
    const GuardNotice older = notice(init);
    hold(config, nullptr, false);
    on([&](GuardHost&, GuardHostTestAccess& a) {
        a.digest().push_back(older);
        a.listedEpoch()[older.id] = {GuardID::agent(), 0, T};
    });
    // Seven days to the second: the fixture's notice is now 604,800 seconds old and the other
    // 604,801.
    advance(604'800);
    on([&](GuardHost& h, GuardHostTestAccess&) {
        // The limit includes its last second, so only the notice past 604,800 seconds has expired.
        EXPECT_EQ(h.dismissAcknowledged(older), GuardDismissalOutcome::failed(GuardActionFailure::expired));
        EXPECT_EQ(h.dismissAcknowledged(config),
                  GuardDismissalOutcome::dismissed(GuardDismissalScope::session(now() + std::chrono::seconds(604'800))));
    });
}

TEST_F(Acknowledged, TheDismissalsStopAtAThousandTheOldestOtherLeaving) {
    hold(config, nullptr, false);
    // Builds a table of the given size whose ages are known: t1000 is the oldest, and each later
    // tag is one second younger.
    const auto stored = [](std::size_t count) {
        std::unordered_map<std::string, HostState::Dismissal> map;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string tag = "t" + std::to_string(1000 + i);
            map.emplace(tag, HostState::Dismissal{.tag = tag, .guardID = GuardID::downloads(), .since = at(-1000.0 + i)});
        }
        return map;
    };
    struct Case {
        std::size_t before;
        std::size_t after;
        bool oldestKept;
    };
    // From 999 entries the new one makes 1,000 and nothing leaves. From 1,000 it would make 1,001,
    // so the oldest, t1000, gives way.
    for (const Case& c : {Case{999, 1000, true}, Case{1000, 1000, false}}) {
        on([&](GuardHost& h, GuardHostTestAccess& a) {
            a.dismissed() = stored(c.before);
            a.digest() = {config};
            a.listedEpoch()[config.id] = {GuardID::agent(), 0, T};
            // The first case released this notice. Clearing the record lets the second case
            // dismiss it again from the same starting point.
            a.released().clear();
            ASSERT_EQ(h.dismissAcknowledged(config),
                      GuardDismissalOutcome::dismissed(GuardDismissalScope::session(now() + std::chrono::seconds(604'800))))
                << c.before;
            EXPECT_EQ(a.dismissed().size(), c.after) << c.before;
            EXPECT_EQ(a.dismissed().contains("t1000"), c.oldestKept) << c.before;
            // The new dismissal must not be the one dropped when room is made.
            EXPECT_TRUE(a.dismissed().contains(h.approvalTag(*h.dismissalTag(config), config.kind))) << c.before;
        });
    }
}

TEST_F(Acknowledged, AFailedWriteChangesNothingAndARecoveredStoreTakesIt) {
    auto store = std::make_shared<AcknowledgingStore>();
    // The tags count as saved, so the refused write is the only thing that can stop the dismissal.
    store->answer = HostStateWriteOutcome::failed;
    hold(config, store, true);
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        EXPECT_EQ(h.dismissAcknowledged(config),
                  GuardDismissalOutcome::failed(GuardActionFailure::storageUnavailable));
        // A failed write must leave the digest, the dismissals, the releases and the handled
        // choices as they were, or the user would lose a notice whose dismissal was never stored.
        EXPECT_EQ(a.digest().size(), 1u);
        EXPECT_TRUE(a.dismissed().empty());
        EXPECT_TRUE(a.released().empty());
        EXPECT_TRUE(a.handled().empty());
    });
    store->answer = HostStateWriteOutcome::persisted;
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        // The same notice can be dismissed once the store accepts writes. As the record is now
        // stored, the scope lasts until the content changes rather than for the session.
        EXPECT_EQ(h.dismissAcknowledged(config), GuardDismissalOutcome::dismissed(GuardDismissalScope::untilChanged()));
        EXPECT_TRUE(a.digest().empty());
        EXPECT_EQ(a.dismissed().size(), 1u);
        EXPECT_EQ(a.handled().size(), 1u);
    });
    // The failed attempt left nothing behind, so just the successful write is found.
    ASSERT_EQ(store->written.size(), 1u);
    EXPECT_EQ(store->written[0].dismissed.size(), 1u);
    // The stored record has the dismissal and no longer has the notice, so both changes reach the
    // store in one write.
    EXPECT_TRUE(store->written[0].rows.empty());
}

TEST_F(Acknowledged, ANoticeHeldNowhereIsReleasedAndItsChoiceKept) {
    auto store = std::make_shared<AcknowledgingStore>();
    hold(config, store, true);
    // This notice is never put into the digest, unlike the one the helper holds.
    GuardNotice::Init init = base(2, GuardID::agent(), NoticeSubject::file(url("/home/ann/Desktop/x")));
    init.actions = {GuardAction::dismiss};
    const GuardNotice elsewhere = notice(init);
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        // Saves once beforehand, so the final check must look at the newest record and not merely
        // at the existence of one.
        h.saveState();
        // With no place in the host to tie a lasting dismissal to, the scope covers just this
        // occurrence.
        EXPECT_EQ(h.dismissAcknowledged(elsewhere), GuardDismissalOutcome::dismissed(GuardDismissalScope::occurrence()));
        EXPECT_EQ(a.handled().size(), 1u);
        // The first call released the notice, so a second one finds nothing to do and adds no
        // further choice.
        EXPECT_EQ(h.dismissAcknowledged(elsewhere), GuardDismissalOutcome::notApplicable());
    });
    // The choice reaches the saved state rather than being lost at quit.
    ASSERT_FALSE(store->written.empty());
    ASSERT_TRUE(store->written.back().handled.has_value());
    EXPECT_EQ(store->written.back().handled->size(), 1u);
}

// ---- Acknowledged actions and accepted trust ---------------------------------------------

class AnsweringGuard final : public TarnuGuard {
public:
    // Gives one fixed answer whatever the action or notice, so differences in what the host
    // records come from the host's own conditions.
    AnsweringGuard(GuardID id, GuardActionOutcome answer) : id_(std::move(id)), answer_(std::move(answer)) {}
    const GuardID& id() const override { return id_; }
    std::vector<GuardRequirement> requirements() const override { return {}; }
    Task<void> start(std::shared_ptr<GuardSink>) override { co_return; }
    Task<void> stop() override { co_return; }
    Task<GuardActionOutcome> handleAcknowledged(GuardAction, const GuardNotice&) override {
        ++asked;
        co_return answer_;
    }
    int asked = 0;

private:
    GuardID id_;
    GuardActionOutcome answer_;
};

TEST_F(Decides, TrustingAProjectRecordsItOnlyWhenTheGuardTrustedIt) {
    const GuardNotice project = notice(base(1, GuardID::repo(), NoticeSubject::project(url("/home/ann/src/app", true))));
    const GuardNotice file = notice(base(2, GuardID::repo(), NoticeSubject::file(url("/home/ann/src/app/x"))));
    struct Case {
        const char* name;
        GuardActionOutcome answer;
        GuardAction action;
        const GuardNotice* notice;
        bool recorded;
    };
    // A trust is recorded when three things hold: the guard answered trusted, the action was to
    // trust the project, and the subject is a project. Each of the last three cases breaks one of
    // them.
    for (const Case& c : {Case{"trusted project", GuardActionOutcome::trusted(), GuardAction::trustProject, &project, true},
                          Case{"failed", GuardActionOutcome::failed(GuardActionFailure::unavailable),
                               GuardAction::trustProject, &project, false},
                          Case{"a file", GuardActionOutcome::trusted(), GuardAction::trustProject, &file, false},
                          Case{"another action", GuardActionOutcome::trusted(), GuardAction::dismiss, &project, false}}) {
        SCOPED_TRACE(c.name);
        auto guard = std::make_shared<AnsweringGuard>(GuardID::repo(), c.answer);
        buildWith({guard});
        // The guard's answer is handed back unchanged, also when the host records nothing.
        EXPECT_EQ(testing::runToEnd(executor, host->performAcknowledged(c.action, *c.notice)), c.answer);
        on([&](GuardHost&, GuardHostTestAccess& a) {
            EXPECT_EQ(DecidesTestAccess{a.h}.repoTrusted().size(), c.recorded ? 1u : 0u);
            EXPECT_TRUE(a.repoNoticeRetirement().successes.empty());
        });
    }
    // Without a registered guard nobody can carry out the action, so the answer is not applicable.
    buildWith({});
    EXPECT_EQ(testing::runToEnd(executor, host->performAcknowledged(GuardAction::trustProject, project)),
              GuardActionOutcome::notApplicable());
}

TEST_F(Decides, AnAcceptedTrustNeedsItsSuccessAndOccurrence) {
    buildWith({});
    GuardNotice::Init init = base(1, GuardID::repo(), NoticeSubject::project(url("/home/ann/src/app", true)));
    init.occurrence = GuardNoticeOccurrence::issue();
    const GuardNotice trusted = notice(init);
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        // No success has been recorded yet, so even the right id and occurrence give an empty
        // answer.
        EXPECT_TRUE(h.acknowledgeAcceptedRepoTrust(trusted.id, trusted.occurrence).empty());
        // The binding has a null owner and so matches no registered guard. That lets the test see
        // the success being used up while the answer stays empty.
        a.repoNoticeRetirement().successes.insert_or_assign(trusted.id, RepoNoticeRetirementState::Binding{.full = trusted, .owner = nullptr, .call = Uuid{}, .activation = 0, .capture = {}});
        // An unspecified occurrence keeps the success.
        EXPECT_TRUE(h.acknowledgeAcceptedRepoTrust(trusted.id, GuardNoticeOccurrence{}).empty());
        EXPECT_EQ(a.repoNoticeRetirement().successes.size(), 1u);
        // A binding that no longer holds is used up all the same.
        EXPECT_TRUE(h.acknowledgeAcceptedRepoTrust(trusted.id, trusted.occurrence).empty());
        EXPECT_TRUE(a.repoNoticeRetirement().successes.empty());
    });
}

// ---- Moves --------------------------------------------------------------------

TEST_F(Decides, ARenameMovesNoticesHoldsAndDismissalsAnotherPlaceKeepsTags) {
    struct Case {
        const char* name;
        const char* to;
        bool tagsMove;
    };
    // In the first case the file stays in the Downloads folder under a new name. In the second it
    // goes to another folder, and only the tags behave differently.
    for (const Case& c : {Case{"rename", "/home/ann/Downloads/b.zip", true},
                          Case{"other place", "/home/ann/Documents/b.zip", false}}) {
        SCOPED_TRACE(c.name);
        buildWith({});
        const char* from = "/home/ann/Downloads/a.zip";
        const GuardNotice n = fileNotice(1, from);
        on([&](GuardHost& h, GuardHostTestAccess& a) {
            a.digest().push_back(n);
            a.checkupHeld()[FindingKey{n.guardID, n.subject}] = n.id;
            const std::string oldTag = *DismissalTag::make(n.guardID, n.subject, a.tagKey());
            const std::string oldApproval = h.approvalTag(oldTag, FindingKind::other);
            // A plain tag and the approval tag derived from it are both stored, because a rename
            // has to carry over both forms.
            a.dismissed()[oldTag] = dismissal(oldTag, n.guardID, T);
            a.dismissed()[oldApproval] = dismissal(oldApproval, n.guardID, T);
            h.moved(FileMove{from, c.to});

            const NoticeSubject moved = NoticeSubject::file(url(c.to));
            // The notice and its checkup hold follow the file in both cases, so the digest does
            // not point to a path that no longer exists.
            EXPECT_EQ(a.digest()[0].subject, moved);
            EXPECT_TRUE(a.checkupHeld().contains(FindingKey{n.guardID, moved}));
            const std::string newTag = *DismissalTag::make(n.guardID, moved, a.tagKey());
            const std::string newApproval = h.approvalTag(newTag, FindingKind::other);
            for (const auto& [before, after] : {std::pair{oldTag, newTag}, std::pair{oldApproval, newApproval}}) {
                // One of the two tags exists afterwards, never both: the new one after a rename,
                // the old one after a move elsewhere.
                EXPECT_EQ(a.dismissed().contains(after), c.tagsMove);
                EXPECT_EQ(a.dismissed().contains(before), !c.tagsMove);
            }
            if (c.tagsMove) {
                // The place is the name of the containing folder, set on the entry that was moved.
                EXPECT_EQ(a.dismissed().at(newTag).place, std::optional<std::string>("Downloads"));
            }
        });
    }
}

// ---- Nothing to raise and version-bound dismissals ---------------------------------

TEST_F(Decides, NothingToRaiseOfAProjectDropsItsExternalRepoDismissals) {
    buildWith({});
    const NoticeSubject project = NoticeSubject::project(url("/home/ann/src/app", true));
    std::string projectTag;
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        projectTag = *h.externalProjectTag(project);
        // Of the three dismissals, the first matches in guard and content, the second differs in
        // content and the third in guard.
        auto matching = dismissal(hexTag('a'), GuardID::repo(), T);
        matching.content = projectTag;
        auto other = dismissal(hexTag('b'), GuardID::repo(), T);
        other.content = hexTag('f');
        auto notRepo = dismissal(hexTag('c'), GuardID::downloads(), T);
        notRepo.content = projectTag;
        for (auto& d : {matching, other, notRepo}) a.dismissed()[d.tag] = d;
    });
    // A report from a pack guard, or one from the repo guard limited to a scope, says too little
    // about the whole project, so both leave the dismissals alone.
    run(host->nothingToRaise(project, GuardID::plugin(pack("public", "acme.rules")), std::nullopt));
    run(host->nothingToRaise(project, GuardID::repo(), CheckScope::openTime));
    on([&](GuardHost&, GuardHostTestAccess& a) { EXPECT_EQ(a.dismissed().size(), 3u); });
    // An unscoped report from the repo guard itself is what drops the matching dismissal.
    run(host->nothingToRaise(project, GuardID::repo(), std::nullopt));
    on([&](GuardHost&, GuardHostTestAccess& a) {
        EXPECT_EQ(a.dismissed().size(), 2u);
        EXPECT_FALSE(a.dismissed().contains(hexTag('a')));
    });
}

TEST_F(Decides, AQuietDeviceCheckDropsItsStampedDismissalsOnly) {
    buildWith({});
    const NoticeSubject check = NoticeSubject::deviceCheck(*CheckID::posture("firewall"));
    on([&](GuardHost& h, GuardHostTestAccess& a) {
        const std::string tag = *DismissalTag::make(GuardID::posture(), check, a.tagKey());
        // This dismissal has a stamp and the approval one below has none. Just the stamped one
        // depends on the state of the check.
        a.dismissed()[tag] = dismissal(tag, GuardID::posture(), T, "stamp");
        const std::string approval = h.approvalTag(tag, FindingKind::other);
        a.dismissed()[approval] = dismissal(approval, GuardID::posture(), T);  // standard: stays
        // The first of three calls that must change nothing: the wrong guard, then a check that is
        // still raised, then a subject that is not a device check.
        EXPECT_FALSE(h.settleDeviceCheckDismissals({}, {check}, GuardID::wallet()));
        const GuardNotice raised = notice(base(1, GuardID::posture(), check));
        EXPECT_FALSE(h.settleDeviceCheckDismissals({raised}, {check}, GuardID::posture()));
        EXPECT_FALSE(h.settleDeviceCheckDismissals({}, {NoticeSubject::file(url("/x"))}, GuardID::posture()));
        // The check was looked at by its own guard and raised nothing, so the stamped dismissal is
        // dropped and the answer reports a change.
        EXPECT_TRUE(h.settleDeviceCheckDismissals({}, {check}, GuardID::posture()));
        EXPECT_EQ(a.dismissed().size(), 1u);
        EXPECT_TRUE(a.dismissed().contains(approval));
        // No stamped dismissal left: nothing is confirmed.
        EXPECT_TRUE(h.confirmVersionDismissals({raised}).empty());
    });
}

// ---- Restore --------------------------------------------------------------------

TEST_F(Decides, RestoreFreshLostAndSaved) {
    // A fresh store with nothing shown writes nothing; one that lost its key
    // tells the application.
    {
        buildWith({});
        auto fresh = std::make_shared<LoadingStore>();
        // The load still answers fresh. The flag alone must make the host note the time at which
        // saved state was unavailable.
        fresh->unavailable = true;
        run(host->restore(fresh, key()));
        EXPECT_TRUE(fresh->accepted.empty());
        on([&](GuardHost&, GuardHostTestAccess& a) {
            EXPECT_EQ(DecidesTestAccess{a.h}.savedStateUnavailableAt(), now());
            // A key was handed over with the restore, so tags made with it count as saved.
            EXPECT_TRUE(a.tagsSaved());
        });
    }
    // A lost record fills every budget and resets now.
    {
        buildWith({});
        auto lost = std::make_shared<LoadingStore>();
        lost->loads = HostStateLoad::lost();
        // No key is given here, and the record itself is reported as lost.
        run(host->restore(lost, std::nullopt));
        on([&](GuardHost&, GuardHostTestAccess& a) {
            DecidesTestAccess d{a.h};
            EXPECT_EQ(d.resetAt(), now());
            // A full budget sends even the first medium alert to the digest, so a lost record
            // cannot lead to a burst of alerts. The external budget is filled in the same way.
            EXPECT_EQ(a.budget().admit(RiskLevel::medium, BudgetLane::standard, now()), AlertBudget::Admission::digest);
            EXPECT_EQ(d.externalBudget().admit(RiskLevel::medium, BudgetLane::standard, now()), AlertBudget::Admission::digest);
        });
        // Unlike a fresh store, a lost record is followed by one write.
        EXPECT_EQ(lost->accepted.size(), 1u);
    }
}

TEST_F(Decides, RestoreRowsByTheirRules) {
    buildWith({});
    // The notices differ in guard and row flags so that each one meets another rule of the
    // restore: listed and on, listed and off, external, held, switched off since, and already
    // present.
    const GuardNotice listedOn = fileNotice(1, "/home/ann/a", 0, GuardID::seeds());
    const GuardNotice listedOff = fileNotice(2, "/home/ann/b");  // downloads: off
    const GuardNotice external = heldPaste(3);
    const GuardNotice held = fileNotice(4, "/home/ann/c", 0, GuardID::seeds());
    const GuardNotice clip = notice(base(5, GuardID::clipboard(), NoticeSubject::clipboard()));
    const GuardNotice already = fileNotice(6, "/home/ann/d", 0, GuardID::seeds());
    HostState record;
    record.rows = {HostState::Row{.notice = listedOn, .listed = true}, HostState::Row{.notice = listedOff, .listed = true},
                   HostState::Row{.notice = external, .external = true}, HostState::Row{.notice = held, .held = true},
                   HostState::Row{.notice = clip}, HostState::Row{.notice = already}};
    // The first dismissal has a time 100 seconds ahead, which is later than the moment of the
    // restore. The second belongs to a guard that is switched off.
    record.dismissed = {dismissal(hexTag('a'), GuardID::seeds(), at(100)),
                        dismissal(hexTag('b'), GuardID::downloads(), T)};
    record.handled = {HandledChoice(HandledChoice::Choice::kept, FindingKind::other, "Desktop", at(50))};
    auto saved = std::make_shared<LoadingStore>();
    saved->loads = HostStateLoad::state(record);
    on([&](GuardHost&, GuardHostTestAccess& a) {
        a.settings().enabled = {{GuardID::seeds(), true}, {GuardID::downloads(), false},
                                {GuardID::clipboard(), true}, {GuardID::paste(), true}};
        // Launch settings equal the current ones, so a guard that is on now also counts as on
        // since launch.
        a.launchSettings() = a.settings();
        // The clipboard guard was switched off once after launch, so its saved row must not return
        // although its switch is on again.
        a.offEpoch()[GuardID::clipboard()] = 1;
        // Already in the digest when the restore begins, which must not give a second copy.
        a.digest().push_back(already);
    });
    run(host->restore(saved, key()));
    on([&](GuardHost&, GuardHostTestAccess& a) {
        // The entry already present stays first, and the restored ones follow in the order of the
        // record. The row of the guard that is off and the clipboard row are absent.
        EXPECT_EQ(ids(a.digest()), (std::vector<Uuid>{already.id, listedOn.id, external.id, held.id}));
        EXPECT_TRUE(a.checkupListed().contains(listedOn.id));
        // The listed notice of the guard that is off is not lost without trace: it becomes an
        // unlisted row for that guard.
        ASSERT_EQ(a.unlistedCheckup().size(), 1u);
        EXPECT_EQ(a.unlistedCheckup()[0].guardID, GuardID::downloads());
        EXPECT_TRUE(a.externalInDigest().contains(external.id));
        // A held row gets back its place among the checkup holds and its epoch, so a later release
        // can treat it like a hold made in this session.
        EXPECT_EQ(a.checkupHeld().at(FindingKey{held.guardID, held.subject}), held.id);
        EXPECT_EQ(a.heldEpoch().at(held.id), 0);
        EXPECT_TRUE(a.restoredCheckupIDs().contains(held.id));
        EXPECT_FALSE(a.restoredActionIDs().contains(external.id));
        // Only the dismissal of a guard on since launch, its `since` clamped.
        ASSERT_EQ(a.dismissed().size(), 1u);
        EXPECT_EQ(a.dismissed().begin()->second.since, now());
        EXPECT_EQ(a.handled().size(), 1u);
        EXPECT_EQ(a.savedState().has_value(), true);
    });
    // The restored state is written back once, not once for each row.
    EXPECT_EQ(saved->accepted.size(), 1u);
}

TEST_F(Decides, RestoreLogsRetiredLongLineRepoRowsOnce) {
    buildWith({});
    // Created before the restore, so that it catches the lines logged while the restore runs.
    log::Capture capture;
    HostState record;
    for (std::uint8_t i = 1; i <= 2; ++i) {
        // Two different projects, so the rows are separate findings and the count in the log line
        // must be two.
        GuardNotice::Init init = base(i, GuardID::repo(), NoticeSubject::project(url(i == 1 ? "/home/ann/p" : "/home/ann/q", true)));
        // Both rows carry the long-line rule as their evidence, and this is what makes the restore
        // retire them.
        init.facts.repoEvidence = RepoFindingEvidence{.ruleID = std::string(RepoFindingEvidence::longLineRule)};
        record.rows.push_back(HostState::Row{.notice = notice(init)});
    }
    auto saved = std::make_shared<LoadingStore>();
    saved->loads = HostStateLoad::state(record);
    on([&](GuardHost&, GuardHostTestAccess& a) {
        a.settings().enabled[GuardID::repo()] = true;
        a.launchSettings() = a.settings();
    });
    run(host->restore(saved, key()));
    int lines = 0;
    for (const auto& entry : capture.entries())
        if (entry.message == "restore retired 2 long-line repo rows") ++lines;
    // One line covers both rows. A line for each row would not match this text.
    EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace tarnu
