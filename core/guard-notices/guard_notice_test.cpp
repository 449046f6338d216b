/*
 * Pins down how a guard notice is built, written to JSON, read back, compared, saved, moved and
 * given a new outcome. The tests start from one valid set of constructor fields, change what they
 * are about, and run the result through the constructor or the decoder, or write to the built
 * notice directly where the constructor's bounds must be bypassed. Decoder tests take the JSON of
 * a good notice, damage chosen keys and read it again. The closing tests cover the live trust
 * limit, the one-key enumerations and the redacting wrapper.
 */
#include "core/guard-notices/guard_notice.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <unordered_set>

#include <gtest/gtest.h>

#include "core/findings/finding_fixtures.h"
#include "core/base/unicode.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

// Writing and reading must use the same date coding, or `createdAt` would not survive the round
// trip and the golden texts would change.
const DateCoding kDates = DateCoding::secondsSince1970();

// The parse result is dereferenced unchecked, so the text passed in must be a well-formed UUID.
Uuid uuid(const char* text) { return *Uuid::parse(text); }

// The id, date and occurrence are fixed so that the encoded text is the same on each run; an
// issued occurrence would change the golden files. The date ends in .5, which a double holds
// exactly, so it compares equal after a round trip. `captureMissingSubject` is false, so the
// subject's path need not exist on the disk. Changing a value here changes the golden texts too.
GuardNotice::Init init() {
    return GuardNotice::Init{
        .id = uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
        .guardID = GuardID::downloads(),
        .kind = FindingKind::other,
        .risk = RiskLevel::high,
        .title = "Title",
        .detail = "Detail",
        .subject = NoticeSubject::file(*FileURL::fromPath("/Users/ann/Downloads/a.pkg", false)),
        .actions = {GuardAction::moveToTrash, GuardAction::dismiss},
        .createdAt = fixtures::dateAt1970(1700000000.5),
        .facts = FindingFacts{},
        .trigger = std::nullopt,
        .excerpt = std::nullopt,
        .subjectID = std::nullopt,
        .ai = AIInfluence::none,
        .reviewed = false,
        .packDigest = std::nullopt,
        .budgetLane = BudgetLane::standard,
        .evidenceWithheldOnSave = false,
        .analysisIncomplete = std::nullopt,
        .occurrence = GuardNoticeOccurrence{uuid("00000000-0000-4000-8000-000000000001")},
        .checkScope = std::nullopt,
        .nativePreviewReceipt = nullptr,
        .noticeEvidence = std::nullopt,
        .contentKey = std::nullopt,
        .scanCutShort = false,
        .scanComplete = std::nullopt,
        .captureMissingSubject = false,
    };
}

GuardNotice notice() { return GuardNotice(init()); }

// Goes through the dumped text, so tests edit what would really be written. The plain
// `nlohmann::json` sorts its keys, so the key order is lost here; tests that care about order
// compare the dumped text itself.
nlohmann::json encoded(const GuardNotice& n) { return nlohmann::json::parse(n.toJson(kDates).dump()); }

// Takes the `nlohmann::json` overload of the decoder, and lets its exceptions through for the
// tests that expect them.
GuardNotice read(const nlohmann::json& json) { return GuardNotice::fromJson(json, kDates); }

TEST(GuardNotice, GoldenJsonOfAFullNotice) {
    GuardNotice::Init i = init();
    i.trigger = "curl x | sh";
    i.excerpt = Excerpt{1, {"a"}, {1}};
    i.subjectID = ShownFile::ID{.device = 0, .inode = 7, .content = ShownFile::ID::Content{1, 2, 3}, .volume = "V"};
    i.ai = AIInfluence::uncorroborated;
    i.reviewed = true;
    i.packDigest = "abc";
    i.budgetLane = BudgetLane::capped;
    i.analysisIncomplete = AnalysisIncomplete{AnalysisIncomplete::Scope::downloadedFile,
                                              AnalysisIncomplete::Reason::inputSize};
    i.checkScope = CheckScope::openTimeSkipped;
    i.noticeEvidence = fixtures::noticeEvidence();
    i.contentKey = "key 1";
    i.scanComplete = true;
    const GuardNotice full(std::move(i));
    const std::string text = full.toJson(kDates).dump();
    EXPECT_EQ(text, fixtures::golden("notice_full.json", text));
    const GuardNotice back = read(nlohmann::json::parse(text));
    // Equality leaves out the evidence, the content key and the scan state, so this line alone
    // would pass if the decoder lost them. The three checks that follow compare them one by one.
    EXPECT_EQ(back, full);
    EXPECT_EQ(back.noticeEvidence, full.noticeEvidence);
    EXPECT_EQ(back.contentKey, full.contentKey);
    EXPECT_EQ(back.scanComplete, true);
    // Encoding the decoded notice again must give the same bytes, which also covers the key order
    // and the written fields that equality ignores.
    EXPECT_EQ(back.toJson(kDates).dump(), text);
    // Its fields rebuild the same notice.
    EXPECT_EQ(GuardNotice(full.fields()).toJson(kDates).dump(), text);

    // The counterpart with nearly all optional fields absent, which fixes which keys are left out
    // of the text.
    const std::string small = notice().toJson(kDates).dump();
    EXPECT_EQ(small, fixtures::golden("notice_small.json", small));
}

