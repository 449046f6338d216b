#pragma once
// Reading and ordering package versions under the two grammars the
// dependency rules meet: semantic versions and the versions of the Python
// packaging standard.
//
// A text that does not read under its grammar is never ordered, so a caller
// can tell "cannot compare" apart from lower, same or higher. Numbers are kept
// as digit strings: a version number of any length compares correctly and
// nothing overflows. Texts are capped at `maximumBytes` before any other work.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnu {

enum class PackageVersionGrammar { semver, pep440 };

std::string_view toString(PackageVersionGrammar grammar);
std::optional<PackageVersionGrammar> parsePackageVersionGrammar(std::string_view text);

namespace PackageVersionOrder {

inline constexpr std::size_t maximumBytes = 128;

// A non-negative whole number as ASCII digits, most significant first,
// without leading zeros; zero is "0". A shorter digit string is lower; equal
// lengths compare byte by byte.
struct Numeral {
    std::string digits{"0"};

    static Numeral from(std::uint64_t value);
    // The numeral of a run of ASCII digits (leading zeros dropped); absent
    // when the run is empty or holds any other byte.
    static std::optional<Numeral> read(std::string_view run);

    bool operator==(const Numeral&) const = default;
    std::strong_ordering operator<=>(const Numeral& other) const;
};

}  // namespace PackageVersionOrder

struct SemanticVersion {
    struct Identifier {
        struct Number {
            PackageVersionOrder::Numeral value;
            bool operator==(const Number&) const = default;
        };
        struct Text {
            std::string bytes;
            bool operator==(const Text&) const = default;
        };
        std::variant<Number, Text> value;
        bool operator==(const Identifier&) const = default;
    };

    std::vector<PackageVersionOrder::Numeral> core{};  // always major, minor, patch
    std::optional<std::vector<Identifier>> pre{};      // build metadata is dropped

    static std::optional<SemanticVersion> read(std::string_view text);

    bool operator==(const SemanticVersion&) const = default;
    friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
};

struct PythonVersion {
    struct Pre {
        PackageVersionOrder::Numeral stage;  // 0 alpha, 1 beta, 2 release candidate
        PackageVersionOrder::Numeral number;
        bool operator==(const Pre&) const = default;
    };

    PackageVersionOrder::Numeral epoch{};
    std::vector<PackageVersionOrder::Numeral> release{};  // trailing zeros removed
    std::optional<Pre> pre{};
    std::optional<PackageVersionOrder::Numeral> post{};
    std::optional<PackageVersionOrder::Numeral> dev{};
    // The local label; text identifiers hold lower-case bytes.
    std::optional<std::vector<SemanticVersion::Identifier>> local{};

    static std::optional<PythonVersion> read(std::string_view text);

    // Equal exactly when the ordering finds them the same.
    bool operator==(const PythonVersion& other) const { return (*this <=> other) == 0; }
    friend std::strong_ordering operator<=>(const PythonVersion& a, const PythonVersion& b);
};

namespace PackageVersionOrder {

// The first text against the second: less when it is lower, equal when the
// same, greater when higher; absent when either does not read.
std::optional<std::strong_ordering> order(std::string_view first, std::string_view second,
                                          PackageVersionGrammar grammar);

bool reads(std::string_view text, PackageVersionGrammar grammar);

}  // namespace PackageVersionOrder

}  // namespace tarnu
