/*
 * Checks file URLs in both directions, from path to stored text and back, then the standard form
 * and byte-wise equality.
 */
#include "core/foundation/file_url.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

TEST(FileURL, WritesThePersistedText) {
    struct Case {
        std::string path;
        bool folder;
        std::string text;
    };
    // The second and third rows differ only in the trailing slash and must give the same text, so
    // a folder's slash is never doubled.
    const Case cases[] = {
        {"/", true, "file:///"},
        {"/Users/me/my project", true, "file:///Users/me/my%20project/"},
        {"/Users/me/my project/", true, "file:///Users/me/my%20project/"},
        {"/tmp/a+b#c?d%e", false, "file:///tmp/a%2Bb%23c%3Fd%25e"},
        {"/tmp/caf\xc3\xa9", false, "file:///tmp/caf%C3%A9"},
        {"/tmp/~x-y_z.js", false, "file:///tmp/~x-y_z.js"},
    };
    for (const auto& c : cases) {
        const auto url = FileURL::fromPath(c.path, c.folder);
        ASSERT_TRUE(url) << c.path;
        EXPECT_EQ(url->text(), c.text);
        EXPECT_EQ(url->isDirectory(), c.folder);
    }
    EXPECT_FALSE(FileURL::fromPath("", true));
    EXPECT_FALSE(FileURL::fromPath("relative/x", false));
    // The explicit length keeps the NUL inside the string; a bare literal would end at "/a" and be
    // accepted.
    EXPECT_FALSE(FileURL::fromPath(std::string("/a\0b", 4), false));
}

TEST(FileURL, ReadsBackItsTextAndRefusesOtherURLs) {
    for (std::string text : {"file:///Users/me/my%20project/", "file:///tmp/a%2Bb", "file:///"}) {
        const auto url = FileURL::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->text(), text);
    }
    // Other spellings of the same URL read as the one encoding.
    EXPECT_EQ(FileURL::parse("file://localhost/tmp/a b/")->text(), "file:///tmp/a%20b/");
    // The scheme matches in any case, and %7e comes back as a plain "~" because that byte is never
    // encoded.
    EXPECT_EQ(FileURL::parse("FILE:///tmp/%7e")->text(), "file:///tmp/~");
    // The last three fail on a malformed escape, a missing scheme, and an escape that decodes to
    // NUL.
    for (std::string text : {"", "https://example.com/", "file://host/tmp", "file:///tmp/x?y", "file:///tmp#f",
                             "file:///bad%zz", "/tmp/plain", "file:///a%00b"}) {
        EXPECT_FALSE(FileURL::parse(text)) << text;
    }
}

TEST(FileURL, PathAndStandardForm) {
    const auto url = *FileURL::fromPath("/a/./b//c/../d", true);
    EXPECT_EQ(url.path(), "/a/./b//c/../d");
    EXPECT_EQ(url.standardized().text(), "file:///a/b/d/");
    // Surplus ".." pieces are ignored at the root.
    EXPECT_EQ(FileURL::fromPath("/../..", true)->standardized().text(), "file:///");
    EXPECT_EQ(FileURL::fromPath("/", true)->path(), "/");
    EXPECT_EQ(FileURL::fromPath("/x y", false)->path(), "/x y");
}

TEST(FileURL, EqualityIsOnTheBytesOfTheText) {
    const auto composed = *FileURL::fromPath("/tmp/caf\xc3\xa9", false);
    const auto decomposed = *FileURL::fromPath("/tmp/cafe\xcc\x81", false);
    EXPECT_NE(composed, decomposed);
    EXPECT_NE(*FileURL::fromPath("/tmp/x", true), *FileURL::fromPath("/tmp/x", false));
    // The lowercase escapes are rewritten in uppercase on parsing, so the third URL equals the
    // composed one and two remain.
    std::unordered_set<FileURL> set{composed, decomposed, *FileURL::parse("file:///tmp/caf%c3%a9")};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace tarnu
