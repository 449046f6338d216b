/*
 * Keeps a folder of recognition models for each program and system build, and hands it out under
 * an exclusive file lock. Opening goes from the user's cache folder and a hash of the running
 * executable to a resolved path, takes the lock, and then finds the folder complete or resets it.
 * Lock and marker files sit beside the folder, not in it, so they outlive its removal. The partial
 * marker is made before the reset and stays until a caller removes it, which makes an interrupted
 * fill visible to the next start.
 */
#include "pdftext/model_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace tarnu::pdftext {
namespace {

// The access mode is left out, so callers add O_RDWR or O_WRONLY. O_NOFOLLOW makes the open fail
// when the last path component is a link, and O_CLOEXEC keeps the descriptor from started
// programs.
constexpr int privateFileFlags = O_CREAT | O_NOFOLLOW | O_CLOEXEC;

// lstat looks at the entry itself, so a link to a folder does not count as a folder.
bool isDirectoryNoFollow(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Opens (creating with 0600) a lock file; -1 on failure.
int openLockFile(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDWR | privateFileFlags, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Creates a private file (0600) and closes it; false on failure.
bool touchPrivateFile(const std::string& path, int accessFlags) {
    const int fd = ::open(path.c_str(), accessFlags | privateFileFlags, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Removes `path` and everything below it. A link is removed itself; the
// walk never enters it. Errors are ignored.
void removeTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace

std::optional<std::string> userCacheDirectory() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
    std::string home;
    if (const char* value = std::getenv("HOME"); value != nullptr && value[0] == '/') {
        home = value;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
        home = entry->pw_dir;
    } else {
        return std::nullopt;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // Trailing slashes are gone by now, so "/home/u//" gives "/home/u/.cache", and a home of "/"
    // gives "/.cache", not "//.cache".
    return (home == "/" ? std::string() : home) + "/.cache";
}

std::string systemBuildText() {
    struct utsname names {};
    if (::uname(&names) != 0) return {};
    return std::string(names.release) + " " + names.version;
}

std::string fingerprintOf(std::string_view executable, std::string_view systemBuild) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The zero byte separates the two inputs: without it "ab" with "c" and "a" with "bc" would
    // hash the same.
    const unsigned char zero = 0;
    const bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(context, executable.data(), executable.size()) == 1 &&
                    EVP_DigestUpdate(context, &zero, 1) == 1 &&
                    EVP_DigestUpdate(context, systemBuild.data(), systemBuild.size()) == 1 &&
                    EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
    EVP_MD_CTX_free(context);
    if (!ok || length < 8) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

std::optional<std::string> buildFingerprint() {
    std::ifstream file("/proc/self/exe", std::ios::binary);
    if (!file) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    std::string text = fingerprintOf(bytes, systemBuildText());
    if (text.empty()) return std::nullopt;
    return text;
}

bool resetCacheFolder(const std::string& path, const std::string& partial) {
    // The marker comes first: if the process dies after this line, the next open finds it and
    // resets the folder again instead of using a half-emptied one.
    if (!touchPrivateFile(partial, O_WRONLY)) return false;
    removeTree(path);
    if (!isDirectoryNoFollow(path)) ::mkdir(path.c_str(), 0700);
    return isDirectoryNoFollow(path);
}

// Looking for the marker and making it are two steps, so the caller must hold the cache's lock.
// The marker is made before the reset, so a repair that is cut short still counts as spent.
bool claimRewarm(const ModelCache& cache, bool sandboxed) {
    const std::string marker = cache.path + (sandboxed ? ".rewarmed-sandboxed" : ".rewarmed");
    if (exists(marker)) return false;
    if (!touchPrivateFile(marker, O_WRONLY)) return false;
    return resetCacheFolder(cache.path, cache.marker);
}

bool isFingerprintName(std::string_view name) {
    if (name.size() != 16) return false;
    for (const char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

void sweepStaleCaches(const std::string& folder, const std::string& keeping, std::time_t now) {
    // Names are gathered before anything is deleted, because what readdir returns is unspecified
    // for entries removed during the walk.
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str()); listing != nullptr) {
        while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
        ::closedir(listing);
    } else {
        return;
    }
    for (const std::string& name : names) {
        if (name == keeping) continue;
        const bool fingerprint = isFingerprintName(name);
        if (!fingerprint && name != "Library") continue;
        const std::string path = folder + "/" + name;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
        // Exactly 14 days is still kept; 15 days are 1,296,000 seconds, over the limit of
        // 1,209,600.
        if (!(now - status.st_mtim.tv_sec > staleCacheSeconds)) continue;
        if (!fingerprint) {
            removeTree(path);
            continue;
        }
        const int lock = openLockFile(path + ".lock");
        if (lock < 0) continue;
        // Waiting is ruled out here: openIn calls this while holding its own lock, and two starts
        // waiting for each other's would hang.
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            continue;
        }
        // The lock file stays, since unlinking it would let a later start lock a new file while
        // another still holds the old one.
        removeTree(path);
        for (const char* suffix : {".partial", ".rewarmed", ".rewarmed-sandboxed"}) ::unlink((path + suffix).c_str());
        ::flock(lock, LOCK_UN);
        ::close(lock);
    }
}

std::optional<ModelCache> ModelCache::open() {
    const std::optional<std::string> directory = userCacheDirectory();
    if (!directory || directory->empty() || directory->size() >= 1024) return std::nullopt;
    const std::optional<std::string> fingerprint = buildFingerprint();
    if (!fingerprint) return std::nullopt;
    return openIn(*directory, *fingerprint);
}

std::optional<ModelCache> ModelCache::openIn(const std::string& cacheDirectory, const std::string& fingerprint) {
    const std::string base = cacheDirectory + "/tarnu-pdftext";
    {
        std::error_code ignored;
        std::filesystem::create_directories(base, ignored);
    }
    char resolved[PATH_MAX];
    if (::realpath(base.c_str(), resolved) == nullptr) return std::nullopt;
    const std::string root = resolved;
    ModelCache cache;
    cache.path = (root == "/" ? std::string() : root) + "/" + fingerprint;
    cache.marker = cache.path + ".partial";
    // The lock is taken before the folder is looked at, or a folder that another start is still
    // filling could be taken for an abandoned one and reset.
    cache.lock = openLockFile(cache.path + ".lock");
    if (cache.lock < 0) return std::nullopt;
    int locked = -1;
    do {
        locked = ::flock(cache.lock, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(cache.lock);
        return std::nullopt;
    }
    // A missing folder, a link in its place or a leftover marker each lead to a fill from scratch.
    const bool complete = isDirectoryNoFollow(cache.path) && !exists(cache.marker);
    if (!complete && !resetCacheFolder(cache.path, cache.marker)) {
        cache.release();
        return std::nullopt;
    }
    ::utimensat(AT_FDCWD, cache.path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    // Recognition reads its models from the cache, and the frameworks take
    // the cache as the user's home.
    if (::setenv("CFFIXED_USER_HOME", cache.path.c_str(), 1) != 0 ||
        ::setenv("TESSDATA_PREFIX", cache.path.c_str(), 1) != 0) {
        cache.release();
        return std::nullopt;
    }
    cache.needsWarmUp = !complete;
    if (!complete) sweepStaleCaches(root, fingerprint, std::time(nullptr));
    return cache;
}

// The struct has no destructor, so whoever holds an opened cache must call this. Setting -1 makes
// a second call return at once, but a copy made earlier still carries the closed number.
void ModelCache::release() {
    if (lock < 0) return;
    ::flock(lock, LOCK_UN);
    ::close(lock);
    lock = -1;
}

}  // namespace tarnu::pdftext
