/*
 * Stores the user's skips as JSON in the defaults and decides whether a project falls under one of
 * them. Directories are recognised by inode and birth time as well as by path, so a new folder at
 * an old path does not inherit a skip. A loaded list may be narrowed to a folder scope and is then
 * made into an Index, which keeps the recorded roots by identity and, apart from them, the skips
 * that take in new projects. A question to the index reads the disk again, so its answer follows
 * the folders as they are now.
 */
#include "repogate/guard/repo_skips.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/base/json_nesting.h"
#include "core/base/unicode.h"
#include "platform/defaults.h"
#include "repogate/guard/repo_guard_paths.h"
#include "repogate/installers/checkup_folder_scope.h"

namespace tarnu {
namespace {

using json = nlohmann::json;
using Paths = RepoGuardPaths;

// The status of a path by statx, with its birth time when the file system
// keeps one.
struct Status {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint32_t mode = 0;
    std::uint64_t size = 0;
    // Tells a missing birth time from one of 0; both leave the status unborn.
    bool hasBirth = false;
    std::int64_t birth = 0;
    std::int64_t birthNanos = 0;

    bool isDirectory() const { return (mode & S_IFMT) == S_IFDIR; }
    bool isRegular() const { return (mode & S_IFMT) == S_IFREG; }
    // A birth time that is there and not 0.
    bool born() const { return hasBirth && (birth != 0 || birthNanos != 0); }
    // For two statuses read at about the same time. The device belongs in the comparison because
    // inode numbers repeat from one file system to another.
    bool sameNode(const Status& other) const {
        return dev == other.dev && ino == other.ino && (mode & S_IFMT) == (other.mode & S_IFMT);
    }
    // For a status against a stored identity. The device number is not compared, since it can
    // change when a volume is mounted again; the birth time tells a reused inode number apart.
    bool matches(const RepoSkip::Identity& id) const {
        return ino == id.ino && birth == id.birth && birthNanos == id.birthNanos;
    }
};

std::optional<Status> statusOf(const std::string& path, bool follow) {
    // A path with an embedded zero byte would be cut short by c_str() and a different file
    // examined.
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    struct statx sx {};
    const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    // A failed call gives no status, whether the path is missing or cannot be reached; callers do
    // not learn which.
    if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
    Status out;
    out.dev = static_cast<std::uint64_t>(::makedev(sx.stx_dev_major, sx.stx_dev_minor));
    out.ino = sx.stx_ino;
    out.mode = sx.stx_mode;
    out.size = sx.stx_size;
    // The kernel clears this bit when the file system keeps no birth time, and the fields then
    // must not be read as one.
    if ((sx.stx_mask & STATX_BTIME) != 0) {
        out.hasBirth = true;
        out.birth = sx.stx_btime.tv_sec;
        out.birthNanos = sx.stx_btime.tv_nsec;
    }
    return out;
}

// A directory with a birth time that is not 0 (links followed).
std::optional<Status> bornDirectory(const std::string& path) {
    auto status = statusOf(path, true);
    // An inode number alone can pass to a later folder once the first is deleted, so a directory
    // without a birth time gets no status here.
    if (!status || !status->isDirectory() || !status->born()) return std::nullopt;
    return status;
}

// Adds a slash only where one is missing: "/" and ".git" give "/.git", not "//.git".
std::string join(const std::string& folder, std::string_view piece) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out += '/';
    out += piece;
    return out;
}

// "/a/b" gives "/a", and "/a" gives "/". The top is its own parent, which is how ancestorHit knows
// when to stop climbing.
std::string parentOf(const std::string& standard) {
    const auto slash = standard.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return standard.substr(0, slash);
}

// ---- JSON ---------------------------------------------------------------------

std::optional<std::int64_t> signedOf(const json& value) {
    // Floating-point numbers are refused, even whole ones such as 1.0.
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // The parser keeps non-negative integers as unsigned, so a value above the signed maximum
        // has to be caught before the cast.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return value.get<std::int64_t>();
}

// Inode numbers may use the full 64 bits, so the unsigned form is taken as it is and only negative
// values are refused.
std::optional<std::uint64_t> unsignedOf(const json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    const auto v = value.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

// Null when the key is absent. The pointer leads into the object and is good only while that
// object lives unchanged.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Both the path and a complete identity are required; a root with half its data is refused, not
// repaired.
std::optional<RepoSkip::Root> rootFromJson(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const json* path = member(value, "path");
    const json* id = member(value, "id");
    if (!path || !path->is_string() || !id) return std::nullopt;
    auto identity = RepoSkip::Identity::fromJson(*id);
    if (!identity) return std::nullopt;
    return RepoSkip::Root{.path = path->get<std::string>(), .id = *identity};
}

// Reads one entry strictly: a wrong type in a known member refuses the entry, and decode then
// refuses the whole list. Unknown members are ignored.
std::optional<RepoSkip> skipFromJson(const json& value) {
    if (!value.is_object()) return std::nullopt;
    RepoSkip skip;
    const json* folder = member(value, "folder");
    const json* roots = member(value, "roots");
    if (!folder || !folder->is_string() || !roots || !roots->is_array()) return std::nullopt;
    skip.folder = folder->get<std::string>();
    for (const auto& item : *roots) {
        auto root = rootFromJson(item);
        if (!root) return std::nullopt;
        skip.roots.push_back(std::move(*root));
    }
    // Absent and null both keep the default, while another type refuses the entry.
    if (const json* coversNew = member(value, "coversNew"); coversNew && !coversNew->is_null()) {
        if (!coversNew->is_boolean()) return std::nullopt;
        skip.coversNew = coversNew->get<bool>();
    }
    // An absent or null identity is allowed, but one that is there and malformed refuses the
    // entry, so damage is not read as "no identity".
    if (const json* folderID = member(value, "folderID"); folderID && !folderID->is_null()) {
        skip.folderID = RepoSkip::Identity::fromJson(*folderID);
        if (!skip.folderID) return std::nullopt;
    }
    return skip;
}

// Line ends have no place in this list, because firstLine has already cut the text at them.
bool isTrimmed(char32_t c) {
    // The horizontal tab and the Unicode space separators.
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// A carriage return followed by a line feed counts as two ends; the empty line between them is
// passed over by firstLine.
bool isLineEnd(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Works on code points, so a multi-byte space is removed whole. Text made only of spaces gives an
// empty string.
std::string trimmed(const std::u32string& text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && isTrimmed(text[start])) ++start;
    while (end > start && isTrimmed(text[end - 1])) --end;
    std::string out;
    for (std::size_t i = start; i < end; ++i) unicode::appendUtf8(out, text[i]);
    return out;
}

}  // namespace

// ---- RepoSkip -------------------------------------------------------------------

std::optional<RepoSkip::Identity> RepoSkip::Identity::make(const std::string& path) {
    // Links are followed, so the identity is that of the real directory. No identity is made for a
    // missing path, a file, or a directory without a birth time.
    const auto status = bornDirectory(path);
    if (!status) return std::nullopt;
    return Identity{.dev = static_cast<std::int64_t>(status->dev),
                    .ino = status->ino,
                    .birth = status->birth,
                    .birthNanos = status->birthNanos};
}

json RepoSkip::Identity::toJson() const {
    return json{{"dev", dev}, {"ino", ino}, {"birth", birth}, {"birthNanos", birthNanos}};
}

// The four numbers are required together. The device is kept in the stored form although matches()
// does not compare it.
std::optional<RepoSkip::Identity> RepoSkip::Identity::fromJson(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const json* dev = member(value, "dev");
    const json* ino = member(value, "ino");
    const json* birth = member(value, "birth");
    const json* birthNanos = member(value, "birthNanos");
    if (!dev || !ino || !birth || !birthNanos) return std::nullopt;
    const auto d = signedOf(*dev);
    const auto i = unsignedOf(*ino);
    const auto b = signedOf(*birth);
    const auto n = signedOf(*birthNanos);
    if (!d || !i || !b || !n) return std::nullopt;
    return Identity{.dev = *d, .ino = *i, .birth = *b, .birthNanos = *n};
}

std::string RepoSkip::url() const { return Paths::standardized(folder); }

// Gives no skip when the folder itself is not admitted. Otherwise the folder stays and each root
// is tested on its own, so the result may have fewer roots, or none.
std::optional<RepoSkip> RepoSkip::scoped(const CheckupFolderScope& scope,
                                         const std::optional<std::set<CheckupLocationLabel>>& labels) const {
    const auto item = scope.item(url(), true);
    if (item.kind != CheckupFolderScope::Item::Kind::admitted) return std::nullopt;
    // No label set means no limit by label, while an empty set admits nothing.
    if (labels) {
        const auto label = scope.root(item.url);
        if (!label || !labels->contains(*label)) return std::nullopt;
    }
    RepoSkip out{.folder = folder, .roots = {}, .coversNew = coversNew, .folderID = folderID};
    for (const auto& root : roots) {
        // The scope is told whether the root is a directory now; one that is gone is asked about
        // as a non-directory.
        const auto status = statusOf(root.path, true);
        const bool directory = status && status->isDirectory();
        if (scope.item(root.path, directory).kind == CheckupFolderScope::Item::Kind::admitted)
            out.roots.push_back(root);
    }
    return out;
}

std::string_view toString(RepoSkip::Refusal refusal) {
    switch (refusal) {
        case RepoSkip::Refusal::homeOrTop: return "homeOrTop";
        case RepoSkip::Refusal::holdsWatched: return "holdsWatched";
        case RepoSkip::Refusal::noProjects: return "noProjects";
        case RepoSkip::Refusal::cannotCoverNew: return "cannotCoverNew";
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    return "homeOrTop";
}

// ---- RepoSkips ------------------------------------------------------------------

namespace RepoSkips {

std::string encode(const std::vector<RepoSkip>& skips) {
    json out = json::array();
    for (const auto& skip : skips) {
        json roots = json::array();
        for (const auto& root : skip.roots) roots.push_back(json{{"path", root.path}, {"id", root.id.toJson()}});
        json item{{"folder", skip.folder}, {"roots", std::move(roots)}, {"coversNew", skip.coversNew}};
        // Written only when present; the reader takes an absent member as no identity.
        if (skip.folderID) item["folderID"] = skip.folderID->toJson();
        out.push_back(std::move(item));
    }
    // A strict dump throws on text that is not valid UTF-8, which a Linux path may hold. This mode
    // writes the replacement character instead.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::vector<RepoSkip>> decode(std::string_view bytes) {
    // The stored form nests five deep; deeper unknown members are refused
    // before the parse rather than built into a deep tree.
    if (!JsonNesting::within(bytes, 32)) return std::nullopt;
    // Parses without exceptions: malformed text comes back as a discarded value, tested on the
    // next line.
    const json document = json::parse(bytes, nullptr, false);
    if (document.is_discarded() || !document.is_array()) return std::nullopt;
    std::vector<RepoSkip> out;
    out.reserve(document.size());
    for (const auto& item : document) {
        auto skip = skipFromJson(item);
        // One bad entry refuses the whole list, and load then treats it as if nothing were stored.
        if (!skip) return std::nullopt;
        out.push_back(std::move(*skip));
    }
    return out;
}

// An absent key and an undecodable value both give an empty list. What does decode is reduced to
// the entries that can still have an effect.
std::vector<RepoSkip> load(const UserDefaults& defaults) {
    const auto bytes = defaults.data(defaultsKey);
    if (!bytes) return {};
    auto skips = decode(*bytes);
    if (!skips) return {};
    std::vector<RepoSkip> out;
    for (auto& skip : *skips) {
        // Identity::make gives no identity with a birth time of 0, so such a root could not be
        // matched again.
        std::erase_if(skip.roots,
                      [](const RepoSkip::Root& root) { return root.id.birth == 0 && root.id.birthNanos == 0; });
        // A skip left without roots covers nothing, unless it takes in new projects by its folder.
        if (skip.roots.empty() && !skip.coversNew) continue;
        out.push_back(std::move(skip));
    }
    return out;
}

// An empty list removes the key instead of storing "[]"; load gives the same result for both.
void save(const std::vector<RepoSkip>& skips, UserDefaults& defaults) {
    if (skips.empty())
        defaults.remove(defaultsKey);
    else
        defaults.setData(defaultsKey, encode(skips));
}

std::vector<RepoSkip> scoped(const std::vector<RepoSkip>& skips, const CheckupFolderScope* scope,
                             const std::optional<std::set<CheckupLocationLabel>>& labels) {
    // Without a scope the list passes through whole, and the labels are not looked at either.
    if (!scope) return skips;
    std::vector<RepoSkip> out;
    for (const auto& skip : skips)
        if (auto narrowed = skip.scoped(*scope, labels)) out.push_back(std::move(*narrowed));
    return out;
}

// Compares the paths as spelled first, then with links resolved on both sides. If /w links to
// /data/w, the project /w/app lies inside the folder /data/w only by the second comparison.
bool isInside(const std::string& url, const std::string& folder) {
    const auto folderPieces = Paths::lowercasedComponents(folder);
    if (Paths::startsWith(Paths::standardizedComponents(url), folderPieces)) return true;
    return Paths::startsWith(Paths::lowercasedComponents(Paths::resolvingLinks(url)),
                             Paths::lowercasedComponents(Paths::resolvingLinks(folder)));
}

// Gives the first line that is not empty, trimmed, or what follows the prefix when one is asked
// for. "gitdir: ../x" with the prefix "gitdir:" gives "../x". Only regular files of at most 4095
// bytes of valid UTF-8 are read, and a link is not followed.
std::optional<std::string> firstLine(const std::string& path, std::optional<std::string_view> after) {
    const auto status = statusOf(path, false);
    if (!status || !status->isRegular() || status->size > 4095) return std::nullopt;
    // The path may change after the status was read: O_NOFOLLOW refuses a link put there, and
    // O_NONBLOCK keeps the open from hanging on a pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    bool failed = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal during the read is no failure, so the read is tried again.
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The file grew past the bound since it was examined.
        if (bytes.size() > 4095) {
            failed = true;
            break;
        }
    }
    ::close(fd);
    // The file is closed before this test, and a partial read is dropped rather than parsed.
    if (failed) return std::nullopt;
    if (!unicode::isValidUtf8(bytes)) return std::nullopt;
    std::u32string line;
    bool found = false;
    for (char32_t c : unicode::scalars(bytes)) {
        // A line end closes the line only once it has content, so leading empty lines are passed
        // over. A line of spaces has content and later trims to an empty string.
        if (isLineEnd(c)) {
            if (!line.empty()) {
                found = true;
                break;
            }
            continue;
        }
        line += c;
    }
    // A last line without a line end is still accepted; only a file with no content on a line
    // fails.
    if (!found && line.empty()) return std::nullopt;
    if (!after) return trimmed(line);
    if (!unicode::isValidUtf8(*after)) return std::nullopt;
    const std::u32string prefix = unicode::scalars(*after);
    // The prefix is compared before trimming, so a line that starts with a space before the prefix
    // does not match.
    if (line.size() < prefix.size() || line.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return trimmed(line.substr(prefix.size()));
}

std::optional<std::string> mainCheckout(const std::string& worktree) {
    const std::string w = Paths::standardized(worktree);
    const std::string g = join(w, ".git");
    const auto gitFile = statusOf(g, false);
    if (!gitFile || !gitFile->isRegular() || gitFile->size > 4095) return std::nullopt;
    const auto v = firstLine(g, "gitdir:");
    if (!v || v->empty()) return std::nullopt;
    // The value may be relative, in which case it is taken from the worktree folder.
    const std::string p = Paths::standardized(v->starts_with("/") ? *v : join(w, *v));
    static constexpr std::string_view marker = "/.git/worktrees/";
    const auto at = p.find(marker);
    if (at == std::string::npos) return std::nullopt;
    // The link is checked backwards as well, since a .git file can name a repository that knows
    // nothing of this worktree.
    const auto b = firstLine(join(p, "gitdir"), std::nullopt);
    if (!b || b->empty()) return std::nullopt;
    const std::string back = Paths::standardized(b->starts_with("/") ? *b : join(p, *b));
    const auto named = statusOf(back, false);
    // Compares the file and not its spelling, so two paths to the same .git file agree.
    if (!named || !named->sameNode(*gitFile)) return std::nullopt;
    // The marker at the very start means the main checkout is the top folder, for which substr
    // would give an empty string.
    return at == 0 ? std::string("/") : p.substr(0, at);
}

// ---- Index ----------------------------------------------------------------------

Index::Index(const std::vector<RepoSkip>& skips, const std::vector<std::string>& folders) {
    // Leads from the identity of a recorded root back to the folder of its skip; roots of skips
    // that cover new projects go in too.
    for (const auto& skip : skips)
        for (const auto& root : skip.roots) ids.emplace(root.id, skip.folder);
    // Holds each watched folder twice, as given and with links resolved, so that a skip reaching
    // it by either path is noticed.
    std::vector<std::vector<std::string>> watched;
    for (const auto& folder : folders) {
        watched.push_back(Paths::lowercasedComponents(Paths::standardized(folder)));
        watched.push_back(Paths::lowercasedComponents(Paths::resolvingLinks(folder)));
    }
    for (const auto& skip : skips) {
        if (!skip.coversNew) continue;
        const std::string resolved = Paths::resolvingLinks(skip.folder);
        const auto given = Paths::lowercasedComponents(skip.folder);
        const auto real = Paths::lowercasedComponents(resolved);
        // A skip that holds a watched folder would silence that whole folder, so it is kept out
        // here. The watched folders can change after the skip was added, so the refusal at adding
        // time is not enough. Its recorded roots stay in ids.
        bool holdsWatched = false;
        for (const auto& spelling : watched)
            if (Paths::startsWith(spelling, given) || Paths::startsWith(spelling, real)) {
                holdsWatched = true;
                break;
            }
        if (holdsWatched) continue;
        covered.push_back(Covered{.folder = skip.folder, .resolved = resolved, .id = skip.folderID});
    }
}

// Tries three ways in turn: a skip that takes in new projects, the identity of the project itself,
// then the folders above it and the main checkout of a worktree.
bool Index::covers(const std::string& project) const {
    if (empty()) return false;
    if (!covered.empty()) {
        const std::string real = Paths::resolvingLinks(project);
        const auto realPieces = Paths::lowercasedComponents(real);
        for (const auto& entry : covered) {
            // Without a stored identity it cannot be shown that the folder is still the one the
            // user chose, so the entry covers nothing.
            if (!entry.id) continue;
            if (!Paths::startsWith(realPieces, Paths::lowercasedComponents(entry.resolved))) continue;
            // The ancestor of the project at the depth of the skip folder, in
            // the project's own spelling: on a volume that tells letter case
            // apart, another spelling is another folder.
            const std::size_t depth = Paths::lowercasedComponents(entry.resolved).size();
            std::string candidate;
            std::size_t taken = 0;
            std::size_t start = 0;
            // Copies as many components as the skip folder has. For a folder /data/code, depth 2,
            // and a project /data/code/app the candidate is /data/code; for /data/Code/app it is
            // /data/Code, and the status below tells whether that is the same folder.
            while (start < real.size() && taken < depth) {
                auto end = real.find('/', start);
                if (end == std::string::npos) end = real.size();
                if (end > start) {
                    candidate += '/';
                    candidate.append(real, start, end - start);
                    ++taken;
                }
                start = end + 1;
            }
            // At depth 0 the loop copies nothing, and the ancestor is the top folder.
            if (candidate.empty()) candidate.push_back('/');
            const auto ancestor = statusOf(candidate, true);
            const auto folder = statusOf(entry.resolved, true);
            if (!ancestor || !folder || !ancestor->sameNode(*folder)) continue;
            // The folder must also be the one recorded when the skip was made; a new folder at the
            // same path has another inode or birth time.
            if (folder->isDirectory() && folder->born() && folder->matches(*entry.id)) return true;
        }
    }
    if (identityHit(project)) return true;
    return ancestorHit(project);
}

// Gives the skip folder that recorded this directory as a root. The stored path of the root plays
// no part, so a root renamed inside the skip folder is still found.
std::optional<std::string> Index::identityHit(const std::string& url) const {
    if (ids.empty()) return std::nullopt;
    const auto id = RepoSkip::Identity::make(url);
    if (!id) return std::nullopt;
    const auto it = ids.find(*id);
    if (it == ids.end()) return std::nullopt;
    // A root moved out of the skip folder keeps its identity but is no longer covered.
    if (!isInside(url, it->second)) return std::nullopt;
    return it->second;
}

// Counts a hit only when its skip folder is in the given set, which ancestorHit fills with the
// folders around the project.
std::optional<std::string> Index::identityHit(const std::string& url, const std::set<std::string>& among) const {
    auto folder = identityHit(url);
    if (!folder || !among.contains(*folder)) return std::nullopt;
    return folder;
}

// Climbs from the project towards the top and looks at each level for a recorded root or a
// worktree of one. This covers a project nested in a skipped root, which the walk does not record
// apart.
bool Index::ancestorHit(const std::string& project) const {
    std::set<std::string> folders;
    for (const auto& [id, folder] : ids) folders.insert(folder);
    std::set<std::string> within;
    std::vector<std::vector<std::string>> withinPieces;
    for (const auto& folder : folders)
        if (isInside(project, folder)) {
            within.insert(folder);
            withinPieces.push_back(Paths::lowercasedComponents(folder));
        }
    // Outside the skip folders no level can count, so the climb with its file reads is spared.
    if (within.empty()) return false;
    const std::string start = Paths::standardized(project);
    std::string current = start;
    for (;;) {
        const auto pieces = Paths::lowercasedComponents(current);
        bool inside = false;
        for (const auto& folder : withinPieces)
            if (Paths::startsWith(pieces, folder)) {
                inside = true;
                break;
            }
        // Levels above the skip folders cannot count, so the climb ends on leaving the last of
        // them.
        if (!inside) return false;
        // The starting level is left out because covers has already tried the project's own
        // identity.
        if (current != start && identityHit(current, within)) return true;
        // A worktree shares the skip of its main checkout, but only while the worktree too lies
        // inside that skip's folder.
        if (const auto main = mainCheckout(current))
            if (const auto folder = identityHit(*main, within); folder && isInside(current, *folder)) return true;
        const std::string parent = parentOf(current);
        if (parent == current) return false;
        current = parent;
    }
}

// Counts the skips that have an effect now. A skip counts once however many of its roots are
// found: first through the given project roots, then through the stored paths of its own roots.
std::int64_t Index::countInForce(const std::vector<RepoSkip>& skips, const std::vector<std::string>& roots) const {
    std::set<std::string> hit;
    for (const auto& url : roots) {
        const auto status = bornDirectory(url);
        // Given roots that are gone or have no birth time are passed over and are not an error.
        if (!status) continue;
        const RepoSkip::Identity id{.dev = static_cast<std::int64_t>(status->dev),
                                    .ino = status->ino,
                                    .birth = status->birth,
                                    .birthNanos = status->birthNanos};
        const auto it = ids.find(id);
        if (it == ids.end()) continue;
        if (isInside(url, it->second)) hit.insert(it->second);
    }
    std::int64_t count = 0;
    for (const auto& skip : skips) {
        // These are counted by identifiedCoveredCount at the end; counting them here as well would
        // add them twice.
        if (skip.coversNew) continue;
        if (hit.contains(skip.folder)) {
            ++count;
            continue;
        }
        // Reached when no given root led to this skip. A recorded root still keeps it in force if
        // the same directory stands at its stored path and, with links resolved, lies inside the
        // skip folder.
        const auto folderPieces = Paths::lowercasedComponents(Paths::resolvingLinks(skip.folder));
        for (const auto& root : skip.roots) {
            const auto status = bornDirectory(root.path);
            if (!status || !status->matches(root.id)) continue;
            if (!Paths::startsWith(Paths::lowercasedComponents(Paths::resolvingLinks(root.path)), folderPieces))
                continue;
            ++count;
            // One root is enough; two valid roots still add 1.
            break;
        }
    }
    return count + identifiedCoveredCount();
}

// Counts the skips for new projects whose folder is still the recorded one. An entry without an
// identity, or with a folder that was replaced or is gone, is not counted, in line with covers.
std::int64_t Index::identifiedCoveredCount() const {
    std::int64_t count = 0;
    for (const auto& entry : covered) {
        if (!entry.id) continue;
        const auto status = bornDirectory(entry.resolved);
        if (status && status->matches(*entry.id)) ++count;
    }
    return count;
}

}  // namespace RepoSkips
}  // namespace tarnu
