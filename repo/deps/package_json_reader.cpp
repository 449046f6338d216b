// package.json: the project's own package, and its declared dependencies.
#include "repo/deps/dependency_patterns.h"
#include "repo/deps/dependency_readers.h"
#include "repo/deps/dependency_text.h"
#include "repo/deps/source_classification.h"

namespace tarnu::DependencyRules {

namespace {
// Compared after a leading operator and "v" are stripped, so "^0.0.1-security" is skipped just
// like the bare text.
constexpr std::string_view securityPlaceholder = "0.0.1-security";
// Only one leading character from this set is removed before the placeholder check; a
// two-character operator such as ">=" is not touched.
constexpr std::string_view rangeOperators = "^~=";
constexpr std::string_view unityPrefix = "com.unity.";
// The order here is the order in which packages are recorded. A name listed in two sections is
// recorded once for each.
const std::vector<std::string_view>& dependencySections() {
    static const std::vector<std::string_view> sections{"dependencies", "devDependencies", "optionalDependencies",
                                                        "peerDependencies"};
    return sections;
}
// The version a dependency text pins exactly: "1.2.3", and as npm reads them "=1.2.3", "v1.2.3" and
// "=v1.2.3" (blanks around the operator allowed); ranges pin nothing.
std::optional<std::string> exactPin(std::string_view spec) {
    // " = v1.2.3" is trimmed, loses "=", is trimmed again, loses "v" and is returned as "1.2.3".
    // The operator has to go before the "v", since npm writes them in that order.
    std::string_view text = trimWhitespace(spec);
    if (text.starts_with("=")) text = trimWhitespace(text.substr(1));
    if (text.starts_with("v")) text.remove_prefix(1);
    if (!matchesExactVersion(text)) return std::nullopt;
    return std::string(text);
}

// npm reads a value beginning "./", "../", "/" or "~/" as a folder.
bool isLocalPath(std::string_view spec) {
    // The slash is part of each prefix, so "~/lib" is a folder while "~1.2.3" stays a version
    // range.
    for (std::string_view prefix : {"./", "../", "/", "~/"})
        if (spec.starts_with(prefix)) return true;
    return false;
}

}  // namespace

const std::vector<std::string_view>& rootFiles() {
    static const std::vector<std::string_view> files{"package.json", "package-lock.json", "npm-shrinkwrap.json"};
    return files;
}

// Adds at most one record. `file` must equal a root file name exactly, so "sub/package.json" adds
// nothing, and neither does text that does not parse to an object.
void readRootPackage(std::string_view text, std::string_view file, std::vector<RootPackage>& into) {
    bool known = false;
    for (std::string_view name : rootFiles()) known = known || name == file;
    if (!known) return;
    const JSONC::Parsed parsed = JSONC::parse(text, false);
    if (!parsed.object) return;
    const JSONObject& top = *parsed.object;
    const bool manifest = file == "package.json";
    const JSONObject* node = &top;
    // In the two lock files the project's own fields may sit in an entry of `packages`. If that
    // lookup fails at some step, `node` keeps pointing at the top level and the name is read from
    // there.
    if (!manifest) {
        if (const JSONValue* packages = top.find("packages"); packages && packages->asObject()) {
            if (const JSONValue* own = packages->asObject()->find(""); own && own->asObject()) node = own->asObject();
        }
    }
    const JSONValue* name = node->find("name");
    // Without a non-empty string name there is no record, whereas a missing or non-string version
    // only leaves `.version` unset.
    if (!name || !name->asString() || name->asString()->empty()) return;
    const JSONValue* version = node->find("version");
    // Read from package.json alone, so for a lock file false means "not stated" rather than
    // "public".
    bool isPrivate = false;
    if (manifest) {
        if (const JSONValue* p = top.find("private"); p && p->asBool()) isPrivate = *p->asBool();
    }
    into.push_back(RootPackage{.name = *name->asString(),
                               .version = version && version->asString() ? std::optional(*version->asString())
                                                                         : std::nullopt,
                               .isPrivate = isPrivate,
                               .file = std::string(file)});
}

// Each dependency goes through an ordered chain: alias, local folder, remote, other text with a
// colon, then plain version. The first match ends it, so moving a test changes what later ones
// see.
void readManifest(std::string_view text, std::string_view file, std::vector<Package>& packages,
                  std::vector<Remote>& remotes) {
    const JSONC::Parsed parsed = JSONC::parse(text, false);
    if (!parsed.object) return;
    const JSONObject& top = *parsed.object;
    // The presence of the key is enough; its value is not looked at.
    const bool unity = top.contains("unity");
    for (std::string_view section : dependencySections()) {
        const JSONValue* value = top.find(section);
        const JSONObject* entries = value ? value->asObject() : nullptr;
        if (!entries) continue;
        for (const auto& [key, entryValue] : entries->members()) {
            const std::string* spec = entryValue.asString();
            if (!spec) continue;
            // An alias installs its target, so the target's name is recorded and not the key. This
            // has to come before the colon test below, which would also match "npm:". An alias
            // that cannot be read is dropped rather than recorded under its key.
            if (spec->starts_with("npm:")) {
                if (std::optional<AliasTarget> target = aliasTarget(*spec))
                    packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::npm,
                                               .name = std::move(target->name),
                                               .version = std::move(target->version),
                                               .file = std::string(file)});
                continue;
            }
            // A folder on this machine: nothing fetched, nothing to compare.
            if (isLocalPath(*spec)) continue;
            if (appendRemote(remotes, *spec, key, file)) {
                // A tarball of registry shape names the package it installs, whatever the host.
                appendTarballPackage(packages, *spec, key, std::nullopt, true, file);
                continue;
            }
            // Text such as "workspace:^1.0.0" ends here, so it is never recorded as a plain
            // version of `key`.
            if (spec->find(':') != std::string::npos) {
                // A registry's own tarball is no remote, yet it still names the package installed.
                appendTarballPackage(packages, *spec, key, std::nullopt, true, file);
                continue;
            }
            // `stripped` serves only the placeholder test. The recorded version comes from the
            // untouched text through `exactPin`, so "^1.2.3" is kept as a package without a
            // version.
            std::string_view stripped = trimWhitespace(*spec);
            if (!stripped.empty() && rangeOperators.find(stripped.front()) != std::string_view::npos)
                stripped.remove_prefix(1);
            if (stripped.starts_with("v")) stripped.remove_prefix(1);
            if (stripped == securityPlaceholder) continue;
            // Skips only plain versions; a key with this prefix that points at a remote has
            // already been handled above.
            if (unity && key.starts_with(unityPrefix)) continue;
            packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::npm,
                                       .name = key,
                                       .version = exactPin(*spec),
                                       .file = std::string(file)});
        }
    }
}

}  // namespace tarnu::DependencyRules
