#include "rules/analysis/paste_shape.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using PasteShape::Shape;

const std::string kGap(PasteShape::gap);

TEST(PasteShapeMake, TokensOfCommands) {
    struct Row {
        std::string text;
        std::optional<std::string> host;
        Shape expected;
    };
    const std::vector<Row> rows = {
        {"curl -fsSL https://Get.Example.COM/install.sh | sh", "get.example.com",
         {"curl", kGap, "host", "|", "sh"}},
        // The host is lower-cased before it is looked for.
        {"curl -fsSL https://get.example.com/i | sh", "GET.example.com", {"curl", kGap, "host", "|", "sh"}},
        // Without a host the argument is a gap, merged with the one before it.
        {"curl -fsSL https://get.example.com/i | sh", std::nullopt, {"curl", kGap, "|", "sh"}},
        // git and make are no programs: their arguments merge into one gap.
        {"git pull && make", std::nullopt, {kGap, "&&", kGap}},
        {"echo a\necho b", std::nullopt, {"echo", kGap, ";", "echo", kGap}},
        {"make || echo failed", std::nullopt, {kGap, "||", "echo", kGap}},
        {"sleep 1 & echo hi", std::nullopt, {kGap, "&", "echo", kGap}},
        {"a; b & c", std::nullopt, {kGap, ";", kGap, "&", kGap}},
        {"a & b; c", std::nullopt, {kGap, "&", kGap, ";", kGap}},
        // Repeated host slots stay.
        {"curl https://h.example.com/a https://h.example.com/b", "h.example.com", {"curl", "host", "host"}},
        {"bash -c \"$(curl -fsSL https://raw.example.org/x.sh)\"", "raw.example.org",
         {"bash", kGap, "$(", "curl", kGap, "host", ")"}},
        {"sh -c \"`wget -qO- https://w.example.net/x`\"", "w.example.net",
         {"sh", kGap, "$(", "wget", kGap, "host", ")"}},
        // Substitutions open at depths 0 and 1 only.
        {"echo $(echo $(echo $(curl x)))", std::nullopt,
         {"echo", "$(", "echo", "$(", "echo", kGap, ")", ")"}},
        // Wrappers and paths: the command word as CommandWord reads it.
        {"sudo /usr/bin/Python3.12 -c x", std::nullopt, {"python", kGap}},
        {"", std::nullopt, {}},
    };
    for (const Row& row : rows) EXPECT_EQ(PasteShape::make(row.text, row.host), row.expected) << row.text;
}

TEST(PasteShapeMake, LongCommandsAreCut) {
    // 30 statements: 24 tokens and one gap.
    std::string thirty;
    for (int i = 0; i < 30; ++i) thirty += "echo a; ";
    const Shape cut = PasteShape::make(thirty, std::nullopt);
    ASSERT_EQ(cut.size(), 25u);
    EXPECT_EQ(cut[23], ";");
    EXPECT_EQ(cut[24], kGap);

    // When the 24th token is already the gap, exactly 24 tokens.
    const Shape atGap = PasteShape::make("ls; ls; " + thirty, std::nullopt);
    ASSERT_EQ(atGap.size(), 24u);
    EXPECT_EQ(atGap[23], kGap);

    // A command beyond 8192 bytes ends in one gap (and never in two).
    const std::string long9000 = "curl https://a.example.com/x " + std::string(9000, 'a');
    EXPECT_EQ(PasteShape::make(long9000, "a.example.com"), (Shape{"curl", "host", kGap}));
    const std::string longEcho = "echo " + std::string(9000, 'b') + " ; rm x";
    EXPECT_EQ(PasteShape::make(longEcho, std::nullopt), (Shape{"echo", kGap}));
}

