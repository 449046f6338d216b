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

}  // namespace tarnu::KeyLabels