TEST(GuardNotice, ContentKeys) {
    struct Case {
        std::optional<std::string> key;
        bool kept;
    };
    // The limit counts bytes: 256 are kept and 257 are dropped, not cut to fit. Space (0x20) and
    // `~` (0x7E) are the two ends of the accepted range, so the tab, the newline, 0x7F and the
    // two-byte é all fall outside it. One bad byte drops the whole key.
    for (const Case& c : std::vector<Case>{{std::string(256, 'k'), true},
                                           {std::string(257, 'k'), false},
                                           {std::string(), false},
                                           {"a\tb", false},
                                           {"a\nb", false},
                                           {"caf\xc3\xa9", false},
                                           {"a\x7f", false},
                                           {"with spaces ~", true},
                                           {std::nullopt, false}}) {
        EXPECT_EQ(GuardNotice::validContentKey(c.key).has_value(), c.kept);
        // The same rule must hold on all three ways in: the validator itself, the constructor and
        // the decoder.
        GuardNotice::Init i = init();
        i.contentKey = c.key;
        EXPECT_EQ(GuardNotice(i).contentKey.has_value(), c.kept);
        auto json = encoded(notice());
        // For the absent key the JSON is left as it is; the base notice has no content key, so
        // none is read back.
        if (c.key) json["contentKey"] = *c.key;
        EXPECT_EQ(read(json).contentKey.has_value(), c.kept);  // dropped, never an error
    }
}

TEST(GuardNotice, TolerantKeysFallBack) {
    auto json = encoded(notice());
    json.erase("budgetLane");
    json.erase("occurrence");
    EXPECT_EQ(read(json).budgetLane, BudgetLane::standard);
    EXPECT_FALSE(read(json).occurrence.isSpecified());
    // Three ways of being unreadable: null, a value of the wrong type, and a one-key object whose
    // case is unknown. Each must cost the notice that one field and not the notice itself.
    for (const nlohmann::json& bad : {nlohmann::json(nullptr), nlohmann::json("nope"), nlohmann::json::parse(R"({"x":{}})")}) {
        auto j = encoded(notice());
        j["budgetLane"] = bad;
        j["occurrence"] = bad;
        j["analysisIncomplete"] = bad;
        j["checkScope"] = bad;
        j["noticeEvidence"] = bad;
        // The content key gets an array instead of `bad`, because "nope" is a valid content key
        // and would be kept.
        j["contentKey"] = nlohmann::json::array();
        j["scanComplete"] = bad;
        const GuardNotice n = read(j);
        EXPECT_EQ(n.budgetLane, BudgetLane::standard);
        EXPECT_EQ(n.occurrence, GuardNoticeOccurrence::unspecified());
        EXPECT_FALSE(n.analysisIncomplete || n.checkScope || n.noticeEvidence || n.contentKey || n.scanComplete);
    }
    // A lane that can be read must be taken as written; without this check a decoder that always
    // answered `standard` would pass the loop above.
    auto lane = encoded(notice());
    lane["budgetLane"] = nlohmann::json::parse(R"({"reviewOnly":{}})");
    EXPECT_EQ(read(lane).budgetLane, BudgetLane::reviewOnly);

    // A missing or null flag reads as false, yet this key is not among the tolerant ones: the text
    // "yes" in its place fails the notice, as the next test shows.
    auto flag = encoded(notice());
    flag.erase("evidenceWithheldOnSave");
    EXPECT_FALSE(read(flag).evidenceWithheldOnSave);
    flag["evidenceWithheldOnSave"] = nullptr;
    EXPECT_FALSE(read(flag).evidenceWithheldOnSave);
}

