/*
 * Keeps encoded records as files named by their reference in one folder, and hands each back
 * through a take that also deletes it. Writing makes the folder, sweeps out stale entries, checks
 * the count and then publishes. Taking applies the same staleness rule itself, so an expired
 * record is refused even if no sweep has run. The folder is the only state the methods share, and
 * the caller supplies the current time.
 */
#include "paste/seals/held_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/base/identity.h"
#include "core/base/private_files.h"
#include "paste/seals/held_seal.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using Time = PasteHeldSpool::Time;

// The limits are in seconds; scaling by 1e9 before the cast keeps fractions, so 1.5 would become
// 1,500,000,000 ns.
constexpr auto maxAge = std::chrono::nanoseconds(static_cast<std::int64_t>(PasteHeldSpool::maxAge * 1e9));
constexpr auto maxFutureSkew =
    std::chrono::nanoseconds(static_cast<std::int64_t>(PasteHeldSpool::maxFutureSkew * 1e9));

Time modified(const struct stat& st) {
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return Time(std::chrono::duration_cast<Time::duration>(since));
}

bool isStale(const struct stat& st, Time now) {
    // The age is negative when the file's time lies ahead of now. That is tolerated up to
    // maxFutureSkew, and an age exactly at either limit still counts as fresh.
    const auto age = now - modified(st);
    return age > maxAge || age < -maxFutureSkew;
}

// Names in the folder, hidden ones included; absent when it cannot be listed.
std::optional<std::vector<std::string>> listNames(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

// Deletes an entry without following a link; a folder goes with its content.
void removeEntry(const fs::path& path) {
    // With an error code, remove_all reports failures here instead of throwing filesystem errors,
    // which matters because a destructor in takeEncoded calls this.
    std::error_code ec;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        fs::remove_all(path, ec);
    } else {
        ::unlink(path.c_str());
    }
}

// Creates the folder and missing parents, each created one with mode 0700.
void makeFolders(const fs::path& dir) {
    fs::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        if (part == prefix.root_path() || part.empty()) continue;
        // The umask can clear bits from the mode given to mkdir, so chmod sets it again. A folder
        // that already exists makes mkdir fail and keeps its mode.
        if (::mkdir(prefix.c_str(), 0700) == 0) ::chmod(prefix.c_str(), 0700);
    }
}

}  // namespace

PasteHeldSpool PasteHeldSpool::live(const fs::path& home) {
    return PasteHeldSpool{TarnuIdentity::supportFolder(home) / "paste-held"};
}

PasteHeldSpool PasteHeldSpool::live() { return live(TarnuIdentity::homeFolder()); }

bool PasteHeldSpool::isWellFormed(std::string_view ref) { return PasteHeldSeal::isKeyedHex(ref); }

bool PasteHeldSpool::writeEncoded(std::string_view ref, std::string_view json, Time now) const {
    // The reference becomes a file name, and 32 hex characters cannot hold a slash or a dot that
    // would lead out of the folder.
    if (!isWellFormed(ref)) return false;
    if (json.size() > maxBytes) return false;

    makeFolders(directory);
    struct stat st {};
    // A spool path that is a link, or anything but a folder, is refused.
    if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;

    // Sweeping comes before counting so that stale entries do not use up places. The count covers
    // every name left, hidden ones included.
    sweep(now);
    const auto names = listNames(directory);
    if (names && names->size() >= maxFiles) return false;

    const std::string name(ref);
    try {
        // The temporary prefix starts with a dot and lacks the final name; listNames includes
        // hidden names, so a leftover in this folder is swept once stale.
        PrivatePublisher::publish(json, directory / (name + ".json"),
                                  PrivatePublisher::Options{.mode = PrivatePublisher::FinalMode::privateFile(),
                                                            .durability = PrivatePublisher::Durability::none,
                                                            .makeDirectory = std::nullopt,
                                                            .tempPrefix = "." + name + "."});
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void PasteHeldSpool::sweep(Time now) const {
    const auto names = listNames(directory);
    if (!names) return;
    for (const auto& name : *names) {
        const fs::path entry = directory / name;
        struct stat st {};
        // lstat judges a link by its own time, not its target's. An entry that cannot be examined
        // is removed too.
        if (::lstat(entry.c_str(), &st) != 0 || isStale(st, now)) removeEntry(entry);
    }
}

std::optional<std::string> PasteHeldSpool::takeEncoded(std::string_view ref, Time now) const {
    if (!isWellFormed(ref)) return std::nullopt;
    const fs::path file = directory / (std::string(ref) + ".json");

    // A record is taken once: whatever is found under this name goes.
    struct Remove {
        // Declared before the descriptor's guard, so it is destroyed after it: the file is closed
        // first, then removed. This also covers a failed open, whereas a malformed reference has
        // returned earlier and deletes nothing.
        const fs::path& path;
        ~Remove() { removeEntry(path); }
    } remove{file};

    // The checks are made on the opened node itself, so what is read is what
    // was checked; a final link is not followed and a FIFO never blocks.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::size_t>(st.st_size) > maxBytes) {
        return std::nullopt;
    }
    if (isStale(st, now)) return std::nullopt;

    // The extra byte reveals a file that grew after fstat: with a limit of 10, reading 11 bytes
    // means refusal, while exactly 10 is accepted.
    std::string bytes(maxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            // An interrupted read is retried, and a short read just advances the offset; any other
            // error gives up the record.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > maxBytes) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

}  // namespace tarnu
