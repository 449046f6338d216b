/*
 * Keeps the device key and the sealed state as two files in one folder, with a lock file beside
 * them. A write goes to a temporary file, is synced, takes its final name by a rename, and then
 * the folder is synced, so a crash leaves the old content or the new. Reads check the file's type,
 * owner, mode and size first, and a state's seal is verified before its body is decoded. Loading
 * and persisting do not take the lock themselves: the caller holds it across the whole sequence,
 * since persisting also deletes leftover temporaries, another writer's included.
 */
#include "ledger/ledger_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <thread>

#include "core/base/owned_descriptor.h"
#include "ledger/keyed_hash.h"

namespace tarnu {
namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test comes first: for a name shorter than the suffix the subtraction would wrap and
// substr would throw.
bool endsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Creates `dir` and any missing parent with mode 0700; an existing folder is
// accepted as it is.
bool makeFolders(const std::filesystem::path& dir) {
    // Grows part by part: /a/b makes /a, then /a/b.
    std::filesystem::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        // The root needs no creating, and a trailing slash yields an empty part.
        if (part == prefix.root_path() || part.empty()) continue;
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            ::chmod(prefix.c_str(), 0700);  // exactly 0700 whatever the umask
        } else if (errno != EEXIST) {
            return false;
        }
    }
    // mkdir also reports EEXIST for a plain file, so the end result must be confirmed as a folder.
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// sweepTemporaries recognises leftovers by this stem and suffix; the two must change together.
std::string descriptorPath(const std::filesystem::path& dir, std::string_view stem, const std::string& uuid) {
    return (dir / (std::string(stem) + uuid + ".tmp")).string();
}

// A temporary file created exclusively in the ledger folder.
struct Temporary {
    std::string path;
    // Not closed by the struct: whoever receives it closes the descriptor and renames or unlinks
    // the path.
    int fd = -1;
};

std::optional<Temporary> makeTemporary(const std::filesystem::path& dir, std::string_view stem) {
    auto uuid = KeyedHash::randomUuid();
    if (!uuid) return std::nullopt;
    Temporary t{descriptorPath(dir, stem, *uuid), -1};
    // O_EXCL fails on an existing name, even a symbolic link. Mode 0600 has no group or other
    // bits, which readOwned demands of the file later.
    t.fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (t.fd < 0) return std::nullopt;
    return t;
}