TEST(GuardNotice, RequiredKeysFailTheNotice) {
    // Both a missing key and an explicit null must fail, so a decoder that gave any of these a
    // default would be caught here.
    for (const char* key : {"id", "guardID", "kind", "risk", "title", "subject", "actions", "createdAt", "facts", "ai",
                            "reviewed"}) {
        SCOPED_TRACE(key);
        auto missing = encoded(notice());
        missing.erase(key);
        EXPECT_THROW(read(missing), nlohmann::json::exception);
        auto null = encoded(notice());
        null[key] = nullptr;
        EXPECT_THROW(read(null), nlohmann::json::exception);
    }
    // Optional does not mean tolerant: `detail`, `trigger`, `excerpt`, `subjectID` and
    // `packDigest` may be absent, but a value of the wrong type fails the whole notice. An `ai`
    // object naming two cases fails as ambiguous. A malformed UUID must also surface as a JSON
    // exception, so callers have one type to catch.
    for (const auto& [key, value] : std::vector<std::pair<const char*, nlohmann::json>>{
             {"evidenceWithheldOnSave", "yes"},
             {"detail", 3},
             {"trigger", false},
             {"excerpt", "x"},
             {"subjectID", 1},
             {"packDigest", nlohmann::json::array()},
             {"ai", nlohmann::json::parse(R"({"none":{},"corroborated":{}})")},
             {"actions", nlohmann::json::array({"dismiss", "Dismiss"})},
             {"id", "not-a-uuid"},
             {"risk", 4},
         }) {
        SCOPED_TRACE(key);
        auto j = encoded(notice());
        j[key] = value;
        EXPECT_THROW(read(j), nlohmann::json::exception);
    }
    // Null in an optional key reads as absent, and an unknown key is ignored, so JSON with
    // additional keys can still be read.
    auto j = encoded(notice());
    j["detail"] = nullptr;
    j["unknown"] = 1;
    EXPECT_FALSE(read(j).detail);
}

TEST(GuardNotice, ScanStateAndOccurrence) {
    // `scanCutShort` follows from `scanComplete` on reading: false sets it, while true and a
    // missing key leave it unset.
    auto json = encoded(notice());
    json["scanComplete"] = false;
    EXPECT_TRUE(read(json).scanCutShort);
    json["scanComplete"] = true;
    EXPECT_FALSE(read(json).scanCutShort);
    json.erase("scanComplete");
    EXPECT_FALSE(read(json).scanCutShort);

    // An unspecified occurrence is written as an explicit null. Since `operator[]` on a mutable
    // JSON object would also give null for a missing key, it is the golden text that shows how
    // keys are really written.
    GuardNotice::Init i = init();
    i.occurrence = GuardNoticeOccurrence::unspecified();
    EXPECT_TRUE(encoded(GuardNotice(i))["occurrence"].is_null());

    const auto issued = GuardNoticeOccurrence::issue();
    EXPECT_TRUE(issued.isSpecified());
    EXPECT_TRUE(issued.matches(issued));
    EXPECT_TRUE(issued.matches(GuardNoticeOccurrence{issued.value}));
    EXPECT_FALSE(issued.matches(GuardNoticeOccurrence::issue()));
    // Matching is stricter than equality: two unspecified occurrences compare equal but do not
    // match, so notices without an occurrence are never taken for the same one.
    EXPECT_FALSE(GuardNoticeOccurrence::unspecified().matches(GuardNoticeOccurrence::unspecified()));
    EXPECT_FALSE(GuardNoticeOccurrence::unspecified().isSpecified());
    EXPECT_EQ(GuardNoticeOccurrence::fromJson(nlohmann::json(issued.value->text())), issued);
    // The occurrence's own decoder throws on null and on bad text. The fallback to unspecified
    // belongs to the notice decoder, which accepts the same null in `TolerantKeysFallBack`.
    EXPECT_THROW(GuardNoticeOccurrence::fromJson(nlohmann::json(nullptr)), nlohmann::json::exception);
    EXPECT_THROW(GuardNoticeOccurrence::fromJson(nlohmann::json("x")), nlohmann::json::exception);
}

