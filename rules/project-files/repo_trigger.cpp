/*
 * Compares triggers and converts their kinds to and from text. Equality settles the cheaper fields
 * first and leaves the command and directory, which may need Unicode normalisation, until last.
 */
#include "rules/project-files/repo_trigger.h"

#include <algorithm>
#include <array>

#include "core/base/unicode.h"

namespace tarnu {

namespace {

// Indexed by the enumerator's value, so the order must follow RepoTrigger::Kind: "git" at index 5
// is Kind::git. A name out of place would alter both conversions and still compile.
constexpr std::array<std::string_view, 7> kindNames = {"install", "run", "build", "editor", "agent", "git", "gitConfig"};

bool ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool equivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // ASCII text is its own canonical form.
    if (ascii(a) && ascii(b)) return false;
    // Reached when at least one text is not ASCII: "é" as one code point equals "e" followed by a
    // combining accent.
    return unicode::nfc(a) == unicode::nfc(b);
}

}  // namespace

bool RepoTrigger::operator==(const RepoTrigger& other) const {
    if (kind != other.kind || folderUnknown != other.folderUnknown || scriptsOff != other.scriptsOff ||
        hooks != other.hooks || runsHooks != other.runsHooks || configuration != other.configuration ||
        lefthookConfiguration != other.lefthookConfiguration || hooksRepository != other.hooksRepository ||
        tryRepoHook != other.tryRepoHook ||
        hookTypes != other.hookTypes || localPackages != other.localPackages || hooksFolders != other.hooksFolders ||
        requirementFiles != other.requirementFiles || findLinks != other.findLinks ||
        aliasWords != other.aliasWords || aliasWordAt != other.aliasWordAt || onlyAsAlias != other.onlyAsAlias ||
        directory.has_value() != other.directory.has_value())
        return false;
    if (!equivalent(command, other.command)) return false;
    // The presence of both directories was compared above, so testing one guards both
    // dereferences.
    return !directory || equivalent(*directory, *other.directory);
}

std::string_view toString(RepoTrigger::Kind kind) { return kindNames[static_cast<std::size_t>(kind)]; }

std::optional<RepoTrigger::Kind> parseRepoTriggerKind(std::string_view raw) {
    for (std::size_t index = 0; index < kindNames.size(); ++index) {
        if (kindNames[index] == raw) return static_cast<RepoTrigger::Kind>(index);
    }
    return std::nullopt;
}

}  // namespace tarnu
