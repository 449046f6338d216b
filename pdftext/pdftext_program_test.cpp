// The program over real pipes: the command line, the preview entry's
// replies and refusals, and the document modes' output and statuses.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/foundation/sanitizer_build.h"
#include "helperkit/preview_png_helper.h"
#include "pdftext/test_pdf.h"
#include "pdftext/model_cache.h"
#include "pdftext/ocr_image.h"
#include "pdftext/test_images.h"
#include "pdftext/test_png.h"
#include "tests/support/temp_dir.h"
#include "tests/support/piped_child.h"

namespace tarnu::pdftext {
namespace {

using testing::PipedChild;
using testing::readyFrame;

// Standard output in full, and the value PipedChild::wait gave, which the tests compare with exit
// statuses such as 64 and 65.
struct Outcome {
    std::string out;
    int status;
};

// The input is written whole and closed before any output is read, and output is read to its end
// before the wait, since a child stuck on a full output pipe could not exit. The result of write
// is not checked: a child that refuses its arguments may be gone before it reads anything.
Outcome run(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{TARNU_PDFTEXT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    PipedChild child(argv);
    child.write(input);
    child.closeInput();
    Outcome r{child.readAll(), 0};
    r.status = child.wait();
    return r;
}

// Builds the 12 bytes that follow the ready frame in a preview reply: width, height and bytes per
// row for a picture, as in 1024, 512, 4096, or zero, a failure code and zero for a refusal.
std::string words(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return testpng::word(a) + testpng::word(b) + testpng::word(c);
}

// For the tests that need the confined modes to run. The argument tests below use plain TEST
// instead, so they expect status 64 even on a kernel that cannot confine.
class PDFTextProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps googletest from running the test body, so the body may take
        // a confining kernel for granted.
        if (!testing::kernelConfines()) GTEST_SKIP() << "this kernel lacks Landlock or seccomp: tarnu-pdftext exits";
    }
};

TEST(PDFTextArgumentsProgramTest, UsageFaultsExit64WithNothingWritten) {
    // Each list breaks one rule: no mode, a mode in the wrong case, a number too few or too many,
    // or an argument where preview-png takes none. In the last three, 35 and 601 dots per inch lie
    // just outside the 36 and 600 accepted further down, and zero pages to render is refused where
    // one is accepted.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"PDF", "1", "2", "3", "4"},
        {"pdf", "1", "2", "3"},
        {"pdf", "1", "2", "3", "4", "5"},
        {"preview-png", "x"},
        {"pages", "1000", "10", "5", "1000", "1", "35"},
        {"pages", "1000", "10", "5", "1000", "1", "601"},
        {"pages", "1000", "10", "5", "1000", "0", "72"},
    };
    for (const auto& args : cases) {
        const Outcome r = run(args, "");
        EXPECT_EQ(r.status, 64) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    }
}

TEST_F(PDFTextProgramTest, NonIntegerArgumentsAreSkipped) {
    const std::string pdf = testpdf::document({testpdf::blankPage()});
    // Dropping "x" leaves the four numbers the mode needs: 1000000 input bytes, 2 pages, 3 seconds
    // and 1000 output bytes. Counted as an argument it would make five, which the usage test above
    // sees refused with 64.
    const Outcome r = run({"pdf", "1000000", "x", "2", "3", "1000"}, pdf);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\f");
}

