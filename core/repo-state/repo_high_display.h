#pragma once
// The high-risk rows of a project notice: at most 256 repository findings of
// high risk that carry no code text, and whether rows were left out; and the
// shared holder through which a shown notice's rows grow while it is on
// screen.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

#include "core/repo-state/repo_notice_finding.h"

namespace tarnu {

struct RepoHighDisplay {
    static constexpr std::size_t maxRows = 256;

    std::vector<RepoNoticeFinding> rows{};
    bool clipped = false;

    // The first 256 rows, clipped when more were given; otherwise the rows
    // and flag as given. Rows are not checked: builders give only high rows
    // without snippet or code context.
    static RepoHighDisplay make(std::vector<RepoNoticeFinding> rows, bool clipped = false);

    // The rows of this display then those of `other`, each distinct row once
    // (the first occurrence wins), capped again; clipped when either is.
    RepoHighDisplay merging(const RepoHighDisplay& other) const;

    // A row the display may hold: high risk, and evidence (when present)
    // without snippet and code context.
    static bool isDisplayRow(const RepoNoticeFinding& row);

    // "rows", then "clipped", both always.
    OrderedJson toJson() const;
    // "rows" an array and "clipped" a boolean (the reader's errors); each row
    // reads as a notice finding, and one that fails fails the display. More
    // than 256 rows, or a row that is no display row, is the corrupted-value
    // error "Invalid Repo High display rows" at "rows".
    static RepoHighDisplay fromJson(const nlohmann::json& json);

    bool operator==(const RepoHighDisplay&) const = default;
};

// Shared by reference; equal only to itself. Made on any executor, then
// used from one (the main one) only.
class RepoLiveHighRows {
public:
    using Observer = std::function<void(const std::optional<RepoHighDisplay>&)>;

    // The current live rows; absent until the first effective `add`.
    const std::optional<RepoHighDisplay>& refreshed() const { return refreshed_; }
    // Called with the new value each time `refreshed` changes.
    void observe(Observer observer) { observers_.push_back(std::move(observer)); }

    // Adds the rows of `added` to the live rows, or to `current` (the
    // notice's own rows) while there are none yet, or else to an empty
    // clipped display. Nothing happens when `added` is empty, when any of
    // its rows is no display row, or when the merge changes nothing.
    void add(const RepoHighDisplay& added, const std::optional<RepoHighDisplay>& current);

    bool operator==(const RepoLiveHighRows& other) const { return this == &other; }

private:
    std::optional<RepoHighDisplay> refreshed_{};
    std::vector<Observer> observers_{};
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::RepoHighDisplay> {
    std::size_t operator()(const tarnu::RepoHighDisplay& display) const;
};

template <>
struct std::hash<tarnu::RepoLiveHighRows> {
    std::size_t operator()(const tarnu::RepoLiveHighRows& rows) const noexcept {
        return std::hash<const void*>{}(&rows);
    }
};
