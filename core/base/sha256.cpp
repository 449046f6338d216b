#include "core/base/sha256.h"

// The library marks its direct SHA-256 calls as superseded by the algorithm
// interface; they stay, and are what that interface's provider runs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace tarnu {

namespace {

static_assert(sizeof(SHA256_CTX) <= 112 && alignof(SHA256_CTX) <= 8, "the SHA-256 context does not fit its place");

SHA256_CTX* context(std::array<std::byte, 112>& state) { return std::launder(reinterpret_cast<SHA256_CTX*>(state.data())); }

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The direct calls fail only on a null context; a digest that is not one must
// never be handed out.
void check(int result) {
    if (result != 1) std::abort();
}

}  // namespace

Sha256::Sha256() {
    new (state_.data()) SHA256_CTX;
    check(SHA256_Init(context(state_)));
}

Sha256::~Sha256() { OPENSSL_cleanse(state_.data(), state_.size()); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    check(SHA256_Update(context(state_), bytes.data(), bytes.size()));
}

void Sha256::update(std::string_view bytes) { update(bytesOf(bytes)); }

Sha256::Digest Sha256::finish() {
    Digest out{};
    check(SHA256_Final(out.data(), context(state_)));
    check(SHA256_Init(context(state_)));
    return out;
}

Sha256::Digest Sha256::of(std::span<const std::uint8_t> bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

Sha256::Digest Sha256::of(std::string_view bytes) { return of(bytesOf(bytes)); }

HmacSha256::HmacSha256(std::span<const std::uint8_t> key) {
    // A key longer than a block is its digest; a shorter one is padded with
    // zero bytes.
    std::array<std::uint8_t, Sha256::blockSize> block{};
    if (key.size() > block.size()) {
        const Sha256::Digest hashed = Sha256::of(key);
        std::copy(hashed.begin(), hashed.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<std::uint8_t, Sha256::blockSize> pad{};
    for (std::size_t i = 0; i < block.size(); ++i) pad[i] = static_cast<std::uint8_t>(block[i] ^ 0x36);
    inner_.update(pad);
    for (std::size_t i = 0; i < block.size(); ++i) pad[i] = static_cast<std::uint8_t>(block[i] ^ 0x5c);
    outer_.update(pad);
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(pad.data(), pad.size());
}

HmacSha256::~HmacSha256() = default;

void HmacSha256::update(std::span<const std::uint8_t> bytes) { inner_.update(bytes); }

void HmacSha256::update(std::string_view bytes) { inner_.update(bytesOf(bytes)); }

Sha256::Digest HmacSha256::finish() {
    Sha256::Digest innerDigest = inner_.finish();
    outer_.update(innerDigest);
    OPENSSL_cleanse(innerDigest.data(), innerDigest.size());
    return outer_.finish();
}

Sha256::Digest HmacSha256::of(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    HmacSha256 mac(key);
    mac.update(message);
    return mac.finish();
}

bool hkdfSha256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
    if (out.size() > 255 * Sha256::digestSize) return false;
    // Extract: an empty salt is HashLen zero bytes, which HMAC pads to the
    // same key as no bytes at all.
    Sha256::Digest prk = HmacSha256::of(salt, inputKey);
    // Expand: T(i) = HMAC(PRK, T(i-1) | info | i).
    Sha256::Digest block{};
    std::size_t done = 0;
    for (std::uint8_t counter = 1; done < out.size(); ++counter) {
        HmacSha256 mac(prk);
        if (counter > 1) mac.update(block);
        mac.update(info);
        mac.update(std::span<const std::uint8_t>(&counter, 1));
        block = mac.finish();
        const std::size_t take = std::min(block.size(), out.size() - done);
        std::copy_n(block.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += take;
    }
    OPENSSL_cleanse(prk.data(), prk.size());
    OPENSSL_cleanse(block.data(), block.size());
    return true;
}

}  // namespace tarnu
