/*
 * Decides which dependency values and requirement lines name a package on the project's own disk,
 * and turns each into a Target. npmTarget and requirementTarget strip the syntax around a path and
 * hand the bare path to pathTarget, which resolves it against the declaring file's folder and
 * leaves the folder unset for archives and for paths outside the project. A caller follows targets
 * that have a folder, passes the others to noteUnread, and calls noteTooMany once its count goes
 * past targetLimit.
 */
#include "repo/triggers/local_packages.h"

#include <algorithm>
#include <array>

#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_path_rules.h"
#include "rules/project-files/local_install_paths.h"

namespace tarnu::LocalPackages {
namespace {

namespace T = RepoGapTokens;
using RepoTriggers::startsAsPath;

// A carriage return goes along with the blanks, so a line from a file with CRLF endings compares
// like any other. A newline is kept.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Lowers ASCII letters of the text but not of the suffix, so the suffix must be passed in lower
// case: "x.TAR.GZ" matches ".tar.gz".
bool endsWithFolded(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t k = 0; k < suffix.size(); ++k) {
        char c = tail[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[k]) return false;
    }
    return true;
}

// Package archives the managers unpack and then build: what they run is
// inside, where the scan does not look.
bool isArchive(std::string_view path) {
    static constexpr std::array<std::string_view, 9> suffixes = {".tgz", ".tar.gz", ".tar", ".tar.bz2", ".tar.xz",
                                                                 ".zip", ".whl",    ".crate", ".tbz2"};
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return endsWithFolded(path, s); });
}

// "file:", "file://" (an absolute address) or "portal:" taken off.
std::optional<std::string_view> afterLocalScheme(std::string_view value, bool portal) {
    for (std::string_view scheme : {std::string_view("file:"), std::string_view("portal:")}) {
        if (scheme == "portal:" && !portal) continue;
        if (!value.starts_with(scheme)) continue;
        value.remove_prefix(scheme.size());
        if (value.starts_with("//")) value.remove_prefix(2);
        return value;
    }
    return std::nullopt;
}

}  // namespace

Target pathTarget(std::string_view folder, std::string_view spelled) {
    Target out{.spelled = std::string(spelled), .folder = std::nullopt};
    if (spelled.starts_with('/') || spelled.starts_with('~') || isArchive(spelled)) return out;
    const std::string n = RepoPathRules::normalize(RepoPathRules::joined(folder, spelled));
    // Tests the normalized path: "../b" spelled in "packages/a" becomes "packages/b" and passes,
    // while "../x" at the root still starts with ".." and gets no folder. The root itself
    // normalizes to an empty string and is checked as the plain name "x" instead, so "." yields
    // the folder "".
    if (n == ".." || n.starts_with("../") || !RepoPathRules::isContained(n.empty() ? std::string_view("x") : n))
        return out;
    out.folder = n;
    return out;
}

std::optional<Target> npmTarget(std::string_view folder, std::string_view value) {
    value = trimmed(value);
    if (value.starts_with("link:")) return std::nullopt;
    if (const auto rest = afterLocalScheme(value, true)) {
        if (rest->empty()) return std::nullopt;
        return pathTarget(folder, *rest);
    }
    // Without a scheme the value itself must look like a path, so "owner/repo" gives none here
    // although "file:vendor/x" is accepted above.
    if (!startsAsPath(value)) return std::nullopt;
    return pathTarget(folder, value);
}

std::vector<Target> npmTargets(std::string_view folder, const JSONObject& package) {
    std::vector<Target> out;
    // npm 7 and later install peers too, and run their scripts.
    for (std::string_view map : {"dependencies", "devDependencies", "optionalDependencies", "peerDependencies"}) {
        const JSONValue* member = package.find(map);
        const JSONObject* entries = member ? member->asObject() : nullptr;
        if (!entries) continue;
        for (const auto& [name, value] : entries->members()) {
            const std::string* text = value.asString();
            if (!text) continue;
            // Two entries are the same only when spelling and folder both agree. "file:./x" and
            // "./x" collapse into one, but "file:x" stays beside them; a caller that needs one
            // entry per folder has to compare folders.
            if (auto target = npmTarget(folder, *text); target && std::find(out.begin(), out.end(), *target) == out.end())
                out.push_back(std::move(*target));
        }
    }
    return out;
}