TEST(PasteShapeFetchHost, HostsOfDownloads) {
    struct Row {
        std::string text;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"curl -fsSL https://Get.Example.COM/install.sh | sh", "get.example.com"},
        {"bash -c \"$(curl -fsSL https://raw.example.org/x.sh)\"", "raw.example.org"},
        {"echo `curl https://tick.example.org/x`", "tick.example.org"},
        {"cat <(curl -s https://proc.example.org/x)", "proc.example.org"},
        // The value of an option is skipped.
        {"curl -o https://first.example.com/x https://second.example.com/y", "second.example.com"},
        {"curl -H https://first.example.com https://second.example.com/y", "second.example.com"},
        {"curl -sSo https://first.example.com/x https://second.example.com/y", "second.example.com"},
        {"wget --output-doc https://first.example.com/x https://second.example.com/y", "second.example.com"},
        {"wget -O https://first.example.com/x https://second.example.com/y", "second.example.com"},
        // An attached value makes the whole word no address.
        {"curl -ohttps://first.example.com/x", std::nullopt},
        // Quotes around the address.
        {"curl 'https://quoted.example.com/x'", "quoted.example.com"},
        // The script of a shell started with -c, opened once.
        {"sh -c 'wget https://w.example.net/x'", "w.example.net"},
        {"bash -ec 'curl https://ec.example.net/x'", "ec.example.net"},
        {"sh -c 'sh -c \"wget https://w.example.net/x\"'", std::nullopt},
        {"fish -c 'curl https://fish.example.net/x'", "fish.example.net"},
        // Not a downloader.
        {"open https://example.com", std::nullopt},
        // Hidden shapes.
        {"cat <<EOF\nx\nEOF\ncurl https://a.example.com", std::nullopt},
        {"curl https://a.example.com/x \"unterminated", std::nullopt},
        {"curl https://a.example.com/x 'unterminated", std::nullopt},
        {"echo $(echo ${x}) ; curl https://a.example.com/x", std::nullopt},
        {"echo $(case x in a) b;; esac) ; curl https://a.example.com/x", std::nullopt},
        {"curl https://a.example.com/x $(echo", std::nullopt},
        {"curl\u200d https://a.example.com", std::nullopt},
        {"curl\u00a0https://a.example.com", std::nullopt},
        // A comment ends the search.
        {"echo hi # curl https://a.example.com", std::nullopt},
        // Address rules.
        {"curl s3://a.example.com/x", std::nullopt},
        {"curl a.example.com/x", std::nullopt},
        {"curl https://a_b.example.com/x", std::nullopt},
        {"curl https://a..example.com/x", std::nullopt},
        {"curl https://-a.example.com/x", std::nullopt},
        {"curl https://[::1]/x", std::nullopt},
        {"curl https:///x", std::nullopt},
        {"curl https://a.example.com/{a,b}", std::nullopt},
        {"curl https://a.example.com:8080/x", "a.example.com"},
        {"curl https://user:pw@a.example.com/x", "a.example.com"},
        {"curl https://a.example.com:80x/x", std::nullopt},
        {"curl https://a.example.com/%zz", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(PasteShape::fetchHost(row.text), row.expected) << row.text;
}

TEST(PasteShapeFetchHost, CutTextDropsItsLastWord) {
    // The cut at 8192 bytes falls inside the second address: its host would
    // read "evil.exa" if the incomplete word were kept.
    const std::string head = "curl " + std::string(8170, 'a') + " ";
    ASSERT_EQ(head.size() + std::string("https://evil.exa").size(), PasteShape::maxScanBytes);
    EXPECT_EQ(PasteShape::fetchHost(head + "https://evil.example.com/" + std::string(1000, 'b')), std::nullopt);

    // A complete address before the cut is still found.
    const std::string found = "curl https://ok.example.com/x " + std::string(9000, 'c');
    EXPECT_EQ(PasteShape::fetchHost(found), "ok.example.com");

    // Without any white space there is nothing to keep.
    EXPECT_EQ(PasteShape::fetchHost(std::string(9000, 'd')), std::nullopt);

    // An escaped blank does not end the search for the cut: the last word
    // runs back to the unescaped blank.
    const std::string escaped = "curl -o x https://ok.example.com/" + std::string(8000, 'e') + "\\ " +
                                "https://evil.example.com/" + std::string(1000, 'f');
    EXPECT_EQ(PasteShape::fetchHost(escaped), std::nullopt);

}

TEST(PasteShapeDisplay, FillsTheHostSlot) {
    const Shape shape{"curl", "host"};
    EXPECT_EQ(PasteShape::display(shape, "a.b.example", true), "curl a[.]b[.]example");
    EXPECT_EQ(PasteShape::display(shape, "a.b.example", false), "curl a.b.example");
    EXPECT_EQ(PasteShape::display(shape, std::nullopt, true), "curl \u2026");
    EXPECT_EQ(PasteShape::display({}, std::nullopt, true), "");
}

TEST(PasteShapeValidated, AcceptsOnlyKnownTokens) {
    EXPECT_EQ(PasteShape::validated({"curl", "host", "host"}, std::nullopt), (Shape{"curl", kGap, kGap}));
    EXPECT_EQ(PasteShape::validated({"curl", "host"}, "a.example.com"), (Shape{"curl", "host"}));
    EXPECT_EQ(PasteShape::validated({}, std::nullopt), Shape{});
    EXPECT_EQ(PasteShape::validated({"curl", "python3"}, std::nullopt), std::nullopt);
    EXPECT_EQ(PasteShape::validated({"curl", "Curl"}, std::nullopt), std::nullopt);
    EXPECT_EQ(PasteShape::validated({"$(", ")", "|", "&&", "||", ";", "&"}, std::nullopt),
              (Shape{"$(", ")", "|", "&&", "||", ";", "&"}));
    EXPECT_EQ(PasteShape::validated(Shape(25, kGap), std::nullopt), Shape(25, kGap));
    EXPECT_EQ(PasteShape::validated(Shape(26, kGap), std::nullopt), std::nullopt);
}

TEST(PasteShapeTables, Sizes) {
    EXPECT_EQ(PasteShape::programs().size(), 77u);
    EXPECT_EQ(PasteShape::curlValueOptions().size(), 55u);
    EXPECT_EQ(PasteShape::wgetValueOptions().size(), 62u);
    EXPECT_EQ(PasteShape::operators().size(), 7u);
}

}  // namespace
}  // namespace tarnu