// The recognition worker with its model cache in a fresh folder of its own.
class OCRProgramTest : public PDFTextProgramTest {
protected:
    void SetUp() override {
        PDFTextProgramTest::SetUp();
        // GTEST_SKIP returns only from the base SetUp, so without this check the derived one would
        // carry on after a skip.
        if (IsSkipped()) return;
        ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }
    // A request is one word and its payload. The length takes the low bits and the flags the top
    // two, so a five-byte payload sent as a photo starts with 0x40000005. The payload must stay
    // below 2^30 bytes, or its length would run into the flags.
    static std::string request(std::uint32_t flags, const std::string& payload) {
        return testpng::word(flags | static_cast<std::uint32_t>(payload.size())) + payload;
    }
    // A reply is a status byte, a length word and the text. An empty text still carries its zero
    // length, so the shortest reply is five bytes.
    static std::string reply(std::uint8_t status, const std::string& text) {
        return std::string(1, static_cast<char>(status)) + testpng::word(static_cast<std::uint32_t>(text.size())) + text;
    }
    static std::string probePNG() { return *encodePNG(*probeImage()); }
    // The one value fills all four channels: 0 with alpha gives a fully transparent picture, 255
    // without alpha a white one.
    static std::string plainPNG(std::int64_t width, std::int64_t height, bool alpha, unsigned char value) {
        OCRImage image;
        image.hasAlpha = alpha;
        image.bitmap.width = width;
        image.bitmap.height = height;
        // The product is formed in 64 bits before the cast; the largest picture made here, 8000 by
        // 5001, needs 160,032,000 bytes.
        image.bitmap.rgba.assign(static_cast<std::size_t>(width * height * 4), value);
        return *encodePNG(image);
    }
    testing::TempDir home;
    // After the mode come the input limit in bytes, the requests a worker takes, the CPU seconds
    // and the output limit in bytes; the last number is the budget that the limits test lowers to
    // 1. Tests change entries by index, so the order matters.
    const std::vector<std::string> args{"ocr", "8388608", "3", "5", "65536", "0", "512"};
    // The same with a CPU allowance that two recognitions and the start-up
    // probes cannot use up on a loaded machine: these tests are about the
    // answers, not the time.
    const std::vector<std::string> roomyArgs{"ocr", "8388608", "3", "60", "65536", "0", "512"};
};

// Two recognitions of large images need more than the worker's allowances
// once the address sanitizer's shadow memory, quarantine and slowdown are
// added; there the worker is ended, as it should be.
[[maybe_unused]] constexpr const char* overAllowancesUnderTheSanitizer =
    "under the address sanitizer, its shadow memory, its quarantine and its slowdown take the worker over its own "
    "memory and CPU allowances, which then end it";

TEST_F(OCRProgramTest, AFreshHomeWarmsAPrivateCacheAndWritesTheReadyByte) {
    // With its input closed at once the worker still goes through its whole start-up, which is
    // what fills the cache, then finds no request and ends with 0.
    const Outcome r = run(args, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "R");
    const auto root = home.path() / "cache" / "tarnu-pdftext";
    const auto names = testing::namesIn(root);
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    // The set is sorted, and a name that is the beginning of another sorts before it, so the
    // folder comes first and its ".lock" second.
    const std::string fingerprint = *names.begin();
    EXPECT_TRUE(isFingerprintName(fingerprint));
    EXPECT_EQ(names, (std::set<std::string>{fingerprint, fingerprint + ".lock"}));
    EXPECT_EQ(testing::modeOf(root / fingerprint), 0700u);
    EXPECT_EQ(testing::modeOf(root / (fingerprint + ".lock")), 0600u);

    // A second start changes no names.
    EXPECT_EQ(run(args, "").status, 0);
    // Equal names show that the second start found the same fingerprint and left neither a second
    // folder nor a repair marker behind.
    EXPECT_EQ(testing::namesIn(root), names);
}

