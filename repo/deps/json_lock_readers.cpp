// bun.lock (JSON with comments) and Pipfile.lock.
#include "repo/deps/dependency_readers.h"
#include "repo/deps/source_classification.h"

namespace tarnu::DependencyRules {

// Reads the packages of two JSON lockfiles, bun.lock for npm and Pipfile.lock for pypi. Both
// readers parse the whole text, return false at once if it holds no object, and then walk the
// named sections entry by entry. An entry of the wrong shape is skipped or recorded without the
// bad field, and the result turns false, so records already appended stay valid alongside a false
// result. readPipfileLock also hands git and file sources to appendRemote, while readBunLock
// records packages alone.
bool readBunLock(std::string_view text, std::string_view file, std::vector<Package>& packages) {
    const JSONC::Parsed parsed = JSONC::parse(text, false);
    if (!parsed.object) return false;
    bool complete = sectionClean(parsed, {"packages"});
    const JSONValue* section = parsed.object->find("packages");
    // A missing section is no error, but one that is present and not an object is.
    if (!section) return complete;
    const JSONObject* entries = section->asObject();
    if (!entries) return false;
    for (const auto& [key, value] : entries->members()) {
        const JSONValue::Array* array = value.asArray();
        const std::string* identifier = array && !array->empty() ? (*array)[0].asString() : nullptr;
        if (!identifier || identifier->empty()) {
            complete = false;
            continue;
        }
        // The last @ divides name from version, since a scope starts with one too:
        // "@types/node@^20" gives @types/node and ^20. In "@scope/pkg" the only @ is at 0, so the
        // whole text is the name and there is no version.
        const std::size_t at = identifier->rfind('@');
        std::string name = *identifier;
        std::optional<std::string> version;
        if (at != std::string::npos && at != 0) {
            name = identifier->substr(0, at);
            version = identifier->substr(at + 1);
        }
        // A workspace or code-host source isn't a registry package, so it gives no record, yet the
        // read stays complete.
        if (version && (sourceKind(*version) || !isRegistryFetch(*version))) continue;
        packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::npm,
                                   .name = std::move(name),
                                   .version = std::move(version),
                                   .file = std::string(file)});
    }
    return complete;
}

bool readPipfileLock(std::string_view text, std::string_view file, std::vector<Package>& packages,
                     std::vector<Remote>& remotes) {
    const JSONC::Parsed parsed = JSONC::parse(text, false);
    if (!parsed.object) return false;
    bool complete = sectionClean(parsed, {"default", "develop"});
    // Null means either that the key is absent or that its value is no text.
    const auto stringAt = [](const JSONObject& entry, std::string_view key) {
        const JSONValue* value = entry.find(key);
        return value ? value->asString() : nullptr;
    };
    std::size_t packageCount = 0;
    std::size_t remoteCount = 0;
    for (std::string_view sectionName : {"default", "develop"}) {
        const JSONValue* section = parsed.object->find(sectionName);
        const JSONObject* entries = section ? section->asObject() : nullptr;
        // This pass only sizes the lists; wrong shapes are judged in the second one.
        if (!entries) continue;
        for (const auto& [name, value] : entries->members()) {
            const JSONObject* entry = value.asObject();
            if (!entry) continue;
            ++packageCount;
            // An upper bound, as appendRemote may decline a source, such as a file on the
            // registry's own host.
            remoteCount += (stringAt(*entry, "git") ? 1 : 0) + (stringAt(*entry, "file") ? 1 : 0);
        }
    }
    reserveMore(packages, packageCount);
    reserveMore(remotes, remoteCount);
    for (std::string_view sectionName : {"default", "develop"}) {
        const JSONValue* section = parsed.object->find(sectionName);
        if (!section) continue;
        const JSONObject* entries = section->asObject();
        if (!entries) {
            complete = false;
            continue;
        }
        for (const auto& [name, value] : entries->members()) {
            const JSONObject* entry = value.asObject();
            if (!entry) {
                complete = false;
                continue;
            }
            const bool fieldsOK = stringFields(*entry, {"version", "git", "file"});
            std::optional<std::string> version;
            if (const JSONValue* v = entry->find("version"); v && v->asString()) {
                std::string cleaned;
                const std::string& raw = *v->asString();
                for (std::size_t i = 0; i < raw.size(); ++i) {
                    // Drops each "==": in "==2.31.0" the increment here and the loop's own step
                    // over both signs, leaving 2.31.0. At the last character the comparison sees
                    // one character and can't match.
                    if (raw.compare(i, 2, "==") == 0) {
                        ++i;
                        continue;
                    }
                    cleaned.push_back(raw[i]);
                }
                version = std::move(cleaned);
            }
            // Recorded even when the entry comes from git or a file, so one entry can give a
            // package and remotes.
            packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::pypi,
                                       .name = name,
                                       .version = std::move(version),
                                       .file = std::string(file)});
            if (const JSONValue* git = entry->find("git"); git && git->asString()) {
                const std::string& raw = *git->asString();
                const std::string spec = raw.starts_with("git") ? raw : "git+" + raw;
                appendRemote(remotes, spec, name, file);
            }
            if (!fieldsOK) complete = false;
            if (const JSONValue* f = entry->find("file"); f && f->asString()) appendRemote(remotes, *f->asString(), name, file);
        }
    }
    return complete;
}

}  // namespace tarnu::DependencyRules
