#pragma once
// Where a dependency fetched from a git repository comes from: the
// repository reference, the places in the manifest and the lockfile that
// name it, the revision, tag or branch asked for, and the commit resolved.
//
// Free text is cleaned for display and never cut: text too long for its
// limit or the record's 4,096-byte budget is refused whole. A refused
// optional part is dropped; only a refused essential part (the selector's
// value, the commit's text, the repository) refuses the record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

#include "core/base/text_units.h"
#include "core/repo-state/repo_source_location.h"

namespace tarnu {

struct RepoGitSelector {
    enum class Kind { rev, tag, branch };
    static std::string_view toString(Kind kind);
    static std::optional<Kind> parseKind(std::string_view raw);

    Kind kind = Kind::rev;
    std::string value{};  // cleaned, not empty

    // Absent when the cleaned value is empty, over 4,096 characters, or over
    // 4,096 bytes less the kind's raw length.
    static std::optional<RepoGitSelector> make(Kind kind, std::string_view value);
    // Absent, budget unchanged, unless the kind's raw length and the cleaned
    // value fit the running budget with at least one byte for the value;
    // otherwise the budget is lowered by both.
    std::optional<RepoGitSelector> bounded(Bytes& budget) const;

    // "kind" and "value", always.
    OrderedJson toJson() const;
    // Both keys required and well-typed, the kind known (the reader's
    // errors); a value that makes no selector is the corrupted-value error
    // "Empty repo selector".
    static RepoGitSelector fromJson(const nlohmann::json& json);

    // The value compares under canonical equivalence.
    bool operator==(const RepoGitSelector& other) const;
};

// A git object name: exactly 40 or 64 lower-case hexadecimal ASCII bytes,
// stored as given.
struct RepoResolvedCommit {
    std::string rawValue{};

    static std::optional<RepoResolvedCommit> make(std::string_view rawValue);

    // The bare string.
    OrderedJson toJson() const { return rawValue; }
    // A string that `make` accepts; otherwise the corrupted-value error
    // "Expected 40 or 64 lowercase ASCII hex digits".
    static RepoResolvedCommit fromJson(const nlohmann::json& json);

    bool operator==(const RepoResolvedCommit&) const = default;
};

struct RepoGitProvenance {
    std::string repository{};  // cleaned, not empty
    std::optional<RepoSourceLocation> manifest{};
    std::optional<RepoGitSelector> selector{};
    std::optional<RepoSourceLocation> lockfile{};
    std::optional<RepoResolvedCommit> resolvedCommit{};

    // One budget of 4,096 bytes less the commit's: the repository first
    // (absent provenance when it does not fit or cleans to nothing), then
    // the manifest's file, the lockfile's file and the selector, each
    // dropped when it does not fit what is left.
    static std::optional<RepoGitProvenance> make(std::string_view repository,
                                                 std::optional<RepoSourceLocation> manifest,
                                                 std::optional<RepoGitSelector> selector,
                                                 std::optional<RepoSourceLocation> lockfile,
                                                 std::optional<RepoResolvedCommit> resolvedCommit);
    // The copy that fits the running budget: the commit only when its bytes
    // are fewer than the budget, then the repository (absent copy, budget
    // unchanged, when it does not fit), the two files and the selector; the
    // budget is lowered by what is kept.
    std::optional<RepoGitProvenance> bounded(Bytes& budget) const;

    // "repository", then "manifest", "selector", "lockfile" and
    // "resolvedCommit" when present.
    OrderedJson toJson() const;
    // "repository" must be a string (the reader's errors); each optional part
    // that does not read is absent. A repository that makes no provenance is
    // the corrupted-value error "Empty repo reference".
    static RepoGitProvenance fromJson(const nlohmann::json& json);

    // The repository compares under canonical equivalence, paths as bytes.
    bool operator==(const RepoGitProvenance& other) const;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::RepoGitSelector> {
    std::size_t operator()(const tarnu::RepoGitSelector& selector) const;
};

template <>
struct std::hash<tarnu::RepoResolvedCommit> {
    std::size_t operator()(const tarnu::RepoResolvedCommit& commit) const noexcept {
        return std::hash<std::string>{}(commit.rawValue);
    }
};

template <>
struct std::hash<tarnu::RepoGitProvenance> {
    std::size_t operator()(const tarnu::RepoGitProvenance& provenance) const;
};
