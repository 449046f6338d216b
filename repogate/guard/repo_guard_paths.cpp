/*
 * Reduces paths to standardized text and lower-cased components, compares them component by
 * component, and walks the part below a watched folder on disk. WatchedFolder::make records the
 * spellings of one folder, and relativePath() cuts a path by the first spelling that fits;
 * linkFreeChange and rootBelowWatchedFolders then follow the rest down piece by piece through an
 * lstat probe. Splitting does not remove dot pieces, so a path has to be standardized before its
 * components are compared. No state is kept between calls, and an answer read from the file system
 * holds only for the moment it was taken.
 */
#include "repogate/guard/repo_guard_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>

#include "core/base/canonical_path.h"
#include "core/base/identity.h"
#include "core/foundation/protected_places.h"
#include "core/base/unicode.h"
#include "repogate/guard/repo_event_filter.h"

namespace tarnu {
namespace {

// The slash is added only when missing, so "/" and "a" give "/a", not "//a". An empty folder is
// taken as the root.
std::string join(const std::string& folder, std::string_view piece) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out += '/';
    out += piece;
    return out;
}

// Follows links, unlike lstatMode(): a link to a directory counts as one. Missing and unreadable
// paths give false.
bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The "/"-separated pieces of a path, empty ones dropped, as written.
std::vector<std::string> pieces(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Every occurrence of `from` in `text` replaced by `to`.
std::string replacingAll(std::string text, const std::string& from, const std::string& to) {
    // An empty `from` would be found at every position without moving `start`, and the loop would
    // not end.
    if (from.empty()) return text;
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(from, start);
        if (at == std::string::npos) break;
        out.append(text, start, at - start);
        out += to;
        // The search goes on behind the replaced piece in the source text, so an inserted `to`
        // that contains `from` is not replaced again.
        start = at + from.size();
    }
    out.append(text, start);
    return out;
}

}  // namespace

// ---- WatchedFolder -----------------------------------------------------------

WatchedFolder WatchedFolder::make(const std::string& folder, const std::string& home) {
    WatchedFolder out;
    out.base = RepoGuardPaths::resolvingLinks(folder);
    // The standardized folder is resolved here, not `base`: links are still in it, so the
    // resolution can tell where they lead with regard to protected places.
    const auto resolution = ProtectedPlaces::resolve(RepoGuardPaths::standardized(folder), home, {});
    out.stopped = resolution.path();
    out.inProtected = std::holds_alternative<ProtectedPlaces::Resolution::Protected>(resolution.value);
    // In the order the folder is built with, repeats dropped: the first
    // spelling that begins a path is the one `relativePath` cuts it by.
    for (const std::string& text : {RepoGuardPaths::standardized(folder), out.base, out.stopped}) {
        auto components = RepoGuardPaths::lowercasedComponents(text);
        // Spellings are compared after lower-casing, so two texts differing only in case leave one
        // entry.
        if (std::find(out.spellings.begin(), out.spellings.end(), components) == out.spellings.end())
            out.spellings.push_back(std::move(components));
    }
    return out;
}

// The set removes exact repeats only. Two texts that differ in letter case both stay, unlike in
// `spellings`.
std::vector<std::string> WatchedFolder::spellingsOf(const std::string& folder) {
    const std::string standard = RepoGuardPaths::standardized(folder);
    std::set<std::string> texts{standard, RepoGuardPaths::resolvingLinks(folder),
                                ProtectedPlaces::resolve(standard, "/", {}).path()};
    return {texts.begin(), texts.end()};
}

// Matching uses the lower-cased list, while the result is cut from the path as written. Both
// splits drop the same empty pieces, so their counts agree and the spelling's length can be cut
// from either. With the spelling users, ann, code, the path "/Users/Ann/Code/App" gives "App".
std::optional<std::vector<std::string>> WatchedFolder::relativePath(std::string_view path) const {
    const auto lower = RepoGuardPaths::lowercasedComponents(path);
    for (const auto& spelling : spellings) {
        if (!RepoGuardPaths::startsWith(lower, spelling)) continue;
        auto written = pieces(path);
        written.erase(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(spelling.size()));
        return written;
    }
    return std::nullopt;
}

// ---- spellings -----------------------------------------------------------------

