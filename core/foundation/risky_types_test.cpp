/*
 * Pins down the extension sets, the header tests and the decisions built on them, mostly through
 * tables of cases run in a loop with a trace naming the row. The set, header and opening tests
 * work on plain values and need no files. The Admits fixture adds a temporary directory and a
 * fixed list of data types, since that decision also depends on a file's type, mode and readable
 * bytes.
 */
#include "core/foundation/risky_types.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/content_types.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Turns pairs of hex digits into raw bytes, so "cafebabe" becomes four bytes. An odd last digit is
// dropped, and std::stoi throws if a pair does not start with a hex digit.
std::string hex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// The sizes catch an entry lost or repeated by mistake, since a set silently drops duplicates.
// Adding an extension means changing its count here and, for the four combined sets, the sum
// below.
TEST(RiskyTypes, SetsHaveTheirMembers) {
    EXPECT_EQ(RiskyTypes::diskImage().size(), 10u);
    EXPECT_EQ(RiskyTypes::executable().size(), 22u);
    EXPECT_EQ(RiskyTypes::interpreted().size(), 9u);
    EXPECT_EQ(RiskyTypes::ungateable().size(), 3u);
    EXPECT_EQ(RiskyTypes::archive().size(), 8u);
    EXPECT_EQ(RiskyTypes::document().size(), 6u);
    EXPECT_EQ(RiskyTypes::macroDocuments().size(), 3u);
    EXPECT_EQ(RiskyTypes::inProgressExtensions().size(), 5u);
    // dmg and iso are both executable and disk images.
    EXPECT_EQ(RiskyTypes::all().size(), 22u + 10u + 8u + 6u - 2u);
    // The subset checks matter because all() is not built from these smaller sets: an entry
    // missing from the larger set would not count as risky.
    for (const auto* part : {&RiskyTypes::interpreted(), &RiskyTypes::ungateable()})
        for (auto e : *part) EXPECT_TRUE(RiskyTypes::executable().contains(e)) << e;
    for (auto e : RiskyTypes::macroDocuments()) EXPECT_TRUE(RiskyTypes::document().contains(e)) << e;
    EXPECT_TRUE(RiskyTypes::diskImage().contains("asif"));
    EXPECT_TRUE(RiskyTypes::executable().contains("inetloc"));
    // Names of unfinished downloads are kept apart from the risky ones.
    EXPECT_FALSE(RiskyTypes::all().contains("tmp"));
}

TEST(RiskyTypes, ExtensionTestsLowerCaseTheLastComponent) {
    struct Case {
        std::string path;
        std::string extension;
        bool risky, ungateable, inProgress;
    };
    // Only the last dot of the last component counts: "a.tar.gz" gives "gz", and the dot in
    // "/d.app/inner" belongs to a parent folder, so "inner" has no extension.
    const std::vector<Case> cases = {
        {"/d/Setup.DMG", "dmg", true, false, false},
        {"/d/Thing.app/", "app", true, true, false},  // a bundle folder
        {"/d/a.tar.gz", "gz", true, false, false},
        {"/d/file.crdownload", "crdownload", false, false, true},
        {"/d/file.Part", "part", false, false, true},
        {"/d/README", "", false, false, false},
        {"/d/.zip", "", false, false, false},  // a hidden name, not an extension
        {"/d/trailing.", "", false, false, false},
        {"/d.app/inner", "", false, false, false},
        {"notes.PDF", "pdf", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RiskyTypes::pathExtension(c.path), c.extension);
        EXPECT_EQ(RiskyTypes::isRisky(c.path), c.risky);
        EXPECT_EQ(RiskyTypes::isUngateable(c.path), c.ungateable);
        EXPECT_EQ(RiskyTypes::isInProgress(c.path), c.inProgress);
    }
}

// Unlike the extension tests, this one compares the name exactly, without lower-casing it.
TEST(RiskyTypes, NpmManifestIsCaseSensitive) {
    EXPECT_TRUE(RiskyTypes::isNpmManifest("/p/package.json"));
    EXPECT_TRUE(RiskyTypes::isNpmManifest("package.json"));
    EXPECT_FALSE(RiskyTypes::isNpmManifest("/p/Package.json"));
    EXPECT_FALSE(RiskyTypes::isNpmManifest("/p/package.json.bak"));
}

