/*
 * Decides from path text alone whether a path lies in a protected place and whether a grant covers
 * it, and resolves or opens paths without entering an ungranted one. The text checks share one
 * spelling, the key made by comparisonKey. The walk asks them about the next component before
 * probe makes a status call on it, and follows a link by putting its target's pieces in front of
 * those still to visit. The descriptor-based open keeps the same order, check first and look
 * second, but holds the folders on its way open and looks names up relative to the last one.
 */
#include "core/foundation/protected_places.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "core/base/identity.h"
#include "core/base/unicode.h"
#include "core/foundation/volumes.h"

namespace tarnu::ProtectedPlaces {
namespace {

// The cast to unsigned char matters: with a signed char, bytes from 0x80 up would be negative and
// pass the comparison. Empty text counts as ASCII.
bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Whether `text` begins with `prefix`, compared character by character under
// canonical equivalence.
bool beginsCanonically(std::string_view text, std::string_view prefix) {
    // ASCII text is already in NFC, so a byte comparison gives the same answer without
    // normalising.
    if (isAscii(text) && isAscii(prefix)) return text.starts_with(prefix);
    const std::string wholeText = unicode::nfc(text);
    const std::string headText = unicode::nfc(prefix);
    const auto whole = unicode::characters(wholeText);
    const auto head = unicode::characters(headText);
    if (head.size() > whole.size()) return false;
    for (std::size_t i = 0; i < head.size(); ++i)
        if (whole[i] != head[i]) return false;
    return true;
}

// Two different ASCII strings can't be canonically equal, so normalising is left for pairs where
// at least one side has other characters.
bool equalCanonically(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isAscii(a) && isAscii(b)) return false;
    return unicode::nfc(a) == unicode::nfc(b);
}

// The protected names lower-cased, each followed by "/".
const std::vector<std::string>& lowerNamesWithSlash() {
    // Keeps the order of protectedNames, since isGranted picks the grantable names by index. The
    // added slash makes a match end at a component border: "desktopfiles/" does not begin with
    // "desktop/".
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (auto name : protectedNames()) out.push_back(lowercased(name) + "/");
        return out;
    }();
    return names;
}

// The root already ends in a slash, so joining "/" and "a" gives "/a" and not "//a".
std::string join(const std::string& head, const std::string& piece) {
    return head == "/" ? "/" + piece : head + "/" + piece;
}

