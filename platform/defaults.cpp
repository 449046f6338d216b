#include "platform/defaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <variant>

#include "core/base/identity.h"
#include "core/base/json_nesting.h"
#include "core/base/private_files.h"
#include "core/base/secure_random.h"
#include "platform/log.h"

namespace tarnu {

namespace fs = std::filesystem;

namespace {

const log::Logger logger("defaults");

struct Missing {};
struct Unreadable {};
// A regular file that is not a JSON object within the nesting bound: it holds
// no readable keys, yet it may hold the user's keys behind one wrong byte, so
// a write sets it aside before it writes a new document.
struct Damaged {};
using Document = std::variant<nlohmann::json, Missing, Unreadable, Damaged>;

// Reads the document without following a final link; anything but a regular
// file of at most the cap is unreadable. An empty file holds nothing and
// reads as missing.
Document readDocument(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Document(Missing{}) : Document(Unreadable{});
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > FileUserDefaults::maxDocumentSize) {
        ::close(fd);
        return Unreadable{};
    }
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t filled = 0;
    bool failed = false;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // One byte more than fstat said means the file grew while being read.
    if (failed || filled > FileUserDefaults::maxDocumentSize || filled > static_cast<std::size_t>(st.st_size))
        return Unreadable{};
    bytes.resize(filled);
    if (bytes.empty()) return Missing{};
    auto keys = FileUserDefaults::documentKeys(bytes, path);
    if (!keys) return Damaged{};
    return std::move(*keys);
}

std::string freshUUIDText() {
    const auto id = SecureRandom::uuid();
    if (!id) throw std::system_error(EIO, std::generic_category());
    return id->text();
}

// Moves a damaged document to "<domain>.json.bad-<UUID>" beside it, so that
// the keys it held can still be recovered by hand. False when it stays.
bool setAside(const fs::path& document) {
    fs::path target = document;
    target += FileUserDefaults::asideInfix;
    target += freshUUIDText();
    // rename(2) moves a link itself, never what it points at; the document
    // was just read as a regular file under the lock.
    if (std::rename(document.c_str(), target.c_str()) != 0) {
        logger.error("defaults document damaged and could not be set aside, not changed: {} ({})",
                     log::priv(document.string()), log::pub(std::generic_category().message(errno)));
        return false;
    }
    logger.error("defaults document damaged, set aside as {}", log::priv(target.string()));
    return true;
}

bool validDomain(std::string_view domain) {
    if (domain.empty() || domain.front() == '.') return false;
    return domain.find('/') == std::string_view::npos && domain.find('\0') == std::string_view::npos;
}

// Creates the missing folders of `folder`, each private to the user.
void makeFolders(const fs::path& folder) {
    if (folder.empty()) return;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw std::system_error(ENOTDIR, std::generic_category());
        return;
    }
    if (folder.has_parent_path() && folder.parent_path() != folder) makeFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw std::system_error(errno, std::generic_category());
}

class FileLock {
public:
    explicit FileLock(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) throw std::system_error(errno, std::generic_category());
        struct stat st {};
        if (const int status = ::fstat(fd_, &st); status != 0 || !S_ISREG(st.st_mode)) {
            const int error = status != 0 ? errno : EINVAL;
            ::close(fd_);
            throw std::system_error(error, std::generic_category());
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd_);
            throw std::system_error(error, std::generic_category());
        }
    }
    ~FileLock() { ::close(fd_); }  // closing releases the lock
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

std::optional<nlohmann::json> FileUserDefaults::documentKeys(std::string_view bytes, const fs::path& path) {
    // The nesting is checked before the parse, so that a deep document never
    // becomes a deep tree in memory (nor a deep copy of a value read from it).
    if (!JsonNesting::within(bytes, maxNesting)) {
        logger.notice("defaults document nests deeper than {}: {}", log::pub(maxNesting),
                      log::priv(path.string()));
        return std::nullopt;
    }
    nlohmann::json document = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) {
        logger.notice("defaults document is not a json object: {}", log::priv(path.string()));
        return std::nullopt;
    }
    return document;
}

std::optional<FileUserDefaults> FileUserDefaults::make(const fs::path& home, std::string_view domain) {
    if (!validDomain(domain)) return std::nullopt;
    return FileUserDefaults(TarnuIdentity::preferencesFolder(home) / (std::string(domain) + ".json"));
}

FileUserDefaults FileUserDefaults::application(const fs::path& home) {
    return *make(home, TarnuIdentity::bundleID);
}

fs::path FileUserDefaults::lockPath() const {
    fs::path lock = document_;
    lock += ".lock";
    return lock;
}

std::optional<nlohmann::json> FileUserDefaults::value(std::string_view key) const {
    const Document document = readDocument(document_);
    const auto* json = std::get_if<nlohmann::json>(&document);
    if (!json) return std::nullopt;
    const auto it = json->find(key);
    if (it == json->end() || it->is_null()) return std::nullopt;
    return *it;
}

bool FileUserDefaults::set(std::string_view key, const nlohmann::json& value) {
    try {
        makeFolders(document_.parent_path());
        FileLock lock(lockPath());
        Document document = readDocument(document_);
        if (std::holds_alternative<Unreadable>(document)) {
            // Replacing a document we cannot read would lose every other key.
            logger.error("defaults document unreadable, not changed: {}", log::priv(document_.string()));
            return false;
        }
        if (std::holds_alternative<Damaged>(document) && !setAside(document_)) return false;
        nlohmann::json json = std::holds_alternative<nlohmann::json>(document) ? std::get<nlohmann::json>(document)
                                                                               : nlohmann::json::object();
        if (value.is_null())
            json.erase(std::string(key));
        else
            json[std::string(key)] = value;
        PrivatePublisher::publish(json.dump(2) + "\n", document_,
                                  PrivatePublisher::Options{.mode = PrivatePublisher::FinalMode::privateFile(),
                                                            .durability = PrivatePublisher::Durability::fsync,
                                                            .makeDirectory = std::nullopt,
                                                            .tempPrefix = std::nullopt});
        return true;
    } catch (const std::system_error& e) {
        logger.error("defaults not saved: {} ({})", log::priv(document_.string()), log::pub(e.code().message()));
        return false;
    } catch (const nlohmann::json::exception& e) {
        // dump() refuses text that is not UTF-8.
        logger.error("defaults not saved: {} ({})", log::priv(document_.string()), log::pub(e.what()));
        return false;
    }
}

}  // namespace tarnu
