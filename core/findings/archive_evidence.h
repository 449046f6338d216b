#pragma once
// Where inside an archive a finding or report points: one entry of an archive
// listing, and the bounded members of an archive finding (the triggering
// members first, with the count of all members and of those left out).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

namespace tarnu {

// One entry of an archive listing; fields settable.
struct ArchiveEntry {
    std::string path{};
    std::int64_t sizeBytes = 0;
    bool isExecutable = false;
    std::optional<bool> execBit{};  // absent when the listing records none

    OrderedJson toJson() const;
    // "path", "sizeBytes", "isExecutable" required; nothing is cleaned or cut.
    static ArchiveEntry fromJson(const OrderedJson& json);
    static ArchiveEntry fromJson(const nlohmann::json& json);

    bool operator==(const ArchiveEntry&) const = default;
};

class ArchiveEvidence {
public:
    static constexpr std::size_t maxMembers = 20;
    static constexpr std::int64_t maxPathLength = 120;  // characters

    struct Member {
        enum class Kind { app, installer, script, binary, document, other };

        std::string name{};
        Kind kind = Kind::other;
        std::string path{};
        std::string ext{};
        std::optional<std::int64_t> size{};
        std::optional<bool> executable{};
        bool triggering = false;

        OrderedJson toJson() const;
        // Cleans what it reads: the name to 120 characters, the path as
        // `shownPath`, the extension to 16; an unknown kind fails.
        static Member fromJson(const OrderedJson& json);
        static Member fromJson(const nlohmann::json& json);

        bool operator==(const Member&) const = default;
    };

    // The triggering members first, then the others (each group in the given
    // order), at most 20 kept; `total` is at least the number given and
    // `omitted` is `total` less the number kept. Texts are stored as given.
    ArchiveEvidence(std::vector<Member> members, std::int64_t total, bool listingTruncated);

    const std::vector<Member>& members() const { return members_; }
    std::int64_t total() const { return total_; }
    std::int64_t omitted() const { return omitted_; }
    bool listingTruncated() const { return listingTruncated_; }

    // The text to show for a member path: cleaned, and when longer than 120
    // characters its first 59, "…" and its last 60.
    static std::string shownPath(std::string_view path);

    OrderedJson toJson() const;
    // Reads at most the first 20 members (later elements are not looked at),
    // "total" and "listingTruncated"; "omitted" is recomputed, never read.
    static ArchiveEvidence fromJson(const OrderedJson& json);
    static ArchiveEvidence fromJson(const nlohmann::json& json);

    bool operator==(const ArchiveEvidence&) const = default;

private:
    std::vector<Member> members_{};
    std::int64_t total_ = 0;
    std::int64_t omitted_ = 0;
    bool listingTruncated_ = false;
};

std::string_view toString(ArchiveEvidence::Member::Kind kind);
std::optional<ArchiveEvidence::Member::Kind> parseArchiveMemberKind(std::string_view raw);

}  // namespace tarnu