// The textual parent: "/a/b" gives "/a", "/a" gives "/", and "/" stays "/", so ".." can't climb
// above the root.
std::string dropLast(const std::string& path) {
    if (path == "/") return path;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// `start` with the pieces applied lexically: empty pieces and "." skipped,
// ".." removing the last component.
std::string normalisedTail(std::string start, const std::deque<std::string>& rest) {
    // Works on the text only, for the part of a path the walk must not or cannot look at. A ".."
    // may also remove components of the start itself: "/h/Desktop" with "..", "proj" gives
    // "/h/proj".
    for (const auto& piece : rest) {
        if (piece.empty() || piece == ".") continue;
        if (piece == "..")
            start = dropLast(start);
        else
            start = join(start, piece);
    }
    return start;
}

// Unlike normalisedTail, keeps "." and ".." as written, so the caller sees the path in the form it
// was asked for.
std::string literalTailOf(std::string start, const std::deque<std::string>& rest) {
    for (const auto& piece : rest) {
        start += '/';
        start += piece;
    }
    return start;
}

// readlink into a zeroed 1025-byte buffer, at most 1024 bytes read; the
// length read, or -1.
ssize_t readLinkBounded(int dirfd, const char* name, std::string& out) {
    char buffer[1025];
    std::memset(buffer, 0, sizeof buffer);
    // readlink adds no terminator and cuts a longer target without an error. A result of 1024 can
    // therefore mean a shortened target, which is why openNoTouch accepts at most 1023. On -1 or 0
    // the output string is left alone.
    const ssize_t n = ::readlinkat(dirfd, name, buffer, 1024);
    if (n > 0) out.assign(buffer, static_cast<std::size_t>(n));
    return n;
}

// The test both walkers apply before they touch a component. The route flag lets them pass through
// a protected folder on the way to a granted one; it must be false for the place where a path
// ends.
bool protectedAndNotGranted(const std::string& path, std::string_view home, const std::vector<std::string>& granted,
                            bool route) {
    return isProtected(path, home) && !isGranted(path, home, granted, route);
}

// Opens one name below a folder descriptor without following a link in it.
int openBeneath(int dirfd, const std::string& name, int flags) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    // The name is a single component, so these rules mostly concern that name: a link there makes
    // the call fail, and the lookup can't end above the folder.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
    // Only a kernel without openat2 leads to the plain openat; other errors are returned as a
    // failure. There O_NOFOLLOW in the flags still stops a link, because the name has just one
    // component.
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    return ::openat(dirfd, name.c_str(), flags);
}

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK keeps the open from waiting for a writer if a pipe has taken the file's place since
// its status was read, and O_NOCTTY keeps a terminal from becoming the controlling one.
constexpr int fileFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// Compares whole names, so ["a", "project"] does not begin with ["a", "proj"]. An empty prefix
// matches any list.
bool listBeginsWith(const std::vector<std::string>& list, const std::vector<std::string>& prefix) {
    if (prefix.size() > list.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (list[i] != prefix[i]) return false;
    return true;
}

// The descriptors of a no-touch walk; every one left is closed on the way out.
struct DescriptorStack {
    // The first entry is the home folder and the last is the folder the walk stands in. The struct
    // has no copy protection, and a copy would close the same descriptors twice.
    std::vector<int> fds;
    ~DescriptorStack() {
        for (int fd : fds) ::close(fd);
    }
    void popTo(std::size_t count) {
        while (fds.size() > count) {
            ::close(fds.back());
            fds.pop_back();
        }
    }
};

}  // namespace

const std::vector<std::string_view>& protectedNames() {
    // The order is part of the contract: the first grantableCount entries are the ones a grant may
    // lie under, so new names that can't be granted belong after them. Matching lower-cases these
    // entries first.
    static const std::vector<std::string_view> names = {
        "Desktop",
        "Documents",
        "Downloads",
        "Pictures",
        "Movies",
        "Music",
        "Library/Mobile Documents",
        "Library/CloudStorage",
        "Library/Containers",
        "Library/Group Containers",
        "Library/Mail",
        "Library/Messages",
        "Library/Safari",
        "Library/Cookies",
        "Library/Calendars",
        "Library/Reminders",
        "Library/HomeKit",
        "Library/Suggestions",
        "Library/Metadata",
        "Library/Biome",
        "Library/Application Support/AddressBook",
        "Library/Application Support/CallHistoryDB",
        "Library/Application Support/com.apple.TCC",
        "Library/Application Support/MobileSync",
        "Library/Application Support/Knowledge",
        "Library/Application Support/FileProvider",
        "Library/Application Support/CloudDocs",
    };
    return names;
}

const std::vector<std::string>& networkRoots() {
    // These are compared directly with lower-cased keys, so entries must be lower-case. The
    // closing slash keeps "/netx/host" from matching "/net/".
    static const std::vector<std::string> roots = {"/volumes/", "/network/", "/net/", "/automount/"};
    return roots;
}

