/*
 * Finds files that run code when a project is opened, built or tested, and reads the ones in
 * required places. Names are judged by a compiled pattern first and then by a few exact names. The
 * collector gathers candidates from the root name table, the workspace folders and the refused
 * links, in that order, and passes them to the shared reader, whose read callback makes the
 * required triggers. A last sweep over the listed files adds the remaining ones as not required.
 * What could not be read is recorded in the snapshot as unchecked records and gaps, not in the
 * returned list.
 */
#include "repo/collectors/tool_config_triggers.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/triggers/npm_scripts.h"
#include "repo/triggers/run_input.h"
#include "rules/engine/deadline_regex.h"

namespace tarnu::TriggerMap {
namespace {

namespace T = RepoGapTokens;
using Failure = RepoSnapshot::Failure;

// The array size must equal the number of words. A larger size would compile and leave empty
// entries, and an empty alternative would make the pattern accept a bare ".config.js".
constexpr std::array<std::string_view, 29> toolWords = {
    "postcss", "tailwind", "next",    "vite",    "vitest",     "webpack", "babel",    "eslint",   "prettier", "jest",
    "nuxt",    "svelte",   "astro",   "rollup",  "playwright", "tsup",    "remix",    "truffle",  "hardhat",  "metro",
    "craco",   "nodemon",  "vue",     "cypress", "lint-staged", "commitlint", "ecosystem", "esbuild", "turbo"};
// These stand directly before the extension, without ".config" or the optional dot: "truffle" here
// accepts truffle.js, while the tool word accepts truffle.config.js.
constexpr std::array<std::string_view, 12> fixedStems = {
    "karma.conf", ".eslintrc", ".prettierrc", ".babelrc", ".postcssrc", ".mocharc",
    "gatsby-config", "gatsby-node", "gulpfile", "Gruntfile", "truffle", "truffle-config"};

// Builds the pattern once, on first use, from the two tables. For "vite.config.mts" the word is
// "vite", then come ".config", the dot, "m", "t" and "s"; "eslint.config.jsx" fails because
// nothing may follow the "s".
const icu::RegexPattern& toolConfigPattern() {
    static const CompiledRegex pattern = [] {
        std::string text = "^(\\.?(";
        for (std::size_t k = 0; k < toolWords.size(); ++k) {
            if (k) text += '|';
            text += escapeRegex(toolWords[k]);
        }
        text += ")\\.config";
        for (std::string_view stem : fixedStems) text += "|" + escapeRegex(stem);
        text += ")\\.(c|m)?(j|t)s$";
        return compileBuiltinRegex(text, UREGEX_CASE_INSENSITIVE, "TarnuRepo/TriggerMap");
    }();
    return *pattern;
}

// Changes the letters A to Z alone, so the result does not depend on the locale and the bytes of
// multi-byte characters stay as they are.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Gives "a/b" for "a/b/c.js" and an empty string for a file at the root.
std::string parentOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// Makes a comparison key by Unicode case folding. The result is for lookups; paths keep their
// listed spelling.
std::string folded(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.foldCase();
    std::string out;
    u.toUTF8String(out);
    return out;
}

// The pattern's answer per distinct base name within one collector run: a
// project repeats a few names (index.js, package.json) over most of its files.
class PatternMemo {
public:
    // The answer depends on the base name alone, so rules that need the folder, such as the
    // Storybook one, must stay outside the memo. A string is built from the name on a miss, not on
    // a hit.
    bool matches(std::string_view name) {
        if (const auto known = answers_.find(name); known != answers_.end()) return known->second;
        const bool yes = matchesToolConfigPattern(name);
        answers_.emplace(std::string(name), yes);
        return yes;
    }

private:
    // The transparent hash and std::equal_to<> are both needed to look up a string_view without
    // building a string.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, bool, Hash, std::equal_to<>> answers_{};
};

// Declared early because toolConfigTrigger calls it before its definition in the reopened unnamed
// namespace.
std::optional<Trigger> triggerFor(const std::string& path, std::string_view name, PatternMemo* memo);

}  // namespace

bool matchesToolConfigPattern(std::string_view name) {
    // Every name the pattern accepts is short; a long name cannot match.
    if (name.size() > 128) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    // The matcher refers to the text and does not copy it, so the text has to outlive it. An ICU
    // error, here or while matching, counts as no match.
    std::unique_ptr<icu::RegexMatcher> matcher(toolConfigPattern().matcher(text, status));
    if (U_FAILURE(status)) return false;
    const bool whole = matcher->matches(status);
    return U_SUCCESS(status) && whole;
}

std::optional<Trigger> toolConfigTrigger(const std::string& path, std::string_view name) {
    return triggerFor(path, name, nullptr);
}

namespace {

// Checks run from the pattern to the exact names, and the first hit decides. A null memo asks the
// pattern directly, for callers with a single file.
std::optional<Trigger> triggerFor(const std::string& path, std::string_view name, PatternMemo* memo) {
    const auto make = [&](Trigger::Action action, Trigger::Source source) {
        return Trigger{.action = action, .source = source, .file = path, .label = std::string(name)};
    };
    if (memo ? memo->matches(name) : matchesToolConfigPattern(name)) return make(Trigger::Action::run, Trigger::Source::toolConfig);
    if (name.starts_with("main.") && parentOf(path).ends_with(".storybook")) {
        static constexpr std::array<std::string_view, 8> extensions = {"js", "cjs", "mjs", "jsx", "ts", "cts", "mts", "tsx"};
        // A dot is certain here because the name starts with "main.". The last one counts, so
        // "main.JS" gives "js" after lowering.
        const std::size_t dot = name.rfind('.');
        const std::string extension = lowerAscii(name.substr(dot + 1));
        if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end())
            return make(Trigger::Action::run, Trigger::Source::toolConfig);
    }
    if (name == "conftest.py") return make(Trigger::Action::test, Trigger::Source::python);
    if (name == "setup.py" || name == "noxfile.py" || name == "hatch_build.py")
        return make(Trigger::Action::install, Trigger::Source::python);
    if (name == "build.rs") return make(Trigger::Action::open, Trigger::Source::cargo);
    return std::nullopt;
}

}  // namespace

