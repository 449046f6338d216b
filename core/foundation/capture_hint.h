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
#include "core/foundation/uuid.h"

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

// The reminder side that the desktop application implements (by reference
// types only); it declares its own operations on this base.
class CaptureReminding {
public:
    virtual ~CaptureReminding() = default;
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
