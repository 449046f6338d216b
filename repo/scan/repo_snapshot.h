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
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/foundation/clock.h"
#include "core/foundation/file_url.h"
#include "repo/scan/scan_limits.h"
#include "rules/project-files/repo_moment.h"

namespace tarnu {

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

    struct Listing {
        struct Name {
            std::string name;
            EntryType type = EntryType::other;
        };
        std::vector<Name> names{};
        bool opened = false;
        int error = 0;  // errno of a failed open
        std::optional<struct ::stat> before{};
        std::optional<Failure> cut{};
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
    // An absolute path in; an open descriptor or a negated error number out.
    using OpenHook = std::function<int(const std::string& absolutePath)>;
    using ListHook = std::function<Listing(const std::string& path)>;

    struct Creation {
        FileURL root;
        Caps caps;
        Instant deadline;
        // The end of reading along run paths, worked out by the creator (see
        // `runDeadlineFor`); the snapshot never works it out again.
        Instant runDeadline;
        std::optional<bool> weakTimes{};
        OpenHook opener{};  // the default opener when empty
    };

    explicit RepoSnapshot(Creation creation);
    RepoSnapshot(const RepoSnapshot&) = delete;
    RepoSnapshot& operator=(const RepoSnapshot&) = delete;

    // The earlier of `deadline` and `createdAt` plus the caps' run-path time.
    static Instant runDeadlineFor(Instant createdAt, const Caps& caps, Instant deadline);
    // Opens read-only, non-blocking, without a controlling terminal, closed
    // on exec, refusing a symbolic link in any component; the descriptor or
    // the negated error number (-EIO when errno reads 0).
    static int defaultOpener(const std::string& absolutePath);

    // ---- fixed at creation ----
    const FileURL root;
    const Caps caps;
    const std::string rootPath;
    const std::string realRoot;
    const bool caseInsensitiveVolume;
    const bool weakTimes;
    const Instant deadline;
    const Instant runDeadline;
    const ReadHook read;
    const OpenHook opener;
    const std::optional<ListHook> lister;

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
    std::map<std::string, std::string> told{};
    std::unordered_map<std::string, std::int64_t> toldLength{};
    std::unordered_map<std::string, bool> safeDirs{{"", true}};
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
    // Records an entry once per file and reason; an entry cut for size,
    // import depth, fan-out or budget also records "runPath".
    void noteUnchecked(Unchecked entry);
    // Records "<failure>:<folder>/", at most 64 distinct ones, then once
    // "more-unread-directories".
    void noteListingFailure(Failure failure, std::string_view folder);
    // The listed files whose last component is in `names`, in walk order.
    std::vector<std::string> filesNamed(const std::unordered_set<std::string>& names) const;

private:
    std::unordered_set<std::string> uncheckedKeys_{};
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::RepoSnapshot::Unchecked> {
    std::size_t operator()(const tarnu::RepoSnapshot::Unchecked& entry) const;
};
