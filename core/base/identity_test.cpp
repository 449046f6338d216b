/*
 * Checks the identity constants, the folder paths, containment, and the text helpers. The home
 * folder test changes HOME through a scoped object that puts the old value back, so later tests
 * see the variable as it was. Containment runs against a real tree of files and links in a
 * temporary folder, because its answer depends on where the links lead; the text tests are tables
 * or direct calls without files.
 */
#include "core/base/identity.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied at once, since the pointer from getenv may not survive the setenv below.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        // A variable that was absent before is removed again rather than left empty.
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Kept as a pointer, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(TarnuIdentity, Constants) {
    EXPECT_EQ(TarnuIdentity::bundleID, "com.korvanel.tarnu");
    ASSERT_EQ(TarnuIdentity::legacyBundleIDs.size(), 1u);
    EXPECT_EQ(TarnuIdentity::legacyBundleIDs[0], "com.valdrm.tarnu");
    ASSERT_EQ(TarnuIdentity::shippedBundleIDs.size(), 2u);
    EXPECT_EQ(TarnuIdentity::shippedBundleIDs[0], "com.korvanel.tarnu");
    EXPECT_EQ(TarnuIdentity::shippedBundleIDs[1], "com.valdrm.tarnu");
    EXPECT_EQ(TarnuIdentity::appName, "Tarnu");
    EXPECT_EQ(TarnuIdentity::quarantineAgent, "Tarnu");
    EXPECT_FALSE(TarnuIdentity::isAudit);
}

TEST(TarnuIdentity, ProductFoldersLieUnderTheHomeFolder) {
    const fs::path home = "/home/someone";
    EXPECT_EQ(TarnuIdentity::supportFolder(home), fs::path("/home/someone/Library/Application Support/Tarnu"));
    EXPECT_EQ(TarnuIdentity::cachesFolder(home), fs::path("/home/someone/Library/Caches/com.korvanel.tarnu"));
    EXPECT_EQ(TarnuIdentity::preferencesFolder(home), fs::path("/home/someone/Library/Preferences"));
    EXPECT_EQ(TarnuIdentity::configHome(home), home);
    EXPECT_EQ(TarnuIdentity::auditTestFolder(home), fs::path("/home/someone/Downloads/tarnu-audit"));
    EXPECT_TRUE(TarnuIdentity::mayChangeUserFile("/etc/passwd", home));
}

TEST(TarnuIdentity, HomeFolderComesFromHomeThenThePasswordDatabase) {
    {
        ScopedEnv env("HOME", "/tmp/some home");
        EXPECT_EQ(TarnuIdentity::homeFolder(), fs::path("/tmp/some home"));
    }
    // None of these gives an absolute path, so each falls through to the password database.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        ScopedEnv env("HOME", value);
        const fs::path home = TarnuIdentity::homeFolder();
        // The result depends on the machine's user, down to "/" without an entry, so only its
        // being absolute is checked.
        EXPECT_TRUE(home.is_absolute()) << home;
        EXPECT_NE(home, fs::path("relative/home"));
    }
}

TEST(CurrentUserEntry, IsTheRealUsersEntryInThePasswordDatabase) {
    const passwd* expected = ::getpwuid(::getuid());
    const auto entry = currentUserEntry();
    // Compared before the skip, so a user without an entry still proves that nullopt comes back.
    ASSERT_EQ(entry.has_value(), expected != nullptr);
    if (!expected) GTEST_SKIP() << "no password entry for this user";
    EXPECT_EQ(entry->homeFolder, expected->pw_dir ? expected->pw_dir : "");
    EXPECT_EQ(entry->loginShell, expected->pw_shell ? expected->pw_shell : "");
}

