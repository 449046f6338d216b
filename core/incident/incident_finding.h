#pragma once
// The incident finding and every value it may carry. A finding holds no free
// text: each text in it is a closed code of the scan's registry, a provider
// from a fixed list, a recognised public identifier, a UTC day, a cleaned and
// masked home-relative path, the coarse class of another path, or the
// registrable domain of a host. Each value type is built only through its
// constructor, which reduces its input or refuses it.
//
// All types are immutable values; every operation is pure and thread-safe.
// Lengths count characters (grapheme clusters) unless bytes are named.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/foundation/ordered_document.h"

namespace tarnu {

// A point of wall-clock time.
using WallTime = std::chrono::system_clock::time_point;

// The closed set of codes that findings of one scan may use.
class IncidentCodeRegistry {
public:
    IncidentCodeRegistry() = default;
    template <typename Range>
    explicit IncidentCodeRegistry(const Range& codes) : ids_(std::begin(codes), std::end(codes)) {}
    IncidentCodeRegistry(std::initializer_list<std::string> codes) : ids_(codes) {}

    const std::unordered_set<std::string>& ids() const { return ids_; }
    bool contains(std::string_view code) const { return ids_.contains(std::string(code)); }

private:
    std::unordered_set<std::string> ids_;
};

// A code that its registry holds (exact, case-sensitive).
class ClosedCode {
public:
    static std::optional<ClosedCode> make(std::string_view text, const IncidentCodeRegistry& registry);
    const std::string& rawValue() const { return rawValue_; }
    const std::string& description() const { return rawValue_; }
    OrderedJson toJson() const { return rawValue_; }
    bool operator==(const ClosedCode&) const = default;

private:
    explicit ClosedCode(std::string raw) : rawValue_(std::move(raw)) {}
    std::string rawValue_;
};

// A credential provider of the fixed list.
class ProviderID {
public:
    // The known providers, built once.
    static const std::unordered_set<std::string>& known();
    static std::optional<ProviderID> make(std::string_view text);
    const std::string& rawValue() const { return rawValue_; }
    OrderedJson toJson() const { return rawValue_; }
    bool operator==(const ProviderID&) const = default;

private:
    explicit ProviderID(std::string raw) : rawValue_(std::move(raw)) {}
    std::string rawValue_;
};

// The non-secret identifier part of a provider's credential.
class PublicID {
public:
    static std::optional<PublicID> make(std::string_view text, const ProviderID& provider);
    const std::string& rawValue() const { return rawValue_; }
    OrderedJson toJson() const { return rawValue_; }
    bool operator==(const PublicID&) const = default;

private:
    explicit PublicID(std::string raw) : rawValue_(std::move(raw)) {}
    std::string rawValue_;
};

// A calendar day in UTC, written "%04d-%02d-%02d".
class DayStamp {
public:
    explicit DayStamp(WallTime instant);
    static DayStamp withDayNumber(std::int64_t dayNumber);
    // Whole days since 1970-01-01T00:00:00Z, rounded towards minus infinity.
    static std::int64_t dayNumber(WallTime instant);
    // The day number the text reads back to; absent when it does not read.
    std::optional<std::int64_t> dayNumber() const;
    // A stamp holding any text; its day number is read as above. For readers
    // of stored texts and tests.
    static DayStamp fromRawValue(std::string raw) { return DayStamp(std::move(raw), 0); }

