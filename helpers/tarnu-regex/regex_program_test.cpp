// The tarnu-regex program over real pipes: requests go in as frames, the
// test waits for each reply frame (blocking reads) and for the exit status.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include "tests/support/piped_child.h"

extern char** environ;

namespace {

// Each test or table case builds its own Program, so a set loaded in one process cannot affect the
// next case.
struct Program : tarnu::testing::FramedChild {
    Program() : FramedChild({TARNU_REGEX_PROGRAM}) {}
};

// Builds a match request from view lengths alone: {2, 1} gives {"op":"match","views":["aa","a"]}.
// The letter needs no JSON escape, so the length in the text is the length of the view.
std::string viewsOf(const std::vector<std::size_t>& lengths) {
    std::string s = R"({"op":"match","views":[)";
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        if (k) s += ",";
        s += "\"" + std::string(lengths[k], 'a') + "\"";
    }
    return s + "]}";
}

// A failed load is an ordinary reply, not a fault: the valid pattern 0 is left out of the errors,
// and closing the input afterwards still ends with status 0.
TEST(RegexProgram, LoadReportsEveryFailingPatternAndStaysForClose) {
    Program p;
    ASSERT_EQ(p.reply(), "ready");
    // The delimiter j is needed because "(a)" contains a parenthesis followed by a quote, which
    // would end a plain raw string.
    p.frame(R"j({"op":"load","patterns":["ab+c","(a)","a*"]})j");
    EXPECT_EQ(p.reply(),
              R"({"ok":false,"errors":[{"index":1,"reason":"capture-group"},{"index":2,"reason":"matches-empty"}]})");
    p.closeInput();
    EXPECT_EQ(p.rest(), "");
    EXPECT_EQ(p.status(), 0);
}

TEST(RegexProgram, LoadThenMatchAnswersPerView) {
    Program p;
    ASSERT_EQ(p.reply(), "ready");
    // The doubled backslash is a JSON escape, so the helper compiles \x41, which matches the "A"
    // of the second view.
    p.frame(R"({"op":"load","patterns":["ab+c","\\x41"]})");
    EXPECT_EQ(p.reply(), R"({"ok":true})");
    p.frame(R"({"op":"match","views":["xxabbc","A",""]})");
    // Hits are listed by view and hold pattern indexes; the empty view keeps its place with an
    // empty list.
    EXPECT_EQ(p.reply(), R"({"hits":[[0],[1],[]],"incomplete":false})");
    p.frame(R"({"op":"match","views":[]})");
    EXPECT_EQ(p.reply(), R"({"hits":[],"incomplete":false})");
    p.closeInput();
    EXPECT_EQ(p.status(), 0);
}

TEST(RegexProgram, ByteBudgetSkipsTheFifthLargeViewButNotASmallerSixth) {
    Program p;
    ASSERT_EQ(p.reply(), "ready");
    p.frame(R"({"op":"load","patterns":["a"]})");
    EXPECT_EQ(p.reply(), R"({"ok":true})");
    // The first four views add up to 240000 bytes. The fifth would make 300000 and is skipped,
    // while the sixth brings the scanned total to 260000 and still fits, so one skipped view does
    // not end the scan.
    p.frame(viewsOf({60000, 60000, 60000, 60000, 60000, 20000}));
    // A skipped view looks like one without hits; only `incomplete` tells the parent that
    // something was left unscanned.
    EXPECT_EQ(p.reply(), R"({"hits":[[0],[0],[0],[0],[],[0]],"incomplete":true})");
    p.closeInput();
    EXPECT_EQ(p.status(), 0);
}

TEST(RegexProgram, SealAnswersTheSymbolOfTheLowestMatchingPattern) {
    Program p;
    ASSERT_EQ(p.reply(), "ready");
    p.frame(R"({"op":"seal","patterns":["foo","bar"],"symbols":[5,7]})");
    // "bar" comes first in the data, but "foo" has the lower index, so its symbol 5 wins over 7.
    p.frame("barfoo");
    // The verdict is a bare byte without a length prefix, so it is read with rest() and not with
    // reply().
    EXPECT_EQ(p.rest(), std::string(1, '\x05'));
    EXPECT_EQ(p.status(), 0);
}

