// Turning project-relative paths into files and folders that provably lie
// inside the project, and stamping every link passed on the way so that a
// later change of one changes the fingerprint.
#include <dirent.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/canonical_path.h"
#include "core/base/unicode.h"
#include "core/base/uuid.h"
#include "repo/scan/repo_path_rules.h"
#include "repo/scan/repo_snapshot.h"
#include "repo/scan/repo_snapshot_carry.h"
#include "repo/scan/repo_snapshot_support.h"

namespace tarnu {

using namespace snapshot_support;

// Gives the random part of stamps that must not match an earlier one. getrandom may return fewer
// bytes than asked or be interrupted, so the loop continues from what has arrived and gives up on
// other errors.
std::string freshUuidText() {
    Uuid id;
    std::size_t done = 0;
    while (done < id.bytes.size()) {
        const ssize_t n = ::getrandom(id.bytes.data() + done, id.bytes.size() - done, 0);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (errno != EINTR) break;  // never repeats in practice: the clock below still differs
    }
    if (done < id.bytes.size()) {
        static std::uint64_t counter = 0;
        // The counter's low 16 bits land in the top 16 bits of the mix, so two calls at the same
        // clock reading still get different values.
        const auto mix = static_cast<std::uint64_t>(ContinuousClock::now().time_since_epoch().count()) ^ (++counter << 48);
        for (std::size_t i = 0; i < 8; ++i) id.bytes[i] ^= static_cast<std::uint8_t>(mix >> (8 * i));
    }
    // Sets the version 4 and variant bits of a random UUID: 0xAB in byte 6 becomes 0x4B. This
    // comes after the mixing, which also changes byte 6 and would otherwise spoil the version.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id.text();
}

// Judges the spelling alone and asks nothing of the disk, so a URL from here may name something
// absent or a link leading out.
std::optional<FileURL> RepoSnapshot::urlFor(std::string_view path) const {
    if (!RepoPathRules::isContained(path)) return std::nullopt;
    if (path.empty()) return root;
    return FileURL::fromPath(joinPath(rootPath, path), path.ends_with('/'));
}

// The empty path passes and gives the root, so a caller that needs an entry below the root has to
// test for it, as resolvedFile does.
std::optional<std::string> RepoSnapshot::pathFor(std::string_view path) const {
    if (!RepoPathRules::isContained(path)) return std::nullopt;
    return joinPath(rootPath, path);
}

// Expects a canonical path, since it compares text only. The slash after the prefix matters: with
// the root /p/app, /p/app/x gives "x" while /p/apple/x gives nothing. An empty result means the
// root itself.
std::optional<std::string> RepoSnapshot::relativeToRealRoot(std::string_view canonical) const {
    if (canonical == realRoot) return std::string();
    // The root "/" already ends in the slash that the general test below looks for after the
    // prefix, so it needs its own case.
    if (realRoot == "/") {
        if (canonical.size() > 1 && canonical.front() == '/') return std::string(canonical.substr(1));
        return std::nullopt;
    }
    if (canonical.size() > realRoot.size() + 1 && canonical.starts_with(realRoot) && canonical[realRoot.size()] == '/')
        return std::string(canonical.substr(realRoot.size() + 1));
    return std::nullopt;
}

// True when the path and the folders above it are real directories, with no link among them. The
// answers stay in safeDirs for the life of the snapshot, so a later change on disk does not alter
// them.
bool RepoSnapshot::isSafeDirectory(const std::string& path) {
    if (const auto known = safeDirs.find(path); known != safeDirs.end()) return known->second;
    // Climb to the nearest judged folder, then judge downwards, so that the
    // memo fills from the root down without recursion.
    std::vector<std::size_t> ends{path.size()};
    bool parentSafe = true;
    bool parentMissing = false;
    // For "a/x/y" with only the root judged, ends becomes 5, 3, 1 and the pass below judges a, a/x
    // and a/x/y. The empty path must already be in safeDirs: it is its own parent here, so the
    // loop would not end without it.
    for (;;) {
        const std::size_t end = ends.back();
        const std::size_t slash = std::string_view(path).substr(0, end).rfind('/');
        const std::size_t parentEnd = slash == std::string::npos ? 0 : slash;
        const std::string parent = path.substr(0, parentEnd);
        if (const auto known = safeDirs.find(parent); known != safeDirs.end()) {
            parentSafe = known->second;
            // A link is also not a real directory but is not missing, so paths below it can still
            // be resolved by following it.
            parentMissing = !parentSafe && missingDirs.contains(parent);
            break;
        }
        ends.push_back(parentEnd);
    }
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        const std::string folder = path.substr(0, *it);
        bool safe = false;
        bool missing = parentMissing;
        // Below a folder that failed, no status is taken. The child gets false and inherits
        // whether the parent was missing.
        if (parentSafe) {
            if (const auto absolute = pathFor(folder)) {
                if (const auto listed = listedKind(std::string(parentOf(folder)), RepoPathRules::lastComponent(folder));
                    listed.known) {
                    safe = listed.present && listed.type == DT_DIR;
                    missing = !listed.present;
                } else {
                    const auto status = linkStatus(*absolute);
                    safe = status.ok() && S_ISDIR(status.st.st_mode);
                    // Under a real folder, an absent name leaves nothing
                    // below it to resolve.
                    missing = status.missing();
                }
            }
        }
        safeDirs[folder] = safe;
        if (missing) missingDirs.insert(folder);
        parentSafe = safe;
        parentMissing = missing;
    }
    return parentSafe;
}

