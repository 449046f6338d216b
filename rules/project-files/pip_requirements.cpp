#include "rules/project-files/pip_requirements.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "rules/project-files/shell_words.h"

namespace tarnu::PipRequirements {

namespace {

struct Option {
    std::string_view name;
    bool value;
};

// pip 23's install options, as its parser lists them.
constexpr std::array<Option, 91> installOptions{{
    {"--abi", true}, {"--break-system-packages", false}, {"--cache-dir", true}, {"--cert", true},
    {"--check-build-dependencies", false}, {"--client-cert", true}, {"--compile", false}, {"--config-settings", true},
    {"--constraint", true}, {"--debug", false}, {"--default-timeout", true}, {"--disable-pip-version-check", false},
    {"--dry-run", false}, {"--editable", true}, {"--exists-action", true}, {"--extra-index-url", true},
    {"--find-links", true}, {"--force-reinstall", false}, {"--global-option", true}, {"--help", false},
    {"--ignore-installed", false}, {"--ignore-requires-python", false}, {"--implementation", true},
    {"--index-url", true}, {"--isolated", false}, {"--keyring-provider", true}, {"--local-log", true}, {"--log", true},
    {"--log-file", true}, {"--no-binary", true}, {"--no-build-isolation", false}, {"--no-cache-dir", false},
    {"--no-clean", false}, {"--no-color", false}, {"--no-compile", false}, {"--no-dependencies", false},
    {"--no-deps", false}, {"--no-index", false}, {"--no-input", false}, {"--no-python-version-warning", false},
    {"--no-use-pep517", false}, {"--no-user", false}, {"--no-warn-conflicts", false},
    {"--no-warn-script-location", false}, {"--only-binary", true}, {"--platform", true}, {"--pre", false},
    {"--prefer-binary", false}, {"--prefix", true}, {"--progress-bar", true}, {"--proxy", true}, {"--pypi-url", true},
    {"--python", true}, {"--python-version", true}, {"--quiet", false}, {"--report", true}, {"--require-hashes", false},
    {"--require-venv", false}, {"--require-virtualenv", false}, {"--requirement", true}, {"--retries", true},
    {"--root", true}, {"--root-user-action", true}, {"--source", true}, {"--source-dir", true},
    {"--source-directory", true}, {"--src", true}, {"--target", true}, {"--timeout", true}, {"--trusted-host", true},
    {"--upgrade", false}, {"--upgrade-strategy", true}, {"--use-deprecated", true}, {"--use-feature", true},
    {"--use-pep517", false}, {"--user", false}, {"--verbose", false}, {"--version", false}, {"-C", true}, {"-I", false},
    {"-U", false}, {"-V", false}, {"-c", true}, {"-e", true}, {"-f", true}, {"-h", false}, {"-i", true}, {"-q", false},
    {"-r", true}, {"-t", true}, {"-v", false},
}};

// The options a requirements file's line may give, as pip's file parser
// lists them.
constexpr std::array<Option, 21> fileOptions{{
    {"--config-settings", true}, {"--constraint", true}, {"--editable", true}, {"--extra-index-url", true},
    {"--find-links", true}, {"--global-option", true}, {"--hash", true}, {"--index-url", true}, {"--no-binary", true},
    {"--no-index", false}, {"--only-binary", true}, {"--pre", false}, {"--prefer-binary", false},
    {"--require-hashes", false}, {"--requirement", true}, {"--trusted-host", true}, {"--use-feature", true},
    {"-c", true}, {"-e", true}, {"-f", true}, {"-i", true},
}};

// Plus "-r", which the file parser also takes.
constexpr Option fileShortRequirement{"-r", true};

template <std::size_t N>
std::optional<Option> option(const std::array<Option, N>& table, std::string_view name, bool& ambiguous) {
    ambiguous = false;
    for (const Option& o : table)
        if (o.name == name) return o;
    if (!name.starts_with("--")) return std::nullopt;
    // optparse takes a unique beginning of a long option.
    std::optional<Option> found;
    for (const Option& o : table) {
        if (!o.name.starts_with("--") || !o.name.starts_with(name)) continue;
        if (found) {
            ambiguous = true;
            return std::nullopt;
        }
        found = o;
    }
    return found;
}

std::optional<Named::Kind> kindOf(std::string_view name) {
    if (name == "-r" || name == "--requirement") return Named::Kind::requirements;
    if (name == "-c" || name == "--constraint") return Named::Kind::constraints;
    if (name == "-f" || name == "--find-links") return Named::Kind::findLinks;
    if (name == "-e" || name == "--editable") return Named::Kind::editable;
    return std::nullopt;
}

// Reads words as optparse does with `table`: the words that are no option
// are packages. `take(kind, value)` gets each item as a view of the words,
// in order, and stops the reading when it answers true; `unread` is set at
// a word pip may read otherwise.
template <std::size_t N, class Take>
void readWords(const std::vector<std::string>& words, std::size_t from, const std::array<Option, N>& table,
               bool shortR, bool& unread, const Take& take) {
    const auto lookup = [&](std::string_view name, bool& ambiguous) -> std::optional<Option> {
        if (shortR && name == "-r") return fileShortRequirement;
        return option(table, name, ambiguous);
    };
    const auto valued = [&](const Option& o, std::string_view value) {
        const auto kind = kindOf(o.name);
        return kind && take(*kind, value);
    };
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") {
            for (++i; i < words.size(); ++i)
                if (take(Named::Kind::package, words[i])) return;
            return;
        }
        if (w.starts_with("--")) {
            const std::size_t eq = w.find('=');
            bool ambiguous = false;
            const auto o = lookup(std::string_view(w).substr(0, eq), ambiguous);
            if (!o) {
                // pip stops at an option it does not take; another version
                // of it may take this one.
                unread = true;
                continue;
            }
            if (!o->value) continue;
            if (eq != std::string::npos) {
                if (valued(*o, std::string_view(w).substr(eq + 1))) return;
            } else if (i + 1 < words.size()) {
                if (valued(*o, words[++i])) return;
            }
            continue;
        }
        if (w.starts_with('-') && w.size() > 1) {
            // A cluster of short options; one that takes a value takes the
            // rest of the word or the next word.
            for (std::size_t k = 1; k < w.size(); ++k) {
                bool ambiguous = false;
                const auto o = lookup(std::string("-") + w[k], ambiguous);
                if (!o) {
                    unread = true;
                    break;
                }
                if (!o->value) continue;
                if (k + 1 < w.size()) {
                    if (valued(*o, std::string_view(w).substr(k + 1))) return;
                } else if (i + 1 < words.size()) {
                    if (valued(*o, words[++i])) return;
                }
                break;
            }
            continue;
        }
        if (take(Named::Kind::package, w)) return;
    }
}

