/*
 * Picks out of an install command's words the ones that name a package on this machine.
 * `localInstallPaths` chooses a reader by the command word: npm lines go through `readNpm`, the
 * other JavaScript managers through `javaScript` with their word tables, and pip, also when
 * started through python or uv, through `pip`. Each way first makes sure the subcommand is an
 * install, passes over options and their values, and tests the remaining words by their spelling.
 * Nothing is looked up on disk, so a returned path may name nothing that exists.
 */
#include "rules/project-files/local_install_paths.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "rules/project-files/repo_triggers.h"

namespace tarnu::RepoTriggers {
namespace {

using Args = std::vector<std::string>;

// The text without a "[extras]" tail.
std::string_view withoutExtras(std::string_view text) {
    // `./pkg[a,b]` gives `./pkg`; a closing bracket with no opening one leaves the text whole. The
    // result is a view into `text` and must not outlive it.
    if (text.ends_with(']'))
        if (const std::size_t open = text.rfind('['); open != std::string_view::npos) return text.substr(0, open);
    return text;
}

std::optional<std::string> schemePath(std::string_view word) {
    for (std::string_view scheme : {std::string_view("file:"), std::string_view("portal:")}) {
        if (!word.starts_with(scheme)) continue;
        word.remove_prefix(scheme.size());
        if (word.starts_with("//")) word.remove_prefix(2);
        if (word.empty()) return std::nullopt;
        return std::string(word);
    }
    return std::nullopt;
}

// A word the managers read as a package archive of this machine
// ("x.tgz"), whether or not it begins as a path.
bool npmTarball(std::string_view word) {
    return word.find("://") == std::string_view::npos &&
           (word.ends_with(".tgz") || word.ends_with(".tar.gz") || word.ends_with(".tar"));
}

// The first word that is no option must be in the manager's install list, or the result is empty.
// In `pnpm --dir ./app add ./x`, `./app` is skipped as the value of `--dir`, `add` is the
// subcommand and `./x` is returned.
std::vector<std::string> javaScript(const JSManager& m, const Args& args) {
    std::vector<std::string> out;
    bool sawSub = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.starts_with('-')) {
            if (m.valueFlags.contains(a)) ++i;
            continue;
        }
        if (!sawSub) {
            sawSub = true;
            if (!m.install.contains(a)) return {};
            continue;
        }
        // The scheme is tried first: `file:./x.tgz` also passes `npmTarball`, which would keep the
        // `file:`.
        if (auto path = schemePath(a)) out.push_back(std::move(*path));
        else if (startsAsPath(a) || npmTarball(a)) out.push_back(a);
    }
    return out;
}

// pip's options that take the next word as their value.
bool pipValueOption(std::string_view option) {
    // Matched whole: `--target=./lib` carries its own value, so the word after it is still read as
    // a package.
    static constexpr std::array<std::string_view, 24> options = {
        "-r",           "--requirement", "-c",          "--constraint", "-i",          "--index-url",
        "--extra-index-url", "-t",       "--target",    "--prefix",     "--root",      "-f",
        "--find-links", "--src",         "--upgrade-strategy", "--platform", "--python-version", "--implementation",
        "--abi",        "--log",         "--cache-dir", "--proxy",      "--trusted-host", "-C"};
    return std::find(options.begin(), options.end(), option) != options.end();
}

bool pipArchive(std::string_view word) {
    for (std::string_view suffix : {".whl", ".tar.gz", ".tgz", ".zip", ".tar.bz2", ".tar"})
        if (word.ends_with(suffix)) return true;
    return false;
}

std::vector<std::string> pip(const Args& args, std::size_t from) {
    std::vector<std::string> out;
    std::size_t i = from;
    while (i < args.size() && args[i].starts_with('-')) ++i;
    if (i >= args.size() || args[i] != "install") return {};
    const auto add = [&](std::string_view word) {
        if (const auto path = schemePath(word)) {
            out.emplace_back(withoutExtras(*path));
            return;
        }
        const std::string_view bare = withoutExtras(word);
        if (bare.find("://") == std::string_view::npos &&
            (startsAsPath(bare) || bare.find('/') != std::string_view::npos || pipArchive(bare)))
            out.emplace_back(bare);
    };
    for (++i; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-e" || a == "--editable") {
            if (i + 1 < args.size()) add(args[++i]);
            continue;
        }
        // The joined forms `--editable=./x` and `-e./x` must be read before the general option
        // branch, which would drop them with their paths.
        if (a.starts_with("--editable=")) {
            add(std::string_view(a).substr(11));
            continue;
        }
        if (a.starts_with("-e") && a.size() > 2 && !a.starts_with("--")) {
            add(std::string_view(a).substr(2));
            continue;
        }
        if (a.starts_with('-')) {
            if (pipValueOption(a)) ++i;
            continue;
        }
        add(a);
    }
    return out;
}

}  // namespace

std::vector<std::string> localInstallPaths(const CommandWord::Command& command) {
    const std::string& word = command.word;
    const Args& args = command.args;
    if (word == "npm") {
        // npm's own reading: its command after its names and beginnings,
        // option values left out.
        const NpmLine line = readNpm(args);
        // `readNpm` has already turned other names into full ones, `i` into `install`, so full
        // names suffice here.
        if (!line.command || (*line.command != "install" && *line.command != "ci" && *line.command != "update" &&
                              *line.command != "install-test" && *line.command != "install-ci-test" &&
                              *line.command != "link"))
            return {};
        std::vector<std::string> out;
        for (const std::string& a : line.args) {
            if (auto path = schemePath(a)) out.push_back(std::move(*path));
            else if (startsAsPath(a) || npmTarball(a)) out.push_back(a);
        }
        return out;
    }
    // npm also has an entry in this table, so its own branch has to come first.
    if (const JSManager* m = manager(word)) return javaScript(*m, args);
    // Takes `pip`, `pip3` and `pip3.11`, but not `pipx`; for plain `pip` the range is empty and
    // passes.
    if (word.starts_with("pip") && std::all_of(word.begin() + 3, word.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '.';
        }))
        return pip(args, 0);
    if (word == "python" || word == "uv") {
        const std::string_view marker = word == "python" ? "-m" : "pip";
        const auto at = std::find(args.begin(), args.end(), marker);
        if (at == args.end()) return {};
        std::size_t from = static_cast<std::size_t>(at - args.begin()) + 1;
        if (word == "python") {
            if (from >= args.size() || args[from] != "pip") return {};
            ++from;
        }
        return pip(args, from);
    }
    return {};
}

// `vendor/x` is not a path here, since npm reads such a word as a hosted repository; `pip` tests
// for slashes itself.
bool startsAsPath(std::string_view text) {
    return text == "." || text == ".." || text.starts_with("./") || text.starts_with("../") || text.starts_with('/') ||
           text == "~" || text.starts_with("~/");
}

}  // namespace tarnu::RepoTriggers
