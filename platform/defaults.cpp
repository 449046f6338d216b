#include "platform/defaults.h"
#include "platform/defaults_document.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <variant>

#include "core/base/aside_files.h"
#include "core/base/identity.h"
#include "core/base/json_nesting.h"
#include "core/base/owned_descriptor.h"
#include "core/base/private_files.h"
#include "platform/log.h"

namespace tarnu {

namespace fs = std::filesystem;

namespace {

const log::Logger logger("defaults");

thread_local const std::function<void()>* beforeSetAside = nullptr;

// Whether anything is at `path` now, never through a link; throws when it
// cannot be looked at.
bool presentAt(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    throw std::system_error(errno, std::generic_category());
}

// The keys the document holds, and the file that held them, open (none
// when there is no document): a write replaces that very file or nothing,
// and the open descriptor keeps its inode from going to another file.
struct Keys {
    nlohmann::json json = nlohmann::json::object();
    OwnedDescriptor fd;
};
// Nothing at the path could even be looked at (the folder cannot be
// searched): there is no knowing what it holds, so it is left alone.
struct Unreadable {};
// Something at the path that holds no readable keys: not a regular file of
// this user that only the user may change, within the cap (a link, a FIFO,
// a folder, a document others may write, one of another owner), or one
// that is not a JSON object within the nesting bound. It may hold the
// user's keys behind one wrong byte, so a write sets it aside before it
// writes a new document. The descriptor is of the very file judged, so
// that the set-aside moves that file and no other.
struct Damaged {
    OwnedDescriptor fd;
    // Opened for reading as a regular file: its bytes name it aside.
    bool readable = false;
};
using Document = std::variant<Keys, Unreadable, Damaged>;

// Reads the document: a regular file of this user that no one else may
// change (others may read it: a copy made under umask 022 holds the user's
// keys as well; the next write makes it 0600), never through a final link,
// within the cap. An empty file holds nothing.
Document readDocument(const fs::path& path) {
    OwnedDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return Keys{};
        // A link (ELOOP) or an entry that cannot be opened for reading: held
        // by a descriptor of the entry itself, never of what a link names.
        fd.reset(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) return errno == ENOENT ? Document(Keys{}) : Document(Unreadable{});
        return Damaged{std::move(fd), false};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Unreadable{};
    if (!S_ISREG(st.st_mode)) return Damaged{std::move(fd), false};
    const auto read = PrivateReader::readOwnDescriptor(fd.get(), FileUserDefaults::maxDocumentSize);
    const std::string* bytes = read.bytesIfRead();
    if (!bytes) {
        logger.notice("defaults document is not a file of this user that only it may change, within {} bytes: {}",
                      log::pub(FileUserDefaults::maxDocumentSize), log::priv(path.string()));
        return Damaged{std::move(fd), true};
    }
    if (bytes->empty()) return Keys{nlohmann::json::object(), std::move(fd)};
    auto keys = FileUserDefaults::documentKeys(*bytes, path);
    if (!keys) return Damaged{std::move(fd), true};
    return Keys{std::move(*keys), std::move(fd)};
}

using PrivatePublisher::renameNoReplace;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What a set-aside did.
struct Aside {
    enum class Outcome {
        moved,    // the damaged document is out of the way, or its bytes were kept before
        changed,  // another file had taken its place: it is back (or kept), read again
        failed,   // it stays, and must not be overwritten
    };
    Outcome outcome = Outcome::failed;
    // Where the damaged bytes are kept, beside the document.
    std::string name;
    // Whether the document itself was moved there (else its bytes were
    // there before, and it still is at the document's path).
    bool movedIt = false;
};

// Moves the damaged document to "<domain>.json.bad-<digest of its bytes>"
// beside it (a link, a folder or anything unreadable gets a fresh UUID in
// place of the digest), so that the keys it held can still be recovered by
// hand; only the newest few set aside are kept. rename(2) moves a link
// itself, never what it points at. When what was moved is not the file
// judged damaged (a writer without the lock put another in place between
// the read and the move), it is put back. `announce` runs with the name
// before each move, so that the word that a document went aside is on disk
// before it goes; when it throws, nothing is moved.
Aside setAside(const fs::path& document, const Damaged& damaged,
               const std::function<void(const std::string& name)>& announce) {
    if (beforeSetAside != nullptr && *beforeSetAside) (*beforeSetAside)();
    const fs::path folder = document.parent_path();
    const std::string stem = document.filename().string() + std::string(FileUserDefaults::asideInfix);
    struct stat judged {};
    if (::fstat(damaged.fd.get(), &judged) != 0) return {};
    std::optional<std::string> name;
    if (damaged.readable) name = AsideFiles::digestNameOfFile(stem, damaged.fd.get());
    if (!name) name = AsideFiles::uniqueName(stem);
    announce(*name);
    AsideFiles::Move move = AsideFiles::moveJudged(document, folder / *name, damaged.fd.get(), stem);
    if (move.error == EEXIST && damaged.readable) {
        // A copy under the digest's name: it keeps these bytes only when
        // it is a file that holds them, and these are the bytes at the
        // document's path only while the judged file is still there.
        struct stat now {};
        if (::lstat(document.c_str(), &now) != 0 || !sameFile(judged, now))
            return Aside{.outcome = Aside::Outcome::changed, .name = {}, .movedIt = false};
        if (AsideFiles::keepsItsBytes(folder / *name, stem))
            return Aside{.outcome = Aside::Outcome::moved, .name = *name, .movedIt = false};
        name = AsideFiles::uniqueName(stem);
        announce(*name);
        move = AsideFiles::moveJudged(document, folder / *name, damaged.fd.get(), stem);
    }
    if (move.error != 0) {
        logger.error("defaults document damaged and could not be set aside, not changed: {} ({})",
                     log::priv(document.string()), log::pub(std::generic_category().message(move.error)));
        return {};
    }
    const fs::path target = folder / *name;
    if (move.changed) {
        if (!move.keptAs) return Aside{.outcome = Aside::Outcome::changed, .name = {}, .movedIt = false};
        // Yet another document is in place: the one moved is kept beside it.
        try {
            announce(*move.keptAs);
        } catch (const std::system_error&) {
            // The word still names a copy set aside, under another name.
        }
        logger.error("defaults document replaced while being set aside; kept as {}", log::priv(*move.keptAs));
        return Aside{.outcome = Aside::Outcome::changed, .name = *move.keptAs, .movedIt = true};
    }
    logger.error("defaults document damaged, set aside as {}", log::priv(target.string()));
    AsideFiles::prune(folder, stem, *name);
    return Aside{.outcome = Aside::Outcome::moved, .name = *name, .movedIt = true};
}

// The word that a document was set aside, kept beside it until it is seen.
fs::path unseenPath(const fs::path& document) {
    fs::path path = document;
    path += FileUserDefaults::unseenSuffix;
    return path;
}

const PrivatePublisher::Options privateOptions{.mode = PrivatePublisher::FinalMode::privateFile(),
                                               .durability = PrivatePublisher::Durability::fsync,
                                               .makeDirectory = std::nullopt,
                                               .tempPrefix = std::nullopt};

void publishPrivate(std::string_view bytes, const fs::path& path) {
    PrivatePublisher::publish(bytes, path, privateOptions);
}

// Undoes a set-aside whose write did not land: the damaged document goes
// back to its place, unless another is there now; the word that it was set
// aside goes when it was new and the document is back.
void putBack(const fs::path& document, const Aside& aside, bool newWord) {
    if (aside.movedIt) {
        const fs::path target = document.parent_path() / aside.name;
        if (const int error = renameNoReplace(target, document)) {
            logger.error("defaults not saved, and the damaged document stays set aside as {} ({})",
                         log::priv(target.string()), log::pub(std::generic_category().message(error)));
            return;
        }
    }
    if (newWord) (void)::unlink(unseenPath(document).c_str());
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
    const auto* keys = std::get_if<Keys>(&document);
    if (!keys) return std::nullopt;
    const auto it = keys->json.find(key);
    if (it == keys->json.end() || it->is_null()) return std::nullopt;
    return *it;
}

namespace DefaultsDocument {

ScopedBeforeSetAside::ScopedBeforeSetAside(std::function<void()> hook) : hook_(std::move(hook)), previous_(beforeSetAside) {
    beforeSetAside = &hook_;
}

ScopedBeforeSetAside::~ScopedBeforeSetAside() { beforeSetAside = previous_; }

bool readable(const FileUserDefaults& store) {
    return std::holds_alternative<Keys>(readDocument(store.documentPath()));
}

bool readable(const UserDefaults& store) {
    const auto* file = dynamic_cast<const FileUserDefaults*>(&store);
    return file == nullptr || readable(*file);
}

std::optional<std::string> unseenSetAside(const FileUserDefaults& store) {
    const fs::path path = unseenPath(store.documentPath());
    const auto read = PrivateReader::read(path.string(), 4096);
    if (read.isAbsent()) return std::nullopt;
    // A word that cannot be read still says that something was set aside.
    const std::string* bytes = read.bytesIfRead();
    std::string name = bytes ? *bytes : std::string();
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

bool keysMayBeLost(const UserDefaults& store) {
    const auto* file = dynamic_cast<const FileUserDefaults*>(&store);
    return file != nullptr && (!readable(*file) || unseenSetAside(*file).has_value());
}

bool markSetAsideSeen(const FileUserDefaults& store) {
    const fs::path path = unseenPath(store.documentPath());
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace DefaultsDocument

bool FileUserDefaults::set(std::string_view key, const nlohmann::json& value) {
    try {
        makeFolders(document_.parent_path());
        FileLock lock(lockPath());
        // A document that took the place of the one read (a writer without
        // the lock) is read again; a writer that keeps doing that is
        // refused after a few rounds.
        for (int round = 0; round < 4; ++round) {
            Document document = readDocument(document_);
            if (std::holds_alternative<Unreadable>(document)) {
                // Replacing a document we cannot look at would lose every other key.
                logger.error("defaults document unreadable, not changed: {}", log::priv(document_.string()));
                return false;
            }
            auto* keys = std::get_if<Keys>(&document);
            nlohmann::json json = keys ? std::move(keys->json) : nlohmann::json::object();
            if (value.is_null())
                json.erase(std::string(key));
            else
                json[std::string(key)] = value;
            // The store never publishes a document it would not read back.
            const std::string text = json.dump(2) + "\n";
            if (text.size() > maxDocumentSize || !JsonNesting::within(text, maxNesting)) {
                logger.error("defaults not saved: the document would be over {} bytes or {} levels deep: {}",
                             log::pub(maxDocumentSize), log::pub(maxNesting), log::priv(document_.string()));
                return false;
            }
            // What must be at the document's path when the new one replaces
            // it: the file read, or nothing.
            PrivatePublisher::InPlaceOf expected = keys && keys->fd.get() >= 0
                                                       ? PrivatePublisher::InPlaceOf::fileAt(keys->fd.get())
                                                       : PrivatePublisher::InPlaceOf::nothing();
            std::optional<Aside> aside;
            bool newWord = false;
            if (auto* damaged = std::get_if<Damaged>(&document)) {
                // The keys it held no longer read once it is replaced: that
                // is said beside it, before it goes, until it is seen.
                const fs::path word = unseenPath(document_);
                newWord = !presentAt(word);
                Aside done;
                try {
                    done = setAside(document_, *damaged,
                                    [&](const std::string& name) { publishPrivate(name + "\n", word); });
                } catch (const std::system_error&) {
                    // The word could not be written (a full disk): nothing moved.
                    if (newWord) (void)::unlink(word.c_str());
                    throw;
                }
                if (done.outcome != Aside::Outcome::moved) {
                    // Nothing went aside (but another's document kept
                    // under a name of its own): a new word goes again.
                    if (newWord && !(done.outcome == Aside::Outcome::changed && done.movedIt))
                        (void)::unlink(word.c_str());
                    if (done.outcome == Aside::Outcome::failed) return false;
                    continue;
                }
                aside = done;
                // Moved: nothing is to be there. Its bytes kept before: the
                // damaged file itself is replaced (it leaves only once seen).
                expected = done.movedIt ? PrivatePublisher::InPlaceOf::nothing()
                                        : PrivatePublisher::InPlaceOf::fileAt(damaged->fd.get());
            }
            // What was at the path comes out under a private name and goes
            // only once it is seen to be the file expected; another
            // document (a writer without the lock) goes back, and is read
            // again (the one just set aside stays aside).
            PrivatePublisher::Placed placed;
            try {
                placed = PrivatePublisher::publishInPlaceOf(text, document_, privateOptions, expected, [&] {
                    // Yet another document came in while the first went
                    // back: one of the two waits beside the document.
                    return document_.parent_path() /
                           AsideFiles::uniqueName(document_.filename().string() +
                                                  std::string(FileUserDefaults::asideInfix));
                });
            } catch (const std::system_error&) {
                // Not written (a full disk): the damaged document is back
                // where it was, and still reads as damaged.
                if (aside) putBack(document_, *aside, newWord);
                throw;
            }
            if (placed.published) return true;
            if (placed.keptAs) {
                // Its keys no longer read: said as for a set-aside.
                logger.error("defaults document replaced twice while being written; one kept as {}",
                             log::priv(placed.keptAs->string()));
                try {
                    publishPrivate(placed.keptAs->filename().string() + "\n", unseenPath(document_));
                } catch (const std::system_error&) {
                    // Kept all the same; the log names it.
                }
            } else if (aside && !aside->movedIt && newWord) {
                // The damaged document left by another's hand, not by this
                // write: nothing went aside.
                (void)::unlink(unseenPath(document_).c_str());
            }
        }
        logger.error("defaults document keeps changing while it is written, not changed: {}",
                     log::priv(document_.string()));
        return false;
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
