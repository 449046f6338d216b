#include "evidence/records/evidence_use.h"

#include <cstdlib>

#include "core/findings/hash_mix.h"
#include "core/base/secure_random.h"

namespace tarnu {

RunID RunID::make() {
    // Without the secure source there is no safe identity to hand out.
    const auto raw = SecureRandom::uuid();
    if (!raw) std::abort();
    RunID id;
    id.raw = *raw;
    return id;
}

}  // namespace tarnu

std::size_t std::hash<tarnu::EvidenceUse>::operator()(const tarnu::EvidenceUse& u) const noexcept {
    tarnu::HashMix h;
    h.of(u.key).of(u.digest).add(u.subject.has_value());
    if (u.subject) h.add(u.subject->hashValue());
    return h.of(u.generation).value();
}
