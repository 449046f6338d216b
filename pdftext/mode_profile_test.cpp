// The profiles' exact texts, and that the sandbox reads them.
#include "pdftext/mode_profile.h"

#include <gtest/gtest.h>

#include "platform/sandbox.h"

namespace tarnu::pdftext {
namespace {

// Written out in full instead of being built from the code under test, so a change to a rule in
// modeProfile has to be made here as well. The folder is fixed as /opt/t.
const std::string base =
    "(version 1)(deny default)\n"
    "(allow file-read* (subpath \"/System\") (subpath \"/usr/lib\") (subpath \"/usr/share\") (subpath "
    "\"/Library/Fonts\")\n"
    "    (subpath \"/private/var/db/timezone\") (literal \"/dev/null\") (literal \"/dev/urandom\") (literal "
    "\"/dev/random\")\n"
    "    (subpath \"/opt/t\"))\n"
    "(allow signal (target self))\n"
    "(deny process-info*)\n"
    "(allow process-info* (target self))";

// Follows base directly, with no newline between them, and ends inside a profile comment.
const std::string recognition =
    "(allow sysctl-read (sysctl-name \"hw.memsize\"))  ; else the GPU driver aborts: \"getSystemMemorySize(): "
    "Verification failed\"\n"
    "(allow mach-lookup (global-name \"com.apple.appleneuralengine\"))  ; else Vision fails (nilError)\n"
    "(allow mach-lookup (global-name \"com.apple.MTLCompilerService\"))  ; else 0 lines read\n"
    "(allow mach-lookup (global-name \"com.apple.bsd.dirhelper\"))  ; else Vision fails (nilError)\n"
    "(allow mach-lookup (global-name \"com.apple.coremedia.videodecoder\"))  ; HEIC is HEVC: else it decodes blank, "
    "read as no text\n"
    "(allow iokit-open (iokit-user-client-class \"IOSurfaceRootUserClient\"))  ; else Vision fails (nilError)\n"
    "(allow iokit-open (iokit-user-client-class \"AGXDeviceUserClient\"))  ; the GPU; else 0 lines read\n"
    "(allow iokit-open (iokit-user-client-class \"H11ANEInDirectPathClient\"))  ; the Neural Engine; else CoreML "
    "fails\n"
    "(allow iokit-open (iokit-user-client-class \"IOSurfaceAcceleratorClient\"))  ; speed only: else 390 ms a "
    "screen, not 145";

// Starts with the newline that closes the last comment of recognition.
const std::string cache =
    "\n(allow file-read* (subpath \"/c/M\"))  ; else .accurate fails on macOS 27 (nilError)\n"
    "(allow file-read-metadata (literal \"/var\"))  ; Foundation spells the cache /var/folders, a link to "
    "/private/var";

TEST(ModeProfileTest, GoldenTexts) {
    EXPECT_EQ(modeProfile(PDFTextMode::pdf, "/opt/t", std::nullopt), base);
    // A cache folder is passed on purpose: outside ocr it must leave the text unchanged.
    EXPECT_EQ(modeProfile(PDFTextMode::pages, "/opt/t", "/ignored"), base);
    EXPECT_EQ(modeProfile(PDFTextMode::ocr, "/opt/t", std::nullopt), base + recognition);
    EXPECT_EQ(modeProfile(PDFTextMode::ocr, "/opt/t", "/c/M"), base + recognition + cache);
    EXPECT_EQ(previewProfile(),
              "(version 1)(deny default)\n"
              "(allow file-read* (subpath \"/System\") (subpath \"/usr/lib\") (subpath \"/usr/share\")\n"
              "    (literal \"/dev/null\") (literal \"/dev/urandom\") (literal \"/dev/random\"))\n"
              "(allow signal (target self))\n"
              "(deny process-info*)\n"
              "(allow process-info* (target self))");
}

TEST(ModeProfileTest, PathLiterals) {
    // A space needs no escape inside the quotes.
    EXPECT_EQ(profilePathLiteral("/a b"), "\"/a b\"");
    EXPECT_EQ(profilePathLiteral("/a\"b"), "\"/a\\\"b\"");
    EXPECT_EQ(profilePathLiteral("/a\\b"), "\"/a\\\\b\"");
    // Backslashes first: a quote's own escape is not doubled.
    EXPECT_EQ(profilePathLiteral("\\\""), "\"\\\\\\\"\"");
}

TEST(ModeProfileTest, EveryProfileParsesAndGrantsReadingOnly) {
    // The folder holds spaces, quotes and a backslash, so parsing also tests the escaping.
    // previewProfile returns a view and is copied into a string so that the list has one element
    // type.
    for (const std::string& text :
         {modeProfile(PDFTextMode::pdf, "/opt/a \"q\" \\ b", std::nullopt),
          modeProfile(PDFTextMode::ocr, "/opt/t", "/c/M"), std::string(previewProfile())}) {
        auto parsed = sandbox::parse(text);
        // Stops the test on a parse error, before the result is dereferenced below.
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_FALSE(parsed->exec);
        for (const auto& grant : parsed->grants) EXPECT_FALSE(grant.execute) << grant.path;
    }
    // The same text was parsed in the loop, where a failure would have ended the test, so the
    // result is used without another check.
    auto pdf = sandbox::parse(modeProfile(PDFTextMode::pdf, "/opt/a \"q\" \\ b", std::nullopt));
    // The folder is the last path in the file-read rule, hence back(). The expected path is the
    // unescaped one, so parse must undo what profilePathLiteral did.
    EXPECT_EQ(pdf->grants.back(), (sandbox::Profile::Grant{"/opt/a \"q\" \\ b", true, false}));
}

TEST(ModeProfileTest, ProgramFolderIsThisProgramsFolder) {
    const std::string folder = programFolder();
    ASSERT_FALSE(folder.empty());
    // Only the root may end in a slash.
    EXPECT_EQ(folder.back() == '/', folder == "/");
    // Takes the part after the last slash, so "/x/tests" gives "tests". The test program must
    // therefore be run from a folder of that name.
    EXPECT_EQ(folder.substr(folder.rfind('/') + 1), "tests");
}

}  // namespace
}  // namespace tarnu::pdftext