std::string comparisonKey(std::string_view path) {
    std::string key = lowercased(path);
    static constexpr std::string_view dataVolume = "/system/volumes/data/";
    // The prefix has 21 characters but 20 are erased, so its last slash becomes the first of the
    // rest: "/system/volumes/data/users/me" gives "/users/me". Lower-casing has to come first for
    // the prefix to match. The loop after it stops at one character, so "///" ends as "/".
    if (key.starts_with(dataVolume)) key.erase(0, 20);
    while (key.size() >= 2 && key.back() == '/') key.pop_back();
    return key;
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The loop also runs with start equal to the size, after a closing slash or for an empty path;
    // the piece found there is empty and is dropped. "." and ".." are kept, since their meaning
    // depends on where a walk stands.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(unicode::repairUtf8(path.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

bool isProtected(std::string_view path, std::string_view home) {
    // The added slash lets a protected folder match itself and not only what lies below it:
    // "/Network" becomes "/network/" and matches the root of that name.
    const std::string key = comparisonKey(path) + "/";
    for (const auto& root : networkRoots())
        if (key.starts_with(root)) return true;
    const std::string homeKey = comparisonKey(home) + "/";
    // When the home prefix matches byte for byte, the protected names decide alone and the slower
    // canonical comparison is skipped. That comparison serves a home folder spelled with other
    // code points, such as a composed letter against a decomposed one.
    if (key.starts_with(homeKey)) {
        const std::string_view rest = std::string_view(key).substr(homeKey.size());
        for (const auto& name : lowerNamesWithSlash())
            if (rest.starts_with(name)) return true;
        return false;
    }
    if (beginsCanonically(key, homeKey)) {
        for (const auto& name : lowerNamesWithSlash())
            if (beginsCanonically(key, homeKey + name)) return true;
    }
    return false;
}

bool holdsProtected(std::string_view path, std::string_view home) {
    std::string folder = comparisonKey(path);
    // The root key is already "/", and a second slash would keep it from being a prefix of
    // anything.
    if (folder != "/") folder += "/";
    for (const auto& root : networkRoots())
        if (beginsCanonically(root, folder)) return true;
    const std::string homeKey = comparisonKey(home);
    for (const auto& name : lowerNamesWithSlash()) {
        // The candidate has no closing slash while the folder has one, so "/users/me/desktop" does
        // not hold itself, but "/users/me/library" holds the mail folder. The network roots above
        // keep their slash, so "/volumes" does hold itself.
        const std::string candidate = homeKey + "/" + name.substr(0, name.size() - 1);
        if (beginsCanonically(candidate, folder)) return true;
    }
    return false;
}

bool isGranted(std::string_view path, std::string_view home, const std::vector<std::string>& granted, bool route) {
    const std::string key = comparisonKey(path);
    const std::string homeKey = comparisonKey(home);
    for (const auto& grant : granted) {
        // A grant wide enough to contain a protected place, such as the home folder, is skipped as
        // a whole, so it can't open up everything below it. Other grants in the list still count.
        if (holdsProtected(grant, home)) continue;
        const std::string grantKey = comparisonKey(grant);
        bool underRoot = false;
        // The names end in a slash and the grant's key does not, so a grant must lie strictly
        // below a grantable folder: "Desktop/proj" counts, "Desktop" itself does not.
        for (std::size_t i = 0; i < grantableCount && !underRoot; ++i)
            underRoot = beginsCanonically(grantKey, homeKey + "/" + lowerNamesWithSlash()[i]);
        for (const auto& root : networkRoots())
            if (!underRoot) underRoot = beginsCanonically(grantKey, root);
        if (!underRoot) continue;
        // The slash after the grant's key keeps a grant on "proj" from covering "projX". With
        // route the test is turned round: "Desktop" is accepted because the grant "Desktop/proj"
        // begins with it.
        if (equalCanonically(grantKey, key) || beginsCanonically(key, grantKey + "/") ||
            (route && beginsCanonically(grantKey, key + "/")))
            return true;
    }
    return false;
}

bool isOnStartupDisk(int descriptor) {
    if (descriptor < 0) return false;
    return VolumeSystem::current()->onStartupDisk(descriptor);
}

bool isOnStartupDisk(const std::string& path) {
    // c_str() ends at the first NUL, so a path containing one would be opened as a shorter path
    // than the one asked about.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    // O_PATH gives a descriptor that identifies the place without opening it for reading, so no
    // read permission on it is needed and a pipe doesn't block.
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    const bool answer = isOnStartupDisk(fd);
    ::close(fd);
    return answer;
}

Step probe(const std::string& path, WalkCache* cache) {
    if (cache)
        if (auto it = cache->steps_.find(path); it != cache->steps_.end()) return it->second;
    Step step;
    struct stat st {};
    // lstat does not follow a link in the last component but does in earlier ones. The walk passes
    // paths whose earlier components it has already found to be real, so a cached entry may be
    // older than the disk but no link is skipped.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            step.value = Step::Missing{};
        else
            step.value = Step::Unreadable{};
    } else if (S_ISLNK(st.st_mode)) {
        std::string target;
        if (readLinkBounded(AT_FDCWD, path.c_str(), target) >= 1)
            step.value = Step::Link{unicode::repairUtf8(target)};
        else
            step.value = Step::Link{std::nullopt};
    } else {
        step.value = Step::Real{};
    }
    if (cache) {
        // Missing and unreadable results are stored too. Both containers are filled together, and
        // a hit returns earlier, so a path appears once in the order.
        cache->steps_.emplace(path, step);
        cache->order_.push_back(path);
    }
    return step;
}

