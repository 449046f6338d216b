/*
 * Pins the token format and checks which tokens cover which pairs. Tokens are minted under a fixed
 * key and then offered to `covers` with one thing changed at a time: the shell, the key, the set
 * of pairs or the text of the token. Because minting is deterministic, the expected tag can be
 * written out in full.
 */
#include "paste/seals/window_seal.h"

#include <gtest/gtest.h>

#include "ledger/device_key.h"

namespace tarnu {
namespace {

using PasteWindowSeal::Pair;
using Pairs = std::optional<std::vector<Pair>>;

// Derives the key from the fixed bytes 0 to 31 through the window purpose, so a change in the
// derivation or in the purpose name also breaks the pinned tag.
SymmetricKey windowKey() {
    std::array<std::uint8_t, 32> raw{};
    for (int i = 0; i < 32; ++i) raw[i] = static_cast<std::uint8_t>(i);
    return DeviceKey::derive(SymmetricKey(raw)).purposeKey(PasteWindowSeal::purpose());
}

const Pair download{"downloadAndRun", "dl.example.org"};
const Pair mirror{"downloadAndRun", "mirror.example.net"};

TEST(PasteWindowSeal, TokenAndMessageArePinned) {
    EXPECT_EQ(PasteWindowSeal::purpose(), "tarnu.paste.window.v1");
    // The length is given because the text contains NULs: 12 for the label, 2 for "-7", 1 each for
    // "c" and "h", and 3 NULs make 19.
    EXPECT_EQ(PasteWindowSeal::message(Pair{"c", "h"}, -7), std::string("tarnu.window\0-7\0c\0h", 19));
    EXPECT_EQ(PasteWindowSeal::mint(Pairs{{download}}, 4242, windowKey()),
              std::vector<std::string>{"downloadAndRun@dl.example.org@"
                                       "0a83dd9598fbb513199b2a20c4164a6bf12db20ed3ad85419440c27073d1a58a"});
}

TEST(PasteWindowSeal, MintingIsDeterministicAndKeepsPairOrder) {
    const auto tokens = PasteWindowSeal::mint(Pairs{{download, mirror}}, 7, windowKey());
    ASSERT_EQ(tokens.size(), 2u);
    // A search from the end limited to position 0 finds only a match at the very start, so this is
    // a prefix test.
    EXPECT_EQ(tokens[0].rfind("downloadAndRun@dl.example.org@", 0), 0u);
    EXPECT_EQ(tokens[1].rfind("downloadAndRun@mirror.example.net@", 0), 0u);
    EXPECT_EQ(PasteWindowSeal::mint(Pairs{{download, mirror}}, 7, windowKey()), tokens);
}

TEST(PasteWindowSeal, NotApprovablePastesMintNothingAndAreNeverCovered) {
    const auto tokens = PasteWindowSeal::mint(Pairs{{download}}, 7, windowKey());
    // Absent pairs and a present but empty list must behave alike, even when valid tokens are
    // offered.
    for (const Pairs& none : {Pairs{}, Pairs{std::vector<Pair>{}}}) {
        EXPECT_TRUE(PasteWindowSeal::mint(none, 7, windowKey()).empty());
        EXPECT_FALSE(PasteWindowSeal::covers(none, tokens, 7, windowKey()));
    }
}

TEST(PasteWindowSeal, TokensBindShellAndKey) {
    const auto tokens = PasteWindowSeal::mint(Pairs{{download}}, 7, windowKey());
    EXPECT_TRUE(PasteWindowSeal::covers(Pairs{{download}}, tokens, 7, windowKey()));
    EXPECT_FALSE(PasteWindowSeal::covers(Pairs{{download}}, tokens, 8, windowKey()));
    // The sign of the process id is part of the signed message, so 7 and -7 differ.
    EXPECT_FALSE(PasteWindowSeal::covers(Pairs{{download}}, tokens, -7, windowKey()));
    EXPECT_FALSE(PasteWindowSeal::covers(Pairs{{download}}, tokens, 7, *SymmetricKey::make(std::string(32, 'x'))));
}

TEST(PasteWindowSeal, EveryPairNeedsItsToken) {
    const auto both = PasteWindowSeal::mint(Pairs{{download, mirror}}, 7, windowKey());
    const auto unrelated = PasteWindowSeal::mint(Pairs{{Pair{"encodedPayload", "other.org"}}}, 7, windowKey());
    EXPECT_FALSE(PasteWindowSeal::covers(Pairs{{download, mirror}}, {both[0]}, 7, windowKey()));
    // The order of the tokens does not matter, only that each pair has one.
    EXPECT_TRUE(PasteWindowSeal::covers(Pairs{{download, mirror}}, {both[1], both[0]}, 7, windowKey()));
    // An unrelated token and a duplicate do no harm beside the good one.
    EXPECT_TRUE(PasteWindowSeal::covers(Pairs{{download}}, {unrelated[0], both[0], both[0]}, 7, windowKey()));
    EXPECT_FALSE(PasteWindowSeal::covers(Pairs{{download}}, unrelated, 7, windowKey()));
    EXPECT_FALSE(PasteWindowSeal::covers(Pairs{{download}}, {}, 7, windowKey()));
}

TEST(PasteWindowSeal, MalformedTokensAreSkipped) {
    const std::string good = PasteWindowSeal::mint(Pairs{{download}}, 7, windowKey())[0];
    const std::string tag = good.substr(good.rfind('@') + 1);
    std::string upperTag = tag;
    for (auto& c : upperTag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Hex case is not significant in the tag. This also shows that the refusals below do not come
    // from capitals in the tag.
    ASSERT_TRUE(PasteWindowSeal::covers(Pairs{{download}}, {"downloadAndRun@dl.example.org@" + upperTag}, 7,
                                        windowKey()));
    // The first two cases fail because names are compared exactly and so match no wanted pair. The
    // non-hex tag has the right length of 64, so it is refused for its digit alone.
    const struct {
        const char* what;
        std::string token;
    } cases[] = {
        {"concept in other case", "DownloadAndRun@dl.example.org@" + tag},
        {"host in upper case", "downloadAndRun@DL.example.org@" + tag},
        {"63-digit tag", "downloadAndRun@dl.example.org@" + tag.substr(1)},
        {"65-digit tag", "downloadAndRun@dl.example.org@" + tag + "0"},
        {"non-hex tag", "downloadAndRun@dl.example.org@" + std::string(63, 'a') + "g"},
        {"fourth field", good + "@"},
        {"two fields", "downloadAndRun@" + tag},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(PasteWindowSeal::covers(Pairs{{download}}, {c.token}, 7, windowKey())) << c.what;
    }
}

}  // namespace
}  // namespace tarnu
