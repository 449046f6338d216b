/*
 * Checks the worker procedure, the regex helper's replies and a pack's sealed-capability flag.
 * Scripted helpers stand in for the real programs: each has a canned reply and exit status and
 * records what it received, so a test can compare the exact bytes sent. A frame is a 4-byte length
 * followed by its payload, which is why expected input sizes are sums of framed parts.
 */
#include "packs/sealed/sealed_worker.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "packs/format/capability.h"
#include "packs/sealed/regex_contribution.h"
#include "packs/sealed/test_helpers.h"
#include "packs/validator/validated_pack.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using sealedtest::frame;
using sealedtest::scriptHelper;

// Leaves five seconds, so tests that expect an answer do not hang on a tight deadline.
Instant soon() { return ContinuousClock::now() + std::chrono::seconds(5); }

TEST(SealedWorker, AnswersTheBytesOfAHelperThatExitedZero) {
    testing::TempDir dir;
    const std::string data = "snapshot";
    const std::vector<SealedRun::Frame> frames{{"rules", 100}};
    // The helper is told how much to read: 4 + 5 bytes for "rules" and 4 + 8 for "snapshot", 21 in
    // all.
    const long input = static_cast<long>(frame("rules").size() + frame(data).size());
    struct Case {
        const char* name;
        int status;
        std::optional<std::string> expected;
    };
    // Both helpers write the same byte, so the exit status alone turns the second answer into
    // nullopt.
    const Case cases[] = {{"zero", 0, std::string("\x05")}, {"seventy-five", 75, std::nullopt}};
    for (const auto& c : cases) {
        const auto h = scriptHelper(dir, c.name, "\x05", input, c.status);
        EXPECT_EQ(runSealedWorker(frames, data, soon(), SealedRun::Abort::make(), h.program, HelperQoS::utility),
                  c.expected)
            << c.name;
        // Compared for the failing helper too: it received everything, so its missing answer is
        // not a sending error.
        EXPECT_EQ(testing::readFile(h.input), frame("rules") + frame(data)) << c.name;
    }
}

TEST(SealedWorker, StartsNothingWithoutTimeOrFrames) {
    testing::TempDir dir;
    const auto h = scriptHelper(dir, "helper", "\x05", -1, 0);
    const std::vector<SealedRun::Frame> frames{{"rules", 100}};
    // The deadline is already a second in the past, so the call must give up before the launch.
    EXPECT_EQ(runSealedWorker(frames, "x", ContinuousClock::now() - std::chrono::seconds(1), SealedRun::Abort::make(),
                              h.program, HelperQoS::utility),
              std::nullopt);
    EXPECT_EQ(runSealedWorker(std::nullopt, "x", soon(), SealedRun::Abort::make(), h.program, HelperQoS::utility),
              std::nullopt);
    // A nullopt alone could also come from a helper that ran and failed; the absent marker shows
    // that none was started.
    EXPECT_FALSE(std::filesystem::exists(h.started));
}

TEST(SealedWorker, AStopRaisedBeforeTheCallKillsTheHelper) {
    testing::TempDir dir;
    // Answers only once the input ends, which the killed helper never sees.
    const auto h = scriptHelper(dir, "helper", "\x05", -1, 0, true);
    const auto abort = SealedRun::Abort::make();
    // Raised before the worker registers its killer, so the stop has to take effect on
    // registration.
    abort->raise(SealedRun::Stop::terminate);
    EXPECT_EQ(runSealedWorker(std::vector<SealedRun::Frame>{}, "x", soon(), abort, h.program, HelperQoS::utility),
              std::nullopt);
}

