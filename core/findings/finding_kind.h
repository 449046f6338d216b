/*
 * Turns a kind of finding into its stable text and back, for JSON, hashing and lookup. The enum's
 * numeric value is the index into a table of names, and parsing searches that same table, so both
 * directions agree as long as the two lists keep the same order. The JSON functions are templates,
 * so they serve documents in writing order as well as key-sorted ones.
 */
#pragma once
// The closed list of the kinds of finding. Each kind's raw text is its case
// name; `unsigned` is spelled `unsigned_` in code and "unsigned" as text.
//
// Header-only, so the repository records that carry a kind use it without
// linking the findings library.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/findings/json_coding.h"

namespace tarnu {

// The values must run from 0 without gaps, because they are used as table indexes. A new kind
// needs its name at the same position in kFindingKindNames and a higher kFindingKindCount.
enum class FindingKind {
    unquarantined, typeMismatch, doubleExtension, unsigned_,
    adhocSigned, notNotarized, revokedOrInvalidSignature, signatureUnchecked,
    archiveContainsExecutable, archiveNested, archiveEncrypted, scriptSuspicious,
    knownBadHash, ruleMatch, diskImageWithApp, walletLookalikeInImage,
    diskImageUnidentifiedApp, diskImageRunnable, installerPackage, sourceSuspicious,
    seedPhrase, privateKey, encryptedKeystore, extensionImpersonation,
    extensionKnownBad, extensionUnpacked, extensionPermissionGrowth, extensionStoreVerdict,
    clipboardSwap, addressPoisoning, suspiciousPaste, scriptEditorLure,
    shellIntegrationRemoved, shellNotCovered, deceptiveName, repoRunsOnOpen,
    repoInstallScript, repoRemoteLoader, repoHiddenCode, repoGitHook,
    repoMaliciousDependency, repoMaliciousPackage, repoCompromisedVersion, repoUntrustedSource,
    repoAgentRedirect, repoAgentInstruction, repoUncheckedRunPath, packRule,
    posture, exposure, agentConfig, devSecret,
    startupItemGone, walletApp, other,
};

// Must equal the number of enumerators. Too small a count fails to compile, as the table then has
// too many names; too large a count compiles and leaves empty names at the end.
inline constexpr std::size_t kFindingKindCount = 55;

namespace detail {
// Matched to the enum by position alone: index 3 is unsigned_ and gives "unsigned". Swapping two
// entries still compiles but changes the text written and read for both kinds.
inline constexpr std::array<std::string_view, kFindingKindCount> kFindingKindNames = {
    "unquarantined",
    "typeMismatch",
    "doubleExtension",
    "unsigned",
    "adhocSigned",
    "notNotarized",
    "revokedOrInvalidSignature",
    "signatureUnchecked",
    "archiveContainsExecutable",
    "archiveNested",
    "archiveEncrypted",
    "scriptSuspicious",
    "knownBadHash",
    "ruleMatch",
    "diskImageWithApp",
    "walletLookalikeInImage",
    "diskImageUnidentifiedApp",
    "diskImageRunnable",
    "installerPackage",
    "sourceSuspicious",
    "seedPhrase",
    "privateKey",
    "encryptedKeystore",
    "extensionImpersonation",
    "extensionKnownBad",
    "extensionUnpacked",
    "extensionPermissionGrowth",
    "extensionStoreVerdict",
    "clipboardSwap",
    "addressPoisoning",
    "suspiciousPaste",
    "scriptEditorLure",
    "shellIntegrationRemoved",
    "shellNotCovered",
    "deceptiveName",
    "repoRunsOnOpen",
    "repoInstallScript",
    "repoRemoteLoader",
    "repoHiddenCode",
    "repoGitHook",
    "repoMaliciousDependency",
    "repoMaliciousPackage",
    "repoCompromisedVersion",
    "repoUntrustedSource",
    "repoAgentRedirect",
    "repoAgentInstruction",
    "repoUncheckedRunPath",
    "packRule",
    "posture",
    "exposure",
    "agentConfig",
    "devSecret",
    "startupItemGone",
    "walletApp",
    "other",
};
}  // namespace detail

// Every kind, in declaration order.
inline constexpr std::array<FindingKind, kFindingKindCount> kAllFindingKinds = [] {
    std::array<FindingKind, kFindingKindCount> all{};
    // Index 0 gives unquarantined and index 54 gives other; the cast relies on the enum having no
    // gaps.
    for (std::size_t i = 0; i < kFindingKindCount; ++i) all[i] = static_cast<FindingKind>(i);
    return all;
}();

// The index is not checked, so the argument must be one of the declared kinds. The returned view
// points into the constant table and stays valid for the whole run.
constexpr std::string_view toString(FindingKind kind) {
    return detail::kFindingKindNames[static_cast<std::size_t>(kind)];
}

// The kind whose raw text equals `raw` exactly (case-sensitive).
constexpr std::optional<FindingKind> parseFindingKind(std::string_view raw) {
    for (std::size_t i = 0; i < kFindingKindCount; ++i)
        if (detail::kFindingKindNames[i] == raw) return static_cast<FindingKind>(i);
    return std::nullopt;
}

// JSON: the raw text; any other string fails.
template <typename Json>
Json findingKindToJson(FindingKind kind) {
    return Json(std::string(toString(kind)));
}

template <typename Json>
FindingKind findingKindFromJson(const Json& value) {
    const std::string raw = json_coding::readString(value);
    auto kind = parseFindingKind(raw);
    // The dereference below relies on corruptedValue not returning. The message carries the
    // rejected text, for example "Unsigned", which differs from "unsigned" by case.
    if (!kind) json_coding::corruptedValue(value, "unknown finding kind \"" + raw + "\"");
    return *kind;
}

}  // namespace tarnu

template <>
struct std::hash<tarnu::FindingKind> {
    // Hashes the name rather than the number, so moving a kind within the list does not change
    // which text its hash is made from.
    std::size_t operator()(tarnu::FindingKind kind) const noexcept {
        return std::hash<std::string_view>{}(tarnu::toString(kind));
    }
};