// The project `/w/p` lies inside the worktree root `/w`. The result is optional, and tests that
// expect the membership to be dropped would prove nothing if it were absent from the start; the
// move test checks that it is present on an unchanged notice.
std::optional<RepoWorktreeMembership> worktreeMembership() {
    const auto root = *FileURL::fromPath("/w", true);
    return RepoWorktreeMembership::make(RepoWorktreeIdentity(root, {1, 2, 16384}, {1, 3, 16384}, "V1"),
                                        *FileURL::fromPath("/w/p", true));
}

TEST(GuardNotice, EqualityIgnoresEvidenceKeyScanStateAndPresentation) {
    const GuardNotice base = notice();
    struct Case {
        const char* name;
        std::function<void(GuardNotice&)> change;
        bool equal;
    };
    // The changes are written straight to the fields, so no constructor rule runs: setting
    // `scanComplete` to false here does not also set `scanCutShort`, and each row tests one field
    // alone. A new stored field needs a row stating whether it counts towards equality.
    const Case cases[] = {
        {"evidence", [](GuardNotice& n) { n.noticeEvidence = fixtures::noticeEvidence(); }, true},
        {"content key", [](GuardNotice& n) { n.contentKey = "k"; }, true},
        {"scan complete", [](GuardNotice& n) { n.scanComplete = false; }, true},
        {"scan cut short", [](GuardNotice& n) { n.scanCutShort = true; }, true},
        {"receipt", [](GuardNotice& n) { n.nativePreviewReceipt = NativePreviewReceipt::make(); }, true},
        {"high display", [](GuardNotice& n) { n.repoHighDisplay = RepoHighDisplay{{}, true}; }, true},
        {"live high rows", [](GuardNotice& n) { n.repoLiveHighRows = std::make_shared<RepoLiveHighRows>(); }, true},
        {"trust limit",
         [](GuardNotice& n) {
             n.repoTrustLimit = std::make_shared<RepoLiveTrustLimit>(RepoTrustLimit::membershipUnread);
         },
         true},
        {"presentation version", [](GuardNotice& n) { n.repoPresentationVersion = "v"; }, true},
        {"project evidence", [](GuardNotice& n) { n.repoProjectEvidence = RepoProjectEvidence{}; }, true},
        {"worktree", [](GuardNotice& n) { n.repoWorktree = worktreeMembership(); }, true},
        {"occurrence", [](GuardNotice& n) { n.occurrence = GuardNoticeOccurrence::issue(); }, false},
        {"withheld on save", [](GuardNotice& n) { n.evidenceWithheldOnSave = true; }, false},
        {"no detail", [](GuardNotice& n) { n.detail.reset(); }, false},
        {"empty detail", [](GuardNotice& n) { n.detail = ""; }, false},
        {"check scope", [](GuardNotice& n) { n.checkScope = CheckScope::openTime; }, false},
        {"budget lane", [](GuardNotice& n) { n.budgetLane = BudgetLane::capped; }, false},
        {"actions", [](GuardNotice& n) { n.actions.pop_back(); }, false},
        {"title", [](GuardNotice& n) { n.title += "!"; }, false},
    };
    for (const Case& c : cases) {
        GuardNotice other = base;
        c.change(other);
        EXPECT_EQ(other == base, c.equal) << c.name;
        // The set uses the hash and equality together. An ignored field must leave one element; if
        // the hash took in a field that equality ignores, equal notices could end up as two.
        std::unordered_set<GuardNotice> set{base, other};
        EXPECT_EQ(set.size(), c.equal ? 1u : 2u) << c.name;
        if (c.equal) {
            EXPECT_EQ(other.hashValue(), base.hashValue()) << c.name;
        }
    }

    // An absent detail and the empty text differ from each other too.
    GuardNotice absent = base;
    absent.detail.reset();
    GuardNotice empty = base;
    empty.detail = "";
    EXPECT_NE(absent, empty);
    // More than a hash has to promise: it requires that the presence of the detail is hashed along
    // with its text, so that absent and empty do not collide.
    EXPECT_NE(absent.hashValue(), empty.hashValue());
}

