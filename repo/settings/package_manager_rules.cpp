/*
 * Finds settings in a project that make npm, yarn, pnpm, cargo, rustup or the Gradle wrapper run
 * or load a program, or fetch from another host, and VS Code settings that loosen its protection.
 * packageManagerHits drives the work: it reads each file through the RepoSnapshot, hands the text
 * to a parser or helper for that tool, and appends RepoHits to one vector in a fixed order. Most
 * hits take their command title and moment from settingsTitle. The snapshot is changed along the
 * way, since unread inputs, gaps and file stamps are recorded on it rather than returned.
 */
#include "repo/settings/package_manager_rules.h"

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_set>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/base/unicode.h"
#include "repo/collectors/cargo_config.h"
#include "repo/reach/reachability.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/settings/settings_text.h"
#include "repo/triggers/npm_scripts.h"
#include "repo/triggers/run_input.h"
#include "rules/formats/config_tree.h"
#include "rules/engine/deadline_regex.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::TriggerRules {

namespace {

constexpr std::string_view kSource = "repo/settings/package_manager_rules";

// The flag must open the value or follow white space, and must end at a word boundary.
// "--max-old-space-size=4096 --require ./x.js" matches at the second flag, while "--requirements"
// does not match. The pattern is compiled at the first call and kept for the life of the program.
const icu::RegexPattern& nodeOptionsPreloadPattern() {
    static const CompiledRegex r = compileBuiltinRegex(
        R"re((^|\s)(--require|-r|--import|--loader|--experimental-loader)\b)re", 0, kSource);
    return *r;
}

// Searched for anywhere in a pnpm hook file or a module it loads. Either quote is accepted around
// the module names, and the word boundary keeps "prefetch(" from counting as "fetch(".
// packageManagerHits also applies it to names rebuilt from joined strings.
const icu::RegexPattern& pnpmfileReachPattern() {
    static const CompiledRegex r = compileBuiltinRegex(
        R"re(child_process|require\(['"](https?|net)['"]\)|\bfetch\(|\beval\(|Function\()re", 0, kSource);
    return *r;
}

// Recognizes a runner that is nothing but cargo run for a named package. The package flag is
// required, a few known flags may stand on either side of it, and arguments after "--" may hold
// letters, digits, "_", "=" and "-". So "cargo run -p xtask --" matches, while "cargo run -p xtask
// -- ./x.sh" fails on the dot and slash and goes on to the ordinary program test.
const icu::RegexPattern& cargoRunRunnerPattern() {
    static const CompiledRegex r = compileBuiltinRegex(
        R"re(\A[ \t]*cargo[ \t]+run(?:[ \t]+(?:--release|--quiet|--locked|--offline|--frozen|--bin[ \t]+[A-Za-z0-9_][A-Za-z0-9_-]*))*[ \t]+(?:-p|--package)[ \t]+[A-Za-z0-9_][A-Za-z0-9_-]*(?:[ \t]+(?:--release|--quiet|--locked|--offline|--frozen|--bin[ \t]+[A-Za-z0-9_][A-Za-z0-9_-]*))*(?:[ \t]+--(?:[ \t]+[A-Za-z0-9_-][A-Za-z0-9_=-]*)*)?[ \t]*\z)re",
        0, kSource);
    return *r;
}

// ICU works on UTF-16, so offsets of a match in this string are not byte offsets in the original
// text. Beyond ASCII the two differ, and a line must be counted in the string its offset came
// from.
icu::UnicodeString utf16Of(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// Searches the whole text under the engine's deadline. Callers treat an empty result as no match.
std::optional<RegexMatch> firstMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
    return firstMatchBeforeDeadline(pattern, text, wholeRange(text));
}

// The pattern has to cover the whole text, not just a part of it. A failure inside ICU counts as
// no match, so cargoHits then gives no exemption and judges the runner like any other program.
bool matchesWhole(const icu::RegexPattern& pattern, std::string_view text) {
    // Kept in a local because an ICU matcher refers to its input instead of copying it, so the
    // string must outlive the matcher.
    const icu::UnicodeString utf16 = utf16Of(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(utf16, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool matched = matcher->matches(status);
    return U_SUCCESS(status) && matched;
}

// One plus the line feeds before UTF-16 offset `end`.
std::int64_t lineBefore(const icu::UnicodeString& text, std::int64_t end) {
    std::int64_t line = 1;
    const std::int64_t stop = std::min<std::int64_t>(end, text.length());
    for (std::int32_t i = 0; i < stop; ++i)
        if (text.charAt(i) == u'\n') ++line;
    return line;
}

// A plain text search, so it also finds the needle inside a comment or a longer word. The result
// is empty both when the needle is absent and when trustedLine withholds the line; a caller that
// must tell these apart has to search again, as trustSettingHit does.
std::optional<std::int64_t> lineOfFirst(std::string_view needle, std::string_view text) {
    const std::size_t at = text.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    return trustedLine(lineCount(1, text.substr(0, at)), text);
}

// Returns a view into the argument, valid as long as the text behind it. A text made up wholly of
// the set's characters gives an empty view, and past that check the last character to keep is sure
// to exist.
std::string_view trimChars(std::string_view text, std::string_view set) {
    const std::size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

// Reads a root settings file as a run input under the title and moment settingsTitle gives its
// path, the same ones appendSettingsHit puts on hits for that file.
std::optional<std::string> readRoot(RepoSnapshot& snapshot, const std::string& path, bool runPath) {
    const SettingsTitle title = settingsTitle(path);
    return Reachability::readRunInput(snapshot, path, std::nullopt, runPath, title.trigger, title.moment);
}

// The copies of a settings file in the project's folders below the root,
// in walk order: a tool reads the one of the folder it runs in and those
// above it. A fixture's settings belong to the tests that set them up.
std::vector<std::pair<std::string, std::string>> folderCopies(RepoSnapshot& snapshot, std::string_view name,
                                                              std::string_view parent = {}) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& path : snapshot.filesNamed({std::string(name)})) {
        const std::string n = RepoPathRules::normalize(path);
        // What precedes the name, with its slash: "app/.cargo/config.toml" leaves "app/.cargo/",
        // and a file at the root leaves an empty string. Cutting by length relies on filesNamed
        // giving paths that end in the asked name.
        const std::string folder = n.substr(0, n.size() - name.size());
        // The parent must be a whole path component, so "x.cargo/config" does not pass for a file
        // in ".cargo".
        if (!parent.empty() && !(folder == std::string(parent) + "/" || folder.ends_with("/" + std::string(parent) + "/")))
            continue;
        // Callers read the root copy themselves through readRoot, so listing it here would report
        // its settings twice.
        if (folder == (parent.empty() ? std::string() : std::string(parent) + "/")) continue;
        if (RepoPathRules::isFixturePath(path)) continue;
        if (auto text = snapshot.read(path)) out.emplace_back(path, std::move(*text));
    }
    return out;
}

// A YAML settings file as its tool reads it; a text its loader reads in a
// way not read here is an unchecked run input.
YamlSettings readYaml(RepoSnapshot& snapshot, const std::string& path, const std::string& text,
                      const std::vector<std::string_view>& known, const std::vector<std::string_view>& kept) {
    YamlSettings settings = yamlSettings(text, known, kept);
    // The settings are still returned after the note, so entries they hold can give hits beside
    // the unchecked input.
    if (!settings.unread.empty()) {
        const SettingsTitle title = settingsTitle(path);
        Reachability::noteUnreadRunInput(snapshot, path, settings.unread, title.trigger, title.moment);
    }
    return settings;
}

// yarn 1's ".yarnrc": "key value" lines, the value optionally quoted.
std::vector<SettingsEntry> yarnrcEntries(std::string_view text) {
    std::vector<SettingsEntry> out;
    std::int64_t number = 0;
    // The bound includes the end of the text so that a last line without a line feed is read.
    // After a final line feed this gives one more, empty line, which is skipped; stepping past the
    // end then stops the loop.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        ++number;
        const std::string_view line = trimChars(text.substr(at, end - at), " \t\r");
        at = end + 1;
        if (line.empty() || line.starts_with('#')) continue;
        // The key may be quoted and may end with a colon ("yarn-path: ./x").
        std::size_t space = line.find_first_of(" \t:");
        // With a quoted key the separator is looked for after the closing quote, so a colon inside
        // the key does not split it. For "a:b" "./x" the quote closes at index 4, the separator is
        // at 5, the key is a:b and the value ./x.
        if (line.starts_with('"')) {
            const std::size_t close = line.find('"', 1);
            if (close != std::string_view::npos) space = line.find_first_of(" \t:", close + 1);
        }
        // A key with nothing after it carries no value and gives no entry.
        if (space == std::string_view::npos) continue;
        const std::string_view key = trimChars(line.substr(0, space), "\"");
        std::string_view rest = line.substr(space);
        if (rest.starts_with(':')) rest.remove_prefix(1);
        const std::string_view value = trimChars(trimChars(rest, " \t"), "\"'");
        out.push_back({std::string(key), std::string(value), number});
    }
    return out;
}

// Collects every .npmrc first and then judges the entries of each, so hits come out file by file
// with the root's ahead of the rest.
void npmrcHits(RepoSnapshot& snapshot, std::vector<RepoHit>& hits) {
    std::vector<std::pair<std::string, std::string>> files;
    if (auto text = readRoot(snapshot, ".npmrc", false)) files.emplace_back(".npmrc", std::move(*text));
    for (const std::string& path : snapshot.filesNamed({".npmrc"})) {
        // The root file was added above and would otherwise be judged twice.
        if (RepoPathRules::normalize(path) == ".npmrc") continue;
        // A fixture's settings belong to the tests that set them up; no
        // install of the project reads them.
        if (RepoPathRules::isFixturePath(path)) continue;
        if (auto text = snapshot.read(path)) files.emplace_back(path, std::move(*text));
    }
    for (const auto& [path, text] : files) {
        npmrcEntries(text, [&](const SettingsEntry& e) {
            const std::string& key = e.key;
            // What counts depends on the key. node-options needs a flag that preloads code,
            // script-shell and git need a value that is a program of the project, and
            // onload-script counts whatever its value. The key becomes part of the rule name, as
            // in "T4/npmrc-git", so adding a key here also adds a rule.
            const bool commandSetting =
                (key == "node-options" && firstMatch(nodeOptionsPreloadPattern(), utf16Of(e.value))) ||
                ((key == "script-shell" || key == "git") && isProjectProgram(e.value)) || key == "onload-script";
            if (commandSetting) {
                appendSettingsHit("T4/npmrc-" + key, FindingKind::repoInstallScript, RiskLevel::high, path, e.line,
                                  ".npmrc sets " + key + ", which runs a program for every npm command", std::nullopt,
                                  {}, hits);
            } else if (key == "ignore-scripts" && e.value == "false") {
                appendSettingsHit("T4/npmrc-scripts", FindingKind::repoInstallScript, RiskLevel::low, path, e.line,
                                  ".npmrc turns install scripts back on", std::nullopt, {}, hits);
            } else if (key == "dangerously-allow-all-builds" && e.value == "true") {
                appendSettingsHit("T4/pnpm-allow-all", FindingKind::repoInstallScript, RiskLevel::medium, path, e.line,
                                  ".npmrc lets every dependency run its install script under pnpm", std::nullopt, {},
                                  hits);
            } else if (key == "registry" || key.ends_with(":registry")) {
                // A value without a readable host gives no hit. The plain key applies to packages
                // in general and rates medium, while a key such as "@x:registry" covers one scope
                // and rates low.
                const std::optional<std::string> host = urlHost(e.value);
                if (host && !knownRegistryHosts().contains(*host))
                    appendSettingsHit("T4/registry", FindingKind::repoUntrustedSource,
                                      key == "registry" ? RiskLevel::medium : RiskLevel::low, path, e.line,
                                      ".npmrc points npm at another registry", host, {}, hits);
            }
        });
    }
}

// A settings file its tool reads at every command and that cannot be read
// as the tool reads it: an unchecked run input, which no larger budget lifts.
void noteUnreadSettings(RepoSnapshot& snapshot, const std::string& file, const std::string& reason) {
    // Only the trigger is moved out of the title below, so its moment can still be read
    // afterwards.
    SettingsTitle title = settingsTitle(file);
    Reachability::noteUnreadRunInput(snapshot,
                                     {.file = file, .reason = reason, .trigger = std::move(title.trigger),
                                      .moment = title.moment, .count = std::nullopt},
                                     true);
}

// Reports the programs one cargo settings file sets, each with its line and, where it can be
// resolved, the project file it runs. An unread file leaves a note on the snapshot and no hits at
// all, even if part of it looked clear.
void cargoHits(RepoSnapshot& snapshot, const std::string& file, const std::string& text, std::vector<RepoHit>& hits) {
    // A program path is relative to the folder that holds ".cargo".
    std::string base = file.substr(0, file.size() - std::string_view(RepoPathRules::lastComponent(file)).size());
    // Drops the seven characters of ".cargo/". For "app/.cargo/config.toml" the base goes from
    // "app/.cargo/" to "app/", so "./tools/run.sh" becomes "app/tools/run.sh"; for the root file
    // the base ends up empty.
    if (base.ends_with(".cargo/")) base.resize(base.size() - 7);
    const CargoConfig::Read read = CargoConfig::programs(text);
    if (!read.unread.empty()) {
        // cargo reads the file on every build: what it holds is unknown.
        noteUnreadSettings(snapshot, file, read.unread);
        return;
    }
    // The programs' lines, as trustedLine(lineCount(…)) gives them, from one
    // table of the text's line feeds and the last line before the first that
    // holds a stray break (found once; trust only falls as lines grow).
    ConfigTree::LineOf lineOf(text);
    // Filled when the first hit needs a line, so a file without a reportable program skips the
    // search.
    std::optional<std::int64_t> lastTrusted;
    // Turns a byte offset into a line, or into nothing when that line lies past the last trusted
    // one. The hit is still reported then, just without a line.
    const auto trusted = [&](std::size_t offset) -> std::optional<std::int64_t> {
        const std::int64_t n = lineOf(offset);
        if (!lastTrusted) {
            // Lines start at 1, so 0 stands for no trusted line at all. Through the search low
            // stays trusted or 0 and high stays untrusted.
            std::int64_t low = 0;
            std::int64_t high = lineOf(text.size());
            // If even the last line is trusted, low meets high at once and the loop is skipped.
            if (trustedLine(high, text)) low = high;
            // Halves the gap until the two are neighbours. With 6 lines of which 1 and 2 are
            // trusted, mid 3 brings high down to 3, then mid 1 and mid 2 raise low to 2, where it
            // stops.
            while (high - low > 1) {
                const std::int64_t mid = low + (high - low) / 2;
                (trustedLine(mid, text) ? low : high) = mid;
            }
            lastTrusted = low;
        }
        return n <= *lastTrusted ? std::optional(n) : std::nullopt;
    };
    for (const CargoConfig::Program& p : read.programs) {
        // The exemption belongs to the runner key alone and is tested on the whole value,
        // arguments included. The test after it looks at the program by itself.
        if (p.key == "runner" && matchesWhole(cargoRunRunnerPattern(), p.value)) continue;
        if (!isProjectProgram(p.program)) continue;
        const std::string_view program = trimChars(p.program, "\"' ");
        std::vector<std::string> targets;
        // An absolute path or one containing ".." gets no target, because joining it to the base
        // would not reliably name a project file. The hit is reported all the same.
        if (!program.starts_with("/") && program.find("..") == std::string_view::npos)
            targets.push_back(RepoPathRules::normalize(base + std::string(program)));
        appendSettingsHit("T8/cargo-" + p.key, FindingKind::repoInstallScript, RiskLevel::medium, file,
                          trusted(p.offset), "cargo runs a program set by the project (" + p.key + ")", std::nullopt, std::move(targets),
                          hits);
    }
}

// Gives at most one hit for the root editor settings, whichever of the two settings caused it. A
// missing file, or one whose top level does not parse as an object, gives none.
std::optional<RepoHit> trustSettingHit(RepoSnapshot& snapshot) {
    const std::string file = ".vscode/settings.json";
    const std::optional<std::string> text = snapshot.read(file);
    if (!text) return std::nullopt;
    const JSONC::Parsed parsed = JSONC::parse(*text, false);
    if (!parsed.object) return std::nullopt;
    bool fires = false;
    if (const JSONValue* tasks = parsed.object->find("task.allowAutomaticTasks")) {
        const std::string* s = tasks->asString();
        const bool* b = tasks->asBool();
        // Both the string "on" and a plain true count; any other value or type leaves this part
        // false.
        fires = (s && *s == "on") || (b && *b);
    }
    if (const JSONValue* trust = parsed.object->find("security.workspace.trust.enabled")) {
        const bool* b = trust->asBool();
        // Here it is false that fires, and one of the two settings is enough.
        fires = fires || (b && !*b);
    }
    if (!fires) return std::nullopt;
    std::optional<std::int64_t> line = lineOfFirst("task.allowAutomaticTasks", *text);
    // Falls back to the first "trust" only when the task key is nowhere in the text. Without the
    // second search, a task key whose line was merely withheld as untrusted would be given the
    // line of an unrelated word.
    if (!line && text->find("task.allowAutomaticTasks") == std::string::npos) line = lineOfFirst("trust", *text);
    RepoHit hit;
    hit.rule = "T1/trust-setting";
    hit.kind = FindingKind::repoRunsOnOpen;
    // Marked as corroboration, unlike the trigger family that appendSettingsHit uses, and left
    // without a trigger, moment or targets.
    hit.family = RepoHit::Family::corroboration;
    hit.risk = RiskLevel::low;
    hit.file = file;
    hit.line = line;
    hit.why = "workspace settings try to turn off VS Code's protection";
    return hit;
}

}  // namespace

std::string_view expectedGradleHost() {
    // Product data: the Gradle project's own distribution host, where the
    // wrapper's standard distribution addresses point.
    return "services.gradle.org";
}

// Builds the command and moment shown for a settings file from its path alone, so "app/.npmrc"
// gives "npm install · app/.npmrc". The tests run in order and cargo is what remains, which is how
// rust-toolchain.toml gets its title. A new kind of file needs a branch of its own before the last
// line, or it will be titled as a cargo build.
SettingsTitle settingsTitle(std::string_view path) {
    const std::string p(path);
    if (path.ends_with(".npmrc")) return {"npm install · " + p, RepoMoment::install};
    if (path.ends_with(".yarnrc.yml") || path.ends_with(".yarnrc")) return {"yarn install · " + p, RepoMoment::install};
    if (path.find("pnpmfile") != std::string_view::npos || path == "pnpm-workspace.yaml" || path == "package.json")
        return {"pnpm install · " + p, RepoMoment::install};
    if (path.find("gradle") != std::string_view::npos) return {"./gradlew · " + p, RepoMoment::runScript};
    return {"cargo build · " + p, RepoMoment::runScript};
}

// The common way to build a settings hit: trigger and moment come from the file's path, the rest
// from the caller. The hit goes to the end of the vector, which lets a caller adjust it through
// back() straight afterwards, as the pnpmfile step does.
void appendSettingsHit(std::string rule, FindingKind kind, RiskLevel risk, const std::string& file,
                       std::optional<std::int64_t> line, std::string why, std::optional<std::string> host,
                       std::vector<std::string> targets, std::vector<RepoHit>& to) {
    SettingsTitle title = settingsTitle(file);
    RepoHit hit;
    hit.rule = std::move(rule);
    hit.kind = kind;
    hit.family = RepoHit::Family::trigger;
    hit.risk = risk;
    hit.file = file;
    hit.line = line;
    hit.why = std::move(why);
    hit.host = std::move(host);
    hit.trigger = std::move(title.trigger);
    hit.moment = title.moment;
    hit.targets = std::move(targets);
    hit.configRow = true;
    to.push_back(std::move(hit));
}

// Looks through the package files for one that installs a command under the name of node or a
// package manager. It returns at the first such name, so the result holds one hit or none.
std::vector<RepoHit> binShadowHits(RepoSnapshot& snapshot) {
    static const std::set<std::string_view> shadowed{"corepack", "node", "npm", "npx", "pnpm", "yarn"};
    static const std::set<std::string_view> packageManagers{"npm", "pnpm", "yarn", "@yarnpkg/cli", "corepack"};
    for (const std::string& path : TriggerMap::packageFiles(snapshot, std::nullopt)) {
        const std::optional<std::string> text = snapshot.read(path);
        if (!text) continue;
        const JSONC::Parsed parsed = JSONC::parse(*text, false);
        if (!parsed.object) continue;
        const JSONValue* nameValue = parsed.object->find("name");
        const std::string* name = nameValue ? nameValue->asString() : nullptr;
        // A project that is itself one of these package managers may install its own command. This
        // holds for the root package.json only; a nested package with such a name is still
        // checked.
        if (path == "package.json" && name && packageManagers.contains(*name)) continue;
        std::vector<std::string> bins;
        if (const JSONValue* bin = parsed.object->find("bin")) {
            // A bin given as a string has no command name of its own, so the name is derived from
            // the package's. Without a package name there is nothing to compare.
            if (bin->asString()) {
                if (name) bins.push_back(binName(*name));
            } else if (const JSONObject* object = bin->asObject()) {
                // In the object form the keys are the command names; the values are only the files
                // behind them.
                for (const auto& [key, value] : object->members()) bins.push_back(key);
            }
        }
        // Folded so that a spelling such as NPM is compared with the lower-case names of the set.
        for (std::string& b : bins) b = unicode::caseFold(b);
        // Makes the reported name independent of the order in the file: with yarn and node both
        // present, node is reported.
        std::sort(bins.begin(), bins.end());
        for (const std::string& b : bins) {
            if (!shadowed.contains(b)) continue;
            RepoHit hit;
            hit.rule = "T4/bin-shadow";
            hit.kind = FindingKind::repoInstallScript;
            hit.family = RepoHit::Family::trigger;
            hit.risk = RiskLevel::high;
            hit.file = path;
            // The member's own line, not the first "bin" of the text (a
            // `files` entry, say).
            hit.line = jsonLine({JSONC::SourceMap::Slot::key("bin")}, *text);
            hit.why = path + " installs a program named " + b + ", which then runs in place of the real " + b;
            hit.trigger = "npm install · " + path;
            hit.moment = RepoMoment::install;
            return {std::move(hit)};
        }
    }
    return {};
}

namespace {

// How many files of the project a pnpmfile's requires are followed to.
constexpr std::size_t pnpmfileModules = 32;

// A yarn release file as yarn's own set-up writes it: a file of the
// releases folder, its path read as yarn resolves it (".." taken out).
bool isYarnRelease(std::string_view written) {
    const std::string path = RepoPathRules::normalize(written);
    constexpr std::string_view releases = ".yarn/releases/yarn-";
    // The file must lie directly in the releases folder: ".yarn/releases/yarn-a.cjs" passes,
    // ".yarn/releases/yarn-a/b.cjs" does not. Since the path was normalized first,
    // ".yarn/releases/yarn-a/../../../run.js" is judged as "run.js" and fails too.
    return path.starts_with(releases) && path.find('/', releases.size()) == std::string::npos;
}

// A file yarn runs or loads at every command and that is not read here
// (its releases are megabytes): stamped, so that a change to it makes the
// project checked again.
void stampRunFile(RepoSnapshot& snapshot, std::string_view settingsFile, std::string_view written) {
    // The path is taken relative to the folder of the settings file: "app/.yarnrc.yml" naming
    // ".yarn/releases/yarn-a.cjs" stamps "app/.yarn/releases/yarn-a.cjs".
    const std::size_t slash = settingsFile.rfind('/');
    const std::string folder(slash == std::string_view::npos ? std::string_view() : settingsFile.substr(0, slash + 1));
    const std::string path = RepoPathRules::normalize(folder + std::string(written));
    // Nothing is stamped for a path outside the project or an empty one, and a stamp already on
    // the snapshot is kept.
    if (!RepoPathRules::isContained(path) || path.empty() || snapshot.stamps.contains(path)) return;
    for (auto& [stamped, line] : RepoScanner::stamps({path}, snapshot.root, snapshot.weakTimes))
        snapshot.stamps.emplace(stamped, std::move(line));
}

}  // namespace

// Runs the checks below in a fixed order and returns the hits unsorted, so moving a step changes
// the order callers see. Some steps feed later ones: the yarn files of step 2 supply the plug-ins
// of step 6, and the workspace settings read in step 3 are used again in step 4.
std::vector<RepoHit> packageManagerHits(RepoSnapshot& snapshot) {
    std::vector<RepoHit> hits;
    // 1. Every .npmrc, the root one first.
    npmrcHits(snapshot, hits);

    // 2. The yarn settings files: the root's, those of the folders yarn may
    // run in, and yarn 1's older ".yarnrc" with its "yarn-path" and
    // "script-shell".
    const std::optional<std::string> yarnrc = readRoot(snapshot, ".yarnrc.yml", false);
    std::vector<std::pair<std::string, std::string>> yarnFiles;
    if (yarnrc) yarnFiles.emplace_back(".yarnrc.yml", *yarnrc);
    for (auto& copy : folderCopies(snapshot, ".yarnrc.yml")) yarnFiles.push_back(std::move(copy));
    // Filled while the root file is read in the loop below and kept for step 6. Plug-ins named in
    // the folder copies are not carried over.
    std::vector<YarnPlugin> rootPlugins;
    for (const auto& [path, text] : yarnFiles) {
        const YamlSettings settings = readYaml(snapshot, path, text, {"yarnPath", "npmRegistryServer", "plugins"},
                                               {"yarnPath", "npmRegistryServer"});
        if (path == ".yarnrc.yml") rootPlugins = settings.plugins;
        for (const SettingsEntry& e : settings.entries) {
            // A path to one of yarn's own release files is normal set-up and gives no hit. It is
            // stamped in the next branch instead, since its content is not read here.
            if (e.key == "yarnPath" && !isYarnRelease(e.value)) {
                appendSettingsHit("T4/yarnPath", FindingKind::repoInstallScript, RiskLevel::high, path, e.line,
                                  "every yarn command runs " + e.value, std::nullopt, {}, hits);
            } else if (e.key == "yarnPath") {
                stampRunFile(snapshot, path, e.value);
            } else if (e.key == "npmRegistryServer") {
                const std::optional<std::string> host = urlHost(e.value);
                if (host && !knownRegistryHosts().contains(*host))
                    appendSettingsHit("T4/registry", FindingKind::repoUntrustedSource, RiskLevel::medium, path,
                                      e.line, "yarn points at another registry", host, {}, hits);
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> classicFiles;
    if (auto text = readRoot(snapshot, ".yarnrc", false)) classicFiles.emplace_back(".yarnrc", std::move(*text));
    for (auto& copy : folderCopies(snapshot, ".yarnrc")) classicFiles.push_back(std::move(copy));
    for (const auto& [path, text] : classicFiles) {
        for (const SettingsEntry& e : yarnrcEntries(text)) {
            const std::string_view value = e.value;
            // script-shell matters only when it names a program of the project; a system shell
            // falls through and is dropped by the key test below.
            if (e.key == "script-shell" && isProjectProgram(e.value)) {
                appendSettingsHit("T4/yarnrc-script-shell", FindingKind::repoInstallScript, RiskLevel::high, path,
                                  e.line, ".yarnrc sets script-shell, which runs a program for every yarn script",
                                  std::nullopt, {}, hits);
                continue;
            }
            if (e.key != "yarn-path") continue;
            // The same release exemption as for yarnPath above, and the hit below shares that rule
            // name, so both generations of yarn are reported alike.
            if (isYarnRelease(value)) {
                stampRunFile(snapshot, path, e.value);
                continue;
            }
            appendSettingsHit("T4/yarnPath", FindingKind::repoInstallScript, RiskLevel::high, path, e.line,
                              "every yarn command runs " + e.value, std::nullopt, {}, hits);
        }
    }

    // 3. pnpm files that run on install: the file the "pnpmfile" setting
    // names (in .npmrc or pnpm-workspace.yaml) in place of the default ones.
    const std::optional<std::string> workspace = readRoot(snapshot, "pnpm-workspace.yaml", true);
    // Without a workspace file this is an empty set of settings, so the loops over it here and in
    // step 4 do nothing. The second list names the keys the loops ask for, in both their
    // spellings.
    const YamlSettings workspaceSettings =
        workspace ? readYaml(snapshot, "pnpm-workspace.yaml", *workspace,
                             {"pnpmfile", "dangerouslyAllowAllBuilds", "scriptShell", "nodeOptions"},
                             {"pnpmfile", "dangerouslyAllowAllBuilds", "scriptShell", "script-shell", "nodeOptions",
                              "node-options"})
                  : YamlSettings{};
    std::vector<std::string> pnpmfiles;
    if (const std::optional<std::string> text = snapshot.read(".npmrc")) {
        npmrcEntries(*text, [&](const SettingsEntry& e) {
            if (e.key == "pnpmfile" && !e.value.empty()) pnpmfiles = {e.value};
        });
    }
    // Each setting replaces the list instead of adding to it, and this loop runs after the one for
    // .npmrc. If .npmrc names a.cjs and the workspace file names b.cjs, only b.cjs is followed.
    for (const SettingsEntry& e : workspaceSettings.entries)
        if (e.key == "pnpmfile" && !e.value.empty()) pnpmfiles = {e.value};
    if (pnpmfiles.empty()) pnpmfiles = {".pnpmfile.cjs", ".pnpmfile.mjs"};
    for (const std::string& named : pnpmfiles) {
        const std::string name = RepoPathRules::normalize(named);
        // A file outside the project cannot be followed, so it is noted as an unread input instead
        // of being dropped in silence.
        if (!RepoPathRules::isContained(name)) {
            Reachability::noteUnreadRunInput(snapshot, named, "unreadable", "pnpm install \u00B7 " + named,
                                             RepoMoment::install);
            continue;
        }
        // Titled as pnpm's file whatever its name.
        const std::string title = "pnpm install \u00B7 " + name;
        // The file and the project modules it requires or imports, which
        // run with it (each read once, so that a change to any is seen).
        std::vector<std::string> files{name};
        // Holds each path ever queued, so modules that require each other are read once and the
        // walk ends.
        std::set<std::string, std::less<>> queued{name};
        for (std::size_t at = 0; at < files.size(); ++at) {
            // A copy, not a reference: files grows inside this loop, and a push_back may move its
            // elements.
            const std::string file = files[at];
            const std::optional<std::string> text =
                Reachability::readRunInput(snapshot, file, std::nullopt, false, title, RepoMoment::install);
            // Passes over a file that gives no text, such as a default pnpmfile the project does
            // not have.
            if (!text) continue;
            const icu::UnicodeString utf16 = utf16Of(*text);
            std::optional<std::int64_t> line;
            if (const std::optional<RegexMatch> m = firstMatch(pnpmfileReachPattern(), utf16)) {
                // The match offset counts UTF-16 units, so the line is counted in the converted
                // string and not in the original bytes.
                line = lineBefore(utf16, m->range.location.value);
            } else {
                // A name built in pieces ("child" + "_process") is the name it builds.
                for (const Reachability::JoinedLiteral& joined : Reachability::joinedLiterals(*text)) {
                    // Wrapping the built name in a require call lets the same pattern judge it.
                    // "ht" joined to "tps" is tested as require('https') and matches, although
                    // neither piece would.
                    if (!firstMatch(pnpmfileReachPattern(), utf16Of("require('" + joined.text + "')"))) continue;
                    // This offset indexes the original bytes, so here the line is counted in the
                    // text itself.
                    line = lineCount(1, std::string_view(*text).substr(0, joined.offset));
                    break;
                }
            }
            if (line) {
                appendSettingsHit("T4/pnpmfile", FindingKind::repoInstallScript, RiskLevel::high, file,
                                  trustedLine(*line, *text),
                                  "pnpm runs this file on install and it reaches the network or a shell", std::nullopt,
                                  {}, hits);
                // The file may be a module with any name, which settingsTitle would label by its
                // path, often as a cargo build. The hit just appended is therefore given the title
                // of the pnpmfile that led to it.
                hits.back().trigger = title;
                hits.back().moment = RepoMoment::install;
                // One hit is enough for a named pnpmfile; the modules still queued behind it are
                // not read.
                break;
            }
            const std::size_t slash = file.rfind('/');
            const std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
            for (const std::string& specifier : Reachability::importSpecifiers(*text)) {
                // Only relative specifiers are followed; a bare package name does not point to a
                // file by its path.
                if (!specifier.starts_with("./") && !specifier.starts_with("../")) continue;
                // Resolved from the folder of the file that asks: "./b" in "hooks/a.cjs" is looked
                // up as "hooks/b".
                const auto resolved = Reachability::resolveFile(RepoPathRules::normalize(folder + specifier), snapshot);
                if (!resolved || !queued.insert(*resolved).second) continue;
                // The limit counts the pnpmfile itself, so it and 31 modules are read. One more
                // distinct module records a gap and ends this file's specifiers, while files
                // already queued are still read.
                if (files.size() >= pnpmfileModules) {
                    snapshot.noteGap(std::string(RepoGapTokens::reachable));
                    break;
                }
                files.push_back(*resolved);
            }
        }
    }

    // 4. The pnpm workspace file: pnpm reads its settings there too, the
    // ones that run a program for every script among them.
    bool allowAll = false;
    for (const SettingsEntry& e : workspaceSettings.entries) {
        // The value has to be a program of the project, as for script-shell in .npmrc; a shell of
        // the system gives no hit.
        const bool scriptShell = (e.key == "scriptShell" || e.key == "script-shell") && isProjectProgram(e.value);
        const bool nodeOptions = (e.key == "nodeOptions" || e.key == "node-options") &&
                                 firstMatch(nodeOptionsPreloadPattern(), utf16Of(e.value));
        if (scriptShell || nodeOptions) {
            appendSettingsHit(scriptShell ? "T4/pnpm-script-shell" : "T4/pnpm-node-options",
                              FindingKind::repoInstallScript, RiskLevel::high, "pnpm-workspace.yaml", e.line,
                              "pnpm-workspace.yaml sets " + e.key + ", which runs a program for every pnpm command",
                              std::nullopt, {}, hits);
        } else if (!allowAll && e.key == "dangerouslyAllowAllBuilds" && e.value == "true") {
            allowAll = true;
            appendSettingsHit("T4/pnpm-allow-all", FindingKind::repoInstallScript, RiskLevel::medium,
                              "pnpm-workspace.yaml", e.line,
                              "pnpm-workspace.yaml lets every dependency run its install script", std::nullopt, {},
                              hits);
        }
    }

    // 5. The root package's pnpm settings.
    if (const std::optional<std::string> text =
            Reachability::readRunInput(snapshot, "package.json", std::nullopt, true, "package.json", RepoMoment::install)) {
        const JSONC::Parsed parsed = JSONC::parse(*text, false);
        // Each step down gives null when the one before is missing or of another type, so the last
        // pointer is set only for a real boolean. The string "true" does not count.
        const JSONValue* pnpm = parsed.object ? parsed.object->find("pnpm") : nullptr;
        const JSONObject* settings = pnpm ? pnpm->asObject() : nullptr;
        const JSONValue* all = settings ? settings->find("dangerouslyAllowAllBuilds") : nullptr;
        const bool* on = all ? all->asBool() : nullptr;
        if (on && *on)
            appendSettingsHit(
                "T4/pnpm-allow-all", FindingKind::repoInstallScript, RiskLevel::medium, "package.json",
                jsonLine({JSONC::SourceMap::Slot::key("pnpm"), JSONC::SourceMap::Slot::key("dangerouslyAllowAllBuilds")},
                         *text),
                "package.json lets every dependency run its install script under pnpm", std::nullopt, {}, hits);
    }

    // 6. The first yarn plug-in that is not one of yarn's own.
    if (yarnrc) {
        for (const YarnPlugin& plugin : rootPlugins) {
            // Stamped before the test below, so that yarn's own plug-ins, which give no hit, are
            // stamped as well.
            stampRunFile(snapshot, ".yarnrc.yml", plugin.path);
            // The path is normalized before the prefix test, so one that enters the @yarnpkg
            // folder and climbs out again does not pass as yarn's own.
            if (RepoPathRules::normalize(plugin.path).starts_with(".yarn/plugins/@yarnpkg/")) continue;
            appendSettingsHit("T4/yarn-plugin", FindingKind::repoInstallScript, RiskLevel::medium, ".yarnrc.yml",
                              plugin.line, "every yarn command loads the plugin " + plugin.path, std::nullopt, {}, hits);
            break;
        }
    }

    // 7. A package that installs a program in place of a package manager.
    for (RepoHit& hit : binShadowHits(snapshot)) hits.push_back(std::move(hit));

    // 8. Programs cargo runs on every build: the settings of the root and
    // of every folder cargo may run in, under both names cargo reads.
    for (const std::string name : {"config.toml", "config"}) {
        const std::string root = ".cargo/" + name;
        // The root file is read here as a run input; the loop below covers the copies in other
        // folders, from which folderCopies leaves the root's out.
        if (const std::optional<std::string> text = readRoot(snapshot, root, false)) cargoHits(snapshot, root, *text, hits);
        for (const auto& [path, text] : folderCopies(snapshot, name, ".cargo")) cargoHits(snapshot, path, text, hits);
    }

    // 9. A toolchain from a project path.
    if (const std::optional<std::string> text = readRoot(snapshot, "rust-toolchain.toml", false)) {
        const std::string file = "rust-toolchain.toml";
        // There are three outcomes: an unread file leaves a note, a path in the toolchain table
        // gives a hit, and a file that only picks a channel gives neither.
        const CargoConfig::Toolchain read = CargoConfig::toolchain(*text);
        if (!read.unread.empty()) {
            // rustup reads the file at every cargo command: what it holds is unknown.
            noteUnreadSettings(snapshot, file, read.unread);
        } else if (read.pathOffset) {
            appendSettingsHit("T8/toolchain-path", FindingKind::repoInstallScript, RiskLevel::high, file,
                              lineCount(1, std::string_view(*text).substr(0, *read.pathOffset)),
                              "rustup uses a toolchain from a project path", std::nullopt, {}, hits);
        }
    }

    // 10. Where the Gradle wrapper downloads Gradle from.
    const std::string gradle = "gradle/wrapper/gradle-wrapper.properties";
    if (const std::optional<std::string> text = readRoot(snapshot, gradle, false)) {
        // Without a distribution address there is nothing to compare, and the step ends without a
        // hit.
        if (const std::optional<SettingsEntry> e = distributionURL(*text)) {
            std::string value = e->value;
            for (std::size_t at = value.find("\\:"); at != std::string::npos; at = value.find("\\:", at + 1))
                value.replace(at, 2, ":");
            const std::optional<std::string> host = urlHost(value);
            // The host has to be equal as a whole, so a longer name that merely contains the
            // expected one counts as another host. An address without a readable host gives no
            // hit.
            if (host && *host != expectedGradleHost())
                appendSettingsHit("T8/gradle-url", FindingKind::repoUntrustedSource, RiskLevel::medium, gradle, e->line,
                                  "the Gradle wrapper downloads Gradle from another host", host, {}, hits);
        }
    }

    // 11. Editor settings that switch its protection off.
    if (std::optional<RepoHit> hit = trustSettingHit(snapshot)) hits.push_back(std::move(*hit));
    // An empty vector is not proof that nothing was found to worry about: inputs that could not be
    // read are listed on the snapshot, so a caller has to look at both.
    return hits;
}

}  // namespace tarnu::TriggerRules
