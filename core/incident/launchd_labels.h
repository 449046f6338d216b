#pragma once
// The table of launch-agent label rows: vendor rows claim a label prefix for
// a vendor and name the code-signing teams that may own labels under it;
// security rows name the exact label of a security tool. The caller supplies
// the rows unchecked; the table is checked as a whole, strictly, and is
// usable only when every row passes. The system's own label namespace is
// never claimed by a row. Plain values; every operation is pure.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu {

// One checked row.
struct LaunchdLabel {
    enum class Kind { vendor, security };

    Kind kind;
    std::string id;
    // The prefix (vendor) or the exact label (security).
    std::string match;
    std::set<std::string> teams;

    // The same record, with the prefix as `match`.
    static LaunchdLabel withPrefix(Kind kind, std::string id, std::string prefix, std::set<std::string> teams) {
        return {kind, std::move(id), std::move(prefix), std::move(teams)};
    }
    // `match`, for either kind.
    const std::string& prefix() const { return match; }

    // A vendor row covers a label whose lower-case form begins with its
    // prefix; a security row only its exact label, letter case included.
    bool covers(std::string_view label) const;

    bool operator==(const LaunchdLabel&) const = default;
};

std::string_view toString(LaunchdLabel::Kind kind);
std::optional<LaunchdLabel::Kind> parseLaunchdLabelKind(std::string_view raw);

struct LaunchdLabels {
    // One unchecked row.
    struct Raw {
        std::string kind;
        std::string id;
        std::optional<std::string> prefix;
        std::optional<std::string> label;
        std::vector<std::string> teams;
        bool operator==(const Raw&) const = default;
    };

    static constexpr std::size_t maxRows = 256;
    static constexpr std::size_t maxTeams = 8;
    static constexpr std::size_t maxPrefix = 64;  // UTF-8 bytes
    static constexpr std::size_t maxLabel = 128;  // UTF-8 bytes
    static constexpr std::string_view appleID = "apple";

    // The checked rows in input order, or absent when any row is invalid.
    static std::optional<std::vector<LaunchdLabel>> validated(const std::vector<Raw>& rows);
};

}  // namespace tarnu
