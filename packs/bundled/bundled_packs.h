#pragma once
// The packs shipped with the application: finding their folder, loading and
// validating one (it must be a pack this build shipped, in a folder named
// after its id), reading its baseline tables by format, and a small cache
// that makes such a value once and remakes it only after a pause when the
// making failed for a passing reason.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/base/clock.h"
#include "packs/format/pack_bytes.h"
#include "packs/format/pack_error.h"
#include "packs/format/pack_limits.h"
#include "packs/format/sem_ver.h"
#include "packs/trust/loaded_pack.h"
#include "packs/validator/contribution.h"

namespace tarnu::BundledPacks {

// The core version shipped packs are validated against: 1.0.8.
const SemVer& coreVersion();

// The digest this build shipped for a pack id.
std::optional<std::string> manifestDigest(std::string_view packID);
using DigestTable = std::map<std::string, std::string>;
const DigestTable& shippedDigests();

// The rule ids the shipped packs use.
const std::set<std::string>& ruleIDs();

// $TARNU_BUNDLE_DIR/share/tarnu/Packs, else share/tarnu/Packs of the tree
// that holds the running program (core/base/install_layout.h); only an
// existing directory, or one that may exist but cannot be looked at (a
// folder above it that this user cannot enter).
std::optional<std::filesystem::path> directory();

// Reads and validates one shipped pack folder; with a digest table, the
// manifest must be the one shipped for its id.
LoadedPack load(const std::filesystem::path& folder, const PackLimits& limits,
                const std::optional<DigestTable>& digests);
LoadedPack load(const std::filesystem::path& folder, const PackLimits& limits);

// The outcome of reading a shipped pack's baseline tables.
struct Tables {
    struct Loaded {
        std::map<BaselineFormat, std::shared_ptr<const PackBytes>> tables;
    };
    struct Refused {
        PackError error;
    };
    struct Missing {};
    // There, but this user cannot enter it (or a folder above it).
    struct Unreadable {};
    std::variant<Loaded, Refused, Missing, Unreadable> value;

    std::shared_ptr<const PackBytes> operator[](BaselineFormat format) const;
    // A refusal with the code resource: worth trying again later.
    bool isTransient() const;
    // None when loaded; "not found in the app"; "cannot be read"; "refused: "
    // + the error.
    std::optional<std::string> unavailable() const;
};

// Never throws: an absent folder is Missing, one this user cannot enter
// Unreadable, a refusal Refused.
Tables tables(std::string_view packID, const std::optional<std::filesystem::path>& folder);
// The same against a given digest table (none: no digest compared).
Tables tables(std::string_view packID, const std::optional<std::filesystem::path>& folder,
              const std::optional<DigestTable>& digests);

// A value made once; a transient make is served until `retryAfter` has
// passed on the clock, then made again by the next caller. Makes run under
// the lock, one at a time.
template <typename Value>
class Once {
public:
    using Make = std::function<std::pair<Value, bool>()>;  // the value and whether it is transient

    Once(Duration retryAfter, Make make, const Clock& clock = Clock::system())
        : retryAfter_(retryAfter), make_(std::move(make)), clock_(clock) {}

    Value value() {
        std::lock_guard lock(mutex_);
        if (kept_ && (!retryAt_ || clock_.now() < *retryAt_)) return *kept_;
        auto [value, transient] = make_();
        kept_ = std::move(value);
        retryAt_ = transient ? std::optional<Instant>(clock_.now() + retryAfter_) : std::nullopt;
        return *kept_;
    }

private:
    std::mutex mutex_;
    std::optional<Value> kept_;
    std::optional<Instant> retryAt_;
    const Duration retryAfter_;
    const Make make_;
    const Clock& clock_;
};

}  // namespace tarnu::BundledPacks