// Brings the index up to date when asked: stampedIndexed_ counts the folders already taken in, so
// a call adds just those appended since the last one.
bool RepoSnapshot::stampedByListing(const std::string& folder) const {
    if (stampedIndexed_ < stampedByListing_.size()) {
        // The folders stay where they are: a deque appends without moving.
        for (; stampedIndexed_ < stampedByListing_.size(); ++stampedIndexed_)
            stampedIndex_.insert(stampedByListing_[stampedIndexed_]);
    }
    return stampedIndex_.contains(folder);
}

// Answers from a listing only where that listing also stamped the folder, because then a later
// change to the entries shows in the stamp. An empty result means "not known", and the caller has
// to ask the system; it does not mean absent.
RepoSnapshot::ListedEntry RepoSnapshot::listedKind(const std::string& folder, std::string_view name) const {
    // A folder that folds case finds names a listing spells otherwise.
    if (caseInsensitiveVolume || weakTimes || !stampedByListing(folder) || cutShorts.contains(folder))
        return {};
    // A listed name is kept repaired to UTF-8, and a status call stops at a
    // NUL: such names are asked of the system.
    if (name.find('\0') != std::string_view::npos || name.find("\xEF\xBF\xBD") != std::string_view::npos)
        return {};
    return carry->kind(joinPath(realRoot, folder), name);
}

// Below a link or a missing folder the result is "not known", as the listing is looked up by the
// folder's own path under the real root.
RepoSnapshot::ListedEntry RepoSnapshot::listedEntry(const std::string& path) {
    if (path.empty()) return {};
    const std::string parent(parentOf(path));
    return isSafeDirectory(parent) ? listedKind(parent, RepoPathRules::lastComponent(path)) : ListedEntry{};
}

// Returns the path unchanged when it passes no link, otherwise the place it finally leads to,
// spelled from the root. Anything but a regular file inside the project gives nothing.
std::optional<std::string> RepoSnapshot::resolvedFile(const std::string& path) {
    const auto absolute = pathFor(path);
    if (!absolute || path.empty()) return std::nullopt;
    if (const std::string parent(parentOf(path)); isSafeDirectory(parent)) {
        if (const auto listed = listedKind(parent, RepoPathRules::lastComponent(path)); listed.known) {
            // The listing that stamped the folder answers as a status of the
            // entry would.
            if (!listed.present) return std::nullopt;
            if (listed.type == DT_REG) return path;
            // Just a link goes on to the canonical path below. Folders, sockets and the like end
            // here.
            if (listed.type != DT_LNK) return std::nullopt;
        } else {
            const auto status = linkStatus(*absolute);
            if (!status.ok()) return std::nullopt;
            if (S_ISREG(status.st.st_mode)) return path;
            if (!S_ISLNK(status.st.st_mode)) return std::nullopt;
        }
    }
    // Nothing resolves below a folder this snapshot found absent.
    if (missingDirs.contains(std::string(parentOf(path)))) return std::nullopt;
    // Intermediate hops may leave the project; only the final place counts.
    const auto canonical = CanonicalPath::real(*absolute);
    if (!canonical) return std::nullopt;
    auto candidate = relativeToRealRoot(*canonical);
    if (!candidate || candidate->empty()) return std::nullopt;
    // The place reached is judged again on its own: a/b.txt with a -> src gives src/b.txt, and src
    // must be a real folder. This also keeps the answer in line with folders already remembered as
    // missing.
    if (!isSafeDirectory(std::string(parentOf(*candidate)))) return std::nullopt;
    const auto status = linkStatus(joinPath(rootPath, *candidate));
    if (!status.ok() || !S_ISREG(status.st.st_mode)) return std::nullopt;
    return candidate;
}

