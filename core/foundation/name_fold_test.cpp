/*
 * Pins down what the name folds, the candidate forms and the right-to-left rendering return,
 * mostly through tables of input and expected output. Inputs use escapes because many of the
 * characters are invisible or look like plain ASCII on screen. The cases build on one another: the
 * fold joins the tokens, and the candidates start from that fold and strip filler words that are
 * themselves kept folded. No test leaves state for another, so their order does not matter.
 */
#include "core/foundation/name_fold.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tarnu {
namespace {

// Each spelling must reach one identical string. Spaces and hyphens vanish because the fold joins
// its tokens, and digits read as letters: with 3 as e, 4 as a and 5 as s, "M3t4M45k" becomes
// "metamask".
TEST(NameFoldTest, LookAlikesMeetTheGenuineSkeleton) {
    const std::vector<std::string> spellings = {
        "MetaMask",
        "MetaM\u0430sk",            // Cyrillic a
        "\uFF2DetaMask",            // full-width M
        "Meta\u200BMask",           // zero-width space
        "Meta\u200DMask",           // zero-width joiner clusters with the a before it
        "Met\u00E0M\u00E1sk",       // accents
        "Meta Mask",
        "meta-mask",
        "M\u0435t\u0430M\u0430sk",  // several Cyrillic letters
        "\u1D0D\u1D07\u1D1B\u1D00\u1D0D\u1D00s\u1D0B",  // small capitals
        "M3t4M45k",                 // digits for letters
        "\U0001D40C\U0001D41E\U0001D42D\U0001D41A\U0001D40C\U0001D41A\U0001D42C\U0001D424",  // mathematical bold
        "META\u00ADMASK",           // soft hyphen
    };
    for (const std::string& s : spellings) EXPECT_EQ(NameFold::fold(s), "metamask") << s;
}

TEST(NameFoldTest, InvisibleMarksNeitherSplitNorAddToAWord) {
    // Variation selectors and the other default-ignorable scalars, and
    // enclosing marks, placed after a letter or alone.
    const std::vector<std::pair<const char*, std::string>> marks = {
        {"text variation selector", "\uFE0E"},
        {"emoji variation selector", "\uFE0F"},
        {"variation selector 17", "\U000E0100"},
        {"variation selector 256", "\U000E01EF"},
        {"Mongolian free variation selector 1", "\u180B"},
        {"Mongolian free variation selector 4", "\u180F"},
        {"Mongolian vowel separator", "\u180E"},
        {"combining grapheme joiner", "\u034F"},
        {"Hangul filler", "\u3164"},
        {"tag letter", "\U000E0061"},
        {"enclosing circle", "\u20DD"},
        {"enclosing keycap", "\u20E3"},
        {"Cyrillic millions sign", "\u0489"},
    };
    for (const auto& [what, mark] : marks) {
        // Four placements, since a mark could go wrong differently in each: between the words,
        // inside one, at both outer ends, and doubled.
        for (const std::string& s : {"Meta" + mark + "Mask", "Met" + mark + "aMask", mark + "MetaMask" + mark,
                                     "Meta" + mark + mark + "Mask"}) {
            EXPECT_EQ(NameFold::fold(s), "metamask") << what;
        }
    }
    // A mark on a space does not join the words around it.
    EXPECT_EQ(NameFold::tokens("Meta \u20DDMask"), (std::vector<std::string>{"meta", "mask"}));
}

TEST(NameFoldTest, Tokens) {
    // A separator ends a token, but an ignorable character does not even start one, so a name made
    // only of them gives an empty list. The digit 2 has no letter reading, which is why "r2d2"
    // stays whole, while the dagger U+2020 reads as t.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Phantom Wallet (Official)", {"phantom", "wallet", "official"}},
        {"a\r\nb", {"a", "b"}},
        {"a\tb", {"a", "b"}},
        {"a\u2028b", {"a", "b"}},
        {"x\u0436y", {"x", "y"}},  // a Cyrillic letter outside the map separates
        {"r2d2", {"r2d2"}},
        {"\u2020op", {"top"}},
        {"", {}},
        {"\u200B\u200D", {}},
        {"!!", {}},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(NameFold::tokens(name), expected) << name;
}

TEST(NameFoldTest, Fillers) {
    const auto& f = NameFold::fillers();
    // Fatal on purpose: a shorter list would make the fixed positions below read past its end.
    ASSERT_EQ(f.size(), 27u);
    EXPECT_EQ(f.front(), "wallet");
    // Fillers are compared in folded form, so 3 has already become e here, as in "ve" below; "v2"
    // keeps its digit.
    EXPECT_EQ(f[5], "webe");
    EXPECT_EQ(f.back(), "ve");
    EXPECT_EQ(f[25], "v2");
    EXPECT_EQ(f[3], "official");  // 1 and 0 occur only in the folded input, not here
}

TEST(NameFoldTest, Candidates) {
    // In the first case "official" and then "wallet" come off the end, leaving "phantom". "Wallet
    // App" consists of fillers alone, yet stripping stops at "app" and never adds an empty form;
    // the empty string appears only for an empty name. The merged "rn" and "vv" forms stand beside
    // the unmerged ones.
    const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
        {"Phantom Wallet (Official)", {"phantomwalletofficial", "phantomwallet", "phantom"}},
        {"Wallet App", {"walletapp", "app"}},
        {"Rnetamask", {"rnetamask", "metamask"}},
        {"vvallet", {"vvallet", "wallet"}},
        {"The Official Uniswap", {"theofficialuniswap", "officialuniswap", "uniswap"}},
        {"", {""}},
    };
    for (const auto& [name, expected] : cases) {
        const auto judged = NameFold::candidates(name);
        EXPECT_EQ(judged.skeletons, expected) << name;
        EXPECT_FALSE(judged.cut) << name;
    }
}

