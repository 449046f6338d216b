/*
 * Holds what is known of the command lines of npm, pnpm, yarn and bun. `manager` gives the word
 * lists for one of them, sorted at compile time. For npm there is a fuller reading: `readNpm`
 * walks the words as npm's option parser does, using the tables of settings and shorthands to tell
 * which word is an option's value, and then has `npmCommand` turn the first remaining word into a
 * full command name. Where the shell may still change a word, the result is marked as not certain.
 */
#include "rules/project-files/package_managers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tarnu::RepoTriggers {

namespace {

// A word list sorted and each word once, made at compile time; the words
// are the first `count`.
template <std::size_t N>
struct SortedWords {
    std::array<std::string_view, N> words{};
    std::size_t count = 0;
    // The result points into `words`, so the object must outlive it. The lists below are namespace
    // constants, which live as long as the program.
    constexpr FixedWords fixed() const { return FixedWords(std::span<const std::string_view>(words.data(), count)); }
};

// Lets the lists below be written in a readable order, with repeats allowed. For `b, a, b` the
// array becomes `a, b` with a count of 2, and what lies behind the count is not part of the list.
template <std::size_t N>
consteval SortedWords<N> sorted(std::array<std::string_view, N> words) {
    // Sorting has to come first, as `std::unique` drops only repeats that stand next to each
    // other.
    std::sort(words.begin(), words.end());
    SortedWords<N> out;
    out.words = words;
    out.count = static_cast<std::size_t>(std::unique(out.words.begin(), out.words.end()) - out.words.begin());
    return out;
}

// Holds the other names and accepted misspellings too, because a word is looked up here as typed,
// without passing through `npmCommand`.
constexpr auto npmInstall = sorted(std::to_array<std::string_view>(
    {"install", "i", "in", "ins", "inst", "insta", "instal", "isnt", "isnta", "isntal", "isntall", "add", "ci",
     "clean-install", "ic", "install-clean", "isntall-clean", "install-test", "it", "install-ci-test", "cit",
     "update", "up", "upgrade", "udpate", "rebuild", "rb", "link", "ln"}));
// Flags whose value is the next word. A reader that did not skip that word would take `./app` in
// `--prefix ./app install` for the subcommand.
constexpr auto npmValueFlags = sorted(std::to_array<std::string_view>(
    {"-w", "--workspace", "-C", "--prefix", "--loglevel", "--userconfig", "--globalconfig", "--registry", "--cache",
     "--tag", "--omit", "--include", "--install-strategy", "--otp", "--scope", "--script-shell", "--cpu", "--os",
     "--libc"}));
constexpr auto pnpmInstall = sorted(std::to_array<std::string_view>(
    {"install", "i", "add", "update", "up", "upgrade", "rebuild", "rb", "install-test", "it"}));
constexpr auto pnpmBuiltin = sorted(std::to_array<std::string_view>(
    {"help",    "store",  "config",   "c",      "list",        "ls",          "ll",     "la",     "why",
     "outdated", "audit", "view",     "info",   "show",        "whoami",      "login",  "logout", "env",
     "setup",   "licenses", "root",   "bin",    "prune",       "remove",      "rm",     "uninstall", "un",
     "unlink",  "fetch",  "doctor",   "init",        "self-update", "approve-builds"}));
constexpr auto pnpmValueFlags = sorted(std::to_array<std::string_view>(
    {"-C", "--dir", "--filter", "-F", "--filter-prod", "--reporter", "--loglevel", "--store-dir",
     "--virtual-store-dir", "--modules-dir", "--workspace-concurrency", "--registry"}));
constexpr auto yarnInstall = sorted(
    std::to_array<std::string_view>({"install", "add", "up", "upgrade", "upgrade-interactive", "rebuild"}));
constexpr auto yarnBuiltin = sorted(std::to_array<std::string_view>(
    {"help", "config", "info", "list", "why", "outdated", "audit", "login", "logout", "cache", "policies", "set",
     "plugin", "npm", "init", "global", "remove", "owner", "team", "tag", "versions", "licenses",
     "explain"}));
constexpr auto yarnValueFlags = sorted(std::to_array<std::string_view>(
    {"--cwd", "--modules-folder", "--cache-folder", "--network-timeout", "--mutex", "--registry"}));
constexpr auto bunInstall = sorted(std::to_array<std::string_view>({"install", "i", "add", "a", "update"}));
constexpr auto bunBuiltin = sorted(std::to_array<std::string_view>(
    {"help", "upgrade", "init", "repl", "pm", "outdated", "remove", "rm", "link", "unlink", "publish", "patch",
     "audit", "info", "why", "completions"}));
constexpr auto bunValueFlags = sorted(std::to_array<std::string_view>(
    {"--cwd", "--filter", "-F", "--config", "-c", "--cache-dir", "--backend", "--registry"}));

// Pairs the typed program name with its lists, so that `manager` can hand out a pointer to
// `reading` alone.
struct NamedManager {
    std::string_view name;
    JSManager reading;
};

constexpr NamedManager managers[] = {
    {"npm",
     JSManager{.install = npmInstall.fixed(),
               .builtin = {},
               .unknownRunsScript = false,
               .bareInstalls = false,
               .valueFlags = npmValueFlags.fixed()}},
    {"pnpm",
     JSManager{.install = pnpmInstall.fixed(),
               .builtin = pnpmBuiltin.fixed(),
               .unknownRunsScript = true,
               .bareInstalls = false,
               .valueFlags = pnpmValueFlags.fixed()}},
    {"yarn",
     JSManager{.install = yarnInstall.fixed(),
               .builtin = yarnBuiltin.fixed(),
               .unknownRunsScript = true,
               .bareInstalls = true,
               .valueFlags = yarnValueFlags.fixed()}},
    {"bun",
     JSManager{.install = bunInstall.fixed(),
               .builtin = bunBuiltin.fixed(),
               .unknownRunsScript = true,
               .bareInstalls = false,
               .valueFlags = bunValueFlags.fixed()}},
};

}  // namespace

