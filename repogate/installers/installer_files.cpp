/*
 * Loads whole files into memory under a size cap and hands writes to the private publisher. Both
 * readers open a descriptor in their own way and pass it to readOpened, which judges the open file
 * itself and owns the descriptor from then on. Absent paths are told apart from paths that could
 * not be read, so a caller can treat the first as normal and stop on the second.
 */
#include "repogate/installers/installer_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/private_files.h"
#include "core/guard/checkup_folder_scope.h"

namespace tarnu::InstallerFiles {

namespace {

// The bytes of an open regular file within the cap; closes the descriptor.
Read readOpened(int fd, std::size_t cap) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > cap) {
        ::close(fd);
        return {Read::Kind::unreadable, {}};
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return {Read::Kind::unreadable, {}};
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The size from fstat is only a first check: the file can grow while it is being read, so
        // the bytes actually received are counted too.
        if (bytes.size() > cap) {
            ::close(fd);
            return {Read::Kind::unreadable, {}};
        }
    }
    ::close(fd);
    return {Read::Kind::bytes, std::move(bytes)};
}

}  // namespace

Read readFile(const std::filesystem::path& path, std::size_t cap, bool noFollow) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; readOpened then turns it away
    // as not regular. With noFollow a final link fails with ELOOP and so ends as unreadable, not
    // missing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {Read::Kind::missing, {}};
        return {Read::Kind::unreadable, {}};
    }
    return readOpened(fd, cap);
}

Read readAdmitted(const std::string& path, std::size_t cap) {
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {Read::Kind::missing, {}};
        return {Read::Kind::unreadable, {}};
    }
    if (!S_ISREG(before.st_mode)) return {Read::Kind::unreadable, {}};
    const int fd = CheckupFolderScope::openAdmitted(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, &before);
    if (fd < 0) return {Read::Kind::unreadable, {}};
    return readOpened(fd, cap);
}

std::optional<std::string> readBytes(const std::filesystem::path& path, std::size_t cap, bool noFollow) {
    Read r = readFile(path, cap, noFollow);
    if (r.kind != Read::Kind::bytes) return std::nullopt;
    return std::move(r.bytes);
}

bool exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void publish(std::string_view bytes, const std::filesystem::path& to, std::uint16_t mode, bool flush) {
    PrivatePublisher::publish(bytes, to,
                              PrivatePublisher::Options{
                                  .mode = PrivatePublisher::FinalMode::exactly(mode),
                                  .durability = flush ? PrivatePublisher::Durability::fsync
                                                      : PrivatePublisher::Durability::none,
                                  .makeDirectory = std::nullopt,
                                  .tempPrefix = std::nullopt,
                              });
}

std::string standardized(std::string_view path) {
    // Works on the text alone, without resolving links: "/a/./b/../c/" becomes "/a/c/" and then
    // "/a/c", while "/" keeps its only slash.
    std::string s = std::filesystem::path(path).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace tarnu::InstallerFiles
