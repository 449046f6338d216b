#include "paste/integration/shell_config_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>
#include <system_error>

#include "core/foundation/private_files.h"

namespace tarnu {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(int error) {
    throw std::system_error(error != 0 ? error : EIO, std::generic_category());
}

// Reads a whole open descriptor up to `cap` bytes; nothing when it is longer
// or a read fails.
std::optional<std::string> readAll(int fd, std::size_t cap) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return out;
        if (out.size() + static_cast<std::size_t>(n) > cap) return std::nullopt;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

bool existsNoFollow(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Copies `from` to a new file `to` with the given mode. The new file is
// created exclusively and never through a link placed at `to`.
void copyNew(const fs::path& from, const fs::path& to, mode_t mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) throwErrno(errno);
    const auto bytes = readAll(in, LocalShellConfigFiles::readCap);
    const int readError = errno;
    ::close(in);
    if (!bytes) throwErrno(readError != 0 ? readError : EFBIG);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (out < 0) throwErrno(errno);
    std::size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t n = ::write(out, bytes->data() + done, bytes->size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(out);
            ::unlink(to.c_str());
            throwErrno(error);
        }
        done += static_cast<std::size_t>(n);
    }
    (void)::fchmod(out, mode & 07777);
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        throwErrno(error);
    }
}

}  // namespace

const char* ShellConfigError::what() const noexcept {
    switch (kind_) {
        case Kind::notWritable: return "notWritable";
        case Kind::notOurs: return "notOurs";
        case Kind::consentChanged: return "consentChanged";
    }
    return "ShellConfigError";
}

std::optional<fs::path> linksResolved(const fs::path& path) {
    constexpr int maxLinks = 40;  // as the kernel allows in one path
    std::error_code ec;
    const fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
    if (ec) return std::nullopt;
    std::deque<std::string> rest;
    for (const auto& piece : absolute.relative_path()) rest.push_back(piece.string());
    fs::path resolved = "/";
    bool missing = false;  // past the first piece that does not exist
    int links = 0;
    while (!rest.empty()) {
        const std::string piece = std::move(rest.front());
        rest.pop_front();
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            resolved = resolved.parent_path();
            continue;
        }
        fs::path next = resolved / piece;
        struct stat st{};
        if (!missing && ::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // Followed whether or not its target exists: a link to a file
            // that is not there yet names that file.
            if (++links > maxLinks) return std::nullopt;
            const fs::path target = fs::read_symlink(next, ec);
            if (ec) return std::nullopt;
            if (target.is_absolute()) resolved = "/";
            std::vector<std::string> pieces;
            for (const auto& p : target.relative_path()) pieces.push_back(p.string());
            rest.insert(rest.begin(), pieces.begin(), pieces.end());
            continue;
        }
        if (!missing && ::lstat(next.c_str(), &st) != 0) missing = true;
        resolved = std::move(next);
    }
    return resolved;
}

fs::path resolvedPath(const fs::path& path) { return linksResolved(path).value_or(path); }

fs::path ShellConfigFiles::backup(const fs::path& file) {
    fs::path resolved = resolvedPath(file);
    resolved += ".tarnu-backup";
    return resolved;
}

fs::path LocalShellConfigFiles::zshrc() const { return zdotdir_.value_or(home_) / ".zshrc"; }

std::optional<std::string> LocalShellConfigFiles::read(const fs::path& file) const {
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    std::optional<std::string> bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes = readAll(fd, readCap);
    ::close(fd);
    return bytes;
}

void LocalShellConfigFiles::write(std::string_view bytes, const fs::path& file) const {
    // A link loop names no file to write.
    const auto resolved = linksResolved(file);
    if (!resolved) throwErrno(ELOOP);
    const fs::path& target = *resolved;
    fs::create_directories(target.parent_path());  // throws on failure

    mode_t mode = 0644;
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) {
        if (::access(target.c_str(), W_OK) != 0) throw ShellConfigError::notWritable(target.string());
        if (!S_ISREG(st.st_mode)) throw ShellConfigError::notWritable(target.string());
        mode = st.st_mode & 07777;
        const fs::path backupPath = backup(target);
        if (target == resolvedPath(zshrc()) && !existsNoFollow(backupPath)) copyNew(target, backupPath, mode);
    }

    PrivatePublisher::publish(bytes, target,
                              PrivatePublisher::Options{.mode = PrivatePublisher::FinalMode::exactly(mode),
                                                        .durability = PrivatePublisher::Durability::none,
                                                        .makeDirectory = std::nullopt,
                                                        .tempPrefix = std::nullopt});
}

void LocalShellConfigFiles::remove(const fs::path& file) const { (void)::unlink(file.c_str()); }

}  // namespace tarnu
