// Where the project's git directories are, and the few reads a scan makes
// outside the project folder: whether an outside folder is there, the text of
// an outside file, the listing of an outside hooks folder. Each outside
// access asks the admission first and leaves a told answer, so the scan's
// fingerprint changes when what was seen outside changes.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "core/base/canonical_path.h"
#include "core/base/identity.h"
#include "core/base/unicode.h"
#include "repo/triggers/run_input.h"
#include "repo/git/git_config.h"
#include "repo/scan/repo_fingerprint.h"
#include "repo/scan/repo_outside_reads.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot_support.h"
#include "repo/workflow/dev_workflow_rules.h"

namespace tarnu::GitConfig {

namespace T = RepoGapTokens;
using snapshot_support::joinPath;

namespace {

constexpr std::string_view gitdirPrefix = "gitdir:";
constexpr std::size_t moduleFoldersExamined = 256;
constexpr std::size_t moduleDirsFound = 64;
// Names read from one outside hooks folder before the listing counts as cut.
constexpr std::size_t outsideNamesRead = 4096;

// An unset callback counts as not cancelled, so a snapshot without one runs to its end.
bool cancelled(const RepoSnapshot& snapshot) { return snapshot.caps.cancelled && snapshot.caps.cancelled(); }

std::string trimmed(std::string_view text) { return std::string(unicode::trimWhitespace(text)); }

// An absolute path with "." and ".." pieces and doubled or trailing slashes
// removed by text, links not followed.
std::string standardised(std::string_view path) {
    std::vector<std::string_view> kept;
    for (const auto piece : RepoPathRules::splitPath(path)) {
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // A ".." with nothing left to remove is dropped, so "/../a" gives "/a" and the result
            // can't climb above the root.
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(piece);
    }
    // A slash goes before each kept piece, so the result starts with "/" and carries no trailing
    // slash unless it is "/" itself: "/a//b/./c/../d" gives "/a/b/d".
    std::string out;
    for (const auto piece : kept) {
        out += '/';
        out.append(piece);
    }
    return out.empty() ? "/" : out;
}

// The value of a `.git` file's "gitdir:" line, trimmed; none without one.
std::optional<std::string> gitdirValue(const std::optional<std::string>& text) {
    // The prefix must be the very first text of the file. Anything else there, even a blank before
    // it, means no pointer.
    if (!text || !text->starts_with(gitdirPrefix)) return std::nullopt;
    return trimmed(std::string_view(*text).substr(gitdirPrefix.size()));
}

// What a listing got and how it ended. With opened false, error tells why the folder could not be
// opened. With opened true, a nonzero error means reading stopped part of the way and names holds
// what came before. cut marks a stop at the name limit or on cancellation.
struct Names {
    std::vector<std::string> names;
    bool opened = false;
    int error = 0;
    bool cut = false;
};

// The names of one outside folder. Under an admission the admitted canonical
// path is opened refusing every link; otherwise links on the way are
// followed but the folder itself is never a link.
Names listOutside(const std::string& path, bool admitted, const RepoSnapshot& snapshot) {
    Names out;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // The two calls report failure differently: openRefusingLinks hands back the negated error
    // number, which the next check turns round, while open leaves it in errno.
    const int fd = admitted ? RepoPathRules::openRefusingLinks(path, flags) : ::open(path.c_str(), flags | O_NOFOLLOW);
    if (fd < 0) {
        out.error = admitted ? -fd : (errno == 0 ? EIO : errno);
        return out;
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        // The error is kept before the close, which may overwrite errno. The descriptor still
        // belongs to this function here; once fdopendir succeeds the stream owns it and closedir
        // closes both.
        out.error = errno == 0 ? EIO : errno;
        ::close(fd);
        return out;
    }
    out.opened = true;
    for (;;) {
        if (cancelled(snapshot)) {
            out.cut = true;
            break;
        }
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each round so that a value left by an earlier call isn't taken for a
        // failed listing.
        errno = 0;
        const struct dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            out.error = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // The test comes before the name is added, so a folder with exactly 4096 names is complete
        // and a 4097th marks the listing as cut. The two dot names are skipped earlier and don't
        // count.
        if (out.names.size() >= outsideNamesRead) {
            out.cut = true;
            break;
        }
        out.names.emplace_back(unicode::repairUtf8(name));
    }
    ::closedir(stream);
    return out;
}

// Notes an outside file whose content went unchecked. The label serves both as the file and as the
// trigger, and the moment is always a git hook.
void noteUncheckedInput(RepoSnapshot& snapshot, const std::string& label, const std::string& reason) {
    Reachability::noteUnreadRunInput(
        snapshot, {.file = label, .reason = reason, .trigger = label, .moment = RepoMoment::gitHook, .count = std::nullopt},
        false);
}

}  // namespace

// outsideGitDirs puts these words into snapshot.told, so rewording one changes what is told even
// when nothing outside has changed.
std::string_view toString(Presence presence) {
    switch (presence) {
        case Presence::missing: return "missing";
        case Presence::readable: return "readable";
        case Presence::unreadable: return "unreadable";
    }
    return "missing";
}

// Turns a path from a git file into a normalised path below the project's top, or none if it leads
// elsewhere. The base applies to relative values only: "../a" from base "x" becomes "a", while
// "../../a" becomes "../a" and is turned down. A leading "~" is turned down too, since home
// folders aren't expanded here.
std::optional<std::string> projectPath(std::string_view value, std::string_view base, const RepoSnapshot& snapshot) {
    if (value.empty() || value.starts_with('~')) return std::nullopt;
    std::string relative;
    // git runs hooks and reads its settings at the work tree's top: its own
    // working folder there is the project's top, not the checker's.
    static constexpr std::string_view workingFolder = "/proc/self/cwd/";
    // This must be tested before the general absolute case, which would look for the literal path
    // under the root and find none. "/proc/self/cwd/hooks" gives "hooks", whatever the base.
    if (value.starts_with(workingFolder)) {
        relative = RepoPathRules::normalize(value.substr(workingFolder.size()));
    } else if (value.starts_with('/')) {
        // "/a/../root/x" is under the root as "/root/x" is.
        const std::string absolute = "/" + RepoPathRules::normalize(value);
        const auto under = [&](const std::string& root) -> std::optional<std::string_view> {
            // The closing slash keeps "/p/root2" from passing as a path under "/p/root". It also
            // means the root itself doesn't match, so naming the project's top gives none.
            const std::string prefix = root.ends_with('/') ? root : root + "/";
            if (!std::string_view(absolute).starts_with(prefix)) return std::nullopt;
            return std::string_view(absolute).substr(prefix.size());
        };
        // The project may be spelled through either of two roots, as opened or with links
        // resolved, so a value that misses the first is tried against the second.
        auto rest = under(snapshot.rootPath);
        if (!rest) rest = under(snapshot.realRoot);
        if (!rest) return std::nullopt;
        relative = std::string(*rest);
    } else {
        relative = base.empty() ? std::string(value) : std::string(base) + "/" + std::string(value);
        relative = RepoPathRules::normalize(relative);
    }
    relative = RepoPathRules::normalize(relative);
    // After normalising, ".." pieces can only remain at the front, so these tests are enough to
    // catch a path that climbs out. An empty result is the project's top itself and also gives
    // none.
    if (relative.empty() || relative == ".." || relative.starts_with("../")) return std::nullopt;
    return relative;
}

// Finds submodule git dirs breadth first below one git dir. A submodule name may contain slashes,
// so a folder without a config file isn't a git dir but may lead to one: for "modules/a/b/config"
// the folder "a" is passed through and "a/b" is found.
std::vector<std::string> moduleGitDirs(const std::string& gitDir, RepoSnapshot& snapshot) {
    std::deque<std::string> queue;
    for (auto& folder : snapshot.listRunInput(RepoPathRules::normalize(gitDir + "/modules"), true))
        queue.push_back(std::move(folder));
    std::vector<std::string> found;
    std::size_t examined = 0;
    // Both limits hold for one call, so a worktree's own git dir and its common dir each get their
    // own 256 folders and 64 finds. The first limit counts the folders passed through as well as
    // those found.
    while (!queue.empty() && examined < moduleFoldersExamined && found.size() < moduleDirsFound) {
        const std::string entry = std::move(queue.front());
        queue.pop_front();
        ++examined;
        std::string below = entry;
        // In a git dir only its "modules" folder can hold further submodules, so the search moves
        // there and doesn't walk through objects, refs and the like.
        if (snapshot.exists(RepoPathRules::normalize(entry + "/config"))) {
            found.push_back(entry);
            below = RepoPathRules::normalize(entry + "/modules");
        }
        for (auto& folder : snapshot.listRunInput(below, true)) queue.push_back(std::move(folder));
    }
    return found;
}

// Lists the git dirs inside the project in a fixed order: the one ".git" names, its common dir if
// that differs, then the submodules of each. A pointer that leaves the project adds nothing here;
// outsideGitDirs follows it.
std::vector<std::string> gitDirs(RepoSnapshot& snapshot) {
    // The first answer is kept for the snapshot's life, an empty one included, so later callers
    // see the same list without new reads.
    if (snapshot.observedGitDirs) return *snapshot.observedGitDirs;
    std::vector<std::string> dirs;
    const auto dotGit = snapshot.read(".git", pointerLimit);
    if (dotGit) {
        if (const auto v = gitdirValue(dotGit)) {
            if (auto p = projectPath(*v, "", snapshot)) dirs.push_back(std::move(*p));
        }
    } else if (snapshot.isDirectory(".git")) {
        dirs.push_back(".git");
    }
    if (!dirs.empty()) {
        const std::string first = dirs.front();
        // A linked worktree's git dir names the shared one in "commondir", relative to itself:
        // "../.." in "main/.git/worktrees/w" gives "main/.git".
        if (const auto text = snapshot.read(RepoPathRules::normalize(first + "/commondir"), pointerLimit)) {
            // A commondir of "." leads back to the same folder. The search keeps it from being
            // listed twice, which would also list its submodules twice.
            if (auto common = projectPath(trimmed(*text), first, snapshot);
                common && std::find(dirs.begin(), dirs.end(), *common) == dirs.end()) {
                dirs.push_back(std::move(*common));
            }
        }
        // The loop appends to dirs, which may move its storage, so it walks a copy. The copy also
        // keeps found submodules from being searched again, as moduleGitDirs has already gone into
        // them.
        const std::vector<std::string> tops = dirs;
        for (const auto& dir : tops) {
            for (auto& module : moduleGitDirs(dir, snapshot)) dirs.push_back(std::move(module));
        }
    }
    snapshot.observedGitDirs = dirs;
    return dirs;
}

// Builds two names for one outside place: path, which is opened, and label, which is shown. A
// relative value keeps a relative label if its base label is relative, so "hooks" under
// "/p/w/.git" labelled "../w/.git" is shown as "../w/.git/hooks".
Outside outside(std::string_view value, std::string_view basePath, std::string_view baseLabel) {
    Outside out;
    const bool absolute = value.starts_with('/');
    const std::string joined = absolute ? std::string(value) : joinPath(basePath, value);
    // Under an admission the joined path goes on with its "." and ".." pieces for the admission to
    // judge. Without one they are removed by text here.
    out.path = RepoOutsideReads::admissionBound() ? joined : standardised(joined);
    if (absolute) {
        out.label = standardised(value);
    } else if (baseLabel.starts_with('/')) {
        out.label = standardised(std::string(baseLabel) + "/" + std::string(value));
    } else {
        out.label = RepoPathRules::normalize(baseLabel.empty() ? std::string(value)
                                                               : std::string(baseLabel) + "/" + std::string(value));
    }
    return out;
}

// The counterpart of gitDirs for a ".git" file that points out of the project: at most the
// pointed-to git dir and its common dir. refused tells the caller that a named place could not be
// looked at, which differs from there being none.
OutsideDirs outsideGitDirs(RepoSnapshot& snapshot) {
    // isLink also leaves a told answer, so this runs even for projects with no pointer file. A
    // linked ".git" yields no outside dirs.
    if (TriggerMap::isLink(".git", snapshot)) return {};
    const auto v = gitdirValue(snapshot.read(".git", pointerLimit));
    if (!v || v->empty()) return {};
    if (projectPath(*v, "", snapshot)) return {};
    if (v->starts_with('~')) return {{}, true};
    const Outside dir = outside(*v, snapshot.rootPath, "");
    const Presence here = presence(dir.path, snapshot);
    // Told before the returns below, so a folder that is missing now and appears later changes the
    // fingerprint.
    snapshot.told["presence|" + dir.path] = std::string(toString(here));
    if (here == Presence::missing) return {};
    if (here == Presence::unreadable) return {{}, true};
    OutsideDirs out{{dir}, false};
    if (const auto text = readOutside(dir.path + "/commondir", pointerLimit, snapshot)) {
        const std::string common = trimmed(*text);
        if (!common.empty()) {
            const Outside shared = outside(common, dir.path, dir.label);
            const Presence there = presence(shared.path, snapshot);
            snapshot.told["presence|" + shared.path] = std::string(toString(there));
            // An unreadable common dir sets refused but keeps the worktree's own dir in the list.
            // A missing one, or one equal to the dir already listed, adds nothing.
            if (there == Presence::unreadable) {
                out.refused = true;
            } else if (there == Presence::readable && shared.path != dir.path) {
                out.dirs.push_back(shared);
            }
        }
    }
    return out;
}

// Tells whether a folder can be used. A refusal by the admission counts as unreadable, not
// missing, so callers don't take "not allowed to look" for "nothing there".
Presence presence(const std::string& folder, RepoSnapshot& snapshot) {
    const auto answer = RepoOutsideReads::resolve(folder, true, snapshot);
    if (std::holds_alternative<RepoOutsideReads::Answer::Absent>(answer.value)) return Presence::missing;
    if (std::holds_alternative<RepoOutsideReads::Answer::Refused>(answer.value)) return Presence::unreadable;
    const std::string& path = std::get<RepoOutsideReads::Answer::Path>(answer.value).path;
    const auto status = snapshot_support::followedStatus(path);
    if (!status.ok()) return status.missing() ? Presence::missing : Presence::unreadable;
    // Something other than a folder at this path counts as missing.
    if (!S_ISDIR(status.st.st_mode)) return Presence::missing;
    // Listing a folder needs the read permission and reaching the files in it needs the search
    // permission, so one without the other is unreadable.
    return ::access(path.c_str(), R_OK | X_OK) == 0 ? Presence::readable : Presence::unreadable;
}

// Builds the answer itself instead of asking resolve, and leaves neither a stamp nor a told
// answer. A read that must count towards the fingerprint goes through readOutside.
std::optional<std::string> readRegularFile(const std::string& path, std::int64_t limit) {
    return RepoOutsideReads::readFile(RepoOutsideReads::Answer::Path{path}, limit);
}

// Reads one outside file in a set order: cancellation, admission, stamp, read, record. A non-empty
// label asks for a failed read to be noted as unchecked input; a file that is absent is not noted.
std::optional<std::string> readOutside(const std::string& path, std::int64_t limit, RepoSnapshot& snapshot,
                                       const std::string& label) {
    if (cancelled(snapshot)) {
        snapshot.noteGap(std::string(T::cancelled));
        return std::nullopt;
    }
    const auto answer = RepoOutsideReads::resolve(path, false, snapshot);
    const auto* admitted = std::get_if<RepoOutsideReads::Answer::Path>(&answer.value);
    if (admitted == nullptr) {
        if (!label.empty() && std::holds_alternative<RepoOutsideReads::Answer::Refused>(answer.value))
            noteUncheckedInput(snapshot, label, "unreadable");
        return std::nullopt;
    }
    const std::string& opened = admitted->admitted ? *admitted->admitted : admitted->path;
    // Stamped before the read. If the file changes in between, the stamp is the older one and no
    // longer matches later; stamping afterwards would tie the new stamp to the old text.
    stampOutside(opened, snapshot);
    auto bytes = RepoOutsideReads::readFile(*admitted, limit);
    if (!bytes) {
        // A file that is simply not there (a worktree without its own
        // settings file) is no failure to read.
        const auto status = snapshot_support::linkStatus(opened);
        const bool missing = status.missing();
        if (admitted->admitted && !missing) snapshot.noteGap(std::string(T::outsideGitUnreadable));
        if (!missing && !label.empty()) {
            // Only a regular file strictly larger than the limit is put down as over the cap; one
            // of exactly the limit's size failed for some other reason.
            const bool large = status.ok() && S_ISREG(status.st.st_mode) && status.st.st_size > limit;
            noteUncheckedInput(snapshot, label, large ? "overCap" : "unreadable");
        }
        // The absence of content is recorded as well, so a file that turns up or becomes readable
        // later changes the fingerprint.
        snapshot.recordRead("outside", path, std::nullopt);
        return std::nullopt;
    }
    // The bytes are recorded as read and only the returned text is repaired, so two files that
    // differ only in invalid UTF-8 are still handed over as different.
    snapshot.recordRead("outside", path, *bytes);
    return unicode::repairUtf8(*bytes);
}

namespace {

// An outside folder as a path relative to the project's real root (made
// canonical first); none for a folder inside the project, which the
// project's own reads stamp.
std::optional<std::string> relativeOutside(const std::string& folderPath, const RepoSnapshot& snapshot) {
    if (snapshot.realRoot.empty()) return std::nullopt;
    const auto folder = CanonicalPath::real(folderPath);
    if (!folder) return std::nullopt;
    std::vector<std::string_view> from, to;
    for (const auto piece : RepoPathRules::splitPath(snapshot.realRoot)) {
        if (!piece.empty()) from.push_back(piece);
    }
    for (const auto piece : RepoPathRules::splitPath(*folder)) {
        if (!piece.empty()) to.push_back(piece);
    }
    // Whole pieces are compared, so "/p/root2" shares only "p" with "/p/root". For the root
    // "/p/root" and the folder "/p/w/.git" one piece is shared, which gives one ".." and then
    // "w/.git": "../w/.git".
    std::size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
    // All of the root's pieces matched, so the folder is the root or lies in it. Past this point
    // at least one ".." is written, which is why the second loop can put a slash first.
    if (common == from.size()) return std::nullopt;
    std::string relative;
    for (std::size_t i = common; i < from.size(); ++i) relative += relative.empty() ? ".." : "/..";
    for (std::size_t i = common; i < to.size(); ++i) {
        relative += '/';
        relative.append(to[i]);
    }
    return relative;
}

// Paths are relative to the project's root, ".." pieces included. emplace leaves an existing stamp
// alone, so the first look at a path is the one that counts.
void stampRelative(const std::vector<std::string>& paths, RepoSnapshot& snapshot) {
    for (auto& [stamped, line] : RepoScanner::stamps(paths, snapshot.root, snapshot.weakTimes))
        snapshot.stamps.emplace(stamped, std::move(line));
}

}  // namespace

void stampOutside(const std::string& path, RepoSnapshot& snapshot) {
    // The folder is made canonical and the last name kept, so a link there
    // is stamped as the link it is.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    // For a path such as "/x" the part before the slash is empty, so the folder is given as "/".
    const auto folder = relativeOutside(slash == 0 ? std::string("/") : path.substr(0, slash), snapshot);
    if (!folder) return;
    const std::string relative = *folder + "/" + path.substr(slash + 1);
    if (!snapshot.stamps.contains(relative)) stampRelative({relative}, snapshot);
}

// Expands "~" and "~user" at the front and returns other values unchanged. None means that no
// usable home folder was found.
std::optional<std::string> expandHome(std::string_view value) {
    if (!value.starts_with('~')) return std::string(value);
    const std::size_t slash = value.find('/');
    // The count is the slash's position less the "~": in "~git/hooks" the slash is at 4, so three
    // characters from position 1 give "git". Without a slash the whole rest is the user and
    // nothing follows the home folder.
    const std::string_view user = value.substr(1, slash == std::string_view::npos ? value.npos : slash - 1);
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : value.substr(slash);
    std::string home;
    if (user.empty()) {
        home = TarnuIdentity::homeFolder().string();
    } else {
        struct passwd entry {};
        struct passwd* found = nullptr;
        // getpwnam_r puts the strings that entry points to in this buffer, so the home folder is
        // copied into home before the buffer goes. An unknown user returns 0 with found left null,
        // hence both tests below.
        std::vector<char> buffer(16384);
        const std::string name(user);
        if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
            found->pw_dir == nullptr)
            return std::nullopt;
        home = found->pw_dir;
    }
    if (!home.starts_with('/')) return std::nullopt;
    while (home.size() > 1 && home.ends_with('/')) home.pop_back();
    return home + std::string(rest);
}