TEST(GuardNotice, SavedCopy) {
    GuardNotice::Init i = init();
    i.trigger = "t";
    i.nativePreviewReceipt = NativePreviewReceipt::make();
    GuardNotice n(i);
    // The presentation fields are set after construction because the constructor does not take
    // them.
    n.repoHighDisplay = RepoHighDisplay{};
    n.repoWorktree = worktreeMembership();
    const GuardNotice saved = n.savedCopy();
    EXPECT_FALSE(saved.trigger);
    // The trigger text is dropped and this notice has no structured evidence to stand in for it,
    // so the copy records that something was withheld.
    EXPECT_TRUE(saved.evidenceWithheldOnSave);
    EXPECT_FALSE(saved.nativePreviewReceipt);
    EXPECT_FALSE(saved.repoHighDisplay);
    EXPECT_FALSE(saved.repoWorktree);

    // The same trigger is dropped here too, but the notice carries structured evidence, and the
    // flag stays false.
    i.noticeEvidence = fixtures::noticeEvidence();
    const GuardNotice withEvidence = GuardNotice(i).savedCopy();
    EXPECT_FALSE(withEvidence.trigger);
    EXPECT_FALSE(withEvidence.evidenceWithheldOnSave);

    // The two scan fields disagree on purpose: cut short, yet stated complete. The saved copy
    // settles it as `scanComplete` false, and reading that back sets `scanCutShort` again, so the
    // cut survives a save.
    GuardNotice::Init cut = init();
    cut.scanCutShort = true;
    cut.scanComplete = true;
    const GuardNotice cutCopy = GuardNotice(cut).savedCopy();
    EXPECT_EQ(cutCopy.scanComplete, false);
    EXPECT_TRUE(read(encoded(cutCopy)).scanCutShort);

    // An excerpt alone is enough to set the flag; a notice with neither trigger nor excerpt leaves
    // it false.
    GuardNotice::Init excerpt = init();
    excerpt.excerpt = Excerpt{1, {"a"}, {}};
    EXPECT_TRUE(GuardNotice(excerpt).savedCopy().evidenceWithheldOnSave);
    EXPECT_FALSE(notice().savedCopy().evidenceWithheldOnSave);
}

