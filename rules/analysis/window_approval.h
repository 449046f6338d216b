#pragma once
// Which held pastes a terminal window may approve, what one approval token
// covers and which bytes its tag signs. Only a narrow shape is approvable: a
// plain https download from named, ordinary hosts piped into a shell or an
// interpreter, with nothing hidden, substituted or redirected. A paste for
// which `pairs` gives none can neither be approved nor softened.
//
// Pure functions over tables built once; thread-safe.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/key_labels.h"
#include "rules/analysis/paste_verdict.h"
#include "rules/engine/rule_concept.h"
#include "rules/shell/command_word.h"

namespace tarnu::PasteWindowApproval {

// The key-derivation purpose of the window-approval key (21 ASCII characters)
// and the label that starts every signed message (12 ASCII characters); both
// are fixed once, with the other ledger labels.
inline constexpr std::string_view purpose = KeyLabels::pasteWindowPurpose;
inline constexpr std::string_view messageLabel = KeyLabels::windowMessageLabel;
// The checker keeps the first this many non-empty tokens given with "--allowed".
inline constexpr std::size_t maxTokens = 32;

// Registrable domains where anyone can publish under the same name; an
// approval there would approve everybody's content.
const CommandWord::WordSet& multiTenantDomains();

struct Pair {
    RuleConcept concept_ = RuleConcept::downloadAndRun;
    std::string host;  // lower case

    bool operator==(const Pair&) const = default;
};

// The pairs an approval of this paste covers, concept-major (concepts by raw
// value, hosts in byte order); none when the paste may not be approved. The
// hosts are those the paste fetches from; a host it only mentions gets no
// pair (though every host of the verdict must still be approvable).
std::optional<std::vector<Pair>> pairs(const PasteVerdict& verdict, std::string_view paste);

// The bytes a window-approval tag signs: the label, NUL, the shell's process
// id in decimal, NUL, the concept's raw value, NUL, the host.
std::string message(const Pair& pair, std::int32_t shell);

// The tests `pairs` is made of (exposed for tests).
bool isApprovableHost(std::string_view host);
// `fetched`, when given, receives the hosts of the addresses that the
// paste's fetchers download from (the hosts this test checks).
bool hasPlainShape(std::string_view text, const std::set<std::string>& hosts, int depth,
                   std::set<std::string>* fetched = nullptr);
bool areFetchArgumentsPlain(std::string_view word, const std::vector<std::string>& args);
bool areShellArgumentsPlain(const std::vector<std::string>& args);

}  // namespace tarnu::PasteWindowApproval

template <>
struct std::hash<tarnu::PasteWindowApproval::Pair> {
    std::size_t operator()(const tarnu::PasteWindowApproval::Pair& pair) const noexcept {
        const std::size_t a = std::hash<std::string_view>{}(tarnu::toString(pair.concept_));
        const std::size_t b = std::hash<std::string>{}(pair.host);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
