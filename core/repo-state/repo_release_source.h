#pragma once
// The code-host release from which a project downloads a dependency instead
// of taking it from a package registry: owner, repository and tag, and three
// flags the dependency rules set. Every record that exists has short,
// display-safe texts.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"
#include "core/base/text_units.h"

namespace tarnu {

struct RepoReleaseSource {
    static constexpr std::int64_t maxPartLength = 100;  // characters of owner, repo and tag

    std::string owner{};
    std::string repo{};
    std::string tag{};
    bool pinned = false;
    bool sameOwner = false;
    bool installs = false;

    // The record when each of owner, repo and tag is display-safe (cleaning
    // leaves it unchanged) and has 1 to 100 characters; absent otherwise.
    static std::optional<RepoReleaseSource> make(std::string owner, std::string repo, std::string tag, bool pinned,
                                                 bool sameOwner, bool installs);

    // The whole record when the bytes of its three texts fit the running
    // budget, which is lowered by them; absent, with the budget unchanged,
    // otherwise. A release is never shortened.
    std::optional<RepoReleaseSource> within(Bytes& budget) const;

    // All six keys: "owner", "repo", "tag", "pinned", "sameOwner", "installs".
    OrderedJson toJson() const;

    // The three texts are required strings (the reader's errors); a flag that
    // is missing or not a boolean is false. Texts that fail the checks of
    // `make` fail with the corrupted-value error "release".
    static RepoReleaseSource fromJson(const OrderedJson& json);
    static RepoReleaseSource fromJson(const nlohmann::json& json);

    // Field by field; texts compare under canonical equivalence.
    bool operator==(const RepoReleaseSource& other) const;
};

}  // namespace tarnu

// Texts by their NFC forms, so that equal records hash alike.
template <>
struct std::hash<tarnu::RepoReleaseSource> {
    std::size_t operator()(const tarnu::RepoReleaseSource& release) const;
};