// Gives null for a word that is none of the four managers. The pointer goes into a constant table,
// so callers may keep it and must not free it.
const JSManager* manager(std::string_view word) {
    // yarn installs itself under both names.
    if (word == "yarnpkg") word = "yarn";
    // The loop variable has to be a reference: with a copy, the returned address would point at a
    // local that is gone after the return.
    for (const NamedManager& m : managers)
        if (m.name == word) return &m.reading;
    return nullptr;
}

// The set is built on the first call and then shared by later ones, so callers get a reference to
// one lasting object.
const CommandWord::WordSet& npmScriptWords() {
    static const CommandWord::WordSet s{"run", "test", "start", "stop", "restart", "exec", "pack", "publish", "version"};
    return s;
}

const CommandWord::WordSet& npmInitialisers() {
    static const CommandWord::WordSet s{"init"};
    return s;
}


// ---- npm's own reading of its command line ----

namespace {

namespace Npm {
// The kinds of value an npm setting takes, as its option parser tells them.
enum : std::uint8_t {
    // Each kind is a bit of its own, so that a setting can combine several with `|`. A setting
    // with no bit at all, such as `prefix`, simply takes the next word as its value in `readNpm`.
    boolean = 1,     // takes true or false
    string = 2,      // a text and nothing else: a word that looks like an option is no value
    anyString = 4,   // one of several kinds, a text among them
    number = 8,
    nullable = 16,
    choices = 32,    // one of several kinds
};
}  // namespace Npm

// One row of the settings table. `name` is written without dashes, since both `readNpm` and
// `shortSpelling` strip them before they look a name up.
struct NpmSetting {
    std::string_view name;
    std::uint8_t kinds = 0;
    // Only `color` uses this: `--color always` takes the word `always`, while in `--color install`
    // the word `install` is left to be the command.
    std::string_view literal{};  // for a switch that also takes one fixed word
};

// npm's settings, each with the kinds of value it takes (npm 11).
constexpr NpmSetting npmSettings[] = {
    {"_auth", Npm::anyString | Npm::nullable | Npm::choices},
    {"access", Npm::nullable | Npm::choices},
    {"all", Npm::boolean},
    {"allow-directory", Npm::choices},
    {"allow-file", Npm::choices},
    {"allow-git", Npm::choices},
    {"allow-remote", Npm::choices},
    {"allow-same-version", Npm::boolean},
    {"allow-scripts", Npm::anyString | Npm::choices},
    {"allow-scripts-pending", Npm::boolean},
    {"allow-scripts-pin", Npm::boolean},
    {"also", Npm::nullable | Npm::choices},
    {"audit", Npm::boolean},
    {"audit-level", Npm::nullable | Npm::choices},
    {"auth-type", Npm::choices},
    {"before", Npm::nullable | Npm::choices},
    {"bin-links", Npm::boolean},
    {"browser", Npm::boolean | Npm::anyString | Npm::nullable | Npm::choices},
    {"bypass-2fa", Npm::boolean},
    {"ca", Npm::anyString | Npm::nullable | Npm::choices},
    {"cache", 0},
    {"cache-max", 0},
    {"cache-min", 0},
    {"cafile", 0},
    {"call", Npm::string},
    {"cert", Npm::anyString | Npm::nullable | Npm::choices},
    {"cidr", Npm::anyString | Npm::nullable | Npm::choices},
    {"color", Npm::boolean | Npm::choices, "always"},
    {"commit-hooks", Npm::boolean},
    {"cpu", Npm::anyString | Npm::nullable | Npm::choices},
    {"dangerously-allow-all-scripts", Npm::boolean},
    {"depth", Npm::number | Npm::nullable | Npm::choices},
    {"description", Npm::boolean},
    {"dev", Npm::boolean},
    {"diff", Npm::anyString | Npm::choices},
    {"diff-dst-prefix", Npm::string},
    {"diff-ignore-all-space", Npm::boolean},
    {"diff-name-only", Npm::boolean},
    {"diff-no-prefix", Npm::boolean},
    {"diff-src-prefix", Npm::string},
    {"diff-text", Npm::boolean},
    {"diff-unified", 0},
    {"dry-run", Npm::boolean},
    {"editor", Npm::string},
    {"engine-strict", Npm::boolean},
    {"expect-result-count", Npm::number | Npm::nullable | Npm::choices},
    {"expect-results", Npm::boolean | Npm::nullable | Npm::choices},
    {"expires", Npm::number | Npm::nullable | Npm::choices},
    {"fetch-retries", 0},
    {"fetch-retry-factor", 0},
    {"fetch-retry-maxtimeout", 0},
    {"fetch-retry-mintimeout", 0},
    {"fetch-timeout", 0},
    {"force", Npm::boolean},
    {"foreground-scripts", Npm::boolean},
    {"format-package-lock", Npm::boolean},
    {"fund", Npm::boolean},
    {"git", Npm::string},
    {"git-tag-version", Npm::boolean},
    {"global", Npm::boolean},
    {"global-style", Npm::boolean},
    {"globalconfig", 0},
    {"heading", Npm::string},
    {"https-proxy", Npm::nullable | Npm::choices},
    {"if-present", Npm::boolean},
    {"ignore-scripts", Npm::boolean},
    {"include", Npm::choices},
    {"include-attestations", Npm::boolean},
    {"include-staged", Npm::boolean},
    {"include-workspace-root", Npm::boolean},
    {"init-author-email", Npm::string},
    {"init-author-name", Npm::string},
    {"init-author-url", Npm::choices},
    {"init-license", Npm::string},
    {"init-module", 0},
    {"init-private", Npm::boolean},
    {"init-type", Npm::string},
    {"init-version", 0},
    {"init.author.email", Npm::string},
    {"init.author.name", Npm::string},
    {"init.author.url", Npm::choices},
    {"init.license", Npm::string},
    {"init.module", 0},
    {"init.version", 0},
    {"install-links", Npm::boolean},
    {"install-strategy", Npm::choices},
    {"json", Npm::boolean},
    {"key", Npm::anyString | Npm::nullable | Npm::choices},
    {"legacy-bundling", Npm::boolean},
    {"legacy-peer-deps", Npm::boolean},
    {"libc", Npm::anyString | Npm::nullable | Npm::choices},
    {"link", Npm::boolean},
    {"local-address", Npm::nullable | Npm::choices},
    {"location", Npm::choices},
    {"lockfile-version", Npm::nullable | Npm::choices},
    {"loglevel", Npm::choices},
    {"logs-dir", Npm::nullable | Npm::choices},
    {"logs-max", 0},
    {"long", Npm::boolean},
    {"maxsockets", 0},
    {"message", Npm::string},
    {"min-release-age", Npm::number | Npm::nullable | Npm::choices},
    {"min-release-age-exclude", Npm::anyString | Npm::choices},
    {"name", Npm::anyString | Npm::nullable | Npm::choices},
    {"node-gyp", 0},
    {"node-options", Npm::anyString | Npm::nullable | Npm::choices},
    {"noproxy", Npm::anyString | Npm::choices},
    {"offline", Npm::boolean},
    {"omit", Npm::choices},
    {"omit-lockfile-registry-resolved", Npm::boolean},
    {"only", Npm::nullable | Npm::choices},
    {"optional", Npm::boolean | Npm::nullable | Npm::choices},
    {"orgs", Npm::anyString | Npm::nullable | Npm::choices},
    {"orgs-permission", Npm::nullable | Npm::choices},
    {"os", Npm::anyString | Npm::nullable | Npm::choices},
    {"otp", Npm::anyString | Npm::nullable | Npm::choices},
    {"pack-destination", Npm::string},
    {"package", Npm::anyString | Npm::choices},
    {"package-lock", Npm::boolean},
    {"package-lock-only", Npm::boolean},
    {"packages", Npm::anyString | Npm::nullable | Npm::choices},
    {"packages-all", Npm::boolean},
    {"packages-and-scopes-permission", Npm::nullable | Npm::choices},
    {"parseable", Npm::boolean},
    {"password", Npm::anyString | Npm::nullable | Npm::choices},
    {"prefer-dedupe", Npm::boolean},
    {"prefer-offline", Npm::boolean},
    {"prefer-online", Npm::boolean},
    {"prefix", 0},
    {"preid", Npm::string},
    {"production", Npm::boolean | Npm::nullable | Npm::choices},
    {"progress", Npm::boolean},
    {"provenance", Npm::boolean},
    {"provenance-file", 0},
    {"proxy", Npm::nullable | Npm::choices},
    {"read-only", Npm::boolean},
    {"rebuild-bundle", Npm::boolean},
    {"registry", 0},
    {"replace-registry-host", Npm::anyString | Npm::choices},
    {"save", Npm::boolean},
    {"save-bundle", Npm::boolean},
    {"save-dev", Npm::boolean},
    {"save-exact", Npm::boolean},
    {"save-optional", Npm::boolean},
    {"save-peer", Npm::boolean},
    {"save-prefix", Npm::string},
    {"save-prod", Npm::boolean},
    {"sbom-format", Npm::choices},
    {"sbom-type", Npm::choices},
    {"scope", Npm::string},
    {"scopes", Npm::anyString | Npm::nullable | Npm::choices},
    {"script-shell", Npm::anyString | Npm::nullable | Npm::choices},
    {"searchexclude", Npm::string},
    {"searchlimit", 0},
    {"searchopts", Npm::string},
    {"searchstaleness", 0},
    {"shell", Npm::string},
    {"shrinkwrap", Npm::boolean},
    {"sign-git-commit", Npm::boolean},
    {"sign-git-tag", Npm::boolean},
    {"strict-allow-scripts", Npm::boolean},
    {"strict-peer-deps", Npm::boolean},
    {"strict-ssl", Npm::boolean},
    {"tag", Npm::string},
    {"tag-version-prefix", Npm::string},
    {"timing", Npm::boolean},
    {"token-description", Npm::anyString | Npm::nullable | Npm::choices},
    {"umask", 0},
    {"unicode", Npm::boolean},
    {"update-notifier", Npm::boolean},
    {"usage", Npm::boolean},
    {"user-agent", Npm::string},
    {"userconfig", 0},
    {"version", Npm::boolean},
    {"versions", Npm::boolean},
    {"viewer", Npm::string},
    {"which", Npm::number | Npm::nullable | Npm::choices},
    {"workspace", Npm::anyString | Npm::choices},
    {"workspaces", Npm::boolean | Npm::nullable | Npm::choices},
    {"workspaces-update", Npm::boolean},
    {"yes", Npm::boolean | Npm::nullable | Npm::choices},
};

// The second slot is empty when the short spelling stands for a single word, as `g` does for
// `--global`. With two words the second is the value: `q` stands for `--loglevel warn`.
struct NpmShorthand {
    std::string_view name;
    std::array<std::string_view, 2> expands;
};

// npm's short spellings and what each stands for.
constexpr NpmShorthand npmShorthands[] = {
    {"?", {"--usage"}},
    {"B", {"--save-bundle"}},
    {"C", {"--prefix"}},
    {"D", {"--save-dev"}},
    {"E", {"--save-exact"}},
    {"H", {"--usage"}},
    {"L", {"--location"}},
    {"O", {"--save-optional"}},
    {"P", {"--save-prod"}},
    {"S", {"--save"}},
    {"a", {"--all"}},
    {"c", {"--call"}},
    {"d", {"--loglevel", "info"}},
    {"dd", {"--loglevel", "verbose"}},
    {"ddd", {"--loglevel", "silly"}},
    {"desc", {"--description"}},
    {"enjoy-by", {"--before"}},
    {"f", {"--force"}},
    {"g", {"--global"}},
    {"h", {"--usage"}},
    {"help", {"--usage"}},
    {"iwr", {"--include-workspace-root"}},
    {"l", {"--long"}},
    {"local", {"--no-global"}},
    {"m", {"--message"}},
    {"n", {"--no-yes"}},
    {"no", {"--no-yes"}},
    {"p", {"--parseable"}},
    {"porcelain", {"--parseable"}},
    {"q", {"--loglevel", "warn"}},
    {"quiet", {"--loglevel", "warn"}},
    {"readonly", {"--read-only"}},
    {"reg", {"--registry"}},
    {"s", {"--loglevel", "silent"}},
    {"silent", {"--loglevel", "silent"}},
    {"v", {"--version"}},
    {"verbose", {"--loglevel", "verbose"}},
    {"w", {"--workspace"}},
    {"ws", {"--workspaces"}},
    {"y", {"--yes"}},
};

// npm's commands and the other names it takes for them.
constexpr std::string_view npmCommands[] = {
    "access", "adduser", "approve-scripts", "audit", "bugs", "cache", "ci", "completion", "config",
    "dedupe", "deny-scripts", "deprecate", "diff", "dist-tag", "docs", "doctor", "edit", "exec",
    "explain", "explore", "find-dupes", "fund", "get", "help", "help-search", "init", "install",
    "install-ci-test", "install-scripts", "install-test", "link", "ll", "login", "logout", "ls", "org",
    "outdated", "owner", "pack", "ping", "pkg", "prefix", "profile", "prune", "publish", "query",
    "rebuild", "repo", "restart", "root", "run", "sbom", "search", "set", "shrinkwrap", "stage", "star",
    "stars", "start", "stop", "team", "test", "token", "trust", "undeprecate", "uninstall", "unpublish",
    "unstar", "update", "version", "view", "whoami"
};

// Leads from another name to the command it stands for. `npmCommand` follows these entries by
// name, so `command` should be a full command name.
struct NpmAlias {
    std::string_view name;
    std::string_view command;
};

// Searched from front to back, so this table needs no order, unlike the settings and shorthands.
constexpr NpmAlias npmAliases[] = {
    {"author", "owner"}, {"home", "docs"}, {"issues", "bugs"}, {"info", "view"}, {"show", "view"},
    {"find", "search"}, {"add", "install"}, {"unlink", "uninstall"}, {"remove", "uninstall"}, {"rm",
    "uninstall"}, {"r", "uninstall"}, {"un", "uninstall"}, {"rb", "rebuild"}, {"list", "ls"}, {"ln",
    "link"}, {"create", "init"}, {"i", "install"}, {"it", "install-test"}, {"cit", "install-ci-test"},
    {"u", "update"}, {"up", "update"}, {"c", "config"}, {"s", "search"}, {"se", "search"}, {"tst",
    "test"}, {"t", "test"}, {"ddp", "dedupe"}, {"v", "view"}, {"run-script", "run"}, {"clean-install",
    "ci"}, {"clean-install-test", "install-ci-test"}, {"x", "exec"}, {"why", "explain"}, {"la", "ll"},
    {"verison", "version"}, {"ic", "ci"}, {"innit", "init"}, {"in", "install"}, {"ins", "install"},
    {"inst", "install"}, {"insta", "install"}, {"instal", "install"}, {"isnt", "install"}, {"isnta",
    "install"}, {"isntal", "install"}, {"isntall", "install"}, {"install-clean", "ci"},
    {"isntall-clean", "ci"}, {"hlep", "help"}, {"dist-tags", "dist-tag"}, {"upgrade", "update"},
    {"udpate", "update"}, {"rum", "run"}, {"sit", "install-ci-test"}, {"urn", "run"}, {"ogr", "org"},
    {"add-user", "adduser"}
};

// Both tables are in byte order of their names, and asked by binary search.
static_assert(std::is_sorted(std::begin(npmSettings), std::end(npmSettings),
                             [](const NpmSetting& a, const NpmSetting& b) { return a.name < b.name; }));
// An entry put in the wrong place stops the build here instead of being missed by the binary
// search. Byte order puts capitals before small letters, so `S` comes before `a`.
static_assert(std::is_sorted(std::begin(npmShorthands), std::end(npmShorthands),
                             [](const NpmShorthand& a, const NpmShorthand& b) { return a.name < b.name; }));

// The entry of `table` named `word`, or else the one entry whose name
// begins with `word` (`prefixes`); none when none or several do.
template <typename Entry, std::size_t N>
const Entry* lookUp(const Entry (&table)[N], std::string_view word, bool prefixes) {
    // Finds the first name that is not less than `word`. An exact match comes before longer names
    // with the same beginning, and names that share a beginning stand next to each other, so
    // looking at this entry and the one after it is enough.
    const Entry* at = std::lower_bound(std::begin(table), std::end(table), word,
                                       [](const Entry& e, std::string_view w) { return e.name < w; });
    if (at == std::end(table)) return nullptr;
    if (at->name == word) return at;
    // The empty word begins every name, so it is turned away here and not matched to whatever
    // entry comes first.
    if (!prefixes || word.empty() || !at->name.starts_with(word)) return nullptr;
    // A second name with the same beginning makes the word ambiguous: `inc` fits both `include`
    // and `include-attestations` and gives null, while `ignore-s` fits `ignore-scripts` alone.
    if (at + 1 != std::end(table) && (at + 1)->name.starts_with(word)) return nullptr;
    return at;
}

const NpmSetting* setting(std::string_view name) { return lookUp(npmSettings, name, false); }

const NpmShorthand* shorthand(std::string_view name) { return lookUp(npmShorthands, name, false); }

// Completes a unique beginning and also accepts a full name. The returned view points into the
// constant table and not into `word`, so it stays valid after the typed word is gone.
std::optional<std::string_view> settingAbbreviation(std::string_view word) {
    const NpmSetting* found = lookUp(npmSettings, word, true);
    if (!found) return std::nullopt;
    return found->name;
}

// What a word that begins with "-" stands for, when it is a short
// spelling: npm's own rule, which takes an exact setting first, then an
// exact shorthand, then a run of one-letter shorthands, then a setting it
// begins, then a shorthand it begins.
std::optional<std::vector<std::string_view>> shortSpelling(std::string_view word) {
    while (word.starts_with('-')) word.remove_prefix(1);
    // None means that the word is to be read as it stands, here because it is already a full
    // setting name. `readNpm` then goes on with the word itself.
    if (setting(word)) return std::nullopt;
    // Drops the unused second slot, so that no empty word gets into the line. The views point into
    // the constant table.
    const auto expansion = [](const NpmShorthand& s) {
        std::vector<std::string_view> out;
        for (const auto part : s.expands)
            if (!part.empty()) out.push_back(part);
        return out;
    };
    // This must come before the letter run: `dd` stands for `--loglevel verbose`, where two single
    // `d` would give `--loglevel info` twice.
    if (const NpmShorthand* s = shorthand(word)) return expansion(*s);
    if (!word.empty()) {
        std::vector<std::string_view> letters;
        bool all = true;
        // `-gD` becomes `--global --save-dev`. One letter without a shorthand of its own gives up
        // the whole run, and the letters gathered so far are dropped.
        for (const char c : word) {
            const NpmShorthand* s = shorthand(std::string_view(&c, 1));
            if (!s) {
                all = false;
                break;
            }
            for (const auto part : expansion(*s)) letters.push_back(part);
        }
        if (all) return letters;
    }
    // A beginning of a setting is not expanded here, because `readNpm` completes it itself with
    // the same function.
    if (settingAbbreviation(word)) return std::nullopt;
    if (word.empty()) return std::nullopt;
    // `--porc` gets this far: `o` is no shorthand and no setting begins that way, but `porcelain`
    // does, so it becomes `--parseable`.
    const NpmShorthand* named = lookUp(npmShorthands, word, true);
    if (!named) return std::nullopt;
    return expansion(*named);
}

bool isNumber(std::string_view text) {
    // JavaScript's isNaN over a text: a decimal, possibly signed, or blank.
    std::string_view t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    // JavaScript turns blank text into 0, so a blank word counts as a number.
    if (t.empty()) return true;
    if (t.front() == '+' || t.front() == '-') t.remove_prefix(1);
    bool digit = false;
    bool dot = false;
    for (const char c : t) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c == '.' && !dot) dot = true;
        else return false;
    }
    // At least one digit is needed, so a sign or a dot alone is no number, while `-1.5` and `.5`
    // are.
    return digit;
}