    const std::string& rawValue() const { return rawValue_; }
    OrderedJson toJson() const { return rawValue_; }
    bool operator==(const DayStamp&) const = default;

private:
    DayStamp(std::string raw, int) : rawValue_(std::move(raw)) {}
    std::string rawValue_;
};

// A path below the home folder: "~/" and its cleaned, masked components.
class HomeRelativePath {
public:
    static constexpr std::int64_t maxLength = 120;
    static std::optional<HomeRelativePath> make(std::string_view path, std::string_view home);
    const std::string& rawValue() const { return rawValue_; }
    OrderedJson toJson() const { return rawValue_; }
    bool operator==(const HomeRelativePath&) const = default;

private:
    explicit HomeRelativePath(std::string raw) : rawValue_(std::move(raw)) {}
    std::string rawValue_;
};

// The registrable domain of a host name, lower case.
class ETLDPlusOne {
public:
    static std::optional<ETLDPlusOne> make(std::string_view host);
    const std::string& rawValue() const { return rawValue_; }
    OrderedJson toJson() const { return rawValue_; }
    bool operator==(const ETLDPlusOne&) const = default;

private:
    explicit ETLDPlusOne(std::string raw) : rawValue_(std::move(raw)) {}
    std::string rawValue_;
};

enum class IncidentSeverity { info, review, urgent };
enum class IncidentCategory { persistence, network, ssh, agent, wallet, download, secrets, system };
enum class IncidentSituation { crypto, developer, general };
// The coarse class of a path outside the home folder.
enum class PathClass { system, temp, otherUser, volume, other };

std::string_view toString(IncidentSeverity value);
std::string_view toString(IncidentCategory value);
std::string_view toString(IncidentSituation value);
std::string_view toString(PathClass value);
std::optional<IncidentSeverity> parseIncidentSeverity(std::string_view raw);
std::optional<IncidentCategory> parseIncidentCategory(std::string_view raw);
std::optional<IncidentSituation> parseIncidentSituation(std::string_view raw);
std::optional<PathClass> parsePathClass(std::string_view raw);
std::span<const IncidentSeverity> allIncidentSeverities();
std::span<const IncidentCategory> allIncidentCategories();
std::span<const IncidentSituation> allIncidentSituations();
std::span<const PathClass> allPathClasses();

// The class of a path, by its text alone (no link resolved, case-sensitive).
// Meant for paths that are not below the home folder.
PathClass pathClassOf(std::string_view path);

// At most one further detail of a finding.
struct IncidentDetail {
    struct HomePath {
        HomeRelativePath value;
        bool operator==(const HomePath&) const = default;
    };
    struct Class {
        PathClass value;
        bool operator==(const Class&) const = default;
    };
    struct Domain {
        ETLDPlusOne value;
        bool operator==(const Domain&) const = default;
    };
    struct Token {
        ProviderID provider;
        std::optional<PublicID> publicID;
        bool operator==(const Token&) const = default;
    };
    struct Count {
        std::int64_t value;
        bool operator==(const Count&) const = default;
    };
    struct Code {
        ClosedCode value;
        bool operator==(const Code&) const = default;
    };
    using Value = std::variant<HomePath, Class, Domain, Token, Count, Code>;
    Value value;

    static IncidentDetail homePath(HomeRelativePath p) { return {HomePath{std::move(p)}}; }
    static IncidentDetail pathClass(PathClass c) { return {Class{c}}; }
    static IncidentDetail domain(ETLDPlusOne d) { return {Domain{std::move(d)}}; }
    static IncidentDetail token(ProviderID provider, std::optional<PublicID> publicID) {
        return {Token{std::move(provider), std::move(publicID)}};
    }
    static IncidentDetail count(std::int64_t n) { return {Count{n}}; }
    static IncidentDetail code(ClosedCode c) { return {Code{std::move(c)}}; }

    // The home-relative form of `path` when it has one, else its class.
    static IncidentDetail path(std::string_view path, std::string_view home);

    OrderedJson toJson() const;
    bool operator==(const IncidentDetail&) const = default;
};

// One observation of the incident check.
struct IncidentFinding {
    ClosedCode id;
    IncidentSeverity severity;
    IncidentCategory category;
    ClosedCode code;
    std::optional<DayStamp> day;
    std::optional<std::int64_t> count;
    std::optional<ProviderID> provider;
    std::optional<IncidentDetail> detail;
    std::set<IncidentSituation> situations;

    // Keys in a fixed order; absent fields are left out; situations sorted
    // by their raw texts.
    OrderedJson toJson() const;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::ClosedCode> {
    std::size_t operator()(const tarnu::ClosedCode& v) const noexcept { return std::hash<std::string>{}(v.rawValue()); }
};
template <>
struct std::hash<tarnu::ProviderID> {
    std::size_t operator()(const tarnu::ProviderID& v) const noexcept { return std::hash<std::string>{}(v.rawValue()); }
};
template <>
struct std::hash<tarnu::PublicID> {
    std::size_t operator()(const tarnu::PublicID& v) const noexcept { return std::hash<std::string>{}(v.rawValue()); }
};
template <>
struct std::hash<tarnu::DayStamp> {
    std::size_t operator()(const tarnu::DayStamp& v) const noexcept { return std::hash<std::string>{}(v.rawValue()); }
};
template <>
struct std::hash<tarnu::HomeRelativePath> {
    std::size_t operator()(const tarnu::HomeRelativePath& v) const noexcept {
        return std::hash<std::string>{}(v.rawValue());
    }
};
template <>
struct std::hash<tarnu::ETLDPlusOne> {
    std::size_t operator()(const tarnu::ETLDPlusOne& v) const noexcept { return std::hash<std::string>{}(v.rawValue()); }
};
template <>
struct std::hash<tarnu::IncidentDetail> {
    std::size_t operator()(const tarnu::IncidentDetail& d) const noexcept;
};