TEST(RegexProgram, SealVerdicts) {
    struct Case {
        const char* request;
        std::string data;
        char verdict;
    };
    // The last case uses the array form with null in the place of the views. Both of its patterns
    // occur in "yx", and the answer is 2, the symbol of pattern 0, although "y" stands first in
    // the data.
    const Case cases[] = {
        {R"({"op":"seal","patterns":["foo"],"symbols":[9]})", "no match here", 0},
        {R"({"op":"seal","patterns":[],"symbols":[]})", "anything", 0},
        // A set that does not compile cannot judge; its data is still read.
        {R"({"op":"seal","patterns":["a*"],"symbols":[3]})", "aaa", 1},
        {R"(["seal",["x","y"],null,[2,15]])", "yx", 2},
    };
    for (const auto& c : cases) {
        Program p;
        ASSERT_EQ(p.reply(), "ready");
        p.frame(c.request);
        p.frame(c.data);
        EXPECT_EQ(p.rest(), std::string(1, c.verdict)) << c.request;
        EXPECT_EQ(p.status(), 0) << c.request;
    }
}

TEST(RegexProgram, SealFaultsEndWithStatus76AndNoVerdict) {
    {
        Program p;
        ASSERT_EQ(p.reply(), "ready");
        p.frame(R"({"op":"seal","patterns":["foo"],"symbols":[5]})");
        // The end of input falls between two frames, which is clean while waiting for a request
        // but a fault once a seal is owed its data.
        p.closeInput();
        EXPECT_EQ(p.rest(), "");
        EXPECT_EQ(p.status(), 76);
    }
    {
        Program p;
        ASSERT_EQ(p.reply(), "ready");
        p.frame(R"({"op":"seal","patterns":["foo"],"symbols":[5]})");
        // No payload follows and the input stays open, so the child has to give up on the
        // announced length alone.
        p.send(std::string("\x00\x80\x00\x01", 4));  // 8 MiB and one byte announced
        EXPECT_EQ(p.rest(), "");
        EXPECT_EQ(p.status(), 76);
    }
}

