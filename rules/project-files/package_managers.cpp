#include "rules/project-files/package_managers.h"

#include <array>
#include <cstddef>

namespace tarnu::RepoTriggers {

namespace {

// A word list sorted and each word once, made at compile time; the words
// are the first `count`.
template <std::size_t N>
struct SortedWords {
    std::array<std::string_view, N> words{};
    std::size_t count = 0;
    constexpr FixedWords fixed() const { return FixedWords(std::span<const std::string_view>(words.data(), count)); }
};

template <std::size_t N>
consteval SortedWords<N> sorted(std::array<std::string_view, N> words) {
    std::sort(words.begin(), words.end());
    SortedWords<N> out;
    out.words = words;
    out.count = static_cast<std::size_t>(std::unique(out.words.begin(), out.words.end()) - out.words.begin());
    return out;
}

constexpr auto npmInstall = sorted(std::to_array<std::string_view>(
    {"install", "i", "in", "ins", "inst", "insta", "instal", "isnt", "isnta", "isntal", "isntall", "add", "ci",
     "clean-install", "ic", "install-clean", "isntall-clean", "install-test", "it", "install-ci-test", "cit",
     "update", "up", "upgrade", "udpate", "rebuild", "rb", "link", "ln"}));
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
     "unlink",  "fetch",  "pack",     "publish", "doctor",     "init",        "self-update", "approve-builds"}));
constexpr auto pnpmValueFlags = sorted(std::to_array<std::string_view>(
    {"-C", "--dir", "--filter", "-F", "--filter-prod", "--reporter", "--loglevel", "--store-dir",
     "--virtual-store-dir", "--modules-dir", "--workspace-concurrency", "--registry"}));
constexpr auto yarnInstall = sorted(
    std::to_array<std::string_view>({"install", "add", "up", "upgrade", "upgrade-interactive", "rebuild"}));
constexpr auto yarnBuiltin = sorted(std::to_array<std::string_view>(
    {"help", "config", "info", "list", "why", "outdated", "audit", "login", "logout", "cache", "policies", "set",
     "plugin", "npm", "init", "global", "remove", "owner", "team", "tag", "version", "versions", "licenses",
     "explain"}));
constexpr auto yarnValueFlags = sorted(std::to_array<std::string_view>(
    {"--cwd", "--modules-folder", "--cache-folder", "--network-timeout", "--mutex", "--registry"}));
constexpr auto bunInstall = sorted(std::to_array<std::string_view>({"install", "i", "add", "a", "update"}));
constexpr auto bunBuiltin = sorted(std::to_array<std::string_view>(
    {"help", "upgrade", "init", "repl", "pm", "outdated", "remove", "rm", "link", "unlink", "publish", "patch",
     "audit", "info", "why", "completions"}));
constexpr auto bunValueFlags = sorted(std::to_array<std::string_view>(
    {"--cwd", "--filter", "-F", "--config", "-c", "--cache-dir", "--backend", "--registry"}));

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

const JSManager* manager(std::string_view word) {
    for (const NamedManager& m : managers)
        if (m.name == word) return &m.reading;
    return nullptr;
}

const CommandWord::WordSet& npmScriptWords() {
    static const CommandWord::WordSet s{"run",     "run-script", "rum",  "urn", "start", "test", "tst",    "t",
                                        "restart", "stop",       "exec", "x",   "pack",  "publish", "version",
                                        "verison"};
    return s;
}

const CommandWord::WordSet& npmInitialisers() {
    static const CommandWord::WordSet s{"create", "init", "innit"};
    return s;
}

}  // namespace tarnu::RepoTriggers
