/*
 * Keeps one constant table per manifest enumeration and answers three questions from it: the text
 * of a case, the case of a text, and the list of cases. The public functions only forward to their
 * table, so the tables are the single place where cases and texts are paired. Text lookup goes by
 * position and parsing goes by search, which makes row order matter for the first and not for the
 * second.
 */
#include "packs/format/manifest_vocabulary.h"

#include <array>
#include <utility>

namespace tarnu {
namespace {

template <typename E, std::size_t N>
struct Table {
    std::array<std::pair<E, std::string_view>, N> rows;
    // Copied from the rows once at construction, so the spans handed out point at constants that
    // live as long as the program.
    std::array<E, N> cases;

    constexpr explicit Table(std::array<std::pair<E, std::string_view>, N> r) : rows(r), cases{} {
        for (std::size_t i = 0; i < N; ++i) cases[i] = rows[i].first;
    }
    // The numeric value of the case is the row index, so rows must stand in declaration order. For
    // example, moveToTrash has value 1 and reads row 1; swapping two rows would swap their texts.
    std::string_view name(E value) const { return rows[static_cast<std::size_t>(value)].second; }
    std::optional<E> parse(std::string_view raw) const {
        for (const auto& [value, text] : rows)
            if (text == raw) return value;
        // Matching is exact, including letter case, so "Dismiss" gives nothing.
        return std::nullopt;
    }
};

constexpr Table<ExecutionProfile, 2> kProfiles({{
    {ExecutionProfile::derived, "derived"},
    {ExecutionProfile::sealedRaw, "sealedRaw"},
}});

constexpr Table<ExtensionPointID, 4> kPoints({{
    {ExtensionPointID::fileSettled, "file.settled"},
    {ExtensionPointID::extensionRecord, "extension.record"},
    {ExtensionPointID::repoSnapshot, "repo.snapshot"},
    {ExtensionPointID::pasteCommand, "paste.command"},
}});

constexpr Table<Corroboration, 4> kCorroborations({{
    {Corroboration::nativeRiskAtLeastMedium, "nativeRiskAtLeastMedium"},
    {Corroboration::knownBadOverlayHit, "knownBadOverlayHit"},
    {Corroboration::unsignedProgramInUserPath, "unsignedProgramInUserPath"},
    {Corroboration::quarantineMissing, "quarantineMissing"},
}});

// The size must equal the number of rows: a surplus row fails to compile, while a short list
// leaves trailing rows with empty text.
constexpr Table<PackAction, 5> kActions({{
    {PackAction::revealInFinder, "revealInFinder"},
    {PackAction::moveToTrash, "moveToTrash"},
    {PackAction::dismiss, "dismiss"},
    {PackAction::markHandled, "markHandled"},
    {PackAction::openSystemSetting, "openSystemSetting"},
}});

}  // namespace

std::string_view toString(ExecutionProfile profile) { return kProfiles.name(profile); }
std::optional<ExecutionProfile> parseExecutionProfile(std::string_view raw) { return kProfiles.parse(raw); }
std::span<const ExecutionProfile> allExecutionProfiles() { return kProfiles.cases; }

std::string_view toString(ExtensionPointID point) { return kPoints.name(point); }
std::optional<ExtensionPointID> parseExtensionPointID(std::string_view raw) { return kPoints.parse(raw); }
std::span<const ExtensionPointID> allExtensionPointIDs() { return kPoints.cases; }

std::string_view toString(Corroboration corroboration) { return kCorroborations.name(corroboration); }
std::optional<Corroboration> parseCorroboration(std::string_view raw) { return kCorroborations.parse(raw); }
std::span<const Corroboration> allCorroborations() { return kCorroborations.cases; }

std::string_view toString(PackAction action) { return kActions.name(action); }
std::optional<PackAction> parsePackAction(std::string_view raw) { return kActions.parse(raw); }
std::span<const PackAction> allPackActions() { return kActions.cases; }

}  // namespace tarnu
