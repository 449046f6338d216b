/*
 * Checks the fields of a held paste and either accepts them in one exact form or rejects them.
 * References are tested byte by byte, hosts are lower-cased before testing, and terminal names are
 * looked up in a constant table that also feeds the set of valid keys. Nothing here changes after
 * initialization.
 */
#include "rules/analysis/held_paste_fields.h"

#include <array>
#include <utility>

#include "core/base/identity.h"

namespace tarnu {

namespace PasteHeldRef {

bool isWellFormed(std::string_view text) {
    // Counts bytes, so a two-byte character takes two of the 32 places.
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace PasteHeldRef

namespace PasteHost {

std::optional<std::string> validated(std::string_view host) {
    std::string lower = lowercased(host);
    // Must precede the front() calls, which are undefined on an empty string.
    if (lower.empty() || lower.size() > 253) return std::nullopt;
    if (lower.front() == '.' || lower.front() == '-') return std::nullopt;
    if (lower.find("..") != std::string::npos) return std::nullopt;
    for (char c : lower)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return std::nullopt;
    return lower;
}

}  // namespace PasteHost

namespace PasteTerminal {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTable = {{
    {"Apple_Terminal", "terminal"},
    {"iTerm.app", "iterm"},
    {"WezTerm", "wezterm"},
    {"ghostty", "ghostty"},
    {"WarpTerminal", "warp"},
}};

// Kept out of the table because the name alone is not enough: key() also wants the matching bundle
// identifier.
constexpr std::string_view kEditorProgram = "vscode";
constexpr std::string_view kEditorBundleID = "com.microsoft.VSCode";

}  // namespace

const std::unordered_set<std::string>& keys() {
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> out;
        for (const auto& [program, key] : kTable) out.emplace(key);
        // Added by hand, since the loop sees only the table.
        out.emplace(kEditorProgram);
        return out;
    }();
    return set;
}

std::optional<std::string> key(std::optional<std::string_view> termProgram, std::optional<std::string_view> bundleID) {
    if (!termProgram) return std::nullopt;
    if (*termProgram == kEditorProgram) {
        if (bundleID && *bundleID == kEditorBundleID) return std::string(kEditorProgram);
        return std::nullopt;
    }
    for (const auto& [program, key] : kTable)
        if (program == *termProgram) return std::string(key);
    return std::nullopt;
}

}  // namespace PasteTerminal

}  // namespace tarnu
