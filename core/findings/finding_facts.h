#pragma once
// The one flat record of structured facts that travels with every finding and
// guard notice: the same closed set of optional facts for every kind. A
// checker fills the few facts its finding has and leaves the rest absent.
//
// The record keeps itself bounded: `source` is always held cleaned and cut to
// 60 characters, the list of repository findings is cut to 6 (with the count
// before the cut kept) when the facts are built, read or written, and the
// lower-bound flag is kept only as true and only together with a total.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/agent_entry_place.h"
#include "core/findings/archive_evidence.h"
#include "core/findings/json_coding.h"
#include "core/base/canonical_path.h"
#include "core/foundation/ordered_document.h"
#include "core/repo-state/repo_finding_evidence.h"
#include "core/repo-state/repo_notice_finding.h"

namespace tarnu {

// The `source` fact: whatever is stored is cleaned and cut to 60 characters.
class FactSource {
public:
    FactSource() = default;
    FactSource(std::nullopt_t) {}
    FactSource(const char* text) : FactSource(std::string(text)) {}
    FactSource(std::string_view text) : FactSource(std::string(text)) {}
    FactSource(std::string text);
    FactSource(const std::optional<std::string>& text);

    const std::optional<std::string>& value() const { return value_; }
    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return value_.has_value(); }
    const std::string& operator*() const { return *value_; }

    bool operator==(const FactSource&) const = default;

private:
    std::optional<std::string> value_{};
};

// The 44 facts in declaration order; every one may be absent except
// `contentChangedAt`, a change time that may lack a time. Fields whose names
// are C++ keywords carry a trailing underscore; their JSON keys do not.
struct FindingFactsFields {
    std::optional<std::string> concept_{};
    std::optional<std::string> disguisedAs{};
    std::optional<std::string> realExtension{};
    std::optional<std::string> host{};
    std::optional<std::int64_t> count{};
    std::optional<std::int64_t> words{};
    std::optional<std::string> wordlist{};
    std::optional<std::vector<std::string>> addresses{};
    std::optional<double> seconds{};
    std::optional<std::string> wallet{};
    std::optional<std::string> profile{};
    std::optional<std::string> reason{};
    std::optional<std::string> threat{};
    std::optional<std::string> fromVersion{};
    std::optional<std::string> toVersion{};
    std::optional<std::vector<std::string>> added{};
    std::optional<std::string> publicID{};
    std::optional<std::string> agentRule{};
    std::optional<std::vector<std::string>> classes{};
    std::optional<std::string> package{};
    std::optional<std::string> keyLabel{};
    std::optional<std::string> project{};
    std::optional<std::string> version{};
    std::optional<std::string> advisory{};
    std::optional<bool> versionUnconfirmed{};
    std::optional<std::string> file{};
    std::optional<std::string> entry{};
    std::optional<RepoFindingEvidence> repoEvidence{};
    std::optional<std::vector<RepoNoticeFinding>> repoFindings{};
    std::optional<std::int64_t> repoFindingsTotal{};
    std::optional<bool> repoFindingsTotalIsLowerBound{};
    std::optional<std::string> ecosystem{};
    std::optional<std::string> imitates{};
    std::optional<AgentEntryPlace> entryPlace{};
    std::optional<ArchiveEvidence> archiveEvidence{};
    std::optional<bool> quarantined{};
    FactSource source{};
    std::optional<Date> downloadedAt{};
    ChangeTime contentChangedAt{};
    std::optional<std::vector<std::string>> rowCodes{};
    std::optional<std::string> terminalApp{};
    std::optional<std::vector<std::string>> shape{};
    std::optional<std::string> outcome{};
    std::optional<Date> ranAt{};

    // Every fact but `contentChangedAt`, whose values always compare equal.
    bool operator==(const FindingFactsFields&) const = default;
};

struct FindingFacts : FindingFactsFields {
    static constexpr std::int64_t maxSourceLength = 60;  // characters
    static constexpr std::string_view possibleKeyConcept = "wallet.possible-hex-key";
    static constexpr std::size_t maxRepoFindings = 6;

    // The empty record.
    FindingFacts() = default;
    // Every fact as given, then normalised: the lower-bound flag is kept only
    // when true and a total is given, and the record is bounded.
    FindingFacts(FindingFactsFields given);

    // A copy whose repository findings are at most 6, `repoFindingsTotal`
    // keeping the larger of the count before the cut and its own value.
    FindingFacts boundedRepoEvidence() const;
    // A copy with `contentChangedAt` replaced.
    FindingFacts changed(ChangeTime contentChangedAt) const;
    // True when `concept` is exactly `possibleKeyConcept`.
    bool isPossibleKey() const;

    // The current form, bounded, keys in the writing order, absent facts left
    // out, points in time in the carrying document's date form.
    OrderedJson toJson(const DateCoding& dates) const;
    // Strict for most facts (a wrong type fails with the reader's error),
    // forgiving for the newer and optional ones (absent when unreadable); an
    // unreadable repository finding is skipped.
    static FindingFacts fromJson(const OrderedJson& json, const DateCoding& dates);
    static FindingFacts fromJson(const nlohmann::json& json, const DateCoding& dates);

    // The first six fields of repository evidence, as the content-tag form
    // writes them. Write-only.
    struct LegacyRepoEvidence {
        std::string ruleID{};
        std::string reason{};
        std::optional<std::int64_t> line{};
        std::optional<std::int64_t> column{};
        std::optional<std::string> snippet{};
        std::int64_t rulesVersion = 0;

        static LegacyRepoEvidence of(const RepoFindingEvidence& evidence);
        OrderedJson toJson() const;
        bool operator==(const LegacyRepoEvidence&) const = default;
    };

    // The fixed subset of the facts that dismissal tags carry. Write-only.
    struct LegacyContentTagFacts;

    // A hash that agrees with equality: `contentChangedAt` feeds nothing.
    std::size_t hashValue() const;

    bool operator==(const FindingFacts&) const = default;
};

struct FindingFacts::LegacyContentTagFacts {
    FindingFacts facts;
    OrderedJson toJson() const;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::FindingFacts> {
    std::size_t operator()(const tarnu::FindingFacts& facts) const noexcept { return facts.hashValue(); }
};
