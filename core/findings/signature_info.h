#pragma once
// How a scanned file's code is signed: the status (a tagged variant of nine
// cases), whether it is notarized, and the reason words for an untrusted
// signature.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

namespace tarnu {

struct SignatureStatus {
    struct NotApplicable {  // not code that carries a signature
        bool operator==(const NotApplicable&) const = default;
    };
    struct Unsigned {
        bool operator==(const Unsigned&) const = default;
    };
    struct Adhoc {  // signed without a signing identity
        bool operator==(const Adhoc&) const = default;
    };
    struct Apple {
        bool operator==(const Apple&) const = default;
    };
    struct AppStore {
        bool operator==(const AppStore&) const = default;
    };
    struct DeveloperID {
        std::string team;
        std::string name;
        bool operator==(const DeveloperID&) const = default;
    };
    struct Invalid {  // a signature that does not hold
        std::string reason;
        bool operator==(const Invalid&) const = default;
    };
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };
    struct Uncheckable {
        bool operator==(const Uncheckable&) const = default;
    };

    // Declaration order; hashing numbers the cases 0 to 8 in it.
    std::variant<NotApplicable, Unsigned, Adhoc, Apple, AppStore, DeveloperID, Invalid, Unknown, Uncheckable> value;

    static SignatureStatus notApplicable() { return {NotApplicable{}}; }
    static SignatureStatus unsigned_() { return {Unsigned{}}; }
    static SignatureStatus adhoc() { return {Adhoc{}}; }
    static SignatureStatus apple() { return {Apple{}}; }
    static SignatureStatus appStore() { return {AppStore{}}; }
    static SignatureStatus developerID(std::string team, std::string name) {
        return {DeveloperID{std::move(team), std::move(name)}};
    }
    static SignatureStatus invalid(std::string reason) { return {Invalid{std::move(reason)}}; }
    static SignatureStatus unknown() { return {Unknown{}}; }
    static SignatureStatus uncheckable() { return {Uncheckable{}}; }

    // The case name: "notApplicable", "unsigned", … "uncheckable".
    std::string_view caseName() const;

    // One key, the case name, holding {"team","name"}, {"reason"} or {}.
    // Reading keeps only keys that are case names and fails with "Invalid
    // number of keys found, expected one." unless exactly one remains; keys
    // inside a case without values are ignored.
    OrderedJson toJson() const;
    static SignatureStatus fromJson(const OrderedJson& json);
    static SignatureStatus fromJson(const nlohmann::json& json);

    std::size_t hashValue() const;
    bool operator==(const SignatureStatus&) const = default;
};

struct SignatureInfo {
    SignatureStatus status{};
    std::optional<bool> notarized{};  // absent: notarization not known

    // "status" always, "notarized" when present.
    OrderedJson toJson() const;
    static SignatureInfo fromJson(const OrderedJson& json);
    static SignatureInfo fromJson(const nlohmann::json& json);

    std::size_t hashValue() const;
    bool operator==(const SignatureInfo&) const = default;
};

// Reason words for an untrusted signature; no JSON form of its own.
enum class SignatureReason { unidentified, otherIssuer, notForInstallers, malformed, cmsOnly, nestedCodeChanged };

inline constexpr std::array<SignatureReason, 6> kAllSignatureReasons = {
    SignatureReason::unidentified, SignatureReason::otherIssuer,   SignatureReason::notForInstallers,
    SignatureReason::malformed,    SignatureReason::cmsOnly,       SignatureReason::nestedCodeChanged};

// "unidentified-developer", "unidentified-other-issuer", … "nested-code-changed".
std::string_view rawValue(SignatureReason reason);
// Exact raw values only (case-sensitive).
std::optional<SignatureReason> parseSignatureReason(std::string_view raw);
// True for the three "unidentified-…" reasons.
constexpr bool isUnidentified(SignatureReason reason) {
    return reason == SignatureReason::unidentified || reason == SignatureReason::otherIssuer ||
           reason == SignatureReason::notForInstallers;
}

}  // namespace tarnu

template <>
struct std::hash<tarnu::SignatureStatus> {
    std::size_t operator()(const tarnu::SignatureStatus& s) const noexcept { return s.hashValue(); }
};
template <>
struct std::hash<tarnu::SignatureInfo> {
    std::size_t operator()(const tarnu::SignatureInfo& s) const noexcept { return s.hashValue(); }
};
