/*
 * Checks the folding rules on small notices built by two helpers, mostly as tables of named cases.
 * A typical test starts from a pair that folds or nests and changes one thing at a time, so a
 * failure points at the rule that broke. The remaining tests pin the path arithmetic behind
 * nesting and the JSON form of an identity. The helpers give notices with different ids different
 * content keys, so a test that wants equal keys copies one over.
 */
#include "core/repo-notices/repo_waiting_fold.h"

#include <gtest/gtest.h>

#include "core/repo-notices/repo_notice_test_support.h"

namespace tarnu {
namespace {

using namespace tarnu::testing;
using Fold = std::optional<RepoWaitingFold>;

// The kind is fixed, so findings made here are told apart by file and risk. The default of high
// matches the notices to which later cases append a finding.
RepoNoticeFinding finding(const std::string& file, RiskLevel risk = RiskLevel::high) {
    RepoNoticeFinding f;
    f.kind = FindingKind::other;
    f.risk = risk;
    f.file = file;
    return RepoNoticeFinding::make(f);
}

// A repository notice about /w/app listing findings in the named files.
GuardNotice listing(std::uint8_t id, std::vector<std::string> files, RiskLevel risk, bool openTime,
                    const std::string& root = "/w/app") {
    GuardNotice notice = projectNotice(id, root);
    notice.risk = risk;
    // Without the flag the scope stays as projectNotice() left it, which the cases below treat as
    // a full check.
    if (openTime)
        notice.checkScope = CheckScope::openTime;
    // Each finding takes the notice's risk at this point. A test that later lowers the notice's
    // risk leaves its findings as they were.
    std::vector<RepoNoticeFinding> findings;
    for (const auto& file : files)
        findings.push_back(finding(file, risk));
    notice.facts.repoFindings = findings;
    // Ids 1 and 2 give "key-1" and "key-2", which keeps a pair from folding on equal keys before
    // the rule under test is reached.
    notice.contentKey = "key-" + std::to_string(id);
    return notice;
}

TEST(RepoWaitingFold, ContentKeysAndSubjects) {
    GuardNotice w = listing(1, {"a"}, RiskLevel::high, false);
    GuardNotice c = listing(2, {"b"}, RiskLevel::low, true);
    // With the key shared, the different file, risk and scope must not matter.
    c.contentKey = w.contentKey;
    EXPECT_EQ(RepoWaitingFold::of(w, c), RepoWaitingFold::replace())
        << "equal keys, all else different";
    GuardNotice pw = w, pc = c;
    // Both guards change together, since two different guards would already rule out a fold.
    pw.guardID = pc.guardID = GuardID::paste();
    EXPECT_EQ(RepoWaitingFold::of(pw, pc), RepoWaitingFold::replace()) << "any guard";

    // A missing key on either side prevents a fold, so both argument orders are tried.
    GuardNotice keyless = c;
    keyless.contentKey.reset();
    EXPECT_EQ(RepoWaitingFold::of(w, keyless), Fold{});
    EXPECT_EQ(RepoWaitingFold::of(keyless, w), Fold{});
    // This copy still has the same key as the waiting notice, which shows that the subject is
    // checked before the key; the next case shows the same for the guard.
    GuardNotice other = c;
    other.subject = NoticeSubject::project(folder("/w/other"));
    EXPECT_EQ(RepoWaitingFold::of(w, other), Fold{});
    GuardNotice guard = c;
    guard.guardID = GuardID::paste();
    EXPECT_EQ(RepoWaitingFold::of(w, guard), Fold{});

    // A file subject folds only on an equal key.
    GuardNotice fw = listing(1, {"a"}, RiskLevel::high, false),
                fc = listing(2, {"a"}, RiskLevel::medium, true);
    // With the project subject this pair would be absorbed, as high covers medium and both list
    // "a". The file subject stops it earlier.
    fw.subject = fc.subject = NoticeSubject::file(*FileURL::fromPath("/w/app/x", false));
    EXPECT_EQ(RepoWaitingFold::of(fw, fc), Fold{});
}

TEST(RepoWaitingFold, FullAndOpenTimeChecks) {
    using R = RiskLevel;
    struct Case {
        const char* name;
        GuardNotice waiting;
        GuardNotice copy;
        Fold fold;
    };
    // Lists everything the waiting notice has, so its medium risk against high is the one reason
    // not to fold.
    GuardNotice cutLower = listing(2, {"a", "b"}, R::medium, false);
    cutLower.scanCutShort = true;
    // Matches the waiting risk and lists more than "a", so it gets past the cut-short check; both
    // sides are open-time, and it replaces.
    GuardNotice cutCovering = listing(2, {"a", "b", "c"}, R::high, true);
    cutCovering.scanCutShort = true;
    // In the cases with both full or both open-time, neither the lower risk nor the unrelated file
    // "z" prevents the replacement, because lists are compared only when one side has a scope and
    // the other has none.
    const std::vector<Case> cases = {
        {"open-time medium beside full high", listing(1, {"a", "b"}, R::high, false),
         listing(2, {"a"}, R::medium, true), RepoWaitingFold::absorb()},
        {"open-time lists more",
         listing(1, {"a", "b"}, R::high, false),
         listing(2, {"a", "c"}, R::medium, true),
         {}},
        {"risks swapped",
         listing(1, {"a", "b"}, R::medium, false),
         listing(2, {"a"}, R::high, true),
         {}},
        {"full covers open-time", listing(1, {"a"}, R::medium, true),
         listing(2, {"a", "b"}, R::high, false), RepoWaitingFold::replace()},
        {"full misses a finding",
         listing(1, {"a"}, R::medium, true),
         listing(2, {"b"}, R::high, false),
         {}},
        {"both full", listing(1, {"a"}, R::high, false), listing(2, {"z"}, R::low, false),
         RepoWaitingFold::replace()},
        {"both open-time", listing(1, {"a"}, R::high, true), listing(2, {"z"}, R::low, true),
         RepoWaitingFold::replace()},
        {"cut short below the waiting risk", listing(1, {"a"}, R::high, false), cutLower, {}},
        {"cut short but covering", listing(1, {"a"}, R::high, true), cutCovering,
         RepoWaitingFold::replace()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RepoWaitingFold::of(c.waiting, c.copy), c.fold) << c.name;

    // An empty list counts as listing the notice's own identity.
    GuardNotice empty = listing(3, {}, R::medium, true);
    // Differs from the notice above only in having no list at all instead of an empty one.
    GuardNotice none = empty;
    none.facts.repoFindings.reset();
    EXPECT_EQ(RepoWaitingFold::identities(empty), RepoWaitingFold::identities(none));
    EXPECT_EQ(RepoWaitingFold::identities(none),
              RepoWaitingFold::Identities{RepoWaitingFold::identity(none)});
    // Neither notice lists findings, so each stands for its own identity, and these are equal.
    // High over medium then lets the full check absorb the open-time copy.
    GuardNotice ownFull = none;
    ownFull.checkScope.reset();
    ownFull.risk = R::high;
    ownFull.contentKey = "other";
    EXPECT_EQ(RepoWaitingFold::of(ownFull, empty), RepoWaitingFold::absorb());
}

TEST(RepoWaitingFold, SameFindings) {
    const GuardNotice a = listing(1, {"x", "y"}, RiskLevel::high, false);
    // Reversed order and a repeated "x" must make no difference, as both lists become the same
    // set.
    GuardNotice b = listing(2, {"y", "x", "x"}, RiskLevel::high, false);
    b.contentKey = a.contentKey;
    EXPECT_TRUE(RepoWaitingFold::sameFindings(a, b));
    struct Case {
        const char* name;
        std::function<void(GuardNotice&)> change;
    };
    // Each change breaks one condition of the base pair, which is shown to match just above.
    const std::vector<Case> cases = {
        {"risk", [](GuardNotice& n) { n.risk = RiskLevel::medium; }},
        {"scope", [](GuardNotice& n) { n.checkScope = CheckScope::openTime; }},
        {"content key", [](GuardNotice& n) { n.contentKey = "other"; }},
        {"no content key", [](GuardNotice& n) { n.contentKey.reset(); }},
        {"findings", [](GuardNotice& n) { n.facts.repoFindings->push_back(finding("z")); }},
        {"guard", [](GuardNotice& n) { n.guardID = GuardID::paste(); }},
        {"kind", [](GuardNotice& n) { n.kind = FindingKind::devSecret; }},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next.
        GuardNotice changed = b;
        c.change(changed);
        EXPECT_FALSE(RepoWaitingFold::sameFindings(a, changed)) << c.name;
    }
}

TEST(RepoWaitingFold, NestedListings) {
    // The inner root adds the prefix "sub", so "src/x.js" is looked up as "sub/src/x.js". The
    // unrelated "top.js" shows that the outer list may hold more.
    const GuardNotice outer =
        listing(1, {"sub/src/x.js", "top.js"}, RiskLevel::high, false, "/w/app");
    const GuardNotice inner = listing(2, {"src/x.js"}, RiskLevel::high, false, "/w/app/sub");
    EXPECT_TRUE(RepoWaitingFold::listsNested(inner, outer));

    struct Case {
        const char* name;
        std::function<void(GuardNotice&)> change;
    };
    // Only the inner notice is altered. The findings total of 1 equals the length of its list and
    // must still be refused.
    const std::vector<Case> cases = {
        {"root equal to the outer",
         [](GuardNotice& n) { n.subject = NoticeSubject::project(folder("/w/app")); }},
        {"root outside",
         [](GuardNotice& n) { n.subject = NoticeSubject::project(folder("/w/other/sub")); }},
        {"a look-alike prefix",
         [](GuardNotice& n) { n.subject = NoticeSubject::project(folder("/w/apple/sub")); }},
        {"no file", [](GuardNotice& n) { (*n.facts.repoFindings)[0].file.reset(); }},
        {"count of two", [](GuardNotice& n) { (*n.facts.repoFindings)[0].count = 2; }},
        {"a findings total", [](GuardNotice& n) { n.facts.repoFindingsTotal = 1; }},
        {"a lower-bound total",
         [](GuardNotice& n) { n.facts.repoFindingsTotalIsLowerBound = true; }},
        {"scan cut short", [](GuardNotice& n) { n.scanCutShort = true; }},
        {"another risk",
         [](GuardNotice& n) { (*n.facts.repoFindings)[0].risk = RiskLevel::medium; }},
        {"another unconfirmed flag",
         [](GuardNotice& n) { (*n.facts.repoFindings)[0].versionUnconfirmed = true; }},
        {"another scope", [](GuardNotice& n) { n.checkScope = CheckScope::openTime; }},
        {"no subject identity", [](GuardNotice& n) { n.subjectID.reset(); }},
        {"a finding not listed",
         [](GuardNotice& n) { n.facts.repoFindings->push_back(finding("other.js")); }},
    };
    for (const auto& c : cases) {
        GuardNotice changed = inner;
        c.change(changed);
        EXPECT_FALSE(RepoWaitingFold::listsNested(changed, outer)) << c.name;
    }
    GuardNotice higherInner = inner;
    higherInner.risk = RiskLevel::high;
    // Only the notice's own risk drops; its findings stay high, so the entries would still match
    // and the refusal comes from comparing the two notices.
    GuardNotice lowerOuter = outer;
    lowerOuter.risk = RiskLevel::medium;
    EXPECT_FALSE(RepoWaitingFold::listsNested(higherInner, lowerOuter)) << "outer risk below inner";
}

TEST(RepoWaitingFold, NestedPaths) {
    struct Case {
        const char* inner;
        const char* outer;
        std::optional<std::string> path;
    };
    // Covers an outer root with a trailing slash, dot pieces resolved before comparing
    // ("pkg/../sub" becomes "sub"), an equal root, a sibling with the same beginning, and a
    // parent.
    const std::vector<Case> cases = {
        {"/w/app/sub", "/w/app", "sub"},
        {"/w/app/pkg/web", "/w/app/", "pkg/web"},
        {"/w/app/./pkg/../sub", "/w/app", "sub"},
        {"/w/app", "/w/app", std::nullopt},
        {"/w/apple", "/w/app", std::nullopt},
        {"/w", "/w/app", std::nullopt},
        // Bytes, not canonically equivalent text: a decomposed "é" is another
        // folder than a precomposed one.
        {"/w/caf\xC3\xA9/sub", "/w/cafe\xCC\x81", std::nullopt},
        {"/w/cafe\xCC\x81/sub", "/w/cafe\xCC\x81", "sub"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RepoWaitingFold::nestedPath(folder(c.inner), folder(c.outer)), c.path)
            << c.inner << " in " << c.outer;
    }
}

TEST(RepoWaitingFold, IdentityJson) {
    RepoWaitingFold::Identity kindOnly;
    kindOnly.kind = FindingKind::devSecret;
    EXPECT_EQ(kindOnly.toJson().dump(), R"({"kind":"devSecret"})");

    // Count is set before host on purpose of the expected text below, where host still comes
    // first: key order follows toJson(), not the order of assignment.
    RepoWaitingFold::Identity full = kindOnly;
    full.rule = "R1";
    full.file = "a.js";
    full.count = 3;
    full.host = "h.example";
    EXPECT_EQ(full.toJson().dump(),
              R"({"kind":"devSecret","rule":"R1","file":"a.js","host":"h.example","count":3})");
    EXPECT_NE(full, kindOnly);
    // Unequal values may share a hash in general; this pins that the added fields do reach the
    // hash for this pair.
    EXPECT_NE(full.hashValue(), kindOnly.hashValue());
}

}  // namespace
}  // namespace tarnu