class IsInside : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "folder" / "sub");
        dir.write("folder/sub/file", "x");
        dir.write("outside", "x");
        // This link is passed as the folder, which is refused however the item resolves.
        fs::create_directory_symlink(dir / "folder", dir / "folder-link");
        fs::create_symlink(dir / "outside", dir / "folder" / "to-outside");
        // The target is never created. It would lie below the folder, so only the dangling-link
        // rule makes the answer false.
        fs::create_symlink(dir / "folder" / "missing", dir / "folder" / "dangling");
        // Also a link to the folder, but used in the item's path, where it is resolved:
        // "alias/sub/file" is "folder/sub/file".
        fs::create_directory_symlink(dir / "folder", dir / "alias");
    }
    fs::path p(std::string_view rel) const { return dir / rel; }
    TempDir dir;
};

TEST_F(IsInside, JudgesResolvedPaths) {
    struct Case {
        std::string item, folder;
        bool inside;
    };
    // In "folder/new/deeper" the parent is missing too: it is resolved as far as "folder" and
    // keeps "new", so the item still lands below.
    const std::vector<Case> cases = {
        {"folder/sub/file", "folder", true},
        {"folder/sub", "folder", true},
        {"folder", "folder", false},                 // equal paths
        {"folder/", "folder", false},                // equal after standardising
        {"folder/sub/../../outside", "folder", false},
        {"folder/sub/new-file", "folder", true},     // missing item, existing parent
        {"folder/new/deeper", "folder", true},       // missing parent too
        {"folder/to-outside", "folder", false},      // a link leading out
        {"folder/dangling", "folder", false},        // a link to nothing
        {"alias/sub/file", "folder", true},          // resolved item
        {"folder/sub/file", "folder-link", false},   // the folder is a link
        {"folderx/file", "folder", false},           // a sibling sharing a prefix
        {"outside", "folder", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item + " in " + c.folder);
        EXPECT_EQ(TarnuIdentity::isInside(p(c.item), p(c.folder)), c.inside);
    }
}

TEST_F(IsInside, EverythingElseIsBelowTheRoot) {
    // The prefix for the root is "/" and not "//", which no standard path would start with.
    EXPECT_TRUE(TarnuIdentity::isInside(p("folder/sub/file"), "/"));
    EXPECT_FALSE(TarnuIdentity::isInside("/", "/"));
}

TEST(PathMarks, MarksLineBreaksAndTabs) {
    struct Case {
        std::string in, out;
    };
    // Vertical tab and form feed take the line break mark; only "\t" takes the tab mark.
    const std::vector<Case> cases = {
        {"a\r\nb\tc", "a\u2424b\u2409c"},  // CR LF is one character
        {"plain/path", "plain/path"},
        {"", ""},
        {"a\nb\rc\vd\fe", "a\u2424b\u2424c\u2424d\u2424e"},
        {"x\u0085y\u2028z\u2029", "x\u2424y\u2424z\u2424"},
        {"\t\t", "\u2409\u2409"},
        {"e\u0301\n", "e\u0301\u2424"},  // other characters are kept whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(PathMarks::marked(c.in), c.out);
    }
}

TEST(Lowercased, MapsWithoutALocale) {
    EXPECT_EQ(lowercased("DOCM"), "docm");
    EXPECT_EQ(lowercased("Library/Application Support/Discord"), "library/application support/discord");
    // The only input here beyond ASCII, so the only one that goes through ICU.
    EXPECT_EQ(lowercased("ÉTÉ"), "été");
    EXPECT_EQ(lowercased("I"), "i");  // not the Turkish dotless i
}

TEST(LexicalForm, DropsDotsAndEmptyPieces) {
    EXPECT_EQ(lexicalForm("/home/u/Downloads/x/../Telegram Desktop/y"), "/home/u/Downloads/Telegram Desktop/y");
    EXPECT_EQ(lexicalForm("//a/./b//"), "/a/b");
    EXPECT_EQ(lexicalForm("/../.."), "/");
    EXPECT_EQ(lexicalForm("a/b"), "/a/b");
    EXPECT_EQ(lexicalForm(""), "/");
}

}  // namespace
}  // namespace tarnu