bool WalkCache::unchanged(const std::function<void(const std::string&)>& visit) const {
    for (const auto& path : order_) {
        if (visit) visit(path);
        // Passing no cache forces a new status call; with the cache, probe would just return the
        // recorded step. The loop ends at the first difference, so later paths are then neither
        // visited nor probed.
        const Step now = probe(path, nullptr);
        auto it = steps_.find(path);
        if (it == steps_.end() || !(it->second == now)) return false;
    }
    return true;
}

Walked walk(std::string_view path, std::string_view home, const std::vector<std::string>& granted, WalkCache* cache,
            bool literalTail) {
    // System calls stop at a NUL and would look at a different path than the text checks judged,
    // so such a path is reported as protected, unchanged and without a probe.
    if (path.find('\0') != std::string_view::npos) return Walked{Resolution::protected_(std::string(path))};
    const auto pieces = components(path);
    std::deque<std::string> remaining(pieces.begin(), pieces.end());
    // Holds only components already found to be real, with links replaced by their targets. That
    // is why ".." can simply drop the last component here.
    std::string current = "/";
    int links = 0;
    while (!remaining.empty()) {
        std::string piece = std::move(remaining.front());
        remaining.pop_front();
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            current = dropLast(current);
            continue;
        }
        const std::string next = join(current, piece);
        // A place allowed only as the route to a grant needs pieces after it. With a grant on
        // "Desktop/proj", the path "Desktop" stops here while "Desktop/proj" goes on.
        if (protectedAndNotGranted(next, home, granted, !remaining.empty())) {
            // The protected place itself is never probed.
            return Walked{Resolution::protected_(literalTail ? literalTailOf(next, remaining)
                                                             : normalisedTail(next, remaining))};
        }
        const Step step = probe(next, cache);
        if (std::holds_alternative<Step::Real>(step.value)) {
            current = next;
        } else if (std::holds_alternative<Step::Missing>(step.value)) {
            return Walked{Resolution::missing(normalisedTail(next, remaining))};
        } else if (std::holds_alternative<Step::Unreadable>(step.value)) {
            return Walked{Resolution::missing(normalisedTail(next, remaining)), true};
        } else {
            const auto& link = std::get<Step::Link>(step.value);
            // The 33rd link ends the walk, which also ends link cycles. It counts as missing but
            // not as unread, since the link itself could be read.
            if (++links > 32) return Walked{Resolution::missing(normalisedTail(next, remaining))};
            if (!link.target) return Walked{Resolution::missing(normalisedTail(next, remaining)), true};
            // A relative target starts in the link's own folder, which is where current still
            // stands, because only a real component moves it on.
            if (link.target->starts_with("/")) current = "/";
            const auto targetPieces = components(*link.target);
            remaining.insert(remaining.begin(), targetPieces.begin(), targetPieces.end());
        }
    }
    // Catches a walk that ends on a route folder although pieces followed it. With a grant on
    // "Desktop/proj", the path "Desktop/proj/.." passes each check above and ends at "Desktop",
    // which is not granted.
    if (protectedAndNotGranted(current, home, granted, false)) return Walked{Resolution::protected_(current)};
    return Walked{Resolution::outside(current)};
}

