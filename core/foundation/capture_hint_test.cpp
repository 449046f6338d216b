/*
 * Fixes the value behaviour of the capture types: case order, text forms, equality and hashing.
 * Text checks go through `toString` and back through the parsers, which search the listed cases.
 * Equality checks start from one full hint and alter it a field at a time.
 */
#include "core/foundation/capture_hint.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tarnu {
namespace {

// Ids from this helper are told apart by their last byte; the tests below count on equal arguments
// giving equal ids.
Uuid uuid(std::uint8_t last) {
    Uuid u;
    u.bytes[15] = last;
    return u;
}

TEST(CaptureHintTest, CasesInOrderAndRawTexts) {
    EXPECT_EQ(allCaptureStates, (std::array{CaptureState::none, CaptureState::recording, CaptureState::screenshot}));
    EXPECT_EQ(CaptureHint::allCopies, (std::array{CaptureHint::Copy::recording, CaptureHint::Copy::screenshot}));
    // The round trip needs each case in the list and a distinct text for it, because the parsers
    // return the first listed case whose text matches.
    for (const CaptureState s : allCaptureStates) EXPECT_EQ(parseCaptureState(toString(s)), s);
    for (const CaptureHint::Copy c : CaptureHint::allCopies) EXPECT_EQ(parseCaptureHintCopy(toString(c)), c);
    // Matching is exact, so capitals fail. "none" is a capture state but not a copy, so the second
    // parser refuses it.
    EXPECT_FALSE(parseCaptureState("None").has_value());
    EXPECT_FALSE(parseCaptureHintCopy("none").has_value());
}

TEST(CaptureHintTest, EqualityByEveryField) {
    const ShownFile file{.url = "/home/alpha/Desktop/shot.png", .id = ShownFile::ID{.device = 1, .inode = 2}};
    // Every optional field is filled, so that clearing one below is a real change.
    const CaptureHint base{.copy = CaptureHint::Copy::screenshot, .file = file, .mute = CaptureHint::Mute{uuid(9)},
                           .id = uuid(1)};
    EXPECT_EQ(base, base);

    CaptureHint otherID = base;
    otherID.id = uuid(2);
    CaptureHint noFile = base;
    noFile.file.reset();
    CaptureHint otherFile = base;
    // The file's `id` stays the same, so this variant differs by `url` alone.
    otherFile.file->url = "/home/alpha/Desktop/other.png";
    CaptureHint noMute = base;
    noMute.mute.reset();
    CaptureHint otherMute = base;
    otherMute.mute = CaptureHint::Mute{uuid(8)};
    CaptureHint otherCopy = base;
    otherCopy.copy = CaptureHint::Copy::recording;
    // Each variant differs from `base` in one field, so a field left out of the comparison would
    // fail here. The optional fields appear twice, once cleared and once with another value.
    for (const CaptureHint& h : {otherID, noFile, otherFile, noMute, otherMute, otherCopy}) EXPECT_NE(h, base);

    EXPECT_EQ((CaptureUpdate{.state = CaptureState::none, .hint = std::nullopt}),
              (CaptureUpdate{.state = CaptureState::none, .hint = std::nullopt}));
    EXPECT_NE((CaptureUpdate{.state = CaptureState::none, .hint = std::nullopt}),
              (CaptureUpdate{.state = CaptureState::recording, .hint = std::nullopt}));
    // Same state, so only the presence of the hint separates the two.
    EXPECT_NE((CaptureUpdate{.state = CaptureState::screenshot, .hint = base}),
              (CaptureUpdate{.state = CaptureState::screenshot, .hint = std::nullopt}));
}

TEST(CaptureHintTest, MuteHashesByID) {
    // The set relies on the hash and equality agreeing, as both go by `id`: the two `uuid(1)`
    // entries collapse into one, leaving 2.
    std::unordered_set<CaptureHint::Mute> mutes = {{uuid(1)}, {uuid(1)}, {uuid(2)}};
    EXPECT_EQ(mutes.size(), 2u);
}

}  // namespace
}  // namespace tarnu
