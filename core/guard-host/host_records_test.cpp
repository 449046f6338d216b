/*
 * Pins the edges of the host's small records and rules, mostly with tables of named cases that
 * differ in one property, so a failure points at one rule. The notice tests start from `base`,
 * change a few fields and build the notice with `notice`. The paste sink is tested through
 * `RecordingHost`, which applies the run rule itself and logs what gets through; `drive` sends it
 * one fixed sequence of calls. The dismissal methods `covers` and `isUnexpired` are tested here
 * too, next to the notice rules they resemble.
 */
#include "core/guard-host/host_records.h"

#include <gtest/gtest.h>

#include "core/guard-host/host_values_test_support.h"

namespace tarnu {
namespace {

using namespace host_values_test;
using namespace host_records;

TEST(OmittedHold, HoldsAreTheCountWithinOneToAThousand) {
    struct Case {
        std::optional<std::int64_t> count;
        std::int64_t holds;
    };
    // Covers no count, values below the range, both limits, a value inside and one above.
    for (const Case& c : {Case{std::nullopt, 1}, Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{7, 7}, Case{1000, 1000},
                          Case{5000, 1000}}) {
        auto init = base(1, GuardID::paste());
        // Assigned for the absent count too, so the case does not depend on what `base` puts
        // there.
        init.facts.count = c.count;
        init.createdAt = at(5);
        const OmittedHold hold = OmittedHold::of(notice(init));
        // The -999 only labels the absent count in a failure message; it is not a value under
        // test.
        EXPECT_EQ(hold.holds, c.holds) << c.count.value_or(-999);
        EXPECT_EQ(hold.at, at(5));
    }
}

TEST(HostRecords, BindsToVersionPerSubjectCase) {
    // The two identities share device and inode and differ only in the content stamp, so the file
    // rows show that the stamp decides and the identity alone does not.
    const ShownFile::ID stamped{.device = 1, .inode = 2, .content = ShownFile::ID::Content{3, 4, 5}};
    const ShownFile::ID unstamped{.device = 1, .inode = 2};
    const auto plugin = [](PluginSource source) {
        return NoticeSubject::agentPlugin("m", "n", std::move(source), url("/p", true));
    };
    struct Case {
        const char* name;
        GuardNotice::Init init;
        bool binds;
    };
    // Takes the init by value and returns the changed copy, so a change made for one row cannot
    // leak into another.
    const auto with = [](GuardNotice::Init init, auto change) {
        change(init);
        return init;
    };
    const auto file = NoticeSubject::file(url("/f"));
    // Rows that expect false often carry the very field that would bind otherwise. The unverified
    // plug-in and the session omission under the repository guard both have a content key, so only
    // the earlier refusals can turn them away; the project under the downloads guard has one too,
    // and shows that the key does not count for that subject outside the repository guard.
    const Case cases[] = {
        {"file without subjectID", base(1, GuardID::downloads(), file), false},
        {"file, identity without stamp", with(base(1, GuardID::downloads(), file), [&](auto& i) { i.subjectID = unstamped; }),
         false},
        {"file, stamped identity", with(base(1, GuardID::downloads(), file), [&](auto& i) { i.subjectID = stamped; }),
         true},
        {"repo with content key", with(base(1, GuardID::repo(), file), [](auto& i) { i.contentKey = "k"; }), true},
        {"repo project with content key",
         with(base(1, GuardID::repo(), NoticeSubject::project(url("/p", true))), [](auto& i) { i.contentKey = "k"; }),
         true},
        {"repo without content key", with(base(1, GuardID::repo(), file), [&](auto& i) { i.subjectID = stamped; }),
         false},
        {"repo, unverified plug-in", with(base(1, GuardID::repo(), plugin(PluginSource::unverified())),
                                          [](auto& i) { i.contentKey = "k"; }),
         false},
        {"repo, session omission",
         with(base(1, GuardID::repo(), NoticeSubject::pathColumnOmission(omission("/a", 7, false))),
              [](auto& i) { i.contentKey = "k"; }),
         false},
        {"extension with content key",
         with(base(1, GuardID::extensions(), NoticeSubject::browserExtension("b", "e", "n")),
              [](auto& i) { i.contentKey = "k"; }),
         true},
        {"known-bad extension with content key",
         with(base(1, GuardID::extensions(), NoticeSubject::browserExtension("b", "e", "n")),
              [](auto& i) {
                  // Keeps the content key of the row before it, so the kind is the only reason for
                  // the different result.
                  i.contentKey = "k";
                  i.kind = FindingKind::extensionKnownBad;
              }),
         false},
        {"extension without content key", base(1, GuardID::extensions(), NoticeSubject::browserExtension("b", "e", "n")),
         false},
        {"agent config with entry",
         with(base(1, GuardID::agent(), NoticeSubject::agentConfig(url("/c"))), [](auto& i) { i.facts.entry = "e.x"; }),
         true},
        {"agent config without entry", base(1, GuardID::agent(), NoticeSubject::agentConfig(url("/c"))), false},
        {"verified plug-in with entry",
         with(base(1, GuardID::agent(), plugin(PluginSource::verified("d"))), [](auto& i) { i.facts.entry = "e"; }),
         true},
        {"unverified plug-in with entry",
         with(base(1, GuardID::agent(), plugin(PluginSource::unverified())), [](auto& i) { i.facts.entry = "e"; }),
         false},
        {"project", with(base(1, GuardID::downloads(), NoticeSubject::project(url("/p", true))),
                         [](auto& i) { i.contentKey = "k"; }),
         false},
        {"device check", base(1, GuardID::posture(), NoticeSubject::deviceCheck(*CheckID::posture("firewall"))), false},
        {"device omission", base(1, GuardID::exposure(), NoticeSubject::pathColumnOmission(omission("/a"))), false},
        {"clipboard", base(1, GuardID::clipboard(), NoticeSubject::clipboard()), false},
        {"shell", base(1, GuardID::paste(), NoticeSubject::shell()), false},
    };
    for (const Case& c : cases) EXPECT_EQ(bindsToVersion(notice(c.init)), c.binds) << c.name;
}

TEST(HostRecords, DismissalCoversItsKindAndFurtherKindsOnly) {
    // The main kind and the further kinds are stored apart; the loop below expects `covers` to
    // accept the one as well as the other two.
    HostState::Dismissal d{.tag = "", .guardID = GuardID::paste(), .kind = FindingKind::suspiciousPaste,
                           .kinds = std::vector{FindingKind::clipboardSwap, FindingKind::addressPoisoning}};
    for (FindingKind k : {FindingKind::suspiciousPaste, FindingKind::clipboardSwap, FindingKind::addressPoisoning})
        EXPECT_TRUE(d.covers(k)) << toString(k);
    // Guards against a dismissal that silences a kind it does not name.
    EXPECT_FALSE(d.covers(FindingKind::other));
    // Without further kinds the dismissal must shrink to its main kind: `clipboardSwap`, covered a
    // moment ago, no longer is.
    d.kinds.reset();
    EXPECT_TRUE(d.covers(FindingKind::suspiciousPaste));
    EXPECT_FALSE(d.covers(FindingKind::clipboardSwap));
}

TEST(HostRecords, CheckupListable) {
    // A pack's guard id. Its row uses a file and medium risk, which a built-in guard would have
    // listed, so the refusal comes from the id alone.
    const GuardID pack = GuardID::plugin(*PackKey::make(*CatalogID::make("public"), *PackID::make("a.b")));
    struct Case {
        const char* name;
        GuardID guard;
        NoticeSubject subject;
        RiskLevel risk;
        bool listable;
    };
    // The clipboard is refused on two separate grounds, so one row pairs its guard with a shell
    // subject and another pairs the paste guard with the clipboard subject. The two omission rows
    // share guard, path and risk; only the session-bound one is left out. The file rows under the
    // downloads guard show that clean and high both fall outside the listed risks.
    const Case cases[] = {
        {"low file of repo", GuardID::repo(), NoticeSubject::file(url("/f")), RiskLevel::low, true},
        {"medium built-in", GuardID::downloads(), NoticeSubject::file(url("/f")), RiskLevel::medium, true},
        {"high built-in", GuardID::downloads(), NoticeSubject::file(url("/f")), RiskLevel::high, false},
        {"clean built-in", GuardID::downloads(), NoticeSubject::file(url("/f")), RiskLevel::clean, false},
        {"medium pack", pack, NoticeSubject::file(url("/f")), RiskLevel::medium, false},
        {"clipboard guard", GuardID::clipboard(), NoticeSubject::shell(), RiskLevel::low, false},
        {"clipboard subject", GuardID::paste(), NoticeSubject::clipboard(), RiskLevel::low, false},
        {"session omission", GuardID::exposure(), NoticeSubject::pathColumnOmission(omission("/a", 7, false)),
         RiskLevel::low, false},
        {"device omission", GuardID::exposure(), NoticeSubject::pathColumnOmission(omission("/a")), RiskLevel::low,
         true},
    };
    for (const Case& c : cases) {
        auto init = base(1, c.guard, c.subject);
        // Set after `base`, so the risk of the row is the one tested.
        init.risk = c.risk;
        EXPECT_EQ(isListable(notice(init)), c.listable) << c.name;
    }
}

TEST(HostRecords, ProjectStopLevelsReadOnlyTheWrittenGrammar) {
    // Exactly 32 bytes, the only key length the parser takes; the rows with 31 and 33 bytes test
    // both sides of it.
    const std::string k(32, 'a');
    const std::string m(projectStopMarker);
    using Levels = std::map<std::string, RiskLevel>;
    struct Case {
        std::optional<std::string> content;
        std::optional<Levels> levels;
    };
    // Accepted rows show what the parser tolerates: "+2", "02" and "-0" read as 2, 2 and 0, and
    // forty zeros before a 3 still read as 3. Forty nines must be refused without overflowing,
    // which the cap on the running value ensures. Spaces, a missing level, a second colon, an
    // empty piece and a marker that is not at the very start each give none. Where one bad piece
    // follows a good one, the good one must be lost too.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {m, std::nullopt},
        {m + k + ":2", Levels{{k, RiskLevel::medium}}},
        {m + k + ":0," + std::string(32, 'b') + ":3", Levels{{k, RiskLevel::clean}, {std::string(32, 'b'), RiskLevel::high}}},
        {m + k + ":1," + k + ":3", Levels{{k, RiskLevel::high}}},  // the last one wins
        {m + k + ":4", std::nullopt},
        {m + k + ":-1", std::nullopt},
        // A decimal integer with an optional sign and leading zeros.
        {m + k + ":+2", Levels{{k, RiskLevel::medium}}},
        {m + k + ":02", Levels{{k, RiskLevel::medium}}},
        {m + k + ":-0", Levels{{k, RiskLevel::clean}}},
        {m + k + ":" + std::string(40, '0') + "3", Levels{{k, RiskLevel::high}}},
        {m + k + ":" + std::string(40, '9'), std::nullopt},
        {m + k + ":+", std::nullopt},
        {m + k + ":+-1", std::nullopt},
        {m + k + ":2 ", std::nullopt},
        {m + k + ":", std::nullopt},
        {m + k + ": 2", std::nullopt},
        {m + std::string(31, 'a') + ":2", std::nullopt},
        {m + std::string(33, 'a') + ":2", std::nullopt},
        {m + k + ":2:1", std::nullopt},
        {m + k + ":2,", std::nullopt},
        {m + k + ":2,," + k + ":1", std::nullopt},
        {m + k + ":2,junk", std::nullopt},  // nothing read so far is kept
        {k + ":2", std::nullopt},
        {"x" + m + k + ":2", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(projectStopLevels(c.content), c.levels) << c.content.value_or("<none>");
    // Makes a change of the label's length show up here: content that opens with a former label
    // would no longer match and would read as none.
    EXPECT_EQ(projectStopMarker.size(), 21u);
}

TEST(HostRecords, RecentIdsKeepTheSixtyFourNewest) {
    // Builds the list directly instead of through `appendRecent`, so a list can start out longer
    // than the limit.
    const auto ids = [](int first, int last) {
        RecentIDs list;
        for (int n = first; n <= last; ++n) list.push_back(uuid(static_cast<std::uint8_t>(n)));
        return list;
    };
    // The expected list: the surviving range, then the new id 200, which lies outside the ranges
    // used and so cannot be mistaken for an older entry.
    const auto appended = [&](int first, int last) {
        RecentIDs list = ids(first, last);
        list.push_back(uuid(200));
        return list;
    };
    struct Case {
        const char* name;
        RecentIDs before;
        RecentIDs after;  // once 200 is appended
    };
    // One append makes 64, 65 and 71 ids, so 0, 1 and 7 are dropped from the front. In the last
    // case 8 to 70 are 63 ids, and 200 makes 64.
    const Case cases[] = {
        {"63 grow to 64", ids(1, 63), appended(1, 63)},
        {"64 drop the oldest", ids(1, 64), appended(2, 64)},
        {"70 keep the 64 newest", ids(1, 70), appended(8, 70)},
    };
    for (const Case& c : cases) {
        RecentIDs list = c.before;
        appendRecent(uuid(200), list);
        EXPECT_EQ(list, c.after) << c.name;
        EXPECT_TRUE(holdsRecent(list, uuid(200))) << c.name;
        // Id 1 is the oldest in each case, so it survives only where the list had room for one
        // more: with 63 before, not with 64 or 70.
        EXPECT_EQ(holdsRecent(list, uuid(1)), c.before.size() < maxRecentIDs) << c.name;
    }
    // No duplicate check: a second append keeps both; the drop takes both.
    RecentIDs list = ids(1, 3);
    // Id 3 is already in the list; the append must not notice.
    appendRecent(uuid(3), list);
    EXPECT_EQ(std::count(list.begin(), list.end(), uuid(3)), 2);
    dropRecent(list, uuid(3));
    EXPECT_EQ(list, ids(1, 2));
    // Looking up an id that was not added is a plain false.
    EXPECT_FALSE(holdsRecent(list, uuid(99)));
}

// Seven days are 7 × 86,400 = 604,800 seconds. The limit itself still counts as inside; one second
// more is outside.
TEST(HostRecords, UnstampedDismissalLapsesAfterSevenDays) {
    HostState::Dismissal d{.tag = "", .guardID = GuardID::paste(), .since = T};
    EXPECT_TRUE(d.isUnexpired(at(604'800)));
    EXPECT_FALSE(d.isUnexpired(at(604'801)));
    // A clock that stands before `since` must not make the dismissal lapse.
    EXPECT_TRUE(d.isUnexpired(at(-10)));
    // With a stamp the age no longer matters: 100,000,000 seconds are more than three years.
    d.stamp = "s";
    EXPECT_TRUE(d.isUnexpired(at(100'000'000)));

    // The notice rule has the same edge as the dismissal, with the opposite sense: false at
    // 604,800 seconds, true at 604,801.
    const GuardNotice n = notice(base(1));
    EXPECT_FALSE(isOlderThanSevenDays(n, at(604'800)));
    EXPECT_TRUE(isOlderThanSevenDays(n, at(604'801)));
}

TEST(HostRecords, FindingKeysCompareAndHashByGuardAndSubject) {
    const FindingKey a{GuardID::downloads(), NoticeSubject::file(url("/a"))};
    std::unordered_map<FindingKey, Uuid> map{{a, uuid(1)}};
    // The key is built afresh from equal parts, so finding it needs both an equal hash and an
    // equal comparison. The two lookups below change one part each, guard or path, and must miss.
    EXPECT_TRUE(map.contains(FindingKey{GuardID::downloads(), NoticeSubject::file(url("/a"))}));
    EXPECT_FALSE(map.contains(FindingKey{GuardID::seeds(), NoticeSubject::file(url("/a"))}));
    EXPECT_FALSE(map.contains(FindingKey{GuardID::downloads(), NoticeSubject::file(url("/b"))}));
}

TEST(RecheckAdmission, PendingCopyWinsAndAnOccurrenceMustMatchIt) {
    auto init = base(1, GuardID::repo(), NoticeSubject::project(url("/p", true)));
    // The pending copy carries occurrence 50, and `other` is 51, so a match and a mismatch can
    // both be asked for.
    init.occurrence = GuardNoticeOccurrence{uuid(50)};
    const GuardNotice held = notice(init);
    const RepoNoticePendingCopy copy(held, RepoNoticePendingCopy::Source::ownLane());
    // Built from a different base than the held notice, so the result tells which of the two was
    // admitted.
    const GuardNotice shown = notice(base(2));
    const auto other = GuardNoticeOccurrence{uuid(51)};

    EXPECT_EQ(RecheckAdmission::admit(copy, std::nullopt, shown), (RecheckAdmission{.held = copy}));
    EXPECT_EQ(RecheckAdmission::admit(copy, held.occurrence, shown), (RecheckAdmission{.held = copy}));
    // The important refusal: a shown notice is at hand, yet the mismatch with the pending copy
    // must not fall back to it.
    EXPECT_EQ(RecheckAdmission::admit(copy, other, shown), std::nullopt);
    // The same occurrence does no harm once there is no pending copy, as the shown notice is taken
    // without comparing it.
    EXPECT_EQ(RecheckAdmission::admit(std::nullopt, other, shown), (RecheckAdmission{.shown = shown}));
    EXPECT_EQ(RecheckAdmission::admit(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
}

// A host whose run handlers keep the run rule, as the guard host does.
class RecordingHost final : public PasteRunHost {
public:
    // Set by a test before the sink is driven; the handlers below read it at the time of each
    // call.
    PasteRunState run;
    std::vector<std::string> calls;

    Task<void> report(const ScanReport&, const GuardID&) override {
        calls.push_back("report");
        co_return;
    }
    Task<void> notice(const GuardNotice& n, const NoticeLane& lane) override {
        // Logs lane and title, so the test can tell the sink's one-argument `notice`, which must
        // choose the own lane, from the one that passes a lane on.
        calls.push_back(std::string("notice ") + (lane == NoticeLane::own() ? "own" : "other") + " " + n.title);
        co_return;
    }
    Task<void> pasteRunIncomplete(AnalysisIncomplete, std::uint64_t generation) override {
        // There is no notice to examine here, so the run test stands alone; the three handlers
        // below also ask `takes`.
        if (run.isCurrent(generation)) calls.push_back("incomplete");
        co_return;
    }
    Task<void> pasteRunUpdate(const GuardNotice& n, std::uint64_t generation) override {
        if (run.isCurrent(generation) && PasteRunSink::takes(PasteRunSink::Operation::update, n))
            calls.push_back("update");
        co_return;
    }
    Task<void> pasteRunSettle(const GuardNotice& n, std::uint64_t generation) override {
        if (run.isCurrent(generation) && PasteRunSink::takes(PasteRunSink::Operation::settle, n))
            calls.push_back("settle");
        co_return;
    }
    Task<void> pasteRunRecount(const GuardNotice& n, std::uint64_t generation) override {
        if (run.isCurrent(generation) && PasteRunSink::takes(PasteRunSink::Operation::recount, n))
            calls.push_back("recount");
        co_return;
    }
};

// Calls the sink's nine operations in a fixed order and waits for each before the next, so the log
// can be compared as a sequence. `nothingToRaise` and `observed` do not reach the host, so a
// current run logs seven entries.
void drive(PasteRunSink& sink, const GuardNotice& n) {
    const ScanReport report("/a", Date{}, 0, {}, {}, {}, std::nullopt, std::nullopt, {}, false, std::nullopt, false);
    blockingWait(sink.incomplete(AnalysisIncomplete{}));
    blockingWait(sink.report(report, GuardID::paste()));
    blockingWait(sink.notice(n));
    blockingWait(sink.notice(n, NoticeLane::external()));
    blockingWait(sink.nothingToRaise(NoticeSubject::shell(), GuardID::paste(), std::nullopt));
    blockingWait(sink.observed(n));
    blockingWait(sink.update(n));
    blockingWait(sink.settle(n));
    blockingWait(sink.recount(n));

}

TEST(PasteRunSink, AnEndedRunStillPassesNoticesOnAndDropsItsRunReports) {
    auto init = base(1, GuardID::paste());
    init.kind = FindingKind::suspiciousPaste;
    init.title = "held";
    // Needed for the current run to log its settle and recount, which `takes` refuses without a
    // specified occurrence.
    init.occurrence = GuardNoticeOccurrence{uuid(60)};
    const GuardNotice held = notice(init);
    const std::vector<std::string> all = {"incomplete", "report", "notice own held", "notice other held",
                                          "update", "settle", "recount"};
    // What is left when the run is not current: the calls that carry no generation.
    const std::vector<std::string> ended = {"report", "notice own held", "notice other held"};
    struct Case {
        const char* name;
        PasteRunState run;
        std::vector<std::string> calls;
    };
    // The sink below has generation 4. The first row meets all the conditions of `isCurrent`; the
    // second has no run in progress, the third has moved on to generation 5, and the last two keep
    // 4 but are halted or switched off.
    const Case cases[] = {
        {"current", {.pasteRun = 4, .pasteGeneration = 4, .pasteEnabled = true}, all},
        {"ended run", {.pasteRun = std::nullopt, .pasteGeneration = 5, .pasteEnabled = true}, ended},
        {"newer run", {.pasteRun = 5, .pasteGeneration = 5, .pasteEnabled = true}, ended},
        {"halted", {.pasteRun = 4, .pasteGeneration = 4, .halted = true, .pasteEnabled = true}, ended},
        {"switched off", {.pasteRun = 4, .pasteGeneration = 4, .pasteEnabled = false}, ended},
    };
    for (const Case& c : cases) {
        // A new host for each case, so its log starts empty.
        auto host = std::make_shared<RecordingHost>();
        host->run = c.run;
        PasteRunSink sink(host, 4);
        drive(sink, held);
        EXPECT_EQ(host->calls, c.calls) << c.name;
    }
}

TEST(PasteRunSink, RunHandlersTakeHeldPasteNoticesOnly) {
    using Op = PasteRunSink::Operation;
    auto init = base(1, GuardID::paste());
    init.kind = FindingKind::suspiciousPaste;
    // Built before the occurrence is set on `init`; moving this below the next line would make
    // both notices specified.
    const GuardNotice unspecified = notice(init);
    init.occurrence = GuardNoticeOccurrence{uuid(60)};
    const GuardNotice specified = notice(init);
    // Copied after the occurrence is set, so this notice and the next fail on kind or guard alone
    // and not for want of an occurrence.
    auto otherKind = init;
    otherKind.kind = FindingKind::other;
    auto otherGuard = init;
    otherGuard.guardID = GuardID::clipboard();
    // An update is the one operation that accepts a notice without an occurrence.
    EXPECT_TRUE(PasteRunSink::takes(Op::update, unspecified));
    EXPECT_FALSE(PasteRunSink::takes(Op::settle, unspecified));
    EXPECT_FALSE(PasteRunSink::takes(Op::recount, unspecified));
    for (Op op : {Op::update, Op::settle, Op::recount}) {
        EXPECT_TRUE(PasteRunSink::takes(op, specified));
        EXPECT_FALSE(PasteRunSink::takes(op, notice(otherKind)));
        EXPECT_FALSE(PasteRunSink::takes(op, notice(otherGuard)));
    }
}

TEST(FindingKey, RepositoryProjectKeys) {
    // Both halves are required: the next two keys keep the guard or the project subject and change
    // the other. The extra parentheses stop the macro from splitting the braced key at its comma.
    EXPECT_TRUE((FindingKey{GuardID::repo(), NoticeSubject::project(url("/w", true))}.isRepoProject()));
    EXPECT_FALSE((FindingKey{GuardID::repo(), NoticeSubject::file(url("/w/f"))}.isRepoProject()));
    EXPECT_FALSE((FindingKey{GuardID::downloads(), NoticeSubject::project(url("/w", true))}.isRepoProject()));
}

}  // namespace
}  // namespace tarnu
