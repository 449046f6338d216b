#pragma once
// The small vocabulary around file scanning: the user's answer at a file
// gate, the limits of file scanning, the switch of the scan indicators, and
// the snapshot of the known-bad npm package tables that archive checks use.
// The file scanner of the desktop application applies these; only names,
// values and shapes are fixed here.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/defaults.h"

namespace tarnu {

// The user's answer when a file is held at a gate.
enum class GateDecision { open, trash, keep, revealInFinder };

namespace ScanLimits {
inline constexpr double scanTimeout = 2.0;                           // seconds
inline constexpr double openCheckCeiling = 600.0;                    // seconds
inline constexpr std::int64_t hashMaxBytes = 268'435'456;            // 256 MiB
inline constexpr int maxArchiveEntries = 10'000;
inline constexpr std::int64_t archiveListMaxBytes = 2'147'483'648;   // 2 GiB
inline constexpr double settleInterval = 0.5;                        // seconds
inline constexpr double settleMaxWait = 30.0;                        // seconds
}  // namespace ScanLimits

namespace ScanIndicators {
inline constexpr std::string_view key = "tarnu.scan.indicators";

// On unless the store holds a value under the key; then its Boolean reading
// (a value that is no Boolean reads as off).
inline bool isOn(const UserDefaults& defaults) {
    if (!defaults.value(key)) return true;
    return defaults.boolValue(key);
}
}  // namespace ScanIndicators

// What the known-bad package tables say about one package release.
struct NpmPackageMatch {
    // This release is known bad.
    struct Release {
        std::optional<std::string> advisory{};
        bool operator==(const Release&) const = default;
    };
    // A known-bad hit that could not be confirmed for this release.
    struct Unconfirmed {
        std::optional<std::string> advisory{};
        bool operator==(const Unconfirmed&) const = default;
    };
    // Every release of the name is known bad.
    struct WholeName {
        bool operator==(const WholeName&) const = default;
    };
    struct NoMatch {
        bool operator==(const NoMatch&) const = default;
    };

    std::variant<Release, Unconfirmed, WholeName, NoMatch> value{NoMatch{}};

    // The concept word of findings of the archive npm-manifest check.
    static constexpr std::string_view concept_ = "archive-npm-manifest";

    static NpmPackageMatch release(std::optional<std::string> advisory = {}) { return {Release{std::move(advisory)}}; }
    static NpmPackageMatch unconfirmed(std::optional<std::string> advisory = {}) {
        return {Unconfirmed{std::move(advisory)}};
    }
    static NpmPackageMatch wholeName() { return {WholeName{}}; }
    static NpmPackageMatch noMatch() { return {NoMatch{}}; }

    bool operator==(const NpmPackageMatch&) const = default;
};

// The known-bad package tables at one knowledge epoch. `match` must be
// callable from any thread.
class NpmPackageSnapshot {
public:
    using Match = std::function<NpmPackageMatch(std::string_view name, std::optional<std::string_view> version)>;

    NpmPackageSnapshot(std::string epoch, bool complete, Match match)
        : epoch_(std::move(epoch)), complete_(complete), match_(std::move(match)) {}
    NpmPackageSnapshot(std::string epoch, Match match) : NpmPackageSnapshot(std::move(epoch), true, std::move(match)) {}

    const std::string& epoch() const { return epoch_; }
    // The tables were complete when the snapshot was taken.
    bool complete() const { return complete_; }
    NpmPackageMatch match(std::string_view name, std::optional<std::string_view> version) const {
        return match_ ? match_(name, version) : NpmPackageMatch::noMatch();
    }

private:
    std::string epoch_;
    bool complete_;
    Match match_;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::GateDecision> {
    std::size_t operator()(tarnu::GateDecision d) const noexcept { return static_cast<std::size_t>(d); }
};
