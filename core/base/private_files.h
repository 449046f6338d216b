#pragma once
// Private files of the engine.
//
// `PrivatePublisher::publish` writes a complete new copy of a file next to
// its destination under a temporary name, gives it its final permission
// bits, optionally flushes it, and renames it over the destination: a reader
// sees the old file or the new one, never a partial write.
//
// `PrivateReader::read` reads a file back through a path someone else could
// have planted: it refuses links, nodes that are not regular files, files of
// other owners, files that group or others may touch, and files over a cap.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnu::PrivatePublisher {

// The permission bits the published file ends with.
struct FinalMode {
    struct Exactly {
        std::uint16_t bits;
        bool operator==(const Exactly&) const = default;
    };
    struct PrivateFile {
        bool operator==(const PrivateFile&) const = default;
    };

    std::variant<Exactly, PrivateFile> value;

    // The given bits; only the low twelve (0o7777) are applied.
    static FinalMode exactly(std::uint16_t bits) { return FinalMode{Exactly{bits}}; }
    // Mode 0600.
    static FinalMode privateFile() { return FinalMode{PrivateFile{}}; }

    // The bits that are applied: 0600, or the given bits masked with 07777.
    std::uint16_t appliedBits() const;

    bool operator==(const FinalMode&) const = default;
};

enum class Durability { none, fsync };

struct Options {
    FinalMode mode;
    Durability durability;
    // When present, the destination's folder and any missing ancestor are
    // created with these permission bits.
    std::optional<std::uint16_t> makeDirectory;
    // When present, replaces the default start of the temporary file's name
    // ("." + destination file name + ".").
    std::optional<std::string> tempPrefix;

    bool operator==(const Options&) const = default;
};

// Publishes `bytes` at `destination`. Throws std::system_error carrying the
// errno of the failing call (std::generic_category()); once the temporary
// file exists, every failure removes it before throwing, and the destination
// is then untouched. Before it writes, it removes from the destination's
// folder the temporary files a killed publish left there: regular files of
// the user, named by this publisher's pattern, unchanged for over a minute.
void publish(std::string_view bytes, const std::filesystem::path& destination, const Options& options);

// A hook that runs with the temporary file's path after the data is written
// and before the final mode is set; tests use it to change the world in the
// middle of a publish. An exception it throws fails the publish like any
// other error (the temporary file is removed) and propagates.
using AfterFill = std::function<void(const std::string& temporaryPath)>;

// The moments of a publish a test may hook.
enum class HookMoment { afterFill, beforePutBack };

// Binds a hook of one moment for publishes on the current thread while it
// lives; the binding it replaces comes back when it ends.
template <HookMoment moment>
class ScopedHook {
public:
    explicit ScopedHook(AfterFill hook);
    ~ScopedHook();
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

private:
    AfterFill hook_;
    const AfterFill* previous_;
};

// An `AfterFill` hook.
using ScopedAfterFill = ScopedHook<HookMoment::afterFill>;

// What must be at a destination for a new file to take its place: no entry
// at all, or one given file. A file is known by its device and inode, and
// the caller keeps a descriptor of it open while it publishes, so that the
// inode cannot be freed and given to a file another writer makes.
class InPlaceOf {
public:
    static InPlaceOf nothing() { return InPlaceOf(); }
    // The file open at `fd`; throws std::system_error when it cannot be
    // looked at.
    static InPlaceOf fileAt(int fd);