TEST_F(OCRProgramTest, TheProbeImageIsReadAndMayBeEnlargedUnlessLargerWasAsked) {
#if defined(TARNU_ASAN_BUILD)
    GTEST_SKIP() << overAllowancesUnderTheSanitizer;
#endif
    const std::string lines = "QUIET RIVER STONE\nLANTERN MORNING GARDEN";
    // The same picture is sent twice and differs only in the top flag bit. Without it the status
    // is 2, with it 0, while the text is the same both times.
    const Outcome r = run(roomyArgs, request(0, probePNG()) + request(0x80000000u, probePNG()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "R" + reply(2, lines) + reply(0, lines));
}

// Recognition keeps to the calling thread: after a request has been read,
// the worker holds only its main thread and the resource watchdog, with no
// pool of recogniser threads left that would spend its CPU allowance.
TEST_F(OCRProgramTest, RecognitionRunsOnTheCallingThreadOnly) {
    std::vector<std::string> argv{TARNU_PDFTEXT_PROGRAM};
    argv.insert(argv.end(), roomyArgs.begin(), roomyArgs.end());
    PipedChild child(argv);
    // The ready byte has to be taken off the pipe first, or it would be counted as the first byte
    // of the reply below.
    ASSERT_EQ(child.read(1), "R");
    const std::string lines = "QUIET RIVER STONE\nLANTERN MORNING GARDEN";
    const std::string expected = reply(2, lines);
    ASSERT_TRUE(child.write(request(0, probePNG())));
    // Reads exactly the bytes of one reply. Reading to the end of the output would block, since
    // the worker keeps its output open while it waits for another request.
    ASSERT_EQ(child.read(expected.size()), expected);
    // Linux lists one entry per live thread in this folder. The input is still open here, so the
    // worker is alive and waiting while its threads are counted.
    const auto tasks = testing::namesIn("/proc/" + std::to_string(child.pid()) + "/task");
    EXPECT_EQ(tasks.size(), 2u) << ::testing::PrintToString(tasks);
    // Closing the input is what ends the worker; waiting before this would hang.
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(OCRProgramTest, FramesAndLimits) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string replies;
        int status;
    };
    // Index 4 is the output limit. At zero any recognised text is too long, but an empty answer
    // still fits.
    std::vector<std::string> noOutput = roomyArgs;
    noOutput[4] = "0";
    // Index 6 is the budget, which only the photo request in the table exceeds; the same white
    // picture without the photo flag is answered as usual.
    std::vector<std::string> oneMiB = roomyArgs;
    oneMiB[6] = "1";
    // A refused picture gets a reply of 65 and the worker ends normally with 0, whereas broken
    // framing ends the worker without a reply: 64 for input cut short, 65 for a length of 8388609,
    // one over the limit. In the photo case 0x83 is the blank status 3 with the high bit set, and
    // the probe request queued behind it gets no answer.
    const std::vector<Case> cases{
        {"length 0", roomyArgs, testpng::word(0), reply(65, ""), 0},
        {"two header bytes", roomyArgs, std::string(2, '\0'), "", 64},
        {"a payload cut short", roomyArgs, testpng::word(10) + "abc", "", 64},
        {"a length over the input limit", roomyArgs, testpng::word(8388609), "", 65},
        {"not an image", roomyArgs, request(0, "not an image"), reply(65, ""), 0},
        {"a fully transparent image", roomyArgs, request(0, plainPNG(64, 32, true, 0)), reply(3, ""), 0},
        {"a white image", roomyArgs, request(0, plainPNG(64, 32, false, 255)), reply(3, ""), 0},
        {"text over the output limit", noOutput, request(0, probePNG()), reply(65, ""), 0},
        {"an empty page under no output limit", noOutput, request(0, plainPNG(64, 32, false, 255)), reply(3, ""), 0},
        {"a photo over the budget ends the worker", oneMiB,
         request(0x40000000u, plainPNG(64, 32, false, 255)) + request(0, probePNG()), reply(0x83, ""), 0},
        {"a screenshot never over the budget", oneMiB, request(0, plainPNG(64, 32, false, 255)), reply(3, ""), 0},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.what;
        // The ready byte comes first even in the cases that end in 64 or 65, because start-up is
        // over before the first request is read.
        EXPECT_EQ(r.out, "R" + c.replies) << c.what;
    }
}

TEST_F(OCRProgramTest, OverFortyMegapixelsOnlyAPhotoIsDecoded) {
#if defined(TARNU_ASAN_BUILD)
    GTEST_SKIP() << overAllowancesUnderTheSanitizer;
#endif
    // 8000 by 5001 is 40,008,000 pixels, just over forty million. The same bytes go out twice, so
    // only the photo flag can explain why the first is refused with 65 and the second is read and
    // found blank.
    const std::string big = plainPNG(8000, 5001, false, 255);
    const Outcome r = run(roomyArgs, request(0, big) + request(0x40000000u, big));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "R" + reply(65, "") + reply(3, ""));
}

// The program with its recognition probe answered by the test: one letter
// a probe, "p" passes, anything else fails, the last letter repeats.
Outcome runAnswering(const std::string& answers, const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{TARNU_PDFTEXT_PROBE_DOUBLE};
    argv.insert(argv.end(), args.begin(), args.end());
    PipedChild child(argv, {{"TARNU_PROBE_ANSWERS", answers}});
    child.write(input);
    child.closeInput();
    Outcome r{child.readAll(), 0};
    r.status = child.wait();
    return r;
}

