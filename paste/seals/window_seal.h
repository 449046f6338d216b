#pragma once
// Window-approval tokens: "concept@host@tag", where the tag is the full
// HMAC-SHA256 (64 lowercase hex digits), under the window key, of a message
// that binds the concept and host to one shell process id. A token works
// only in the shell it was minted for, only on this device, and only for its
// concept and host.
//
// Which pairs a paste has (and whether it may be approved at all) is the
// paste analysis' decision; the seal takes those pairs as given: absent or
// empty pairs mean the paste is not approvable. A caller with a verdict
// softens it to caution exactly when `covers` answers true. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/symmetric_key.h"

namespace tarnu::PasteWindowSeal {

// One approvable (rule concept, host) pair: the concept's raw name and the
// lowercased host.
struct Pair {
    std::string concept_{};  // "concept" is a keyword
    std::string host{};
    bool operator==(const Pair&) const = default;
    auto operator<=>(const Pair&) const = default;
};

// The purpose name of the window key.
std::string_view purpose();

// The signed bytes: label, NUL, pid in signed decimal, NUL, concept, NUL, host.
std::string message(const Pair& pair, std::int32_t shell);

// One token per pair, in the order of the pairs; none when there are none.
std::vector<std::string> mint(const std::optional<std::vector<Pair>>& pairs, std::int32_t shell,
                              const SymmetricKey& key);

// True when the pairs are present and not empty and every one of them is
// named by a token whose tag verifies for this shell under this key. Bad,
// foreign and unrelated tokens are skipped; duplicates count once.
bool covers(const std::optional<std::vector<Pair>>& pairs, const std::vector<std::string>& tokens,
            std::int32_t shell, const SymmetricKey& key);

}  // namespace tarnu::PasteWindowSeal