// A `$` or a backtick can make the shell put other text in the word's place, so the text seen here
// may not be what npm gets. `readNpm` uses this to clear `certain`.
bool expands(std::string_view word) {
    return word.find('$') != std::string_view::npos || word.find('`') != std::string_view::npos;
}

}  // namespace

// Gives the full command name for a typed word, or none when the word is empty, unknown or fits
// several names. Exact commands are tried first, then exact other names, then unique beginnings.
std::optional<std::string> npmCommand(std::string_view typed) {
    if (typed.empty()) return std::nullopt;
    std::string word;
    for (const char c : typed) {
        // A capital becomes a dash and the small letter: `runScript` is looked up as `run-script`,
        // which leads to `run`.
        if (c >= 'A' && c <= 'Z') {
            word.push_back('-');
            word.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            word.push_back(c);
        }
    }
    const auto aliasOf = [](std::string_view name) -> std::optional<std::string_view> {
        for (const auto& a : npmAliases)
            if (a.name == name) return a.command;
        return std::nullopt;
    };
    if (std::find(std::begin(npmCommands), std::end(npmCommands), word) != std::end(npmCommands)) return word;
    // An exact other name wins over beginnings: `i` means `install`, although `init` and `info`
    // begin with it too.
    if (const auto alias = aliasOf(word)) return std::string(*alias);
    // A unique beginning of a command or of another name, that name then
    // followed to its command.
    std::optional<std::string_view> found;
    // Counts the names that fit, not the commands they lead to. `dist` fits `dist-tag` and
    // `dist-tags`, so the count is 2 and the answer is none, although both mean one command.
    int count = 0;
    const auto consider = [&](std::string_view name) {
        if (!name.starts_with(word)) return;
        if (!found || *found != name) {
            found = name;
            ++count;
        }
    };
    for (const auto name : npmCommands) consider(name);
    for (const auto& a : npmAliases) consider(a.name);
    if (count != 1) return std::nullopt;
    // The one name found may itself be another name: `run-` fits only `run-script`, and one step
    // leads on to `run`.
    std::string_view at = *found;
    // The limit makes the walk end even if entries of the table should come to point at each
    // other.
    for (int hops = 0; hops < 4; ++hops) {
        const auto next = aliasOf(at);
        if (!next) break;
        at = *next;
    }
    return std::string(at);
}

