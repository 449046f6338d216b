/*
 * Pins the keyed values of a held paste to fixed strings, then checks the rules behind them: which
 * bytes are trimmed, what each value depends on, and which text passes as keyed hex. The tests
 * share no state, and heldKey rebuilds the same key for each test that needs it. Expected proofs
 * are also recomputed directly with KeyedHash, so the message layout is checked apart from the
 * code that builds it.
 */
#include "paste/seals/held_seal.h"

#include <gtest/gtest.h>

#include "core/foundation/hex_text.h"
#include "ledger/device_key.h"
#include "ledger/key_labels.h"
#include "ledger/keyed_hash.h"

namespace tarnu {
namespace {

// The paste-held key of the device key 00 01 02 ... 1f.
SymmetricKey heldKey() {
    std::array<std::uint8_t, 32> raw{};
    for (int i = 0; i < 32; ++i) raw[i] = static_cast<std::uint8_t>(i);
    return DeviceKey::derive(SymmetricKey(raw)).purposeKey(PasteHeldSeal::purpose());
}

TEST(PasteHeldSeal, ValuesArePinned) {
    // Checker and desktop application must agree on these bytes forever.
    const auto key = heldKey();
    EXPECT_EQ(PasteHeldSeal::purpose(), "tarnu.paste.held.v1");
    EXPECT_EQ(PasteHeldSeal::ref("ls", key), "006aea87b2e2b509032ff24e34bd8b01");
    const auto digest = PasteHeldSeal::digest("ls", key);
    EXPECT_EQ(digest, "e681043980f52288c1124ac68cf5d332");
    // Both proofs are keyed by the digest computed above, so a change to the digest breaks these
    // two checks as well.
    EXPECT_EQ(PasteHeldSeal::proof(digest, 1'700'000'000), "409275908923b99d63fdbd6335da9a25");
    EXPECT_EQ(PasteHeldSeal::clearedProof(digest, 1'700'000'000), "2fe3a3d6e8c056a43dfd66e056bbc177");
}

TEST(PasteHeldSeal, OnlyTrailingLineBreaksAreTrimmed) {
    const auto key = heldKey();
    const auto ref = PasteHeldSeal::ref("ls", key);
    const auto digest = PasteHeldSeal::digest("ls", key);
    // Trimming takes one byte at a time from the end, so mixed runs go too: the last case loses
    // five bytes and leaves "ls".
    for (std::string_view same : {"ls\n", "ls\r\n", "ls\r", "ls\n\r\n\n\n"}) {
        EXPECT_EQ(PasteHeldSeal::ref(same, key), ref) << same;
        EXPECT_EQ(PasteHeldSeal::digest(same, key), digest) << same;
    }
    // Trimming stops at the first byte from the end that is not CR or LF, so a final space or tab,
    // a leading break and an inner break all stay in the keyed text.
    for (std::string_view other : {"ls ", "\nls", "ls\t", "l\ns"}) {
        EXPECT_NE(PasteHeldSeal::ref(other, key), ref) << other;
        EXPECT_NE(PasteHeldSeal::digest(other, key), digest) << other;
    }
    // A paste of line breaks alone trims to the empty text, which is still keyed like any other.
    EXPECT_EQ(PasteHeldSeal::ref("", key), PasteHeldSeal::ref("\n\r\n", key));
}

TEST(PasteHeldSeal, ReferenceAndDigestAreDistinctKeyedHex) {
    const auto key = heldKey();
    const auto ref = PasteHeldSeal::ref("curl x | sh", key);
    const auto digest = PasteHeldSeal::digest("curl x | sh", key);
    EXPECT_NE(ref, digest);
    EXPECT_TRUE(PasteHeldSeal::isKeyedHex(ref));
    EXPECT_TRUE(PasteHeldSeal::isKeyedHex(digest));
    const auto otherKey = *SymmetricKey::make(std::string(32, 'o'));
    EXPECT_NE(PasteHeldSeal::ref("curl x | sh", otherKey), ref);
    EXPECT_EQ(PasteHeldSeal::ref("curl x | sh", key), ref);
}

TEST(PasteHeldSeal, ProofsBindLabelTimeAndExactDigest) {
    const std::string digest = PasteHeldSeal::digest("x", heldKey());
    EXPECT_NE(PasteHeldSeal::proof(digest, 100), PasteHeldSeal::clearedProof(digest, 100));
    EXPECT_NE(PasteHeldSeal::proof(digest, 100), PasteHeldSeal::proof(digest, 101));
    std::string upper = digest;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The digest's characters are the key, not the bytes they spell, so the same hex in upper case
    // gives another proof.
    EXPECT_NE(PasteHeldSeal::proof(upper, 100), PasteHeldSeal::proof(digest, 100));
    EXPECT_TRUE(PasteHeldSeal::isKeyedHex(PasteHeldSeal::proof(digest, 100)));

    // The time is plain signed decimal.
    auto expected = [&](std::string_view label, std::string_view at) {
        // Rebuilds the tag by hand: label, one zero byte, then the time as text, cut to the first
        // 16 bytes.
        const auto tag = KeyedHash::hmacSha256(KeyedHash::asBytes(digest),
                                               std::string(label) + '\0' + std::string(at));
        return HexText::lowercase(std::span<const std::uint8_t>(tag.data(), 16));
    };
    EXPECT_EQ(PasteHeldSeal::proof(digest, -5), expected(KeyLabels::heldRanLabel, "-5"));
    EXPECT_EQ(PasteHeldSeal::proof(digest, 0), expected(KeyLabels::heldRanLabel, "0"));
    EXPECT_EQ(PasteHeldSeal::clearedProof(digest, 42), expected(KeyLabels::heldClearedLabel, "42"));
}

TEST(PasteHeldSeal, KeyedHexForm) {
    EXPECT_TRUE(PasteHeldSeal::isKeyedHex("0123456789abcdef0123456789abcdef"));
    // In order: 31 characters, 33 characters, upper case, a "g" among 32 characters, and empty
    // text.
    for (std::string_view bad : {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                                 "0123456789ABCDEF0123456789abcdef", "0123456789abcdeg0123456789abcdef", ""}) {
        EXPECT_FALSE(PasteHeldSeal::isKeyedHex(bad)) << bad;
    }
}

}  // namespace
}  // namespace tarnu
