/*
 * Decides whether a path may be read or watched, and opens one without following links. The
 * constructor resolves home once; item, directory and the watch queries then go through classify,
 * which admits a real place outside the protected ones and hands a path inside an approved root to
 * innerWalk for a status walk of its own. watchedObservation gives some omissions without a label
 * a second chance. An answer describes the disk at the time of the call, so openAdmitted comes
 * after it and can check that the node opened is the one the caller saw.
 */
#include "core/guard/checkup_folder_scope.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/base/identity.h"
#include "core/foundation/protected_places.h"

namespace tarnu {
namespace {

namespace PP = ProtectedPlaces;

// Where a walk with no place granted and no cache ended.
struct Walk {
    enum class Kind { outside, protected_, gone, unread };
    Kind kind;
    std::string path;
};

Walk walkOf(std::string_view path, std::string_view home, bool keepRest) {
    const PP::Walked walked = PP::walk(path, home, {}, nullptr, keepRest);
    if (const auto* outside = std::get_if<PP::Resolution::Outside>(&walked.resolution.value))
        return {Walk::Kind::outside, outside->path};
    if (const auto* inside = std::get_if<PP::Resolution::Protected>(&walked.resolution.value))
        return {Walk::Kind::protected_, inside->path};
    const auto& missing = std::get<PP::Resolution::Missing>(walked.resolution.value);
    // A walk that ended early because something could not be read is kept apart from a path that
    // is gone: classify omits the first and reports the second as absent.
    return {walked.unread ? Walk::Kind::unread : Walk::Kind::gone, missing.path};
}

// A path a file URL can name: absolute and free of NUL bytes.
bool usable(std::string_view path) {
    // System calls take the path through c_str(), which ends at the first NUL, so they would act
    // on a shorter path than the one compared.
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

bool missingError(int error) { return error == ENOENT || error == ENOTDIR; }

// No component is "." or "..", no prefix is a link, and the status walk from
// "/" reaches the end or stops at the first prefix that does not exist.
bool plain(const std::string& path) {
    std::string prefix;
    for (const auto& piece : PP::components(path)) {
        if (piece == "." || piece == "..") return false;
        prefix += '/';
        prefix += piece;
        struct ::stat st {};
        // Nothing below a missing prefix can be a link, so the path counts as plain. Any other
        // error, such as a denied search, leaves links possible and the answer is no.
        if (::lstat(prefix.c_str(), &st) != 0) return missingError(errno);
        if (S_ISLNK(st.st_mode)) return false;
    }
    return true;
}

std::string rootFolderKey(const std::string& homeKey, CheckupLocationLabel label) {
    // Precondition: label is one of the three roots. For others name() is empty and must not be
    // dereferenced.
    return homeKey + "/" + lowercased(*CheckupFolderScope::name(label));
}

}  // namespace

std::optional<FileURL> CheckupFolderScope::Item::fileURL() const {
    if (kind != Kind::admitted) return std::nullopt;
    return FileURL::fromPath(url, directory);
}

std::optional<FileURL> CheckupFolderScope::Directory::fileURL() const {
    if (kind != Kind::admitted) return std::nullopt;
    return FileURL::fromPath(url, true);
}

std::optional<std::string_view> CheckupFolderScope::name(CheckupLocationLabel label) {
    switch (label) {
        case CheckupLocationLabel::downloads: return "Downloads";
        case CheckupLocationLabel::desktop: return "Desktop";
        case CheckupLocationLabel::documents: return "Documents";
        default: return std::nullopt;
    }
}

CheckupFolderScope::CheckupFolderScope(std::string_view home, std::set<CheckupLocationLabel> approved)
    : approved_(std::move(approved)) {
    if (!usable(home)) return;
    const Walk walked = walkOf(home, home, false);
    if (walked.kind == Walk::Kind::outside) realHome_ = walked.path;
}

std::optional<CheckupLocationLabel> CheckupFolderScope::root(std::string_view path) const {
    if (!realHome_) return std::nullopt;
    const std::string key = PP::comparisonKey(path);
    const std::string homeKey = PP::comparisonKey(*realHome_);
    for (const auto label : roots) {
        const std::string folder = rootFolderKey(homeKey, label);
        // The "/" check keeps "desktopper" from matching "desktop", and the size check keeps the
        // index in range.
        if (key == folder || (key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/'))
            return label;
    }
    return std::nullopt;
}

CheckupFolderScope::Item CheckupFolderScope::innerWalk(const std::string& walked, CheckupLocationLabel label,
                                                       bool directory) const {
    const auto homePieces = PP::components(*realHome_);
    const auto pieces = PP::components(walked);
    // Home itself has nothing below it to walk, and the loop that follows needs at least as many
    // pieces as home has.
    if (pieces.size() <= homePieces.size()) return Item::omitted(label);
    // This comparison is exact where root() ignores case, so a path that spells home in other
    // letters is withheld.
    for (std::size_t i = 0; i < homePieces.size(); ++i)
        if (pieces[i] != homePieces[i]) return Item::omitted(label);
    struct ::stat homeStatus {};
    // Home's device is the reference for each step below, so a volume mounted inside a root is not
    // entered.
    if (::lstat(realHome_->c_str(), &homeStatus) != 0 || !S_ISDIR(homeStatus.st_mode)) return Item::omitted(label);
    std::string current = *realHome_;
    for (std::size_t i = homePieces.size(); i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        if (piece == "." || piece == "..") return Item::omitted(label);
        if (current != "/") current += '/';
        current += piece;
        struct ::stat st {};
        if (::lstat(current.c_str(), &st) != 0) return missingError(errno) ? Item::absent() : Item::omitted(label);
        // lstat reports the link itself, so a link is withheld even if its target lies in the same
        // root.
        if (st.st_dev != homeStatus.st_dev || S_ISLNK(st.st_mode)) return Item::omitted(label);
        const bool last = i + 1 == pieces.size();
        // A file where a folder must be means that the path asked for does not exist. The last
        // piece is held to this only when the caller expects a folder.
        if ((!last || directory) && !S_ISDIR(st.st_mode)) return Item::absent();
    }
    return Item::admitted(walked, directory);
}

CheckupFolderScope::Classified CheckupFolderScope::classify(std::string_view path, bool directory) const {
    if (!realHome_ || !usable(path)) return {Item::omitted(std::nullopt), std::nullopt};
    const Walk walked = walkOf(path, *realHome_, true);
    switch (walked.kind) {
        case Walk::Kind::outside:
            if (PP::holdsProtected(walked.path, *realHome_) || !PP::isOnStartupDisk(walked.path))
                return {Item::omitted(std::nullopt), std::nullopt};
            return {Item::admitted(walked.path, directory), std::nullopt};
        case Walk::Kind::protected_: {
            const auto label = root(walked.path);
            if (!label || !approved_.contains(*label)) return {Item::omitted(label), std::nullopt};
            Item inner = innerWalk(walked.path, *label, directory);
            // Only an absent item names the root it is missing from; an admitted or omitted one
            // leaves absentFrom empty.
            const bool absent = inner.kind == Item::Kind::absent;
            return {std::move(inner), absent ? label : std::nullopt};
        }
        case Walk::Kind::unread: return {Item::omitted(root(walked.path)), std::nullopt};
        case Walk::Kind::gone: break;
    }
    return {Item::absent(), std::nullopt};
}

CheckupFolderScope::Item CheckupFolderScope::item(std::string_view path, bool directory) const {
    return classify(path, directory).item;
}

CheckupFolderScope::Directory CheckupFolderScope::directory(std::string_view path) const {
    Item answer = classify(path, true).item;
    switch (answer.kind) {
        case Item::Kind::admitted: return Directory::admitted(std::move(answer.url));
        case Item::Kind::omitted: return Directory::omitted(answer.label);
        case Item::Kind::absent: break;
    }
    // The absent item carries no label, so the root comes from the text of the given path, with
    // links not resolved.
    return Directory::omitted(root(path));
}

CheckupFolderScope::Item CheckupFolderScope::watched(std::string_view path) const {
    return watchedObservation(path).item;
}

CheckupFolderScope::Observation CheckupFolderScope::watchedObservation(std::string_view path) const {
    Classified first = classify(path, true);
    const Observation kept{first.item, first.absentFrom};
    // Only an omission without a label goes on. A label means that a root withholds the path, and
    // no second admission may undo that.
    if (first.item.kind != Item::Kind::omitted || first.item.label || !realHome_ || !usable(path)) return kept;
    const Walk walked = walkOf(path, *realHome_, true);
    if (walked.kind == Walk::Kind::gone || walked.kind == Walk::Kind::unread) return kept;
    const std::string key = PP::comparisonKey(walked.path);
    // For "/" the key already ends in a slash; adding another would give "//", which begins no
    // root folder, and "/" would no longer be seen to hold the roots.
    const std::string below = key == "/" ? key : key + "/";
    const std::string homeKey = PP::comparisonKey(*realHome_);
    for (const auto label : roots) {
        const std::string folder = rootFolderKey(homeKey, label);
        // The path is a root, lies inside one or holds one.
        if (folder == key || key.starts_with(folder + "/") || folder.starts_with(below)) return kept;
    }
    if (!plain(walked.path)) return kept;
    // A folder that does not exist yet can be admitted here, because plain() accepts a missing
    // prefix.
    return {Item::admitted(walked.path, true), std::nullopt};
}

int CheckupFolderScope::openAdmitted(const std::string& path, int flags, const struct ::stat* expected) {
    if (!usable(path)) return -EINVAL;
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0) return errno == 0 ? -EIO : -errno;
    const int descriptor = static_cast<int>(fd);
    if (expected != nullptr) {
        struct ::stat opened {};
        // The status comes from the descriptor, not the path, so a later swap of the path cannot
        // affect the comparison. The descriptor is closed on a mismatch, and the caller owns it
        // otherwise.
        if (::fstat(descriptor, &opened) != 0 || opened.st_dev != expected->st_dev ||
            opened.st_ino != expected->st_ino) {
            ::close(descriptor);
            return -ESTALE;
        }
    }
    return descriptor;
}

}  // namespace tarnu
