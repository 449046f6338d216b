/*
 * Pins the message and tag bytes, since saved host states hold tags that must still match after a
 * restart. Subjects go through `message` and `make`, mostly under the test `key()`, and the
 * results are compared with golden text, literal JSON or each other. The remaining cases cover a
 * subject that gets no tag, alone and within a set, and the key's fixed purpose.
 */
#include "core/guard-host/dismissal_tag.h"

#include <unordered_set>

#include <gtest/gtest.h>

#include "core/guard-host/guard_host_support.h"
#include "core/guard-host/host_values_test_support.h"

namespace tarnu {
namespace {

using namespace host_values_test;

// One line per subject case: name, message, tag under `key()`. Tags are
// stored in saved host states: these bytes never change.
TEST(DismissalTag, MessagesAndTagsOfEverySubjectCaseArePinned) {
    std::string lines;
    for (const auto& [name, subject] : everySubject()) {
        const auto message = DismissalTag::message(GuardID::downloads(), subject);
        const auto tag = DismissalTag::make(GuardID::downloads(), subject, key());
        // Checked before the dereferences below; a subject case without a tag stops the test.
        ASSERT_TRUE(message && tag) << name;
        lines += std::string(name) + "\t" + *message + "\t" + *tag + "\n";
    }
    // Drops the newline after the last entry. `everySubject()` must not be empty, as `pop_back` on
    // an empty string is undefined.
    lines.pop_back();
    EXPECT_EQ(lines, fixtures::golden("dismissal_tags.txt", lines));
}

TEST(DismissalTag, MessageIsCompactSortedWithBareSlashes) {
    const auto message =
        DismissalTag::message(GuardID::downloads(), NoticeSubject::file(url("/Users/ann/Downloads/x")));
    // Writing a slash as \/ would be equally valid JSON but other bytes, and so another tag.
    EXPECT_EQ(message, R"({"guardID":"downloads","subject":{"file":{"_0":"file:///Users/ann/Downloads/x"}}})");
    const auto plugin = DismissalTag::message(
        GuardID::agent(), NoticeSubject::agentPlugin("m", "n", PluginSource::verified("d"), url("/a/b", true)));
    // Keys of nested objects sorted too; the reveal location is the root.
    EXPECT_EQ(plugin,
              R"({"guardID":"agent","subject":{"agentPlugin":{"marketplace":"m","name":"n","reveal":"file:///",)"
              R"("source":{"verified":{"digest":"d"}}}}})");
}

TEST(DismissalTag, StableCopyDecidesWhichSubjectsShareATag) {
    // Dereferences unchecked, so it is only for subjects whose texts are well-formed UTF-8.
    const auto tag = [](const NoticeSubject& s, const GuardID& g = GuardID::agent()) {
        return *DismissalTag::make(g, s, key());
    };
    const auto plugin = [](const char* market, const char* name, PluginSource source, const char* reveal) {
        return NoticeSubject::agentPlugin(market, name, std::move(source), url(reveal, true));
    };
    const auto a = plugin("m", "n", PluginSource::verified("d"), "/one");
    EXPECT_EQ(tag(a), tag(plugin("m", "n", PluginSource::verified("d"), "/two")));
    EXPECT_NE(tag(a), tag(plugin("m2", "n", PluginSource::verified("d"), "/one")));
    EXPECT_NE(tag(a), tag(plugin("m", "n2", PluginSource::verified("d"), "/one")));
    EXPECT_NE(tag(a), tag(plugin("m", "n", PluginSource::unverified(), "/one")));

    const auto o = NoticeSubject::pathColumnOmission(omission("/Users/ann/A"));
    // A different path alone keeps the tag; a change in the later arguments does not.
    EXPECT_EQ(tag(o), tag(NoticeSubject::pathColumnOmission(omission("/Users/ann/B"))));
    EXPECT_NE(tag(o), tag(NoticeSubject::pathColumnOmission(omission("/Users/ann/A", 7, false))));
    EXPECT_NE(tag(o), tag(NoticeSubject::pathColumnOmission(omission("/Users/ann/A", 8))));

    // Another guard, another key.
    EXPECT_NE(tag(a), tag(a, GuardID::repo()));
    EXPECT_NE(tag(a), *DismissalTag::make(GuardID::agent(), a, key(2)));
    for (const auto& [name, subject] : everySubject()) {
        const std::string t = tag(subject);
        // SHA-256 yields 32 bytes, written as two hexadecimal digits each.
        EXPECT_EQ(t.size(), 64u) << name;
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    }
}

TEST(DismissalTag, TextThatIsNotUtf8GivesNoTag) {
    // The byte 0xFF never occurs in UTF-8, so this subject has no message to hash.
    const auto bad = NoticeSubject::browserExtension("chrome", "id", "bad\xff");
    EXPECT_EQ(DismissalTag::make(GuardID::extensions(), bad, key()), std::nullopt);

    const std::unordered_set<NoticeSubject> subjects = {bad, NoticeSubject::shell(), NoticeSubject::clipboard()};
    const auto tags = guard_host_support::dismissalTags(subjects, GuardID::extensions(), key());
    // Counted first, because the set comparison below would hide a tag returned twice.
    ASSERT_EQ(tags.size(), 2u);
    std::unordered_set<std::string> expected = {*DismissalTag::make(GuardID::extensions(), NoticeSubject::shell(), key()),
                                                *DismissalTag::make(GuardID::extensions(), NoticeSubject::clipboard(), key())};
    EXPECT_EQ(std::unordered_set<std::string>(tags.begin(), tags.end()), expected);
}

TEST(DismissalTag, KeyPurposeIsFixed) {
    // Another purpose would derive another key, and the tags already saved would no longer match.
    EXPECT_EQ(DismissalTag::keyPurpose, "tarnu.dismissals.v1");
}

}  // namespace
}  // namespace tarnu
