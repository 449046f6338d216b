#include "repo/triggers/npm_scripts.h"

#include <fnmatch.h>

#include <array>
#include <optional>
#include <unordered_set>
#include <utility>

#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/triggers/run_input.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::TriggerMap {
namespace {

namespace T = RepoGapTokens;
using Failure = RepoSnapshot::Failure;

struct LifecycleRow {
    Trigger::Action action;
    std::vector<std::string_view> names;
};

const std::vector<LifecycleRow>& lifecycleTable() {
    static const std::vector<LifecycleRow> table{
        {Trigger::Action::install, {"preinstall", "install", "postinstall", "prepublish", "preprepare", "prepare", "postprepare"}},
        {Trigger::Action::run, {"predev", "dev", "postdev", "prestart", "start", "poststart", "serve", "prebuild", "build"}},
        {Trigger::Action::test, {"pretest", "test", "posttest"}},
    };
    return table;
}

bool isLifecycleName(std::string_view name) {
    for (const auto& row : lifecycleTable())
        for (auto n : row.names)
            if (n == name) return true;
    return false;
}

std::string join(const std::string& folder, std::string_view name) {
    return RepoPathRules::normalize(folder.empty() ? std::string(name) : folder + "/" + std::string(name));
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}


struct Expansion {
    std::int64_t entryLimit;
    std::int64_t listingLimit;
    std::vector<std::string> found{};
    std::int64_t listings = 0;
    std::optional<std::string> failure{};
};

void noteWorkspaceInput(RepoSnapshot& s, const std::string& file, const std::string& reason, const std::string& source,
                        std::optional<std::int64_t> count) {
    s.noteUnchecked({.file = file, .reason = reason, .trigger = source + " \u00B7 workspaces", .moment = RepoMoment::install, .count = count});
    s.noteGap(std::string(T::runInputPrefix) + file);
    if (reason != "budget" && reason != "deadline") s.noteGap(std::string(T::requiredNoRetryPrefix) + file);
}

bool matchesComponent(const std::string& component, std::string_view name) {
    if (name == "node_modules" || name.starts_with('.')) return false;
    return ::fnmatch(component.c_str(), std::string(name).c_str(), 0) == 0;
}

void expand(RepoSnapshot& s, const std::vector<std::string>& components, std::size_t next, const std::string& folder,
            const std::string& source, int depth, Expansion& state) {
    if (state.failure) return;
    if (next == components.size()) {
        state.found.push_back(folder);
        if (static_cast<std::int64_t>(state.found.size()) >= state.entryLimit) state.failure = "fanOut";
        return;
    }
    if (depth > 11) {
        state.failure = "fanOut";
        return;
    }
    const std::string& component = components[next];
    if (component.find('*') == std::string::npos) {
        const std::string path = join(folder, component);
        if (workspaceFolderExists(s, path, source)) expand(s, components, next + 1, path, source, depth + 1, state);
        return;
    }
    if (++state.listings > state.listingLimit) {
        state.failure = "fanOut";
        return;
    }
    if (s.clock.now() >= s.deadline) {
        s.noteGap(std::string(T::deadline));
        state.failure = "budget";
        return;
    }
    RepoSnapshot::FolderOptions options;
    options.required = true;
    options.workspace = true;
    options.onRefusedLink = [&](const std::string& link) {
        if (!matchesComponent(component, RepoPathRules::lastComponent(link))) return;
        s.noteUnchecked({.file = link, .reason = "unreadable", .trigger = source + " \u00B7 workspaces", .moment = RepoMoment::install, .count = std::nullopt});
        s.noteGap(std::string(T::runInputPrefix) + link);
        s.noteGap(std::string(T::requiredNoRetryPrefix) + link);
    };
    const auto contents = s.folderContents(folder, options);
    if (s.partialListings.contains(folder)) {
        const auto failed = s.failures.find(folder);
        const std::string reason(failed == s.failures.end() ? "unreadable" : RepoSnapshot::toString(failed->second));
        noteWorkspaceInput(s, source, reason, source, std::nullopt);
    }
    std::vector<std::string> matching;
    for (const auto& sub : contents.folders)
        if (matchesComponent(component, RepoPathRules::lastComponent(sub))) matching.push_back(sub);
    if (component == "**") {
        expand(s, components, next + 1, folder, source, depth + 1, state);
        for (const auto& entry : matching) expand(s, components, next, entry, source, depth + 1, state);
    } else {
        for (const auto& entry : matching) expand(s, components, next + 1, entry, source, depth + 1, state);
    }
}

std::string trimQuotes(std::string_view text) {
    const auto strip = [](char c) { return c == ' ' || c == '"' || c == '\''; };
    while (!text.empty() && strip(text.front())) text.remove_prefix(1);
    while (!text.empty() && strip(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string_view trimHorizontal(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

void addPatterns(const JSONValue* value, std::vector<std::pair<std::string, std::string>>& into, const std::string& source) {
    if (!value) return;
    const JSONValue::Array* array = value->asArray();
    if (!array) {
        if (const auto* object = value->asObject()) {
            if (const auto* packages = object->find("packages")) array = packages->asArray();
        }
    }
    if (!array) return;
    for (const auto& element : *array)
        if (const auto* text = element.asString()) into.emplace_back(*text, source);
}

std::vector<std::string> unique(std::vector<std::string> items) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    out.reserve(items.size());
    for (auto& item : items)
        if (seen.insert(item).second) out.push_back(std::move(item));
    return out;
}

}  // namespace

std::vector<std::string> pnpmWorkspacePatterns(std::string_view text) {
    std::vector<std::string> out;
    bool inside = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const std::string_view trimmed = trimHorizontal(line);
        const bool indented = !line.empty() && (line.front() == ' ' || line.front() == '-');
        if (!indented && !trimmed.empty()) {
            if (trimmed.starts_with("packages:")) {
                const std::size_t open = trimmed.find('[');
                const std::size_t close = trimmed.rfind(']');
                if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
                    std::string_view inner = trimmed.substr(open + 1, close - open - 1);
                    std::size_t p = 0;
                    while (p <= inner.size()) {
                        std::size_t comma = inner.find(',', p);
                        if (comma == std::string_view::npos) comma = inner.size();
                        const auto piece = inner.substr(p, comma - p);
                        if (!piece.empty()) {
                            auto pattern = trimQuotes(piece);
                            if (!pattern.empty()) out.push_back(std::move(pattern));
                        }
                        p = comma + 1;
                    }
                }
                inside = true;
            } else {
                inside = false;
            }
            continue;
        }
        if (inside && trimmed.starts_with('-')) {
            auto pattern = trimQuotes(trimmed.substr(1));
            if (!pattern.empty()) out.push_back(std::move(pattern));
        }
    }
    return out;
}

bool workspaceFolderExists(RepoSnapshot& s, const std::string& path, const std::string& source) {
    if (s.isDirectory(path)) return true;
    if (RepoPathRules::isContained(path) && !s.isRefused(path)) {
        s.checkRequiredParent(parentOf(path), path, RepoMoment::install);
        if (s.isDirectory(path)) return true;
        if (!s.isRefused(path)) return false;
    }
    noteWorkspaceInput(s, path, "unreadable", source, std::nullopt);
    return false;
}

std::vector<std::string> workspaces(RepoSnapshot& s, std::int64_t entryLimit, std::int64_t listingLimit) {
    const bool standardLimits = entryLimit == workspaceEntryLimit && listingLimit == workspaceListingLimit;
    if (standardLimits && s.declaredWorkspaces) return *s.declaredWorkspaces;
    std::vector<std::pair<std::string, std::string>> patterns;
    if (const auto text = Reachability::readRunInput(s, "package.json", std::nullopt, true, "package.json", RepoMoment::install)) {
        const auto parsed = JSONC::parse(*text, false);
        if (parsed.object) addPatterns(parsed.object->find("workspaces"), patterns, "package.json");
    }
    if (const auto text = Reachability::readRunInput(s, "pnpm-workspace.yaml", std::nullopt, true,
                                                     "pnpm install \u00B7 pnpm-workspace.yaml", RepoMoment::install)) {
        for (auto& pattern : pnpmWorkspacePatterns(*text)) patterns.emplace_back(std::move(pattern), "pnpm-workspace.yaml");
    }
    Expansion state{.entryLimit = entryLimit, .listingLimit = listingLimit};
    for (const auto& [pattern, source] : patterns) {
        if (pattern.starts_with('!')) continue;
        const std::string n = RepoPathRules::normalize(pattern);
        if (n == ".." || n.starts_with("../")) {
            workspaceFolderExists(s, n, source);
        } else {
            std::vector<std::string> components;
            for (auto piece : RepoPathRules::splitPath(n))
                if (!piece.empty()) components.emplace_back(piece);
            expand(s, components, 0, std::string(), source, 0, state);
        }
        if (state.failure) {
            if (*state.failure == "fanOut") s.noteGap(std::string(T::workspaces));
            const bool reached = static_cast<std::int64_t>(state.found.size()) >= entryLimit;
            noteWorkspaceInput(s, source, *state.failure, source, reached ? std::optional<std::int64_t>(entryLimit) : std::nullopt);
            break;
        }
    }
    auto result = unique(std::move(state.found));
    if (standardLimits) s.declaredWorkspaces = result;
    return result;
}

std::vector<std::string> workspacePaths(const std::vector<std::string>& base, const std::vector<std::string>& names,
                                        RepoSnapshot& s) {
    if (names.empty()) return unique(base);
    std::vector<std::string> all = base;
    for (const auto& folder : workspaces(s))
        for (const auto& name : names) all.push_back(join(folder, name));
    return unique(std::move(all));
}

std::vector<std::string> requiredPackageFiles(RepoSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& candidate : workspacePaths({"package.json"}, {"package.json"}, s)) {
        if (!Reachability::knownRootNames().contains(candidate))
            s.checkRequiredParent(parentOf(candidate), candidate, RepoMoment::install);
        if (s.exists(candidate) || s.isRefused(candidate)) out.push_back(candidate);
    }
    return out;
}

