#include "evidence/records/evidence_use.h"

#include <cstdlib>

#include <openssl/rand.h>

#include "core/findings/hash_mix.h"

namespace tarnu {

RunID RunID::make() {
    RunID id;
    // Without the secure source there is no safe identity to hand out.
    if (RAND_bytes(id.raw.bytes.data(), static_cast<int>(id.raw.bytes.size())) != 1) std::abort();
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
