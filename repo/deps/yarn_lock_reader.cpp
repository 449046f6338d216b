// yarn.lock, classic and newer dialects, walked line by line: top-level
// entry headers and the fields indented by exactly two spaces.
#include <map>
#include <unordered_set>

#include "core/base/unicode.h"
#include "repo/deps/dependency_patterns.h"
#include "repo/deps/dependency_readers.h"
#include "repo/deps/dependency_text.h"
#include "repo/deps/source_classification.h"

namespace tarnu::DependencyRules {

// Splits a field line into key and rest, both views into the line. The rest keeps its separator
// and quotes, which the caller trims: from version "1.2.3" the key is version and the rest still
// starts with the space. A key whose opening quote is not closed is read as a bare one, quote
// included.
YarnField yarnField(std::string_view line) {
    if (!line.empty() && (line.front() == '"' || line.front() == '\'')) {
        const std::size_t close = line.find(line.front(), 1);
        if (close != std::string_view::npos) return YarnField{line.substr(1, close - 1), line.substr(close + 1)};
    }
    const std::size_t end = line.find_first_of(" :");
    if (end == std::string_view::npos) return YarnField{line, {}};
    return YarnField{line.substr(0, end), line.substr(end)};
}

// An unscoped name may hold no "/", a scoped one exactly one, with text on both sides of it. The
// limit of 214 counts bytes, not characters.
bool isPackageName(std::string_view name) {
    if (name.empty() || name.size() > 214) return false;
    for (std::size_t i = 0; i < name.size();) {
        const unicode::DecodedScalar d = unicode::decodeAt(name, i);
        i += d.length;
        if (d.scalar == ':' || d.scalar == '"' || unicode::isWhitespaceOrNewline(d.scalar)) return false;
    }
    if (!name.starts_with("@")) return name.find('/') == std::string_view::npos;
    const std::size_t slash = name.find('/');
    if (slash == std::string_view::npos || name.find('/', slash + 1) != std::string_view::npos) return false;
    return slash > 1 && slash + 1 < name.size();
}

std::optional<YarnSpecifier> yarnSpecifier(std::string_view text) {
    for (;;) {
        const std::optional<NameAndRange> split = splitAtVersion(text);
        if (!split) return std::nullopt;
        if (split->range.starts_with("npm:")) {
            const std::string_view rest = split->range.substr(4);
            if (splitAtVersion(rest)) {
                text = rest;
                continue;
            }
            // A scoped alias target without a version, such as "npm:@a/b", names another package,
            // so returning the outer name would report the wrong one.
            if (rest.starts_with("@")) return std::nullopt;
        }
        if (!isPackageName(split->name)) return std::nullopt;
        return YarnSpecifier{std::string(split->name), std::string(split->range)};
    }
}

namespace {

// What has been gathered for one entry. Packages wait until close runs, since the version and
// source they depend on come on lines after the header.
struct Block {
    bool inBlock = false;
    bool inMetadata = false;
    std::vector<std::string> names;
    std::unordered_set<std::string> registryNames;
    std::map<std::string, std::string> tarballNames;
    std::optional<std::string> version;
    std::optional<std::string> metadataVersion;
    std::optional<std::string> resolvedURL;
    // Starts true, so an entry without a "resolved" or "resolution" line still counts as coming
    // from the registry.
    bool registryOK = true;
    bool integrityOK = false;
};

// Compares digits as text, so a long number cannot overflow. A "+" and leading zeros are dropped,
// "+08" reading as "8"; a "-" is refused whatever digits follow.
bool readsMetadataVersion(const std::optional<std::string>& value) {
    if (!value) return false;
    std::string_view text = *value;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text)
        if (!isAsciiDigit(c)) return false;
    if (value->front() == '-') return false;
    std::string_view digits = text;
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits == "5" || digits == "6" || digits == "8" || digits == "9" || digits == "10";
}

}  // namespace

