// The strict re-read of a project's git configuration, made while a git
// command waits: a snapshot of its own over only the files git would read,
// through an opener that refuses links anywhere in a path, within 0.2
// seconds, 32 files of 256 KiB and 2 MiB in all. It answers clear only when
// it is certain; every doubt is inconclusive.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/async/task.h"
#include "repo/git/git_config.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot_support.h"

namespace tarnu::GitConfig {

namespace {

constexpr std::size_t filesRead = 32;
// Compared with the length of the include chain, which is 0 for a top file: ten nested includes
// below it are followed, and an eleventh leaves a gap.
constexpr std::size_t deepestChain = 10;
// The blank is part of the match, so "gitdir:sub/.git" is refused rather than read leniently.
constexpr std::string_view strictGitdirPrefix = "gitdir: ";

RepoSnapshotCaps rereadCaps(std::function<bool()> cancelled) {
    auto caps = RepoSnapshotCaps::standard(std::move(cancelled));
    caps.perFile = 524'288;
    caps.totalBytes = 2'097'152;
    return caps;
}

// The other value also covers a failed status call, so that an error is never mistaken for
// absence.
enum class Kind { missing, folder, regular, other };

// Missing and unreadable stay apart because walk passes over a missing file, while an unreadable
// one rules out a clear answer.
struct ReadResult {
    enum class Kind { text, missing, unreadable };
    Kind kind = Kind::missing;
    std::string text{};
};

struct Rereading {
    RepoSnapshot& s;
    Instant deadline;
    // Once set, gap stays set but does not stop the walk: a command found later still answers
    // stillRuns, which outranks inconclusive.
    bool gap = false;
    bool runs = false;
    // Shared by all the top files and their includes, and not reset between git directories.
    std::size_t files = 0;

    bool late() const { return s.clock.now() >= deadline; }

    // Without follow, a link is reported as other even when it leads to a folder; gitDirs relies
    // on this to turn away a linked .git.
    Kind kind(const std::string& path, bool follow) const {
        const std::string absolute = snapshot_support::joinPath(s.rootPath, path);
        const auto status = follow ? snapshot_support::followedStatus(absolute) : snapshot_support::linkStatus(absolute);
        if (!status.ok()) return status.missing() ? Kind::missing : Kind::other;
        if (S_ISDIR(status.st.st_mode)) return Kind::folder;
        if (S_ISREG(status.st.st_mode)) return Kind::regular;
        return Kind::other;
    }

    // The snapshot gives no text both for an absent file and for a failed read. It counts as
    // missing only when no failure was recorded and nothing, not even a dangling link, stands at
    // the path.
    ReadResult read(const std::string& path, std::int64_t limit) {
        const std::string n = RepoPathRules::normalize(path);
        if (auto text = s.read(n, limit)) return {ReadResult::Kind::text, std::move(*text)};
        if (s.failures.contains(n) || kind(n, false) != Kind::missing) return {ReadResult::Kind::unreadable};
        return {ReadResult::Kind::missing};
    }

    // Places a path from a pointer, commondir or include inside the project, relative to base. It
    // gives none for an empty value and for forms that need expanding, such as "~/x", instead of
    // expanding them.
    std::optional<std::string> resolve(std::string_view value, std::string_view base) const {
        if (value.empty() || value.starts_with('~') || value.find('\0') != std::string_view::npos ||
            value.starts_with(":(") || value.find("%(") != std::string_view::npos)
            return std::nullopt;
        // Any ".." is refused, even one that would stay inside the project: through a linked
        // folder, the text alone does not tell where it leads.
        for (const auto piece : RepoPathRules::splitPath(value)) {
            if (piece == "..") return std::nullopt;
        }
        return projectPath(value, base, s);
    }

    // Gives the git directory, followed by the common directory when that is a different one. None
    // means a doubt, and reread then answers inconclusive without reading any configuration.
    std::optional<std::vector<std::string>> gitDirs() {
        std::string dir;
        switch (kind(".git", false)) {
            case Kind::folder: dir = ".git"; break;
            case Kind::regular: {
                const auto pointer = read(".git", pointerLimit);
                if (pointer.kind != ReadResult::Kind::text || !pointer.text.starts_with(strictGitdirPrefix))
                    return std::nullopt;
                const auto v = pointerValue(std::string_view(pointer.text).substr(strictGitdirPrefix.size()));
                if (!v) return std::nullopt;
                auto resolved = resolve(*v, "");
                if (!resolved) return std::nullopt;
                dir = std::move(*resolved);
                break;
            }
            default: return std::nullopt;
        }
        // Links are followed here because a pointer may name a folder through one; the target must
        // exist and be a folder.
        if (kind(dir, true) != Kind::folder) return std::nullopt;
        std::vector<std::string> dirs{dir};
        // A missing commondir is the ordinary case of a repository that stands alone, so only an
        // unreadable one is a doubt.
        const auto common = read(dir + "/commondir", pointerLimit);
        if (common.kind == ReadResult::Kind::unreadable) return std::nullopt;
        if (common.kind == ReadResult::Kind::text) {
            const auto v = pointerValue(common.text);
            if (!v) return std::nullopt;
            // Relative to the git directory, not the project top: "main" in w/commondir gives
            // w/main.
            auto resolved = resolve(*v, dir);
            if (!resolved || kind(*resolved, true) != Kind::folder) return std::nullopt;
            if (*resolved != dir) dirs.push_back(std::move(*resolved));
        }
        // Submodule repositories keep configurations of their own under modules, which walk does
        // not read, so anything at that path is a doubt.
        for (const auto& d : dirs) {
            if (kind(RepoPathRules::normalize(d + "/modules"), false) != Kind::missing) return std::nullopt;
        }
        return dirs;
    }

