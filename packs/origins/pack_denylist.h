#pragma once
// The sources and versions the pack store refuses to add, install or stage,
// whoever asks: code-host repositories and owners by their numeric
// identities, and pack versions by their manifest digest. The reasons are
// only ever written to the log. No persisted form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "packs/origins/pack_origin.h"

namespace tarnu {

class PackDenylist {
public:
    struct Entry {
        struct Repo {
            std::int64_t repoID;
            bool operator==(const Repo&) const = default;
        };
        struct Owner {
            std::int64_t ownerID;
            bool operator==(const Owner&) const = default;
        };
        struct Digest {
            std::string digest;
            bool operator==(const Digest&) const = default;
        };
        std::variant<Repo, Owner, Digest> value;

        static Entry repo(std::int64_t id) { return Entry{Repo{id}}; }
        static Entry owner(std::int64_t id) { return Entry{Owner{id}}; }
        static Entry digest(std::string digest) { return Entry{Digest{std::move(digest)}}; }

        bool operator==(const Entry&) const = default;
    };
    struct EntryHash {
        std::size_t operator()(const Entry& entry) const noexcept;
    };
    using Entries = std::unordered_map<Entry, std::string, EntryHash>;

    explicit PackDenylist(Entries entries) : entries_(std::move(entries)) {}

    // The list this build ships: empty, so it refuses nothing.
    static const PackDenylist& shipped();

    const Entries& entries() const { return entries_; }

    // The first entry that matches: the digest's, then (for a code-host
    // origin only) the repository's, then the owner's.
    std::optional<Entry> denies(const std::optional<PackOrigin>& origin, std::string_view digest) const;

    bool operator==(const PackDenylist&) const = default;

private:
    Entries entries_;
};

}  // namespace tarnu
