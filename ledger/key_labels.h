#pragma once
// Every fixed label that enters a key derivation or a keyed tag of this
// system, in one place.
//
// THESE VALUES CAN NEVER CHANGE. Every device key already on a disk, every
// purpose key, snapshot identity, publisher tag and state seal derived from
// it, every held-paste reference, digest and proof, and every window-approval
// token depends on the exact bytes below. Changing one silently invalidates
// the user's ledger, spool records and tokens. Add new labels; never edit one.
//
// The lengths are part of the formats and are checked at compile time.
#include <string_view>

namespace tarnu::KeyLabels {

// --- Sealed ledger: sub-keys of the device key (HKDF info = prefix + label).
inline constexpr std::string_view subKeyPrefix = "tarnu.ledger.sub";  // 16 bytes
inline constexpr std::string_view snapshotsLabel = "snapshot";        // 8 bytes
inline constexpr std::string_view publishersLabel = "publisher";      // 9 bytes
inline constexpr std::string_view fileLabel = "file";                 // 4 bytes

// --- Sealed ledger: purpose keys (HKDF info = prefix + purpose name). Its
// first 16 bytes differ from the sub-key prefix, so no purpose key can ever
// coincide with a sub-key.
inline constexpr std::string_view purposePrefix = "tarnu.ledger.use:";  // 17 bytes

// --- Purpose names. Each names one use and no other.
// Held-paste references, digests and proofs.
inline constexpr std::string_view pasteHeldPurpose = "tarnu.paste.held.v1";
// Window-approval tokens.
inline constexpr std::string_view pasteWindowPurpose = "tarnu.paste.window.v1";  // 21 bytes
// The sealed per-project verdict cache of the repository gate: the cache key
// that every process reading or writing that cache derives (21 bytes).
inline constexpr std::string_view repoCachePurpose = "tarnu.repo.verdict.v1";

// The sealed state file of the guard host (21 bytes).
inline constexpr std::string_view alertBudgetPurpose = "tarnu.alert-budget.v1";

// The purpose from which the application derives the dismissal key it
// hands the guard host (19 bytes).
inline constexpr std::string_view dismissalPurpose = "tarnu.dismissals.v1";

// --- Guard host: labels inside the records its tags cover.
// Opens the content and the tag of a project-stop dismissal (21 bytes).
inline constexpr std::string_view projectStopMarker = "tarnu.projectstop.v1:";
// The purpose of an approval tag (8 letters).
inline constexpr std::string_view approvalLabel = "approval";
// The domain of an external repository verdict tag (24 bytes).
inline constexpr std::string_view verdictDomain = "tarnu.repo-verdict-tag.1";
// The shown scope of a notice without a check scope (4 letters), and of
// either open-time scope (8 letters).
inline constexpr std::string_view fullScopeLabel = "full";
inline constexpr std::string_view openTimeScopeLabel = "openTime";
// Open the tag of one item of a project-stop dismissal (21 bytes), the tag
// that marks the external repository dismissals of a project (25 bytes) and
// the presentation key of a notice shown within its worktree (23 bytes).
inline constexpr std::string_view projectItemMarker = "tarnu.projectitem.v1:";
inline constexpr std::string_view externalProjectMarker = "tarnu.externalproject.v1:";
inline constexpr std::string_view worktreeShownMarker = "tarnu.worktreeshown.v1:";

// --- Held-paste seal: message labels (message = label, 0x00, data).
inline constexpr std::string_view heldRefLabel = "held.ref";
inline constexpr std::string_view heldDigestLabel = "held.digest";
inline constexpr std::string_view heldRanLabel = "held.ran";
inline constexpr std::string_view heldClearedLabel = "held.cleared";

// --- Window approval: label of the signed message.
inline constexpr std::string_view windowMessageLabel = "tarnu.window";  // 12 bytes

static_assert(subKeyPrefix.size() == 16);
static_assert(snapshotsLabel.size() == 8);
static_assert(publishersLabel.size() == 9);
static_assert(fileLabel.size() == 4);
static_assert(purposePrefix.size() == 17);
static_assert(purposePrefix.substr(0, 16) != subKeyPrefix);
static_assert(pasteWindowPurpose.size() == 21);
static_assert(windowMessageLabel.size() == 12);
static_assert(repoCachePurpose.size() == 21);
static_assert(alertBudgetPurpose.size() == 21);
static_assert(dismissalPurpose.size() == 19);
static_assert(projectStopMarker.size() == 21);
static_assert(approvalLabel.size() == 8);
static_assert(verdictDomain.size() == 24);
static_assert(fullScopeLabel.size() == 4);
static_assert(openTimeScopeLabel.size() == 8);
static_assert(projectItemMarker.size() == 21 && projectItemMarker.back() == ':');
static_assert(externalProjectMarker.size() == 25 && externalProjectMarker.back() == ':');
static_assert(worktreeShownMarker.size() == 23 && worktreeShownMarker.back() == ':');

}  // namespace tarnu::KeyLabels
