#pragma once
// The short text identities of detection packs: the catalog a pack comes
// from, the pack itself, a pack within its catalog, and one check (of a pack,
// or a built-in device check). Every way of making one validates, so a value
// of these types is always well formed.
//
// All lengths are UTF-8 bytes. The allowed bytes are "a"-"z", "0"-"9" and
// "-"; upper-case letters and every non-ASCII byte are refused.
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

namespace tarnu {

// The one error of every validating decoder of these identities and of the
// pack findings, results and attributions: its text names what failed
// ("catalog", "pack", "check", "reserved pack namespace", "rule", "codes",
// "evidence", "digest"), and nothing more.
class PackIdentityError : public std::exception {
public:
    struct Invalid {
        std::string field;
        bool operator==(const Invalid&) const = default;
    };
    using Value = std::variant<Invalid>;

    static PackIdentityError invalid(std::string field) { return PackIdentityError(Invalid{std::move(field)}); }

    const Value& value() const { return value_; }
    const std::string& field() const { return std::get<Invalid>(value_).field; }
    const char* what() const noexcept override { return std::get<Invalid>(value_).field.c_str(); }

    bool operator==(const PackIdentityError& other) const { return value_ == other.value_; }

private:
    explicit PackIdentityError(Invalid invalid) : value_(std::move(invalid)) {}
    Value value_;
};

namespace PackIdentity {
// 1 to 40 allowed bytes, neither first nor last "-".
bool isRuleName(std::string_view text);
}  // namespace PackIdentity

class CatalogID {
public:
    // 1 to 16 allowed bytes, "-" anywhere.
    static std::optional<CatalogID> make(std::string_view rawValue);

    static const CatalogID& bundled();
    static const CatalogID& public_();
    static const CatalogID& feeds();  // "tarnu-feeds"
    static const CatalogID& linked();
    static const CatalogID& local();
    // The five above in this order.
    static const std::vector<CatalogID>& known();

    const std::string& rawValue() const { return rawValue_; }
    const std::string& description() const { return rawValue_; }

    // "bundled" and "tarnu-feeds".
    bool isFirstParty() const;
    // "linked" and "local".
    bool isUserAdded() const;
    // Every catalog but "bundled", "linked" and "local".
    bool hasRegistryMetadata() const;

    // A string; decoding a malformed one throws PackIdentityError "catalog".
    OrderedJson toJson() const { return rawValue_; }
    static CatalogID fromJson(const OrderedJson& json);
    static CatalogID fromJson(const nlohmann::json& json);

    bool operator==(const CatalogID&) const = default;

private:
    explicit CatalogID(std::string rawValue) : rawValue_(std::move(rawValue)) {}
    std::string rawValue_;
};

class PackID {
public:
    // 1 to 96 bytes; at least two "."-separated labels, each non-empty, of
    // allowed bytes, neither starting nor ending with "-".
    static std::optional<PackID> make(std::string_view rawValue);

    // "tarnu.", "com.tarnu.", "com.valdrm.", "com.korvanel.", "apple.",
    // "com.apple.".
    static const std::vector<std::string>& reservedPrefixes();
    // Starts with a reserved prefix or equals one without its final dot;
    // case-sensitive, on the text alone.
    static bool isReservedText(std::string_view text);
    bool isReserved() const { return isReservedText(rawValue_); }

    const std::string& rawValue() const { return rawValue_; }
    const std::string& description() const { return rawValue_; }

    // A string; decoding a malformed one throws PackIdentityError "pack".
    OrderedJson toJson() const { return rawValue_; }
    static PackID fromJson(const OrderedJson& json);
    static PackID fromJson(const nlohmann::json& json);

    bool operator==(const PackID&) const = default;

private:
    explicit PackID(std::string rawValue) : rawValue_(std::move(rawValue)) {}
    std::string rawValue_;
};

class PackKey {
public:
    // Absent when the pack id is reserved and the catalog is not first-party.
    static std::optional<PackKey> make(CatalogID catalog, PackID pack);

    const CatalogID& catalog() const { return catalog_; }
    const PackID& pack() const { return pack_; }
    // "<catalog>/<pack>".
    std::string description() const { return catalog_.rawValue() + "/" + pack_.rawValue(); }

    // {"catalog": …, "pack": …}; decoding validates each, then the reserved
    // namespace ("reserved pack namespace").
    OrderedJson toJson() const;
    static PackKey fromJson(const OrderedJson& json);
    static PackKey fromJson(const nlohmann::json& json);

    bool operator==(const PackKey&) const = default;

private:
    PackKey(CatalogID catalog, PackID pack) : catalog_(std::move(catalog)), pack_(std::move(pack)) {}
    CatalogID catalog_;
    PackID pack_;
};

class CheckID {
public:
    // "<catalog>/<pack>/<check>": the check a rule name; the catalog "tarnu"
    // names a device check whose area is "posture", "exposure" or "wallet";
    // otherwise a well-formed catalog and pack passing the reserved rule.
    static std::optional<CheckID> make(std::string_view rawValue);
    // The check `check` of the pack `key`.
    static std::optional<CheckID> make(const PackKey& key, std::string_view check);
    // "tarnu/posture/<name>" and its siblings.
    static std::optional<CheckID> posture(std::string_view name);
    static std::optional<CheckID> exposure(std::string_view name);
    static std::optional<CheckID> wallet(std::string_view name);

    const std::string& rawValue() const { return rawValue_; }
    const std::string& description() const { return rawValue_; }

    // A string; decoding a malformed one throws PackIdentityError "check".
    OrderedJson toJson() const { return rawValue_; }
    static CheckID fromJson(const OrderedJson& json);
    static CheckID fromJson(const nlohmann::json& json);

    bool operator==(const CheckID&) const = default;

private:
    explicit CheckID(std::string rawValue) : rawValue_(std::move(rawValue)) {}
    std::string rawValue_;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::CatalogID> {
    std::size_t operator()(const tarnu::CatalogID& id) const noexcept { return std::hash<std::string>{}(id.rawValue()); }
};
template <>
struct std::hash<tarnu::PackID> {
    std::size_t operator()(const tarnu::PackID& id) const noexcept { return std::hash<std::string>{}(id.rawValue()); }
};
template <>
struct std::hash<tarnu::CheckID> {
    std::size_t operator()(const tarnu::CheckID& id) const noexcept { return std::hash<std::string>{}(id.rawValue()); }
};
template <>
struct std::hash<tarnu::PackKey> {
    std::size_t operator()(const tarnu::PackKey& key) const noexcept {
        const std::size_t h = std::hash<std::string>{}(key.catalog().rawValue());
        return h ^ (std::hash<std::string>{}(key.pack().rawValue()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
