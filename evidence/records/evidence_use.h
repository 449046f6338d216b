#pragma once
// Whose evidence a run or a token is, and the identity of one broker run.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/findings/pack_finding.h"
#include "core/findings/pack_identity.h"
#include "core/base/uuid.h"

namespace tarnu {

// Nothing is checked; a token resolves only under a use equal to the one it
// was minted under.
struct EvidenceUse {
    PackKey key;
    std::string digest;  // of the pack version that ran, unchanged
    std::optional<AdvisorySubject> subject;
    std::uint64_t generation = 0;  // of the advisory the run belongs to

    bool operator==(const EvidenceUse&) const = default;
};

struct RunID {
    Uuid raw;

    // A fresh random (version 4) UUID from the secure random source.
    static RunID make();
    // 36 characters, upper-case hexadecimal in groups of 8-4-4-4-12.
    std::string description() const { return raw.text(); }

    bool operator==(const RunID&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::EvidenceUse> {
    std::size_t operator()(const tarnu::EvidenceUse& u) const noexcept;
};
template <>
struct std::hash<tarnu::RunID> {
    std::size_t operator()(const tarnu::RunID& r) const noexcept { return std::hash<tarnu::Uuid>{}(r.raw); }
};
