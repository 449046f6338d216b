/*
 * Checks the action policy by building notices from fixed sample values and comparing what the
 * policy returns. Small factories make the subjects and notices, and tables of named cases run
 * them through `admit` and `isHostDismissal`. The community samples share one pack, "acme.rules"
 * of the catalog "public", so that guard id, lane and check prefix agree unless a row changes one
 * on purpose. The startup tests work the same way: they begin with a notice that qualifies and
 * spoil one condition at a time. The last tests cover the settings links and the hex check, which
 * need no notice.
 */
#include "core/guard-host/action_policy.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/guard-host/host_values_test_support.h"

namespace tarnu {
namespace {

using namespace host_values_test;
using A = GuardAction;
using Actions = std::vector<GuardAction>;

// Every step yields an optional that is dereferenced unchecked, so both names have to be valid
// ids. The pack must stay above the two constants below: they are built from it, and statics in
// one source file are initialised from top to bottom.
const PackKey kPack = *PackKey::make(*CatalogID::make("public"), *PackID::make("acme.rules"));
const GuardID kPackGuard = GuardID::plugin(kPack);
const NoticeLane kCommunity = NoticeLane::community(kPack);

NoticeSubject file() { return NoticeSubject::file(url("/Users/ann/Downloads/a.zip")); }
NoticeSubject project() { return NoticeSubject::project(url("/Users/ann/src/app", true)); }
// Dereferences the parsed id without a test, so it may only be given well-formed ids.
NoticeSubject check(const char* raw) { return NoticeSubject::deviceCheck(*CheckID::make(raw)); }
NoticeSubject omissionSubject() {
    return NoticeSubject::pathColumnOmission(omission("/Users/ann/Library/LaunchAgents"));
}

// Kind and actions are set on the fields before `notice` builds the object, so they pass through
// the constructor like those of a real notice. Each notice made here starts from the same `base(1,
// …)`; the tests tell them apart by case name.
GuardNotice make(GuardID guard, FindingKind kind, NoticeSubject subject, Actions actions) {
    auto init = base(1, std::move(guard), std::move(subject));
    init.kind = kind;
    init.actions = std::move(actions);
    return notice(std::move(init));
}

// An empty `expected` list is not the same as an absent one: it means that the notice is admitted
// and offers nothing.
struct AdmitCase {
    const char* name;
    GuardNotice notice;
    NoticeLane lane;
    std::optional<Actions> expected;  // absent: refused
};

TEST(ActionPolicy, AdmitTrimsOrRefusesByLane) {
    const NoticeLane own = NoticeLane::own(), external = NoticeLane::external();
    const GuardID downloads = GuardID::downloads();
    // In a community lane one disallowed action refuses the whole notice, as trustProject does on
    // a project; in the own and external lanes it is only cut. When a cut leaves nothing, dismiss
    // steps in: a shell notice with {moveToTrash, quitApp} ends as {dismiss}. The wallet rows use
    // the same three actions in two lanes: the own lane keeps quitApp and reinstallGuide, the
    // external lane loses all three. The omission rows change lane, guard or kind in turn, and
    // each change alone is enough for a refusal.
    const std::vector<AdmitCase> cases = {
        {"community markHandled alone becomes dismiss",
         make(kPackGuard, FindingKind::packRule, file(), {A::markHandled}), kCommunity, Actions{A::dismiss}},
        {"community markHandled dropped, others kept in order",
         make(kPackGuard, FindingKind::packRule, file(), {A::moveToTrash, A::markHandled, A::revealInFinder}),
         kCommunity, Actions{A::moveToTrash, A::revealInFinder}},
        {"community trustProject refused", make(kPackGuard, FindingKind::packRule, project(), {A::trustProject}),
         kCommunity, std::nullopt},
        {"community without actions", make(kPackGuard, FindingKind::posture, file(), {}), kCommunity, Actions{}},
        {"community guard id of another pack",
         make(GuardID::plugin(*PackKey::make(*CatalogID::make("public"), *PackID::make("other.rules"))),
              FindingKind::packRule, file(), {A::dismiss}),
         kCommunity, std::nullopt},
        {"community built-in guard id", make(downloads, FindingKind::packRule, file(), {}), kCommunity,
         std::nullopt},
        {"community kind other", make(kPackGuard, FindingKind::other, file(), {A::dismiss}), kCommunity,
         std::nullopt},
        {"community startupItemGone refused by its kind",
         make(kPackGuard, FindingKind::startupItemGone, file(), {A::dismiss}), kCommunity, std::nullopt},
        {"community device check of its own pack",
         make(kPackGuard, FindingKind::posture, check("public/acme.rules/x"), {A::dismiss}), kCommunity,
         Actions{A::dismiss}},
        {"community device check of another pack",
         make(kPackGuard, FindingKind::posture, check("public/other.rules/x"), {A::dismiss}), kCommunity,
         std::nullopt},
        {"community device check without a pane offers no settings link",
         make(kPackGuard, FindingKind::posture, check("public/acme.rules/x"), {A::openSystemSetting}), kCommunity,
         std::nullopt},
        {"community clipboard choice refused",
         make(kPackGuard, FindingKind::packRule, NoticeSubject::clipboard(), {A::clearClipboard}), kCommunity,
         std::nullopt},
        {"own project keeps trustProject", make(GuardID::repo(), FindingKind::other, project(), {A::trustProject}),
         own, Actions{A::trustProject}},
        {"own all disallowed becomes dismiss",
         make(downloads, FindingKind::other, NoticeSubject::shell(), {A::moveToTrash, A::quitApp}), own,
         Actions{A::dismiss}},
        {"own without actions stays without", make(downloads, FindingKind::other, file(), {}), own, Actions{}},
        {"external keeps allowed, repeats kept",
         make(downloads, FindingKind::other, file(), {A::dismiss, A::trustProject, A::dismiss}), external,
         Actions{A::dismiss, A::dismiss}},
        {"wallet own keeps its own actions, loses trash",
         make(GuardID::wallet(), FindingKind::other, file(), {A::moveToTrash, A::quitApp, A::reinstallGuide}), own,
         Actions{A::quitApp, A::reinstallGuide}},
        {"wallet external loses all three",
         make(GuardID::wallet(), FindingKind::other, file(), {A::moveToTrash, A::quitApp, A::reinstallGuide}),
         external, Actions{A::dismiss}},
        {"another guard never offers quitApp", make(downloads, FindingKind::other, file(), {A::quitApp, A::dismiss}),
         own, Actions{A::dismiss}},
        {"walletApp kind loses trash", make(downloads, FindingKind::walletApp, file(), {A::moveToTrash, A::dismiss}),
         own, Actions{A::dismiss}},
        {"startupItemGone loses trash and markHandled",
         make(downloads, FindingKind::startupItemGone, file(), {A::moveToTrash, A::markHandled, A::revealInFinder}),
         external, Actions{A::revealInFinder}},
        {"omission of the exposure guard keeps only dismiss",
         make(GuardID::exposure(), FindingKind::exposure, omissionSubject(), {A::markHandled, A::dismiss}), own,
         Actions{A::dismiss}},
        {"omission in the external lane", make(GuardID::exposure(), FindingKind::exposure, omissionSubject(), {}),
         external, std::nullopt},
        {"omission in a community lane", make(kPackGuard, FindingKind::packRule, omissionSubject(), {}), kCommunity,
         std::nullopt},
        {"omission of another guard", make(downloads, FindingKind::exposure, omissionSubject(), {}), own,
         std::nullopt},
        {"omission of another kind", make(GuardID::exposure(), FindingKind::other, omissionSubject(), {}), own,
         std::nullopt},
        {"firewall check offers the settings pane",
         make(GuardID::posture(), FindingKind::posture, check("tarnu/posture/firewall-off"), {A::openSystemSetting}),
         own, Actions{A::openSystemSetting}},
        {"a check without a pane loses it",
         make(GuardID::posture(), FindingKind::posture, check("tarnu/posture/sip-off"),
              {A::openSystemSetting, A::markHandled}),
         own, Actions{A::markHandled}},
        {"agent subjects offer no markHandled",
         make(GuardID::agent(), FindingKind::agentConfig, NoticeSubject::agentConfig(url("/Users/ann/.x/c.json")),
              {A::approveEntry, A::markHandled, A::dismissEntry}),
         own, Actions{A::approveEntry, A::dismissEntry}},
        {"pack guard in the own lane", make(kPackGuard, FindingKind::packRule, file(), {A::dismiss}), own,
         std::nullopt},
        {"pack guard in the external lane", make(kPackGuard, FindingKind::packRule, file(), {}), external,
         std::nullopt},
    };
    for (const AdmitCase& c : cases) {
        const auto admitted = ActionPolicy::admit(c.notice, c.lane);
        // Ends the test at the first mismatch, because the checks below read both optionals and
        // must not do so when only one holds a value.
        ASSERT_EQ(admitted.has_value(), c.expected.has_value()) << c.name;
        // Refused as expected, so there is nothing further to compare.
        if (!admitted) continue;
        // Compares the lists element by element, so the order of the actions and any repeats are
        // checked too.
        EXPECT_EQ(admitted->actions, *c.expected) << c.name;
        // A cut notice is a rebuilt object; it must still carry the identity of the one that was
        // given.
        EXPECT_EQ(admitted->id, c.notice.id) << c.name;
        EXPECT_EQ(admitted->occurrence, c.notice.occurrence) << c.name;
    }
}

TEST(ActionPolicy, AllowedSetsBySubjectAndLane) {
    // The shell subject has no branch of its own in `allowed` and so shows the plain base set.
    EXPECT_EQ(ActionPolicy::allowed(NoticeSubject::shell()), (GuardActionSet{A::dismiss, A::markHandled}));
    EXPECT_EQ(ActionPolicy::allowed(project()), (GuardActionSet{A::dismiss, A::markHandled, A::revealInFinder,
                                                                A::moveToTrash, A::trustProject}));
    // The lane takes away trustProject and markHandled, which are not in the community set.
    EXPECT_EQ(ActionPolicy::allowed(project(), kCommunity),
              (GuardActionSet{A::dismiss, A::revealInFinder, A::moveToTrash}));
    // Only a community lane narrows the set; the external lane leaves it as the subject gives it.
    EXPECT_EQ(ActionPolicy::allowed(project(), NoticeLane::external()), ActionPolicy::allowed(project()));
    EXPECT_EQ(ActionPolicy::allowed(NoticeSubject::browserExtension("chrome", "id", "n")),
              (GuardActionSet{A::dismiss, A::markHandled, A::openBrowserExtensionsPage}));
    // Not the base set plus something, but dismiss alone: markHandled is gone as well.
    EXPECT_EQ(ActionPolicy::allowed(omissionSubject()), (GuardActionSet{A::dismiss}));
    EXPECT_EQ(ActionPolicy::community(),
              (GuardActionSet{A::revealInFinder, A::moveToTrash, A::dismiss, A::openSystemSetting}));
    EXPECT_EQ(ActionPolicy::walletOnly(), (GuardActionSet{A::quitApp, A::reinstallGuide}));
    // Runs through the shared list of subjects, so that a branch of `allowed` that began to grant
    // a wallet action to one of them would show up by name.
    for (const auto& named : everySubject()) {
        const GuardActionSet set = ActionPolicy::allowed(named.subject);
        EXPECT_FALSE(set.contains(A::quitApp) || set.contains(A::reinstallGuide)) << named.name;
    }
}

TEST(ActionPolicy, WithActionsRebuildsThroughTheConstructor) {
    // Sets up a notice whose fields are then altered behind the constructor's back, to show which
    // of them a rebuild corrects and which it carries over.
    auto init = base(9, GuardID::repo(), project());
    init.actions = {A::dismiss};
    init.occurrence = GuardNoticeOccurrence{uuid(3)};
    // The source of the cut-short mark: the constructor derives `scanCutShort` from an incomplete
    // scan, which is why the copy has it again after it is cleared below.
    init.scanComplete = false;
    init.contentKey = "k";
    // Left non-const so that the fields can be overwritten directly, which skips the constructor's
    // rules.
    GuardNotice original = notice(std::move(init));
    original.scanCutShort = false;  // as a guard might leave it after the constructor
    // The hex escape ends before "k", which is no hex digit, so the text is "bad", one byte of
    // value 1, and "key".
    original.contentKey = "bad\x01key";  // a control byte: not a valid content key
    // Set after construction and expected back as it is, since the presentation fields are copied
    // and not worked out again.
    original.repoPresentationVersion = "v2";
    // The new list replaces the old one entirely: dismiss, the original's only action, does not
    // come back.
    const GuardNotice copy = withActions(original, {A::trustProject, A::markHandled});
    EXPECT_EQ(copy.actions, (Actions{A::trustProject, A::markHandled}));
    EXPECT_EQ(copy.id, original.id);
    EXPECT_EQ(copy.occurrence, original.occurrence);
    EXPECT_TRUE(copy.scanCutShort);
    // The invalid key is dropped by the rebuild, not repaired and not replaced by the earlier "k".
    EXPECT_FALSE(copy.contentKey);
    EXPECT_EQ(copy.repoPresentationVersion, "v2");
}

// Meets every condition for the startup exception except those on actions and classes, which the
// caller supplies. With {markHandled} the classes do not matter; with no actions they must be
// exactly {"vanished"}.
GuardNotice startupNotice(Actions actions, std::vector<std::string> classes = {}) {
    auto init = base(4, GuardID::exposure(), check("tarnu/exposure/startup-agent"));
    init.kind = FindingKind::exposure;
    init.actions = std::move(actions);
    init.occurrence = GuardNoticeOccurrence{uuid(5)};
    init.contentKey = "startup:1";
    init.facts.concept_ = "startup-item-change";
    // An empty argument leaves the classes as `base` set them.
    if (!classes.empty()) init.facts.classes = std::move(classes);
    return notice(std::move(init));
}

TEST(ActionPolicy, StartupNoticeDismissal) {
    EXPECT_TRUE(ActionPolicy::allowsStartupNoticeDismissal(startupNotice({A::markHandled})));
    EXPECT_TRUE(ActionPolicy::allowsStartupNoticeDismissal(startupNotice({}, {"vanished"})));
    // One class too many: the list is compared as a whole, not searched for "vanished".
    EXPECT_FALSE(ActionPolicy::allowsStartupNoticeDismissal(startupNotice({}, {"vanished", "other"})));
    // Without actions the notice depends on its classes, and these are not {"vanished"}.
    EXPECT_FALSE(ActionPolicy::allowsStartupNoticeDismissal(startupNotice({})));
    // Dismiss is offered here already, so the exception does not apply.
    EXPECT_FALSE(ActionPolicy::allowsStartupNoticeDismissal(startupNotice({A::markHandled, A::dismiss})));
    // From here on each notice starts out qualifying and has one field changed, so a failure
    // points to a single condition.
    auto unspecified = startupNotice({A::markHandled});
    unspecified.occurrence = GuardNoticeOccurrence::unspecified();
    EXPECT_FALSE(ActionPolicy::allowsStartupNoticeDismissal(unspecified));
    auto keyless = startupNotice({A::markHandled});
    keyless.contentKey.reset();
    EXPECT_FALSE(ActionPolicy::allowsStartupNoticeDismissal(keyless));
    auto otherConcept = startupNotice({A::markHandled});
    // The beginning of the required concept, which must not pass: the comparison takes the whole
    // text.
    otherConcept.facts.concept_ = "startup-item";
    EXPECT_FALSE(ActionPolicy::allowsStartupNoticeDismissal(otherConcept));
    auto otherCheck = startupNotice({A::markHandled});
    // Still an exposure check, but its name does not begin with "startup-".
    otherCheck.subject = check("tarnu/exposure/remote-login-on");
    EXPECT_FALSE(ActionPolicy::allowsStartupNoticeDismissal(otherCheck));
}

TEST(ActionPolicy, HostDismissals) {
    const NoticeLane own = NoticeLane::own(), external = NoticeLane::external();
    // Used for two rows that differ only in the lane, which shows that dismissEntry depends on it.
    const GuardNotice agentNotice = make(GuardID::agent(), FindingKind::agentConfig,
                                         NoticeSubject::agentConfig(url("/Users/ann/.x/c.json")), {A::dismissEntry});
    struct Case {
        const char* name;
        GuardAction action;
        GuardNotice notice;
        NoticeLane lane;
        bool expected;
    };
    // Several rows are false for a single reason. In the external lane `admit` would return the
    // startup notice unchanged, but dismiss is not offered and the exception needs the own lane.
    // In "admit would change it" dismiss is both offered and allowed, yet trustProject on a file
    // would be cut. In "dismissEntry of another guard" the subject allows the action and `admit`
    // changes nothing, so the guard id alone decides.
    const std::vector<Case> cases = {
        {"startup exception, own", A::dismiss, startupNotice({A::markHandled}), own, true},
        {"startup exception, external", A::dismiss, startupNotice({A::markHandled}), external, false},
        {"offered dismiss", A::dismiss, make(GuardID::downloads(), FindingKind::other, file(), {A::dismiss}), own,
         true},
        {"not offered", A::dismiss, make(GuardID::downloads(), FindingKind::other, file(), {A::markHandled}), own,
         false},
        {"admit would change it", A::dismiss,
         make(GuardID::downloads(), FindingKind::other, file(), {A::dismiss, A::trustProject}), own, false},
        {"refused in the lane", A::dismiss, make(kPackGuard, FindingKind::packRule, file(), {A::dismiss}), own,
         false},
        {"community dismiss", A::dismiss, make(kPackGuard, FindingKind::packRule, file(), {A::dismiss}), kCommunity,
         true},
        {"markHandled is not a host dismissal", A::markHandled,
         make(GuardID::downloads(), FindingKind::other, file(), {A::markHandled}), own, false},
        {"agent dismissEntry, own", A::dismissEntry, agentNotice, own, true},
        {"agent dismissEntry, external", A::dismissEntry, agentNotice, external, false},
        {"dismissEntry of another guard", A::dismissEntry,
         make(GuardID::downloads(), FindingKind::other, NoticeSubject::agentConfig(url("/Users/ann/.x/c.json")),
              {A::dismissEntry}),
         own, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ActionPolicy::isHostDismissal(c.action, c.notice, c.lane), c.expected) << c.name;
}

TEST(SystemSettingPanes, EighteenLinks) {
    // The links are written out in full, not put together from a pane name as the table does for
    // the exposure checks, so a mistake in that assembly would show here.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"tarnu/posture/gatekeeper-off", "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension"},
        {"tarnu/posture/filevault-off", "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension"},
        {"tarnu/posture/firewall-off", "x-apple.systempreferences:com.apple.Network-Settings.extension"},
        {"tarnu/posture/auto-update-off", "x-apple.systempreferences:com.apple.Software-Update-Settings.extension"},
        {"tarnu/exposure/remote-login-on", "x-apple.systempreferences:com.apple.Sharing-Settings.extension"},
        {"tarnu/exposure/remote-login-password", "x-apple.systempreferences:com.apple.Sharing-Settings.extension"},
        {"tarnu/exposure/screen-sharing-on", "x-apple.systempreferences:com.apple.Sharing-Settings.extension"},
        {"tarnu/exposure/remote-management-on", "x-apple.systempreferences:com.apple.Sharing-Settings.extension"},
        {"tarnu/exposure/file-sharing-on", "x-apple.systempreferences:com.apple.Sharing-Settings.extension"},
        {"tarnu/exposure/remote-apple-events-on", "x-apple.systempreferences:com.apple.Sharing-Settings.extension"},
        {"tarnu/exposure/internet-sharing-on", "x-apple.systempreferences:com.apple.Sharing-Settings.extension"},
        {"tarnu/exposure/printer-sharing-on", "x-apple.systempreferences:com.apple.Sharing-Settings.extension"},
        {"tarnu/exposure/airplay-receiver-on",
         "x-apple.systempreferences:com.apple.AirDrop-Handoff-Settings.extension"},
        {"tarnu/exposure/airplay-receiver-everyone",
         "x-apple.systempreferences:com.apple.AirDrop-Handoff-Settings.extension"},
        {"tarnu/exposure/proxy-or-dns-override", "x-apple.systempreferences:com.apple.Network-Settings.extension"},
        {"tarnu/exposure/known-bad-launch-agent", "x-apple.systempreferences:com.apple.LoginItems-Settings.extension"},
        {"tarnu/exposure/persistence-unsigned-writable",
         "x-apple.systempreferences:com.apple.LoginItems-Settings.extension"},
        {"tarnu/exposure/forced-extension", "x-apple.systempreferences:com.apple.Profiles-Settings.extension"},
    };
    // 4 posture and 14 exposure checks. It counts the rows of this list, so a pane added to the
    // table needs a row here and a new number.
    ASSERT_EQ(rows.size(), 18u);
    for (const auto& [id, link] : rows) {
        const auto check = CheckID::make(id);
        // Must stop the test on failure, since the next line dereferences the id.
        ASSERT_TRUE(check) << id;
        // Compares the optional itself with the text: an absent link counts as unequal and is
        // reported, with no dereference of an empty value.
        EXPECT_EQ(SystemSettingPanes::url(*check), link) << id;
    }
    // Near misses: a posture check without a pane, then built-in names under the wrong area or
    // catalog. "firewall-off" has a link under "tarnu/posture/" but none under "tarnu/exposure/"
    // or in a pack.
    for (const char* id : {"tarnu/posture/sip-off", "tarnu/exposure/firewall-off", "public/acme.rules/firewall-off",
                           "tarnu/wallet/remote-login-on"})
        if (const auto check = CheckID::make(id)) {
            // Reached only for ids that `CheckID::make` accepts; a rejected one is passed over, as
            // there is then no id to look up.
            EXPECT_FALSE(SystemSettingPanes::url(*check)) << id;
        }
}

TEST(HasNonLowercaseHexByte, ByteByByte) {
    // The empty text has no byte that could offend, so it gives false; a caller that needs digits
    // has to check the length itself.
    for (const char* text : {"", "0123456789abcdef", "00"}) EXPECT_FALSE(hasNonLowercaseHexByte(text)) << text;
    // One bad byte is enough, wherever it stands: in "00ff0F" only the last one is wrong, in "0x1"
    // only the "x". "\xc3\xa9" is one accented letter in UTF-8, and both of its bytes lie outside
    // ASCII.
    for (const char* text : {"A", "00ff0F", "ab cd", "g", "\xc3\xa9", "0x1"})
        EXPECT_TRUE(hasNonLowercaseHexByte(text)) << text;
}

}  // namespace
}  // namespace tarnu
