#include "core/base/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "core/base/secure_random.h"

namespace tarnu::PrivatePublisher {

namespace {

// The hook bound for each moment, by `HookMoment`.
thread_local const AfterFill* currentHooks[2] = {nullptr, nullptr};

// Runs the hook bound for `moment` on this thread, if any.
void runHook(HookMoment moment, const std::string& temporary) {
    const AfterFill* hook = currentHooks[static_cast<int>(moment)];
    if (hook != nullptr && *hook) (*hook)(temporary);
}
thread_local bool renameFlagsRefused = false;

[[noreturn]] void throwErrno(int error) {
    // Every errno of Linux is a POSIX code; a missing one becomes EIO.
    throw std::system_error(error != 0 ? error : EIO, std::generic_category());
}

// A random (version 4) UUID in its upper-case 8-4-4-4-12 text form.
std::string randomUuid() {
    std::array<unsigned char, 16> b{};
    if (!SecureRandom::fill(b)) throwErrno(errno);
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

bool isUpperCaseUuid4(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'A' || text[19] == 'B');
}

// True when `name` is a temporary name this publisher makes: the default
// "." + file name + "." or the caller's own prefix, then a version-4 UUID in
// upper case, then ".tmp".
bool isOurTemporaryName(std::string_view name, const std::optional<std::string>& tempPrefix) {
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t uuidLength = 36;
    if (name.size() < uuidLength + suffix.size() || !name.ends_with(suffix)) return false;
    const std::string_view head = name.substr(0, name.size() - suffix.size() - uuidLength);
    if (!isUpperCaseUuid4(name.substr(head.size(), uuidLength))) return false;
    if (tempPrefix && head == *tempPrefix) return true;
    // "." + a non-empty file name + "."
    return head.size() >= 3 && head.front() == '.' && head.back() == '.';
}

// A publisher killed between its open and its rename leaves its temporary
// file behind, and nothing else ever removes it. Each publish into a folder
// removes such leftovers there: regular files of ours (never through a link,
// never another user's), named as this publisher names them, and untouched
// for over a minute so that a publish still under way keeps its file.
// Failures are ignored: the sweep only tidies.
void removeLeftovers(const std::filesystem::path& folder, const std::optional<std::string>& tempPrefix) {
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return;
    }
    constexpr time_t maxAge = 60;  // seconds
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const uid_t user = ::getuid();
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!isOurTemporaryName(name, tempPrefix)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != user) continue;
        if (now.tv_sec - st.st_mtim.tv_sec <= maxAge) continue;
        (void)::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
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

template <HookMoment moment>
ScopedHook<moment>::ScopedHook(AfterFill hook)
    : hook_(std::move(hook)), previous_(currentHooks[static_cast<int>(moment)]) {
    currentHooks[static_cast<int>(moment)] = &hook_;
}

template <HookMoment moment>
ScopedHook<moment>::~ScopedHook() {
    currentHooks[static_cast<int>(moment)] = previous_;
}

template class ScopedHook<HookMoment::afterFill>;
template class ScopedHook<HookMoment::beforePutBack>;

ScopedWithoutRenameFlags::ScopedWithoutRenameFlags() : previous_(renameFlagsRefused) { renameFlagsRefused = true; }

ScopedWithoutRenameFlags::~ScopedWithoutRenameFlags() { renameFlagsRefused = previous_; }

InPlaceOf InPlaceOf::fileAt(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwErrno(errno);
    InPlaceOf out;
    out.present_ = true;
    out.device_ = st.st_dev;
    out.inode_ = st.st_ino;
    return out;
}

namespace {

// "dir/name/" names "dir/name", as a file URL would.
std::filesystem::path destinationOf(const std::filesystem::path& destination) {
    return destination.has_filename() || !destination.has_parent_path() ? destination : destination.parent_path();
}

// A temporary file beside the destination that holds the new bytes with
// their final mode, flushed when asked; and which file it is.
struct Filled {
    std::string temporary;
    struct stat identity {};
};

Filled fill(std::string_view bytes, const std::filesystem::path& destination, const Options& options) {
    const std::filesystem::path folder = destination.parent_path();
    if (options.makeDirectory) makeFolders(folder, *options.makeDirectory);
    removeLeftovers(folder, options.tempPrefix);

    const mode_t finalMode = options.mode.appliedBits();
    const std::string name = options.tempPrefix.value_or("." + destination.filename().string() + ".") +
                             randomUuid() + ".tmp";
    Filled out{(folder / name).string(), {}};
    const std::string& temporary = out.temporary;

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

    try {
        runHook(HookMoment::afterFill, temporary);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }

    if (::fchmod(fd, finalMode) != 0) discard(fd, temporary, errno);
    if (options.durability == Durability::fsync && ::fsync(fd) != 0) discard(fd, temporary, errno);
    if (::fstat(fd, &out.identity) != 0) discard(fd, temporary, errno);
    ::close(fd);
    return out;
}

// renameat2 with `flags`: 0 or the errno.
int renameWithFlags(const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags) {
    if (renameFlagsRefused) return EINVAL;
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
}

// The kernel (ENOSYS) or the file system (EINVAL) has no such flag.
bool flagsUnsupported(int error) { return error == EINVAL || error == ENOSYS; }

bool sameFile(const struct stat& st, std::uint64_t device, std::uint64_t inode) {
    return static_cast<std::uint64_t>(st.st_dev) == device && static_cast<std::uint64_t>(st.st_ino) == inode;
}

bool isExpected(const struct stat& st, const InPlaceOf& expected) {
    return expected.present() && sameFile(st, expected.device(), expected.inode());
}

// Without the flags: what is at the destination is looked at right before
// a plain rename.
Placed publishAfterALook(const std::string& temporary, const std::filesystem::path& destination,
                         const InPlaceOf& expected) {
    struct stat st {};
    const bool there = ::lstat(destination.c_str(), &st) == 0;
    if (!there && errno != ENOENT) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwErrno(error);
    }
    if (there != expected.present() || (there && !isExpected(st, expected))) {
        ::unlink(temporary.c_str());
        return Placed{};
    }
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwErrno(error);
    }
    return Placed{.published = true, .keptAs = std::nullopt};
}

}  // namespace