TEST(RiskyTypes, MachOHeads) {
    struct Case {
        std::string head;
        bool machO;
    };
    // Each head is written as hex digits: eight for the magic, then eight for the count and eight
    // for the processor type. The count 2d is 45, the first value for which the processor type is
    // consulted.
    const std::vector<Case> cases = {
        {"feedface", true},
        {"feedfacf00", true},
        {"cefaedfe", true},
        {"cffaedfe", true},
        {"feedfa", false},                          // too short
        {"cafebabe", false},                        // universal, no count
        {"cafebabe000000", false},
        {"cafebabe00000002", true},
        {"cafebabf0000002c", true},                 // 44 is below 45
        {"cafebabe00000034", false},                // 52, no processor type
        {"cafebabe0000003401", false},
        {"cafebabe000000340100000c", true},         // ARM64
        {"cafebabe0000003400000007", true},         // x86
        {"cafebabe0000002d01000012", true},         // PowerPC 64
        {"cafebabe000000340200000c", true},         // ARM64_32
        {"cafebabe0000003400000008", false},
        {"7f454c46020101", false},                  // ELF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(RiskyTypes::isMachO(hex(c.head)), c.machO);
        // None of these heads starts with "#!", so both functions must agree on every row.
        EXPECT_EQ(RiskyTypes::isProgramHead(hex(c.head)), c.machO);
    }
    EXPECT_TRUE(RiskyTypes::isProgramHead("#!/bin/sh"));
    EXPECT_TRUE(RiskyTypes::isProgramHead("#!"));
    EXPECT_FALSE(RiskyTypes::isProgramHead("#"));
    EXPECT_FALSE(RiskyTypes::isProgramHead(""));
}

TEST(RiskyTypes, QuarantinesOnOpen) {
    // The magic alone settles this head; the four bytes after it are not read by isMachO.
    const std::string machO = hex("cffaedfe07000001");
    struct Case {
        std::string extension, head;
        bool quarantines;
    };
    // The rows follow the order of the checks. A Mach-O head wins even for "sh"; an interpreted
    // extension then answers false with or without "#!"; a "#!" head next needs a risky extension,
    // which "command" is and "txt" is not; whatever remains answers true, an empty head included.
    const std::vector<Case> cases = {
        {"sh", "#!/bin/sh\n", false},
        {"SH", "#!/bin/sh\n", false},
        {"command", "#!/bin/sh\n", true},
        {"txt", "#!/bin/sh\n", false},
        {"", "#!/bin/sh\n", false},
        {"sh", machO, true},
        {"txt", machO, true},
        {"sh", "echo hi", false},
        {"txt", "hello", true},
        {"", "", true},
        {"command", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension + " / " + c.head);
        EXPECT_EQ(RiskyTypes::quarantinesOnOpen(c.extension, c.head), c.quarantines);
    }
}

// opensSilently is a template that needs only these two members. It finds the enumeration through
// the type of `kind`, so the case name `unquarantined` must exist in it.
struct FakeFinding {
    enum class Kind { unquarantined, suspiciousScript };
    Kind kind;
    RiskLevel risk;
};

TEST(RiskyTypes, OpensSilently) {
    using K = FakeFinding::Kind;
    const FakeFinding lowUnquarantined{K::unquarantined, RiskLevel::low};
    struct Case {
        std::vector<std::string> extensions;
        std::vector<FakeFinding> findings;
        bool silent;
    };
    // The risk must equal low exactly, so `clean` is refused just as `medium` is. Two findings are
    // refused by their number alone, though each would pass by itself, and a macro extension
    // anywhere in the list refuses even when there are no findings.
    const std::vector<Case> cases = {
        {{"pdf"}, {}, true},
        {{}, {}, true},
        {{"DOCM"}, {}, false},
        {{"zip", "xlsm"}, {}, false},
        {{"pdf"}, {lowUnquarantined}, true},
        {{"pptm"}, {lowUnquarantined}, false},
        {{"pdf"}, {{K::unquarantined, RiskLevel::medium}}, false},
        {{"pdf"}, {{K::unquarantined, RiskLevel::clean}}, false},
        {{"pdf"}, {{K::suspiciousScript, RiskLevel::low}}, false},
        {{"pdf"}, {lowUnquarantined, lowUnquarantined}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RiskyTypes::opensSilently(cases[i].extensions, cases[i].findings), cases[i].silent);
    }
}

