/*
 * Checks the extension tables against glob text held in memory, against files in a temporary
 * folder and against the machine's own database. The parsing tests go through fromText() and so
 * need no file. The system test depends on what is installed and is skipped where the database is
 * absent.
 */
#include "platform/content_types.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;

// Each line exercises one parsing rule, and the cases below rely on them. The inode type for
// "mixed" comes before the data type, so a table that kept only the first would fail.
constexpr std::string_view kGlobs = R"(# This file was automatically generated
80:text/html:*.html
50:text/plain:*.txt
50:image/png:*.png
50:application/x-sharedlib:*.so.[0-9]*
50:text/x-c++src:*.C:cs
50:text/x-csrc:*.c
10:application/x-thing:*.thing:cs,foo
50:inode/directory:*.folderonly
50:inode/mount-point:*.mixed
50:application/x-mixed:*.mixed
50:application/x-windows:*.win
50:text/x-readme:README
50:application/x-star:*
50:application/x-q:*.a?c
malformed line
50:no-glob
50::*.notype
)";

TEST(MimeGlobContentTypes, ReadsSimpleExtensionGlobs) {
    // The CR LF line is joined on here; were the CR kept, the key would be "crlf\r" and the lookup
    // would fail.
    const auto types = MimeGlobContentTypes::fromText(std::string(kGlobs) + "50:application/x-windows:*.crlf\r\n");
    struct Case {
        std::string extension;
        bool declared;
    };
    const std::vector<Case> cases = {
        {"txt", true},   {"TXT", true},      {"html", true},  {"png", true},
        {"c", true},     {"C", true},        // *.c is case-insensitive, so C matches it too
        {"thing", true}, {"THING", false},   // case-sensitive glob
        {"mixed", true},                     // one of its types is data
        {"folderonly", false},               // only an inode type
        {"so", false},   {"a?c", false},     {"abc", false},  // wildcard globs name no extension
        {"", false},     {"readme", false},  {"notype", false},
        {"crlf", true},  {"weirdext123", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(types.declaresDataType(c.extension), c.declared);
    }
}

TEST(MimeGlobContentTypes, CaseSensitiveGlobsMatchExactly) {
    // Without the "*.c" line of kGlobs, nothing caseless can answer for "c".
    const auto types = MimeGlobContentTypes::fromText("50:text/x-c++src:*.C:cs\n");
    EXPECT_TRUE(types.declaresDataType("C"));
    EXPECT_FALSE(types.declaresDataType("c"));
}

TEST(MimeGlobContentTypes, MissingFileDeclaresNothing) {
    testing::TempDir dir;
    const MimeGlobContentTypes missing(dir / "globs2");
    EXPECT_EQ(missing.declaredCount(), 0u);
    EXPECT_FALSE(missing.declaresDataType("txt"));

    // A folder can be opened for reading, so this reaches the regular-file check, unlike the
    // missing path above.
    fs::create_directory(dir / "folder");
    EXPECT_EQ(MimeGlobContentTypes(dir / "folder").declaredCount(), 0u);

    const MimeGlobContentTypes file(dir.write("globs2", "50:text/plain:*.txt\n", 0644));
    EXPECT_TRUE(file.declaresDataType("txt"));
}

TEST(SystemContentTypes, KnowsCommonDataTypes) {
    if (!fs::exists("/usr/share/mime/globs2")) GTEST_SKIP() << "shared-mime-info is not installed";
    const ContentTypes& types = systemContentTypes();
    for (const char* e : {"txt", "png", "json", "pdf", "html", "js", "jpg", "md"}) EXPECT_TRUE(types.declaresDataType(e)) << e;
    for (const char* e : {"", "weirdext123", "tarnu-none"}) EXPECT_FALSE(types.declaresDataType(e)) << e;
    // Comparing addresses shows that both calls return one shared table.
    EXPECT_EQ(&types, &systemContentTypes());
}

TEST(FixedContentTypes, DeclaresExactlyItsTable) {
    // Unlike the parsed tables, this double does not fold case, so "TXT" is not found.
    const FixedContentTypes types{"txt"};
    EXPECT_TRUE(types.declaresDataType("txt"));
    EXPECT_FALSE(types.declaresDataType("TXT"));
    EXPECT_FALSE(types.declaresDataType(""));
    EXPECT_FALSE(FixedContentTypes().declaresDataType("txt"));
}

}  // namespace
}  // namespace tarnu