// Used to leave a marker in a cache folder: whether the file is still there after a run tells
// whether the program emptied the folder.
void touch(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

// The steps share one cache root and build on each other: each run starts from the marker files
// the earlier ones left, so their order cannot be changed.
TEST_F(OCRProgramTest, AFailingProbeRepairsACompleteFolderOnceAndFailsInsideTheSandboxWith77) {
    const auto root = home.path() / "cache" / "tarnu-pdftext";
    // A first start warms a folder of its own build up: complete.
    ASSERT_EQ(runAnswering("p", args, "").status, 0);
    const std::set<std::string> first = testing::namesIn(root);
    ASSERT_EQ(first.size(), 2u) << ::testing::PrintToString(first);
    const std::string fingerprint = *first.begin();
    const auto folder = root / fingerprint;
    ASSERT_TRUE(std::filesystem::exists(folder / "eng.traineddata"));

    // The probe fails on the complete folder: it is marked, emptied and
    // warmed again, and the probes after the repair pass.
    touch(folder / "left-over");
    // The "f" answers the probe on the complete folder and sets off the repair. The "p" answers
    // the next probe and, being the last letter, the one inside the sandbox as well.
    Outcome r = runAnswering("fp", args, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "R");
    EXPECT_EQ(testing::namesIn(root), (std::set<std::string>{fingerprint, fingerprint + ".lock", fingerprint + ".rewarmed"}));
    EXPECT_EQ(testing::modeOf(root / (fingerprint + ".rewarmed")), 0600u);
    EXPECT_FALSE(std::filesystem::exists(folder / "left-over"));
    EXPECT_TRUE(std::filesystem::exists(folder / "eng.traineddata"));

    // The repair is spent: the next failure exits 75 and touches nothing.
    touch(folder / "left-over");
    // The .rewarmed marker from the previous run is still there, so this failure may not empty the
    // folder again.
    r = runAnswering("f", args, "");
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testing::namesIn(root), (std::set<std::string>{fingerprint, fingerprint + ".lock", fingerprint + ".rewarmed"}));
    EXPECT_TRUE(std::filesystem::exists(folder / "left-over"));

    // A rewarmSandboxed start spends its own repair: marked, emptied and
    // warmed again; its probe failing ends 75 too.
    std::vector<std::string> sandboxed = args;
    // The extra eighth argument makes this a rewarmSandboxed start, whose repair has a marker of
    // its own and is therefore still available although .rewarmed exists.
    sandboxed.push_back("1");
    r = runAnswering("f", sandboxed, "");
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(testing::namesIn(root), (std::set<std::string>{fingerprint, fingerprint + ".lock", fingerprint + ".rewarmed",
                                                             fingerprint + ".rewarmed-sandboxed"}));
    EXPECT_FALSE(std::filesystem::exists(folder / "left-over"));

    // With .rewarmed-sandboxed present a rewarmSandboxed start runs no probe
    // outside: the single passing answer is the one inside the sandbox.
    touch(folder / "left-over");
    // The order of the letters proves the point. Had a probe run outside, it would have used up
    // the "p", and the one inside would have got the "f" and ended the worker with 77.
    r = runAnswering("pf", sandboxed, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "R");
    EXPECT_TRUE(std::filesystem::exists(folder / "left-over"));
    // A probe failing inside the sandbox: 77, before the ready byte.
    r = runAnswering("f", sandboxed, "");
    // The status tells the two places apart: 75 for a probe that failed outside the sandbox, 77
    // for one that failed inside it.
    EXPECT_EQ(r.status, 77);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::exists(folder / "left-over"));
}

