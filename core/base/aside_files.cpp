/*
 * Sets damaged content aside under names built from a stem plus a digest or UUID, and trims the
 * older ones. keepCopy writes bytes as a new entry and then prunes; moveJudged renames an existing
 * entry and leaves pruning to its caller. The names are the only record: prune recognises entries
 * by suffix, and keepsItsBytes hashes a file again to compare it with its own name. The naming
 * functions and isOurSuffix must therefore change together.
 */
#include "core/base/aside_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "core/base/private_files.h"
#include "core/base/secure_random.h"
#include "core/base/sha256.h"

namespace tarnu::AsideFiles {

namespace {

// What this file names an entry with after the stem: a digest (64 lower-case
// hexadecimal digits) or a UUID in upper case. Anything else under the stem
// is not ours (another document's name may begin with it) and stays.
bool isOurSuffix(std::string_view rest) {
    const auto all = [&](auto pred) { return std::all_of(rest.begin(), rest.end(), pred); };
    // The length picks the form: 2 * 32 = 64 characters can only be a digest, 36 only a UUID.
    if (rest.size() == 2 * Sha256::digestSize)
        return all([](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (rest.size() != 36) return false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Rejects both a missing dash at one of the four places and a stray dash anywhere else.
        if (dash != (c == '-')) return false;
        if (!dash && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::string named(std::string_view stem, const Sha256::Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(stem);
    out.reserve(stem.size() + 2 * digest.size());
    for (const std::uint8_t b : digest) {
        // High half first, so the byte 0xA7 becomes "a7".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

}  // namespace

std::string digestName(std::string_view stem, std::string_view bytes) { return named(stem, Sha256::of(bytes)); }

std::optional<std::string> digestNameOfFile(std::string_view stem, int fd) {
    Sha256 hasher;
    std::string buffer(64 * 1024, '\0');
    off_t at = 0;
    for (;;) {
        // pread takes its own offset, so hashing starts at byte 0 wherever the descriptor's
        // position is, and leaves that position unmoved. A short read is fine: only n bytes are
        // hashed and `at` advances by n.
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        at += n;
    }
    return named(stem, hasher.finish());
}

std::string uniqueName(std::string_view stem) {
    const auto id = SecureRandom::uuid();
    if (!id) throw std::system_error(EIO, std::generic_category());
    // The text has to stay upper case, or isOurSuffix would not match it and prune would pass the
    // entry over.
    return std::string(stem) + id->text();
}

void prune(const std::filesystem::path& folder, std::string_view stem, std::string_view newest, std::size_t keep) {
    // An empty path, as parent_path() gives for a bare file name, means the current directory.
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    // On success the stream owns dirFd and closedir closes it; only on failure must it be closed
    // here.
    if (dir == nullptr) {
        ::close(dirFd);
        return;
    }
    struct Entry {
        struct timespec changed;
        std::string name;
        bool folder;
    };
    std::vector<Entry> entries;
    bool newestThere = false;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(stem) || !isOurSuffix(name.substr(stem.size()))) continue;
        // Left out of the candidates, so it survives even when its change time is the oldest, as
        // with a copy that was already there.
        if (name == newest) {
            newestThere = true;
            continue;
        }
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back(Entry{st.st_ctim, std::string(name), S_ISDIR(st.st_mode)});
    }
    // The newest takes one of the places: with keep 3 and five other entries, room is 2 and the
    // last three go. Testing keep > 0 stops the unsigned subtraction from wrapping at 0.
    const std::size_t room = keep > 0 && newestThere ? keep - 1 : keep;
    if (entries.size() > room) {
        // Newest first; names break ties of the clock's granularity.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.changed.tv_sec != b.changed.tv_sec) return a.changed.tv_sec > b.changed.tv_sec;
            if (a.changed.tv_nsec != b.changed.tv_nsec) return a.changed.tv_nsec > b.changed.tv_nsec;
            return a.name > b.name;
        });
        // A folder that isn't empty makes unlinkat fail and stays, so more than `keep` entries can
        // remain.
        for (std::size_t i = room; i < entries.size(); ++i)
            (void)::unlinkat(dirFd, entries[i].name.c_str(), entries[i].folder ? AT_REMOVEDIR : 0);
    }
    ::closedir(dir);
}

bool keepsItsBytes(const std::filesystem::path& path, std::string_view stem) {
    // O_NOFOLLOW makes a link fail to open, and O_NONBLOCK keeps a FIFO without a writer from
    // hanging the open before the type is checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const auto name = regular ? digestNameOfFile(stem, fd) : std::nullopt;
    ::close(fd);
    return name && *name == path.filename().string();
}

Move moveJudged(const std::filesystem::path& from, const std::filesystem::path& to, int judgedFd,
                std::string_view stem) {
    // Taken before the rename, so that a failure here leaves everything where it was.
    struct stat judged {};
    if (::fstat(judgedFd, &judged) != 0) return Move{.error = errno, .changed = false, .keptAs = std::nullopt};
    if (const int error = PrivatePublisher::renameNoReplace(from, to))
        return Move{.error = error, .changed = false, .keptAs = std::nullopt};
    struct stat moved {};
    // Device and inode identify the file, and the open judgedFd keeps its inode number from being
    // reused meanwhile. lstat looks at a moved link itself, not its target.
    if (::lstat(to.c_str(), &moved) == 0 && moved.st_dev == judged.st_dev && moved.st_ino == judged.st_ino)
        return Move{};
    if (PrivatePublisher::renameNoReplace(to, from) == 0)
        return Move{.error = 0, .changed = true, .keptAs = std::nullopt};
    // Yet another entry is in place: what moved keeps a name of its own,
    // never the digest of bytes it may not hold.
    try {
        const std::string name = uniqueName(stem);
        if (PrivatePublisher::renameNoReplace(to, to.parent_path() / name) == 0)
            return Move{.error = 0, .changed = true, .keptAs = name};
    } catch (const std::system_error&) {
    }
    // With no random name to be had, or that rename failing too, the entry stays at `to` and is
    // reported under that name.
    return Move{.error = 0, .changed = true, .keptAs = to.filename().string()};
}

bool keepCopy(const std::filesystem::path& folder, std::string_view stem, std::string_view bytes, std::size_t keep) {
    std::string name = digestName(stem, bytes);
    const PrivatePublisher::Options options{.mode = PrivatePublisher::FinalMode::privateFile(),
                                            .durability = PrivatePublisher::Durability::fsync,
                                            .makeDirectory = std::nullopt,
                                            .tempPrefix = std::nullopt};
    try {
        // Something under the name that is no copy of these bytes, now or
        // by the time the copy lands: the bytes get a name of their own.
        for (int round = 0; round < 2; ++round) {
            // The first round tries the digest name, or a UUID name if other content holds it.
            // When publishing fails, the second round looks again: an entry that has since
            // appeared with these very bytes counts as success.
            struct stat st {};
            if (::lstat((folder / name).c_str(), &st) == 0) {
                if (keepsItsBytes(folder / name, stem)) {
                    prune(folder, stem, name, keep);
                    return true;
                }
                name = uniqueName(stem);
            }
            if (PrivatePublisher::publishInPlaceOf(bytes, folder / name, options,
                                                   PrivatePublisher::InPlaceOf::nothing(),
                                                   [&] { return folder / uniqueName(stem); })
                    .published)
                break;
            if (round == 1) return false;
        }
    } catch (const std::system_error&) {
        return false;
    }
    // By now `name` may be the digest or a UUID name; passing the one really used protects the new
    // copy from its own pruning.
    prune(folder, stem, name, keep);
    return true;
}

}  // namespace tarnu::AsideFiles
