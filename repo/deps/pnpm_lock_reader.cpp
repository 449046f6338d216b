// pnpm-lock.yaml, read line by line with the small part of YAML its writers
// use: block mappings by indentation, quoted scalars, comments, one-line flow
// mappings. Anything it does not understand lowers the answer.
#include <unordered_set>
#include <utility>

#include "core/base/unicode.h"
#include "repo/deps/dependency_patterns.h"
#include "repo/deps/dependency_readers.h"
#include "repo/deps/dependency_text.h"
#include "repo/deps/source_classification.h"
#include "repo/deps/lock_line_source.h"
#include "repo/settings/settings_text.h"

namespace tarnu::DependencyRules {

// Matched as whole text at the end of each document. "6.2" would give major 6 in `pnpmLockMajor`
// and still make the answer incomplete, because it is not listed here.
const std::vector<std::string_view>& pnpmLockVersions() {
    static const std::vector<std::string_view> versions{"5.3", "5.4", "5.4-inlineSpecifiers", "6.0", "6.1", "9.0", "9.1"};
    return versions;
}

namespace {

// Limits in bytes. An entry key over its limit makes the read incomplete, while a name, version or
// lockfile version over its limit is treated as absent by `valueClean`.
constexpr std::size_t keyLimit = 4096;
constexpr std::size_t nameLimit = 214;
constexpr std::size_t versionLimit = 64;
constexpr std::size_t lockVersionLimit = 40;

bool isSpaceTab(char c) { return c == ' ' || c == '\t'; }

// Strips blanks and quotes from both ends without requiring them to pair, and measures the limit
// afterwards: " '1.2.3' " gives "1.2.3". Nothing left, or too much left, gives no value.
std::optional<std::string> valueClean(std::string_view value, std::size_t limit) {
    const std::string_view cleaned = trimChars(value, " \t'\"");
    if (cleaned.empty() || cleaned.size() > limit) return std::nullopt;
    return std::string(cleaned);
}

// Both members are views into the text that was split and must not outlive it. The key has lost
// its surrounding quotes, but the value may still carry its own.
struct Mapping {
    std::string_view key;
    std::string_view value;
};

// Splits at the first colon followed by a blank or the end of the text, as YAML does. In
// "foo@file:../bar:" the colon after "file" is passed over and the key becomes "foo@file:../bar".
std::optional<Mapping> mappingSplit(std::string_view text) {
    if (!text.empty() && (text.front() == '\'' || text.front() == '"')) {
        // The next quote of the same kind ends the key. A doubled or escaped quote inside it
        // therefore leaves something other than a colon behind, and the split is refused instead
        // of giving a shortened key.
        const std::size_t close = text.find(text.front(), 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::size_t p = close + 1;
        while (p < text.size() && isSpaceTab(text[p])) ++p;
        if (p >= text.size() || text[p] != ':') return std::nullopt;
        if (p + 1 < text.size() && !isSpaceTab(text[p + 1])) return std::nullopt;
        return Mapping{text.substr(1, close - 1), trimWhitespace(text.substr(p + 1))};
    }
    for (std::size_t p = text.find(':'); p != std::string_view::npos; p = text.find(':', p + 1)) {
        if (p + 1 < text.size() && !isSpaceTab(text[p + 1])) continue;
        const std::string_view key = trimSpaceTab(text.substr(0, p));
        // A separating colon with nothing before it is no mapping, and later colons are not tried.
        if (key.empty()) return std::nullopt;
        return Mapping{key, trimWhitespace(text.substr(p + 1))};
    }
    return std::nullopt;
}

// The value after `key` and its colon, the key optionally quoted.
std::optional<std::string_view> flowKeyValue(std::string_view text, std::string_view key) {
    // `p` is at most 1, and only when the text has a character there, so `compare` stays within
    // its valid start range. An empty result means the key has no value on its own line, which is
    // different from no result at all.
    std::size_t p = 0;
    char quote = 0;
    if (!text.empty() && (text[0] == '\'' || text[0] == '"')) quote = text[p++];
    if (text.compare(p, key.size(), key) != 0) return std::nullopt;
    p += key.size();
    if (quote) {
        if (p >= text.size() || text[p] != quote) return std::nullopt;
        ++p;
    }
    while (p < text.size() && isSpaceTab(text[p])) ++p;
    if (p >= text.size() || text[p] != ':') return std::nullopt;
    ++p;
    while (p < text.size() && isSpaceTab(text[p])) ++p;
    return text.substr(p);
}

// A "tarball" key at `p` whose value begins with a quote.
bool quotedTarballAt(std::string_view text, std::size_t p) {
    // `p` may equal the text's size but not exceed it, because `compare` throws beyond the end.
    // The scan in `quotedTarballInFlowMapping` keeps to this by passing at most one past its last
    // character.
    char quote = 0;
    if (p < text.size() && (text[p] == '\'' || text[p] == '"')) quote = text[p++];
    if (text.compare(p, 7, "tarball") != 0) return false;
    p += 7;
    if (quote) {
        if (p >= text.size() || text[p] != quote) return false;
        ++p;
    }
    while (p < text.size() && isSpaceTab(text[p])) ++p;
    if (p >= text.size() || text[p] != ':') return false;
    ++p;
    while (p < text.size() && isSpaceTab(text[p])) ++p;
    return p < text.size() && (text[p] == '\'' || text[p] == '"');
}

// Looks for the key only where an item of the outermost mapping starts: after the opening brace
// and after each comma at depth 1. "{integrity: x, tarball: 'y'}" matches, but "{a: {tarball:
// 'y'}}" does not.
bool quotedTarballInFlowMapping(std::string_view value) {
    if (!value.starts_with("{")) return false;
    int depth = 1;
    char quote = 0;
    auto atItemStart = [&](std::size_t p) {
        while (p < value.size() && isSpaceTab(value[p])) ++p;
        return quotedTarballAt(value, p);
    };
    if (atItemStart(1)) return true;
    for (std::size_t p = 1; p < value.size(); ++p) {
        const char c = value[p];
        if (quote == '"') {
            // A backslash hides the next character in double quotes, so an escaped quote does not
            // end the string. Single quotes have no backslash escapes; there a doubled quote
            // stands for one.
            if (c == '\\') ++p;
            else if (c == '"') quote = 0;
            continue;
        }
        if (quote == '\'') {
            if (c == '\'') {
                if (p + 1 < value.size() && value[p + 1] == '\'') ++p;
                else quote = 0;
            }
            continue;
        }
        const char before = value[p - 1];
        // A quote opens a string only where a value can begin. An apostrophe inside a plain word
        // is ordinary text; treating it as an opening would hide the commas after it.
        if ((c == '"' || c == '\'') && (isSpaceTab(before) || before == '{' || before == '[' || before == ',')) {
            quote = c;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // The outermost mapping has closed, so what follows on the line is not searched.
            if (--depth == 0) return false;
        } else if (c == ',' && depth == 1) {
            if (atItemStart(p + 1)) return true;
        }
    }
    return false;
}

// Advances by the decoded length, so a blank of several bytes is tested as one character. An empty
// piece has no non-blank character and gives false.
bool hasNonBlank(std::string_view piece) {
    for (std::size_t i = 0; i < piece.size();) {
        const unicode::DecodedScalar d = unicode::decodeAt(piece, i);
        i += d.length;
        if (!unicode::isWhitespaceOrNewline(d.scalar)) return true;
    }
    return false;
}

// Decides whether the text is a usable source address and not merely a known prefix: "file:" alone
// fails, and a URL must have a host. `pnpmKey` uses it to tell a source entry from an unrecognized
// one.
bool isSourceReference(std::string_view text) {
    if (text.starts_with("file:") || text.starts_with("link:")) return text.size() > 5;
    if (text.starts_with("http://") || text.starts_with("https://")) return TriggerRules::urlHost(text).has_value();
    if (text.starts_with("git+")) {
        const std::string_view rest = text.substr(4);
        if (rest.find("://") != std::string_view::npos) return TriggerRules::urlHost(rest).has_value();
        return !rest.empty();
    }
    if (text.starts_with("git:")) {
        const std::string_view rest = text.substr(4);
        if (rest.starts_with("//")) return TriggerRules::urlHost(text).has_value();
        return !rest.empty();
    }
    // Needs an owner and a repository. "github:user/repo#main" loses "#main" and splits into
    // "user" and "repo"; "github:user" and "github:/repo" are refused.
    for (std::string_view prefix : {"github:", "gitlab:", "bitbucket:"}) {
        if (!text.starts_with(prefix)) continue;
        std::string_view rest = text.substr(prefix.size());
        rest = rest.substr(0, rest.find('#'));
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return false;
        const std::string_view first = rest.substr(0, slash);
        std::string_view second = rest.substr(slash + 1);
        second = second.substr(0, second.find('/'));
        return hasNonBlank(first) && hasNonBlank(second);
    }
    return false;
}

bool versionChar(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '.' || c == '-'; }

}  // namespace

// Expects exactly one dot with digits on both sides: "6.0" gives 6, while "6" and "6.0.1" give
// nothing.
std::optional<int> pnpmLockMajor(std::string_view version) {
    const std::size_t dot = version.find('.');
    if (dot == std::string_view::npos || version.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
    const std::string_view first = version.substr(0, dot);
    std::string_view second = version.substr(dot + 1);
    // Nine digits at most keep the sum below within an `int`, since 999999999 still fits.
    if (first.empty() || first.size() > 9) return std::nullopt;
    int major = 0;
    for (char c : first) {
        if (!isAsciiDigit(c)) return std::nullopt;
        major = major * 10 + (c - '0');
    }
    // Only major 5 may carry this suffix, which is 17 characters long: "5.4-inlineSpecifiers"
    // leaves "4" to be checked as digits.
    if (major == 5 && second.ends_with("-inlineSpecifiers")) second.remove_suffix(17);
    if (second.empty() || second.size() > 5) return std::nullopt;
    for (char c : second)
        if (!isAsciiDigit(c)) return std::nullopt;
    return major;
}

// Turns an entry key into a kind, name and version. The kind matters to `closeEntry`: an
// unrecognized key always makes the read incomplete, whereas an unknown one in `packages` is
// tolerated when the entry has a resolution to go by.
PnpmKey pnpmKey(std::string_view raw, std::optional<int> major) {
    std::string_view key = trimChars(raw, "'\"");
    key = key.substr(0, key.find('('));
    const auto unknown = PnpmKey{PnpmKey::Kind::unknown, std::nullopt, {}};
    const auto unrecognized = PnpmKey{PnpmKey::Kind::unrecognized, std::nullopt, {}};
    if (key.starts_with("file:") || key.starts_with("link:"))
        return isSourceReference(key) ? PnpmKey{PnpmKey::Kind::source, std::nullopt, {}} : unrecognized;
    // A leading slash selects the path form whatever the major. Without a known major, a key with
    // no leading slash is read in the "name@version" form below.
    if (key.starts_with("/") || (major && *major < 9)) {
        std::vector<std::string_view> pieces;
        for (std::size_t at = 0;;) {
            const std::size_t slash = key.find('/', at);
            pieces.push_back(key.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
            if (slash == std::string_view::npos) break;
            at = slash + 1;
        }
        if (pieces.size() < 2) return unknown;
        // The first piece is what stands before the first slash: empty for "/foo/1.2.3", a host
        // for "example.org/foo/1.2.3". It is skipped, and a scoped name then takes two pieces.
        std::size_t next = 1;
        std::string name;
        if (pieces[next].starts_with("@") && next + 1 < pieces.size()) {
            name = std::string(pieces[next]) + "/" + std::string(pieces[next + 1]);
            next += 2;
        } else {
            name = std::string(pieces[next]);
            next += 1;
        }
        std::string version = next < pieces.size() ? std::string(pieces[next]) : std::string();
        if (version.empty()) {
            const std::size_t at = name.rfind('@');
            if (at != std::string::npos && at != 0) {
                bool plain = true;
                for (std::size_t i = at + 1; i < name.size(); ++i) plain = plain && versionChar(name[i]);
                if (plain) {
                    version = name.substr(at + 1);
                    name.resize(at);
                }
            }
        }
        // A version has to start with a digit; otherwise the key is unknown rather than reported
        // with a doubtful version.
        if (name.empty() || version.empty() || !isAsciiDigit(version[0])) return unknown;
        version = version.substr(0, version.find('_'));
        return PnpmKey{PnpmKey::Kind::registry, std::move(name), std::move(version)};
    }
    const std::size_t at = key.find('@', 1);
    if (at == std::string_view::npos || at == 0) return unknown;
    const std::string_view name = key.substr(0, at);
    const std::string_view version = key.substr(at + 1);
    // The colon and slash tests keep an address that happens to begin with a digit from being
    // taken for a registry version.
    if (!version.empty() && isAsciiDigit(version[0]) && version.find(':') == std::string_view::npos &&
        version.find('/') == std::string_view::npos)
        return PnpmKey{PnpmKey::Kind::registry, std::string(name), std::string(version)};
    if (isSourceReference(version)) return PnpmKey{PnpmKey::Kind::source, std::string(name), {}};
    return unrecognized;
}

// Returns a view of the line up to its comment. A "#" counts only at the start or after a blank,
// so the fragment in "repo.git#abc" stays. Quotes are followed within this one line; no state
// carries over to the next.
std::string_view pnpmStripComment(std::string_view line) {
    if (line.find('#') == std::string_view::npos) return line;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '"') {
            if (c == '\\') ++i;
            else if (c == '"') quote = 0;
            continue;
        }
        if (quote == '\'') {
            if (c == '\'') {
                if (i + 1 < line.size() && line[i + 1] == '\'') ++i;
                else quote = 0;
            }
            continue;
        }
        const char before = i == 0 ? 0 : line[i - 1];
        const bool afterBreak = i == 0 || isSpaceTab(before);
        // Same opening rule as in `quotedTarballInFlowMapping`: a quote in the middle of a word
        // does not start a string, so a comment later on the line is still found.
        if ((c == '"' || c == '\'') && (afterBreak || before == ',' || before == '[' || before == '{')) {
            quote = c;
        } else if (c == '#' && afterBreak) {
            return line.substr(0, i);
        }
    }
    return line;
}

// Appends what it can read and returns whether it understood everything; false does not undo what
// was appended. Each line is first checked for leaving an entry, then placed by section and
// indentation, and only then searched for source and integrity, so those steps see the entry the
// line belongs to.
bool readPnpmLock(std::string_view text, std::string_view file, std::vector<Package>& packages,
                  std::vector<Remote>& remotes) {
    bool complete = true;
    std::string section;
    bool documentHasKeys = false;
    std::optional<std::string> lockfileVersion;
    bool sectionHasContent = false;
    std::size_t entryCount = 0;
    // Set by the first entry of a section and reset at its end. The other entries must start at
    // the same column.
    std::optional<std::size_t> entryIndent;
    std::string currentKey;
    // The open entry. It is unset between entries and after an entry that could not be read, which
    // makes the property lines that follow be passed over.
    std::optional<PnpmKey> key;
    // Column of the entry's first property line, which separates the entry's own properties from
    // nested ones.
    std::optional<std::size_t> propertyIndent;
    std::optional<std::string> entryName;
    std::optional<std::string> entryVersion;
    // Holds the same text as `pendingSpec` but serves the package record written by `closeEntry`;
    // `pendingSpec` serves the remote record written by `flush` and is also set outside entries.
    std::optional<std::string> resolutionSpec;
    bool resolutionHasMarker = false;
    std::optional<std::string> pendingSpec;
    bool pendingIntegrity = false;
    std::string what(aDependency);
    // The integrity block and the tarball block trackers.
    bool resolutionOpen = false;
    std::size_t resolutionLine = 0;
    bool tarballOpen = false;
    std::size_t tarballIndent = 0;
    bool tarballHasChild = false;
    std::size_t tarballChild = 0;
    // Packages seen under `snapshots` wait here until the document ends, because `packages` may
    // describe the same key and takes precedence.
    std::vector<std::pair<std::string, Package>> pendingSnapshots;
    std::unordered_set<std::string> packagesKeys;

    const auto inEntrySection = [&] { return section == "packages" || section == "snapshots"; };
    // Writes the remote collected so far. It runs on a line at or left of the entry column, and a
    // blank line counts by its leading spaces, so an empty one triggers it too. Both fields are
    // reset even if no remote was made, or one entry's integrity would pass to the next.
    const auto flush = [&] {
        if (pendingSpec) {
            if (std::optional<Remote> remote = remoteFrom(*pendingSpec, what, file)) {
                remote->integrity = pendingIntegrity;
                remotes.push_back(std::move(*remote));
            }
        }
        pendingSpec.reset();
        pendingIntegrity = false;
    };
    // Turns the open entry into package records and clears its state. It reads `section`, so it
    // has to run before the section name changes. Without an open key it only clears.
    const auto closeEntry = [&] {
        if (key) {
            const std::optional<SourceKind> kind = resolutionSpec ? sourceKind(*resolutionSpec) : std::nullopt;
            switch (key->kind) {
                case PnpmKey::Kind::unknown:
                case PnpmKey::Kind::unrecognized:
                    // An unknown key under `packages` is excused by a resolution marker or a
                    // source address. Under `snapshots` there is no such excuse.
                    if (key->kind == PnpmKey::Kind::unrecognized || section == "snapshots" ||
                        (!resolutionHasMarker && !resolutionSpec))
                        complete = false;
                    break;
                case PnpmKey::Kind::source: {
                    if (resolutionSpec && kind && (kind->source == Source::url || kind->source == Source::insecure))
                        appendTarballPackage(packages, *resolutionSpec, entryName.value_or(""), entryVersion, true,
                                             file);
                    // A source key can still resolve to a registry file. It becomes a package only
                    // if the address has no source kind, passes `isRegistryFetch`, and the entry
                    // states its own version; the key's version is not available for this kind.
                    if (!resolutionSpec || kind || !isRegistryFetch(*resolutionSpec) || !entryVersion) break;
                    const std::optional<std::string> name = entryName ? entryName : key->name;
                    if (!name) break;
                    packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::npm,
                                               .name = *name,
                                               .version = entryVersion,
                                               .file = std::string(file)});
                    break;
                }
                case PnpmKey::Kind::registry: {
                    // These three tests drop entries whose content does not come from a registry:
                    // one with a directory, type or commit marker, one from git or a release, and
                    // one whose address is neither a known source nor a registry fetch.
                    if (resolutionHasMarker) break;
                    if (kind && (kind->source == Source::git || kind->source == Source::release)) break;
                    if (resolutionSpec && !kind && !isRegistryFetch(*resolutionSpec)) break;
                    // The entry's own `name` and `version` properties win over what the key says.
                    Package package{.eco = KnownBadPackages::Ecosystem::npm,
                                    .name = entryName ? *entryName : key->name.value_or(std::string()),
                                    .version = entryVersion ? entryVersion : std::optional(key->version),
                                    .file = std::string(file)};
                    if (resolutionSpec)
                        appendTarballPackage(packages, *resolutionSpec, package.name, package.version, false, file);
                    if (section == "snapshots") {
                        pendingSnapshots.emplace_back(currentKey, std::move(package));
                    } else {
                        packages.push_back(std::move(package));
                    }
                    break;
                }
            }
        }
        key.reset();
        resolutionSpec.reset();
        resolutionHasMarker = false;
        entryName.reset();
        entryVersion.reset();
        propertyIndent.reset();
    };
    const auto endSection = [&] {
        // Content was present but no entry could be counted, so the section was not understood. An
        // empty section passes.
        if (inEntrySection() && sectionHasContent && entryCount == 0) complete = false;
        sectionHasContent = false;
        entryCount = 0;
        entryIndent.reset();
    };
    const auto endDocument = [&] {
        endSection();
        // A document without top-level keys needs no version, so an empty file or a lone "---"
        // does not lower the answer.
        if (documentHasKeys) {
            bool known = false;
            for (std::string_view v : pnpmLockVersions()) known = known || (lockfileVersion && *lockfileVersion == v);
            if (!known) complete = false;
        }
        for (auto& [snapshotKey, package] : pendingSnapshots)
            if (!packagesKeys.contains(snapshotKey)) packages.push_back(std::move(package));
        pendingSnapshots.clear();
        packagesKeys.clear();
        section.clear();
        lockfileVersion.reset();
        documentHasKeys = false;
    };

