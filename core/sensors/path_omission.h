#pragma once
// Paths withheld from sensor columns. A path whose text holds a line break is
// never put into a column: the producer hands the raw projected path to
// `PathColumnOmission::capture`, and what travels in its place carries none
// of the path's text, only the column it came from, a SHA-256 fingerprint of
// its bytes (for telling two withheld paths apart, not a secret) and the
// folder that holds it when that folder is safe to show.
//
// A notice about a withheld path has a `PathOmissionSubject`: the kind, an
// identity chosen by whoever raises the notice, and the folder. Subjects
// compare by kind and identity only, so a subject stays the same subject
// when its folder is dropped or changes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

namespace tarnu {

enum class PathOmissionKind { launchAgentProgram, persistencePath, listenerExecutable, sshKeyFile };

inline constexpr std::array<PathOmissionKind, 4> kAllPathOmissionKinds = {
    PathOmissionKind::launchAgentProgram, PathOmissionKind::persistencePath, PathOmissionKind::listenerExecutable,
    PathOmissionKind::sshKeyFile};

std::string_view toString(PathOmissionKind kind);
std::optional<PathOmissionKind> parsePathOmissionKind(std::string_view raw);
OrderedJson pathOmissionKindToJson(PathOmissionKind kind);
PathOmissionKind pathOmissionKindFromJson(const OrderedJson& json);
PathOmissionKind pathOmissionKindFromJson(const nlohmann::json& json);

// Exactly 32 bytes: the SHA-256 of the withheld path's UTF-8 bytes.
class PathOmissionFingerprint {
public:
    static std::optional<PathOmissionFingerprint> make(std::span<const std::uint8_t> bytes);
    const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }
    bool operator==(const PathOmissionFingerprint&) const = default;

private:
    explicit PathOmissionFingerprint(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
    std::array<std::uint8_t, 32> bytes_;
};

// The folder of a withheld path as it may be shown, or unavailable. A
// spelling always passes the safe-spelling test: it starts with "/", has at
// most 80 bytes, and display cleaning to 80 characters leaves it byte for
// byte unchanged (no line break, tab, unsafe scalar or edge white space).
class SafeOmissionDirectory {
public:
    static constexpr std::int64_t maximumCharacters = 80;
    static constexpr std::size_t maximumBytes = 80;

    static SafeOmissionDirectory unavailable() { return SafeOmissionDirectory(std::nullopt); }
    // The text before the last "/" of an absolute path ("/" when that is the
    // first byte), when it is safe to show; unavailable otherwise.
    static SafeOmissionDirectory containing(std::string_view rawProjectedPath);
    static bool isSafeSpelling(std::string_view spelling);

    const std::optional<std::string>& spelling() const { return spelling_; }

    // {"spelling": …}, or {} when unavailable.
    OrderedJson toJson() const;
    // A spelling that fails the safe-spelling test reads as unavailable
    // without an error; a spelling that is not a string fails.
    static SafeOmissionDirectory fromJson(const OrderedJson& json);
    static SafeOmissionDirectory fromJson(const nlohmann::json& json);

    bool operator==(const SafeOmissionDirectory&) const = default;

private:
    explicit SafeOmissionDirectory(std::optional<std::string> spelling) : spelling_(std::move(spelling)) {}
    std::optional<std::string> spelling_;
};

struct PathColumnOmission {
    PathOmissionKind kind = PathOmissionKind::launchAgentProgram;
    PathOmissionFingerprint fingerprint;
    SafeOmissionDirectory directory;

    // An omission when some character of the path is a line break (U+000A to
    // U+000D, U+0085, U+2028, U+2029, so CR LF too); none when the path may
    // go into its column. The fingerprint covers the path exactly as given.
    static std::optional<PathColumnOmission> capture(PathOmissionKind kind, std::string_view rawProjectedPath);

    bool operator==(const PathColumnOmission&) const = default;
};

// Exactly 32 bytes naming an omission to its issuer only.
class OpaqueOmissionID {
public:
    static std::optional<OpaqueOmissionID> make(std::span<const std::uint8_t> bytes);
    const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

    // {"bytes": base64}; other lengths fail with "Invalid omission identity".
    OrderedJson toJson() const;
    static OpaqueOmissionID fromJson(const OrderedJson& json);
    static OpaqueOmissionID fromJson(const nlohmann::json& json);

    bool operator==(const OpaqueOmissionID&) const = default;

private:
    explicit OpaqueOmissionID(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
    std::array<std::uint8_t, 32> bytes_;
};

// A device identity persists on this machine; a session identity does not
// outlive its session. The same bytes under the two cases are two identities.
struct OmissionIdentity {
    struct Device {
        OpaqueOmissionID id;
        bool operator==(const Device&) const = default;
    };
    struct Session {
        OpaqueOmissionID id;
        bool operator==(const Session&) const = default;
    };
    std::variant<Device, Session> value;

    static OmissionIdentity device(OpaqueOmissionID id) { return {Device{id}}; }
    static OmissionIdentity session(OpaqueOmissionID id) { return {Session{id}}; }

    bool isPersistent() const { return value.index() == 0; }
    const OpaqueOmissionID& id() const;

    // {"device": {"_0": {"bytes": …}}} or the same under "session". Reading
    // needs exactly one of the two keys (others are ignored), else fails with
    // "Invalid number of keys found, expected one.".
    OrderedJson toJson() const;
    static OmissionIdentity fromJson(const OrderedJson& json);
    static OmissionIdentity fromJson(const nlohmann::json& json);

    bool operator==(const OmissionIdentity&) const = default;
};

struct PathOmissionSubject {
    PathOmissionKind kind = PathOmissionKind::launchAgentProgram;
    OmissionIdentity identity;
    SafeOmissionDirectory directory;

    // "kind", "identity", "directory" in that order; all three are needed to
    // read one ("directory" may be {}).
    OrderedJson toJson() const;
    static PathOmissionSubject fromJson(const OrderedJson& json);
    static PathOmissionSubject fromJson(const nlohmann::json& json);

    // Kind and identity only: the folder takes no part.
    bool operator==(const PathOmissionSubject& other) const {
        return kind == other.kind && identity == other.identity;
    }
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::PathOmissionKind> {
    std::size_t operator()(tarnu::PathOmissionKind k) const noexcept { return static_cast<std::size_t>(k); }
};
template <>
struct std::hash<tarnu::PathOmissionFingerprint> {
    std::size_t operator()(const tarnu::PathOmissionFingerprint& f) const noexcept;
};
template <>
struct std::hash<tarnu::SafeOmissionDirectory> {
    std::size_t operator()(const tarnu::SafeOmissionDirectory& d) const noexcept;
};
template <>
struct std::hash<tarnu::PathColumnOmission> {
    std::size_t operator()(const tarnu::PathColumnOmission& o) const noexcept;
};
template <>
struct std::hash<tarnu::OpaqueOmissionID> {
    std::size_t operator()(const tarnu::OpaqueOmissionID& i) const noexcept;
};
template <>
struct std::hash<tarnu::OmissionIdentity> {
    std::size_t operator()(const tarnu::OmissionIdentity& i) const noexcept;
};
template <>
struct std::hash<tarnu::PathOmissionSubject> {
    std::size_t operator()(const tarnu::PathOmissionSubject& s) const noexcept;
};