    // Reads one file, then its includes depth first. The chain holds only the files now being
    // read, so a cycle is caught, while a file that two siblings include is simply read twice.
    void walk(const std::string& file, std::vector<std::string>& chain) {
        if (runs) return;
        if (chain.size() > deepestChain || std::find(chain.begin(), chain.end(), file) != chain.end() ||
            files >= filesRead || late()) {
            gap = true;
            return;
        }
        // Counted before the read, so missing files use up the limit too.
        ++files;
        const auto got = read(file, outsideConfigLimit);
        if (got.kind == ReadResult::Kind::missing) return;
        if (got.kind == ReadResult::Kind::unreadable || !isStrict(got.text)) {
            gap = true;
            return;
        }
        // Includes are followed only after the whole file is parsed, so a command anywhere in it
        // decides before any include is opened.
        std::vector<std::string> includes;
        parseEach(got.text, [&](std::string_view key, std::string_view value) {
            if (runs) return;
            if (runsCommand(key, value)) {
                runs = true;
            } else if (isInclude(key)) {
                includes.emplace_back(value);
            }
        });
        if (runs) return;
        const std::size_t slash = file.rfind('/');
        // An include is relative to the folder of the file that names it: ".git/config" gives
        // ".git", and a file at the top gives an empty base.
        const std::string base = slash == std::string::npos ? std::string() : file.substr(0, slash);
        chain.push_back(file);
        for (const auto& include : includes) {
            const auto resolved = resolve(include, base);
            if (!resolved) {
                gap = true;
                continue;
            }
            walk(*resolved, chain);
            if (runs) break;
        }
        // Taken off again so that the next sibling include does not look like a cycle.
        chain.pop_back();
    }
};

}  // namespace

// The order of the checks matters: a command found answers at once, and clear is left for last,
// after gaps, skipped reads, cancellation and the deadline have each been ruled out.
RepoGitConfigRead reread(const FileURL& root, Instant deadline, const RepoSnapshot::OpenHook& opener,
                         const Clock* clock, std::function<bool()> cancelled) {
    if (!cancelled) cancelled = [] { return isCancelled(); };
    const Clock& c = clock ? *clock : Clock::system();
    const auto caps = rereadCaps(cancelled);
    const Instant now = c.now();
    auto creation = RepoSnapshot::creationFor(root.standardized(), caps, now, deadline);
    creation.opener = opener;
    creation.clock = &c;
    RepoSnapshot snapshot(std::move(creation));
    Rereading state{snapshot, deadline};
    const auto dirs = state.gitDirs();
    if (!dirs) return RepoGitConfigRead::inconclusive;
    for (const auto& dir : *dirs) {
        // Both names are tried in each directory without looking at the setting that turns
        // config.worktree on; a missing one does no harm.
        for (const std::string_view name : {"config", "config.worktree"}) {
            std::vector<std::string> chain;
            state.walk(RepoPathRules::normalize(dir + "/" + std::string(name)), chain);
            if (state.runs) return RepoGitConfigRead::stillRuns;
        }
    }
    if (state.gap || !snapshot.skipped.empty()) return RepoGitConfigRead::inconclusive;
    if (caps.cancelled()) {
        snapshot.noteGap(std::string(RepoGapTokens::cancelled));
        return RepoGitConfigRead::inconclusive;
    }
    // Checked once more because the last read may have ended after the deadline.
    if (state.late()) return RepoGitConfigRead::inconclusive;
    return RepoGitConfigRead::clear;
}

}  // namespace tarnu::GitConfig

namespace tarnu::RepoScanner {

// The deadline is fixed before any work starts, so building the snapshot counts against the time
// as well.
RepoGitConfigRead rereadGitConfig(const FileURL& root) {
    const Instant deadline = ContinuousClock::now() + GitConfig::rereadTime;
    return GitConfig::reread(root, deadline, RepoSnapshot::defaultOpener);
}

}  // namespace tarnu::RepoScanner