// Works like resolvedFile, but the empty path is a valid answer here, both for the root itself and
// for a link that leads to it.
std::optional<std::string> RepoSnapshot::resolvedDirectory(const std::string& path) {
    if (!RepoPathRules::isContained(path)) return std::nullopt;
    if (path.empty() || isSafeDirectory(path)) return path;
    if (missingDirs.contains(path)) return std::nullopt;
    const auto canonical = CanonicalPath::real(joinPath(rootPath, path));
    if (!canonical) return std::nullopt;
    auto candidate = relativeToRealRoot(*canonical);
    if (!candidate) return std::nullopt;
    if (candidate->empty()) return std::string();
    if (isSafeDirectory(*candidate)) return candidate;
    return std::nullopt;
}

// Follows the path by hand, piece by piece, to learn which links it passes, in order. Gives
// nothing if the way leaves the project or does not end at the resolved path, since the list would
// then not account for the result.
std::optional<std::vector<std::string>> RepoSnapshot::linkChain(const std::string& named,
                                                                const std::string& resolved) const {
    // The limit also ends a link that leads back to itself, which would otherwise be followed
    // without end.
    constexpr int maxLinks = 32;
    std::vector<std::string> stack;  // the next piece is at the back
    const auto pushPieces = [&stack](std::string_view text) {
        const auto pieces = RepoPathRules::splitPath(text);
        // Pushed in reverse, so that the first piece is on top and a link's target is walked
        // before the rest of the path.
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) stack.emplace_back(*it);
    };
    pushPieces(named);
    std::vector<std::string> finished;
    std::vector<std::string> links;
    const auto joined = [&finished] {
        std::string out;
        for (std::size_t i = 0; i < finished.size(); ++i) {
            if (i > 0) out += '/';
            out += finished[i];
        }
        return out;
    };
    while (!stack.empty()) {
        std::string piece = std::move(stack.back());
        stack.pop_back();
        if (piece.empty() || piece == ".") continue;
        // finished holds no links, so dropping its last piece is the real parent. At the root
        // there is nothing to drop, and the path would leave the project.
        if (piece == "..") {
            if (finished.empty()) return std::nullopt;
            finished.pop_back();
            continue;
        }
        std::string candidate = joined();
        if (!candidate.empty()) candidate += '/';
        candidate += piece;
        const auto status = linkStatus(joinPath(rootPath, candidate));
        if (!status.ok()) return std::nullopt;
        if (!S_ISLNK(status.st.st_mode)) {
            finished.push_back(std::move(piece));
            continue;
        }
        if (links.size() >= maxLinks) return std::nullopt;
        char buffer[1024];
        const ssize_t n = ::readlink(joinPath(rootPath, candidate).c_str(), buffer, sizeof buffer);
        if (n < 1) return std::nullopt;
        std::string target = unicode::repairUtf8(std::string_view(buffer, static_cast<std::size_t>(n)));
        links.push_back(std::move(candidate));
        // An absolute target starts again from the root, so the prefix is cut and the finished
        // pieces are dropped. It may be spelled with the root as given or with the real root, and
        // both are tried.
        if (target.starts_with('/')) {
            const auto cut = [&target](const std::string& prefix) -> bool {
                if (target == prefix) {
                    target.clear();
                    return true;
                }
                const std::string withSlash = prefix.ends_with('/') ? prefix : prefix + "/";
                if (target.starts_with(withSlash)) {
                    target.erase(0, withSlash.size());
                    return true;
                }
                return false;
            };
            if (!cut(rootPath) && !cut(realRoot)) return std::nullopt;
            finished.clear();
        }
        // A relative target counts from the link's folder, because the link's own name was not
        // added to finished. For ws/t -> ../shared/t, ".." removes ws and the walk goes on to
        // shared/t.
        pushPieces(target);
    }
    const std::string reached = joined();
    if (reached == resolved) return links;
    if (!caseInsensitiveVolume) return std::nullopt;
    // Names that fold alike are just a first hint. The two must also be one node, since a folder
    // can hold two different files whose names differ in case alone.
    if (unicode::nfc(unicode::caseFold(reached)) != unicode::nfc(unicode::caseFold(resolved))) return std::nullopt;
    const auto first = NodeIdentity::of(joinPath(realRoot, reached), false);
    if (!first || first->type == (S_IFLNK & S_IFMT)) return std::nullopt;
    const auto second = NodeIdentity::of(joinPath(realRoot, resolved), false);
    if (!second || !(*first == *second)) return std::nullopt;
    return links;
}

