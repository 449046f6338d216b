/*
 * Fills a UUID with secure random bytes, then stamps the version and variant bits.
 */
#include "core/guard/guard_notice_occurrence.h"

#include <stdexcept>

#include "core/base/secure_random.h"

namespace tarnu {

GuardNoticeOccurrence GuardNoticeOccurrence::issue() {
    Uuid id;
    // Throws instead of returning an unspecified occurrence, which would match nothing.
    if (!SecureRandom::fill(id.bytes))
        throw std::runtime_error("no random bytes for a notice occurrence");
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // variant 1
    return GuardNoticeOccurrence{id};
}

}  // namespace tarnu
