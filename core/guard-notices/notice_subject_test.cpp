/*
 * Checks the JSON form, URL lookup, equality, hashing and decoding errors of notice subjects.
 * everyCase supplies one subject for each variant alternative, in variant order, and several tests
 * rely on those positions. Expected JSON is compared as exact text, so a renamed or reordered
 * member fails.
 */
#include "core/guard-notices/notice_subject.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

// With folder set the URL ends in a slash, which makes it a different URL from the same path
// without it.
FileURL url(const char* path, bool folder = false) { return *FileURL::fromPath(path, folder); }

// fill changes the identity and folder changes only the directory, so a test can vary one without
// the other. The added "/x" is a child whose containing folder is the one given.
PathOmissionSubject omission(const char* folder, std::uint8_t fill = 0) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return PathOmissionSubject{.kind = PathOmissionKind::launchAgentProgram,
                               .identity = OmissionIdentity::device(*OpaqueOmissionID::make(bytes)),
                               .directory = SafeOmissionDirectory::containing(std::string(folder) + "/x")};
}

// Returns the error text, or "" when decoding succeeds. Only JSON exceptions are caught, so a
// PackIdentityError escaping from a bad check id would fail the test.
std::string failure(const char* text) {
    try {
        NoticeSubject::fromJson(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
    return "";
}

// A new case belongs at its variant position, with a matching golden string; the indexes used in
// the URL test depend on this order.
std::vector<NoticeSubject> everyCase() {
    return {NoticeSubject::file(url("/Users/ann/Downloads/a b.zip")),
            NoticeSubject::browserExtension("chrome", "abc", "Helper"),
            NoticeSubject::clipboard(),
            NoticeSubject::shell(),
            NoticeSubject::project(url("/Users/ann/src/app", true)),
            NoticeSubject::agentConfig(url("/Users/ann/.claude/settings.json")),
            NoticeSubject::agentPlugin("market", "plug", PluginSource::verified("d1"), url("/Users/ann/.x/p", true)),
            NoticeSubject::deviceCheck(*CheckID::posture("firewall")),
            NoticeSubject::pathColumnOmission(omission("/Users/ann/Library/LaunchAgents"))};
}

TEST(NoticeSubject, GoldenJsonAndRoundTrip) {
    const std::vector<std::string> golden = {
        R"({"file":{"_0":"file:///Users/ann/Downloads/a%20b.zip"}})",
        R"({"browserExtension":{"browser":"chrome","extensionID":"abc","name":"Helper"}})",
        R"({"clipboard":{}})",
        R"({"shell":{}})",
        R"({"project":{"root":"file:///Users/ann/src/app/"}})",
        R"({"agentConfig":{"file":"file:///Users/ann/.claude/settings.json"}})",
        R"({"agentPlugin":{"marketplace":"market","name":"plug","source":{"verified":{"digest":"d1"}},"reveal":"file:///Users/ann/.x/p/"}})",
        R"({"deviceCheck":{"_0":"tarnu/posture/firewall"}})",
        R"({"pathColumnOmission":{"_0":{"kind":"launchAgentProgram","identity":{"device":{"_0":{"bytes":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}}},"directory":{"spelling":"/Users/ann/Library/LaunchAgents"}}}})",
    };
    const auto subjects = everyCase();
    // Fatal on failure, because the loop indexes golden by the size of subjects.
    ASSERT_EQ(subjects.size(), golden.size());
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        SCOPED_TRACE(golden[i]);
        EXPECT_EQ(subjects[i].toJson().dump(), golden[i]);
        // nlohmann::json keeps object members sorted by key, so this also shows that decoding does
        // not depend on the order in which they were written.
        const NoticeSubject back = NoticeSubject::fromJson(nlohmann::json::parse(golden[i]));
        EXPECT_EQ(back, subjects[i]);
        EXPECT_EQ(std::hash<NoticeSubject>{}(back), std::hash<NoticeSubject>{}(subjects[i]));
        // Needed besides the equality check: an omission's folder is ignored by ==, so only the
        // text shows that it survived.
        EXPECT_EQ(back.toJson().dump(), golden[i]);
    }
}

TEST(NoticeSubject, UrlOfEachCase) {
    const auto s = everyCase();
    EXPECT_EQ(s[0].url(), url("/Users/ann/Downloads/a b.zip"));
    EXPECT_EQ(s[4].url(), url("/Users/ann/src/app", true));
    EXPECT_EQ(s[5].url(), url("/Users/ann/.claude/settings.json"));
    EXPECT_EQ(s[6].url(), url("/Users/ann/.x/p", true));
    // These positions are the extension, clipboard, shell, device check and omission, none of
    // which has a URL.
    for (std::size_t i : {1, 2, 3, 7, 8}) EXPECT_FALSE(s[i].url()) << i;
}

TEST(NoticeSubject, Equality) {
    EXPECT_NE(NoticeSubject::file(url("/a/b")), NoticeSubject::file(url("/a/b", true)));  // trailing slash
    EXPECT_NE(NoticeSubject::agentPlugin("m", "n", PluginSource::verified("d"), url("/r")),
              NoticeSubject::agentPlugin("m", "n", PluginSource::unverified(), url("/r")));
    // Same kind and identity, different folders: the subjects must be equal and so must their
    // hashes. Changing only the fill byte below makes them differ.
    const auto a = NoticeSubject::pathColumnOmission(omission("/one"));
    const auto b = NoticeSubject::pathColumnOmission(omission("/two"));
    EXPECT_EQ(a, b);  // the folder takes no part
    EXPECT_EQ(std::hash<NoticeSubject>{}(a), std::hash<NoticeSubject>{}(b));
    EXPECT_NE(a, NoticeSubject::pathColumnOmission(omission("/one", 1)));
    EXPECT_NE(NoticeSubject::clipboard(), NoticeSubject::shell());
    const auto all = everyCase();
    // A set as large as the list means no two cases compare equal.
    EXPECT_EQ(std::unordered_set<NoticeSubject>(all.begin(), all.end()).size(), all.size());
}

TEST(NoticeSubject, DecodingNeedsExactlyOneCaseAndItsWholePayload) {
    // Two known cases and none at all give the same message. "Shell" counts as none, because case
    // names are matched exactly.
    for (const char* bad : {R"({"file":{"_0":"file:///a"},"shell":{}})", R"({})", R"({"Shell":{}})"})
        EXPECT_NE(failure(bad).find("Invalid number of keys found, expected one."), std::string::npos) << bad;
    // Unknown members are ignored both beside the case and inside its payload.
    EXPECT_EQ(NoticeSubject::fromJson(nlohmann::json::parse(R"({"shell":{"x":1},"other":2})")), NoticeSubject::shell());
    // Covers payloads that are not objects, missing members such as reveal, values of the wrong
    // type, strings that are not file URLs or check ids, and a root that is an array.
    for (const char* bad : {
             R"({"clipboard":"x"})",
             R"({"clipboard":null})",
             R"({"agentPlugin":{"marketplace":"m","name":"n","source":{"unverified":{}}}})",
             R"({"file":{"url":"file:///a"}})",
             R"({"file":{"_0":"/a"}})",
             R"({"file":{"_0":"https://example.com/a"}})",
             R"({"file":"file:///a"})",
             R"({"deviceCheck":{"_0":"not a check"}})",
             R"({"browserExtension":{"browser":"c","extensionID":1,"name":"n"}})",
             R"({"pathColumnOmission":{"_0":{"kind":"launchAgentProgram"}}})",
             "[]",
         })
        EXPECT_NE(failure(bad), "") << bad;
}

}  // namespace
}  // namespace tarnu