Resolution resolve(std::string_view path, std::string_view home, const std::vector<std::string>& granted,
                   WalkCache* cache) {
    return walk(path, home, granted, cache, false).resolution;
}

Presence presence(std::string_view path, std::string_view home) {
    // No grants are passed, so a place inside a granted folder is still reported as protected.
    const Walked walked = walk(path, home, {}, nullptr, false);
    return std::visit(
        [&](const auto& r) -> Presence {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Resolution::Outside>)
                return Presence::outside(r.path);
            else if constexpr (std::is_same_v<T, Resolution::Protected>)
                return Presence::protected_(r.path);
            else
                return walked.unread ? Presence::unread(r.path) : Presence::gone(r.path);
        },
        walked.resolution.value);
}

std::optional<std::string> resolveOutside(std::string_view path, std::string_view home) {
    const Walked walked = walk(path, home, {}, nullptr, false);
    if (const auto* outside = std::get_if<Resolution::Outside>(&walked.resolution.value)) return outside->path;
    return std::nullopt;
}

// ---- No-touch open ----------------------------------------------------------

std::optional<std::vector<std::string>> relativeComponents(std::string_view path,
                                                           const std::vector<std::string>& roots) {
    for (const auto& root : roots) {
        if (path == root) return std::vector<std::string>{};
        // The slash test keeps "/Users/meX" from counting as below "/Users/me". The comparison is
        // byte by byte, so case and Unicode spelling must match a root, and the first matching
        // root wins.
        if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/')
            return components(path.substr(root.size() + 1));
    }
    return std::nullopt;
}