    bool present() const { return present_; }
    std::uint64_t device() const { return device_; }
    std::uint64_t inode() const { return inode_; }
    bool operator==(const InPlaceOf&) const = default;

private:
    InPlaceOf() = default;
    bool present_ = false;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

// What a publish in place of a file did.
struct Placed {
    // The new file is at the destination. Else another entry was there in
    // place of the expected one: it is there still (or kept, below), and
    // nothing else changed.
    bool published = false;
    // Where the entry of another writer went when it could not go back to
    // the destination (a third took its place meanwhile); absent otherwise.
    std::optional<std::filesystem::path> keptAs;
};

// Publishes `bytes` at `destination` as `publish` does, but only in place of
// `expected`, and never removes an entry it has not seen to be that one: with
// nothing expected the new file goes where no entry is (renameat2
// RENAME_NOREPLACE); with a file expected it is exchanged with what is at the
// destination (RENAME_EXCHANGE), and what came out is removed only when it is
// the expected file. Anything else is exchanged back and the answer is not
// published; should yet another entry have come in meanwhile, the one that
// came out is renamed to `keepAt()` (never over an entry there), or stays
// under the name it came out to (".<name>.<UUID>.swapped", which no publish
// sweeps as a leftover) when that fails. A file system without these
// flags gets the check of what is there right before a plain rename, which
// a writer that takes no lock can still slip past. Throws as `publish` does.
Placed publishInPlaceOf(std::string_view bytes, const std::filesystem::path& destination, const Options& options,
                        const InPlaceOf& expected, const std::function<std::filesystem::path()>& keepAt);

// rename(2) that never replaces an entry at `to`: 0, or the errno (EEXIST
// when something is there). A file system without RENAME_NOREPLACE gets a
// look before a plain rename.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Hooks for tests of publishes in place of a file, bound on the current
// thread while they live (the bindings they replace come back after them).
// `ScopedBeforePutBack` runs with the temporary path after an exchange
// brought out an entry other than the expected one, before it goes back;
// `ScopedWithoutRenameFlags` makes renameat2's flags fail with EINVAL, as
// on a file system without them.
using ScopedBeforePutBack = ScopedHook<HookMoment::beforePutBack>;

class ScopedWithoutRenameFlags {
public:
    ScopedWithoutRenameFlags();
    ~ScopedWithoutRenameFlags();
    ScopedWithoutRenameFlags(const ScopedWithoutRenameFlags&) = delete;
    ScopedWithoutRenameFlags& operator=(const ScopedWithoutRenameFlags&) = delete;

private:
    bool previous_;
};

}  // namespace tarnu::PrivatePublisher

namespace tarnu::PrivateReader {

// The three outcomes of a read: the file's bytes; absent (nothing exists at
// the path); refused (something exists but may not be trusted, or reading it
// failed). No further detail is given on purpose.
struct Result {
    struct Bytes {
        std::string bytes;
        bool operator==(const Bytes&) const = default;
    };
    struct Absent {
        bool operator==(const Absent&) const = default;
    };
    struct Refused {
        bool operator==(const Refused&) const = default;
    };

    std::variant<Bytes, Absent, Refused> value;

    static Result bytes(std::string b) { return Result{Bytes{std::move(b)}}; }
    static Result absent() { return Result{Absent{}}; }
    static Result refused() { return Result{Refused{}}; }

    // The bytes when the read succeeded, else null.
    const std::string* bytesIfRead() const {
        const auto* b = std::get_if<Bytes>(&value);
        return b ? &b->bytes : nullptr;
    }
    bool isAbsent() const { return std::holds_alternative<Absent>(value); }
    bool isRefused() const { return std::holds_alternative<Refused>(value); }

    bool operator==(const Result&) const = default;
};

// Reads the file at `path` when it is a regular file (a final symbolic link
// is not followed), owned by the real user id, with no group or other
// permission bit, and at most `max` bytes long (also when it grows while
// being read). Never throws; a FIFO or device at the path never blocks it.
// `max` must be below SIZE_MAX.
Result read(const std::string& path, std::size_t max);

// The same checks and read on a descriptor the caller opened (and keeps: it
// is not closed), for a caller that must know afterwards which file it read.
// Never answers absent.
Result readDescriptor(int fd, std::size_t max);

// The same for a file of the user that others may read but not change (a
// copy made under umask 022, a restore from a backup): group and other
// read bits are accepted, write bits refuse it as before. For the
// engine's own stores whose content is not secret; the store writes the
// file back with mode 0600.
Result readOwn(const std::string& path, std::size_t max);
Result readOwnDescriptor(int fd, std::size_t max);

}  // namespace tarnu::PrivateReader
