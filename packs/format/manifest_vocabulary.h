#pragma once
// The fixed vocabularies of a pack manifest: how a pack's code runs, the
// extension points it plugs into, its corroboration signals and its actions.
// Each enumeration reads from its raw text (nothing when no case matches),
// gives its raw text back, and lists its cases in declaration order.
#include <optional>
#include <span>
#include <string_view>

namespace tarnu {

enum class ExecutionProfile { derived, sealedRaw };
std::string_view toString(ExecutionProfile profile);
std::optional<ExecutionProfile> parseExecutionProfile(std::string_view raw);
std::span<const ExecutionProfile> allExecutionProfiles();

// Raw texts "file.settled", "extension.record", "repo.snapshot", "paste.command".
enum class ExtensionPointID { fileSettled, extensionRecord, repoSnapshot, pasteCommand };
std::string_view toString(ExtensionPointID point);
std::optional<ExtensionPointID> parseExtensionPointID(std::string_view raw);
std::span<const ExtensionPointID> allExtensionPointIDs();

enum class Corroboration { nativeRiskAtLeastMedium, knownBadOverlayHit, unsignedProgramInUserPath, quarantineMissing };
std::string_view toString(Corroboration corroboration);
std::optional<Corroboration> parseCorroboration(std::string_view raw);
std::span<const Corroboration> allCorroborations();

enum class PackAction { revealInFinder, moveToTrash, dismiss, markHandled, openSystemSetting };
std::string_view toString(PackAction action);
std::optional<PackAction> parsePackAction(std::string_view raw);
std::span<const PackAction> allPackActions();

}  // namespace tarnu
