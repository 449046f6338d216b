/*
 * Pins the vocabulary and the text formats with literal tables, from single tokens up to whole
 * lists. The expected strings are written out in full, so a renamed word, a changed separator or a
 * new order fails here. Each test covers the empty input of the list functions it calls as well as
 * the filled one.
 */
#include "repogate/check/repo_gap_summary.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using namespace RepoGapSummary;
using Reason = CheckupUnreadReason;

// The last rows guard the edges of the rules: "fileX" lacks the colon and so is no file token,
// while bare "dataless" is matched as a word, not by its prefix.
TEST(RepoGapSummary, CategoriesOfTokens) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"dataless:a/b", "dataless"},
        {"unreadable:src/", "unreadable"},
        {"file:big.js", "file"},
        {"font and image files", "fontsAndImages"},
        {"directory-listing-cut", "walk"},
        {"walk", "walk"},
        {"deadline", "deadline"},
        {"bytes", "bytes"},
        {"reachable", "reachable"},
        {"runPath", "runPath"},
        {"dataless", "dataless"},
        {"workspaces", "workspaces"},
        {"cancelled", "cancelled"},
        {"unknown", "unknown"},
        {"run-input:x.js", "other"},
        {"readmes", "other"},
        {"fileX", "other"},
    };
    for (const auto& [token, want] : cases) EXPECT_EQ(category(token), want) << token;
    EXPECT_EQ(categoryWords().size(), 9u);

    // Five tokens shrink to three words: both files merge, and the cut directory listing joins
    // "walk".
    EXPECT_EQ(categories({"walk", "file:a", "deadline", "directory-listing-cut", "file:b"}, true, false),
              (std::vector<std::string>{"deadline", "file", "walk"}));
    EXPECT_TRUE(categories({}, false, false).empty());
    EXPECT_EQ(categories({}, true, false), std::vector<std::string>{"unknown"});
    EXPECT_EQ(categories({}, true, true), std::vector<std::string>{"commands"});
    // An unrecognised token still counts as a gap, so "unknown" is not added beside "other".
    EXPECT_EQ(categories({"readmes"}, true, true), (std::vector<std::string>{"commands", "other"}));
}

TEST(RepoGapSummary, UnreadReasons) {
    for (const std::string word :
         {"deadline", "walk", "bytes", "reachable", "runPath", "fontsAndImages", "workspaces", "commands"}) {
        EXPECT_EQ(unreadReason(word), Reason::recentPartOnly) << word;
    }
    EXPECT_EQ(unreadReason("file"), Reason::sizeCap);
    EXPECT_EQ(unreadReason("cancelled"), Reason::stopped);
    for (const std::string word : {"dataless", "other", "unreadable", "unknown"}) {
        EXPECT_EQ(unreadReason(word), Reason::unreadable) << word;
    }
    EXPECT_EQ(unreadReasons({}, true), std::set<Reason>{Reason::unreadable});
    EXPECT_TRUE(unreadReasons({}, false).empty());
    EXPECT_EQ(unreadReasons({"file", "walk", "deadline"}, true), (std::set<Reason>{Reason::recentPartOnly, Reason::sizeCap}));
    // "file:a" counts once although it appears twice, and "unreadable:file:c" does not count
    // because the prefix must open the token.
    EXPECT_EQ(fileGapCount({"file:a", "file:b", "file:a", "walk", "unreadable:file:c"}), 2u);
}

TEST(RepoGapSummary, CountTexts) {
    EXPECT_EQ(countText({}), "none");
    EXPECT_EQ(countText({{"walk", 2}, {"bytes", 1}}), "bytes=1,walk=2");
    EXPECT_EQ(scanReasonText({}), "none");
    // The input is listed in the opposite order to show that the output order does not come from
    // the caller.
    EXPECT_EQ(scanReasonText({{RepoScanReason::fingerprint, 2}, {RepoScanReason::noEntry, 1}}),
              "no-entry=1 fingerprint=2");
    EXPECT_EQ(scanReasonText({{RepoScanReason::folderScope, 3}, {RepoScanReason::rules, 1}}),
              "rules=1 folder-scope=3");
}

}  // namespace
}  // namespace tarnu
