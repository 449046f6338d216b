/*
 * Answers quickly whether git could run a hook in a project, without judging what the hook does. A
 * repository is found by walking up from a folder, its config files then decide which hooks folder
 * applies, and that folder is listed for entries git could execute. The answer is absent,
 * possible, or incomplete with a reason and perhaps the hooks found so far. One deadline runs
 * through all the steps, and doubt leads to possible or incomplete rather than absent.
 */
#include "repogate/verdicts/repo_git_hooks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/async/task.h"
#include "core/base/canonical_path.h"
#include "core/base/unicode.h"
#include "repo/git/git_config.h"
#include "repo/scan/repo_root_finding.h"
#include "repo/scan/scan_limits.h"

namespace tarnu::RepoGitHooks {

namespace {

using GitConfig::isBlank;

// Cancellation is tested first, so it wins when the deadline has passed as well. The reason is
// written only when the result is true.
bool stopped(Instant until, std::string& reason) {
    if (isCancelled()) {
        reason = "cancelled";
        return true;
    }
    if (ContinuousClock::now() >= until) {
        reason = "budget";
        return true;
    }
    return false;
}

// "." and ".." pieces resolved by text; links are not followed.
std::string standardised(std::string_view path) {
    // A ".." drops the piece before it and is ignored at the root, so "/a/./b/../c" becomes
    // "/a/c". The result always starts with a slash, even for relative input, and has none at its
    // end except for the root itself.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (piece == "..") {
            if (!pieces.empty()) pieces.pop_back();
        } else if (!piece.empty() && piece != ".") {
            pieces.push_back(piece);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto piece : pieces) {
        out += "/";
        out += piece;
    }
    return out.empty() ? "/" : out;
}

std::string joined(const std::string& folder, std::string_view name) {
    if (folder.ends_with('/')) return folder + std::string(name);
    return folder + "/" + std::string(name);
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string folderPath(const FileURL& url) { return standardised(url.path()); }

FileURL folderURL(const std::string& path) { return *FileURL::fromPath(path, true); }

// The slash added to the folder keeps "/work/proj2" from counting as inside "/work/proj".
bool below(const std::string& path, const std::string& folder) {
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    return path.starts_with(prefix);
}

std::optional<std::string> topPath(const std::string& from, const std::string& home) {
    std::string folder = standardised(from);
    const std::string homePath = standardised(home);
    for (;;) {
        // git walks past a ".git" folder that is no repository.
        if (RepoScanner::gitStopsAt(folder, true)) return folder;
        // Tested after the repository check, so the home folder itself can still be the top. The
        // root test ends the walk, since the parent of "/" is "/" again.
        if (folder == homePath || folder == "/") return std::nullopt;
        folder = parentOf(folder);
    }
}

std::string trimmed(std::string_view text) { return std::string(unicode::trimWhitespace(text)); }

}  // namespace

HooksSetting hooksSetting(std::string_view text) { return GitConfig::hooksSetting(text); }

FileRead read(const std::string& path, std::int64_t limit, bool noFollow) {
    // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular file test below
    // then turns away.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        // When links are followed, every failed open counts as missing. With noFollow set only a
        // path that does not exist does, so a refused link is reported as unreadable.
        if (!noFollow || errno == ENOENT || errno == ENOTDIR) return {FileRead::Kind::missing};
        return {FileRead::Kind::unreadable};
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > limit) {
        ::close(fd);
        return {FileRead::Kind::unreadable};
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The buffer was sized from fstat, so a file that has shrunk since then is trimmed to the
    // bytes that arrived.
    bytes.resize(got);
    return {FileRead::Kind::bytes, std::move(bytes)};
}

std::optional<FileURL> top(const FileURL& from, const FileURL& home) {
    const auto found = topPath(from.path(), home.path());
    if (!found) return std::nullopt;
    return folderURL(*found);
}

std::optional<Repo> repo(const std::string& at, const std::string& home) {
    const auto topFolder = topPath(at, home);
    if (!topFolder) return std::nullopt;
    const std::string entry = joined(*topFolder, ".git");
    struct stat status {};
    if (::stat(entry.c_str(), &status) != 0) return std::nullopt;
    std::string gitDir;
    if (S_ISDIR(status.st_mode)) {
        gitDir = entry;
    } else if (S_ISREG(status.st_mode)) {
        // A linked work tree has a ".git" file in place of a folder. In "/work/x", the text
        // "gitdir: ../main/.git/worktrees/x" leads to "/work/main/.git/worktrees/x"; a relative
        // path starts from the top folder.
        const auto file = read(entry, gitFileLimit, false);
        if (file.kind != FileRead::Kind::bytes || !unicode::isValidUtf8(file.bytes) ||
            !file.bytes.starts_with("gitdir:")) {
            return std::nullopt;
        }
        const std::string named = trimmed(std::string_view(file.bytes).substr(7));
        gitDir = standardised(named.starts_with('/') ? named : joined(*topFolder, named));
    } else {
        return std::nullopt;
    }
    // Without a "commondir" file both folders are the same. With one, a relative path starts from
    // the git folder, so "../.." in the example above gives "/work/main/.git".
    std::string commonDir = gitDir;
    const auto common = read(joined(gitDir, "commondir"), gitFileLimit, false);
    if (common.kind == FileRead::Kind::bytes && unicode::isValidUtf8(common.bytes)) {
        const std::string named = trimmed(common.bytes);
        commonDir = standardised(named.starts_with('/') ? named : joined(gitDir, named));
    }
    // Both paths can come from file contents, and a zero byte would end them early in any system
    // call.
    if (gitDir.find('\0') != std::string::npos || commonDir.find('\0') != std::string::npos) return std::nullopt;
    return Repo{folderURL(*topFolder), folderURL(commonDir), folderURL(gitDir)};
}

std::optional<Repo> repo(const FileURL& at, const FileURL& home) { return repo(at.path(), home.path()); }

Probe probe(const Repo& repo, const FileURL& home, const std::optional<FileURL>& templateHooks, Instant until) {
    const std::string topFolder = folderPath(repo.top);
    const std::string commonDir = folderPath(repo.commonDir);
    std::optional<std::string> hooksPath;
    // git runs hooks in the work tree `core.worktree` names, where a
    // relative hooks folder is found.
    std::string workTree = topFolder;
    // "config.worktree" lives in the work tree's own git folder: for a
    // linked work tree that is not the common folder.
    const std::pair<std::string, std::string_view> files[] = {{commonDir, "config"}, {folderPath(repo.gitDir), "config.worktree"}};
    // The order matters: a value in "config.worktree" replaces the one from "config". An include
    // ends the probe with possible, because the included file could name another hooks folder.
    for (const auto& [folder, name] : files) {
        const std::string file = joined(folder, name);
        std::string reason;
        if (stopped(until, reason)) return Probe::incomplete(std::string(configLabel), reason);
        const auto text = read(file, configLimit, false);
        if (text.kind == FileRead::Kind::missing) continue;
        if (text.kind == FileRead::Kind::unreadable) return Probe::possible();
        const auto setting = hooksSetting(unicode::repairUtf8(text.bytes));
        if (setting.hasInclude) return Probe::possible();
        if (setting.hooksPath) hooksPath = setting.hooksPath;
        if (setting.worktree) workTree = GitConfig::worktreeFolder(*setting.worktree, folder);
    }
    std::string hooks;
    // Placed as the scan places it; another user's home ("~user/") the
    // probe does not place: the full check reads it.
    if (!hooksPath) {
        hooks = joined(commonDir, "hooks");
    } else if (const auto folder = GitConfig::hooksFolder(*hooksPath, workTree, folderPath(home))) {
        hooks = standardised(*folder);
    } else {
        return Probe::possible();
    }
    std::string label;
    if (below(hooks, topFolder)) {
        // Cuts the top folder and its slash, so "/work/proj/.husky" is labelled ".husky". The root
        // is a lone slash, so only one character goes.
        label = hooks.substr(topFolder == "/" ? 1 : topFolder.size() + 1);
    } else {
        label = hooksPath ? "core.hooksPath" : ".git/hooks";
    }
    std::optional<std::string> templatePath;
    // A configured hooks folder is not compared with the template, as git copies template hooks
    // only into the default one.
    if (!hooksPath && templateHooks) templatePath = templateHooks->path();
    return listing(hooks, topFolder, label, hooksPath.has_value(), templatePath, until);
}

Probe listing(const std::string& hooks, const std::string& topFolder, const std::string& label, bool configured,
              const std::optional<std::string>& templateHooks, Instant until) {
    std::string stop;
    if (stopped(until, stop)) return Probe::incomplete(label, stop);
    if (hooks.find('\0') != std::string::npos) return Probe::incomplete(label, "unreadable");
    const auto canonical = CanonicalPath::real(hooks);
    if (!canonical) {
        // Saved at once, because the stat call below can overwrite errno. That second look
        // separates a folder that does not exist from one that cannot be resolved.
        const int error = errno;
        struct stat status {};
        if (::stat(hooks.c_str(), &status) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return Probe::absent();
            return Probe::incomplete(label, errno == EDEADLK ? "dataless" : "unreadable");
        }
        return Probe::incomplete(label, error == EDEADLK ? "dataless" : "unreadable");
    }
    if (stopped(until, stop)) return Probe::incomplete(label, stop);

    std::optional<std::string> reason;
    std::vector<std::string> names;
    DIR* folder = ::opendir(canonical->c_str());
    if (!folder) {
        if (errno == ENOENT || errno == ENOTDIR) return Probe::absent();
        reason = errno == EDEADLK ? "dataless" : "unreadable";
    } else {
        for (;;) {
            if (stopped(until, stop)) {
                reason = stop;
                break;
            }
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart, so it must be cleared before each call.
            errno = 0;
            const dirent* item = ::readdir(folder);
            if (!item) {
                if (errno != 0) reason = errno == EDEADLK ? "dataless" : "unreadable";
                break;
            }
            const std::string_view name = item->d_name;
            if (name == "." || name == "..") continue;
            // Tested before adding, so a folder with exactly the limit is still complete and one
            // more entry makes it incomplete. Sample files count towards the limit too.
            if (static_cast<std::int64_t>(names.size()) >= RepoScanner::terminalHookEntryLimit) {
                reason = "overCap";
                break;
            }
            names.emplace_back(name);
        }
        ::closedir(folder);
    }

    std::vector<FileURL> found;
    for (const auto& name : names) {
        // The first reason is kept. Running out of time here does not end the loop: the names
        // already read are still examined so that the partial result can list the hooks among
        // them.
        if (!reason && stopped(until, stop)) reason = stop;
        if (name.ends_with(".sample")) continue;
        const std::string entry = joined(*canonical, name);
        struct stat status {};
        if (::stat(entry.c_str(), &status) != 0) {
            if (errno != ENOENT && errno != ENOTDIR && !reason) reason = "unreadable";
            continue;
        }
        if (S_ISDIR(status.st_mode)) continue;
        if (::access(entry.c_str(), X_OK) != 0) {
            // EACCES is the normal answer for a file without execute permission, which git does
            // not run, so it is no gap in the listing.
            if (errno != ENOENT && errno != EACCES && errno != ENOTDIR && !reason) reason = "unreadable";
            continue;
        }
        if (templateHooks) {
            const auto ours = read(entry, hookCompareLimit, false);
            const auto shipped = read(joined(*templateHooks, name), hookCompareLimit, false);
            // A hook identical to the one in the template folder does not count as the project's
            // own.
            if (TemplateHook::sameAsTemplate(ours, shipped)) continue;
        }
        if (const auto url = FileURL::fromPath(entry, false)) found.push_back(*url);
        // One hook is enough for possible when the listing is complete. With a reason set, the
        // loop goes on to collect every hook for the prefix.
        if (!reason) break;
    }

    std::optional<Prefix> prefix;
    if (!found.empty()) {
        // Both sides are compared with links resolved, so a hooks folder linked to a place outside
        // the project gives no prefix.
        const auto topCanonical = CanonicalPath::real(topFolder);
        if (topCanonical && (*canonical == *topCanonical || below(*canonical, *topCanonical))) {
            prefix = Prefix{found, configured};
        }
    }
    if (reason) return Probe::incomplete(label, *reason, prefix);
    // A deadline passed during the work above makes the answer incomplete even if a hook was
    // found.
    if (stopped(until, stop)) return Probe::incomplete(label, stop, prefix);
    return found.empty() ? Probe::absent() : Probe::possible();
}

}  // namespace tarnu::RepoGitHooks
