#pragma once
// The bounded view of one project folder for one static check. Every rule of
// a repository check reads the project and asks about its paths only through
// it; it keeps the limits and deadlines of the scan, the budgets they start,
// and records what could not be looked at: gap tokens (once each, in
// first-seen order), unchecked run inputs, failures per path, and the told
// answers from which the verdict's content digest is made.
//
// A snapshot belongs to the one task that runs its scan; it has no lock.
// Paths are project-relative and compared byte for byte.
#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/base/clock.h"
#include "repo/scan/repo_gap_tokens.h"
#include "repo/scan/repo_hit.h"
#include "core/foundation/file_url.h"
#include "repo/scan/scan_limits.h"
#include "rules/formats/config_tree.h"
#include "rules/project-files/repo_moment.h"

namespace tarnu {

class RepoSnapshotCarry;

class RepoSnapshot {
public:
    using Caps = RepoSnapshotCaps;

    // Why a read or listing of a path failed.
    enum class Failure { overCap, unreadable, budget, dataless, cancelled };
    static std::string_view toString(Failure failure);
    static std::optional<Failure> parseFailure(std::string_view raw);

    // A file that something in the project runs but that could not be
    // examined.
    struct Unchecked {
        std::string file{};
        std::string reason{};  // a failure's raw text, "fanOut", or a rule's reason such as "importDepth"
        std::string trigger{};
        RepoMoment moment = RepoMoment::folderOpen;
        std::optional<std::int64_t> count{};  // the limit that was hit, when one was

        bool operator==(const Unchecked&) const = default;
    };

    enum class EntryType : std::uint8_t { file = 0, dir = 1, link = 2, other = 3 };

    // One folder as the lister read it.
    struct Listing {
        struct Name {
            std::string name;
            std::uint8_t type = 0;  // the directory entry's type code (DT_DIR, DT_REG, DT_LNK, 0 unknown, ...)
        };
        std::vector<Name> names{};
        bool opened = false;
        int error = 0;  // the error number that ended the listing early; 0 after a clean end
        std::optional<struct ::stat> before{};  // the opened folder's status
        std::optional<Failure> cut{};           // why the listing stopped early
    };

    // What a listing at hand says of one name: nothing when it is not known,
    // else whether the name is listed and with which entry type code.
    struct ListedEntry {
        bool known = false;
        bool present = false;
        std::uint8_t type = 0;
    };

    // A listed name with the snapshot's entry type.
    struct Entry {
        std::string name;
        EntryType type = EntryType::other;
        bool operator==(const Entry&) const = default;
    };

    enum class ListingMode { walk, workspace, folder };

    // The options of `folderContents`.
    struct FolderOptions {
        bool required = false;
        // Entries that are not plain files are returned as files when the
        // recognizer accepts their path and last component.
        bool recognizeNamed = false;
        bool workspace = false;
        std::function<void(const std::string& link)> onRefusedLink{};
        // For links to files in a workspace listing: stamp the link and its target.
        std::function<bool(const std::string& link)> witnessTarget{};
        // The tool-configuration recognizer used by `recognizeNamed`.
        std::function<bool(const std::string& path, std::string_view name)> recognizer{};
    };

    struct FolderContents {
        std::vector<std::string> files{};
        std::vector<std::string> folders{};
        bool operator==(const FolderContents&) const = default;
    };

    // How a required path resolved.
    struct Alias {
        struct File {
            std::string path;
            bool operator==(const File&) const = default;
        };
        struct Dir {
            std::string path;
            bool operator==(const Dir&) const = default;
        };
        struct Refused {
            bool operator==(const Refused&) const = default;
        };
        struct Missing {
            bool operator==(const Missing&) const = default;
        };
        struct Unresolved {
            bool operator==(const Unresolved&) const = default;
        };
        std::variant<File, Dir, Refused, Missing, Unresolved> value{Unresolved{}};
        bool operator==(const Alias&) const = default;
    };

    using ReadHook = std::function<std::optional<std::size_t>(int fd, std::span<std::uint8_t> buffer)>;
    // An absolute path in; an open descriptor or a negated error number out
    // (-EDEADLK for a cloud placeholder whose data is not on the disk).
    using OpenHook = std::function<int(const std::string& absolutePath)>;
    using ListHook = std::function<Listing(const std::string& path)>;
    // Whether an open file is a placeholder whose data is not on the disk.
    // Linux has no such files; tests inject one.
    using DatalessHook = std::function<bool(int fd, const struct ::stat& status)>;

    struct Creation {
        FileURL root;
        Caps caps;
        Instant deadline;
        // The end of reading along run paths, worked out by the creator (see
        // `runDeadlineFor`); the snapshot never works it out again.
        Instant runDeadline;
        std::optional<bool> weakTimes{};
        OpenHook opener{};  // the default opener when empty
        // Measured from the volume of the real root when absent (see
        // `volumeFoldsCase`).
        std::optional<bool> caseInsensitiveVolume{};
        std::optional<ListHook> lister{};
        DatalessHook dataless{};  // nothing is dataless when empty
        ReadHook read{};          // the default read hook when empty
        const Clock* clock = nullptr;  // the continuous clock when null
        // Listings and reads an earlier snapshot of the same folder made (see
        // `RepoSnapshotCarry`); a carry of the snapshot's own when null. Not
        // used for listings with a lister, nor for reads with an opener, a
        // read hook or a placeholder test of the creator's.
        std::shared_ptr<RepoSnapshotCarry> carry{};
    };