namespace {

// The words npm's parser walks: the line's, with the words it puts in
// front of the next one (a value split off at "=", what a shorthand stands
// for) taken first. Each word is read once, so the walk is linear.
class NpmWords {
public:
    // Keeps a reference to the list, so the list must outlive this object and stay unchanged
    // during the walk.
    explicit NpmWords(const std::vector<std::string>& args) : args_(args) {}
    bool empty() const { return front_.empty() && at_ >= args_.size(); }
    // Shows the next word without taking it, or null at the end. The pointer may go into `front_`,
    // so it must not be used after a `take` or `putFront`; `readNpm` copies the word at once.
    const std::string* peek() const {
        if (!front_.empty()) return &front_.back();
        return at_ < args_.size() ? &args_[at_] : nullptr;
    }
    // Must not be called when `empty()` is true, as the index is not checked. A word from `front_`
    // is moved out, while one from the line is copied, so the caller's list is left whole.
    std::string take() {
        if (!front_.empty()) {
            std::string w = std::move(front_.back());
            front_.pop_back();
            return w;
        }
        return args_[at_++];
    }
    // `words` in order, before the next word.
    void putFront(const std::vector<std::string_view>& words, std::size_t from = 0) {
        // `front_` is taken from its back, so the words go in last first: for `--loglevel warn`,
        // `warn` is pushed before `--loglevel` and comes out after it. `from` leaves out the words
        // before that index.
        for (std::size_t k = words.size(); k > from; --k) front_.emplace_back(words[k - 1]);
    }
    void putFront(std::string word) { front_.push_back(std::move(word)); }

private:
    const std::vector<std::string>& args_;
    // Index of the next word of the line that has not been read. It moves only when `front_` is
    // empty.
    std::size_t at_ = 0;
    // Words waiting to be read before the rest of the line, the next one at the back.
    std::vector<std::string> front_;
};

}  // namespace

