#pragma once
// Window-approval tokens for a paste verdict: the seal's tokens over the
// pairs the paste analysis finds approvable, and the softening of a held
// verdict that the shell's tokens cover.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/symmetric_key.h"
#include "paste/seals/window_seal.h"
#include "rules/analysis/paste_verdict.h"

namespace tarnu::CheckWindow {

// The approvable pairs of the verdict in the seal's form (concept raw name, host).
std::optional<std::vector<PasteWindowSeal::Pair>> sealPairs(const PasteVerdict& verdict, std::string_view paste);

// One token per approvable pair; none when the paste may not be approved.
std::vector<std::string> mint(const PasteVerdict& verdict, std::string_view paste, std::int32_t shell,
                              const SymmetricKey& key);

// The held verdict lowered to caution (same hits and hosts, no staging host,
// no incomplete reason) when the tokens cover every pair of this shell;
// absent otherwise.
std::optional<PasteVerdict> softened(const PasteVerdict& verdict, std::string_view paste,
                                     const std::vector<std::string>& tokens, std::int32_t shell,
                                     const SymmetricKey& key);

}  // namespace tarnu::CheckWindow
