/*
 * Checks the hash, HMAC and key derivation in two ways: against fixed published vectors, and
 * against the crypto library's algorithm interface on pseudo-random input. Results are compared as
 * lowercase hex, so a mismatch prints readable text. The vectors pin down absolute values, while
 * the comparison sweeps message, key and output lengths across the points where block handling
 * changes. The library helpers at the end build their answers without calling the code under test.
 * Reuse after finishing and refusal of an oversized output are checked apart.
 */
#include "core/base/sha256.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <random>
#include <string>
#include <vector>

#include "core/foundation/hex_text.h"

namespace tarnu {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hex(std::span<const std::uint8_t> bytes) { return HexText::lowercase(bytes); }

// Takes two digits at a time, so "0b0c" gives 0x0b, 0x0c. An odd last digit is dropped, and
// std::stoi throws when a pair does not start with a hex digit, so this suits only well-formed
// literals.
Bytes fromHex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Sha256, KnownDigests) {
    struct Case {
        std::string message;
        std::string digest;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(Sha256::of(c.message)), c.digest) << c.message.size();
        // The same bytes fed in uneven pieces.
        Sha256 hasher;
        // The step runs 1, 4, 13, 40, 24, 73 and so on, staying within 1 to 97, so pieces end at
        // many different offsets inside a 64-byte block. substr cuts the last piece short: "abc"
        // goes in as "a" and "bc". The empty message skips the loop and finishes with no update at
        // all.
        for (std::size_t at = 0, step = 1; at < c.message.size(); at += step, step = step * 3 % 97 + 1)
            hasher.update(std::string_view(c.message).substr(at, step));
        EXPECT_EQ(hex(hasher.finish()), c.digest) << c.message.size();
    }
}

TEST(Sha256, FinishStartsAgain) {
    Sha256 hasher;
    hasher.update("abc");
    (void)hasher.finish();
    // The second finish has had no input since the first, so anything left over from "abc" would
    // change this digest.
    EXPECT_EQ(hex(hasher.finish()), hex(Sha256::of("")));
}

// RFC 4231, cases 1 to 4, 6 and 7 (5 truncates the tag).
TEST(HmacSha256, KnownTags) {
    struct Case {
        Bytes key;
        Bytes message;
        std::string tag;
    };
    // The 4, 20 and 25 byte keys are zero-padded to the 64-byte block; the 131-byte keys take the
    // other branch and are hashed first.
    const std::vector<Case> cases = {
        {Bytes(20, 0x0b), bytes("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {bytes("Jefe"), bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Bytes(131, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Bytes(131, 0xaa),
         bytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
               "to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(HmacSha256::of(c.key, c.message)), c.tag);
}

// RFC 5869, cases 1 to 3 (3: no salt, no info).
TEST(HkdfSha256, KnownOutputs) {
    struct Case {
        Bytes key;
        Bytes salt;
        Bytes info;
        std::size_t length;
        std::string output;
    };
    // Three runs of 80 consecutive values: 0x00 to 0x4f, 0x60 to 0xaf and 0xb0 to 0xff. The last
    // ends exactly at the top of a byte, so none wraps.
    Bytes longKey, longSalt, longInfo;
    for (int i = 0; i < 80; ++i) {
        longKey.push_back(static_cast<std::uint8_t>(i));
        longSalt.push_back(static_cast<std::uint8_t>(0x60 + i));
        longInfo.push_back(static_cast<std::uint8_t>(0xb0 + i));
    }
    // Neither length is a multiple of 32, so the last block is cut: 42 is 32 + 10, and 82 is 32 +
    // 32 + 18, which also chains a third block.
    const std::vector<Case> cases = {
        {Bytes(22, 0x0b), fromHex("000102030405060708090a0b0c"), fromHex("f0f1f2f3f4f5f6f7f8f9"), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {longKey, longSalt, longInfo, 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b"
         "8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {Bytes(22, 0x0b), {}, {}, 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        Bytes out(c.length, 0);
        ASSERT_TRUE(hkdfSha256(c.key, c.salt, c.info, out));
        EXPECT_EQ(hex(out), c.output);
    }
    // The limit is 255 * 32 = 8160 bytes, as the block counter is a single byte starting at 1;
    // this asks for 8161. The 0x5a fill shows that a refusal leaves the buffer untouched.
    Bytes tooLong(255 * 32 + 1, 0x5a);
    EXPECT_FALSE(hkdfSha256(Bytes(32, 1), {}, {}, tooLong));
    EXPECT_EQ(tooLong, Bytes(255 * 32 + 1, 0x5a));
}

// The crypto library's algorithm interface, for comparison.
std::string libraryDigest(const Bytes& message) {
    std::array<std::uint8_t, 32> out{};
    unsigned length = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &length, EVP_sha256(), nullptr), 1);
    return hex(out);
}

std::string libraryHmac(const Bytes& key, const Bytes& message) {
    std::array<std::uint8_t, 32> out{};
    std::size_t length = 0;
    // Stands in for an empty key. HMAC pads short keys with zero bytes to the block size, so one
    // zero byte and no bytes give the same tag.
    static const std::uint8_t zero = 0;
    EXPECT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.empty() ? &zero : key.data(),
                        key.empty() ? 1 : key.size(), message.data(), message.size(), out.data(), out.size(), &length),
              nullptr);
    return hex(out);
}

// No salt is passed, which HKDF treats as 32 zero bytes for SHA-256; this matches the empty salt
// given to hkdfSha256 in the comparison.
std::string libraryHkdf(const Bytes& key, const Bytes& info, std::size_t length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // A writable array, because the parameter constructor takes a non-const char pointer. The size
    // 0 given there makes it measure the string itself.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()),
        OSSL_PARAM_construct_end()};
    Bytes out(length, 0);
    EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
    // A failed EXPECT does not return, so both objects are still released here.
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return hex(out);
}

// Lengths around the block and padding edges, keys around the block size.
TEST(Sha256, SameAnswersAsTheLibraryInterface) {
    // The fixed seed makes each run draw the same bytes, so a failure can be repeated.
    std::mt19937 random(47);
    const auto randomBytes = [&random](std::size_t n) {
        Bytes out(n);
        for (auto& b : out) b = static_cast<std::uint8_t>(random());
        return out;
    };
    // Padding adds one byte and an 8-byte length: 55 bytes fill one block exactly (55 + 1 + 8 =
    // 64), while 56 spill into a second. 119 and 120 repeat this edge one block later.
    for (std::size_t length : {0, 1, 31, 32, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4097}) {
        const Bytes message = randomBytes(length);
        EXPECT_EQ(hex(Sha256::of(message)), libraryDigest(message)) << length;
        // A 64-byte key is used as it is; 65 is the first length that is hashed down.
        for (std::size_t keyLength : {0, 1, 32, 63, 64, 65, 200}) {
            const Bytes key = randomBytes(keyLength);
            EXPECT_EQ(hex(HmacSha256::of(key, message)), libraryHmac(key, message)) << length << " " << keyLength;
        }
        // The message serves as info here, so its length varies too, down to empty. An output of
        // 33 bytes needs a second block for a single byte.
        for (std::size_t outLength : {1, 32, 33, 64, 100}) {
            const Bytes key = randomBytes(32);
            Bytes out(outLength, 0);
            ASSERT_TRUE(hkdfSha256(key, {}, message, out));
            EXPECT_EQ(hex(out), libraryHkdf(key, message, outLength)) << length << " " << outLength;
        }
    }
}

}  // namespace
}  // namespace tarnu
