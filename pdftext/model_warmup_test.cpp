// The warm-up of the model cache: first fill, a complete folder, the one
// repair per kind, and failing probes.
#include "pdftext/model_warmup.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "pdftext/pdf_text_arguments.h"
#include "tests/support/temp_dir.h"

namespace tarnu::pdftext {
namespace {

namespace fs = std::filesystem;
constexpr const char* fingerprint = "00000000deadbeef";

// A probe answering from a script (the last answer repeats) and a fill that
// writes one model file, both counting their calls.
struct Scripted {
    std::vector<bool> answers;
    int probes = 0;
    int fills = 0;
    ProbeCheck probe() {
        // Captures `this`, so the Scripted object must outlive the returned function.
        return [this] {
            // The index stops at the last answer: {false, true} gives false, true, true. An empty
            // script passes every time.
            const bool answer = answers.empty() ? true : answers[std::min<std::size_t>(probes, answers.size() - 1)];
            ++probes;
            return answer;
        };
    }
    ModelFill fill() {
        return [this](const std::string& folder) {
            ++fills;
            std::ofstream(folder + "/eng.traineddata") << "model";
            // The fill reports success, so failures in these tests come from the probe.
            return true;
        };
    }
};

// Starts within one test share the temporary folder with its markers, which is how they act as
// successive runs of the program.
struct WarmUpTest : ::testing::Test {
    testing::TempDir dir;
    fs::path folder() const { return dir / "tarnu-pdftext" / fingerprint; }
    // A path in warmModelCache that kept the lock would leave the next start of the same test
    // waiting in openIn, since a second open of the lock file conflicts with the first.
    WarmUpOutcome start(Scripted& scripted, bool rewarmSandboxed = false) {
        return warmModelCache(ModelCache::openIn(dir.path().string(), fingerprint), rewarmSandboxed, scripted.probe(),
                              scripted.fill());
    }
    // The suffix is joined to the folder's own path, so this looks beside the folder, not inside
    // it.
    bool exists(const char* suffix) const { return fs::exists(folder().string() + suffix); }
};

TEST_F(WarmUpTest, AFreshFolderIsFilledProbedAndCompleted) {
    Scripted scripted;
    WarmUpOutcome outcome = start(scripted);
    ASSERT_TRUE(std::holds_alternative<WarmedCache>(outcome));
    EXPECT_EQ(std::get<WarmedCache>(outcome).folder, folder().string());
    EXPECT_EQ(scripted.fills, 1);
    EXPECT_EQ(scripted.probes, 1);
    EXPECT_FALSE(exists(".partial"));
    EXPECT_TRUE(exists(".lock"));

    // A second start probes again and changes nothing.
    const auto before = testing::namesIn(dir / "tarnu-pdftext");
    Scripted second;
    ASSERT_TRUE(std::holds_alternative<WarmedCache>(start(second)));
    EXPECT_EQ(second.fills, 0);
    EXPECT_EQ(second.probes, 1);
    // No sibling appears, so a healthy second start leaves no repair marker.
    EXPECT_EQ(testing::namesIn(dir / "tarnu-pdftext"), before);
    EXPECT_EQ(testing::namesIn(folder()), std::set<std::string>{"eng.traineddata"});
}

TEST_F(WarmUpTest, AFailedFirstWarmUpExitsAndLeavesThePartialFile) {
    Scripted failing{{false}};
    WarmUpOutcome outcome = start(failing);
    ASSERT_TRUE(std::holds_alternative<int>(outcome));
    EXPECT_EQ(std::get<int>(outcome), exitStatus::cacheNotWarmed);
    EXPECT_TRUE(exists(".partial"));
    // The next start warms up again.
    Scripted passing;
    ASSERT_TRUE(std::holds_alternative<WarmedCache>(start(passing)));
    // The fill runs because the leftover marker makes openIn reset the folder.
    EXPECT_EQ(passing.fills, 1);
    EXPECT_FALSE(exists(".partial"));
}

TEST_F(WarmUpTest, AFailingProbeOnACompleteFolderRepairsItOnce) {
    Scripted first;
    start(first);
    // Lies in the complete folder, so its absence later proves that the repair emptied the folder
    // before filling it.
    std::ofstream(folder() / "stale") << "x";

    // The first answer fails the complete folder and starts the repair; the second is for the
    // refilled folder.
    Scripted repaired{{false, true}};
    ASSERT_TRUE(std::holds_alternative<WarmedCache>(start(repaired)));
    EXPECT_TRUE(exists(".rewarmed"));
    EXPECT_FALSE(exists(".partial"));
    EXPECT_EQ(repaired.fills, 1);
    EXPECT_FALSE(fs::exists(folder() / "stale"));

    // The repair is spent: the next failure exits and leaves the folder alone.
    std::ofstream(folder() / "kept") << "x";
    Scripted failing{{false}};
    WarmUpOutcome outcome = start(failing);
    ASSERT_TRUE(std::holds_alternative<int>(outcome));
    EXPECT_EQ(std::get<int>(outcome), exitStatus::cacheNotWarmed);
    // claimRewarm refuses before any reset, so neither the fill nor the partial marker comes into
    // play.
    EXPECT_EQ(failing.fills, 0);
    EXPECT_TRUE(fs::exists(folder() / "kept"));
    EXPECT_FALSE(exists(".partial"));
}

TEST_F(WarmUpTest, ARepairWhoseProbeStillFailsExitsWithoutThePartialFile) {
    Scripted first;
    start(first);
    Scripted failing{{false}};
    WarmUpOutcome outcome = start(failing);
    ASSERT_TRUE(std::holds_alternative<int>(outcome));
    // One probe on the complete folder and one after the repair's fill.
    EXPECT_EQ(failing.probes, 2);
    EXPECT_TRUE(exists(".rewarmed"));
    EXPECT_FALSE(exists(".partial"));
}

TEST_F(WarmUpTest, SandboxedRepairSkipsTheOutsideProbeAndIsSpentOnce) {
    Scripted first;
    start(first);
    Scripted sandboxed;
    ASSERT_TRUE(std::holds_alternative<WarmedCache>(start(sandboxed, true)));
    EXPECT_TRUE(exists(".rewarmed-sandboxed"));
    EXPECT_EQ(sandboxed.fills, 1);
    // This one follows the repair's fill; a passing probe beforehand would have ended the start
    // without a repair.
    EXPECT_EQ(sandboxed.probes, 1);

    // With the marker present: straight to the sandbox, no probe, no repair.
    std::ofstream(folder() / "kept") << "x";
    // A probe here would fail, yet the start succeeds because claimRewarm finds its marker and the
    // folder is handed over unprobed.
    Scripted again{{false}};
    WarmUpOutcome outcome = start(again, true);
    ASSERT_TRUE(std::holds_alternative<WarmedCache>(outcome));
    EXPECT_EQ(std::get<WarmedCache>(outcome).folder, folder().string());
    EXPECT_EQ(again.probes, 0);
    EXPECT_EQ(again.fills, 0);
    EXPECT_TRUE(fs::exists(folder() / "kept"));
}

TEST_F(WarmUpTest, NoCacheRunsWithoutOne) {
    Scripted scripted;
    // Without a cache the function returns before it touches the probe or the fill.
    WarmUpOutcome outcome = warmModelCache(std::nullopt, false, scripted.probe(), scripted.fill());
    ASSERT_TRUE(std::holds_alternative<WarmedCache>(outcome));
    EXPECT_FALSE(std::get<WarmedCache>(outcome).folder.has_value());
    EXPECT_EQ(scripted.probes, 0);
}

}  // namespace
}  // namespace tarnu::pdftext
