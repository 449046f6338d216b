#pragma once
// The paste guard's switch between the guard host and the application: the
// host's snapshot of the paste guard (`PastePublication`) and the
// application's request to switch it (`PasteToggleIntent`). Plain values,
// copied freely between threads; neither is hashed nor encoded.
#include <cstdint>
#include <optional>

#include "core/base/uuid.h"
#include "core/guard-notices/checkup_result.h"
#include "core/guard/guard_requirement.h"

namespace tarnu {

class PastePublication {
public:
    struct Fields {
        Uuid hostID{};
        std::uint64_t generation = 0;
        std::optional<std::uint64_t> activeRun{};
        std::uint64_t revision = 0;
        std::uint64_t intent = 0;
        bool enabled = false;
        GuardState state = GuardState::off();
        std::optional<GuardCheckStatus> status{};
        bool operator==(const Fields&) const = default;
    };

    // Made by the guard host from its paste bookkeeping, and by tests.
    static PastePublication make(Fields fields) { return PastePublication(std::move(fields)); }

    const Uuid& hostID() const { return fields_.hostID; }
    std::uint64_t generation() const { return fields_.generation; }
    // The live paste run; absent when none is live (never the same as 0).
    const std::optional<std::uint64_t>& activeRun() const { return fields_.activeRun; }
    // Never lower than in an earlier publication of the same host.
    std::uint64_t revision() const { return fields_.revision; }
    // The ordinal of the newest accepted intent, 0 before any.
    std::uint64_t intent() const { return fields_.intent; }
    bool enabled() const { return fields_.enabled; }
    const GuardState& state() const { return fields_.state; }
    const std::optional<GuardCheckStatus>& status() const { return fields_.status; }

    // Every field, in declaration order.
    bool operator==(const PastePublication&) const = default;

private:
    explicit PastePublication(Fields fields) : fields_(std::move(fields)) {}
    Fields fields_;
};

class PasteToggleIntent {
public:
    // Numbers the intent after every intent made before it in this process
    // (the first is 1), atomically, so two threads never share an ordinal.
    PasteToggleIntent(Uuid hostID, bool enabled);

    const Uuid& hostID() const { return hostID_; }
    std::uint64_t ordinal() const { return ordinal_; }
    bool enabled() const { return enabled_; }

    bool operator==(const PasteToggleIntent&) const = default;

private:
    Uuid hostID_;
    std::uint64_t ordinal_;
    bool enabled_;
};

}  // namespace tarnu
