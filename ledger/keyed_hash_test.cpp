/*
 * Checks the primitives against published vectors and the device-key derivations against fixed
 * bytes, so a changed label, order or construction shows up as a mismatch. The derivation tests
 * start from one predictable key, and the remaining tests cover exact matching, distinct labels
 * and key length.
 */
#include "ledger/keyed_hash.h"

#include <gtest/gtest.h>

#include <set>

#include "ledger/device_key.h"
#include "ledger/key_labels.h"

namespace tarnu {
namespace {

// High half first, two lower-case digits a byte, so 0x0f gives "0f" and the text can be compared
// with the expected strings.
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char d[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(d[b >> 4]);
        out.push_back(d[b & 15]);
    }
    return out;
}

// Holds the bytes 0x00 to 0x1f. The values in DerivationsArePinned are valid for this key alone.
SymmetricKey countingKey() {
    std::array<std::uint8_t, 32> raw{};
    for (int i = 0; i < 32; ++i) raw[i] = static_cast<std::uint8_t>(i);
    return SymmetricKey(raw);
}

TEST(KeyedHash, HmacMatchesTheStandardVector) {
    // RFC 4231, test case 2.
    EXPECT_EQ(hex(KeyedHash::hmacSha256(KeyedHash::asBytes("Jefe"), "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// HMAC pads a key shorter than its 64-byte block with zeros, so no key at all acts as 64 zero
// bytes. The default span also has a null data pointer, which the call has to cope with.
TEST(KeyedHash, HmacWithAnEmptyKeyIsTheZeroPaddedKey) {
    EXPECT_EQ(hex(KeyedHash::hmacSha256(std::span<const std::uint8_t>(), "")),
              "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(KeyedHash, HkdfWithoutSaltMatchesTheStandardVector) {
    // RFC 5869, test case 3 (no salt, no info), first 32 bytes.
    const std::string ikm(22, '\x0b');
    // The published output is longer, but HKDF produces it block by block, so a 32-byte request
    // yields exactly its first SHA-256 block.
    auto okm = KeyedHash::hkdfSha256(KeyedHash::asBytes(ikm), "");
    ASSERT_TRUE(okm);
    EXPECT_EQ(hex(*okm), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

TEST(KeyedHash, RandomUuidIsCanonicalUpperCaseVersion4) {
    auto uuid = KeyedHash::randomUuid();
    ASSERT_TRUE(uuid);
    ASSERT_EQ(uuid->size(), 36u);
    for (std::size_t i = 0; i < uuid->size(); ++i) {
        const char c = (*uuid)[i];
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            EXPECT_EQ(c, '-');
        } else {
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << *uuid;
        }
    }
    // Index 14 opens the third group, the high half of byte 6, where randomUuid sets the version.
    EXPECT_EQ((*uuid)[14], '4');
    EXPECT_NE(*uuid, *KeyedHash::randomUuid());
}

TEST(KeyedHash, ConstantTimeEqualNeedsEqualLengths) {
    EXPECT_TRUE(KeyedHash::constantTimeEqual(KeyedHash::asBytes("abc"), KeyedHash::asBytes("abc")));
    EXPECT_FALSE(KeyedHash::constantTimeEqual(KeyedHash::asBytes("abc"), KeyedHash::asBytes("abd")));
    // A matching prefix is not enough: "ab" agrees with "abc" as far as it goes.
    EXPECT_FALSE(KeyedHash::constantTimeEqual(KeyedHash::asBytes("abc"), KeyedHash::asBytes("ab")));
}

// The derivations are persisted formats: these bytes pin the labels of
// key_labels.h and the construction (HKDF, zero salt, info = prefix + label).
TEST(DeviceKey, DerivationsArePinned) {
    const DeviceKey key = DeviceKey::derive(countingKey());
    EXPECT_EQ(hex(key.snapshots().bytes()), "021d1479343d3f8bc9dc50f2a8b9591046ba099595a127a0c536d7f35abf5d68");
    EXPECT_EQ(hex(key.publishers().bytes()), "93c68d726f99e647950d60041aa865202fca7809b9bff7d96f7151d8455c1d85");
    EXPECT_EQ(hex(key.file().bytes()), "3f2f211c27c94e39c523f668e340c74a3c675d8d4d1022d2a82e1b9332f8f9d5");
    EXPECT_EQ(hex(key.purposeKey(KeyLabels::pasteHeldPurpose).bytes()),
              "11c659e4d7ca621c532f7a564fbd2c5b3f1b5cbb16aa23dcf2c4ef2ff8e2099a");
    // Pins two steps at once: the HKDF of the snapshots sub-key and the HMAC made with it.
    EXPECT_EQ(hex(key.snapshotKey(std::string_view("abc")).hmac),
              "844e8e1aa3fd732cf7df435dc31950aba5dd85e62667be68cfe832c68739dcd5");
}

TEST(DeviceKey, PurposeKeysAreExactAndApart) {
    const DeviceKey key = DeviceKey::derive(countingKey());
    // Nothing random enters a derivation, so the same name repeats its key. Names are not
    // normalised, so letter case and a trailing space each give another key.
    EXPECT_EQ(key.purposeKey("a"), key.purposeKey("a"));
    EXPECT_NE(key.purposeKey("a"), key.purposeKey("A"));
    EXPECT_NE(key.purposeKey("a"), key.purposeKey("a "));
    // The first three names are the sub-key labels themselves, so only the prefixes differ:
    // `tarnu.ledger.use:file` against `tarnu.ledger.subfile`. The empty name leaves the prefix
    // alone as info.
    for (std::string_view purpose : {"snapshot", "publisher", "file", ""}) {
        const auto p = key.purposeKey(purpose);
        EXPECT_NE(p, key.snapshots());
        EXPECT_NE(p, key.publishers());
        EXPECT_NE(p, key.file());
        EXPECT_NE(p, key.key());
    }
}

TEST(DeviceKey, EqualityFollowsTheDeviceKey) {
    std::array<std::uint8_t, 32> other{};
    other[0] = 1;
    EXPECT_EQ(DeviceKey::derive(countingKey()), DeviceKey::derive(countingKey()));
    EXPECT_FALSE(DeviceKey::derive(countingKey()) == DeviceKey::derive(SymmetricKey(other)));
}

TEST(KeyLabels, PurposeNamesAndMessageLabelsAreDistinct) {
    // A set keeps one of each value, so two equal purpose names, which would share a key, bring
    // the size below 3.
    const std::set<std::string_view> purposes = {KeyLabels::pasteHeldPurpose, KeyLabels::pasteWindowPurpose,
                                                 KeyLabels::repoCachePurpose};
    EXPECT_EQ(purposes.size(), 3u);
    const std::set<std::string_view> held = {KeyLabels::heldRefLabel, KeyLabels::heldDigestLabel,
                                             KeyLabels::heldRanLabel, KeyLabels::heldClearedLabel};
    EXPECT_EQ(held.size(), 4u);
}

TEST(SymmetricKey, MakeNeedsExactly32Bytes) {
    // Lengths one below and one above show that a key is neither padded nor cut to fit.
    EXPECT_FALSE(SymmetricKey::make(std::string(31, 'k')));
    EXPECT_FALSE(SymmetricKey::make(std::string(33, 'k')));
    EXPECT_TRUE(SymmetricKey::make(std::string(32, 'k')));
}

}  // namespace
}  // namespace tarnu