// Splits an npm line into options and other words; the first of the others is the command. For `-C
// ./app i ./x`, `-C` is replaced by `--prefix`, which takes `./app`; `i` and `./x` remain, so the
// command is `install`, its arguments are `./x` and the prefix is `./app`.
NpmLine readNpm(const std::vector<std::string>& given) {
    NpmLine out;
    NpmWords words(given);
    // Nearly every word stays; reserved once, a long line's list grows no
    // copies of itself.
    std::vector<std::string> remain;
    remain.reserve(given.size());
    // Only two settings are kept. A later one replaces an earlier one, and `--no-prefix` clears a
    // prefix given before it, because it comes here without a value.
    const auto set = [&](std::string_view name, std::optional<std::string> value, bool on) {
        if (name == "ignore-scripts") out.ignoreScripts = on;
        if (name == "prefix") out.prefix = std::move(value);
    };
    while (!words.empty()) {
        std::string arg = words.take();
        // A word of two or more dashes and nothing else ends the options: what follows stays as it
        // is, even `--prefix`, and still counts towards the command and its arguments.
        if (arg.size() >= 2 && arg.find_first_not_of('-') == std::string::npos) {
            while (!words.empty()) {
                std::string w = words.take();
                if (expands(w)) out.certain = false;
                remain.push_back(std::move(w));
            }
            break;
        }
        // A single `-` is an ordinary word here, not an option.
        if (!(arg.starts_with('-') && arg.size() > 1)) {
            remain.push_back(std::move(arg));
            continue;
        }
        if (expands(arg)) out.certain = false;
        bool hadEq = false;
        // Split at the first `=` only: `--prefix=./a=b` leaves `--prefix`, with `./a=b` as the
        // next word. The value is copied out before `resize` cuts it off, and the steps below then
        // read both spellings alike.
        if (const std::size_t at = arg.find('='); at != std::string::npos) {
            hadEq = true;
            words.putFront(arg.substr(at + 1));
            arg.resize(at);
        }
        if (const auto expanded = shortSpelling(arg); expanded && !expanded->empty()) {
            // What the shorthand stands for is read in its place; an
            // expansion is always of full setting names, so it is read once.
            if (arg != (*expanded)[0]) {
                // The value split off above is already waiting, so the expansion lands in front of
                // it: `-C=./app` is read as `--prefix ./app`.
                words.putFront(*expanded);
                continue;
            }
            words.putFront(*expanded, 1);
        }
        std::string_view name = arg;
        while (name.starts_with('-')) name.remove_prefix(1);
        // Three states: unset without a `no-`, true after an odd number of them and false after an
        // even number. Even `no-no-x` thus has a value, which makes the option a switch below.
        std::optional<bool> no;
        // The `| 0x20` turns a capital letter into a small one, so `--NO-audit` is read like
        // `--no-audit`.
        while (name.size() >= 3 && (name[0] | 0x20) == 'n' && (name[1] | 0x20) == 'o' && name[2] == '-') {
            no = !no.value_or(false);
            name.remove_prefix(3);
        }
        // `name` may be a view into `arg` or, after this line, into the settings table; both last
        // until the end of this turn of the loop.
        if (const auto full = settingAbbreviation(name)) name = *full;
        const NpmSetting* known = setting(name);
        const std::uint8_t kinds = known ? known->kinds : 0;
        const std::string* peeked = words.peek();
        const bool hasNext = peeked != nullptr;
        // A copy, because `words.take()` below can remove the word that `peeked` points at.
        const std::string next = hasNext ? *peeked : std::string();
        // A switch is a `no-` form, a boolean setting, an unknown name without `=`, or a nullable
        // setting followed by `false`. So in `--foo bar` with an unknown `foo`, `bar` is not a
        // value and can become the command, while `--foo=bar` takes `bar` with it.
        const bool isBool = no.has_value() || (kinds & Npm::boolean) || (!known && !hadEq) ||
                            (hasNext && next == "false" && (kinds & Npm::nullable));
        if (isBool) {
            bool on = !no.value_or(false);
            bool taken = false;
            // An explicit `true` or `false` belongs to the switch and is taken with it. After a
            // `no-` it is turned round: `--no-ignore-scripts false` switches `ignore-scripts` on.
            if (hasNext && (next == "true" || next == "false")) {
                on = next == "true";
                if (no.value_or(false)) on = !on;
                words.take();
                taken = true;
            }
            // Some switches also accept other values, and their next word is taken only if it
            // fits: `--browser firefox` takes `firefox`, but `--yes install` leaves `install` as
            // the command. `known` is not null here, since an unknown name has no kinds.
            if (!taken && hasNext && (kinds & Npm::choices)) {
                const bool dashed = next.size() >= 2 && next[0] == '-' && next[1] != '-';
                const bool doubleDashed = next.size() >= 3 && next.starts_with("--") && next[2] != '-';
                if ((!known->literal.empty() && next == known->literal) || (next == "null" && (kinds & Npm::nullable)) ||
                    (!doubleDashed && isNumber(next) && (kinds & Npm::number)) ||
                    (!dashed && (kinds & Npm::anyString))) {
                    if (expands(next)) out.certain = false;
                    set(name, next, true);
                    words.take();
                    continue;
                }
            }
            // `--no-i` leaves `i`, which begins several settings and so names none of them. As it
            // could be meant for `ignore-scripts`, the reading is marked as not certain.
            if (!known && !name.empty() && std::string_view("ignore-scripts").starts_with(name)) out.certain = false;
            set(name, std::nullopt, on);
            continue;
        }
        std::optional<std::string> value;
        // True when the next word is not this option's value. It then stays in `words` and is read
        // on the next turn.
        bool back = false;
        if (kinds & Npm::string) {
            // For a setting that takes only text, a next word with one or two leading dashes is an
            // option: in `--tag --save-dev`, `--tag` gets no value and `--save-dev` is read by
            // itself. A lone `-` may still be a value.
            if (hasNext && next.size() >= 2 && next[0] == '-' && next.find_first_not_of('-') != std::string::npos &&
                next.find_first_not_of('-') <= 2)
                back = true;
        }
        // Whatever kind the setting has, a word made only of dashes is left in place, so that it
        // can still end the options.
        if (!back && hasNext && next.size() >= 2 && next.find_first_not_of('-') == std::string::npos) back = true;
        if (!back && hasNext) {
            if (expands(next)) out.certain = false;
            value = next;
            words.take();
        }
        set(name, std::move(value), true);
    }
    // The line held options only or nothing, so there is no command; what the options set is still
    // returned.
    if (remain.empty()) return out;
    // When the shell supplies the command word, no name is looked up and the arguments are left
    // out. Callers have to look at `commandUnknown`, because `command` is empty here just as it is
    // for a line without a command.
    if (expands(remain.front())) {
        out.commandUnknown = true;
        out.certain = false;
        return out;
    }
    out.typedCommand = remain.front();
    // Stays empty for a word that is no npm command or fits several, while `typedCommand` still
    // keeps the word as typed.
    out.command = npmCommand(remain.front());
    // The words after the command are the list's tail: shifted to its
    // front, the list is theirs, with no second list made.
    remain.erase(remain.begin());
    out.args = std::move(remain);
    // One argument that the shell may change is enough to clear `certain`; the arguments
    // themselves are kept as typed.
    for (const auto& a : out.args)
        if (expands(a)) out.certain = false;
    return out;
}

}  // namespace tarnu::RepoTriggers