TEST(NameFoldTest, ALongNameIsJudgedByItsCutStartAndSaysSo) {
    const std::size_t cap = NameFold::maxJudgedBytes;
    const std::string as(cap, 'a');
    struct Case {
        const char* what;
        std::string name;
        std::string fold;  // the fold of what is judged
        bool cut;
    };
    // The cut may land before the cap. With 1023 letters and a two-byte é, byte 1024 would split
    // the é, so 1023 letters remain. With 1022 letters, an e and a combining accent, the e fits
    // but its accent does not, so both go and 1022 letters remain.
    const Case cases[] = {
        {"exactly the cap", as, as, false},
        {"one byte more", as + "b", as, true},
        {"a two-byte letter across the cap", std::string(cap - 1, 'a') + "\u00E9" + "zz",
         std::string(cap - 1, 'a'), true},
        {"a letter with its accent across the cap", std::string(cap - 2, 'a') + "e\u0301" + "zz",
         std::string(cap - 2, 'a'), true},
        {"one character longer than the cap", "x" + std::string(4 * cap, '\x01'), "x", true},
    };
    for (const auto& c : cases) {
        const auto judged = NameFold::candidates(c.name);
        EXPECT_EQ(judged.cut, c.cut) << c.what;
        EXPECT_TRUE(judged.skeletons.contains(c.fold)) << c.what;
    }

    // Filler words all the way: every strip would keep another long copy.
    std::string hostile;
    while (hostile.size() < 90 * 1024) hostile += "wallet app ";
    // The cut leaves 1024 bytes: 93 whole "wallet app " pairs (1023 bytes) and a lone "w". That is
    // 186 filler words, enough for more than 100 stripped forms.
    const auto judged = NameFold::candidates(hostile);
    EXPECT_TRUE(judged.cut);
    EXPECT_GT(judged.skeletons.size(), 100u);  // the cut start is still stripped
    std::size_t bytes = 0;
    for (const auto& skeleton : judged.skeletons) bytes += skeleton.size();
    // At most 1024 forms of at most 1024 bytes each bound the memory at 1 MiB, however long the
    // input was.
    EXPECT_LE(judged.skeletons.size(), cap);
    EXPECT_LE(bytes, cap * cap);
}

TEST(NameFoldTest, Visual) {
    // Text after the override is reversed, so "fdp.exe" reads "exe.pdf". The next case closes the
    // override with U+202C, which limits the reversal to "fdp". The control characters that take
    // effect are dropped from the result.
    EXPECT_EQ(NameFold::visual("abc\u202Efdp.exe"), "abcexe.pdf");
    EXPECT_EQ(NameFold::visual("abc\u202Efdp\u202C.exe"), "abcpdf.exe");
    // A second override inside the first does not reverse again: "abcd" is one run.
    EXPECT_EQ(NameFold::visual("\u202Eab\u202Ecd"), "dcba");
    // A U+202C with no override open before it is kept as it is.
    EXPECT_EQ(NameFold::visual("x\u202Cy\u202Eab"), "x\u202Cyba");
    // Present but empty, unlike the absent result below for names without an override.
    EXPECT_EQ(NameFold::visual("\u202E"), "");
    EXPECT_FALSE(NameFold::visual("abc.pdf").has_value());
    EXPECT_FALSE(NameFold::visual("").has_value());
}

TEST(APFSNameTest, CaseOnly) {
    EXPECT_EQ(APFSName::fold("Read Me.TXT"), "read me.txt");
    EXPECT_EQ(APFSName::fold("\u00C9t\u00C9"), "\u00E9t\u00E9");
    EXPECT_EQ(APFSName::fold("E\u0301"), "e\u0301");  // not normalised
    EXPECT_EQ(APFSName::fold("\uFF21"), "\uFF41");    // width stays
    // Full case folding can change the number of characters: the single ß becomes "ss".
    EXPECT_EQ(APFSName::fold("Stra\u00DFe"), "strasse");
}

}  // namespace
}  // namespace tarnu
