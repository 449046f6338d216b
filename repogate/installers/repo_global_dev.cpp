/*
 * Judges the hook files in the folders that git's global settings name and the programs lying in
 * the editor's folder. folders() turns setting values into paths; check() puts each one to the
 * optional scope and passes those it may read to checkHooks or checkEditorFolder, which add to one
 * shared Result. Without a scope, paths are used as given and links are followed; with one, work
 * goes on with the path the scope admitted. Places outside the approved labels are passed over
 * silently, while a failed read marks the result incomplete, so a partial look can be told from
 * one that found nothing.
 */
#include "repogate/installers/repo_global_dev.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/foundation/hex_text.h"
#include "core/foundation/safe_text.h"
#include "core/base/sha256.h"
#include "core/base/unicode.h"
#include "repogate/installers/installer_files.h"
#include "repogate/installers/repo_git_template.h"

namespace tarnu::RepoGlobalDev {
namespace {

using Labels = std::optional<std::set<CheckupLocationLabel>>;
using ItemKind = CheckupFolderScope::Item::Kind;

// name is the path as it stands in the hooks folder and is what gets reported; target is the path
// the scope admitted for it and is what gets opened.
struct Candidate {
    std::string name;
    std::string target;
};

// limit must hold a value, so callers test it first. A place without a label counts as outside the
// limit.
bool inLimit(const std::optional<CheckupLocationLabel>& label, const Labels& limit) {
    return label && limit->contains(*label);
}

std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::optional<std::int64_t> modifiedAt(const std::string& path) {
    struct stat st {};
    // lstat gives the time of a link itself, not of the file it points to.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

ChangeTime changeTime(std::optional<std::int64_t> seconds) {
    ChangeTime t;
    if (seconds) t.at = std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
    return t;
}

FindingFacts evidenceFacts(std::string ruleID, std::string reason) {
    FindingFacts facts;
    facts.repoEvidence = RepoFindingEvidence::make(
        RepoFindingEvidence{.ruleID = std::move(ruleID), .reason = std::move(reason), .rulesVersion = rulesVersion});
    return facts;
}

// With a scope (`noFollow`), the target is a place it admitted: opened
// refusing links on the whole path.
std::optional<std::string> readHook(const std::string& target, bool noFollow) {
    if (!noFollow) return InstallerFiles::readBytes(target, hookReadCap, false);
    auto read = InstallerFiles::readAdmitted(target, hookReadCap);
    // Whatever else the read came to, the caller sees no bytes and marks the result incomplete.
    if (read.kind != InstallerFiles::Read::Kind::bytes) return std::nullopt;
    return std::move(read.bytes);
}

// complete turns false when a name could not be settled, and omitted collects the labels of the
// places that were refused.
struct Candidates {
    std::vector<Candidate> list;
    bool complete = true;
    std::set<CheckupLocationLabel> omitted;
};

// Finds the executable files in a folder that bear a known hook name. It lists the folder where it
// can; under a limit, or when listing fails, it tries each known name instead.
Candidates hookCandidates(const std::string& folder, const CheckupFolderScope* scope, const Labels& limit,
                          const std::set<std::string>& fileNames) {
    Candidates out;
    std::vector<std::string> names;
    const std::vector<std::string> every(fileNames.begin(), fileNames.end());  // ascending
    if (limit) {
        // Under a limit the folder itself is not approved, so it is not listed; just the known
        // names are put to the scope.
        names = every;
    } else if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (fileNames.contains(e->d_name)) names.emplace_back(e->d_name);
        ::closedir(dir);
        // readdir promises no order, and sorting keeps the order of the notices the same from run
        // to run.
        std::sort(names.begin(), names.end());
    } else {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) {
            // A folder that does not exist holds no hooks, which is a complete answer.
            if (errno == ENOENT || errno == ENOTDIR) return out;
            // The folder exists but cannot be listed. With search permission and no read
            // permission, files can still be opened by name, so the names are tried one by one.
            names = every;
        } else if (!S_ISDIR(st.st_mode)) {
            return out;
        } else {
            names = every;
        }
    }
    for (const std::string& name : names) {
        const std::string u = folder + "/" + name;
        const auto item = scope ? scope->item(u, false) : CheckupFolderScope::Item::admitted(u);
        if (item.kind == ItemKind::omitted) {
            // A refused place outside the limit, or one without a label, does not make a limited
            // check incomplete.
            if (limit && !inLimit(item.label, limit)) continue;
            if (item.label) out.omitted.insert(*item.label);
            out.complete = false;
            continue;
        }
        if (item.kind == ItemKind::absent) continue;
        const std::string& t = item.url;
        // The admitted target can lie elsewhere than its name, so its own root has to be among the
        // approved ones.
        if (limit && !(scope && inLimit(scope->root(t), limit))) continue;
        struct stat st {};
        const int rc = scope ? ::lstat(t.c_str(), &st) : ::stat(t.c_str(), &st);
        if (rc != 0) {
            // ENOENT means the file went away or a link leads nowhere, so there is nothing to run.
            // Other errors leave the question open.
            if (errno != ENOENT) out.complete = false;
            continue;
        }
        // The scope hands back a resolved path, so a link found here appeared afterwards. It is
        // not followed.
        if (scope && S_ISLNK(st.st_mode)) {
            out.complete = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) continue;
        // Git ignores a hook that is not executable, so such a file is no finding.
        if (::access(t.c_str(), X_OK) != 0) continue;
        out.list.push_back({u, t});
    }
    return out;
}

// Works in two passes: the first learns whether the product's own post-checkout is present, the
// second judges the files. The order matters because post-checkout.user is run by that hook and
// not by git.
void checkHooks(const Folder& folder, const CheckupFolderScope* scope, const Labels& limit, const Rules& rules,
                Result& result) {
    const auto fileNames = hookFileNames(rules);
    const Candidates candidates = hookCandidates(folder.url, scope, limit, fileNames);
    if (!candidates.complete) result.incomplete = result.hooksIncomplete = true;
    result.omitted.insert(candidates.omitted.begin(), candidates.omitted.end());
    const bool noFollow = scope != nullptr;
    bool holdsOwn = false;
    for (const Candidate& c : candidates.list)
        if (lastComponent(c.name) == "post-checkout" && readHook(c.target, noFollow) == ownPostCheckout()) holdsOwn = true;
    for (const Candidate& c : candidates.list) {
        const std::string name = lastComponent(c.name);
        if (!rules.hookNames.contains(name)) {
            // Without the product's hook nothing here starts this file. Under a limit that hook
            // may have been left out of the candidates, so the result is marked incomplete
            // instead.
            if (!holdsOwn) {
                if (limit) result.incomplete = result.hooksIncomplete = true;
                continue;
            }
        }
        if (scope)
            if (auto root = scope->root(c.target)) result.seenRoots.insert(*root);
        // The comparison covers the whole text, so a copy with a single changed byte is judged
        // like another hook.
        if (name == "post-checkout" && readHook(c.target, noFollow) == ownPostCheckout()) continue;
        const auto bytes = readHook(c.target, noFollow);
        if (!bytes) {
            result.incomplete = result.hooksIncomplete = true;
            continue;
        }
        result.read.insert(c.name);
        // The rules get valid UTF-8, while the content key below hashes the raw bytes, so a
        // changed byte that the repair would hide still changes the key.
        const HookVerdict verdict = rules.hook(unicode::repairUtf8(*bytes));
        if (verdict.kind == HookVerdict::Kind::managed) continue;
        const bool fetches = verdict.kind == HookVerdict::Kind::fetchesAndRuns;
        // A verdict with the rule downloadAndRun gives "G1/downloadAndRun" and the reason
        // "downloads and runs code"; another fetching rule gives the vaguer reason, and a plain
        // hook gives "G0".
        const std::string ruleID = fetches ? "G1/" + verdict.rule : "G0";
        const std::string reason = !fetches                           ? "runs on git commands"
                                   : ruleID == "G1/downloadAndRun" ? "downloads and runs code"
                                                                     : "runs code Tarnu could not check";
        FindingFacts facts = evidenceFacts(ruleID, reason);
        if (fetches) facts.host = verdict.host;
        facts.reason = std::string(rawValue(folder.place));
        facts.file = c.name;
        facts.contentChangedAt = changeTime(modifiedAt(c.name));
        Notice notice{FindingKind::repoGitHook,
                      fetches ? RiskLevel::medium : RiskLevel::low,
                      "Global git hook",
                      c.name,
                      SafeText::clean(name, 80),
                      std::move(facts),
                      contentKey(ruleID, *bytes)};
        (fetches ? result.notices : result.facts).push_back(std::move(notice));
    }
}

// Reports the whole folder in one notice, however many programs it holds: the first drop supplies
// the reason and file, and the count and key cover them all.
void checkEditorFolder(const std::string& folder, const CheckupFolderScope* scope, const Rules& rules,
                       Result& result) {
    const DropScan scan = rules.drops(folder);
    if (scan.incomplete) result.incomplete = true;
    else result.read.insert(folder);
    if (scan.drops.empty()) return;
    const Drop& first = scan.drops.front();
    FindingFacts facts = evidenceFacts(
        "V1/vscode-drop", first.kind == Drop::Kind::nativeLibrary ? "a native library" : "a Node runtime");
    facts.count = static_cast<std::int64_t>(scan.drops.size());
    facts.file = first.url;
    std::optional<std::int64_t> latest;
    for (const Drop& d : scan.drops)
        if (auto m = modifiedAt(d.url); m && (!latest || *m > *latest)) latest = m;
    facts.contentChangedAt = changeTime(latest);
    // One line per drop, made of kind, path and stamp. For the folder /h/.vscode, a library at
    // /h/.vscode/x/a.node gives "nativeLibrary:/x/a.node:" and its stamp.
    std::string fingerprint;
    for (std::size_t i = 0; i < scan.drops.size(); ++i) {
        const Drop& d = scan.drops[i];
        if (i) fingerprint += '\n';
        fingerprint += d.kind == Drop::Kind::nativeLibrary ? "nativeLibrary" : "nodeRuntime";
        fingerprint += ':';
        // The path is shortened by length alone, so the drops must carry the same folder prefix
        // that was passed to the scan.
        fingerprint += d.url.size() > folder.size() ? d.url.substr(folder.size()) : std::string();
        fingerprint += ':';
        fingerprint += dropStamp(d.url);
        if (d.kind != Drop::Kind::nodeRuntime) continue;
        // The stamp of the runtime's folder does not change when the program deep inside it is
        // rewritten, so bin/node gets a stamp of its own.
        const std::string node = d.url + "/bin/node";
        const auto item = scope ? scope->item(node, false) : CheckupFolderScope::Item::admitted(node);
        switch (item.kind) {
            case ItemKind::admitted: fingerprint += "/" + dropStamp(item.url); break;
            case ItemKind::omitted:
                if (item.label) result.omitted.insert(*item.label);
                result.incomplete = true;
                result.read.erase(folder);
                // Refused and absent programs add the same mark, but a refused one also makes the
                // result incomplete.
                fingerprint += "/?";
                break;
            case ItemKind::absent: fingerprint += "/?"; break;
        }
    }
    result.notices.push_back(Notice{FindingKind::repoHiddenCode, RiskLevel::medium, "Program in VS Code's folder",
                                    folder, SafeText::clean(lastComponent(first.url), 80), std::move(facts),
                                    contentKey("V1", fingerprint)});
}

// With the home /h, "~/x" becomes /h/x. A relative path or "~name/x" names no fixed folder here
// and gives no value, so the setting is left out.
std::optional<std::string> settingFolder(const std::optional<std::string>& value, const std::string& home) {
    if (!value) return std::nullopt;
    if (value->starts_with("~/")) return InstallerFiles::standardized(home + "/" + value->substr(2));
    if (value->starts_with("/")) return InstallerFiles::standardized(*value);
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(Place place) {
    return place == Place::hooksPath ? "global.core.hooksPath" : "global.init.templateDir";
}

const std::string& ownPostCheckout() { return RepoGitTemplate::postCheckoutText(); }

std::set<std::string> hookFileNames(const Rules& rules) {
    std::set<std::string> names = rules.hookNames;
    // The clone-check hook runs this file after its own work, so it can hold code although git
    // does not know the name.
    names.insert("post-checkout.user");
    return names;
}

std::string contentKey(std::string_view ruleID, std::string_view bytes) {
    const Sha256::Digest digest = Sha256::of(bytes);
    // 12 bytes give 24 hex digits. Changing the length or the rule prefix changes the keys, and
    // known content would look new.
    return std::string(ruleID) + ":" + HexText::lowercase(std::span<const std::uint8_t>(digest.data(), 12));
}

std::string dropStamp(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "?";
    // The change time moves even when a program sets the modification time back, and the inode
    // number shows a file swapped for another of the same size.
    return std::to_string(st.st_size) + "." + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec) + "." + std::to_string(st.st_ino);
}

std::vector<Folder> folders(const std::optional<std::string>& hooksPath, const std::optional<std::string>& templateDir,
                            const std::string& home) {
    std::vector<Folder> out;
    if (auto f = settingFolder(hooksPath, home)) out.push_back({*f, Place::hooksPath});
    // Git copies hooks from the template's hooks folder, so "~/t" with the home /h gives
    // /h/t/hooks.
    if (auto t = settingFolder(templateDir, home)) out.push_back({InstallerFiles::standardized(*t + "/hooks"), Place::templateDir});
    return out;
}

// Without a scope, approved has no effect and the folders are checked in full. With both, the root
// of the admitted path decides between a full check, a limited one and none.
Result check(const std::vector<Folder>& list, const std::string& vscode, const CheckupFolderScope* scope,
             const Labels& approved, const Rules& rules) {
    Result result;
    for (const Folder& folder : list) {
        if (!scope) {
            checkHooks(folder, nullptr, std::nullopt, rules, result);
            continue;
        }
        const auto item = scope->item(folder.url, true);
        if (item.kind == ItemKind::omitted) {
            if (approved && !inLimit(item.label, approved)) continue;
            result.incomplete = result.hooksIncomplete = true;
            if (item.label) result.omitted.insert(*item.label);
            continue;
        }
        if (item.kind == ItemKind::absent) continue;
        const auto root = scope->root(item.url);
        if (!approved) {
            if (root) result.seenRoots.insert(*root);
            checkHooks({item.url, folder.place}, scope, std::nullopt, rules, result);
        } else if (root && approved->contains(*root)) {
            result.seenRoots.insert(*root);
            checkHooks({item.url, folder.place}, scope, std::nullopt, rules, result);
        } else if (!root) {
            // The folder belongs to no labelled place, yet its entries may lead into approved
            // ones. It is resolved again right before use, and approved is passed on as the limit
            // for each name.
            const auto again = scope->item(folder.url, true);
            if (again.kind == ItemKind::admitted && !scope->root(again.url))
                checkHooks({again.url, folder.place}, scope, approved, rules, result);
        }
    }
    if (!scope) {
        checkEditorFolder(vscode, nullptr, rules, result);
        return result;
    }
    const auto item = scope->item(vscode, true);
    if (item.kind == ItemKind::admitted) {
        const auto root = scope->root(item.url);
        if (!approved) {
            if (root) result.seenRoots.insert(*root);
            checkEditorFolder(item.url, scope, rules, result);
        } else if (inLimit(root, approved)) {
            result.seenRoots.insert(*root);
            checkEditorFolder(item.url, scope, rules, result);
        }
    } else if (item.kind == ItemKind::omitted) {
        // A refusal outside the approved labels was to be expected, so it leaves the result as it
        // is.
        if (!approved || inLimit(item.label, approved)) {
            result.incomplete = true;
            if (item.label) result.omitted.insert(*item.label);
        }
    }
    return result;
}

}  // namespace tarnu::RepoGlobalDev