TEST(SealedWorker, FramesOverTheirCapsAreNotSent) {
    testing::TempDir dir;
    const auto h = scriptHelper(dir, "helper", "\x00", -1, 0);
    // One byte over the module's cap; the seal message before it is within its own, so the second
    // frame is what fails.
    const std::string module(PackLimits::standard().sealedWasmBytes + 1, 'm');
    EXPECT_EQ(WasmSealed::worker(h.program, module)("x", soon(), SealedRun::Abort::make()), std::nullopt);
    // 8,388,609 bytes, one over the snapshot cap, with no rule frames that could fail first.
    const std::string over(sealedSnapshotCap + 1, 's');
    EXPECT_EQ(runSealedWorker(std::vector<SealedRun::Frame>{}, over, soon(), SealedRun::Abort::make(), h.program,
                              HelperQoS::utility),
              std::nullopt);
    const std::string exact(sealedSnapshotCap, 's');
    // The cap counts the payload only: a snapshot of exactly 8,388,608 bytes goes through, and the
    // helper reads 8,388,612 with the length prefix.
    const auto reads = scriptHelper(dir, "reads", std::string(1, '\0'), static_cast<long>(exact.size()) + 4, 0);
    EXPECT_EQ(runSealedWorker(std::vector<SealedRun::Frame>{}, exact, soon(), SealedRun::Abort::make(),
                              reads.program, HelperQoS::utility),
              std::string(1, '\0'));
    EXPECT_EQ(std::filesystem::file_size(reads.input), exact.size() + 4);
}

TEST(SealedWorker, TheWasmWorkerSendsTheSealMessageFirst) {
    testing::TempDir dir;
    const std::string module = "\0asm\1\0\0\0";
    const long input = static_cast<long>(frame(R"({"op":"seal"})").size() + frame(module).size() + frame("d").size());
    const auto h = scriptHelper(dir, "helper", std::string(1, '\0'), input, 0);
    EXPECT_EQ(WasmSealed::worker(h.program, module)("d", soon(), SealedRun::Abort::make()), std::string(1, '\0'));
    const std::string got = testing::readFile(h.input);
    // The first 17 bytes are the length, high byte first (0x0d is 13), and the 13 bytes of the
    // seal message.
    EXPECT_EQ(got.substr(0, 17), std::string("\0\0\0\x0d", 4) + R"({"op":"seal"})");
    EXPECT_EQ(got, frame(R"({"op":"seal"})") + frame(module) + frame("d"));
}

TEST(SealedWorker, TheYaraWorkerSendsOneSealMessage) {
    testing::TempDir dir;
    // Compared byte for byte, so the order of the fields and the lack of spaces are part of what
    // is expected.
    const std::string message = R"({"op":"seal","source":"rule a { condition: true }","rules":["a"],"symbols":[2]})";
    const long input = static_cast<long>(frame(message).size() + frame("d").size());
    const auto h = scriptHelper(dir, "helper", "\x02", input, 0);
    // The reply is scripted, not the result of a match; what is tested is that source, rules and
    // symbols travel in one frame ahead of the snapshot.
    EXPECT_EQ(YaraSealed::worker(h.program, "rule a { condition: true }", {"a"}, {2})("d", soon(),
                                                                                      SealedRun::Abort::make()),
              "\x02");
    EXPECT_EQ(testing::readFile(h.input), frame(message) + frame("d"));
}