bool readYarnLock(std::string_view text, std::string_view file, std::vector<Package>& packages,
                  std::vector<Remote>& remotes) {
    bool complete = true;
    Block block;
    auto firstName = [&]() -> std::string { return block.names.empty() ? std::string(aDependency) : block.names[0]; };
    auto close = [&] {
        if (!block.inBlock) return;
        if (block.inMetadata) {
            if (!readsMetadataVersion(block.metadataVersion)) complete = false;
            return;
        }
        if (block.names.empty()) {
            complete = false;
        } else if (!block.registryOK || !block.version) {
            // An entry with a version but a source other than the registry is no gap in the
            // reading; it just gives no package here. A missing version is a gap.
            complete = complete && block.version.has_value();
        } else if (!block.version->ends_with("-use.local")) {
            std::unordered_set<std::string> made;
            // The resolved tarball's name, read once for the whole block.
            const std::optional<std::string> resolvedName =
                block.resolvedURL && !block.tarballNames.empty() ? registryTarballName(*block.resolvedURL) : std::nullopt;
            for (const std::string& name : block.names) {
                // Two specifiers of one package, as in "a@^1, a@^1.2", put "a" in names twice; the
                // made set lets it through once.
                if (!block.registryNames.contains(name) || !made.insert(name).second) continue;
                if (auto tarball = block.tarballNames.find(name); tarball != block.tarballNames.end()) {
                    // A name asked for by tarball counts only if the resolved address carries the
                    // same tarball name; without a resolved address it is left out.
                    if (!resolvedName || *resolvedName != tarball->second) continue;
                }
                packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::npm,
                                           .name = name,
                                           .version = block.version,
                                           .file = std::string(file)});
            }
            if (block.resolvedURL && block.registryOK && !block.names.empty())
                appendTarballPackage(packages, *block.resolvedURL, block.names.front(), block.version, false, file);
        }
        if (block.resolvedURL) {
            if (std::optional<Remote> remote = remoteFrom(*block.resolvedURL, firstName(), file)) {
                remote->integrity = block.integrityOK;
                remotes.push_back(std::move(*remote));
                if (block.version && !block.version->ends_with("-use.local"))
                    appendTarballPackage(packages, *block.resolvedURL, firstName(), block.version, true, file);
            }
        }
    };
    LineCursor lines(text, false);
    while (std::optional<std::string_view> line = lines.next()) {
        if (line->starts_with("#") || trimWhitespace(*line).empty()) continue;
        if (unicode::isWhitespaceOrNewline(unicode::decodeAt(*line, 0).scalar)) {
            // Also reached after a header refused below, because the fresh Block has inBlock
            // false; its fields are then not credited to the entry before it.
            if (!block.inBlock) {
                complete = false;
                continue;
            }
            // Deeper lines, such as those listed under "dependencies:", are passed over, so a
            // dependency called "version" cannot overwrite the entry's own version.
            if (!line->starts_with("  ") || (line->size() > 2 && (*line)[2] == ' ')) continue;
            const YarnField field = yarnField(trimWhitespace(*line));
            const std::string_view value = trimChars(field.rest, ": \"'");
            if (field.key == "version") {
                std::optional<std::string> v = value.empty() ? std::nullopt : std::optional(std::string(value));
                if (block.inMetadata) {
                    block.metadataVersion = std::string(value);
                } else {
                    block.version = std::move(v);
                }
            } else if (field.key == "resolved") {
                const std::string_view url = value.substr(0, value.find('#'));
                block.resolvedURL = std::string(url);
                block.registryOK = sourceKind(url) ? false : isRegistryFetch(url);
            } else if (field.key == "integrity") {
                block.integrityOK = hasStrongIntegrity(value);
            } else if (field.key == "resolution") {
                if (const std::optional<NameAndRange> split = splitAtVersion(value)) {
                    const std::string_view spec = split->range;
                    // Whichever of "resolved" and "resolution" comes last decides registryOK.
                    // "workspace:" and "patch:" turn it off without adding a remote.
                    block.registryOK = spec.starts_with("npm:");
                    if (!spec.starts_with("npm:") && !spec.starts_with("workspace:") && !spec.starts_with("patch:")) {
                        if (std::optional<Remote> remote = remoteFrom(spec, firstName(), file))
                            remotes.push_back(std::move(*remote));
                    }
                }
            }
            continue;
        }
        // The finished entry has to be closed before the reset, or its fields would be lost.
        close();
        block = Block{};
        const std::string_view trimmed = trimWhitespace(*line);
        if (!trimmed.ends_with(":")) {
            complete = false;
            continue;
        }
        const std::string_view header = trimmed.substr(0, trimmed.size() - 1);
        block.inBlock = true;
        if (trimChars(header, "\"'") == "__metadata") {
            block.inMetadata = true;
            continue;
        }
        // The <= gives an empty last part its turn, so a trailing comma is noticed: yarnSpecifier
        // refuses the empty name and the reading counts as incomplete. After the last part, at is
        // size + 1, which ends the loop.
        for (std::size_t at = 0; at <= header.size();) {
            std::size_t comma = header.find(',', at);
            if (comma == std::string_view::npos) comma = header.size();
            const std::string_view part = trimChars(trimWhitespace(header.substr(at, comma - at)), "\"");
            at = comma + 1;
            std::optional<YarnSpecifier> spec = yarnSpecifier(part);
            if (!spec) {
                complete = false;
                continue;
            }
            block.names.push_back(spec->name);
            // A range without a colon is taken as a registry range unless sourceKind claims it; a
            // claimed range goes on to the tarball test below.
            if (spec->range.find(':') == std::string::npos || spec->range.starts_with("npm:")) {
                if (!sourceKind(spec->range)) {
                    block.registryNames.insert(spec->name);
                    continue;
                }
            }
            if (std::optional<std::string> tarball = registryTarballName(spec->range)) {
                block.registryNames.insert(spec->name);
                block.tarballNames[spec->name] = std::move(*tarball);
            }
        }
    }
    // The last entry has no following header to close it.
    close();
    return complete;
}

}  // namespace tarnu::DependencyRules
