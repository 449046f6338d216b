#include "core/repo-state/repo_parts_digest.h"

#include <array>
#include <cstdlib>

#include <openssl/evp.h>

#include "core/foundation/hex_text.h"

namespace tarnu {

struct PartsDigest::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

PartsDigest::PartsDigest() : state_(std::make_unique<State>()) {
    // SHA-256 cannot fail to start unless the library is broken.
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}

PartsDigest::~PartsDigest() = default;

void PartsDigest::feedRaw(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

void PartsDigest::feedPart(std::string_view part) {
    feedRaw(std::to_string(part.size()));
    feedRaw(":");
    feedRaw(part);
}

std::string PartsDigest::hex() {
    std::array<unsigned char, 32> out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->ctx, out.data(), &length) != 1 || length != out.size()) std::abort();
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