TEST(RegexContribution, LoadReplies) {
    testing::TempDir dir;
    using LoadError = RegexContribution::LoadError;
    struct Case {
        std::string reply;
        std::optional<LoadError> expected;  // none: loaded
    };
    const LoadError failed{LoadError::HelperFailed{}};
    // A success must hold nothing but ok, and ok must be a boolean. A refusal may name errors, a
    // set-wide reason or neither; of two errors for index 2 the first is kept. Indexes 3 and -1
    // name no rule, which makes the whole reply a failure and not a refusal.
    const Case cases[] = {
        {R"({"ok":true})", std::nullopt},
        {R"({"ok":true,"errors":[]})", failed},
        {R"({"ok":true,"set":"x"})", failed},
        {R"({"ok":false})", LoadError{LoadError::Refused{{}, std::nullopt}}},
        {R"({"ok":false,"set":"too-many-patterns"})", LoadError{LoadError::Refused{{}, "too-many-patterns"}}},
        {R"({"ok":false,"errors":[{"index":2,"reason":"parse"},{"index":2,"reason":"x-flag"}]})",
         LoadError{LoadError::Refused{{{2, "parse"}}, std::nullopt}}},
        {R"({"ok":false,"errors":[{"index":3,"reason":"parse"}]})", failed},
        {R"({"ok":false,"errors":[{"index":-1,"reason":"parse"}]})", failed},
        {R"({"ok":1})", failed},
        {"not json", failed},
    };
    // Three rules, so 0 to 2 are the valid indexes in the replies above.
    const std::vector<RegexRule> rules{{"a", "x"}, {"b", "y"}, {"c", "z"}};
    int n = 0;
    for (const auto& c : cases) {
        const auto h = scriptHelper(dir, "helper" + std::to_string(n++), frame(c.reply), -1, 0);
        std::optional<LoadError> got;
        // Loading happens in the constructor, which reports trouble by throwing; `got` stays empty
        // when the rules were loaded.
        try {
            RegexContribution contribution(h.program, rules);
        } catch (const LoadError& error) {
            got = error;
        }
        EXPECT_EQ(got, c.expected) << c.reply;
    }
}

TEST(RegexContribution, HitsNameTheRulesAndAFailedExchangeStopsTheHelper) {
    testing::TempDir dir;
    const std::vector<RegexRule> rules{{"a", "x"}, {"b", "y"}};
    // Both replies are queued in one output: the first answers the load, the second the request
    // for hits.
    const auto good = scriptHelper(
        dir, "good", frame(R"({"ok":true})") + frame(R"({"hits":[[1,1],[]],"incomplete":true})"), -1, 0);
    RegexContribution contribution(good.program, rules);
    // Indexes become rule names, value by value: [1,1] gives b twice, so repeats are kept, and the
    // empty list stays in place for v2.
    EXPECT_EQ(contribution.hits({"v1", "v2"}),
              (RegexContribution::Hits{{{"b", "b"}, {}}, true}));

    // One list of hits for two values is a malformed reply, so nothing of it is used.
    const auto short_ = scriptHelper(dir, "short", frame(R"({"ok":true})") + frame(R"({"hits":[[0]],"incomplete":false})"),
                                     -1, 0);
    RegexContribution stopped(short_.program, rules);
    EXPECT_EQ(stopped.hits({"v1", "v2"}), std::nullopt);
    // A single value would fit a reply with one list, but after the failed exchange the
    // contribution keeps answering nothing.
    EXPECT_EQ(stopped.hits({"v1"}), std::nullopt);
}

TEST(ValidatedPack, UsesSealedRaw) {
    // The capabilities are added after decoding, so one manifest text serves all the cases.
    const auto make = [](std::vector<Capability::Kind> kinds) {
        ValidatedPack pack{PackManifest::decode(
            R"({"apiVersion":2,"id":"com.example.pack","version":"1.0.0","minCoreVersion":"1.0.0",)"
            R"("catalogVersion":2,"license":"MIT","files":[],"rules":["a"],"maxRisk":"low","strings":["en"]})",
            PackLimits::standard()), "", {}, {}, {}, std::nullopt, std::nullopt, {}, {}};
        for (const auto kind : kinds) pack.manifest.capabilities.push_back(*Capability::make(kind));
        return pack.usesSealedRaw();
    };
    using K = Capability::Kind;
    // One raw kind among others is enough; regexDerived does not count as raw, nor does an empty
    // list.
    EXPECT_TRUE(make({K::query, K::sealed}));
    EXPECT_TRUE(make({K::regexBytes}));
    EXPECT_TRUE(make({K::yaraBytes}));
    EXPECT_FALSE(make({K::query, K::regexDerived}));
    EXPECT_FALSE(make({}));
}

}  // namespace
}  // namespace tarnu
