/*
 * Checks the host's tags and stored dismissals from end to end: version stamps of real files, the
 * form of repository tags, how long and how far a dismissal covers, the cap on stored ones, and
 * the gate that combines all this. Most tests build a host, run their body inside on() and reach
 * private state through the access object. Time moves only when a test advances the clock, which
 * makes the seven-day limits exact to the second. Files are written with set modification times,
 * so that a change of version is certain.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <utime.h>

#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/guard_host_test_support.h"
#include "platform/log.h"

namespace tarnu {
namespace {

using namespace guard_host_test;

// Shared by the repository tests, so that their tags are made from one and the same subject.
const NoticeSubject projectSubject = NoticeSubject::project(url("/Users/ann/src/app", true));

// Always of kind `other` with no further kinds set, so tests that need wider coverage add the
// kinds themselves. Without a stamp the record is a standard, time-limited one.
HostState::Dismissal dismissal(std::string tag, GuardID guard, RiskLevel risk, Date since,
                               std::optional<std::string> stamp = {}, std::optional<std::string> content = {}) {
    return HostState::Dismissal{.tag = std::move(tag),
                                .guardID = std::move(guard),
                                .kind = FindingKind::other,
                                .risk = risk,
                                .since = since,
                                .content = std::move(content),
                                .stamp = std::move(stamp)};
}

// The evidence is attached after the notice is built; its items are what a project stop is checked
// against.
GuardNotice projectNotice(std::uint8_t id, RiskLevel risk, std::vector<RepoProjectEvidence::Item> items) {
    GuardNotice::Init init = base(id, GuardID::repo(), projectSubject);
    init.risk = risk;
    GuardNotice n = notice(std::move(init));
    n.repoProjectEvidence = RepoProjectEvidence{.items = std::move(items)};
    return n;
}

// An ID of 64 equal characters, so tests can name an item by one letter and rebuild its ID when
// they compute its tag.
RepoProjectEvidence::Item item(char fill, RiskLevel risk) { return {std::string(64, fill), risk}; }

// A file the test writes, with its content stamp set.
struct WrittenFile {
    std::string path;
    explicit WrittenFile(std::string p, const std::string& text, std::int64_t mtime) : path(std::move(p)) {
        write(text, mtime);
    }
    // The stream is a temporary that closes at the end of its statement. The modification time
    // must be set after that, as a later flush would overwrite it with the current time.
    void write(const std::string& text, std::int64_t mtime) const {
        std::ofstream(path, std::ios::trunc) << text;
        const utimbuf times{.actime = mtime, .modtime = mtime};
        utime(path.c_str(), &times);
    }
    // The file ID is read when this is called, so a notice made before a write describes the old
    // version and one made after it the new version.
    GuardNotice notice(std::uint8_t id) const {
        GuardNotice::Init init = base(id, GuardID::downloads(), NoticeSubject::file(url(path.c_str())));
        init.subjectID = ShownFile::ID::of(path);
        return guard_host_test::notice(std::move(init));
    }
};

struct Tags : HostFixture {
    // The process ID and test name keep runs and tests apart when they work at the same time.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("tarnu-tags-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Tags() { std::filesystem::create_directories(dir); }
    ~Tags() override { std::filesystem::remove_all(dir); }
};

// ---- Version stamps ----------------------------------------------------------

TEST_F(Tags, StampOfAWrittenFileStopsMatchingOnceContentAndTimeChange) {
    build();
    const WrittenFile file((dir / "a.bin").string(), "one", 1'700'000'000);
    on([&](GuardHost& h, GuardHostTestAccess) {
        // Made before the second write below, so it goes on describing the first version.
        const GuardNotice n = file.notice(1);
        const auto stamp = h.versionStamp(n, false);
        ASSERT_TRUE(stamp);
        auto d = dismissal(*h.dismissalTag(n), n.guardID, RiskLevel::high, T, stamp);
        h.storeDismissal(d);
        EXPECT_TRUE(h.matchesVersion(d, n));
        EXPECT_TRUE(h.matchesVersion(d, file.notice(2)));  // another notice of the same version
        // Differs from the first write in length and by 100 seconds in time, so the change does
        // not hang on a single property.
        file.write("two!", 1'700'000'100);
        EXPECT_FALSE(h.versionStamp(n, false));  // the notice's version is gone
        EXPECT_FALSE(h.matchesVersion(d, file.notice(3)));
    });
}

TEST_F(Tags, LegacyStampMatchesAndStampCoversOnlyItsKindsAndRisk) {
    build();
    const WrittenFile file((dir / "b.bin").string(), "x", 1'700'000'000);
    on([&](GuardHost& h, GuardHostTestAccess) {
        const GuardNotice n = file.notice(1);
        // The second argument asks for the legacy form of the stamp, which matchesVersion must
        // still accept for dismissals stored with it.
        const auto legacy = h.versionStamp(n, true);
        ASSERT_TRUE(legacy);
        auto d = dismissal(*h.dismissalTag(n), n.guardID, RiskLevel::medium, T, legacy);
        EXPECT_TRUE(h.matchesVersion(d, n));
        // A matching stamp does not lift the other limits: a medium dismissal does not reach a
        // high notice of the same version.
        GuardNotice higher = n;
        higher.risk = RiskLevel::high;
        EXPECT_FALSE(h.matchesVersion(d, higher));
        GuardNotice otherKind = n;
        otherKind.kind = FindingKind::suspiciousPaste;
        EXPECT_FALSE(h.matchesVersion(d, otherKind));
        // With the second kind listed, the same record covers the notice it refused just above.
        d.kinds = std::vector<FindingKind>{FindingKind::other, FindingKind::suspiciousPaste};
        EXPECT_TRUE(h.matchesVersion(d, otherKind));
    });
}

// A volume can come back under another device number, which changes the file's ID though the file
// is the same. The dismissal must survive that, be rewritten with the current stamp and be logged
// once.
TEST_F(Tags, RenumberedDeviceCarriesTheStampOnceAndLogs) {
    build();
    const WrittenFile file((dir / "c.bin").string(), "x", 1'700'000'000);
    log::Capture capture;
    on([&](GuardHost& h, GuardHostTestAccess a) {
        const GuardNotice n = file.notice(1);
        // Dismissed while the volume had a number of the renumber range.
        ShownFile::ID before = *n.subjectID;
        before.device = GuardHost::renumberDevices()[84];
        // Without the volume the old ID depends on the device number, which is the case the
        // renumber lookup has to handle.
        before.volume.reset();
        const auto old = h.stampTag(host_tags::StampVersion{.guardID = n.guardID, .subject = n.subject, .file = before});
        ASSERT_TRUE(old);
        // Keeps the old stamp throughout, because storing it made a copy; the entry in the host's
        // map is the one that gets rewritten.
        const auto d = dismissal(*h.dismissalTag(n), n.guardID, RiskLevel::high, T, old);
        h.storeDismissal(d);
        EXPECT_TRUE(h.matchesVersion(d, n));
        EXPECT_EQ(a.dismissed().at(d.tag).stamp, h.versionStamp(n, false));
        EXPECT_TRUE(h.matchesVersion(a.dismissed().at(d.tag), n));  // found directly now
        // A stamp of another inode is no renumber.
        ShownFile::ID stranger = before;
        // The device number is still one from the range, so the inode is the only thing that can
        // make the match fail.
        stranger.inode += 1;
        EXPECT_FALSE(h.stampMatchesRenumbered(
            *h.stampTag(host_tags::StampVersion{.guardID = n.guardID, .subject = n.subject, .file = stranger}),
            n.guardID, std::get<NoticeSubject::File>(n.subject.value).url, *n.subjectID));
    });
    // Two matches were made above but one line is expected: the second found the rewritten stamp
    // directly and carried nothing over.
    std::vector<std::string> lines;
    for (const auto& e : capture.entries()) lines.push_back(e.category + ": " + e.message);
    EXPECT_EQ(lines, std::vector<std::string>{"checkup: clear kept across a device renumber"});
}

TEST_F(Tags, RenumberDevicesAreTheFixedRange) {
    // The ends and the count agree: 16,777,471 minus 16,777,216 plus 1 is 256.
    const auto& devices = GuardHost::renumberDevices();
    ASSERT_EQ(devices.size(), 256u);
    EXPECT_EQ(devices.front(), 16'777'216u);
    EXPECT_EQ(devices.back(), 16'777'471u);
}

// What a notice needs in order to get a version stamp depends on its guard: for posture it is a
// reason, for exposure a scan known to be complete. A scan of unknown completeness is treated like
// an incomplete one.
TEST_F(Tags, StampEligibility) {
    build();
    const auto device = [](GuardID guard, std::optional<std::string> reason, std::optional<bool> complete) {
        GuardNotice::Init init = base(1, std::move(guard), NoticeSubject::deviceCheck(*CheckID::posture("firewall")));
        init.facts.reason = reason;
        init.facts.rowCodes = std::vector<std::string>{"a", "b"};
        init.scanComplete = complete;
        return notice(std::move(init));
    };
    on([&](GuardHost& h, GuardHostTestAccess) {
        EXPECT_TRUE(h.versionStamp(device(GuardID::posture(), "fw-off", {}), false));
        EXPECT_FALSE(h.versionStamp(device(GuardID::posture(), {}, {}), false));
        EXPECT_TRUE(h.versionStamp(device(GuardID::exposure(), {}, true), false));
        EXPECT_FALSE(h.versionStamp(device(GuardID::exposure(), {}, false), false));
        EXPECT_FALSE(h.versionStamp(device(GuardID::exposure(), {}, {}), false));
        EXPECT_FALSE(h.versionStamp(notice(base(2)), false));  // a shell notice
    });
}

TEST_F(Tags, MovedFileKeepsItsStampUnlessItsContentChanged) {
    build();
    const WrittenFile file((dir / "d.bin").string(), "x", 1'700'000'000);
    on([&](GuardHost& h, GuardHostTestAccess) {
        const GuardNotice n = file.notice(1);
        const auto stamp = *h.versionStamp(n, false);
        const std::string to = (dir / "e.bin").string();
        // A rename within one directory leaves the file's content and modification time alone, so
        // the version stays the same and just the path changes.
        std::filesystem::rename(file.path, to);
        const FileMove move{file.path, to};
        // The moved stamp must equal the one a new notice at the new path would get, so that later
        // checks find it directly.
        const auto moved = h.movedStamp(stamp, n.guardID, move);
        ASSERT_TRUE(moved);
        GuardNotice::Init init = base(2, GuardID::downloads(), NoticeSubject::file(url(to.c_str())));
        init.subjectID = ShownFile::ID::of(to);
        EXPECT_EQ(moved, h.versionStamp(notice(std::move(init)), false));
        // The temporary object is used only for its constructor, which overwrites the moved file
        // with new content and a later time. The old stamp must then not be carried over.
        WrittenFile(to, "changed", 1'700'000'500);
        EXPECT_FALSE(h.movedStamp(stamp, n.guardID, move));
        EXPECT_FALSE(h.movedStamp(stamp, GuardID::repo(), move));
    });
}

// ---- Dismissal and repository tags -------------------------------------------------

TEST_F(Tags, ExternalVerdictTagIgnoresFindingOrder) {
    build();
    // Sets just the kind, risk and file, so the verdicts below differ in nothing else.
    const auto finding = [](const char* file, RiskLevel risk) {
        RepoNoticeFinding f;
        f.kind = FindingKind::other;
        f.risk = risk;
        f.file = file;
        return f;
    };
    const auto verdict = [&](std::vector<RepoNoticeFinding> findings) {
        GuardNotice::Init init = base(1, GuardID::repo(), projectSubject);
        init.contentKey = "k";
        init.facts.repoFindings = std::move(findings);
        return notice(std::move(init));
    };
    on([&](GuardHost& h, GuardHostTestAccess) {
        // The first two verdicts hold the same findings in opposite order and must share a tag.
        // The third raises one finding from low to medium and must not, as a worse verdict may not
        // hide behind an earlier dismissal.
        const auto a = h.externalVerdictTag(verdict({finding("a", RiskLevel::low), finding("b", RiskLevel::high)}));
        const auto b = h.externalVerdictTag(verdict({finding("b", RiskLevel::high), finding("a", RiskLevel::low)}));
        const auto c = h.externalVerdictTag(verdict({finding("b", RiskLevel::high), finding("a", RiskLevel::medium)}));
        ASSERT_TRUE(a);
        EXPECT_EQ(a, b);
        EXPECT_NE(a, c);
        EXPECT_TRUE(h.externalVerdictTag(verdict({})));  // one item of the notice itself
        // With no content key there is no version to tie the verdict to, so no tag is made.
        GuardNotice keyless = verdict({});
        keyless.contentKey.reset();
        EXPECT_FALSE(h.externalVerdictTag(keyless));
    });
}

TEST_F(Tags, ProjectStopCoversAWeekUnstampedAndForeverStamped) {
    build();
    on([&](GuardHost& h, GuardHostTestAccess a) {
        const GuardNotice n = projectNotice(1, RiskLevel::medium, {item('a', RiskLevel::medium), item('b', RiskLevel::low)});
        // Written out by hand to pin the stored form: the marker, then tag and level pairs joined
        // by commas, with 3 for high and 1 for low.
        std::string content(KeyLabels::projectStopMarker);
        content += *h.projectItemTag(projectSubject, std::string(64, 'a')) + ":3," +
                   *h.projectItemTag(projectSubject, std::string(64, 'b')) + ":1";
        auto d = dismissal(*h.projectStopTag(projectSubject), GuardID::repo(), RiskLevel::high, T, {}, content);
        h.storeDismissal(d);
        EXPECT_TRUE(h.isCoveredByProjectStop(n));
        // 604,800 seconds are exactly seven days (7 × 86,400); the stop still holds at that moment
        // and lapses one second later.
        clock.advance(tarnu::seconds(604'800));
        EXPECT_TRUE(h.isCoveredByProjectStop(n));
        clock.advance(tarnu::seconds(1));
        EXPECT_FALSE(h.isCoveredByProjectStop(n));
        // Set on the stored entry, since the lookup reads the map and not the local copy. The time
        // limit falls away, but the limits on items and scope below still apply.
        a.dismissed().at(d.tag).stamp = "s";
        EXPECT_TRUE(h.isCoveredByProjectStop(n));
        // An item more, or an item above its listed risk, is not covered.
        EXPECT_FALSE(h.isCoveredByProjectStop(
            projectNotice(2, RiskLevel::medium, {item('a', RiskLevel::low), item('c', RiskLevel::low)})));
        // Listed at low and now medium: one item above its level is enough to lose the cover.
        EXPECT_FALSE(h.isCoveredByProjectStop(projectNotice(3, RiskLevel::medium, {item('b', RiskLevel::medium)})));
        // A scoped notice never is.
        GuardNotice scoped = n;
        scoped.checkScope = CheckScope::openTime;
        EXPECT_FALSE(h.isCoveredByProjectStop(scoped));
    });
}

TEST_F(Tags, ProjectStopDismissalOfAShownOwnNotice) {
    // The stop is only built for a repo guard that is both registered and switched on, so both are
    // arranged before the host is made.
    settings->settings.enabled[GuardID::repo()] = true;
    build(parameters({std::make_shared<StubGuard>(GuardID::repo())}));
    on([&](GuardHost& h, GuardHostTestAccess a) {
        // The items are given out of order on purpose; the content below must come out sorted.
        GuardNotice n = projectNotice(1, RiskLevel::high, {item('b', RiskLevel::low), item('a', RiskLevel::high)});
        // The notice is recorded as issued, so the refusal that follows can only come from its
        // occurrence.
        a.noticeProvenance().ownership.insert_or_assign(
            n.id, NoticeProducerProvenance::Ownership{n, NoticeLane::own(), std::nullopt});
        EXPECT_FALSE(h.projectStopDismissal(n, T));  // an unspecified occurrence matches nothing
        n.occurrence = GuardNoticeOccurrence::issue();
        EXPECT_FALSE(h.projectStopDismissal(n, T));  // not issued by the host
        // Records the notice again with its new occurrence; with that the last condition is met.
        a.noticeProvenance().ownership.insert_or_assign(
            n.id, NoticeProducerProvenance::Ownership{n, NoticeLane::own(), std::nullopt});
        const auto d = h.projectStopDismissal(n, T);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->tag, h.projectStopTag(projectSubject));
        const std::string a64(64, 'a');
        const std::string b64(64, 'b');
        std::vector<std::string> entries{*h.projectItemTag(projectSubject, a64) + ":3",
                                         *h.projectItemTag(projectSubject, b64) + ":1"};
        // Which tag sorts first depends on the tag key, so the expected entries are sorted as well
        // and not written in a fixed order.
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(d->content, std::string(KeyLabels::projectStopMarker) + entries[0] + "," + entries[1]);
        // Closes the loop: the content just built must be readable by the check that uses it.
        h.storeDismissal(*d);
        EXPECT_TRUE(h.isCoveredByProjectStop(n));
        GuardNotice low = n;
        low.risk = RiskLevel::low;
        // The record is lowered together with the notice, so the refusal comes from the low risk
        // and not from a mismatch.
        a.noticeProvenance().ownership.at(n.id).notice = low;
        EXPECT_FALSE(h.projectStopDismissal(low, T));
    });
}

TEST_F(Tags, ShownScopeMarksAndPresentationKeys) {
    build();
    on([&](GuardHost& h, GuardHostTestAccess) {
        const auto full = h.shownScopeTag(GuardID::repo(), projectSubject, std::nullopt);
        // Both open-time scopes share one mark, while a full check has its own. A subject shown in
        // one of them is thus not taken as shown by a full check.
        EXPECT_EQ(h.shownScopeTag(GuardID::repo(), projectSubject, CheckScope::openTime),
                  h.shownScopeTag(GuardID::repo(), projectSubject, CheckScope::openTimeSkipped));
        EXPECT_NE(full, h.shownScopeTag(GuardID::repo(), projectSubject, CheckScope::openTime));
        GuardNotice::Init init = base(1, GuardID::repo(), projectSubject);
        init.contentKey = "k";
        GuardNotice n = notice(std::move(init));
        const auto plain = h.presentationKey(n);
        ASSERT_TRUE(plain);
        // The notice is otherwise unchanged, so the different key below comes from the worktree
        // alone.
        n.repoWorktree = RepoWorktreeMembership::make(
            RepoWorktreeIdentity(url("/Users/ann/src", true), NodeIdentity{1, 2, 0040000}, NodeIdentity{1, 3, 0040000},
                                 std::nullopt),
            url("/Users/ann/src/app", true));
        EXPECT_NE(h.presentationKey(n), plain);
        n.contentKey.reset();
        EXPECT_FALSE(h.presentationKey(n));
    });
}

TEST_F(Tags, StampedDismissalUnderATagCoversAnyKindNotLowerRisk) {
    build();
    on([&](GuardHost& h, GuardHostTestAccess) {
        // For a stamped dismissal this lookup asks only whether a stamp is present, so its text
        // does not matter here. The kind is ignored, but the risk still limits it.
        h.storeDismissal(dismissal("t", GuardID::downloads(), RiskLevel::medium, T, "s"));
        GuardNotice::Init init = base(1);
        init.kind = FindingKind::suspiciousPaste;
        GuardNotice n = notice(std::move(init));
        EXPECT_TRUE(h.isDismissed(n, "t"));
        n.risk = RiskLevel::high;
        EXPECT_FALSE(h.isDismissed(n, "t"));
    });
}

TEST_F(Tags, FindingTagsOfAgentEntriesAndExtensions) {
    build();
    const auto agent = [](std::optional<std::string> entry) {
        GuardNotice::Init init = base(1, GuardID::agent(), NoticeSubject::agentConfig(url("/Users/ann/.x/s.json")));
        init.facts.entry = std::move(entry);
        return notice(std::move(init));
    };
    on([&](GuardHost& h, GuardHostTestAccess a) {
        // An entry without a dot gives the plain subject tag, the same as if the subject itself
        // had been dismissed.
        const GuardNotice bare = agent("hooks");
        EXPECT_EQ(h.dismissalTag(bare), DismissalTag::make(bare.guardID, bare.subject, a.tagKey()));
        // The last part of the entry is left out of the identity: "hooks.pre.1" is tagged as
        // "hooks.pre", so a change of the trailing number does not bring the finding back.
        EXPECT_EQ(h.dismissalTag(agent("hooks.pre.1")), host_tags::tag(host_tags::Entry{.guardID = GuardID::agent(),
                                                                                        .subject = bare.subject,
                                                                                        .entryIdentity = "hooks.pre"},
                                                                       a.tagKey()));
    });
}

TEST_F(Tags, NamedExtensionDismissalCoversForAWeek) {
    build();
    GuardNotice::Init init = base(1, GuardID::extensions(), NoticeSubject::browserExtension("chrome", "abc", "Helper"));
    init.contentKey = "v1";
    const GuardNotice n = notice(std::move(init));
    on([&](GuardHost& h, GuardHostTestAccess a) {
        // Filed under the tag of the subject with the content tag of this version, which is what
        // the first of the two routes compares.
        h.storeDismissal(dismissal(*DismissalTag::make(GuardID::extensions(), n.subject, a.tagKey()),
                                   GuardID::extensions(), RiskLevel::medium, T, {}, h.contentTag(n)));
        EXPECT_TRUE(h.isCoveredByExtensionDismissal(n));
        clock.advance(tarnu::seconds(604'800));
        EXPECT_TRUE(h.isCoveredByExtensionDismissal(n));
        // One second past the seven days; up to and including the limit it covers.
        clock.advance(tarnu::seconds(1));
        EXPECT_FALSE(h.isCoveredByExtensionDismissal(n));
        GuardNotice keyless = n;
        keyless.contentKey.reset();
        EXPECT_FALSE(h.isCoveredByExtensionDismissal(keyless));
    });
}

TEST_F(Tags, StoredDismissalsStopAtAThousandTheOldestOtherLeaving) {
    build();
    // One row per side of the cap: 999 entries leave room for one more, while 1,000 force one out.
    struct Case {
        std::size_t before;
        std::size_t after;
        bool oldestKept;
    };
    for (const Case& c : {Case{999, 1000, true}, Case{1000, 1000, false}}) {
        on([&](GuardHost& h, GuardHostTestAccess a) {
            // Both rows run on the same host, so the entries of the first must go before the
            // second is counted.
            a.dismissed().clear();
            // Names start at t1000 and dates rise with the index, so t1000 is the oldest of these
            // and the one expected to leave.
            for (std::size_t i = 0; i < c.before; ++i)
                h.storeDismissal(dismissal("t" + std::to_string(1000 + i), GuardID::downloads(), RiskLevel::low,
                                           T + tarnu::seconds(static_cast<double>(i))));
            // The new entry is the oldest of all, yet it stays.
            h.storeDismissal(dismissal("new", GuardID::downloads(), RiskLevel::low, T - tarnu::seconds(1)));
            EXPECT_EQ(a.dismissed().size(), c.after) << c.before;
            EXPECT_EQ(a.dismissed().contains("t1000"), c.oldestKept) << c.before;
            EXPECT_TRUE(a.dismissed().contains("new")) << c.before;
        });
    }
}

TEST_F(Tags, RecordingADismissalWidensKindsOnlyAtTheSameRisk) {
    build();
    on([&](GuardHost& h, GuardHostTestAccess a) {
        const FindingKey key{GuardID::downloads(), NoticeSubject::file(url("/Users/ann/a"))};
        GuardNotice::Init first = base(1, key.guardID, key.subject);
        h.recordDismissal(key, notice(first));
        // Same subject and risk, but another kind, so the second record must join both kinds.
        GuardNotice::Init second = first;
        second.kind = FindingKind::suspiciousPaste;
        h.recordDismissal(key, notice(second));
        const std::string tag = *DismissalTag::make(key.guardID, key.subject, a.tagKey());
        ASSERT_TRUE(a.dismissed().at(tag).kinds);
        EXPECT_EQ(a.dismissed().at(tag).kinds->size(), 2u);
        // At another risk nothing is merged: the record is replaced, and the list of kinds goes
        // with it. Otherwise a kind dismissed at a lower risk would count as dismissed at the
        // higher one.
        second.risk = RiskLevel::high;
        h.recordDismissal(key, notice(second));
        EXPECT_FALSE(a.dismissed().at(tag).kinds);
        EXPECT_EQ(a.dismissed().at(tag).risk, RiskLevel::high);
        // Nothing is filed for a session-bound omission.
        const FindingKey session{GuardID::exposure(), everySubject()[10].subject};
        // The count below stays at one, the entry from the first part.
        h.recordDismissal(session, notice(base(3, session.guardID, session.subject)));
        EXPECT_EQ(a.dismissed().size(), 1u);
    });
}

// The markers are part of the text the tags are made from. Changing one would give different tags,
// and dismissals stored under the old ones would no longer be found, so their lengths and forms
// are pinned here.
TEST(FixedLabels, LengthsAndForms) {
    struct Label {
        std::string_view value;
        std::size_t length;
        bool colon;
    };
    const Label labels[] = {{KeyLabels::projectStopMarker, 21, true},
                            {KeyLabels::projectItemMarker, 21, true},
                            {KeyLabels::externalProjectMarker, 25, true},
                            {KeyLabels::verdictDomain, 24, false},
                            {KeyLabels::worktreeShownMarker, 23, true}};
    // Where a colon is expected it must be the last character; where none is expected, it may not
    // occur anywhere.
    for (const Label& l : labels) {
        EXPECT_EQ(l.value.size(), l.length) << l.value;
        EXPECT_EQ(l.value.back() == ':', l.colon) << l.value;
        EXPECT_EQ(l.value.find(':') != std::string_view::npos, l.colon) << l.value;
    }
    EXPECT_EQ(KeyLabels::approvalLabel.size(), 8u);
    EXPECT_EQ(KeyLabels::fullScopeLabel, "full");
    EXPECT_EQ(KeyLabels::openTimeScopeLabel, "openTime");
}

// ---- The dismissal gate --------------------------------------------------------------

using Gate = Tags;

TEST_F(Gate, DroppedPackRefusesItsNoticesOnly) {
    build();
    on([&](GuardHost& h, GuardHostTestAccess a) {
        const PackKey dropped = pack("public", "c.a");
        // Only this pack is dropped. The second check passes the very same notice through another
        // pack's lane, which shows that the lane decides and not the guard ID.
        a.droppedCommunity().insert(dropped);
        const GuardNotice n = notice(base(1, GuardID{"plugin.public.c.a"}));
        EXPECT_FALSE(h.passesDismissals(n, NoticeLane::community(dropped)));
        EXPECT_TRUE(h.passesDismissals(n, NoticeLane::community(pack("public", "c.b"))));
    });
}

TEST_F(Gate, MediumSubjectDismissalLetsAHighNoticeThrough) {
    build();
    GuardNotice::Init init = base(1, GuardID::downloads(), NoticeSubject::file(url("/Users/ann/a")));
    init.contentKey = "k";
    GuardNotice n = notice(std::move(init));
    on([&](GuardHost& h, GuardHostTestAccess a) {
        // Filed under the subject and with the notice's current content, so risk is the only thing
        // that changes the outcome of the next two checks.
        h.storeDismissal(dismissal(*DismissalTag::make(n.guardID, n.subject, a.tagKey()), n.guardID,
                                   RiskLevel::medium, T, {}, h.contentTag(n)));
        EXPECT_FALSE(h.passesDismissals(n, NoticeLane::own()));
        n.risk = RiskLevel::high;
        EXPECT_TRUE(h.passesDismissals(n, NoticeLane::own()));
        // Shown through the external lane: the subject check is skipped.
        n.risk = RiskLevel::medium;
        host_records::appendRecent(n.id, a.presentedExternal());
        EXPECT_TRUE(h.passesDismissals(n, NoticeLane::own()));
    });
}

TEST_F(Gate, StaleVersionDismissalGoesAndTheNoticePasses) {
    build();
    // The subject is an extension but the guard is not the extensions guard, so the special cover
    // for extension dismissals stays out of this test.
    GuardNotice::Init init = base(1, GuardID::downloads(), NoticeSubject::browserExtension("chrome", "abc", "H"));
    init.contentKey = "v2";
    const GuardNotice n = notice(std::move(init));
    on([&](GuardHost& h, GuardHostTestAccess a) {
        const std::string tag = *h.dismissalTag(n);
        // The stamp fits no version of this notice. The gate must not just ignore such a record
        // but remove it, as the check after the call shows.
        h.storeDismissal(dismissal(tag, n.guardID, RiskLevel::high, T, "an old version"));
        EXPECT_TRUE(h.passesDismissals(n, NoticeLane::own()));
        EXPECT_FALSE(a.dismissed().contains(tag));
        // A record under the approval tag for this kind, stamped with the current version, does
        // hold the notice back.
        h.storeDismissal(dismissal(h.approvalTag(tag, n.kind), n.guardID, RiskLevel::high, T, h.versionStamp(n, false)));
        EXPECT_FALSE(h.passesDismissals(n, NoticeLane::own()));
    });
}

TEST_F(Gate, ExternalRepositoryVerdictWithoutAContentKeyPasses) {
    build();
    GuardNotice::Init init = base(1, GuardID::repo(), projectSubject);
    GuardNotice n = notice(std::move(init));
    on([&](GuardHost& h, GuardHostTestAccess) {
        // Without a content key there is no verdict tag to look up, so nothing can hold the notice
        // back.
        EXPECT_TRUE(h.passesDismissals(n, NoticeLane::external()));
        n.contentKey = "k";
        h.storeDismissal(dismissal(*h.externalVerdictTag(n), GuardID::repo(), RiskLevel::low, T));
        EXPECT_FALSE(h.passesDismissals(n, NoticeLane::external()));
    });
}

}  // namespace
}  // namespace tarnu