TEST(GuardNotice, MovedFollowsTheFileAndDropsWhatBelongedToTheOldPath) {
    const std::string from = "/Users/ann/Downloads/a.pkg";
    // The new name contains U+202E, an invisible character that reverses the direction of the text
    // after it. The subject must keep it, since it is part of the real path, while the shown
    // detail becomes `b.pkg` without it.
    const std::string to = "/Users/ann/Downloads/b\u202E.pkg";
    struct Case {
        const char* name;
        std::optional<std::string> detail;
        std::optional<std::string> expected;
    };
    // The detail changes only when it equals the old file name. From `a.pkg` it becomes `b.pkg`;
    // `Detail` is some other text and stays, and an absent detail is not filled in.
    const Case cases[] = {
        {"detail is the old name", "a.pkg", "b.pkg"},
        {"another detail", "Detail", "Detail"},
        {"no detail", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardNotice::Init i = init();
        i.detail = c.detail;
        i.nativePreviewReceipt = NativePreviewReceipt::make();
        GuardNotice n(i);
        n.repoWorktree = worktreeMembership();
        n.repoHighDisplay = RepoHighDisplay{{}, true};
        n.repoLiveHighRows = std::make_shared<RepoLiveHighRows>();
        n.repoTrustLimit = std::make_shared<RepoLiveTrustLimit>(RepoTrustLimit::membershipUnread);
        n.repoPresentationVersion = "v";
        n.repoProjectEvidence = RepoProjectEvidence{};

        const GuardNotice m = n.moved(FileMove{from, to});
        EXPECT_EQ(m.subject, NoticeSubject::file(*FileURL::fromPath(to, false)));
        EXPECT_EQ(m.detail, c.expected);
        // The id and the occurrence stay the same, so the moved copy still counts as the same
        // notice raised once, not as a new one.
        EXPECT_EQ(m.id, n.id);
        EXPECT_EQ(m.title, n.title);
        EXPECT_EQ(m.occurrence, n.occurrence);
        EXPECT_FALSE(m.nativePreviewReceipt);
        EXPECT_FALSE(m.repoWorktree);
        EXPECT_FALSE(m.repoHighDisplay);
        EXPECT_FALSE(m.repoLiveHighRows);
        EXPECT_FALSE(m.repoTrustLimit);
        EXPECT_FALSE(m.repoPresentationVersion);
        EXPECT_FALSE(m.repoProjectEvidence);

        // Another file, or a move to the same place, leaves the notice as it was.
        for (const FileMove& none : {FileMove{"/Users/ann/Downloads/c.pkg", to}, FileMove{from, from}}) {
            // Neither move applies: one starts at a different file and the other ends where it
            // began. The receipt and the worktree, which a real move drops, show that nothing was
            // removed.
            const GuardNotice same = n.moved(none);
            EXPECT_EQ(same.detail, c.detail);
            EXPECT_TRUE(same.nativePreviewReceipt);
            EXPECT_TRUE(same.repoWorktree);
        }
    }
}

TEST(GuardNotice, WithOutcomeReplacesOnlyTheOutcome) {
    FindingFactsFields fields;
    fields.repoFindings = fixtures::repoFindings(9);
    GuardNotice n = notice();
    // Assigned after construction, so the nine findings are not bounded yet. `with` has to go
    // through the constructor to bring them down to six; copying the notice and setting the
    // outcome would leave nine.
    n.facts = FindingFacts(fields);  // unbounded, as a changed copy could hold them
    n.facts.outcome = "held";
    n.repoWorktree = worktreeMembership();
    n.repoHighDisplay = RepoHighDisplay{{}, true};
    n.repoLiveHighRows = std::make_shared<RepoLiveHighRows>();
    n.repoTrustLimit = std::make_shared<RepoLiveTrustLimit>(RepoTrustLimit::membershipUnread);
    n.repoPresentationVersion = "v";
    n.repoProjectEvidence = RepoProjectEvidence{};
    // The second value is absent and must clear the earlier "held", not leave it in place.
    for (const std::optional<std::string>& outcome : {std::optional<std::string>("notRun"), std::optional<std::string>()}) {
        const GuardNotice copy = n.with(outcome);
        EXPECT_EQ(copy.facts.outcome, outcome);
        ASSERT_TRUE(copy.facts.repoFindings);
        EXPECT_EQ(copy.facts.repoFindings->size(), 6u);  // bounded again
        // Only the facts may differ, so the original facts are put back before comparing. Equality
        // ignores the presentation fields, which is why they are checked separately below.
        GuardNotice expected = copy;
        expected.facts = n.facts;
        EXPECT_EQ(expected, n);  // every other field kept
        EXPECT_EQ(copy.repoWorktree, n.repoWorktree);
        EXPECT_EQ(copy.repoHighDisplay, n.repoHighDisplay);
        // This and the trust limit are shared pointers and compare by address: the copy must share
        // the same live objects, so that a later refresh reaches both notices.
        EXPECT_EQ(copy.repoLiveHighRows, n.repoLiveHighRows);
        EXPECT_EQ(copy.repoTrustLimit, n.repoTrustLimit);
        EXPECT_EQ(copy.repoPresentationVersion, n.repoPresentationVersion);
        EXPECT_EQ(copy.repoProjectEvidence, n.repoProjectEvidence);
    }
}

TEST(GuardNotice, FactsAreHeldBounded) {
    GuardNotice::Init i = init();
    FindingFactsFields fields;
    fields.repoFindings = fixtures::repoFindings(9);
    i.facts = FindingFacts(fields);
    const GuardNotice n(i);
    ASSERT_TRUE(n.facts.repoFindings);
    EXPECT_EQ(n.facts.repoFindings->size(), 6u);
    // The total still says 9 after the list is cut to 6, so the number of findings left out is not
    // lost.
    EXPECT_EQ(n.facts.repoFindingsTotal, 9);
    // Decoding bounds the facts again; that must change nothing in facts already bounded, the
    // total of 9 included.
    EXPECT_EQ(read(encoded(n)).facts, n.facts);
}

TEST(GuardNotice, SubjectIdentityIsCapturedWhenAsked) {
    testing::TempDir dir;
    // A real file is needed here, because the identity is read from the disk when the notice is
    // built.
    const std::string path = (dir.path() / "f").string();
    { std::ofstream(path) << "x"; }
    GuardNotice::Init i = init();
    i.subject = NoticeSubject::file(*FileURL::fromPath(path, false));
    i.captureMissingSubject = true;
    const GuardNotice captured(i);
    ASSERT_TRUE(captured.subjectID);
    EXPECT_EQ(captured.subjectID, ShownFile::ID::of(path));
    // Uses the identity stored when the notice was raised, together with the subject's path.
    EXPECT_EQ(captured.shownSubject(), (ShownFile{path, captured.subjectID}));
    i.captureMissingSubject = false;
    EXPECT_FALSE(GuardNotice(i).subjectID);
    // The clipboard has no file, so asking for a capture yields no identity and no shown subject,
    // and is not an error.
    i.subject = NoticeSubject::clipboard();
    i.captureMissingSubject = true;
    EXPECT_FALSE(GuardNotice(i).subjectID);
    EXPECT_FALSE(GuardNotice(i).shownSubject());
}

TEST(GuardNotice, SeedsNoticeOfAReportWithoutFindings) {
    // The file name has 305 characters (300 letters, a tab and `.png`), so the title can stay
    // within 255 only if the report's display name is shortened.
    const std::string longName = "/Users/ann/Desktop/" + std::string(300, 'n') + "\t.png";
    const ScanReport report(longName, fixtures::dateAt1970(1700000000.0), 0.5, FileIdentity{}, FileProvenance{},
                            SignatureInfo{SignatureStatus::adhoc(), std::nullopt}, std::nullopt, std::nullopt, {},
                            false, std::nullopt, false);
    const SeedsReportNoticeIdentity identity{uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF"), GuardNoticeOccurrence::issue()};
    const GuardNotice n = GuardNotice::seeds(report, identity);
    EXPECT_EQ(n.guardID, GuardID::seeds());
    EXPECT_EQ(n.kind, FindingKind::other);
    EXPECT_EQ(n.title, report.displayName());
    EXPECT_EQ(n.detail, report.displayName());
    EXPECT_LE(unicode::characterCount(n.title).value, 255);
    EXPECT_EQ(n.facts, FindingFacts{});
    EXPECT_FALSE(n.excerpt);
    EXPECT_EQ(n.occurrence, identity.occurrence);
    EXPECT_EQ(n.id, identity.noticeID);
    // Only the shown texts are shortened; the subject keeps the full path, tab included, so it
    // still points to the real file.
    EXPECT_EQ(n.subject.url(), FileURL::fromPath(longName, false));
}

TEST(RepoLiveTrustLimit, RefreshTellsObserversOfRealChangesOnly) {
    RepoLiveTrustLimit limit(RepoTrustLimit::membershipUnread);
    int told = 0;
    limit.observe([&told] { ++told; });
    EXPECT_EQ(limit.current(), RepoTrustLimit::membershipUnread);
    // The first re-read counts as a change even though the stored re-read value is already empty,
    // because `hasReread` turns true. From then on `current` gives the re-read value, here none,
    // and no longer falls back to the issued limit.
    limit.refresh(std::nullopt);
    EXPECT_EQ(limit.current(), std::nullopt);
    EXPECT_TRUE(limit.hasReread());
    EXPECT_EQ(told, 1);
    // The same limit again returns early, so the count stays at 1.
    limit.refresh(std::nullopt);
    EXPECT_EQ(told, 1);
    limit.refresh(RepoTrustLimit::membershipUnread);
    EXPECT_EQ(told, 2);
    // A refresh never touches the issued limit, which stays available beside the current one.
    EXPECT_EQ(limit.issued(), RepoTrustLimit::membershipUnread);
}

TEST(NoticeParts, OneKeyEnumerationsAndRedaction) {
    EXPECT_EQ(check_scope::toJson(CheckScope::openTime).dump(), R"({"openTime":{}})");
    // An unknown key next to a known case is ignored, but two known cases in one object, as in the
    // next check, are an error because neither can be preferred.
    EXPECT_EQ(ai_influence::fromJson(nlohmann::json::parse(R"({"corroborated":{},"x":1})")), AIInfluence::corroborated);
    EXPECT_THROW(check_scope::fromJson(nlohmann::json::parse(R"({"openTime":{},"openTimeSkipped":{}})")),
                 nlohmann::json::type_error);
    const Redacted<std::string> secret("hunter2");
    std::ostringstream out;
    out << secret;
    EXPECT_EQ(out.str(), "\u2039redacted\u203a");
    EXPECT_EQ(secret.description(), "\u2039redacted\u203a");
    EXPECT_EQ(secret.debugDescription(), secret.description());
    // `reveal` hands the value to the callback and returns the callback's result, here the 7
    // characters of the held text.
    EXPECT_EQ(secret.reveal([](const std::string& s) { return s.size(); }), 7u);
    // An exception thrown by the callback passes through `reveal` unchanged.
    EXPECT_THROW(secret.reveal([](const std::string&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
}

}  // namespace
}  // namespace tarnu