std::expected<OpenedFile, OpenRefusal> openNoTouch(std::string_view path, const std::string& home,
                                                   const std::vector<std::string>& aliases,
                                                   const std::optional<std::string>& boundary,
                                                   const std::vector<std::string>& granted) {
    const auto refused = std::unexpected(OpenRefusal::refused);
    const auto absent = std::unexpected(OpenRefusal::absent);
    if (path.find('\0') != std::string_view::npos || (boundary && boundary->find('\0') != std::string::npos) ||
        !path.starts_with("/"))
        return refused;
    std::vector<std::string> roots{home};
    roots.insert(roots.end(), aliases.begin(), aliases.end());
    const auto relative = relativeComponents(path, roots);
    if (!relative) return refused;
    std::optional<std::vector<std::string>> boundaryNames;
    if (boundary) {
        auto names = relativeComponents(*boundary, roots);
        if (!names) return refused;
        std::erase_if(*names, [](const std::string& p) { return p.empty() || p == "."; });
        boundaryNames = std::move(*names);
    }
    std::deque<std::string> remaining(relative->begin(), relative->end());

    DescriptorStack stack;
    const int homeFd = ::open(home.c_str(), folderFlags);
    if (homeFd < 0) return refused;
    stack.fds.push_back(homeFd);
    struct stat homeStatus {};
    if (::fstat(homeFd, &homeStatus) != 0 || !isOnStartupDisk(homeFd)) return refused;
    const auto homeMode = static_cast<std::uint16_t>(homeStatus.st_mode);
    std::vector<std::string> names;
    // The descriptor stack and this list have one entry per folder, home included, and names has
    // one fewer. Whatever steps down, goes up or restarts must change all three together.
    std::vector<std::uint16_t> modes{homeMode};
    int links = 0;
    bool followed = false;

    while (!remaining.empty()) {
        std::string piece = std::move(remaining.front());
        remaining.pop_front();
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // With no names left the walk stands at home, and ".." would leave it.
            if (names.empty()) return refused;
            names.pop_back();
            stack.popTo(stack.fds.size() - 1);
            modes.pop_back();
            continue;
        }
        std::vector<std::string> walked = names;
        walked.push_back(piece);
        std::string full = home;
        for (const auto& name : walked) full += "/" + name;
        if (protectedAndNotGranted(full, home, granted, !remaining.empty())) return refused;
        // A component must lie on the way to the boundary or inside it. With boundary "a/proj",
        // the walk may enter "a" and "a/proj/src" but not "b".
        if (boundaryNames && !listBeginsWith(walked, *boundaryNames) && !listBeginsWith(*boundaryNames, walked))
            return refused;

        const int folder = stack.fds.back();
        struct stat st {};
        if (::fstatat(folder, piece.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A missing name after a followed link is refused when a boundary is set, so a
            // dangling link is told apart from a file that isn't there.
            if (errno == ENOENT || errno == ENOTDIR) return boundaryNames && followed ? refused : absent;
            return refused;
        }
        if (S_ISLNK(st.st_mode)) {
            // Links are followed only inside the boundary.
            if (boundaryNames && !listBeginsWith(walked, *boundaryNames)) return refused;
            ++links;
            std::string target;
            const ssize_t length = readLinkBounded(folder, piece.c_str(), target);
            // The ninth link is refused, which also ends cycles. A length of 1024 may be a cut
            // target and is refused with the unreadable and empty ones.
            if (links > 8 || length < 1 || length > 1023) return refused;
            std::vector<std::string> targetPieces;
            if (target.starts_with("/")) {
                auto under = relativeComponents(target, roots);
                if (!under) return refused;
                // An absolute target must lie under home or an alias. The walk then restarts from
                // the home descriptor, which stays open at the bottom of the stack, instead of
                // opening the target path as a whole.
                stack.popTo(1);
                names.clear();
                modes.assign(1, homeMode);
                targetPieces = std::move(*under);
            } else {
                targetPieces = components(target);
            }
            remaining.insert(remaining.begin(), targetPieces.begin(), targetPieces.end());
            followed = true;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int fd = openBeneath(folder, piece, folderFlags);
            if (fd < 0) return refused;
            // Pushed before the checks below, so that a refusal closes it through the stack. Those
            // checks use the opened descriptor because the name may have changed since its status
            // was read.
            stack.fds.push_back(fd);
            struct stat opened {};
            if (::fstat(fd, &opened) != 0 || !S_ISDIR(opened.st_mode) || !isOnStartupDisk(fd)) return refused;
            names.push_back(piece);
            modes.push_back(static_cast<std::uint16_t>(opened.st_mode));
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            // A file can only be followed by ".": "file.txt/." opens, while "file.txt/x" and
            // "file.txt/.." are refused.
            for (const auto& rest : remaining)
                if (!rest.empty() && rest != ".") return refused;
            const int fd = openBeneath(folder, piece, fileFlags);
            if (fd < 0) return refused;
            struct stat opened {};
            // The file's own mount too: a file bind-mounted from another file
            // system sits in a folder of the startup disk.
            if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !isOnStartupDisk(fd)) {
                ::close(fd);
                return refused;
            }
            // This descriptor never goes on the stack, so it stays open for the caller while the
            // folders are closed on return. For the same reason the failure branch above closes it
            // by hand.
            return OpenedFile{
                .fd = fd,
                .mode = static_cast<std::uint16_t>(opened.st_mode),
                .uid = static_cast<std::uint32_t>(opened.st_uid),
                .size = static_cast<std::int64_t>(opened.st_size),
                .path = full,
                .folderModes = modes,
            };
        }
        // A device, pipe or socket.
        return refused;
    }
    // The pieces ran out while standing on a folder, home included, so there is no file to open.
    return absent;
}

}  // namespace tarnu::ProtectedPlaces
