/*
 * Exercises the three matching functions from inputs with a known answer. The two finding tests
 * change their Inits step by step and build fresh notices for each expectation, so an expectation
 * depends on the changes above it and the statements cannot be reordered freely. The trust and
 * move tests use tables instead, whose rows are independent and identify themselves in the failure
 * text.
 */
#include "core/guard-host/notice_matching.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/guard-host/host_values_test_support.h"

namespace tarnu {
namespace {

using namespace host_values_test;
using host_records::sameFinding;

GuardNotice::Init repoInit(std::uint8_t id) {
    auto init = base(id, GuardID::repo(), NoticeSubject::project(url("/Users/ann/src/app", true)));
    return init;
}

// The two notices differ in id, kind, count and content key and still match, because a project key
// makes only the check scope count. The scopes then go through one set, both equal, and both set
// but different.
TEST(NoticeMatching, SameFindingOfARepositoryProject) {
    const FindingKey key{GuardID::repo(), NoticeSubject::project(url("/Users/ann/src/app", true))};
    auto a = repoInit(1);
    a.kind = FindingKind::other;
    a.facts.count = 1;
    a.contentKey = "a";
    auto b = repoInit(2);
    b.kind = FindingKind::exposure;
    b.facts.count = 2;
    EXPECT_TRUE(sameFinding(notice(a), notice(b), key));
    b.checkScope = CheckScope::openTime;
    EXPECT_FALSE(sameFinding(notice(a), notice(b), key));
    a.checkScope = CheckScope::openTime;
    EXPECT_TRUE(sameFinding(notice(a), notice(b), key));
    a.checkScope = CheckScope::openTimeSkipped;
    EXPECT_FALSE(sameFinding(notice(a), notice(b), key));
}

TEST(NoticeMatching, SameFindingElsewhere) {
    // The notices below are about the shell, not this file. That does not matter, since
    // sameFinding takes the guard and subject from the key alone.
    const FindingKey key{GuardID::agent(), NoticeSubject::agentConfig(url("/Users/ann/.x/c.json"))};
    // A repository guard key about something other than a project compares as any other.
    const FindingKey repoFile{GuardID::repo(), NoticeSubject::file(url("/Users/ann/x"))};
    auto a = base(1, GuardID::agent());
    auto b = base(2, GuardID::agent());
    a.facts.entry = "hook";
    b.facts.entry = "hook";
    // This kind and the scope on the next line would each defeat the full comparison; the shared
    // entry "hook" keeps it from being reached.
    a.kind = FindingKind::agentConfig;
    b.checkScope = CheckScope::openTime;
    EXPECT_TRUE(sameFinding(notice(a), notice(b), key));
    b.facts.entry = "other";
    EXPECT_FALSE(sameFinding(notice(a), notice(b), key));
    // An entry against none is tried in both orders, because either side alone must lead to the
    // entry rule.
    b.facts.entry.reset();
    EXPECT_FALSE(sameFinding(notice(a), notice(b), key));
    EXPECT_FALSE(sameFinding(notice(b), notice(a), key));

    auto c = base(3);
    auto d = base(4);
    c.facts.count = 1;
    d.facts.count = 1;
    EXPECT_TRUE(sameFinding(notice(c), notice(d), key));
    EXPECT_TRUE(sameFinding(notice(c), notice(d), repoFile));
    d.contentKey = "k";
    EXPECT_FALSE(sameFinding(notice(c), notice(d), key));
    c.contentKey = "k";
    EXPECT_TRUE(sameFinding(notice(c), notice(d), key));
    d.kind = FindingKind::exposure;
    EXPECT_FALSE(sameFinding(notice(c), notice(d), key));
    d.kind = c.kind;
    d.facts.count = 2;
    EXPECT_FALSE(sameFinding(notice(c), notice(d), key));
    // Put back so that the check scope set next is the only field compared that differs from c.
    d.facts.count = 1;
    d.checkScope = CheckScope::openTime;
    EXPECT_FALSE(sameFinding(notice(c), notice(d), repoFile));
}

TEST(NoticeMatching, OffersProjectTrust) {
    auto trusting = repoInit(1);
    trusting.actions = {GuardAction::dismiss, GuardAction::trustProject};
    // A default ID is enough, since offersProjectTrust asks only whether one is present.
    trusting.subjectID = ShownFile::ID{};
    trusting.occurrence = GuardNoticeOccurrence{uuid(9)};
    EXPECT_TRUE(offersProjectTrust(notice(trusting)));
    struct Case {
        const char* name;
        void (*change)(GuardNotice::Init&);
    };
    // Every row breaks one condition of a notice that was just accepted, so a row that fails
    // points at the condition no longer tested.
    const std::vector<Case> cases = {
        {"with a check scope", [](GuardNotice::Init& i) { i.checkScope = CheckScope::openTime; }},
        {"without a file identity", [](GuardNotice::Init& i) { i.subjectID.reset(); }},
        {"without a specified occurrence",
         [](GuardNotice::Init& i) { i.occurrence = GuardNoticeOccurrence::unspecified(); }},
        {"without the trust action", [](GuardNotice::Init& i) { i.actions = {GuardAction::dismiss}; }},
        {"of another guard", [](GuardNotice::Init& i) { i.guardID = GuardID::downloads(); }},
        {"about a file", [](GuardNotice::Init& i) { i.subject = NoticeSubject::file(url("/Users/ann/src/app")); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row; otherwise a later row could be refused because of an earlier
        // change.
        auto init = trusting;
        c.change(init);
        EXPECT_FALSE(offersProjectTrust(notice(init))) << c.name;
    }
}

TEST(NoticeMatching, KeepsPlace) {
    const std::string home = "/Users/ann";
    struct Case {
        const char* from;
        const char* to;
        bool keeps;
    };
    // The /System/Volumes/Data row reaches the same home by another spelling, with the folder name
    // in another case, and must still find one place. The relative row shows that such paths are
    // refused outright: their common folder would otherwise give true.
    const std::vector<Case> cases = {
        {"/tmp/a", "/tmp/b", true},                                          // a rename, no place needed
        {"/tmp/x/../a", "/tmp/b", true},                                     // standardised first
        {"/Users/ann/Downloads/a", "/Users/ann/Downloads/sub/a", true},      // one place
        {"/Users/ann/Downloads/a", "/Users/ann/Desktop/a", false},           // two places
        {"/Users/ann/Downloads/a", "/Users/ann/a", false},                   // to no place
        {"/tmp/a", "/var/a", false},                                         // neither has one
        {"/Users/ann/downloads/a", "/System/Volumes/Data/Users/ann/Downloads/b/a", true},
        {"relative/a", "relative/b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keepsPlace(FileMove{c.from, c.to}, home), c.keeps) << c.from << " -> " << c.to;
}

}  // namespace
}  // namespace tarnu