// Requests out of order or malformed end the process with 76 and no reply.
TEST(RegexProgram, FaultsOfTheRequestsEndWithStatus76) {
    // In each run only the last request is at fault; those before it are answered, even a load
    // whose pattern does not compile. The final run sends an empty frame, which is a payload of no
    // bytes and not the end of the input.
    const std::vector<std::vector<std::string>> runs = {
        {R"({"op":"load","patterns":["a"]})", R"({"op":"load","patterns":["a"]})"},
        {R"({"op":"load","patterns":["("]})", R"({"op":"load","patterns":["a"]})"},
        {R"({"op":"load","patterns":["("]})", R"({"op":"match","views":["a"]})"},
        {R"({"op":"match","views":["a"]})"},
        {R"({"op":"load","patterns":["a"]})", R"({"op":"seal","patterns":["a"],"symbols":[2]})"},
        {R"({"op":"load","patterns":["a"],"views":[]})"},
        {R"({"op":"load","patterns":["a"],"extra":1})"},
        {R"({"op":"load","patterns":["a"],"op":"load"})"},
        {R"({"op":"load","patterns":["a",]})"},
        {R"({"op":"load","patterns":["a"]} x)"},
        {R"({"op":"seal","patterns":["a"],"symbols":[16]})"},
        {""},
    };
    for (const auto& run : runs) {
        Program p;
        ASSERT_EQ(p.reply(), "ready");
        std::size_t replies = 0;
        for (const auto& r : run) p.frame(r);
        p.closeInput();
        while (p.reply()) ++replies;
        // One reply for each request before the faulty one, and none for that one.
        EXPECT_EQ(replies, run.size() - 1) << run.back();
        EXPECT_EQ(p.status(), 76) << run.back();
    }
}

TEST(RegexProgram, InputEndingInsideALengthPrefixIs76AndAtABoundaryIs0) {
    {
        Program p;
        ASSERT_EQ(p.reply(), "ready");
        p.closeInput();
        EXPECT_EQ(p.status(), 0);
    }
    {
        Program p;
        ASSERT_EQ(p.reply(), "ready");
        // Two of the four prefix bytes: the input ends inside a frame, unlike the first block,
        // where it ends before one begins.
        p.send(std::string("\x00\x00", 2));
        p.closeInput();
        EXPECT_EQ(p.status(), 76);
    }
    {
        Program p;
        ASSERT_EQ(p.reply(), "ready");
        p.frame(R"({"op":"load","patterns":null,"views":null})");  // patterns missing
        p.closeInput();
        EXPECT_EQ(p.status(), 76);
    }
}

TEST(RegexProgram, EveryReasonWordOverTheWire) {
    struct Case {
        std::string patterns;
        std::string reply;
    };
    // The expected reply for a load of a single pattern that fails, hence index 0.
    auto one = [](const char* word) {
        return std::string(R"({"ok":false,"errors":[{"index":0,"reason":")") + word + "\"}]}";
    };
    std::string many = "[";
    // 65 patterns of one byte each, so only their number can be at fault.
    for (int k = 0; k < 65; ++k) many += k ? ",\"a\"" : "\"a\"";
    many += "]";
    std::string aggregate = "[";
    // 33 patterns of 2000 bytes make 66000 in all, while each is shorter than the 2049 bytes of
    // the pattern-too-long case, so only the sum is refused.
    for (int k = 0; k < 33; ++k) aggregate += (k ? ",\"" : "\"") + std::string(2000, 'a') + "\"";
    aggregate += "]";
    std::string big = "[";
    // Each pattern is acceptable alone, as a count of 1000 is allowed and 1001 is not; the reply
    // therefore names the set and no index.
    for (int k = 0; k < 8; ++k) big += k ? ",\"[ab]{1000}[ab]{1000}[ab]{1000}[ab]{1000}\"" : "\"[ab]{1000}[ab]{1000}[ab]{1000}[ab]{1000}\"";
    big += "]";
    // The patterns are spliced in as JSON text, so escapes are undone once before compiling:
    // "a\tb" holds a real tab, reported as non-ascii, and "\\pL" becomes \pL. The first three
    // cases fail as a set, the others as pattern 0.
    const Case cases[] = {
        {many, R"({"ok":false,"set":"too-many-patterns"})"},
        {aggregate, R"({"ok":false,"set":"aggregate-too-long"})"},
        {big, R"({"ok":false,"set":"set-too-big"})"},
        {"[\"" + std::string(2049, 'a') + "\"]", one("pattern-too-long")},
        {R"(["a\tb"])", one("non-ascii")},
        {"[\"" + std::string(40, '[') + "\"]", one("nest-limit")},
        {R"(["a{"])", one("parse")},
        {R"(["(?u)a"])", one("unicode-flag")},
        {R"(["(?x)a"])", one("x-flag")},
        {R"(["\\pL"])", one("unicode-class")},
        {R"j(["(?P<n>a)"])j", one("capture-group")},
        {R"(["a{1001}"])", one("repetition-too-large")},
        {R"(["a|"])", one("matches-empty")},
        {R"(["(?:a{1000}){1000}"])", one("nfa-too-big")},
    };
    // A process answers only one load, even a failed one, so each case needs a new child.
    for (const auto& c : cases) {
        Program p;
        ASSERT_EQ(p.reply(), "ready");
        p.frame(R"({"op":"load","patterns":)" + c.patterns + "}");
        EXPECT_EQ(p.reply(), c.reply) << c.patterns.substr(0, 40);
        p.closeInput();
        EXPECT_EQ(p.status(), 0);
    }
}

}  // namespace