std::vector<Trigger> toolConfigTriggers(RepoSnapshot& s) {
    // Used twice: to skip repeated workspaces, and later to tell whether a refused link lies
    // directly in a workspace folder.
    std::unordered_set<std::string> foldersSeen;
    std::vector<std::string> candidates;
    // Paths already handled by the read callback or the sweep, so that a path named by several
    // candidates makes one trigger.
    std::unordered_set<std::string> turned;
    std::vector<Trigger> out;
    PatternMemo memo;
    const auto trigger = [&memo](const std::string& path, std::string_view name) { return triggerFor(path, name, &memo); };

    // Maps folded root names to their listed spelling. With "Vite.Config.ts" on disk, the table's
    // "vite.config.ts" becomes the listed form, which lets the sweep's exact comparison see it as
    // attempted.
    std::unordered_map<std::string, std::string> rootSpellings;
    if (s.caseInsensitiveVolume) {
        for (const std::string& file : s.files)
            if (file.find('/') == std::string::npos) rootSpellings.try_emplace(folded(file), file);
    }
    for (const std::string& name : toolConfigNames()) {
        if (s.caseInsensitiveVolume) {
            if (const auto listed = rootSpellings.find(folded(name)); listed != rootSpellings.end()) {
                candidates.push_back(listed->second);
                continue;
            }
        }
        candidates.push_back(name);
    }

    for (const std::string& folder : workspaces(s)) {
        if (folder.empty() || !foldersSeen.insert(folder).second) continue;
        // One record for the first folder not reached stands for the cut; later folders get none.
        // Candidates gathered so far are still read.
        if (s.clock.now() >= s.runDeadline) {
            s.noteUnchecked({.file = folder, .reason = "budget", .trigger = folder, .moment = RepoMoment::runScript, .count = std::nullopt});
            s.noteGap(std::string(T::runInputPrefix) + folder);
            break;
        }
        s.checkRequiredParent(folder, folder, RepoMoment::runScript);
        RepoSnapshot::FolderOptions options;
        options.required = true;
        options.recognizeNamed = true;
        options.recognizer = [&trigger](const std::string& path, std::string_view name) {
            return trigger(path, name).has_value();
        };
        const auto contents = s.folderContents(folder, options);
        // A partial listing is recorded, yet the files it did return are still used below. Budget
        // and deadline cuts leave out the no-retry gap.
        if (s.partialListings.contains(folder)) {
            const auto failed = s.failures.find(folder);
            const std::string reason(failed == s.failures.end() ? "unreadable" : RepoSnapshot::toString(failed->second));
            s.noteUnchecked({.file = folder, .reason = reason, .trigger = folder, .moment = RepoMoment::runScript, .count = std::nullopt});
            s.noteGap(std::string(T::runInputPrefix) + folder);
            if (reason != "budget" && reason != "deadline") s.noteGap(std::string(T::requiredNoRetryPrefix) + folder);
        }
        for (const std::string& file : contents.files)
            if (trigger(file, RepoPathRules::lastComponent(file))) candidates.push_back(file);
    }

    // Sorted so that the candidate order does not follow the iteration order of the set. The read
    // attempt then records the links as unchecked.
    std::vector<std::string> refused;
    for (const std::string& link : s.refusedLinks)
        if (foldersSeen.contains(parentOf(link)) && trigger(link, RepoPathRules::lastComponent(link)))
            refused.push_back(link);
    std::sort(refused.begin(), refused.end());
    candidates.insert(candidates.end(), refused.begin(), refused.end());

    Reachability::RunInputCallbacks callbacks;
    callbacks.describe = [&trigger](const std::string& path) {
        if (const auto made = trigger(path, RepoPathRules::lastComponent(path)))
            return Reachability::RunInputDescription{made->title(), made->moment()};
        return Reachability::RunInputDescription{path, RepoMoment::runScript};
    };
    // A successful read is what makes a trigger required; the text itself is not used.
    callbacks.read = [&](const std::string& path, const std::string&) {
        if (!turned.insert(path).second) return;
        if (auto made = trigger(path, RepoPathRules::lastComponent(path))) {
            made->required = true;
            out.push_back(std::move(*made));
        }
    };
    const auto attempted = Reachability::readRunInputs(candidates, callbacks, true, s);

    // A candidate that was attempted and failed is left out here, since it has its unchecked
    // record. One that a budget cut kept from being attempted can still become a trigger, not
    // required.
    for (std::size_t k = 0; k < s.files.size(); ++k) {
        const std::string& path = s.files[k];
        if (attempted.contains(path) || turned.contains(path)) continue;
        const std::string_view name = k < s.fileNames.size() ? std::string_view(s.fileNames[k]) : RepoPathRules::lastComponent(path);
        if (auto made = trigger(path, name)) {
            turned.insert(path);
            out.push_back(std::move(*made));
        }
    }
    return out;
}

}  // namespace tarnu::TriggerMap

