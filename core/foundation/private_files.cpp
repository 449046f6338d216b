#include "core/foundation/private_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <openssl/rand.h>

namespace tarnu::PrivatePublisher {

namespace {

thread_local const AfterFill* currentAfterFill = nullptr;

[[noreturn]] void throwErrno(int error) {
    // Every errno of Linux is a POSIX code; a missing one becomes EIO.
    throw std::system_error(error != 0 ? error : EIO, std::generic_category());
}

// A random (version 4) UUID in its upper-case 8-4-4-4-12 text form.
std::string randomUuid() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        // The kernel's generator is the fallback.
        std::size_t got = 0;
        while (got < b.size()) {
            const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                throwErrno(errno);
            }
            got += static_cast<std::size_t>(n);
        }
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 0x0F]);
    }
    return out;
}

// Creates `folder` and its missing ancestors with exactly `bits`. Failures
// are ignored: an existing folder is fine, and a real problem shows up when
// the temporary file is opened.
void makeFolders(const std::filesystem::path& folder, std::uint16_t bits) {
    if (folder.empty()) return;
    const mode_t mode = static_cast<mode_t>(bits & 07777);
    std::filesystem::path prefix;
    for (const auto& part : folder) {
        prefix /= part;
        if (part == "/" || part.empty()) continue;
        if (::mkdir(prefix.c_str(), mode) != 0) continue;
        // mkdir is reduced by the umask; give the folder its exact bits
        // through a descriptor of the folder just made, never through a link
        // planted in its place.
        // (an O_PATH descriptor works whatever the bits, and chmod through
        // its /proc link changes the very inode it holds).
        const int fd = ::open(prefix.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            (void)::chmod(self.c_str(), mode);
            ::close(fd);
        }
    }
}

// Closes the temporary file's descriptor, removes it, and throws `error`.
[[noreturn]] void discard(int fd, const std::string& temporary, int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throwErrno(error);
}

}  // namespace

std::uint16_t FinalMode::appliedBits() const {
    if (const auto* e = std::get_if<Exactly>(&value)) return static_cast<std::uint16_t>(e->bits & 07777);
    return 0600;
}

ScopedAfterFill::ScopedAfterFill(AfterFill hook) : hook_(std::move(hook)), previous_(currentAfterFill) {
    currentAfterFill = &hook_;
}

ScopedAfterFill::~ScopedAfterFill() { currentAfterFill = previous_; }

void publish(std::string_view bytes, const std::filesystem::path& destinationIn, const Options& options) {
    // "dir/name/" names "dir/name", as a file URL would.
    const std::filesystem::path destination =
        destinationIn.has_filename() || !destinationIn.has_parent_path() ? destinationIn
                                                                         : destinationIn.parent_path();
    const std::filesystem::path folder = destination.parent_path();
    if (options.makeDirectory) makeFolders(folder, *options.makeDirectory);

    const mode_t finalMode = options.mode.appliedBits();
    const std::string name = options.tempPrefix.value_or("." + destination.filename().string() + ".") +
                             randomUuid() + ".tmp";
    const std::string temporary = (folder / name).string();

    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throwErrno(errno);

    // From here on every failure closes the descriptor and removes the
    // temporary file before it throws.
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            discard(fd, temporary, errno);
        }
        written += static_cast<std::size_t>(n);
    }

    if (currentAfterFill != nullptr && *currentAfterFill) {
        try {
            (*currentAfterFill)(temporary);
        } catch (...) {
            ::close(fd);
            ::unlink(temporary.c_str());
            throw;
        }
    }

    if (::fchmod(fd, finalMode) != 0) discard(fd, temporary, errno);
    if (options.durability == Durability::fsync && ::fsync(fd) != 0) discard(fd, temporary, errno);

    ::close(fd);
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwErrno(error);
    }
}

}  // namespace tarnu::PrivatePublisher

namespace tarnu::PrivateReader {

Result read(const std::string& path, std::size_t max) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Result::absent() : Result::refused();

    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) return Result::refused();
    if (!S_ISREG(st.st_mode)) return Result::refused();
    if ((st.st_mode & 077) != 0) return Result::refused();
    if (st.st_uid != ::getuid()) return Result::refused();
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max) return Result::refused();

    // The buffer starts at the size fstat gave (plus one byte to see growth)
    // and grows only while the file does, never past max + 1: a large cap
    // for a small file costs nothing.
    const std::size_t limit = max + 1;
    std::string buffer(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        if (filled == buffer.size()) {
            const std::size_t grown = buffer.size() > limit / 2 ? limit : buffer.size() * 2;
            buffer.resize(grown);
        }
        const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Result::refused();
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled > max) return Result::refused();
    buffer.resize(filled);
    return Result::bytes(std::move(buffer));
}

}  // namespace tarnu::PrivateReader