// `readWords` into `out`.
template <std::size_t N>
void readWords(const std::vector<std::string>& words, std::size_t from, const std::array<Option, N>& table,
               bool shortR, Read& out) {
    readWords(words, from, table, shortR, out.unread, [&out](Named::Kind kind, std::string_view value) {
        out.named.push_back({kind, std::string(value)});
        return false;
    });
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view stripped(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// One logical line: its comment ("#" at the start or after a blank) gone.
void readLine(std::string_view line, Read& out) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || blank(line[i - 1]))) {
            line = line.substr(0, i);
            break;
        }
    }
    line = stripped(line);
    if (line.empty()) return;
    // pip fills in "${NAME}" from the environment.
    if (line.find("${") != std::string_view::npos) out.unread = true;
    // The requirement is the words before the first option; options may
    // follow it ("pkg --hash=…").
    std::size_t optionsAt = line.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '-' && (i == 0 || blank(line[i - 1]))) {
            optionsAt = i;
            break;
        }
    }
    const std::string_view requirement = stripped(line.substr(0, optionsAt));
    if (!requirement.empty()) out.named.push_back({Named::Kind::package, std::string(requirement)});
    if (optionsAt == line.size()) return;
    const auto words = ShellWords::split(line.substr(optionsAt), ShellWords::Splitter::shlex);
    if (!words) {
        out.unread = true;
        return;
    }
    // Each word names at most one: room for all of them is made at once, so
    // a long line's items are never copied into a doubled list (and short
    // lines still grow the list by doubling).
    if (const std::size_t room = out.named.capacity() - out.named.size(); words->size() > room)
        out.named.reserve(std::max(2 * out.named.capacity(), out.named.size() + words->size()));
    readWords(*words, 0, fileOptions, true, out);
}

}  // namespace

Read installArguments(const std::vector<std::string>& args, std::size_t from) {
    Read out;
    // A word names at most one: reserved once, the list grows no copies.
    if (from < args.size()) out.named.reserve(args.size() - from);
    readWords(args, from, installOptions, false, out);
    return out;
}

bool eachInstallArgument(const std::vector<std::string>& args, std::size_t from,
                         const std::function<bool(Named::Kind, std::string_view)>& visit) {
    bool unread = false;
    readWords(args, from, installOptions, false, unread, visit);
    return unread;
}

Read file(std::string_view text) {
    Read out;
    std::string logical;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A final backslash joins the next line, unless the line is a
        // comment.
        const std::string_view lead = stripped(line);
        if (line.ends_with('\\') && !lead.starts_with('#')) {
            logical.append(line.substr(0, line.size() - 1));
            if (at > text.size()) break;
            continue;
        }
        if (!logical.empty()) {
            logical.append(line);
            readLine(logical, out);
            logical.clear();
        } else {
            readLine(line, out);
        }
        if (end == text.size()) break;
    }
    if (!logical.empty()) readLine(logical, out);
    return out;
}

bool isLocal(std::string_view value) {
    if (const std::size_t at = value.find(" @ "); at != std::string_view::npos) return isLocal(stripped(value.substr(at + 3)));
    if (value.starts_with("file:")) return true;
    if (value.find("://") != std::string_view::npos) return false;
    if (value.starts_with('.') || value.starts_with('/') || value.starts_with('~')) return true;
    if (value.find('/') != std::string_view::npos || value.find('\\') != std::string_view::npos) return true;
    return isArchive(value);
}

bool isLocalLink(std::string_view value) {
    return value.starts_with("file:") || value.find("://") == std::string_view::npos;
}

bool isArchive(std::string_view name) {
    for (const std::string_view suffix : {".whl", ".tar.gz", ".tgz", ".zip", ".tar.bz2", ".tar", ".tar.xz", ".tbz"})
        if (name.ends_with(suffix)) return true;
    return false;
}

}  // namespace tarnu::PipRequirements