namespace tarnu::Reachability {

std::unordered_set<std::string> readRunInputs(const std::vector<std::string>& paths, const RunInputCallbacks& callbacks,
                                              bool runPath, RepoSnapshot& s) {
    namespace T = RepoGapTokens;
    using Failure = RepoSnapshot::Failure;
    std::unordered_set<std::string> attempted;
    for (const std::string& path : paths) {
        const RunInputDescription description =
            callbacks.describe ? callbacks.describe(path) : RunInputDescription{path, RepoMoment::runScript};
        // Inserted before the read, so the path that ends the loop is also in the result. The set
        // and the callbacks use the path as given, while snapshot lookups and gaps use the
        // normalized form.
        attempted.insert(path);
        const std::optional<std::int64_t> limit = callbacks.limit ? callbacks.limit(path) : std::nullopt;
        const std::string n = RepoPathRules::normalize(path);
        if (!knownRootNames().contains(n)) {
            const std::size_t slash = n.rfind('/');
            s.checkRequiredParent(slash == std::string::npos ? std::string() : n.substr(0, slash), n, description.moment);
        }
        if (const auto text = s.read(n, limit, runPath)) {
            if (callbacks.read) callbacks.read(path, *text);
            continue;
        }
        const auto failed = s.failures.find(n);
        // No text and no recorded failure: either the run was cancelled, or the directory check
        // decides whether the absence itself needs recording.
        if (failed == s.failures.end()) {
            if (s.caps.cancelled && s.caps.cancelled()) s.noteGap(std::string(T::cancelled));
            else s.checkRequiredDirectory(n, description.moment);
            continue;
        }
        const Failure failure = failed->second;
        if (failure != Failure::cancelled) {
            s.noteUnchecked({.file = n,
                             .reason = std::string(RepoSnapshot::toString(failure)),
                             .trigger = description.trigger,
                             .moment = description.moment,
                             .count = std::nullopt});
            s.noteGap(std::string(T::runInputPrefix) + n);
            if (failure != Failure::budget) s.noteGap(std::string(T::requiredNoRetryPrefix) + n);
        }
        // Other failures, such as a file over its cap, concern one path, so the loop goes on to
        // the next.
        if (failure == Failure::budget || failure == Failure::cancelled) break;
    }
    return attempted;
}

}  // namespace tarnu::Reachability