std::vector<std::string> packageFiles(RepoSnapshot& s, const std::optional<std::vector<std::string>>& required) {
    std::vector<std::string> all = required ? *required : requiredPackageFiles(s);
    for (const auto& file : s.filesNamed({"package.json"}))
        if (!RepoPathRules::isFixturePath(file)) all.push_back(file);
    return unique(std::move(all));
}

std::vector<Trigger> npmScriptTriggers(RepoSnapshot& s) {
    std::vector<Trigger> out;
    const auto required = requiredPackageFiles(s);
    const std::unordered_set<std::string> requiredSet(required.begin(), required.end());
    for (const auto& path : packageFiles(s, required)) {
        const bool isRequired = requiredSet.contains(path);
        const auto text = s.read(path, s.caps.runPathFile, true);
        const std::string key = RepoPathRules::normalize(path);
        if (!text) {
            if (const auto failed = s.failures.find(key); failed != s.failures.end()) {
                // A cancelled scan leaves its one "cancelled" gap as the only trace.
                if (failed->second == Failure::cancelled) continue;
                const std::string reason(RepoSnapshot::toString(failed->second));
                s.noteUnchecked({.file = path, .reason = reason, .trigger = path, .moment = RepoMoment::install, .count = std::nullopt});
                if (isRequired) {
                    s.noteGap(std::string(T::runInputPrefix) + path);
                    if (failed->second != Failure::budget) s.noteGap(std::string(T::requiredNoRetryPrefix) + path);
                }
                if (isRequired && failed->second == Failure::budget) return out;
            }
            continue;
        }
        const auto parsed = JSONC::parse(*text, false);
        for (const auto& issue : parsed.issues) {
            if (issue.path.empty()) continue;
            const std::string& first = issue.path[0];
            const bool counts = first == "main" || first == "workspaces" ||
                                (first == "scripts" && (issue.path.size() < 2 || isLifecycleName(issue.path[1])));
            if (!counts) continue;
            std::string keyPath;
            for (std::size_t k = 0; k < issue.path.size(); ++k) {
                if (k) keyPath += '.';
                keyPath += issue.path[k];
            }
            s.noteUnchecked({.file = path,
                             .reason = std::string(JSONC::toString(issue.kind)),
                             .trigger = path + " \u00B7 " + keyPath,
                             .moment = RepoMoment::install,
                             .count = issue.count});
        }
        if (!parsed.object) continue;
        static const JSONObject empty;
        const JSONObject* scripts = &empty;
        if (const auto* member = parsed.object->find("scripts"); member && member->asObject()) scripts = member->asObject();
        for (const auto& row : lifecycleTable()) {
            for (auto name : row.names) {
                const auto* value = scripts->find(name);
                if (!value || !value->asString()) continue;
                out.push_back(Trigger{.action = row.action,
                                      .source = Trigger::Source::npmScript,
                                      .file = path,
                                      .label = "scripts." + std::string(name),
                                      .command = *value->asString()});
            }
        }
        if (!scripts->contains("install") && !scripts->contains("preinstall")) {
            if (s.exists(join(parentOf(path), "binding.gyp"))) {
                out.push_back(Trigger{.action = Trigger::Action::install,
                                      .source = Trigger::Source::npmScript,
                                      .file = path,
                                      .label = "binding.gyp",
                                      .command = "node-gyp rebuild"});
            }
        }
        if (const auto* main = parsed.object->find("main"); main && main->asString()) {
            out.push_back(Trigger{.action = Trigger::Action::run,
                                  .source = Trigger::Source::npmScript,
                                  .file = path,
                                  .label = "main",
                                  .command = "node " + *main->asString()});
        }
    }
    return out;
}

}  // namespace tarnu::TriggerMap
