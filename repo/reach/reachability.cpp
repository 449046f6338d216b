/*
 * Walks breadth first from the triggers to the files they run. run() orders the triggers, seeds
 * the queue with each command's files or the trigger's own file, then reads entry after entry and
 * queues the imports that targetsOf() resolves. Seeding and import resolution draw on one
 * resolution budget, so costly commands leave less for imports. Losses are reported on the
 * snapshot by failedRead(), importDepthCutAt() and budgetCutAt(), graded by whether the trigger is
 * required or self-running and whether the file is a script.
 */
#include "repo/reach/reachability.h"

#include <algorithm>
#include <unordered_set>

#include "repo/reach/import_resolver.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/triggers/run_input.h"

namespace tarnu::Reachability {
namespace {

namespace T = RepoGapTokens;
using Failure = RepoSnapshot::Failure;
using Visits = std::unordered_set<Visit, VisitHash>;

// Passed as the limit on run-script chains and reported as the count when a chain is cut there.
constexpr int kRunScriptDepth = 3;
constexpr std::string_view kDot = " \u00B7 ";

bool selfRunning(const Trigger& t) { return isOutsideRunAndTest(t.action); }

// A file run through a shell is a script whatever its name.
bool scriptLike(const Entry& entry) { return entry.shellRun || isScriptFile(entry.file); }

// "src/a.js" gives "src"; a file in the project root gives the empty string, which stands for the
// root.
std::string parentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A trigger whose title is already the file name is not followed by the same name again.
std::string triggerText(const Entry& entry) {
    std::string title = entry.trigger.title();
    if (title == entry.file) return title;
    title.append(kDot).append(entry.file);
    return title;
}

bool isModuleFile(std::string_view path) {
    const std::string ext = extensionOf(path);
    const auto& list = moduleExtensions();
    return std::find(list.begin(), list.end(), ext) != list.end();
}

// State of a single walk. Budgets, sets and flags are never reset and run() moves the result out,
// so each walk needs a new object.
struct Walk {
    RepoSnapshot& s;
    std::vector<Entry> queue{};
    std::vector<Entry> result{};
    Visits visited{};
    // Visits refused because the module budget was spent. They stay out of `visited`, so another
    // route can still queue them; any left at the end become the module budget gap.
    Visits deferred{};
    ImportResolver resolver;
    // Paths of the retry claim that this pass has not yet read through a required or self-running
    // trigger.
    std::unordered_set<std::string> unreached{};
    bool importDepthCut = false;
    bool unreadScript = false;
    std::int64_t resolutionBudget;

    // With a cap of 100 reached files and 32 resolutions for each, the walk may resolve 3200 words
    // and specifiers.
    explicit Walk(RepoSnapshot& snapshot)
        : s(snapshot), resolver(snapshot), resolutionBudget(snapshot.caps.reachableFiles * resolutionsPerReachableFile) {}

    // Leaves an unchecked record for the reader and two gap tokens. The second token ends in
    // reason, reached value and cap: an import cut at depth 6 under a cap of 6 ends in
    // "importDepth:6:6".
    void noteCapped(const Entry& entry, std::string_view reason, std::int64_t count, std::int64_t reached, std::int64_t cap) {
        s.noteUnchecked({.file = entry.file, .reason = std::string(reason), .trigger = triggerText(entry),
                         .moment = entry.trigger.moment(), .count = count});
        s.noteGap(std::string(T::runInputPrefix) + entry.file);
        s.noteGap(std::string(T::requiredCapPrefix) + std::string(reason) + ":" + std::to_string(reached) + ":" +
                  std::to_string(cap));
    }

