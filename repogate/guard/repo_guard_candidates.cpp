// The subfolders a checkup looks for projects in: one pass over a watched
// folder, one status read per surviving entry, no link followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "repogate/guard/repo_event_filter.h"
#include "repogate/guard/repo_guard.h"

namespace tarnu {

namespace {

// Owns the handle of one opendir call and closes it on every way out of the scan. Copies are
// deleted because two owners would close the same handle twice.
struct DirectoryStream {
    DIR* stream = nullptr;
    explicit DirectoryStream(const std::string& path) : stream(::opendir(path.c_str())) {}
    ~DirectoryStream() {
        if (stream)
            ::closedir(stream);
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
};

}  // namespace

std::vector<std::string> RepoGuard::candidateFolders(
    const std::string& folder, bool recentOnly, std::int64_t limit,
    const std::function<bool(const std::string&)>& include, double since,
    const PackageTest& isPackage) {
    std::vector<std::string> out;
    if (limit <= 0)
        return out;
    const DirectoryStream directory(folder);
    if (!directory.stream)
        return out;
    // The descriptor belongs to the stream and is closed with it, so it must not be closed on its
    // own.
    const int descriptor = ::dirfd(directory.stream);
    std::string base = folder;
    if (base.empty() || base.back() != '/')
        base += '/';
    const auto& noisy = RepoEventFilter::noisyFolders();
    // The limit counts accepted folders, not entries read. Entries come in directory order,
    // unsorted, so that order decides which ones fill a short limit.
    while (static_cast<std::int64_t>(out.size()) < limit) {
        const dirent* entry = ::readdir(directory.stream);
        if (!entry)
            break;
        // A link has its own type and is dropped here. DT_UNKNOWN passes, since some file systems
        // give no type; fstatat settles it below.
        if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_DIR)
            continue;
        const std::string_view name(entry->d_name);
        // The leading-dot test also drops "." and "..".
        if (name.empty() || name.front() == '.' || noisy.contains(name))
            continue;
        std::string child = base + std::string(name);
        // An empty function accepts every name. Asking before fstatat saves the status read for
        // refused names.
        if (include && !include(child))
            continue;
        struct stat status {};
        if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(status.st_mode))
            continue;
        if (recentOnly) {
            const double changed = static_cast<double>(status.st_ctim.tv_sec) +
                                   static_cast<double>(status.st_ctim.tv_nsec) / 1e9;
            // A change at 100 s and 500000000 ns becomes 100.5: a `since` of 100.5 keeps the
            // folder, 100.6 skips it.
            if (since > changed)
                continue;
        }
        // No answer from the test counts as "not a package", so the folder stays in.
        if (isPackage && isPackage(child).value_or(false))
            continue;
        out.push_back(std::move(child));
    }
    return out;
}

}  // namespace tarnu