    explicit RepoSnapshot(Creation creation);
    RepoSnapshot(const RepoSnapshot&) = delete;
    RepoSnapshot& operator=(const RepoSnapshot&) = delete;

    // The earlier of `deadline` and `createdAt` plus the caps' run-path time.
    static Instant runDeadlineFor(Instant createdAt, const Caps& caps, Instant deadline);
    // The creation of a snapshot of `root` made at `createdAt` that ends at
    // `deadline`, its run-path end worked out; the caller sets the rest.
    static Creation creationFor(FileURL root, Caps caps, Instant createdAt, Instant deadline);
    // Opens read-only, non-blocking, without a controlling terminal, closed
    // on exec, refusing a symbolic link in any component; the descriptor or
    // the negated error number (-EIO when errno reads 0).
    static int defaultOpener(const std::string& absolutePath);
    // Whether names in the folder compare without case: a file system that
    // folds case (vfat, exfat, ntfs3, cifs, hfsplus) or a folder marked
    // case-folding.
    static bool volumeFoldsCase(const std::string& folder);

    // ---- fixed at creation ----
    const FileURL root;
    const Caps caps;
    const std::string rootPath;
    const std::string realRoot;
    const bool caseInsensitiveVolume;
    const bool weakTimes;
    const Instant deadline;
    const Instant runDeadline;
    const ReadHook readHook;
    const OpenHook opener;
    const std::optional<ListHook> lister;
    const DatalessHook dataless;
    const Clock& clock;
    // Never null.
    const std::shared_ptr<RepoSnapshotCarry> carry;

    // ---- grows during the scan ----
    std::optional<std::vector<std::string>> declaredWorkspaces{};
    std::optional<std::vector<std::string>> observedGitDirs{};
    std::vector<std::string> files{};
    std::unordered_set<std::string> fileSet{};
    std::vector<std::string> fileNames{};
    std::vector<std::string> skipped{};
    std::unordered_set<std::string> skipIndex{};
    std::int64_t listingDiagnostics = 0;
    std::map<std::string, std::string> stamps{};
    std::vector<Unchecked> unchecked{};
    std::unordered_map<std::string, Failure> failures{};
    std::int64_t spent = 0;
    std::int64_t runSpent = 0;
    std::unordered_set<std::string> cutShorts{};
    std::unordered_map<std::string, std::optional<std::string>> cache{};
    // The settings trees parsed so far: a file more than one reader reads
    // (Cargo.toml: the build-script collector and the dependency pass) is
    // parsed once.
    ConfigTree::TreeCache trees{};
    // Kept unordered while the scan asks; the digest sorts the keys.
    std::unordered_map<std::string, std::string> told{};
    std::unordered_map<std::string, std::int64_t> toldLength{};
    std::unordered_map<std::string, bool> safeDirs{{"", true}};
    // Folders found absent below real folders, and every folder below one:
    // no path under them resolves, so no link is followed for them.
    std::unordered_set<std::string> missingDirs{};
    std::unordered_set<std::string> refusedLinks{};
    std::unordered_set<std::string> partialListings{};
    std::int64_t discoveryLinks;
    std::int64_t requiredLinks;
    std::unordered_set<std::string> checkedParents{};
    bool parentCapReported = false;
    std::unordered_map<std::string, Alias> requiredAliases{};
    std::int64_t walkEntries;
    std::int64_t discoveryEntries;
    std::int64_t requiredEntries;
    bool finishedRetryGraph = false;

    // Records a gap token once, at the place of its first recording.
    void noteGap(const std::string& token);
    // Writes the answer "<kind>|<path>": the byte count, "|" and the
    // lower-case hex SHA-256 of the data, unless a longer read of the same
    // key is remembered; "-" without data, unless any read is remembered.
    void recordRead(std::string_view kind, std::string_view path, std::optional<std::string_view> data);
    // The same for data of `count` bytes whose hex SHA-256 is known.
    void recordRead(std::string_view kind, std::string_view path, std::int64_t count, const std::string& sha256Hex);
    // Records an entry once per file and reason; an entry cut for size,
    // import depth, fan-out or budget also records "runPath".
    void noteUnchecked(Unchecked entry);
    // Records "<failure>:<folder>/", at most 64 distinct ones, then once
    // "more-unread-directories".
    void noteListingFailure(Failure failure, std::string_view folder);
    // The listed files whose last component is in `names`, in walk order.
    std::vector<std::string> filesNamed(const std::unordered_set<std::string>& names) const;

