// uv.lock and poetry.lock (TOML, read line by line), and pip requirement
// lists.
#include <unordered_set>

#include "core/repo-state/repo_advisory_group_key.h"
#include "repo/deps/dependency_readers.h"
#include "repo/deps/dependency_text.h"
#include "repo/deps/source_classification.h"
#include "repo/settings/settings_text.h"

namespace tarnu::DependencyRules {

// `std::less<>` lets the set be searched with a string view without building a string.
const std::set<std::string, std::less<>>& pythonIndexHosts() {
    // Product data: the Python package index and its file host.
    static const std::set<std::string, std::less<>> hosts{"pypi.org", "files.pythonhosted.org"};
    return hosts;
}

// A "#" inside quotes is kept. Backslash escapes count only in double quotes, since TOML's
// single-quoted strings have none. Quote state starts afresh on each line, so strings spanning
// lines are not followed.
std::string_view stripTomlComment(std::string_view line) {
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '"') {
            if (c == '\\') ++i;
            else if (c == '"') quote = 0;
        } else if (quote == '\'') {
            if (c == '\'') quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            return line.substr(0, i);
        }
    }
    return line;
}

// True when the address is an https file on an index host and its file name belongs to `name`.
// `finish` relies on this to treat a package with a URL source as an ordinary registry package.
bool isRegistryFileURL(std::string_view address, std::string_view name) {
    if (!address.starts_with("https://")) return false;
    const std::optional<std::string> host = TriggerRules::urlHost(address);
    if (!host || !pythonIndexHosts().contains(*host)) return false;
    const std::optional<std::string> last = TriggerRules::urlLastPathComponent(address);
    if (!last || last->empty() || *last == "/") return false;
    const std::string component = RepoAdvisoryGroupKey::canonical(*last, "pypi");
    const std::string prefix = RepoAdvisoryGroupKey::canonical(name, "pypi") + "-";
    // The digit after the prefix separates names that begin alike: for "foo", "foo-1.0.tar.gz"
    // matches but "foo-bar-1.0.tar.gz" does not. The size comparison comes first so that the index
    // is within the text.
    return component.size() > prefix.size() && component.starts_with(prefix) && isAsciiDigit(component[prefix.size()]);
}

