/*
 * Finds dev-container definitions and turns their lifecycle commands into folder-open triggers.
 * The collector lists ".devcontainer", gathers candidate paths from the two fixed places, the
 * direct subfolders and the refused links, then keeps those that exist or are refused. These are
 * read as JSON with comments, and their commands are emitted in lifecycle order. What could not be
 * listed, probed or read is recorded on the snapshot, so an empty result alone does not mean that
 * there is nothing to run.
 */
#include "repo/collectors/devcontainer_triggers.h"

#include <algorithm>
#include <array>

#include "repo/collectors/parse_issue_records.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/triggers/run_input.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::TriggerMap {
namespace {

namespace T = RepoGapTokens;
using Failure = RepoSnapshot::Failure;

constexpr std::string_view folder = ".devcontainer";
constexpr std::array<std::string_view, 6> commandKeys = {"initializeCommand", "onCreateCommand", "updateContentCommand",
                                                         "postCreateCommand", "postStartCommand", "postAttachCommand"};

std::string parentOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

void noteFolderInput(RepoSnapshot& s, const std::string& reason, std::optional<std::int64_t> count) {
    const std::string f(folder);
    // The flag is false just for "budget", in step with `readJSONCInput`, which withholds the
    // no-retry gap for that reason.
    Reachability::noteUnreadRunInput(
        s, {.file = f, .reason = reason, .trigger = f, .moment = RepoMoment::folderOpen, .count = count}, reason != "budget");
}

}  // namespace

std::vector<std::string> refusedDevcontainerFolders(const std::unordered_set<std::string>& refusedLinks) {
    std::vector<std::string> out;
    for (const std::string& link : refusedLinks)
        if (parentOf(link) == folder) out.push_back(link);
    // An unordered set has no fixed iteration order; sorting keeps the candidates and the
    // resulting triggers stable between runs.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<JSONObject> readJSONCInput(const std::string& path, RepoMoment moment, RepoSnapshot& s, bool required,
                                         const std::optional<std::unordered_set<std::string>>& issueKeys) {
    auto text = s.read(path, s.caps.runPathFile, true);
    if (text) {
        auto parsed = JSONC::parse(*text, false);
        // Issues are recorded before the object is returned, so a file with a duplicate key can
        // still yield commands. `key[0]` is the top-level member the issue lies under.
        noteParseIssues(s, path, parsed.issues, moment,
                        [&](const JSONC::Path& key) { return !issueKeys || issueKeys->contains(key[0]); });
        return std::move(parsed.object);
    }
    const auto failed = s.failures.find(RepoPathRules::normalize(path));
    // A cancelled read leaves the snapshot's one "cancelled" gap as its only trace.
    if (failed == s.failures.end() || failed->second == Failure::cancelled) return std::nullopt;
    const std::string reason(RepoSnapshot::toString(failed->second));
    s.noteUnchecked({.file = path, .reason = reason, .trigger = path, .moment = moment, .count = std::nullopt});
    if (required) {
        s.noteGap(std::string(T::runInputPrefix) + path);
        if (failed->second != Failure::budget) s.noteGap(std::string(T::requiredNoRetryPrefix) + path);
    }
    return std::nullopt;
}

std::vector<Trigger> devcontainerTriggers(RepoSnapshot& s) {
    const std::string root(folder);
    RepoSnapshot::FolderOptions options;
    options.required = true;
    const auto contents = s.folderContents(RepoPathRules::normalize(root), options);
    if (s.partialListings.contains(root)) {
        const auto failed = s.failures.find(root);
        // Without a recorded failure the cancel callback decides. A cancelled listing adds no
        // record here; another incomplete one without a failure counts as "unreadable".
        const bool cancelled = failed == s.failures.end() ? (s.caps.cancelled && s.caps.cancelled())
                                                          : failed->second == Failure::cancelled;
        if (!cancelled) {
            const std::string reason(failed == s.failures.end() ? "unreadable" : RepoSnapshot::toString(failed->second));
            noteFolderInput(s, reason, std::nullopt);
        }
    }

    std::vector<std::string> candidates{".devcontainer.json", ".devcontainer/devcontainer.json"};
    for (const std::string& sub : contents.folders)
        if (parentOf(sub) == root) candidates.push_back(sub + "/devcontainer.json");
    // A refused link still gets a candidate below it, so that the definition it may hide is
    // recorded as unread instead of being passed over.
    for (const std::string& link : refusedDevcontainerFolders(s.refusedLinks)) candidates.push_back(link + "/devcontainer.json");

    std::vector<std::string> definitions;
    std::int64_t probes = 0;
    // Absent candidates alone use up the probe limit, so definitions found after it are still
    // kept. With 260 empty subfolders and both fixed files absent there are 262 candidates: 256
    // are probed and the last six end in "fanOut".
    for (const std::string& candidate : candidates) {
        if (probes < devcontainerProbeLimit && !Reachability::knownRootNames().contains(candidate))
            s.checkRequiredParent(parentOf(candidate), candidate, RepoMoment::folderOpen);
        if (s.exists(candidate) || s.isRefused(candidate)) {
            definitions.push_back(candidate);
        } else if (probes >= devcontainerProbeLimit) {
            noteFolderInput(s, "fanOut", devcontainerProbeLimit);
        } else {
            ++probes;
            if (RepoPathRules::isContained(candidate)) s.checkRequiredDirectory(candidate, RepoMoment::folderOpen);
        }
    }

    static const std::unordered_set<std::string> issueKeys = [] {
        std::unordered_set<std::string> keys;
        for (std::string_view key : commandKeys) keys.emplace(key);
        return keys;
    }();
    std::vector<Trigger> out;
    for (const std::string& file : definitions) {
        const auto definition = readJSONCInput(file, RepoMoment::folderOpen, s, true, issueKeys);
        if (!definition) continue;
        // The order of `commandKeys` decides the order of the triggers, not the order of members
        // in the file. One key can give several lines, as when its value is an object of named
        // commands.
        for (std::string_view key : commandKeys) {
            const bool host = key == "initializeCommand";
            for (auto& line : JSONC::commands(definition->find(key))) {
                out.push_back(Trigger{.action = Trigger::Action::open,
                                      .source = host ? Trigger::Source::devcontainerHost : Trigger::Source::devcontainer,
                                      .file = file,
                                      .label = std::string(key),
                                      .command = std::move(line)});
            }
        }
    }
    return out;
}

}  // namespace tarnu::TriggerMap
