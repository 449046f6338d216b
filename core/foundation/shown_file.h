#pragma once
// Which file a verdict was shown for, so that a later action on the notice
// can tell whether it still concerns the same file, and the same version of
// it, after the file was moved or renamed.
//
//   ShownFile      a file location together with its identity when shown.
//   ShownFile::ID  device, inode, content stamp and volume UUID of a file.
//   FileMove       one move reported by a watcher.
//   MovedPaths     a bounded log of moves: where a shown file is now.
//   MovedPathsLog  the same behind a lock, with the file probes injected.
//
// File locations are absolute path texts, compared as whole texts.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/canonical_path.h"
#include "core/foundation/ordered_document.h"

namespace tarnu {

struct FileMove {
    std::string from;
    std::string to;
    bool operator==(const FileMove&) const = default;
};

struct ShownFile {
    struct ID {
        struct Content {
            std::int64_t size = 0;
            std::int64_t sec = 0;
            std::int64_t nsec = 0;
            bool operator==(const Content&) const = default;
        };

        // The status record's device (a whole dev_t); 0 in the stored form
        // when `volume` is known and non-empty.
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        // Absent for folders and for files whose data is not present locally.
        std::optional<Content> content{};
        // The volume UUID; "" when the lookup gave nothing; absent in the
        // legacy form.
        std::optional<std::string> volume{};

        // The identity of the file at `path` (a final link is not followed),
        // or absent when its status cannot be read. Always carries a volume
        // text, possibly empty.
        static std::optional<ID> of(const std::string& path);

        // Whether two identities name the same file.
        bool sameFile(const ID& other) const;
        // The same file, with content stamps that agree wherever both known.
        bool matches(const ID& other) const;
        // The same file with the same content stamp; two absent identities
        // count as the same version, one absent as different.
        static bool sameVersion(const std::optional<ID>& a, const std::optional<ID>& b);

        // The form kept in stored records: device 0 when the volume is
        // known, else no volume.
        ID stampForm() const;
        // The identity without its volume.
        ID legacyForm() const;

        // Keys device, inode, content (left out when absent), volume (left
        // out when absent).
        OrderedJson toJson() const;
        // `device` and `inode` required; a `content` must have all three of
        // its keys; unknown keys are ignored. A non-empty volume mounted from
        // exactly one local device gives that device. Throws the JSON
        // reader's errors.
        static ID fromJson(const nlohmann::json& json);
        static ID fromJson(const OrderedJson& json);

        // Device, inode and content only; the volume takes no part.
        bool operator==(const ID& other) const {
            return device == other.device && inode == other.inode && content == other.content;
        }
    };

    std::string url;
    std::optional<ID> id{};

    // The location with the identity of what is there now.
    static ShownFile of(std::string url);

    bool operator==(const ShownFile&) const = default;
};

struct MovedPaths {
    static constexpr std::size_t cap = 256;
    static constexpr int maxSteps = 32;

    // Where a shown file is now.
    struct Target {
        // The shown file is at this location now.
        struct Act {
            std::string url;
            bool operator==(const Act&) const = default;
        };
        // Nothing holds the shown file and its current location is gone.
        struct Gone {
            std::string url;
            bool operator==(const Gone&) const = default;
        };
        // Nothing holds the shown file (or the same version of it).
        struct Changed {
            bool operator==(const Changed&) const = default;
        };

        std::variant<Act, Gone, Changed> value;

        static Target act(std::string url) { return Target{Act{std::move(url)}}; }
        static Target gone(std::string url) { return Target{Gone{std::move(url)}}; }
        static Target changed() { return Target{Changed{}}; }
        bool operator==(const Target&) const = default;
    };

    using FileIDProbe = std::function<std::optional<ShownFile::ID>(const std::string& url)>;
    using PresenceProbe = std::function<FilePresence(const std::string& url)>;

    // For each source of a recorded move, where the file went.
    std::unordered_map<std::string, std::string> next;
    // The keys of `next`, oldest first.
    std::vector<std::string> order;

    void record(const FileMove& move);
    // Where a file that was at `url` is now, following at most 32 moves.
    std::string current(const std::string& url) const;
    Target target(const ShownFile& shown, bool requiringVersion, const FileIDProbe& fileID,
                  const PresenceProbe& presence) const;

    bool operator==(const MovedPaths&) const = default;
};

class MovedPathsLog {
public:
    MovedPathsLog(MovedPaths::FileIDProbe fileID, MovedPaths::PresenceProbe presence);
    // The process-wide log, probing the real file system.
    static MovedPathsLog& shared();

    void record(const FileMove& move);
    std::string current(const std::string& url) const;
    // Runs on a copy of the log, so the file probes never run under the lock.
    MovedPaths::Target target(const ShownFile& shown, bool requiringVersion) const;

    MovedPaths snapshot() const;

private:
    mutable std::mutex lock_;
    MovedPaths paths_;
    MovedPaths::FileIDProbe fileID_;
    MovedPaths::PresenceProbe presence_;
};

}  // namespace tarnu

// Feeds device, inode, then 0 for no content or 1 with size, sec and nsec.
template <>
struct std::hash<tarnu::ShownFile::ID> {
    std::size_t operator()(const tarnu::ShownFile::ID& id) const noexcept;
};
