#pragma once
// Which findings a project check produced, without the findings: one item
// per finding identity (kind, rule, file, package) holding a digest of that
// identity, the highest risk seen for it and, for the commands of a hook
// manager's configuration, the git hooks that run them; at most 64, sorted
// by id. A record that would need more items does not exist.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

#include "core/findings/finding_kind.h"
#include "core/findings/risk_level.h"

namespace tarnu {

struct RepoProjectEvidence {
    static constexpr std::size_t maxItems = 64;

    struct Item {
        static constexpr std::size_t maxHooks = 32;
        static constexpr std::size_t maxHookLength = 64;

        std::string id{};
        RiskLevel risk = RiskLevel::clean;
        // The git hooks that run every finding of the identity, sorted, each
        // once; absent when any hook may (or the identity is no command of a
        // hook manager).
        std::optional<std::vector<std::string>> hooks{};

        // The item of one finding identity: its id is the parts digest of
        // "repo.project.item.v2", the kind's raw text, rule, file and package
        // (the empty text when absent).
        static Item of(FindingKind kind, std::string_view rule, std::string_view file,
                       const std::optional<std::string>& package, RiskLevel risk);

        // "id", then "risk", then "hooks" when present.
        OrderedJson toJson() const;
        // The hooks of two items of one identity: absent when either is,
        // else both lists as one, sorted.
        static std::optional<std::vector<std::string>> joinedHooks(const std::optional<std::vector<std::string>>& a,
                                                                   const std::optional<std::vector<std::string>>& b);

        bool operator==(const Item&) const = default;
    };

    std::vector<Item> items{};

    // The items with one entry per id (the highest risk, the hooks joined),
    // sorted ascending by id; absent as soon as 65 distinct ids are met. No
    // items make an empty record.
    static std::optional<RepoProjectEvidence> make(const std::vector<Item>& items);
    // Absent when either side is absent or the two hold more than 64
    // distinct ids together; shared ids keep their higher risk.
    static std::optional<RepoProjectEvidence> union_(const std::optional<RepoProjectEvidence>& a,
                                                     const std::optional<RepoProjectEvidence>& b);

    // "items", in the stored order.
    OrderedJson toJson() const;
    // Items need "id" a string and "risk" a risk (the reader's errors);
    // "hooks" is read leniently (absent unless an array of at most 32 texts
    // of at most 64 bytes); more than 64 items, an id that is not 64 lower-case hexadecimal characters,
    // or a repeated id is the corrupted-value error "Invalid Repo project
    // evidence" at "items". The record is stored normalised.
    static RepoProjectEvidence fromJson(const nlohmann::json& json);

    bool operator==(const RepoProjectEvidence&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::RepoProjectEvidence> {
    std::size_t operator()(const tarnu::RepoProjectEvidence& evidence) const;
};