    void failedRead(const Entry& entry) {
        if (entry.vendored) {
            s.noteGap(std::string(T::shippedModuleRead));
            return;
        }
        const bool script = scriptLike(entry);
        const bool required = entry.trigger.required;
        // Set before the failure is looked up, so a script without a recorded failure, or one lost
        // to cancellation, also keeps the retry graph from counting as finished.
        if ((required || selfRunning(entry.trigger)) && script) unreadScript = true;
        const auto failed = s.failures.find(RepoPathRules::normalize(entry.file));
        if (failed == s.failures.end()) return;
        // A cancelled scan leaves its one "cancelled" gap as the only trace.
        if (failed->second == Failure::cancelled) return;
        const std::string reason(RepoSnapshot::toString(failed->second));
        // A script a run or test cannot open, a link leaving the project
        // among them, is a run input no larger pass reads.
        if ((required || (failed->second == Failure::unreadable && !selfRunning(entry.trigger))) && script) {
            s.noteUnchecked({.file = entry.file, .reason = reason, .trigger = triggerText(entry),
                             .moment = entry.trigger.moment(), .count = std::nullopt});
            s.noteGap(std::string(T::runInputPrefix) + entry.file);
            // A read that only ran out of budget may succeed in a pass with more of it, so it does
            // not get the no-retry token.
            if (failed->second != Failure::budget) s.noteGap(std::string(T::requiredNoRetryPrefix) + entry.file);
        } else if (selfRunning(entry.trigger) && script) {
            s.noteUnchecked({.file = entry.file, .reason = reason, .trigger = triggerText(entry),
                             .moment = entry.trigger.moment(), .count = std::nullopt});
        } else {
            s.noteGap(std::string(T::reachable));
        }
    }

    void importDepthCutAt(const Entry& entry) {
        // Set for vendored entries too: they leave no record here, but the retry graph is still
        // incomplete.
        importDepthCut = true;
        if (entry.vendored) return;
        const bool script = scriptLike(entry);
        const std::int64_t cap = s.caps.importDepth;
        if (entry.trigger.required && script) {
            noteCapped(entry, "importDepth", cap, entry.depth, cap);
        } else if (selfRunning(entry.trigger) && script) {
            s.noteUnchecked({.file = entry.file, .reason = "importDepth", .trigger = triggerText(entry),
                             .moment = entry.trigger.moment(), .count = cap});
        } else {
            s.noteGap(std::string(T::reachable));
        }
    }

    // Reports the entries from `from` on, none of which has been read. The three scans are
    // independent and each stops at its first hit, so a long remaining queue leaves a few notes
    // instead of one for each file.
    void budgetCutAt(std::size_t from) {
        const std::int64_t cap = s.caps.reachableFiles;
        const auto reached = static_cast<std::int64_t>(result.size());
        for (std::size_t i = from; i < queue.size(); ++i) {
            const Entry& entry = queue[i];
            if (!selfRunning(entry.trigger)) continue;
            if (!entry.vendored) {
                const bool script = scriptLike(entry);
                if (entry.trigger.required && script) {
                    noteCapped(entry, "fanOut", cap, reached, cap);
                } else if (script) {
                    s.noteUnchecked({.file = entry.file, .reason = "fanOut", .trigger = triggerText(entry),
                                     .moment = entry.trigger.moment(), .count = cap});
                } else {
                    s.noteGap(std::string(T::reachable));
                }
            }
            break;
        }
        for (std::size_t i = from; i < queue.size(); ++i) {
            const Entry& entry = queue[i];
            if (entry.trigger.required && !entry.vendored && scriptLike(entry)) {
                noteCapped(entry, "fanOut", cap, reached, cap);
                break;
            }
        }
        for (std::size_t i = from; i < queue.size(); ++i) {
            const auto action = queue[i].trigger.action;
            if (action == Trigger::Action::run || action == Trigger::Action::test) {
                s.noteGap(std::string(T::reachable));
                break;
            }
        }
    }

    // Resolves the distinct specifiers of a text in source order. Each costs one unit of the
    // budget whether or not it leads to a file; when the budget is spent, the rest are dropped
    // with a "reachable" gap and the targets found so far are still returned.
    std::vector<std::string> targetsOf(const Entry& entry, const std::string& text) {
        const std::string folder = parentFolder(entry.file);
        std::vector<std::string> targets;
        std::unordered_set<std::string> seen;
        std::unordered_set<std::string> asked;  // a repeated specifier resolves as before
        for (const auto& specifier : importSpecifiers(text)) {
            // Checked before the budget, so repeating a specifier costs nothing.
            if (!asked.insert(specifier).second) continue;
            if (resolutionBudget <= 0) {
                s.noteGap(std::string(T::reachable));
                break;
            }
            --resolutionBudget;
            std::optional<std::string> file;
            if (specifier.starts_with('.')) {
                // From folder "src/b", "../x" becomes "src/b/../x" and then "src/x". For a file in
                // the root the specifier is used alone, since a joined path would begin with a
                // slash.
                file = resolveFile(RepoPathRules::normalize(folder.empty() ? specifier : folder + "/" + specifier), s);
            } else {
                file = resolver.resolve(specifier, entry.file);
            }
            // Different specifiers can name one file, as "./a" and "./a.js" may, so the results
            // are checked for duplicates as well.
            if (file && seen.insert(*file).second) targets.push_back(std::move(*file));
        }
        return targets;
    }