// GoogleTest builds a new fixture object for each test, so files written by one test do not reach
// the next.
class Admits : public ::testing::Test {
protected:
    const FixedContentTypes types{"txt", "png", "json", "js"};
    TempDir dir;
    const std::string machO = hex("cffaedfe0c000001");
};

TEST_F(Admits, JudgesFilesByExtensionTypeModeAndHead) {
    struct Case {
        std::string name, bytes;
        unsigned mode;
        bool admitted;
    };
    // Rows sharing the name "tool.weirdext" differ in mode or content, which shows that an unknown
    // extension needs both an execute bit and a program head. "photo.PNG" has both and is still
    // refused, because its lower-cased extension is a data type and that check comes first.
    const std::vector<Case> cases = {
        {"script", "#!/bin/sh\necho hi\n", 0644, true},     // extensionless, no execute bit
        {"program", machO, 0600, true},
        {"plain", "hello", 0755, false},                    // no program head
        {"notes.txt", "#!/bin/sh\n", 0755, false},          // a known data type
        {"photo.PNG", machO, 0755, false},
        {"package.json", "{}", 0600, true},                 // always, though json is a data type
        {"run.zip", "", 0600, true},                        // risky extension
        {"tool.weirdext", "#!/bin/sh\n", 0644, false},      // unknown type, no execute bit
        {"tool.weirdext", "#!/bin/sh\n", 0744, true},
        {"tool.weirdext", "#!/bin/sh\n", 0601, true},       // any execute bit
        {"tool.weirdext", "plain text", 0755, false},
        {"empty", "", 0755, false},
    };
    for (const auto& c : cases) {
        // The mode is printed in decimal, so 0644 shows as 420 in a failure message.
        SCOPED_TRACE(c.name + " " + std::to_string(c.mode));
        const fs::path p = dir.write(c.name, c.bytes, c.mode);
        EXPECT_EQ(RiskyTypes::admits(p, types), c.admitted);
        // Several rows reuse one name, so each file is removed before the next is written with its
        // own mode.
        fs::remove(p);
    }
}

TEST_F(Admits, RefusesWhatIsNotARegularFile) {
    const fs::path program = dir.write("program", machO, 0755);
    // The target would be admitted by itself, having no extension and a Mach-O head, so the
    // refusal must come from examining the link.
    fs::create_symlink(program, dir / "link");
    EXPECT_FALSE(RiskyTypes::admits(dir / "link", types));  // a link to a program
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(RiskyTypes::admits(dir / "folder", types));
    // Without an extension the pipe's mode is not considered; the regular-file check alone turns
    // it away, before anything tries to open it.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0755), 0);
    EXPECT_FALSE(RiskyTypes::admits(dir / "pipe", types));
    fs::create_directory(dir / "sub");
    // A directory with the manifest's name shows that the regular-file check runs before the
    // manifest is accepted.
    fs::create_directory(dir / "sub/package.json");
    EXPECT_FALSE(RiskyTypes::admits(dir / "sub/package.json", types));
    EXPECT_FALSE(RiskyTypes::admits(dir / "missing", types));
    // A risky extension is admitted before the file is looked at.
    EXPECT_TRUE(RiskyTypes::admits(dir / "missing.pkg", types));
}

TEST_F(Admits, AnUnreadableFileHasAnEmptyHead) {
    // A process that bypasses permissions would read the "#!" and admit the file, so the
    // expectation below would not hold.
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "file permissions are bypassed";
    // Mode 0311 gives the owner write and execute but no read, so lstat succeeds and the open
    // fails. The head stays empty and the file is refused despite its "#!" content.
    const fs::path p = dir.write("locked", "#!/bin/sh\n", 0311);
    EXPECT_FALSE(RiskyTypes::admits(p, types));
}

}  // namespace
}  // namespace tarnu