TEST_F(OCRProgramTest, EveryFormatIsDecodedInsideTheSandboxAndAWhiteJPEGIsBlank) {
    const testimages::Picture white = testimages::filled(64, 32, 0xffffffff);
    const testimages::Picture clear = testimages::filled(64, 32, 0);
    // Three requests a worker: a white JPEG, a transparent GIF and a white
    // TIFF, then a transparent WebP and a white JPEG photo standing upright.
    Outcome r = run(roomyArgs, request(0, testimages::jpeg(white)) + request(0, testimages::gif(clear)) +
                                   request(0, testimages::tiff(white, false)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "R" + reply(3, "") + reply(3, "") + reply(3, ""));
    r = run(roomyArgs, request(0, testimages::webp(clear, true)) + request(0x40000000u, testimages::jpeg(white, 6)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "R" + reply(3, "") + reply(3, ""));

    // The probe image as a JPEG, and as a HEIF where this machine can
    // write one, is read inside the sandbox.
    const OCRImage probe = *probeImage();
    testimages::Picture picture{static_cast<int>(probe.bitmap.width), static_cast<int>(probe.bitmap.height), probe.bitmap.rgba};
    const std::string lines = "QUIET RIVER STONE\nLANTERN MORNING GARDEN";
    std::string input = request(0, testimages::jpeg(picture));
    std::string replies = reply(2, lines);
    // The writer returns an empty string where the machine cannot make a HEIF. Request and
    // expected reply are added together, so the comparison below holds either way.
    if (const std::string heif = testimages::heif(picture, false); !heif.empty()) {
        input += request(0, heif);
        replies += reply(2, lines);
    }
    r = run(roomyArgs, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "R" + replies);
}

TEST_F(PDFTextProgramTest, PdfTextOfEveryPage) {
    const std::string pdf = testpdf::document(
        {testpdf::textPage("Hello one"), testpdf::textPage("Page two"), testpdf::textPage("Third 3")});
    const Outcome r = run({"pdf", "10000000", "100", "5", "1000000"}, pdf);
    ASSERT_EQ(r.status, 0);
    // A form feed ends every page, the last one included, so the output is 10 + 9 + 8 = 27 bytes
    // long.
    EXPECT_EQ(r.out, "Hello one\fPage two\fThird 3\f");

    // The output limit: equal passes, one less refuses with nothing written.
    EXPECT_EQ(run({"pdf", "10000000", "100", "5", std::to_string(r.out.size())}, pdf).status, 0);
    // With a limit of 26 the first two pages would fit, yet nothing at all comes out: a refused
    // document gives no partial text.
    const Outcome over = run({"pdf", "10000000", "100", "5", std::to_string(r.out.size() - 1)}, pdf);
    EXPECT_EQ(over.status, 65);
    EXPECT_EQ(over.out, "");
}

TEST_F(PDFTextProgramTest, PdfRefusals) {
    const std::string pdf = testpdf::document({testpdf::textPage("a"), testpdf::textPage("b")});
    const std::string size = std::to_string(pdf.size());
    // Both limits are inclusive. A document of exactly the permitted size passes and one byte less
    // refuses it; below, two pages pass a page limit of 2 and fail a limit of 1.
    EXPECT_EQ(run({"pdf", size, "100", "5", "1000"}, pdf).status, 0);
    const Outcome big = run({"pdf", std::to_string(pdf.size() - 1), "100", "5", "1000"}, pdf);
    EXPECT_EQ(big.status, 65);
    EXPECT_EQ(big.out, "");
    EXPECT_EQ(run({"pdf", "1000000", "1", "5", "1000"}, pdf).status, 65);
    EXPECT_EQ(run({"pdf", "1000000", "2", "5", "1000"}, pdf).status, 0);
    EXPECT_EQ(run({"pdf", "1000000", "100", "5", "1000"}, testpdf::document({testpdf::textPage("x")}, true)).status,
              65);
    EXPECT_EQ(run({"pdf", "1000000", "100", "5", "1000"}, "not a pdf").status, 65);
}

// The stated count differs from the pages present, in either direction. Two results are accepted,
// the text of exactly the pages held or status 65 with no output; anything between them, such as
// some of the pages with status 0, fails.
TEST_F(PDFTextProgramTest, APageCountThatLiesGivesThePagesHeldOrARefusal) {
    const struct {
        const char* name;
        std::vector<testpdf::Page> pages;
        long long count;
    } cases[] = {
        {"count far past one page", {testpdf::textPage("Only page")}, 2147483647},
        {"count of zero over three pages",
         {testpdf::textPage("First"), testpdf::textPage("Second"), testpdf::textPage("Third")}, 0},
        {"count of five over two pages", {testpdf::textPage("First"), testpdf::textPage("Second")}, 5},
        {"count of one over two pages", {testpdf::textPage("First"), testpdf::textPage("Second")}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string held;
        // Takes the expected text from the page's own content stream, between the first "(" and
        // the first ")": "(Only page)" gives "Only page" and a form feed. The page texts must
        // therefore hold no brackets.
        for (const auto& page : c.pages) held += page.content.substr(page.content.find('(') + 1,
                                                                    page.content.find(')') - page.content.find('(') - 1) + "\f";
        const std::string pdf = testpdf::document(c.pages, false, c.count);
        const Outcome text = run({"pdf", "1000000", "100", "5", "100000"}, pdf);
        if (text.status == 0) {
            EXPECT_EQ(text.out, held);
        } else {
            EXPECT_EQ(text.status, 65);
            EXPECT_EQ(text.out, "");
        }
    }
}

TEST_F(PDFTextProgramTest, TextlessPagesGiveFormFeedsAlone) {
    const std::string pdf =
        testpdf::document({testpdf::drawingPage(), testpdf::blankPage(), testpdf::drawingPage()});
    // A page without text is no error in this mode, and its form feed keeps the pages countable:
    // three pages, three form feeds.
    const Outcome r = run({"pdf", "1000000", "100", "5", "1000"}, pdf);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\f\f\f");
}

TEST_F(PDFTextProgramTest, CpuDeadlineOfZeroEndsALargeDocument) {
    std::vector<testpdf::Page> pages(3000, testpdf::textPage("Many words on a page to extract again and again"));
    const std::string pdf = testpdf::document(pages);
    // The byte, page and output limits are set far above what 3000 short pages need, so the zero
    // CPU seconds are the only limit that can refuse this document.
    const Outcome r = run({"pdf", "100000000", "100000", "0", "100000000"}, pdf);
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(r.out, "");
}

// The frames of a pages run.
std::vector<std::string> frames(const std::string& out) {
    // Each frame is a four-byte length, high byte first, and that many bytes; a length of zero
    // gives an empty string, which stands for a blank page.
    std::vector<std::string> result;
    std::size_t at = 0;
    while (at + 4 <= out.size()) {
        const std::size_t n = (std::size_t(std::uint8_t(out[at])) << 24) | (std::size_t(std::uint8_t(out[at + 1])) << 16) |
                              (std::size_t(std::uint8_t(out[at + 2])) << 8) | std::uint8_t(out[at + 3]);
        result.push_back(out.substr(at + 4, n));
        at += 4 + n;
    }
    // Catches output that ends inside a frame. One to three stray bytes leave the position short
    // of the end, and a payload cut short, which substr quietly shortens, leaves it past the end.
    EXPECT_EQ(at, out.size());
    return result;
}

// Width, height, bit depth and colour type from a PNG's header.
std::string pngShape(const std::string& png) {
    // 33 bytes are the 8 of the signature and the 25 of a whole IHDR chunk: length, type, 13 bytes
    // of data and CRC. Below that the fixed offsets used here could lie outside the string.
    if (png.size() < 33) return "<not a png>";
    auto w = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint8_t(png[at + 3]);
    };
    // The header's data starts at 16, after the signature, the chunk length and the type: width at
    // 16, height at 20, then one byte each for depth and colour type.
    return std::to_string(w(16)) + "x" + std::to_string(w(20)) + " depth " + std::to_string(int(png[24])) +
           " colour " + std::to_string(int(png[25]));
}

TEST_F(PDFTextProgramTest, PagesRendersTextlessPages) {
    testpdf::Page small = testpdf::drawingPage();
    small.width = 144;
    small.height = 72;
    small.content = "0.5 g 10 10 50 50 re f";
    testpdf::Page turned = small;
    turned.rotate = 90;
    testpdf::Page punctuation{.content = "BT /F1 24 Tf 10 20 Td (!?., ;) Tj ET"};
    punctuation.width = 144;
    punctuation.height = 72;
    const std::string pdf = testpdf::document(
        {small, testpdf::blankPage(), testpdf::textPage("7"), punctuation, turned, testpdf::textPage("Words")});
    // At 72 dots per inch one point is one pixel, so a page of 144 by 72 points gives a picture of
    // the same numbers, and the page turned by 90 degrees gives them swapped.
    const Outcome r = run({"pages", "1000000", "100", "5", "10000000", "100", "72"}, pdf);
    ASSERT_EQ(r.status, 0);
    const auto f = frames(r.out);
    // Six pages give four frames. "7" and "Words" count as text and are left out, so a single
    // digit is enough, while a page of punctuation alone counts as textless and is rendered.
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(pngShape(f[0]), "144x72 depth 8 colour 0");
    EXPECT_EQ(f[1], "");  // blank
    // f[2]: the punctuation page, rendered (drawn, or blank where no font
    // stands in for the page's).
    EXPECT_EQ(pngShape(f[3]), "72x144 depth 8 colour 0");
}

TEST_F(PDFTextProgramTest, LetterPageAt600DpiIsCapped) {
    const Outcome r = run({"pages", "1000000", "100", "5", "100000000", "1", "600"},
                      testpdf::document({testpdf::drawingPage()}));
    ASSERT_EQ(r.status, 0);
    const auto f = frames(r.out);
    ASSERT_EQ(f.size(), 1u);
    // Uncapped, 612 by 792 points at 600 dots per inch would be 5100 by 6600 pixels. The result
    // has 11,997,300 pixels in nearly the same proportions.
    EXPECT_EQ(pngShape(f[0]), "3045x3940 depth 8 colour 0");
}

TEST_F(PDFTextProgramTest, PagesLimits) {
    const std::string pdf =
        testpdf::document({testpdf::textPage("Text"), testpdf::blankPage(), testpdf::blankPage()});
    // One rendered page: the first textless one.
    Outcome r = run({"pages", "1000000", "100", "5", "1000", "1", "72"}, pdf);
    EXPECT_EQ(r.status, 0);
    // The whole output is one frame of length zero for the first blank page. The text page does
    // not use up the allowance of one rendered page, and the second blank page gets no frame.
    EXPECT_EQ(r.out, std::string(4, '\0'));
    // A blank page with a negative output limit.
    r = run({"pages", "1000000", "100", "5", "-1", "5", "72"}, pdf);
    EXPECT_EQ(r.status, 65);
    EXPECT_EQ(r.out, "");
    // A PNG longer than the output limit.
    r = run({"pages", "1000000", "100", "5", "10", "5", "72"}, testpdf::document({testpdf::drawingPage()}));
    EXPECT_EQ(r.status, 65);
    // The page limit counts all three pages, with text or without, so 2 refuses and 3 passes. The
    // passing run also uses 36 dots per inch, the lowest value accepted, since 35 is a usage
    // fault.
    EXPECT_EQ(run({"pages", "1000000", "2", "5", "1000", "5", "72"}, pdf).status, 65);
    EXPECT_EQ(run({"pages", "1000000", "3", "5", "1000", "5", "36"}, pdf).status, 0);
}

TEST_F(PDFTextProgramTest, AnnotationsAreDrawn) {
    testpdf::Page page = testpdf::blankPage();
    page.width = 400;
    page.height = 400;
    // The page has no other content, so a renderer that left annotations out would find it blank
    // and send an empty frame.
    page.squareAnnotation = true;
    const Outcome r = run({"pages", "1000000", "100", "5", "1000000", "1", "72"}, testpdf::document({page}));
    ASSERT_EQ(r.status, 0);
    const auto f = frames(r.out);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_NE(f[0], "");  // not blank: the annotation's square
}

TEST_F(PDFTextProgramTest, PreviewImages) {
    Outcome r = run({"preview-png"}, testpng::rgba(2000, 1000));
    ASSERT_EQ(r.status, 0);
    // The ready frame takes 9 bytes, the header 12 and the pixels 1024 x 512 x 4 = 2,097,152.
    ASSERT_EQ(r.out.size(), 9u + 12 + 2'097'152);
    EXPECT_EQ(r.out.substr(0, 9), readyFrame());
    EXPECT_EQ(r.out.substr(9, 12), words(1024, 512, 4096));

    r = run({"preview-png"}, testpng::rgba(1, 3000));
    ASSERT_EQ(r.status, 0);
    // The longer side shrinks from 3000 to 1024. In proportion the width would fall to about a
    // third of a pixel, but it stays at 1, which gives 4 bytes per row and 4096 bytes of pixels.
    EXPECT_EQ(r.out.substr(9, 12), words(1, 1024, 4));
    EXPECT_EQ(r.out.size(), 9u + 12 + 4096);
}

TEST_F(PDFTextProgramTest, PreviewRefusals) {
    using namespace testpng;
    const std::string idat = chunk("IDAT", rgbaData(4, 4));
    std::string badCrc = rgba(4, 4);
    // Skips the 8-byte signature, the 25-byte IHDR chunk and the length and type of IDAT to reach
    // its first data byte. One flipped bit there breaks the CRC and leaves the framing whole.
    badCrc[8 + 25 + 8] ^= 1;
    // The codes are 1 for a kind of picture not supported, 2 for one too large and 3 for a broken
    // file. The run of "x" has no signature either, yet gets 2, because the size is checked first.
    struct Case {
        const char* name;
        std::string input;
        std::uint32_t code;
    } cases[] = {
        {"empty", "", 1},
        {"jpeg", std::string("\xff\xd8\xff\xe0", 4), 1},
        {"89 50 4E", std::string("\x89\x50\x4e", 3), 3},
        {"signature alone", signature, 3},
        {"16-bit", signature + ihdr(4, 4, 16, 6) + idat + iend(), 1},
        {"1-bit grey", signature + ihdr(4, 4, 1, 0) + idat + iend(), 1},
        {"apng", signature + ihdr(4, 4, 8, 6) + chunk("acTL", std::string(8, '\0')) + idat + iend(), 1},
        {"8193 x 10", signature + ihdr(8193, 10, 8, 6) + idat + iend(), 2},
        {"4001 x 4000", signature + ihdr(4001, 4000, 8, 6) + idat + iend(), 2},
        {"8,388,609 bytes", std::string(8'388'609, 'x'), 2},
        {"bad crc", badCrc, 3},
        {"byte after IEND", rgba(4, 4) + "x", 3},
        {"tRNS after IDAT", signature + ihdr(4, 4, 8, 0) + idat + chunk("tRNS", "\0\0") + iend(), 3},
        {"PLTE in grey", signature + ihdr(4, 4, 8, 0) + chunk("PLTE", "abc") + idat + iend(), 3},
        {"unknown critical chunk", signature + ihdr(4, 4, 8, 6) + chunk("QUUX", "") + idat + iend(), 3},
    };
    for (const auto& c : cases) {
        const Outcome r = run({"preview-png"}, c.input);
        // A refused picture is a normal answer: the process ends with 0, and the zero width in the
        // reply marks the refusal.
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, readyFrame() + words(0, c.code, 0)) << c.name;
    }
}

TEST_F(PDFTextProgramTest, EngineSideHelperGetsThePreview) {
    PreviewPNGHelper helper(TARNU_PDFTEXT_PROGRAM);
    auto result = helper.decode(testpng::rgba(2000, 1000));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)->width(), 1024);
    EXPECT_EQ((*result)->height(), 512);
    // The signature alone is refused with code 3 in the table above, and the helper has to turn
    // that into decodeFailed.
    auto refused = helper.decode(testpng::signature);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), PreviewPNGFailure::decodeFailed);
}