bool syncFolder(const LedgerStore& store) {
    // A rename changes the folder, not the file, so it is durable only after the folder itself is
    // synced.
    const int fd = ::open(store.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const OwnedDescriptor guard(fd);
    return store.sync(fd, LedgerStore::Synced::directory);
}

// Renames `from` to `to`, failing when `to` exists. Falls back to a hard link
// where the file system lacks the no-replace rename.
bool renameExclusive(const std::string& from, const std::filesystem::path& to) {
    // Check and rename are one atomic step, so no file can appear in between and be overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A hard link also fails when the target exists, which keeps the no-replace promise.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

LedgerLock::~LedgerLock() {
    // A negative descriptor means there is no lock to give up.
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

bool LedgerStore::fullSync(int fd, Synced) { return ::fsync(fd) == 0; }

void LedgerStore::sleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

LedgerStore::Owned LedgerStore::readOwned(const std::filesystem::path& file, std::size_t limit) const {
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, and O_NOFOLLOW
    // refuses a symbolic link as the last part.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // Missing is told apart from unreadable because only a missing key file may lead to a new key.
    if (fd < 0) return Owned{errno == ENOENT ? Owned::Status::missing : Owned::Status::unreadable, {}};
    const OwnedDescriptor guard(fd);
    struct stat st {};
    // The checks use the open descriptor, so they concern the very file that is read. Any group or
    // other permission refuses it: 0600 passes, 0640 does not.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0 ||
        st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) {
        return Owned{Owned::Status::unreadable, {}};
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    // An empty file counts as read, with no bytes; callers refuse it by its length.
    if (!bytes.empty()) {
        const ssize_t n = ::read(fd, bytes.data(), bytes.size());
        // A file that shrank after fstat gives fewer bytes and is refused; otherwise the buffer
        // would end in zeros.
        if (n < 0 || static_cast<std::size_t>(n) != bytes.size()) return Owned{Owned::Status::unreadable, {}};
    }
    return Owned{Owned::Status::bytes, std::move(bytes)};
}

std::optional<LedgerLock> LedgerStore::lock() const {
    if (!makeFolders(directory)) return std::nullopt;
    // flock belongs to the open file, so two calls within one process exclude each other just as
    // two processes do.
    const int fd = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    LedgerLock held(fd);  // closes on a failed return
    for (int attempt = 0; attempt < lockTries; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<LedgerLock>(std::move(held));
        // Only a lock held elsewhere is worth waiting for; another error ends the attempts.
        if (errno != EWOULDBLOCK) break;
        // No pause follows the last try: three tries would wait twice.
        if (attempt + 1 < lockTries) pause(lockPause);
    }
    return std::nullopt;
}

void LedgerStore::sweepTemporaries() const {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return;
    const int dfd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The final names `ledger.v1` and `ledger.key` lack the further dot and the suffix, so
        // they never match.
        if ((startsWith(name, "ledger.v1.") || startsWith(name, "ledger.key.")) && endsWith(name, ".tmp")) {
            ::unlinkat(dfd, entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

bool LedgerStore::writeAll(std::span<const std::uint8_t> bytes, int fd) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part: if 60 of 100 bytes go out, the next round starts at 60 with 40
        // left.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Without progress the loop would never end.
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool LedgerStore::persist(const LedgerState& state, const DeviceKey& key) const {
    const auto body = state.encode();
    if (!body) return false;
    // The seal covers the body alone; load compares the magic separately.
    const auto seal = KeyedHash::hmacSha256(key.file().bytes(), *body);
    std::string sealed;
    sealed.reserve(sealedHeaderBytes + body->size());
    sealed.append(magic);
    sealed.append(reinterpret_cast<const char*>(seal.data()), seal.size());
    sealed.append(*body);
    // load reads with the same limit, so a larger state could be written but not read back.
    // Refusing here leaves the folder untouched.
    if (sealed.size() > maxStateBytes) return false;

    sweepTemporaries();
    auto temporary = makeTemporary(directory, "ledger.v1.");
    if (!temporary) return false;
    bool ok = writeAll(KeyedHash::asBytes(sealed), temporary->fd);
    // Synced before the rename, or a crash could leave the final name on incomplete content.
    if (ok) ok = sync(temporary->fd, Synced::ledger);
    ::close(temporary->fd);
    if (!ok || ::rename(temporary->path.c_str(), statePath().c_str()) != 0) {
        ::unlink(temporary->path.c_str());
        return false;
    }
    // A false from here does not mean the old state remains: the new one already has the name,
    // only its durability is unconfirmed.
    return syncFolder(*this);
}

std::optional<LedgerState> LedgerStore::load(const DeviceKey& key) const {
    const auto read = readOwned(statePath(), maxStateBytes);
    if (read.status != Owned::Status::bytes) return std::nullopt;
    const std::string_view bytes = read.bytes;
    // The magic, 32 seal bytes and at least one body byte are needed.
    if (bytes.size() <= sealedHeaderBytes || bytes.substr(0, magic.size()) != magic) return std::nullopt;
    const std::string_view seal = bytes.substr(magic.size(), 32);
    const std::string_view body = bytes.substr(sealedHeaderBytes);
    const auto expected = KeyedHash::hmacSha256(key.file().bytes(), body);
    // A body sealed under another key, or changed since, stops here and never reaches the JSON
    // parser.
    if (!KeyedHash::constantTimeEqual(expected, KeyedHash::asBytes(seal))) return std::nullopt;
    return LedgerState::decode(body);
}

std::optional<DeviceKey> LedgerStore::loadKey() const {
    // A longer file exceeds the limit and is unreadable; a shorter one is refused by make.
    const auto read = readOwned(keyPath(), keyBytes);
    if (read.status != Owned::Status::bytes) return std::nullopt;
    auto key = SymmetricKey::make(read.bytes);
    if (!key) return std::nullopt;
    return DeviceKey::derive(*key);
}

std::optional<DeviceKey> LedgerStore::loadOrCreateKey() const {
    const auto read = readOwned(keyPath(), keyBytes);
    switch (read.status) {
        case Owned::Status::bytes: {
            auto key = SymmetricKey::make(read.bytes);
            if (!key) return std::nullopt;
            return DeviceKey::derive(*key);
        }
        case Owned::Status::unreadable:
            // A key file that exists but cannot be used is never replaced.
            return std::nullopt;
        case Owned::Status::missing:
            break;
    }
    // A new key cannot verify a seal made with the old one, and createKey overwrites the state, so
    // existing entries would be lost.
    if (!ledgerIsFresh()) return std::nullopt;
    return createKey();
}

bool LedgerStore::ledgerIsFresh() const {
    const auto read = readOwned(statePath(), maxStateBytes);
    if (read.status == Owned::Status::missing) return true;
    // Without a look inside, the file may hold entries, so it does not count as fresh.
    if (read.status == Owned::Status::unreadable) return false;
    const std::string_view bytes = read.bytes;
    if (bytes.size() <= sealedHeaderBytes || bytes.substr(0, magic.size()) != magic) return false;
    // No key exists to verify the seal with; the body is read as it stands.
    const auto state = LedgerState::decode(bytes.substr(sealedHeaderBytes));
    return state && state->entries.empty();
}

std::optional<DeviceKey> LedgerStore::createKey() const {
    auto raw = KeyedHash::randomBytes(keyBytes);
    if (!raw) return std::nullopt;
    auto symmetric = SymmetricKey::make(*raw);
    std::fill(raw->begin(), raw->end(), '\0');
    if (!symmetric) return std::nullopt;
    DeviceKey key = DeviceKey::derive(*symmetric);

    // The state goes first: if the key never reaches the disk, the state left
    // behind has no entries and the next creation finds the ledger fresh.
    if (!persist(LedgerState{}, key)) return std::nullopt;

    // Created only after persist, whose sweep would delete a temporary with this stem.
    auto temporary = makeTemporary(directory, "ledger.key.");
    if (!temporary) return std::nullopt;
    if (!writeAll(key.key().bytes(), temporary->fd)) {
        ::close(temporary->fd);
        ::unlink(temporary->path.c_str());
        return std::nullopt;
    }
    // The key must be on disk before it gets its final name, as an existing key file is never
    // replaced later.
    const bool synced = sync(temporary->fd, Synced::key);
    ::close(temporary->fd);
    // Never replaces a key file, not even one another process published a
    // moment ago.
    if (!synced || !renameExclusive(temporary->path, keyPath())) {
        ::unlink(temporary->path.c_str());
        return std::nullopt;
    }
    if (!syncFolder(*this)) return std::nullopt;  // the key stays; the next load finds it
    return key;
}

}  // namespace tarnu
