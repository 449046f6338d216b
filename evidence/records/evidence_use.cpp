#include "evidence/records/evidence_use.h"

#include <cstdlib>

#include "core/findings/hash_mix.h"
#include "core/foundation/secure_random.h"

namespace tarnu {

RunID RunID::make() {
    RunID id;
    // Without the secure source there is no safe identity to hand out.
    if (!SecureRandom::fill(id.raw.bytes)) std::abort();
    id.raw.bytes[6] = static_cast<std::uint8_t>((id.raw.bytes[6] & 0x0F) | 0x40);
    id.raw.bytes[8] = static_cast<std::uint8_t>((id.raw.bytes[8] & 0x3F) | 0x80);
    return id;
}

}  // namespace tarnu

std::size_t std::hash<tarnu::EvidenceUse>::operator()(const tarnu::EvidenceUse& u) const noexcept {
    tarnu::HashMix h;
    h.of(u.key).of(u.digest).add(u.subject.has_value());
    if (u.subject) h.add(u.subject->hashValue());
    return h.of(u.generation).value();
}