int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int error = renameWithFlags(from, to, RENAME_NOREPLACE);
    if (!flagsUnsupported(error)) return error;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void publish(std::string_view bytes, const std::filesystem::path& destinationIn, const Options& options) {
    const std::filesystem::path destination = destinationOf(destinationIn);
    const std::string temporary = fill(bytes, destination, options).temporary;
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwErrno(error);
    }
}

Placed publishInPlaceOf(std::string_view bytes, const std::filesystem::path& destinationIn, const Options& options,
                        const InPlaceOf& expected, const std::function<std::filesystem::path()>& keepAt) {
    const std::filesystem::path destination = destinationOf(destinationIn);
    const Filled filled = fill(bytes, destination, options);
    // What comes out of the destination must not go under a name that a
    // publish beside it sweeps away as a leftover of its own: the new file
    // moves to ".swapped" first (a publisher killed after this leaves the
    // file there, never swept, rather than risk another's document).
    std::string temporary = filled.temporary;
    temporary.replace(temporary.size() - std::string_view(".tmp").size(), std::string::npos, ".swapped");
    if (::rename(filled.temporary.c_str(), temporary.c_str()) != 0) {
        const int error = errno;
        ::unlink(filled.temporary.c_str());
        throwErrno(error);
    }
    if (!expected.present()) {
        const int error = renameWithFlags(temporary, destination, RENAME_NOREPLACE);
        if (flagsUnsupported(error)) return publishAfterALook(temporary, destination, expected);
        if (error == 0) return Placed{.published = true, .keptAs = std::nullopt};
        ::unlink(temporary.c_str());
        if (error == EEXIST) return Placed{};
        throwErrno(error);
    }
    int error = renameWithFlags(temporary, destination, RENAME_EXCHANGE);
    if (flagsUnsupported(error)) return publishAfterALook(temporary, destination, expected);
    if (error != 0) {
        ::unlink(temporary.c_str());
        if (error == ENOENT) return Placed{};  // nothing at the destination
        throwErrno(error);
    }
    // The temporary name holds what was at the destination: removed only
    // when it is the file expected.
    struct stat out {};
    if (::lstat(temporary.c_str(), &out) != 0) return Placed{.published = true, .keptAs = std::nullopt};
    if (isExpected(out, expected)) {
        (void)::unlink(temporary.c_str());
        return Placed{.published = true, .keptAs = std::nullopt};
    }
    // Another writer's entry: it goes back, and the new file comes out.
    runHook(HookMoment::beforePutBack, temporary);
    error = renameWithFlags(temporary, destination, RENAME_EXCHANGE);
    if (error == ENOENT) error = renameNoReplace(temporary, destination);  // the new file went meanwhile
    if (error == 0) {
        struct stat back {};
        if (::lstat(temporary.c_str(), &back) != 0) return Placed{};
        if (sameFile(back, static_cast<std::uint64_t>(filled.identity.st_dev),
                     static_cast<std::uint64_t>(filled.identity.st_ino))) {
            (void)::unlink(temporary.c_str());
            return Placed{};
        }
    }
    // Yet another entry took the new file's place (or the first cannot go
    // back): what is under the temporary name is kept under a name of its
    // own, never removed.
    try {
        const std::filesystem::path kept = keepAt();
        if (renameNoReplace(temporary, kept) == 0) return Placed{.published = false, .keptAs = kept};
    } catch (const std::system_error&) {
    }
    return Placed{.published = false, .keptAs = std::filesystem::path(temporary)};
}

}  // namespace tarnu::PrivatePublisher

namespace tarnu::PrivateReader {

namespace {

// The reader's checks and read on an open descriptor: `forbidden` are the
// group and other permission bits that refuse the file.
Result readChecked(int fd, std::size_t max, mode_t forbidden) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Result::refused();
    if (!S_ISREG(st.st_mode)) return Result::refused();
    if ((st.st_mode & forbidden & 077) != 0) return Result::refused();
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

Result readPath(const std::string& path, std::size_t max, mode_t forbidden) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Result::absent() : Result::refused();

    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return readChecked(fd, max, forbidden);
}

}  // namespace

Result read(const std::string& path, std::size_t max) { return readPath(path, max, 077); }

Result readDescriptor(int fd, std::size_t max) { return readChecked(fd, max, 077); }

Result readOwn(const std::string& path, std::size_t max) { return readPath(path, max, 022); }

Result readOwnDescriptor(int fd, std::size_t max) { return readChecked(fd, max, 022); }

}  // namespace tarnu::PrivateReader