// Collects one package block at a time and records it when the next header or the end of the text
// closes it. Remotes are appended as soon as their line is read. The result says whether all
// blocks and the lock version were understood; records already added stay either way.
bool readPythonLock(std::string_view text, std::string_view file, std::vector<Package>& packages,
                    std::vector<Remote>& remotes) {
    // Only the last path component decides; any other file name is read by poetry's rules.
    const bool isUV = lastComponent(file) == "uv.lock";
    bool complete = true;
    bool sawContent = false;
    bool inPackage = false;
    // Unset inside a package means its own keys are being read; a "[package.…]" header sets it.
    // Outside a package, unset means the top of the file.
    std::optional<std::string> section;
    std::optional<std::string> uvVersion;
    std::optional<std::string> lockVersion;
    struct Block {
        std::optional<std::string> name;
        std::optional<std::string> version;
        std::optional<std::string> sourceType;
        std::optional<std::string> savedURL;
        // Marks a package that does not come from the registry; `finish` leaves it out without
        // lowering the answer.
        bool nonRegistry = false;
        // Marks a package fetched from an address. It is recorded only if `savedURL` proves to be
        // a registry file of that name.
        bool urlSource = false;
    } block;
    const auto what = [&]() { return block.name ? *block.name : std::string(aDependency); };
    // Closes the current block, and does nothing outside a package. The branch order matters: a
    // missing name always lowers the answer, but a missing version does so only for packages that
    // would be recorded.
    const auto finish = [&] {
        if (!inPackage) return;
        if (!block.name || block.name->empty()) {
            complete = false;
        } else if (block.nonRegistry) {
        } else if (block.urlSource && !(block.savedURL && isRegistryFileURL(*block.savedURL, *block.name))) {
        } else if (!block.version) {
            complete = false;
        } else {
            packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::pypi,
                                       .name = *block.name,
                                       .version = block.version,
                                       .file = std::string(file)});
        }
        block = Block{};
    };
    LineCursor lines(text, false);
    while (std::optional<std::string_view> raw = lines.next()) {
        const std::string_view line = trimBlanks(stripTomlComment(*raw));
        if (line.empty()) continue;
        sawContent = true;
        if (line == "[[package]]") {
            finish();
            inPackage = true;
            block = Block{};
            section.reset();
            continue;
        }
        if (line.starts_with("[") && line.ends_with("]")) {
            const std::string_view name = trimChars(line, "[] ");
            // A line of an array value such as ["a", "b"] also starts and ends with brackets. Its
            // quotes and commas fail this check, so it does not end the open package.
            bool valid = !name.empty();
            for (char c : name)
                valid = valid && (isAsciiLetter(c) || isAsciiDigit(c) || c == '.' || c == '_' || c == '-');
            if (!valid) continue;
            // A sub-table still belongs to the open package; any other header ends it.
            if (name.starts_with("package.")) {
                section = std::string(name);
            } else {
                // Has to run before `inPackage` is cleared, because `finish` ignores a block
                // outside a package.
                finish();
                inPackage = false;
                section = std::string(name);
            }
            continue;
        }
        const std::optional<TriggerRules::SettingsEntry> entry = TriggerRules::settingsEntry(line);
        if (!entry) continue;
        // The first name and the first version win; repeats are ignored.
        if (inPackage && !section) {
            if (entry->key == "name") {
                if (!block.name) block.name = entry->value;
            } else if (entry->key == "version") {
                if (!block.version) block.version = entry->value;
            } else if (entry->key == "source") {
                std::string_view table = entry->value;
                for (std::size_t at = 0; at < table.size();) {
                    std::size_t end = table.find_first_of("{,}", at);
                    if (end == std::string_view::npos) end = table.size();
                    const std::string_view part = table.substr(at, end - at);
                    at = end + 1;
                    // Splitting at the first "=" leaves later ones, as in a URL query, in the
                    // value.
                    const std::size_t equals = part.find('=');
                    if (part.empty() || equals == std::string_view::npos) continue;
                    const std::string_view key = trimBlanks(part.substr(0, equals));
                    const std::string_view value = trimChars(part.substr(equals + 1), " \t\"'");
                    if (key == "git") {
                        // The prefix marks the address as a git source for `appendRemote`.
                        // `what()` gives the package name only if its line came before this one.
                        appendRemote(remotes, "git+" + std::string(value), what(), file);
                        block.nonRegistry = true;
                    } else if (key == "url") {
                        block.savedURL = std::string(value);
                        block.urlSource = true;
                        appendRemote(remotes, value, what(), file);
                    } else if (key == "path" || key == "directory" || key == "editable" || key == "virtual") {
                        block.nonRegistry = true;
                    }
                }
            }
        } else if (inPackage && section && *section == "package.source") {
            // `type` must have been read before `url` for a git address to get its prefix. Types
            // not named here set no flag, so such a package is still recorded by name and version.
            if (entry->key == "type") {
                block.sourceType = entry->value;
                if (entry->value == "url") block.urlSource = true;
                if (entry->value == "git" || entry->value == "directory" || entry->value == "file")
                    block.nonRegistry = true;
            } else if (entry->key == "url") {
                std::string spec = entry->value;
                if (block.sourceType && *block.sourceType == "git") {
                    spec = "git+" + entry->value;
                } else {
                    block.savedURL = entry->value;
                }
                appendRemote(remotes, spec, what(), file);
            }
        } else if (!inPackage) {
            // Poetry states its version under [metadata], uv as a top-level key before any header.
            if (section && *section == "metadata" && entry->key == "lock-version") lockVersion = entry->value;
            if (!section && isUV && entry->key == "version") uvVersion = entry->value;
        }
    }
    // The last block has no header after it to close it.
    finish();
    // A file with only blanks and comments has nothing to misread, so it needs no version.
    if (!sawContent) return complete;
    if (isUV) return uvVersion && complete && *uvVersion == "1";
    if (!lockVersion) return false;
    // Only the part before the first dot counts, so "2.1" is accepted as major 2.
    const std::string_view major = std::string_view(*lockVersion).substr(0, lockVersion->find('.'));
    return complete && (major == "1" || major == "2");
}

