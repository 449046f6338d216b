/*
 * Coordinates processes through two files beside a cache folder, one that is locked and one that
 * holds a token. Both lock methods get a checked descriptor from openLock, poll it with a
 * non-blocking flock and pass it to a Held, which owns it from then on; closing it gives the lock
 * back. The token side takes no lock: mintToken replaces the file and current reads it, so a
 * caller that needs the two kept apart must hold the lock around them.
 */
#include "repogate/cache/repo_cache_gate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/foundation/hex_text.h"
#include "core/base/private_files.h"
#include "core/base/secure_random.h"
#include "platform/log.h"

namespace tarnu {

namespace {

const log::Logger& logger() {
    static const log::Logger l("repo");
    return l;
}

// Asks about the open descriptor, not the path, so the file that was checked is the one used
// afterwards.
bool isUsersFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid();
}

// Makes each ancestor in turn: "/a/b" tries "/", "/a", then "/a/b". Results are ignored because
// existing folders fail with EEXIST; a folder that is really missing makes the later open fail.
void makeFolders(const std::filesystem::path& folder) {
    std::filesystem::path at;
    for (const auto& part : folder) {
        at /= part;
        ::mkdir(at.c_str(), 0700);
    }
}

}  // namespace

void RepoCacheGate::Held::release() {
    std::optional<int> fd;
    {
        // The swap under the mutex lets only one of several concurrent callers get the number. A
        // second close could hit an unrelated file that has since been given the same number.
        std::lock_guard guard(lock_);
        fd.swap(fd_);
    }
    if (fd) ::close(*fd);
}

// The number is only lent: Held still owns it, and it goes stale once release() runs.
std::optional<int> RepoCacheGate::Held::fd() const {
    std::lock_guard guard(lock_);
    return fd_;
}

RepoCacheGate::RepoCacheGate(std::filesystem::path lock, std::filesystem::path token)
    : lock_(std::move(lock)), token_(std::move(token)) {}

// The path must end in the folder's name: with a trailing slash, filename() is empty.
RepoCacheGate RepoCacheGate::forFolder(const std::filesystem::path& folder) {
    const auto parent = folder.parent_path();
    const std::string name = folder.filename().string();
    return RepoCacheGate(parent / (name + ".lock"), parent / (name + ".gate"));
}

// For "repo.gate" this gives ".repo.gate-". The leading dot keeps the sweep from matching the
// token file itself.
std::string RepoCacheGate::tempPrefix() const { return "." + token_.filename().string() + "-"; }

std::optional<int> RepoCacheGate::openLock(bool create) const {
    if (create) makeFolders(lock_.parent_path());
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_CLOEXEC keeps a
    // started program from inheriting the descriptor and with it the lock.
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(lock_.c_str(), flags, 0600);
    if (fd < 0) return std::nullopt;
    if (!isUsersFile(fd)) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

std::shared_ptr<RepoCacheGate::Held> RepoCacheGate::shared(const Clock& clock, const Sleep& sleep) const {
    const auto fd = openLock(false);
    if (!fd) return nullptr;
    const Instant deadline = clock.now() + sharedWindow;
    while (true) {
        if (::flock(*fd, LOCK_SH | LOCK_NB) == 0) return std::make_shared<Held>(*fd);
        // Saved at once, since the calls that follow may change errno.
        const int error = errno;
        // The deadline is tested after a try, so the last try falls at or just past it. Errors
        // other than a busy lock or a signal end the wait immediately.
        if ((error != EWOULDBLOCK && error != EINTR) || clock.now() >= deadline) break;
        if (sleep) sleep(std::chrono::milliseconds(5));
        else std::this_thread::sleep_for(std::chrono::microseconds(5000));
    }
    ::close(*fd);
    return nullptr;
}

// This is a coroutine that uses the gate and the clock by reference, so both must outlive the
// task.
Task<std::shared_ptr<RepoCacheGate::Held>> RepoCacheGate::exclusive(Duration within, TaskClock& clock) const {
    const auto fd = openLock(true);
    if (!fd) co_return nullptr;
    const Instant deadline = clock.now() + within;
    bool lastTry = false;
    while (true) {
        if (::flock(*fd, LOCK_EX | LOCK_NB) == 0) co_return std::make_shared<Held>(*fd);
        const int error = errno;
        // Even a `within` of zero gets one try, because flock runs before this test.
        if (lastTry || (error != EWOULDBLOCK && error != EINTR) || clock.now() >= deadline || isCancelled()) break;
        try {
            co_await sleepFor(clock, std::chrono::milliseconds(10));
        } catch (const CancellationError&) {
            lastTry = true;  // one more attempt, then the wait ends
        }
    }
    ::close(*fd);
    logger().notice("repo cache lock not taken; going on without it");
    co_return nullptr;
}

std::optional<std::string> RepoCacheGate::current() const {
    // O_NONBLOCK keeps the open from hanging if a FIFO lies at this path; isUsersFile then turns
    // it down.
    const int fd = ::open(token_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> result;
    if (isUsersFile(fd)) {
        // Larger than the 32 characters wanted, so a longer file shows itself: a token plus
        // newline reads as 33 and is refused.
        char buffer[65];
        ssize_t n;
        do {
            n = ::read(fd, buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        if (n == 32) {
            bool hex = true;
            for (int i = 0; i < 32; ++i) {
                const char c = buffer[i];
                hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
            }
            if (hex) result = std::string(buffer, 32);
        }
    }
    ::close(fd);
    return result;
}

void RepoCacheGate::sweepStaleTokens() const {
    DIR* dir = ::opendir(token_.parent_path().c_str());
    if (!dir) return;
    const std::string prefix = tempPrefix();
    // Names are collected first and removed after closedir, so the folder does not change while it
    // is being read.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.starts_with(prefix)) names.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) ::unlink((token_.parent_path() / name).c_str());
}

void RepoCacheGate::mintToken() const {
    sweepStaleTokens();
    unsigned char bytes[16];
    const bool drawn = random_ ? random_(bytes, 16) : SecureRandom::fill({bytes, 16});
    // Without random bytes the old token is removed too, so a failed mint never leaves an earlier
    // token in force.
    if (!drawn) {
        logger().error("repo cache gate token not made");
        ::unlink(token_.c_str());
        return;
    }
    // 16 bytes become 32 hex digits, the one length that current() accepts.
    const std::string token = HexText::lowercase(std::span<const std::uint8_t>(bytes, 16));
    try {
        PrivatePublisher::publish(token, token_,
                                  {.mode = PrivatePublisher::FinalMode::privateFile(),
                                   .durability = PrivatePublisher::Durability::none,
                                   .makeDirectory = std::nullopt,
                                   .tempPrefix = tempPrefix()});
    } catch (const std::exception&) {
        logger().error("repo cache gate token not written");
        ::unlink(token_.c_str());
    }
}

}  // namespace tarnu
