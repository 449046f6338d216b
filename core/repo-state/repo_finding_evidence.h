#pragma once
// The evidence of one repository finding: which rule matched and why, where,
// the matched text and up to four sub-records.
//
// Every way of making a record (`make`, `fromJson`, `core`) applies its
// bounds, so a record that exists is already bounded. The text of one record
// is held to `byteBudget` UTF-8 bytes: rule id, reason and snippet use it
// first, then the sub-records share what is left.
//
// The sub-records (code context, platform evidence, git provenance, release
// source) are rebuilt against what rule id, reason and snippet leave of the
// budget, in that order; one that no longer fits is left out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/text_units.h"
#include "core/repo-state/repo_code_context.h"
#include "core/repo-state/repo_git_provenance.h"
#include "core/repo-state/repo_release_source.h"
#include "core/repo-state/repo_source_location.h"

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

namespace tarnu {

struct RepoFindingEvidence {
    static constexpr std::int64_t maxSnippetLength = 200;  // characters
    static constexpr std::int64_t byteBudget = 4096;       // UTF-8 bytes
    static constexpr std::string_view longLineRule = "L5/long-line";
    static constexpr std::string_view longLineReason =
        "has a line over 1,000 bytes long, where code can hide past the edge of the editor";
    // The reason shown for a project's own package that shares its name with
    // a package on the known-malicious list.
    static constexpr std::string_view sharedNameReason = "its name matches a known malicious package";

    std::string ruleID{};
    std::string reason{};
    std::optional<std::int64_t> line{};
    std::optional<std::int64_t> column{};
    std::optional<std::string> snippet{};
    std::int64_t rulesVersion = 0;
    std::optional<RepoCodeContext> context{};
    std::optional<bool> contextWithheldForSecret{};
    std::optional<RepoPlatformEvidence> platform{};
    std::optional<RepoGitProvenance> gitProvenance{};
    std::optional<RepoReleaseSource> release{};

    // The record with its own rules applied: a line below 1 drops line and
    // column, a column below 1 is dropped, the snippet is cut to its first
    // 200 characters, and a withheld flag is kept only as true. The budget
    // left after rule id, reason and snippet (never below 0) then serves the
    // context, the platform evidence, the git provenance and the release, in
    // this order; each that does not fit what is left is left out.
    static RepoFindingEvidence make(RepoFindingEvidence given);

    // An equal copy: every record is bounded already.
    RepoFindingEvidence bounded() const { return *this; }

    // `longLineReason` for a long-line finding, whatever its reason says;
    // otherwise `reason`.
    std::string shownReason() const;

    // The record without sub-records, when rule id, reason and snippet fit
    // the running budget together; the budget is lowered by their bytes.
    // Absent, with the budget unchanged, when they do not fit.
    std::optional<RepoFindingEvidence> core(Bytes& budget) const;

    // The display-safe form of `text` when it has at most `maxCharacters`
    // characters and fits the budget (which is lowered by its bytes);
    // otherwise absent, with the budget unchanged. Callers pass 4096.
    static std::optional<std::string> boundedText(const std::optional<std::string>& text, Characters maxCharacters,
                                                  Bytes& budget);

    // `path` unchanged when it is a plain relative path of names that fits the
    // budget (which is lowered by its bytes): not empty, no leading "/" or
    // "~", no "\" or ":", display-safe, and no empty, "." or ".." piece
    // between its slashes. Otherwise absent, with the budget unchanged.
    static std::optional<std::string> boundedRelativePath(const std::optional<std::string>& path, Bytes& budget);

    // Keys "ruleID", "reason", "line", "column", "snippet", "rulesVersion",
    // "context", "platform", "gitProvenance", "release",
    // "contextWithheldForSecret", the optional ones only when present.
    OrderedJson toJson() const;
    // The first six fields alone (rule, reason, line, column, snippet, rules
    // version), in the written order; `toJson` continues from them.
    OrderedJson coreJson() const;

    // "ruleID", "reason" (strings) and "rulesVersion" (integer) are required
    // and fail with the reader's errors; every other key reads leniently (a
    // sub-record that fails its own reading is absent). The values read then
    // pass `make`.
    static RepoFindingEvidence fromJson(const OrderedJson& json);
    static RepoFindingEvidence fromJson(const nlohmann::json& json);

    // Field by field; texts compare under canonical equivalence.
    bool operator==(const RepoFindingEvidence& other) const;
};

}  // namespace tarnu

// Over all eleven fields, texts by their NFC forms, so that equal records
// hash alike.
template <>
struct std::hash<tarnu::RepoFindingEvidence> {
    std::size_t operator()(const tarnu::RepoFindingEvidence& evidence) const;
};