    LineCursor lines(text, false);
    while (std::optional<std::string_view> raw = lines.next()) {
        const std::string_view line = pnpmStripComment(*raw);
        std::size_t indent = 0;
        while (indent < line.size() && line[indent] == ' ') ++indent;
        const bool blank = trimSpaceTab(line).empty();
        const std::string_view trimmed = trimWhitespace(line);
        // `indent` counts spaces only, so a line starting with a tab measures 0 and its depth
        // cannot be trusted.
        if (!blank && line.front() == '\t' && inEntrySection()) {
            complete = false;
            sectionHasContent = true;
        }
        // Dedent flush.
        if ((entryIndent && indent <= *entryIndent) || (!entryIndent && indent < 3)) flush();
        // Block trackers.
        if (resolutionOpen && !blank && indent <= resolutionLine) resolutionOpen = false;
        // The first deeper line fixes the column of the block's direct children; lines nested
        // further in are not taken for them. A line back at the parent's column closes the block.
        if (tarballOpen && !blank) {
            if (indent > tarballIndent) {
                if (!tarballHasChild) {
                    tarballHasChild = true;
                    tarballChild = indent;
                }
            } else {
                tarballOpen = false;
            }
        }
        if (indent == 0) what = std::string(aDependency);

        bool directProperty = false;
        if (!blank && !trimmed.starts_with("#")) {
            // Tests for whitespace instead of `indent > 0`, so a line starting with a tab is not
            // mistaken for a new top-level key.
            const bool indented = unicode::isWhitespaceOrNewline(unicode::decodeAt(line, 0).scalar);
            if (!indented) {
                // The old entry must be closed while `section` still names the section it belongs
                // to.
                closeEntry();
                if (trimmed == "---" || trimmed.starts_with("--- ")) {
                    endDocument();
                } else {
                    endSection();
                    documentHasKeys = true;
                    const std::size_t colon = trimmed.find(':');
                    section = std::string(trimmed.substr(0, colon));
                    const std::string_view after =
                        colon == std::string_view::npos ? std::string_view{} : trimWhitespace(trimmed.substr(colon + 1));
                    // Entries written on the section's own line are not read, so anything but an
                    // empty mapping there lowers the answer.
                    if (inEntrySection() && !after.empty() && after != "{}") complete = false;
                    if (section == "lockfileVersion") lockfileVersion = valueClean(after, lockVersionLimit);
                }
            } else if (inEntrySection() && (!entryIndent || indent <= *entryIndent)) {
                closeEntry();
                sectionHasContent = true;
                bool read = true;
                if (!entryIndent) {
                    entryIndent = indent;
                } else if (*entryIndent != indent) {
                    // The line lies left of the first entry. It is counted as content, but its key
                    // is not read.
                    complete = false;
                    read = false;
                }
                std::optional<Mapping> mapping = read ? mappingSplit(trimmed) : std::nullopt;
                if (read && !mapping) complete = false;
                if (mapping && mapping->key.size() > keyLimit) {
                    complete = false;
                    mapping.reset();
                }
                if (mapping) {
                    ++entryCount;
                    // Cut at the peer suffix in the same way for both sections, so that
                    // `endDocument` can match them.
                    currentKey = std::string(mapping->key.substr(0, mapping->key.find('(')));
                    if (section == "packages") packagesKeys.insert(currentKey);
                    // The major is known only if `lockfileVersion` was read earlier in the same
                    // document.
                    PnpmKey parsed = pnpmKey(mapping->key, lockfileVersion ? pnpmLockMajor(*lockfileVersion)
                                                                           : std::nullopt);
                    // An entry with its content on the same line leaves `key` unset, so it gives
                    // no package and the read is incomplete.
                    if (!mapping->value.empty() && mapping->value != "{}") {
                        complete = false;
                        what = std::string(aDependency);
                    } else {
                        what = parsed.name && parsed.kind != PnpmKey::Kind::unknown &&
                                       parsed.kind != PnpmKey::Kind::unrecognized
                                   ? *parsed.name
                                   : std::string(aDependency);
                        key = std::move(parsed);
                    }
                }
            } else if (key && inEntrySection()) {
                sectionHasContent = true;
                // A "version:" nested under a dependency lies deeper than this column and so
                // cannot replace the entry's own version.
                if (!propertyIndent) propertyIndent = indent;
                directProperty = indent == *propertyIndent;
                if (directProperty) {
                    if (trimmed.starts_with("name:")) entryName = valueClean(trimmed.substr(5), nameLimit);
                    if (trimmed.starts_with("version:")) entryVersion = valueClean(trimmed.substr(8), versionLimit);
                }
                // A marker counts as a child line of an open resolution block, or anywhere in a
                // one-line "resolution: {...}".
                for (std::string_view marker : {"directory:", "type:", "commit:"}) {
                    if ((resolutionOpen && indent > resolutionLine && trimmed.starts_with(marker)) ||
                        (trimmed.starts_with("resolution:") && trimmed.find(marker) != std::string_view::npos))
                        resolutionHasMarker = true;
                }
            }
        }
        // Resolution values.
        std::optional<std::string_view> inlineResolution;
        if (directProperty && key) {
            inlineResolution = flowKeyValue(trimmed, "resolution");
            // An empty value means the resolution continues as an indented block, so the child
            // tracker is armed for the lines after this one.
            if (inlineResolution && inlineResolution->empty()) {
                tarballOpen = true;
                tarballIndent = indent;
                tarballHasChild = false;
            }
        }
        std::optional<std::string> spec;
        if (line.find("tarball:") != std::string_view::npos || line.find("repo:") != std::string_view::npos)
            spec = TriggerMap::lockLineSource(line);
        if (spec) {
            // A later source line in the same entry replaces an earlier one.
            pendingSpec = *spec;
            if (key) resolutionSpec = *spec;
        } else if (key && trimmed.find("tarball") != std::string_view::npos) {
            // Reached when the line mentions a tarball but gave no source. Only a real "tarball"
            // key with a quoted value lowers the answer; a dependency whose name merely contains
            // the word does not.
            bool unread = inlineResolution && quotedTarballInFlowMapping(*inlineResolution);
            if (!unread && tarballOpen && tarballHasChild && indent == tarballChild) {
                const std::optional<Mapping> mapping = mappingSplit(trimmed);
                unread = mapping && mapping->key == "tarball" &&
                         (mapping->value.starts_with("'") || mapping->value.starts_with("\""));
            }
            if (unread) complete = false;
        }
        // Integrity.
        if (trimmed == "resolution:") {
            // Set after the checks above, so only the lines that follow count as children of this
            // block.
            resolutionOpen = true;
            resolutionLine = indent;
        }
        // Integrity is accepted from a one-line resolution or from a child of the open block; an
        // "integrity:" elsewhere is ignored.
        if (trimmed.starts_with("resolution:") ||
            (trimmed.starts_with("integrity:") && resolutionOpen && indent > resolutionLine)) {
            if (std::optional<std::string> value = pnpmIntegrityValue(line))
                pendingIntegrity = hasStrongIntegrity(*value);
        }
    }
    // No further line will close what is still open. `closeEntry` needs `section` and may add to
    // `pendingSnapshots`, and `endDocument` clears both, so it comes last.
    flush();
    closeEntry();
    endDocument();
    return complete;
}

}  // namespace tarnu::DependencyRules