// The status of a run whose standard output is a pipe nobody reads.
int statusWithOutputGone(const std::vector<std::string>& args, const std::string& inputFile) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    ::close(out[0]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(inputFile.c_str(), O_RDONLY);
        // 127 stands for a child that never got as far as the program, which keeps a broken test
        // set-up apart from the 76 expected.
        if (in < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        std::vector<char*> argv{const_cast<char*>(TARNU_PDFTEXT_PROGRAM)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit status is at most 255, so adding 1000 keeps death by a signal apart: SIGPIPE, number
    // 13 on Linux, would show as 1013.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST_F(PDFTextProgramTest, OutputThatCannotBeWrittenIsNeverSuccess) {
    char path[] = "/tmp/tarnu-pdftext-test-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string pdf = testpdf::document({testpdf::textPage("Hello"), testpdf::drawingPage()});
    ASSERT_EQ(::write(fd, pdf.data(), pdf.size()), static_cast<ssize_t>(pdf.size()));
    ::close(fd);
    EXPECT_EQ(statusWithOutputGone({"pdf", "1000000", "10", "5", "1000"}, path), 76);
    EXPECT_EQ(statusWithOutputGone({"pages", "1000000", "10", "5", "1000000", "5", "72"}, path), 76);
    // The file holds a PDF, so this entry has no picture to send, yet the status is still 76 and
    // not the 0 of a delivered refusal.
    EXPECT_EQ(statusWithOutputGone({"preview-png"}, path), 76);
    ::unlink(path);
}

}  // namespace
}  // namespace tarnu::pdftext