std::string RepoGuardPaths::standardized(std::string_view path) {
    // Most paths are standard already: absolute, no empty, "." or ".." piece,
    // no trailing "/".
    bool plain = path.size() >= 2 && path.front() == '/' && path.back() != '/';
    // Looks only at what follows each "/". "/a/.config" stays plain because the rest is neither
    // "." nor begins with "./", while "/a/./b" goes to lexicalForm. A lone "/" is too short for
    // the quick way and goes there too.
    for (std::size_t i = 0; plain && i < path.size(); ++i) {
        if (path[i] != '/') continue;
        const std::string_view rest = path.substr(i + 1);
        if (rest.starts_with('/') || rest == "." || rest.starts_with("./") || rest == ".." || rest.starts_with("../"))
            plain = false;
    }
    return plain ? std::string(path) : lexicalForm(path);
}

std::string RepoGuardPaths::resolvingLinks(std::string_view path) {
    return lexicalForm(CanonicalPath::linkFreeKey(path));
}

namespace {

// A component lower-cased for comparison. A UTF-8 name is composed first
// and after folding, so that a precomposed and a decomposed spelling compare
// equal (the folder's identity stays its bytes; this form only compares). A
// name that is not UTF-8 keeps its bytes (only ASCII letters lowered), so
// that two such names never become one.
std::string lowercasedComponent(std::string_view piece) {
    // ASCII names skip the Unicode work, as composing would not change them.
    const bool ascii = std::ranges::all_of(piece, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // "é" written as one code point and as "e" with a combining accent end as the same bytes here.
    if (!ascii && unicode::isValidUtf8(piece)) return unicode::nfc(lowercased(unicode::nfc(piece)));
    std::string out(piece);
    // Letters are tested by range and not with tolower, so the locale has no say and bytes above
    // 0x7F are left alone.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

// Dot pieces are kept as ordinary components. A caller that may hold "." or ".." uses
// standardizedComponents() instead.
std::vector<std::string> RepoGuardPaths::lowercasedComponents(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(lowercasedComponent(path.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> RepoGuardPaths::standardizedComponents(std::string_view path) {
    return lowercasedComponents(standardized(path));
}

// Whole components are compared, so "/w/code" does not begin "/w/codex", as a plain text prefix
// would. An empty prefix begins every list.
bool RepoGuardPaths::startsWith(const std::vector<std::string>& list, const std::vector<std::string>& prefix) {
    if (prefix.size() > list.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (list[i] != prefix[i]) return false;
    return true;
}

// ---- folders -------------------------------------------------------------------

std::uint32_t RepoGuardPaths::lstatMode(const std::string& path) {
    struct stat status {};
    // A NUL inside the text would end the C string early, and lstat would report on a shorter,
    // different path. Such a path counts as failed.
    if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &status) != 0) return lstatFailed;
    // The mask keeps the mode below bit 16, which is set only in `lstatFailed`, so a real mode
    // cannot be taken for a failure.
    return static_cast<std::uint32_t>(status.st_mode) & 0xFFFFu;
}

// Tries the root as spelled through a watched folder first, then by where it resolves. A missing
// root gives nothing, a protected one is shown only through a watched folder, and one outside is
// shown at its real location unless that is the home, above it, or in its Library.
std::optional<std::string> RepoGuardPaths::displayFolder(const std::string& root,
                                                         const std::vector<std::string>& watching,
                                                         const std::string& home, const Lstat& mode) {
    const std::string r = standardized(root);
    // rootBelowWatchedFolders expects the home already resolved against "/", so it is prepared
    // once for both calls.
    const std::string h0 = ProtectedPlaces::resolve(standardized(home), "/", {}).path();
    if (auto below = rootBelowWatchedFolders(r, watching, h0, mode)) return below;

    const auto resolution = ProtectedPlaces::resolve(r, h0, {});
    if (std::holds_alternative<ProtectedPlaces::Resolution::Missing>(resolution.value)) return std::nullopt;
    // The second try uses the resolved path: the root may have been reached through a link that no
    // watched spelling matched.
    if (const auto* inside = std::get_if<ProtectedPlaces::Resolution::Protected>(&resolution.value))
        return rootBelowWatchedFolders(inside->path, watching, h0, mode);

    const std::string b = resolvingLinks(std::get<ProtectedPlaces::Resolution::Outside>(resolution.value).path);
    if (!isDirectory(b)) return std::nullopt;
    // Must come before the home and Library refusals, because a folder the user watches there may
    // be shown all the same.
    if (liesAtOrUnder(b, watching)) return b;
    const std::string hp = resolvingLinks(home);
    const std::string library = join(hp, "Library");
    // With the home "/home/ann", the prefix test refuses "/home". The root needs its own test,
    // since "/" plus "/" gives "//", which begins no standardized path. The slash after the
    // Library path keeps "Library2" from matching.
    if (b == "/" || b == hp || hp.starts_with(b + "/") || b == library || b.starts_with(library + "/"))
        return std::nullopt;
    return b;
}

// The nearest watched folder is taken as given, even if it is itself a link; only pieces below it
// are probed. The text returned is the caller's own unless a link is found.
std::string RepoGuardPaths::linkFreeChange(const std::string& path, const std::vector<WatchedFolder>& watching,
                                           const Lstat& mode) {
    const std::string standard = standardized(path);
    std::optional<std::vector<std::string>> below;
    for (const auto& folder : watching) {
        auto relative = folder.relativePath(standard);
        // The shortest remainder belongs to the closest folder. For "/w/app/x" with "/w" and
        // "/w/app" watched, the remainders have 2 and 1 pieces, so "/w/app" wins.
        if (relative && (!below || relative->size() < below->size())) below = std::move(relative);
    }
    if (!below || below->empty()) return path;
    const auto all = pieces(standard);
    std::string at = "/";
    // Rebuilds the watched folder from the path's own leading pieces, which keeps the letter case
    // of the event. With 4 pieces in all and 2 below, the first two are joined.
    for (std::size_t i = 0; i + below->size() < all.size(); ++i) at = join(at, all[i]);
    for (const auto& piece : *below) {
        std::string next = join(at, piece);
        const std::uint32_t status = mode(next);
        if (status == lstatFailed) break;  // gone: nothing below it to follow
        // `at` has not moved on to the link yet, so it names the folder that holds it.
        if (S_ISLNK(status)) return at;
        at = std::move(next);
    }
    return path;
}

// A count of 7 now and 4 earlier gives 3. Reasons without change stay in the result with 0, and a
// reason found only in `since` is left out.
RepoGuardPaths::ScanTally RepoGuardPaths::scanReasonDeltas(const ScanTally& current, const ScanTally& since) {
    ScanTally out;
    for (const auto& [reason, count] : current) {
        const auto earlier = since.find(reason);
        out[reason] = count - (earlier == since.end() ? 0 : earlier->second);
    }
    return out;
}

// The order of the names matters: when two of them lead to one folder, the earlier one is the
// spelling returned.
std::vector<std::string> RepoGuardPaths::defaultFolders(const std::string& home) {
    static constexpr std::array<std::string_view, 10> names = {"Developer", "Code", "code", "Projects", "src",
                                                               "dev",       "GitHub", "work", "repos", "workspace"};
    const std::string homePath = standardized(home);
    const std::string resolvedHome = ProtectedPlaces::resolve(homePath, "/", {}).path();
    std::vector<std::string> out;
    // One entry per folder, by its identity: two names linked to one folder
    // (or "Code" and "code" on a volume that ignores case) merge, while two
    // folders whose names differ only in case stay two.
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (auto name : names) {
        const std::string candidate = join(homePath, name);
        const auto resolution = ProtectedPlaces::resolve(candidate, resolvedHome, {});
        if (std::holds_alternative<ProtectedPlaces::Resolution::Protected>(resolution.value)) continue;
        // A path that does not exist can still be named inside a protected place, so it is judged
        // by its path before any stat of the candidate.
        if (const auto* missing = std::get_if<ProtectedPlaces::Resolution::Missing>(&resolution.value))
            if (ProtectedPlaces::isProtected(missing->path, resolvedHome)) continue;
        struct stat status {};
        // stat follows a final link, so a linked developer folder counts, and the identity taken
        // below is that of its target.
        if (::stat(candidate.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
        if (!seen.emplace(static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)).second)
            continue;
        out.push_back(candidate);
    }
    // Added without a check for existence, protection or repeats, so the list is never empty.
    out.push_back(join(homePath, "Downloads"));
    return out;
}

// The first part sorts the project by every home spelling; outside protected places and Library it
// is admitted without looking at `watching`. Otherwise a watched folder has to hold it, and merely
// holding it is not enough.
bool RepoGuardPaths::admitsProject(const std::string& project, const std::vector<WatchedFolder>& watching,
                                   const std::vector<std::string>& homeSpellings) {
    const std::string path = standardized(project);
    bool isProtected = false;
    for (const auto& home : homeSpellings)
        if (ProtectedPlaces::isProtected(path, home)) {
            isProtected = true;
            break;
        }
    const auto components = lowercasedComponents(path);
    std::vector<std::vector<std::string>> libraries;
    bool underLibrary = false;
    for (const auto& home : homeSpellings) {
        libraries.push_back(lowercasedComponents(join(home, "Library")));
        // Components are compared here, so "library" in another letter case counts as well.
        if (startsWith(components, libraries.back())) underLibrary = true;
    }
    if (!isProtected && !underLibrary) return true;
    for (const auto& folder : watching) {
        if (!folder.relativePath(path)) continue;
        if (folder.inProtected) return true;
        // In a protected place only a folder granted there can admit the project, so the Library
        // test below is skipped for it.
        if (isProtected || homeSpellings.empty()) continue;
        for (const auto& library : libraries)
            for (const auto& spelling : folder.spellings)
                if (startsWith(spelling, library)) return true;
    }
    return false;
}

bool RepoGuardPaths::folderHolds(const std::string& folder, const std::vector<std::string>& homeSpellings,
                                 const std::vector<std::string>& components) {
    const std::string path = standardized(folder);
    // A folder with a protected place below it is refused under any spelling of the home, before
    // any comparison.
    for (const auto& home : homeSpellings)
        if (ProtectedPlaces::holdsProtected(path, home)) return false;
    std::vector<std::string> candidates;
    for (const auto& home : homeSpellings) {
        if (!path.starts_with(home + "/")) continue;
        // The folder may be written through one spelling of the home and the components through
        // another. With the homes "/home/ann" and "/data/ann", "/home/ann/Code" is also tried as
        // "/data/ann/Code".
        for (const auto& other : homeSpellings) candidates.push_back(replacingAll(path, home, other));
    }
    candidates.push_back(path);
    for (const auto& candidate : candidates) {
        const auto held = standardizedComponents(candidate);
        // The strict length test leaves out the folder itself: it holds what is below it only.
        if (held.size() < components.size() && startsWith(components, held)) return true;
    }
    return false;
}

// Only the folders are resolved here. `path` is compared as it comes, so the caller has to resolve
// its links first.
bool RepoGuardPaths::liesAtOrUnder(const std::string& path, const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        const std::string resolved = resolvingLinks(folder);
        // The added slash keeps "/w/code" from holding "/w/codex". The root gets none, because
        // "//" would begin no path.
        if (path == resolved || path.starts_with(resolved == "/" ? resolved : resolved + "/")) return true;
    }
    return false;
}

std::optional<std::string> RepoGuardPaths::rootBelowWatchedFolders(const std::string& path,
                                                                   const std::vector<std::string>& watching,
                                                                   const std::string& home) {
    return rootBelowWatchedFolders(path, watching, home, Lstat(lstatMode));
}

// Two texts walk down together. `built` starts at the link-free base and is what lstat probes and
// what is returned; `text` starts at the resolved spelling and is what the protected-place test
// reads. A path equal to the watched folder has no pieces to walk and gives the base at once.
std::optional<std::string> RepoGuardPaths::rootBelowWatchedFolders(const std::string& path,
                                                                   const std::vector<std::string>& watching,
                                                                   const std::string& home, const Lstat& lstat) {
    for (const auto& url : watching) {
        const WatchedFolder folder = WatchedFolder::make(url, home);
        const auto rest = folder.relativePath(path);
        if (!rest) continue;
        // A watched folder that is gone or unreadable is passed over, so a later one can still
        // give the root.
        if (!isDirectory(folder.base)) continue;
        std::string built = folder.base;
        std::string text = folder.stopped;
        bool walked = true;
        for (const auto& piece : *rest) {
            if (piece == "." || piece == "..") {
                walked = false;
                break;
            }
            built = join(built, piece);
            text = join(text, piece);
            // Tested before lstat, so a protected folder is not even probed unless the watched
            // folder lies in a protected place itself.
            if (!folder.inProtected && ProtectedPlaces::isProtected(text, home)) {
                walked = false;
                break;
            }
            const std::uint32_t mode = lstat(built);
            // lstat reports a link as a link, even one to a directory, so it ends the walk just as
            // a file or a missing piece does.
            if ((mode & lstatFailed) != 0 || (mode & S_IFMT) != S_IFDIR) {
                walked = false;
                break;
            }
        }
        // A broken walk only gives up this watched folder; the next one is tried.
        if (walked) return built;
    }
    return std::nullopt;
}

// The outermost noisy folder decides, because the loop returns at the first match from the left.
std::string RepoGuardPaths::cutAtNoisyFolder(std::string_view url) {
    const auto& noisy = RepoEventFilter::noisyFolders();
    const std::string path = standardized(url);
    std::size_t start = 1;  // past the leading "/"
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // `start` is the first letter of the piece, so the cut at `start - 1` also drops the slash
        // before it: a noisy name N in "/w/N/x" starts at 3, and two characters, "/w", are kept.
        // At the top level that would leave an empty text, hence the "/".
        if (noisy.contains(std::string_view(path).substr(start, end - start)))
            return start == 1 ? std::string("/") : path.substr(0, start - 1);
        start = end + 1;
    }
    return path;
}

}  // namespace tarnu