// Reads a project file that a hook runs and notes it if the read failed. A path with no recorded
// failure gives none without a note, and so does a cancelled read, which says nothing about the
// file.
std::optional<std::string> readRunInput(const std::string& path, const std::string& trigger, RepoSnapshot& snapshot) {
    const std::string n = RepoPathRules::normalize(path);
    if (auto text = snapshot.read(n, std::nullopt, true)) return text;
    // Failures are looked up under the normalised path, the same one given to read; the caller's
    // spelling could miss the entry.
    const auto failed = snapshot.failures.find(n);
    if (failed == snapshot.failures.end()) return std::nullopt;
    if (failed->second == RepoSnapshot::Failure::cancelled) return std::nullopt;
    Reachability::noteUnreadRunInput(snapshot,
                                     {.file = n,
                                      .reason = std::string(RepoSnapshot::toString(failed->second)),
                                      .trigger = trigger,
                                      .moment = RepoMoment::gitHook,
                                      .count = std::nullopt},
                                     failed->second != RepoSnapshot::Failure::budget);
    return std::nullopt;
}

// Reads git's hooks from an outside folder: resolve, stamp the hook names, list, tell a digest of
// the names, then read the hook files. incomplete means that some hook may not have been seen; a
// missing folder is complete and empty.
OutsideHooks outsideHookFiles(const std::string& folder, const std::string& label, RepoSnapshot& snapshot) {
    if (cancelled(snapshot)) {
        snapshot.noteGap(std::string(T::cancelled));
        return {};
    }
    const std::string listKey = "outsideList|" + folder;
    const auto answer = RepoOutsideReads::resolve(folder, true, snapshot);
    if (std::holds_alternative<RepoOutsideReads::Answer::Refused>(answer.value)) return {{}, true};
    const auto* admitted = std::get_if<RepoOutsideReads::Answer::Path>(&answer.value);
    if (admitted == nullptr) {
        snapshot.told[listKey] = "-";
        return {};
    }
    const bool underAdmission = admitted->admitted.has_value();
    // Every name git runs there is stamped, there or not, so a hook added
    // later no longer matches a cached verdict.
    if (const auto relative = relativeOutside(underAdmission ? *admitted->admitted : admitted->path, snapshot)) {
        std::vector<std::string> paths;
        for (const auto& name : DevWorkflowRules::hookNames()) paths.push_back(*relative + "/" + name);
        // Paths already stamped are dropped so they aren't looked up again.
        std::erase_if(paths, [&](const std::string& path) { return snapshot.stamps.contains(path); });
        stampRelative(paths, snapshot);
    }
    Names listed = listOutside(admitted->path, underAdmission, snapshot);
    if (!listed.opened) {
        snapshot.told[listKey] = "-";
        // The folder can be gone although resolve gave a path. That counts as absent; other
        // errors, such as a denied permission, leave the result incomplete.
        const bool missing = listed.error == ENOENT || listed.error == ENOTDIR;
        if (missing) return {};
        if (underAdmission) snapshot.noteGap(std::string(T::outsideGitUnreadable));
        return {{}, true};
    }
    std::vector<std::string> names;
    for (auto& name : listed.names) {
        // Hidden names and samples are left out before the digest, so adding or removing one
        // doesn't change the told listing.
        if (name.starts_with('.') || name.ends_with(".sample")) continue;
        names.push_back(std::move(name));
    }
    // readdir gives names in no fixed order. Without sorting, the digest could change for an
    // unchanged folder, and so could the choice of files kept under the read limit.
    std::sort(names.begin(), names.end());
    // The digest is taken before the filter below, so it also covers helper scripts that aren't
    // named as hooks.
    snapshot.told[listKey] = RepoScanner::partsDigest(names);
    // Only a file named as one of git's hooks is run by git; the others are
    // reached through the hooks that run them.
    std::erase_if(names, [](const std::string& name) { return !DevWorkflowRules::hookNames().contains(name); });
    OutsideHooks out;
    // The size here counts hook names only, so a folder full of helpers doesn't become incomplete
    // through the read limit.
    out.incomplete = listed.cut || listed.error != 0 || names.size() > outsideHookFilesRead;
    const std::size_t count = std::min(names.size(), outsideHookFilesRead);
    for (std::size_t i = 0; i < count; ++i) {
        const Outside file = outside(names[i], folder, label);
        auto text = readOutside(file.path, snapshot.caps.runPathFile, snapshot, file.label);
        // One failed hook marks the result incomplete and the others are still read. As the label
        // is not empty here, readOutside notes the reason itself.
        if (!text) {
            out.incomplete = true;
            continue;
        }
        out.files.push_back({file.path, file.label, std::move(*text)});
    }
    return out;
}

}  // namespace tarnu::GitConfig

namespace tarnu::TriggerMap {

// Looks at the path itself without following a link. Both answers are told, and a path whose
// status can't be had counts as no link.
bool isLink(const std::string& path, RepoSnapshot& snapshot) {
    const auto status = snapshot_support::linkStatus(snapshot_support::joinPath(snapshot.rootPath, path));
    const bool link = status.ok() && S_ISLNK(status.st.st_mode);
    snapshot.told["isLink|" + path] = link ? "1" : "0";
    return link;
}

}  // namespace tarnu::TriggerMap