    // ---- path resolution ----
    // The URL of a contained path under `root`; none otherwise.
    std::optional<FileURL> urlFor(std::string_view path) const;
    // The absolute path of a contained path below `rootPath`; none otherwise.
    std::optional<std::string> pathFor(std::string_view path) const;
    // A canonical absolute path made relative to `realRoot`; none outside it.
    std::optional<std::string> relativeToRealRoot(std::string_view canonical) const;
    // The folder and every folder above it is a real folder, no link.
    bool isSafeDirectory(const std::string& path);
    // The in-project regular file a path reaches, or none.
    std::optional<std::string> resolvedFile(const std::string& path);
    // The in-project folder a path reaches ("" for the root), or none.
    std::optional<std::string> resolvedDirectory(const std::string& path);
    // The links passed, in the order met, from the named to the resolved path.
    std::optional<std::vector<std::string>> linkChain(const std::string& named, const std::string& resolved) const;
    void witnessLinks(const std::string& named, const std::string& resolved);
    void stampLinkTarget(const std::string& link, const std::string& target);
    // The normalised relative path of `path` inside `root`, for an existing
    // place; none otherwise.
    static std::optional<std::string> projectRelative(std::string_view path, const FileURL& root);

    // ---- listing ----
    // Lists an absolute folder path under an entry limit and a check asked
    // before reading and after every entry.
    // With `nameLimit`, regular files do not count against `limit` and the
    // listing holds at most `nameLimit` names.
    static Listing boundedList(const std::string& absolutePath, std::int64_t limit,
                               const std::function<std::optional<Failure>()>& check,
                               std::optional<std::int64_t> nameLimit = std::nullopt);
    std::optional<std::vector<Entry>> listDirectory(const std::string& named, const std::string& resolved,
                                                    ListingMode mode, bool required,
                                                    std::optional<Instant> until = std::nullopt);
    void workspaceWitness(const std::string& named, const std::optional<std::string>& resolved);
    // Derives `fileSet`, `fileNames` and the walk answer from `files`.
    void finishFileList();
    FolderContents folderContents(const std::string& folder, const FolderOptions& options);
    FolderContents folderContents(const std::string& folder) { return folderContents(folder, FolderOptions{}); }

    // ---- the walk ----
    void walk(Instant until);

    // ---- reads and questions ----
    std::optional<std::string> read(const std::string& path, std::optional<std::int64_t> limit = std::nullopt,
                                    bool runPath = false, bool quiet = false);
    std::optional<std::string> readBytes(const std::string& path, std::int64_t limit, bool whole, bool runPath);
    bool exists(const std::string& path);
    bool isRefused(const std::string& path);
    bool isDirectory(const std::string& path);
    std::optional<std::string> readResolved(const std::string& path);
    void checkRequiredParent(const std::string& folder, const std::string& label, RepoMoment moment);
    void checkRequiredDirectory(const std::string& path, RepoMoment moment);
    // The files (or folders) of a folder whose listing the verdict depends
    // on; a cut listing is recorded as unchecked. `onRefusedLink` hears of
    // each link there that is not followed.
    std::vector<std::string> listRunInput(const std::string& folder, bool folders,
                                          const std::function<void(const std::string& link)>& onRefusedLink = {});

    // ---- after the rules ----
    // The first unchecked ".git" entry and the gaps only the whole picture
    // shows, then one hit per unchecked entry.
    std::vector<RepoHit> uncheckedHits();
    // 64 lower-case hex characters over the told answers and the failures.
    std::string toldDigest() const;

private:
    RepoSnapshot(Creation&& creation, bool plainReads);
    bool cancelledNow() const { return caps.cancelled && caps.cancelled(); }
    bool pastDeadline(Instant limit) const { return clock.now() >= limit; }
    void stampFromStatus(const std::string& path, const std::string& absolute);
    Listing listed(const std::string& absolute, std::int64_t limit,
                   const std::function<std::optional<Failure>()>& check, std::optional<std::int64_t> nameLimit);
    std::unordered_set<std::string> uncheckedKeys_{};
    // What the listing whose status stamped `folder` in this snapshot says of
    // the entry `name`; not known without such a listing.
    ListedEntry listedKind(const std::string& folder, std::string_view name) const;
    // The same for the entry at `path`, asked of its parent's listing when
    // the parent is a safe folder; not known otherwise (and for the root).
    ListedEntry listedEntry(const std::string& path);
    // Folders whose stamp came from a listing that ran to its end, in the
    // order stamped, and their index, brought up to date when asked: the
    // walk stamps a folder between system calls, where an insertion into an
    // index costs several times what it costs in one pass afterwards.
    std::deque<std::string> stampedByListing_{};
    mutable std::unordered_set<std::string_view> stampedIndex_{};
    mutable std::size_t stampedIndexed_ = 0;
    bool stampedByListing(const std::string& folder) const;
    // Whether reads go through the default opener, read hook and placeholder
    // test, so a carried file answers as a read would.
    bool plainReads_ = false;
};

// A fresh random UUID in its upper-case text form (the never-repeating part
// of unread, unwitnessed and unreadable stamps).
std::string freshUuidText();

}  // namespace tarnu

template <>
struct std::hash<tarnu::RepoSnapshot::Unchecked> {
    std::size_t operator()(const tarnu::RepoSnapshot::Unchecked& entry) const;
};
