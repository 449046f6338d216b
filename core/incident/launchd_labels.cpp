/*
 * Checks a table of launchd labels and matches single labels against its accepted rows. The table
 * is taken whole or not at all: the first bad row makes validated() return nothing. A row's kind
 * picks its rules: a security row names one exact label and no teams, a vendor row names a prefix
 * ending in a dot together with its teams. covers() relies on these checks, above all on vendor
 * prefixes being lower case.
 */
#include "core/incident/launchd_labels.h"
#include "core/base/ascii_case.h"

#include <algorithm>
#include <unordered_set>

namespace tarnu {

namespace {

constexpr std::string_view systemNamespace = "com.apple.";

// The ranges are spelled out so that the locale plays no part and bytes outside ASCII are refused.
bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// "a..b" gives "a", "" and "b", which lets the callers refuse leading, doubled and trailing dots
// by looking for an empty part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Equal to the system's namespace, inside it, or a beginning of it.
bool claimsSystemNamespace(std::string_view lower) {
    // The last test catches short texts such as "com.", which as a prefix would take in the
    // system's labels. The dot matters: "com.applesauce.x" meets none of the three and is allowed.
    return lower == systemNamespace.substr(0, systemNamespace.size() - 1) || lower.starts_with(systemNamespace) ||
           systemNamespace.starts_with(lower);
}

bool validID(std::string_view id) {
    if (id.empty() || id.size() > 32 || !isLowerAlnum(id.front())) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return isLowerAlnum(c) || c == '-'; });
}

bool validSecurityLabel(std::string_view label) {
    if (label.empty() || label.size() > LaunchdLabels::maxLabel) return false;
    const auto parts = splitKeepingEmpty(label);
    if (parts.size() < 2) return false;
    for (std::string_view part : parts) {
        if (part.empty()) return false;
        for (char c : part)
            if (!(isLowerAlnum(c) || (c >= 'A' && c <= 'Z') || c == '-' || c == '_')) return false;
    }
    // Labels may hold capitals, so a lower-case copy is compared; otherwise "Com.Apple.x" would
    // slip past.
    return !claimsSystemNamespace(asciiLower(label));
}

bool validVendorPrefix(std::string_view prefix) {
    if (prefix.empty() || prefix.size() > LaunchdLabels::maxPrefix || !prefix.ends_with('.')) return false;
    // The required final dot is cut off first, or the split would end in an empty part and refuse
    // every prefix. "com.acme." gives "com" and "acme".
    const auto parts = splitKeepingEmpty(prefix.substr(0, prefix.size() - 1));
    if (parts.size() < 2) return false;
    for (std::string_view part : parts) {
        if (part.empty() || part.front() == '-' || part.back() == '-') return false;
        if (!std::all_of(part.begin(), part.end(), [](char c) { return isLowerAlnum(c) || c == '-'; })) return false;
    }
    return !claimsSystemNamespace(prefix);
}

bool validTeams(const std::vector<std::string>& teams) {
    if (teams.empty() || teams.size() > LaunchdLabels::maxTeams) return false;
    std::unordered_set<std::string_view> seen;
    for (const std::string& team : teams) {
        if (team.size() != 10) return false;
        if (!std::all_of(team.begin(), team.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
            return false;
        // A repeated team refuses the row instead of being merged silently into the set built
        // later.
        if (!seen.insert(team).second) return false;
    }
    return true;
}

}  // namespace

std::string_view toString(LaunchdLabel::Kind kind) {
    switch (kind) {
        case LaunchdLabel::Kind::vendor: return "vendor";
        case LaunchdLabel::Kind::security: return "security";
    }
    return "";
}

std::optional<LaunchdLabel::Kind> parseLaunchdLabelKind(std::string_view raw) {
    if (raw == "vendor") return LaunchdLabel::Kind::vendor;
    if (raw == "security") return LaunchdLabel::Kind::security;
    return std::nullopt;
}

bool LaunchdLabel::covers(std::string_view label) const {
    if (kind == Kind::security) return label == match;
    // The prefix is lower-case ASCII: only ASCII letters are folded, so that no
    // other character (the Kelvin sign) lower-cases into the vendor's prefix.
    if (label.size() < match.size()) return false;
    // With "com.acme." as the prefix, "COM.Acme.helper" is covered and "com.acmeother.x" is not,
    // because the final dot has to match too.
    for (std::size_t i = 0; i < match.size(); ++i) {
        const char c = label[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != match[i]) return false;
    }
    return true;
}

std::optional<std::vector<LaunchdLabel>> LaunchdLabels::validated(const std::vector<Raw>& rows) {
    if (rows.size() > maxRows) return std::nullopt;
    std::vector<LaunchdLabel> out;
    out.reserve(rows.size());
    std::unordered_set<std::string> ids;
    std::unordered_set<std::string> keys;
    for (const Raw& row : rows) {
        const auto kind = parseLaunchdLabelKind(row.kind);
        if (!kind) return std::nullopt;
        // Ids are unique across both kinds, and `appleID` is reserved, so no row can take it.
        if (!validID(row.id) || row.id == appleID || ids.contains(row.id)) return std::nullopt;
        std::string match;
        std::set<std::string> teams;
        if (*kind == LaunchdLabel::Kind::security) {
            // A field that belongs to the other kind refuses the row rather than being ignored.
            if (!row.label || row.prefix || !validSecurityLabel(*row.label) || !row.teams.empty()) return std::nullopt;
            match = *row.label;
        } else {
            if (!row.prefix || row.label || !validVendorPrefix(*row.prefix) || !validTeams(row.teams))
                return std::nullopt;
            match = *row.prefix;
            teams.insert(row.teams.begin(), row.teams.end());
        }
        // Neither the kind's text nor a validated match can contain a tab, so two different pairs
        // never give the same key. The key copies `match`, which is moved from only afterwards.
        std::string key = std::string(toString(*kind)) + "\t" + match;
        if (!keys.insert(std::move(key)).second) return std::nullopt;
        ids.insert(row.id);
        out.push_back({*kind, row.id, std::move(match), std::move(teams)});
    }
    return out;
}

}  // namespace tarnu
