#pragma once
// The evidence of one repository finding: which rule matched and why, where,
// the matched text and up to four sub-records.
//
// The sub-records (code context, platform evidence, git provenance, release
// source) are carried as the JSON objects they were read as and written back
// unchanged, until their own records exist.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnu {

struct RepoFindingEvidence {
    static constexpr std::int64_t maxSnippetLength = 200;  // characters

    std::string ruleID{};
    std::string reason{};
    std::optional<std::int64_t> line{};
    std::optional<std::int64_t> column{};
    std::optional<std::string> snippet{};
    std::int64_t rulesVersion = 0;
    std::optional<nlohmann::ordered_json> context{};
    std::optional<bool> contextWithheldForSecret{};
    std::optional<nlohmann::ordered_json> platform{};
    std::optional<nlohmann::ordered_json> gitProvenance{};
    std::optional<nlohmann::ordered_json> release{};

    // The record with its own rules applied: a line below 1 drops line and
    // column, a column below 1 is dropped, the snippet is cut to its first
    // 200 characters, and a withheld flag is kept only as true.
    static RepoFindingEvidence make(RepoFindingEvidence given);

    // Keys "ruleID", "reason", "line", "column", "snippet", "rulesVersion",
    // "context", "platform", "gitProvenance", "release",
    // "contextWithheldForSecret", the optional ones only when present.
    nlohmann::ordered_json toJson() const;

    // "ruleID", "reason" (strings) and "rulesVersion" (integer) are required
    // and fail with the reader's errors; every other key reads leniently.
    static RepoFindingEvidence fromJson(const nlohmann::ordered_json& json);
    static RepoFindingEvidence fromJson(const nlohmann::json& json);

    bool operator==(const RepoFindingEvidence&) const = default;
};

}  // namespace tarnu
