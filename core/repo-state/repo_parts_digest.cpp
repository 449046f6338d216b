/*
 * Turns a list of texts, or raw bytes, into one lower-case hexadecimal SHA-256. The static
 * functions each fill a fresh PartsDigest and end with hex(), which finishes the hasher, so one
 * instance gives one result.
 */
#include "core/repo-state/repo_parts_digest.h"

#include <string>

#include "core/foundation/hex_text.h"

namespace tarnu {

PartsDigest::PartsDigest() = default;

PartsDigest::~PartsDigest() = default;

void PartsDigest::feedRaw(std::string_view bytes) { hasher_.update(bytes); }

void PartsDigest::feedPart(std::string_view part) {
    // The count keeps boundaries apart: "ab", "c" feeds 2:ab1:c while "a", "bc" feeds 1:a2:bc,
    // though the letters are the same.
    feedRaw(std::to_string(part.size()));
    feedRaw(":");
    feedRaw(part);
}

std::string PartsDigest::hex() {
    const Sha256::Digest out = hasher_.finish();
    return HexText::lowercase(std::span<const std::uint8_t>(out.data(), out.size()));
}

std::string PartsDigest::of(std::span<const std::string> parts) {
    PartsDigest digest;
    for (const auto& part : parts) digest.feedPart(part);
    return digest.hex();
}

std::string PartsDigest::of(std::initializer_list<std::string_view> parts) {
    PartsDigest digest;
    for (const auto part : parts) digest.feedPart(part);
    return digest.hex();
}

std::string PartsDigest::sha256Hex(std::string_view bytes) {
    PartsDigest digest;
    digest.feedRaw(bytes);
    return digest.hex();
}

}  // namespace tarnu
