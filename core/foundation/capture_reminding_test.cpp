/*
 * Checks the contract that capture reminders keep, on the Linux implementation and on the scripted
 * double, through the same calls where both must agree. Questions go in with a completion, and the
 * answer lands in an optional or a vector, so a test can tell "not answered yet" from "answered
 * no". The Linux object answers inside the call. The double holds refreshes and unmuted reminders
 * until the test releases them with answerRefreshes or answerReminders.
 */
#include "core/foundation/capture_reminding.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tarnu {
namespace {

// Only byte 15 varies, so one small number is enough to tell ids apart.
Uuid uuid(std::uint8_t last) {
    Uuid u;
    u.bytes[15] = last;
    return u;
}

// The two numbers are independent: hint(8, 9) has id 8 and mute key 9. Without a mute number the
// hint has no key that mute() could match.
CaptureHint hint(std::uint8_t id, std::optional<std::uint8_t> mute) {
    return CaptureHint{.copy = CaptureHint::Copy::recording,
                       .file = std::nullopt,
                       .mute = mute ? std::optional(CaptureHint::Mute{uuid(*mute)}) : std::nullopt,
                       .id = uuid(id)};
}

TEST(CaptureReminding, MutesAreKeptByIdInEveryImplementation) {
    std::vector<std::unique_ptr<CaptureReminding>> all;
    all.push_back(std::make_unique<LinuxCaptureReminding>());
    all.push_back(std::make_unique<ScriptedCaptureReminding>());
    for (auto& reminding : all) {
        EXPECT_FALSE(reminding->isMuted({uuid(1)}));
        reminding->mute({uuid(1)});
        // Muting the same key twice must be accepted and leave it muted.
        reminding->mute({uuid(1)});
        EXPECT_TRUE(reminding->isMuted({uuid(1)}));
        EXPECT_FALSE(reminding->isMuted({uuid(2)}));
        // A muted hint is never shown, and the answer comes at once.
        std::optional<bool> shown;
        // The hint's own id is 7; it is suppressed because its mute key 1 was muted above.
        reminding->remind(hint(7, 1), [&](bool s) { shown = s; });
        EXPECT_EQ(shown, false);
    }
}

TEST(CaptureReminding, OnLinuxNothingIsCapturedAndNoReminderIsShown) {
    LinuxCaptureReminding onLinux;
    EXPECT_EQ(onLinux.state(), CaptureState::none);
    std::optional<CaptureUpdate> update;
    onLinux.refresh([&](CaptureUpdate u) { update = u; });
    EXPECT_EQ(update, (CaptureUpdate{.state = CaptureState::none, .hint = std::nullopt}));
    std::optional<bool> shown;
    onLinux.remind(hint(3, std::nullopt), [&](bool s) { shown = s; });
    EXPECT_EQ(shown, false);
    EXPECT_EQ(onLinux.state(), CaptureState::none);
}

TEST(CaptureReminding, TheDoubleAnswersWhenTheTestSays) {
    ScriptedCaptureReminding scripted;
    const CaptureUpdate recording{.state = CaptureState::recording, .hint = hint(4, 5)};
    scripted.setSystem(recording);

    std::vector<CaptureUpdate> updates;
    scripted.refresh([&](CaptureUpdate u) {
        // The update is stored before the nested refresh, so the order in the vector is the order
        // of the answers.
        updates.push_back(u);
        // A completion may call back in.
        scripted.refresh([&](CaptureUpdate again) { updates.push_back(again); });
    });
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(scripted.state(), CaptureState::none);  // nothing answered yet
    // One, not two: the refresh started inside the completion joins the next batch. Answering it
    // in the same round would already put a second entry in updates.
    EXPECT_EQ(scripted.answerRefreshes(), 1u);
    EXPECT_EQ(updates, std::vector<CaptureUpdate>{recording});
    EXPECT_EQ(scripted.state(), CaptureState::recording);
    // Changed between the two batches, so the second answer shows that the state is taken when
    // answering.
    scripted.setSystem({.state = CaptureState::none, .hint = std::nullopt});
    EXPECT_EQ(scripted.answerRefreshes(), 1u);
    EXPECT_EQ(updates.size(), 2u);
    EXPECT_EQ(scripted.state(), CaptureState::none);

    std::vector<bool> answers;
    scripted.remind(hint(8, 9), [&](bool s) { answers.push_back(s); });
    scripted.remind(hint(10, std::nullopt), [&](bool s) { answers.push_back(s); });
    scripted.mute({uuid(9)});
    scripted.remind(hint(11, 9), [&](bool s) { answers.push_back(s); });  // muted: answered at once
    // The first two reminders are still pending, so the lone false belongs to hint 11. Hint 8 has
    // the same mute key 9 but was queued before the mute, and is later answered true.
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(scripted.reminded(), (std::vector<CaptureHint>{hint(8, 9), hint(10, std::nullopt)}));
    EXPECT_EQ(scripted.answerReminders(true), 2u);
    EXPECT_EQ(answers, (std::vector<bool>{false, true, true}));
    // Answering empties the queue, so a second round finds nothing.
    EXPECT_EQ(scripted.answerReminders(true), 0u);
}

}  // namespace
}  // namespace tarnu
