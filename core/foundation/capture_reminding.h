#pragma once
// The implementations of `CaptureReminding`: the Linux one and the test
// double.
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/foundation/capture_hint.h"

namespace tarnu {

// Linux has no service that reports a screen recording or a screenshot, and
// the desktop reminders have no counterpart here. So the state is always
// `none`, `refresh` answers `none` without a hint at once, and `remind`
// shows nothing and answers false at once. Mutes are kept in memory for the
// object's life, as on any platform.
class LinuxCaptureReminding final : public CaptureReminding {
public:
    CaptureState state() const override;
    void mute(const CaptureHint::Mute& mute) override;
    bool isMuted(const CaptureHint::Mute& mute) const override;
    void refresh(std::function<void(CaptureUpdate)> done) override;
    void remind(const CaptureHint& hint, std::function<void(bool shown)> done) override;

private:
    mutable std::mutex mutex_;
    std::unordered_set<CaptureHint::Mute> mutes_;
};

// The test double: the test sets what the system reports, and answers each
// pending call when it chooses, so that callers can be driven through every
// order of events.
class ScriptedCaptureReminding final : public CaptureReminding {
public:
    CaptureState state() const override;
    void mute(const CaptureHint::Mute& mute) override;
    bool isMuted(const CaptureHint::Mute& mute) const override;
    void refresh(std::function<void(CaptureUpdate)> done) override;
    void remind(const CaptureHint& hint, std::function<void(bool shown)> done) override;

    // What the next answered refresh reports.
    void setSystem(CaptureUpdate update);
    // Answers every pending refresh with the update set now; how many.
    std::size_t answerRefreshes();
    // The hints asked to be shown (muted ones are not), in order.
    std::vector<CaptureHint> reminded() const;
    // Answers every pending reminder with `shown`; how many.
    std::size_t answerReminders(bool shown);

private:
    mutable std::mutex mutex_;
    CaptureState state_ = CaptureState::none;
    CaptureUpdate system_{.state = CaptureState::none, .hint = std::nullopt};
    std::unordered_set<CaptureHint::Mute> mutes_;
    std::vector<std::function<void(CaptureUpdate)>> pendingRefreshes_;
    std::vector<std::function<void(bool)>> pendingReminders_;
    std::vector<CaptureHint> reminded_;
};

}  // namespace tarnu