// Stamps the links passed between the two paths, not the place reached; stampLinkTarget adds that
// one.
void RepoSnapshot::witnessLinks(const std::string& named, const std::string& resolved) {
    if (weakTimes) noteGap(std::string(RepoGapTokens::weakLinkWitness));
    const auto chain = linkChain(named, resolved);
    if (!chain) {
        cutShorts.insert(named);
        // The fresh random part makes this stamp differ from one scan to the next, so a way that
        // could not be retraced is not taken as unchanged.
        stamps[named] = named + "|unwitnessed-" + freshUuidText() + "\n";
        return;
    }
    for (const std::string& link : *chain) {
        // A link already cut short keeps its random stamp. An ordinary one in its place would make
        // it look witnessed.
        if (cutShorts.contains(link)) continue;
        const auto status = linkStatus(joinPath(rootPath, link));
        stamps[link] = RepoPathRules::stampLine(link, status.ok() ? std::optional(status.st) : std::nullopt,
                                                std::nullopt);
    }
}

// Stamps the links on the way and then the target. A stamp already there is kept, because it
// belongs to the state the snapshot used and a new status might hide a change since then.
void RepoSnapshot::stampLinkTarget(const std::string& link, const std::string& target) {
    if (link != target) witnessLinks(link, target);
    if (weakTimes || cutShorts.contains(target) || stamps.contains(target)) return;
    const auto status = linkStatus(joinPath(rootPath, target));
    if (!status.ok() || !S_ISREG(status.st.st_mode)) {
        cutShorts.insert(target);
        stamps[target] = target + "|unwitnessed-" + freshUuidText() + "\n";
        return;
    }
    stamps[target] = RepoPathRules::stampLine(target, status.st, std::nullopt);
}

// Returns the path as spelled, without dots and doubled slashes, and does not replace links by
// their targets. The path must exist and end below the real root; a relative one is taken from the
// root.
std::optional<std::string> RepoSnapshot::projectRelative(std::string_view path, const FileURL& root) {
    const std::string rootPath = root.standardized().path();
    const auto realRoot = CanonicalPath::real(rootPath);
    if (!realRoot) return std::nullopt;
    std::string_view rest = path;
    if (path.starts_with('/')) {
        const auto under = [&rest, path](const std::string& prefix) {
            const std::string withSlash = prefix.ends_with('/') ? prefix : prefix + "/";
            if (!path.starts_with(withSlash)) return false;
            rest = path.substr(withSlash.size());
            return true;
        };
        if (!under(rootPath) && !under(*realRoot)) return std::nullopt;
    }
    std::string joined;
    for (std::string_view piece : RepoPathRules::splitPath(rest)) {
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") return std::nullopt;
        if (!joined.empty()) joined += '/';
        joined.append(piece);
    }
    if (joined.empty()) return std::nullopt;
    const auto canonical = CanonicalPath::real(joinPath(*realRoot, joined));
    // The added slash keeps a neighbour such as /p/apple from counting as below /p/app, and also
    // refuses a link that leads to the root itself.
    const std::string below = realRoot->ends_with('/') ? *realRoot : *realRoot + "/";
    if (!canonical || !canonical->starts_with(below)) return std::nullopt;
    return joined;
}

}  // namespace tarnu
