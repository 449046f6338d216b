/*
 * Tests the rule that picks which copies of open-time notices a full check of the same project
 * replaces, and the source and project-root queries it rests on. Successors are varied against one
 * fixed copy, then copies against one fixed successor, and last come whole lists in which copies
 * share an id. Both tables start from a pair that does match, so an empty answer points to the
 * property a case changed.
 */
#include "core/repo-notices/repo_notice_pending_copy.h"

#include <gtest/gtest.h>

#include "core/repo-notices/repo_notice_test_support.h"

namespace tarnu {
namespace {

using namespace tarnu::testing;
using Copy = RepoNoticePendingCopy;
using Source = Copy::Source;

// value() relies on make() accepting the spelling, so pass well-formed catalog and pack names.
PackKey pack(const char* catalog, const char* name) {
    return PackKey::make(CatalogID::make(catalog).value(), PackID::make(name).value()).value();
}

// Community lanes differ if either the catalog or the pack name does. A copy held on the own lane
// is also distinct from Source::ownLane(), though neither counts as external.
TEST(RepoNoticePendingCopy, SourcesAndRoots) {
    EXPECT_EQ(Source::held(NoticeLane::community(pack("acme", "org.one"))),
              Source::held(NoticeLane::community(pack("acme", "org.one"))));
    EXPECT_NE(Source::held(NoticeLane::community(pack("acme", "org.one"))),
              Source::held(NoticeLane::community(pack("acme", "org.two"))));
    EXPECT_NE(Source::held(NoticeLane::community(pack("acme", "org.one"))),
              Source::held(NoticeLane::community(pack("other", "org.one"))));
    EXPECT_NE(Source::held(NoticeLane::own()), Source::ownLane());

    const struct {
        Source source;
        bool external;
    } lanes[] = {
        {Source::held(NoticeLane::own()), false},
        {Source::held(NoticeLane::external()), true},
        {Source::held(NoticeLane::community(pack("acme", "org.one"))), true},
        {Source::ownLane(), false},
        {Source::presenter(), false},
        {Source::checkup(), false},
    };
    // The variant index in the failure message says which kind of source failed.
    for (const auto& c : lanes)
        EXPECT_EQ(c.source.isExternal(), c.external) << c.source.value.index();

    EXPECT_EQ(Copy::projectRoot(projectNotice(1)), folder("/w/p"));
    // projectRoot() needs both the repository guard and a project subject; each of the next two
    // notices lacks one of them.
    GuardNotice other = projectNotice(1);
    other.guardID = GuardID::paste();
    EXPECT_EQ(Copy::projectRoot(other), std::nullopt);
    GuardNotice file = projectNotice(1);
    file.subject = NoticeSubject::file(*FileURL::fromPath("/w/p/x", false));
    EXPECT_EQ(Copy::projectRoot(file), std::nullopt);
}

TEST(RepoNoticePendingCopy, SuccessorsThatReplaceNothing) {
    const std::vector<Copy> copies = {{openTimeNotice(1), Source::presenter()}};
    // The unchanged successor replaces the copy; without this baseline the empty answers below
    // would prove nothing.
    ASSERT_EQ(Copy::replacedCopies(copies, projectNotice(9)).size(), 1u);

    struct Case {
        const char* name;
        std::function<void(GuardNotice&)> change;
    };
    const std::vector<Case> cases = {
        {"no trust action", [](GuardNotice& n) { n.actions.clear(); }},
        {"check scope", [](GuardNotice& n) { n.checkScope = CheckScope::openTime; }},
        {"no subject identity", [](GuardNotice& n) { n.subjectID.reset(); }},
        {"unspecified occurrence",
         [](GuardNotice& n) { n.occurrence = GuardNoticeOccurrence::unspecified(); }},
        {"another guard", [](GuardNotice& n) { n.guardID = GuardID::paste(); }},
        {"not a project", [](GuardNotice& n) { n.subject = NoticeSubject::shell(); }},
    };
    for (const auto& c : cases) {
        GuardNotice successor = projectNotice(9);
        c.change(successor);
        EXPECT_TRUE(Copy::replacedCopies(copies, successor).empty()) << c.name;
    }
    // An empty list of copies gives an empty answer even for a successor that qualifies.
    EXPECT_TRUE(Copy::replacedCopies({}, projectNotice(9)).empty());
}

TEST(RepoNoticePendingCopy, CopiesThatStay) {
    // Id 9 matters to the first case: an open-time notice with the same id stays, although its
    // project and file match.
    const GuardNotice successor = projectNotice(9);
    struct Case {
        const char* name;
        std::function<GuardNotice()> notice;
    };
    const std::vector<Case> cases = {
        {"successor's own id",
         [] {
             GuardNotice n = openTimeNotice(9);
             return n;
         }},
        {"full check", [] { return projectNotice(1); }},
        {"another project", [] { return openTimeNotice(1, "/w/q"); }},
        {"another content stamp",
         [] {
             GuardNotice n = openTimeNotice(1);
             // The project still matches; the file identity alone differs.
             n.subjectID = fileID(11);
             return n;
         }},
        {"no subject identity",
         [] {
             GuardNotice n = openTimeNotice(1);
             n.subjectID.reset();
             return n;
         }},
        {"unspecified occurrence",
         [] {
             GuardNotice n = openTimeNotice(1);
             n.occurrence = GuardNoticeOccurrence::unspecified();
             return n;
         }},
        {"another guard",
         [] {
             GuardNotice n = openTimeNotice(1);
             n.guardID = GuardID::paste();
             return n;
         }},
        {"a file subject",
         [] {
             GuardNotice n = openTimeNotice(1);
             // The path equals the project folder, so it is the kind of subject that keeps this
             // copy.
             n.subject = NoticeSubject::file(*FileURL::fromPath("/w/p", false));
             return n;
         }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Copy::replacedCopies({{c.notice(), Source::presenter()}}, successor).empty())
            << c.name;
    }
}

TEST(RepoNoticePendingCopy, CopiesOfOneIdDecideTogether) {
    const GuardNotice successor = projectNotice(9);
    const GuardNotice a = openTimeNotice(1);
    GuardNotice aChanged = a;
    // Id and project stay equal; a different title is enough to make the notices unequal.
    aChanged.title = "changed";
    const GuardNotice b = openTimeNotice(2);

    // One external copy keeps every copy of its id, whatever their sources.
    const std::vector<Copy> blocked = {{a, Source::presenter()},
                                       {a, Source::checkup()},
                                       {a, Source::ownLane()},
                                       {a, Source::held(NoticeLane::own())},
                                       {a, Source::held(NoticeLane::external())},
                                       {b, Source::presenter()}};
    // Positions 0 to 4 share id 1 and position 4 is external, so the group is unsound and all five
    // stay; id 2 has a group of its own and position 5 is replaced.
    EXPECT_EQ(Copy::replacedIndexes(blocked, successor), (std::vector<std::size_t>{5}));

    // Copies that disagree in any field keep each other.
    EXPECT_EQ(Copy::replacedIndexes(
                  {{a, Source::presenter()}, {aChanged, Source::checkup()}, {b, Source::checkup()}},
                  successor),
              (std::vector<std::size_t>{2}));

    // Every place of an agreeing notice is replaced, in list order, and the
    // same list gives the same answer again.
    const std::vector<Copy> agreeing = {
        {b, Source::checkup()}, {a, Source::presenter()}, {b, Source::ownLane()}};
    const auto once = Copy::replacedCopies(agreeing, successor);
    // Both copies of b agree and a stands alone, so nothing is left out; comparing with the list
    // itself also checks the order.
    EXPECT_EQ(once, agreeing);
    EXPECT_EQ(Copy::replacedCopies(agreeing, successor), once);
}

}  // namespace
}  // namespace tarnu
