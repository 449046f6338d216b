#pragma once
// Whether the screen is being captured, and a hint about one screen
// recording or screenshot. Values and equality only: the desktop
// application creates, shows and stores them; nothing here has a JSON form.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "core/foundation/shown_file.h"
#include "core/base/uuid.h"

namespace tarnu {

enum class CaptureState { none, recording, screenshot };

struct CaptureHint {
    enum class Copy { recording, screenshot };

    struct Mute {
        Uuid id;
        bool operator==(const Mute&) const = default;
    };

    Copy copy;
    std::optional<ShownFile> file;
    std::optional<Mute> mute;
    Uuid id;

    bool operator==(const CaptureHint&) const = default;

    static constexpr std::array<Copy, 2> allCopies = {Copy::recording, Copy::screenshot};
};

struct CaptureUpdate {
    CaptureState state;
    std::optional<CaptureHint> hint;

    bool operator==(const CaptureUpdate&) const = default;
};

inline constexpr std::array<CaptureState, 3> allCaptureStates = {CaptureState::none, CaptureState::recording,
                                                                 CaptureState::screenshot};

// The reminder side: what the screen capture is doing, and reminders about
// one capture. Adopted by reference types only (not copyable). Three plain
// operations, then two asynchronous ones whose completion is called exactly
// once, on any thread, possibly before the call returns.
//
// On Linux (`LinuxCaptureReminding`) no service tells that the screen is
// being recorded or a screenshot taken, and no reminder is shown: see there.
class CaptureReminding {
public:
    CaptureReminding() = default;
    CaptureReminding(const CaptureReminding&) = delete;
    CaptureReminding& operator=(const CaptureReminding&) = delete;
    virtual ~CaptureReminding() = default;

    // The capture state as last seen (by `refresh`); `none` before that.
    virtual CaptureState state() const = 0;
    // No further reminder of a hint tied to this mute.
    virtual void mute(const CaptureHint::Mute& mute) = 0;
    // Whether `mute` was muted.
    virtual bool isMuted(const CaptureHint::Mute& mute) const = 0;

    // Asks the system for the capture state now; answers it, with the hint
    // of that capture when there is one, and `state` answers it from then on.
    virtual void refresh(std::function<void(CaptureUpdate)> done) = 0;
    // Shows a reminder of `hint`; answers whether it was shown. A hint whose
    // mute is muted is never shown (false).
    virtual void remind(const CaptureHint& hint, std::function<void(bool shown)> done) = 0;
};

constexpr std::string_view toString(CaptureState state) {
    switch (state) {
        case CaptureState::none: return "none";
        case CaptureState::recording: return "recording";
        case CaptureState::screenshot: return "screenshot";
    }
    return "";
}

constexpr std::string_view toString(CaptureHint::Copy copy) {
    return copy == CaptureHint::Copy::recording ? "recording" : "screenshot";
}

constexpr std::optional<CaptureState> parseCaptureState(std::string_view text) {
    for (const CaptureState s : allCaptureStates)
        if (toString(s) == text) return s;
    return std::nullopt;
}

constexpr std::optional<CaptureHint::Copy> parseCaptureHintCopy(std::string_view text) {
    for (const CaptureHint::Copy c : CaptureHint::allCopies)
        if (toString(c) == text) return c;
    return std::nullopt;
}

}  // namespace tarnu

template <>
struct std::hash<tarnu::CaptureHint::Mute> {
    std::size_t operator()(const tarnu::CaptureHint::Mute& m) const noexcept { return std::hash<tarnu::Uuid>{}(m.id); }
};