    // The callback is optional; an empty one must not be called.
    bool cancelled() const { return s.caps.cancelled && s.caps.cancelled(); }

    std::vector<Entry> run(const std::vector<Trigger>& triggers) {
        std::vector<const Trigger*> ordered;
        ordered.reserve(triggers.size());
        // Self-running triggers come first, then required ones, then the rest, each group in its
        // given order. The queue keeps this order for the seeds, so when a cap or budget runs out
        // the last group suffers first.
        for (const auto& t : triggers)
            if (selfRunning(t)) ordered.push_back(&t);
        for (const auto& t : triggers)
            if (!selfRunning(t) && t.required) ordered.push_back(&t);
        for (const auto& t : triggers)
            if (!selfRunning(t) && !t.required) ordered.push_back(&t);

        for (const Trigger* t : ordered) {
            std::vector<std::string> files;
            std::set<std::string, std::less<>> shellRun;
            if (t->command) {
                // Only npm scripts and tasks hand over their package file; for other commands
                // commandFiles() gets no scripts to follow.
                const bool package = t->source == Trigger::Source::npmScript || t->source == Trigger::Source::npmTask;
                files = commandFiles(*t->command, t->packageDirectory(), package ? std::optional<std::string>(t->file) : std::nullopt,
                                     s, *t, &resolutionBudget, &shellRun);
            } else {
                files.push_back(t->file);
            }
            // Makes a required tool configuration a visit of its own, so the same file is still
            // processed when another required trigger also reaches it.
            const bool configRoot = t->required && t->source == Trigger::Source::toolConfig;
            for (auto& file : files) {
                if (!visited.insert(Visit{file, t->required, configRoot}).second) continue;
                // Must be asked before the next statement moves the file name away.
                const bool throughShell = shellRun.contains(file);
                queue.push_back(Entry{.file = std::move(file), .trigger = *t, .depth = 0, .vendored = false,
                                      .shellRun = throughShell});
            }
        }

        const auto claim = retryClaim().get();
        if (claim) unreached.insert(claim->paths.begin(), claim->paths.end());

        bool budgetCut = false;
        // An index, because push_back below may reallocate the queue. New entries go to the end,
        // so depth never falls along the queue and a file is first met by its shortest import
        // chain.
        for (std::size_t i = 0; i < queue.size(); ++i) {
            // Tested before the entry is taken, so the result never exceeds the cap and `i` is the
            // first unprocessed entry: with a cap of 2, the walk stops at index 2.
            if (static_cast<std::int64_t>(result.size()) >= s.caps.reachableFiles) {
                budgetCut = true;
                budgetCutAt(i);
                break;
            }
            // Copied: the queue grows below.
            const Entry entry = queue[i];
            if (!deferred.empty()) {
                deferred.erase(Visit{entry.file, entry.trigger.required,
                                     entry.trigger.required && entry.depth == 0 &&
                                         entry.trigger.source == Trigger::Source::toolConfig});
            }
            // Recorded before the read, so a file that cannot be read still appears in the result
            // and counts towards the cap.
            result.push_back(entry);
            const bool checkFolders = entry.trigger.required && !entry.vendored;
            if (checkFolders && !knownRootNames().contains(entry.file))
                s.checkRequiredParent(parentFolder(entry.file), entry.file, entry.trigger.moment());
            const auto text = entry.vendored ? s.read(entry.file, std::nullopt, false, true)
                                             : s.read(entry.file, std::nullopt, true);
            if (!text) {
                if (checkFolders && !cancelled()) s.checkRequiredDirectory(entry.file, entry.trigger.moment());
                failedRead(entry);
                continue;
            }
            // Reading a claimed path through an optional run or test trigger, or as a vendored
            // file, does not prove it.
            if (!unreached.empty() && !entry.vendored && (entry.trigger.required || selfRunning(entry.trigger)))
                unreached.erase(entry.file);
            // Other files, such as shell scripts, are read and listed, but no imports are followed
            // from them.
            if (!isModuleFile(entry.file)) continue;

            const auto targets = targetsOf(entry, *text);
            const bool required = entry.trigger.required;
            // The imports are resolved even at the depth limit, to learn whether stopping loses
            // anything. If every target was already visited, no cut is reported.
            if (entry.depth >= s.caps.importDepth) {
                const bool allVisited = std::all_of(targets.begin(), targets.end(), [&](const std::string& target) {
                    return visited.contains(Visit{target, required, false});
                });
                if (!allVisited) importDepthCutAt(entry);
                continue;
            }
            for (const auto& target : targets) {
                Visit visit{target, required, false};
                if (visited.contains(visit)) continue;
                bool vendored = false;
                // A unit is spent on entering node_modules from outside and on each further module
                // reached from a vendored file. A seed that itself lies under node_modules is not
                // vendored, so its imports there are free.
                if (target.starts_with("node_modules/") && (entry.vendored || !entry.file.starts_with("node_modules/"))) {
                    if (resolver.moduleBudget <= 0) {
                        // What matters at the end is whether the set is empty, so its growth can
                        // be bounded; it holds at most one visit more than the file cap.
                        if (static_cast<std::int64_t>(deferred.size()) <= s.caps.reachableFiles) deferred.insert(std::move(visit));
                        continue;
                    }
                    --resolver.moduleBudget;
                    vendored = true;
                }
                // Marked when queued, not when processed, so two importers of one file cannot
                // queue it twice.
                visited.insert(std::move(visit));
                // An import inherits the trigger of its importer, and with it the required flag
                // and the moment used in later reports.
                queue.push_back(Entry{.file = target, .trigger = entry.trigger, .depth = entry.depth + 1, .vendored = vendored});
            }
        }
        if (!deferred.empty()) s.noteGap(std::string(T::moduleBudget));
        // A claim for another root says nothing about this scan. For the same root, the graph is
        // finished only if every claimed path was read and nothing was lost to the file cap,
        // module budget, import depth or an unreadable script.
        if (claim && claim->root == s.root.path()) {
            s.finishedRetryGraph = unreached.empty() && !budgetCut && deferred.empty() && !importDepthCut && !unreadScript;
        }
        // The result is a member, so without the move it would be copied.
        return std::move(result);
    }
};

}  // namespace

// The static local gives all callers the same instance, which is what lets a claim bound in one
// place be seen here; its first construction is thread-safe.
const ScopedLocal<RetryClaim>& retryClaim() {
    static const ScopedLocal<RetryClaim> local;
    return local;
}

std::vector<std::string> commandFiles(const std::string& command, const std::string& packageFolder,
                                      const std::optional<std::string>& packageFile, RepoSnapshot& s,
                                      const Trigger& trigger, std::int64_t* resolutionBudget,
                                      std::set<std::string, std::less<>>* shellRun) {
    std::optional<JSONObject> scripts;
    if (packageFile) scripts = packageScripts(*packageFile, s);
    VisitedScripts visited;
    CutScripts cut;
    std::vector<std::string> files;
    // The prefix has 8 characters, so "scripts.build" enters "build" at depth 0: the command being
    // followed is that script, and a chain that leads back to it is not reported as cut.
    if (trigger.label.starts_with("scripts.")) visited[trigger.label.substr(8)] = 0;
    followRunScripts(command, 0, packageFolder, s, files, scripts ? &*scripts : nullptr, kRunScriptDepth, &trigger,
                     visited, cut, resolutionBudget, shellRun);
    if (packageFile) {
        for (const auto& name : cut) {  // ascending: the first unvisited is the smallest
            // A script cut on one chain may have been followed on a shorter one, and then nothing
            // is lost. Only the first real loss is reported, since the loop ends after it.
            if (visited.contains(name)) continue;
            if (s.caps.cancelled && s.caps.cancelled()) {
                s.noteGap(std::string(T::cancelled));
                break;
            }
            s.noteGap(std::string(T::npmScriptDepth));
            if (trigger.required || selfRunning(trigger)) {
                s.noteUnchecked({.file = *packageFile, .reason = "npmScriptDepth",
                                 .trigger = trigger.title() + std::string(kDot) + "scripts." + name,
                                 .moment = trigger.moment(), .count = kRunScriptDepth});
                s.noteGap(std::string(T::runInputPrefix) + *packageFile);
                s.noteGap(std::string(T::requiredNoRetryPrefix) + *packageFile);
            }
            break;
        }
    }
    return files;
}

std::vector<Entry> walk(const std::vector<Trigger>& triggers, RepoSnapshot& snapshot) {
    Walk w(snapshot);
    return w.run(triggers);
}

}  // namespace tarnu::Reachability