namespace {

// The lines of a requirement list: an index address other than the
// registry's goes to `index` (the address and its host), a requirement
// fetched from outside to `remote` (its specification and what it is
// for), any other requirement to `package` (the line, its name, its
// version).
template <class OnIndex, class OnRemote, class OnPackage>
void readRequirementLines(std::string_view text, const OnIndex& index, const OnRemote& remote,
                          const OnPackage& package) {
    // Hands each line to at most one callback. `readRequirements` runs it twice over the same
    // text, so the result must depend on the text alone.
    LineCursor lines(text, false);
    while (std::optional<std::string_view> raw = lines.next()) {
        std::string_view line = trimBlanks(raw->substr(0, raw->find('#')));
        if (line.empty()) continue;
        if (line.starts_with("--index-url") || line.starts_with("--extra-index-url") || line.starts_with("-i ")) {
            std::string_view address;
            for (std::size_t at = 0; at < line.size();) {
                std::size_t end = line.find_first_of(" =", at);
                if (end == std::string_view::npos) end = line.size();
                if (end > at) address = line.substr(at, end - at);
                at = end + 1;
            }
            std::optional<std::string> host = TriggerRules::urlHost(address);
            // An address without a host or on a known registry is passed over without a callback.
            if (!host || TriggerRules::knownRegistryHosts().contains(*host)) continue;
            index(address, std::move(*host));
            continue;
        }
        if (line.starts_with("-e ")) line = trimBlanks(line.substr(3));
        // "name @ address" is tested before the prefixes below so that the remote is reported
        // under its name and not under the general label.
        if (const std::size_t at = line.find(" @ "); at != std::string_view::npos) {
            remote(line.substr(at + 3), line.substr(0, at));
            continue;
        }
        if (line.starts_with("git+") || line.starts_with("http")) {
            remote(line, aRequirement);
            continue;
        }
        // Drops the remaining options, such as "-r other.txt". It has to follow the index and "-e"
        // cases, which also begin with a dash.
        if (line.starts_with("-")) continue;
        // "requests[socks]==2.31.0 ; extra" gives the name "requests", cut at "[", and the version
        // "2.31.0", cut at the blank. "foo>=1.2" has no "==", so it gives "foo" without a version.
        const std::size_t equals = line.find("==");
        const std::string_view first = line.substr(0, equals);
        const std::string_view name = first.substr(0, first.find_first_of("<>=!~;[ "));
        std::optional<std::string> version;
        if (equals != std::string_view::npos) {
            std::string_view second = line.substr(equals + 2);
            // A marker may hold another "==": in foo==1.0;python_version=="3.8" the text is cut
            // there first and then at ";", leaving "1.0".
            const std::size_t next = second.find("==");
            if (next != std::string_view::npos) second = second.substr(0, next);
            version = std::string(second.substr(0, second.find_first_of(" ;")));
        }
        package(line, name, std::move(version));
    }
}

}  // namespace

void readRequirements(std::string_view text, std::string_view file, std::vector<Package>& packages,
                      std::vector<Remote>& remotes) {
    // The remotes are counted first, then made: a remote line can be ten
    // bytes and its record two hundred, so a list of many such lines holds
    // its remotes once, at their number, rather than twice while they grow.
    std::size_t remoteCount = 0;
    // The count is an upper limit, as `appendRemote` may refuse a line that was counted.
    readRequirementLines(
        text, [&](std::string_view, std::string&&) { ++remoteCount; },
        [&](std::string_view, std::string_view) { ++remoteCount; },
        [](std::string_view, std::string_view, std::optional<std::string>&&) {});
    reserveMore(remotes, remoteCount);
    // A requirement repeated word for word adds nothing to the matching, which groups by name and
    // version; keeping each once holds a list of many short lines to the size of its distinct entries.
    std::unordered_set<std::string_view> seen;
    // The second pass has to sort lines exactly as the first did, or the reserved number would not
    // fit.
    readRequirementLines(
        text,
        [&](std::string_view address, std::string&& host) {
            remotes.push_back(Remote{.source = address.starts_with("http://") ? Source::insecure : Source::url,
                                     .file = std::string(file),
                                     .what = std::string(pipIndex),
                                     .host = std::move(host)});
        },
        [&](std::string_view spec, std::string_view what) { appendRemote(remotes, spec, what, file); },
        [&](std::string_view line, std::string_view name, std::optional<std::string>&& version) {
            // The whole line is compared, after its comment and outer blanks are gone, so
            // "foo==1.0" and "foo == 1.0" are both kept. The set holds views, so the line text
            // must stay valid for the whole pass.
            if (!seen.insert(line).second) return;
            packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::pypi,
                                       .name = std::string(name),
                                       .version = std::move(version),
                                       .file = std::string(file)});
        });
}

}  // namespace tarnu::DependencyRules