std::optional<Target> requirementTarget(std::string_view folder, std::string_view line) {
    // A hash opens a comment only at the start or after a space, so the fragment in "r.git#egg=x"
    // stays part of the address.
    if (const std::size_t hash = line.find(" #"); hash != std::string_view::npos) line = line.substr(0, hash);
    if (line.starts_with('#')) return std::nullopt;
    line = trimmed(line);
    for (std::string_view option : {std::string_view("--editable"), std::string_view("-e")}) {
        if (!line.starts_with(option)) continue;
        std::string_view rest = line.substr(option.size());
        // Keeps a longer option that merely begins with "--editable" from being read as it. The
        // line then still starts with a dash and is dropped below.
        if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t' && rest.front() != '=' && option == "--editable")
            continue;
        if (rest.starts_with('=')) rest.remove_prefix(1);
        line = trimmed(rest);
        break;
    }
    if (line.starts_with('-')) return std::nullopt;
    if (const std::size_t at = line.find(" @ "); at != std::string_view::npos) line = trimmed(line.substr(at + 3));
    // Cuts an environment marker: "pkg/sub ; python_version >= '3.8'" leaves "pkg/sub". This has
    // to follow the " @ " split, which needs the spaces.
    line = line.substr(0, line.find_first_of(" \t;"));
    if (const auto rest = afterLocalScheme(line, false)) line = *rest;
    else if (line.find("://") != std::string_view::npos) return std::nullopt;
    // Extras after the path: "./pkg[dev]".
    if (line.ends_with(']')) {
        if (const std::size_t open = line.rfind('['); open != std::string_view::npos) line = line.substr(0, open);
    }
    if (line.empty()) return std::nullopt;
    // A slash is enough here, unlike in npmTarget: "pkg/sub" is a folder, while "requests" is a
    // named requirement.
    if (!startsAsPath(line) && line.find('/') == std::string_view::npos) return std::nullopt;
    return pathTarget(folder, line);
}

void noteUnread(RepoSnapshot& s, const std::string& declaringFile, const Target& target, RepoMoment moment) {
    // The entry names the target, from the project's root where it can.
    std::string file = target.spelled;
    // A relative spelling is resolved from the declaring file's folder, so "./c.tgz" in the root
    // package file is listed as "c.tgz". The trigger text and both gaps keep the original
    // spelling.
    if (!file.starts_with('/') && !file.starts_with('~')) {
        const std::size_t slash = declaringFile.rfind('/');
        const std::string_view folder =
            slash == std::string::npos ? std::string_view() : std::string_view(declaringFile).substr(0, slash);
        file = RepoPathRules::normalize(RepoPathRules::joined(folder, file));
    }
    s.noteUnchecked({.file = file,
                     .reason = "unreadable",
                     .trigger = "installs a local package it could not read: " + target.spelled,
                     .moment = moment,
                     .count = std::nullopt});
    s.noteGap(std::string(T::runInputPrefix) + target.spelled);
    s.noteGap(std::string(T::requiredNoRetryPrefix) + target.spelled);
}

void noteTooMany(RepoSnapshot& s, const std::string& declaringFile, RepoMoment moment) {
    s.noteUnchecked({.file = declaringFile,
                     .reason = "fanOut",
                     .trigger = "installs more local packages than one check reads",
                     .moment = moment,
                     .count = static_cast<std::int64_t>(targetLimit)});
    // One gap names the declaring file for all the targets left out, without the no-retry gap that
    // noteUnread adds.
    s.noteGap(std::string(T::runInputPrefix) + declaringFile);
}

}  // namespace tarnu::LocalPackages
