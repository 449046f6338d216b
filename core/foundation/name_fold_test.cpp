#include "core/foundation/name_fold.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tarnu {
namespace {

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

TEST(NameFoldTest, Tokens) {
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
    ASSERT_EQ(f.size(), 27u);
    EXPECT_EQ(f.front(), "wallet");
    EXPECT_EQ(f[5], "webe");
    EXPECT_EQ(f.back(), "ve");
    EXPECT_EQ(f[25], "v2");
    EXPECT_EQ(f[3], "official");  // 1 and 0 occur only in the folded input, not here
}

TEST(NameFoldTest, Candidates) {
    const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
        {"Phantom Wallet (Official)", {"phantomwalletofficial", "phantomwallet", "phantom"}},
        {"Wallet App", {"walletapp", "app"}},
        {"Rnetamask", {"rnetamask", "metamask"}},
        {"vvallet", {"vvallet", "wallet"}},
        {"The Official Uniswap", {"theofficialuniswap", "officialuniswap", "uniswap"}},
        {"", {""}},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(NameFold::candidates(name), expected) << name;
}

TEST(NameFoldTest, Visual) {
    EXPECT_EQ(NameFold::visual("abc\u202Efdp.exe"), "abcexe.pdf");
    EXPECT_EQ(NameFold::visual("abc\u202Efdp\u202C.exe"), "abcpdf.exe");
    EXPECT_EQ(NameFold::visual("\u202Eab\u202Ecd"), "dcba");
    EXPECT_EQ(NameFold::visual("x\u202Cy\u202Eab"), "x\u202Cyba");
    EXPECT_EQ(NameFold::visual("\u202E"), "");
    EXPECT_FALSE(NameFold::visual("abc.pdf").has_value());
    EXPECT_FALSE(NameFold::visual("").has_value());
}

TEST(APFSNameTest, CaseOnly) {
    EXPECT_EQ(APFSName::fold("Read Me.TXT"), "read me.txt");
    EXPECT_EQ(APFSName::fold("\u00C9t\u00C9"), "\u00E9t\u00E9");
    EXPECT_EQ(APFSName::fold("E\u0301"), "e\u0301");  // not normalised
    EXPECT_EQ(APFSName::fold("\uFF21"), "\uFF41");    // width stays
    EXPECT_EQ(APFSName::fold("Stra\u00DFe"), "strasse");
}

}  // namespace
}  // namespace tarnu
