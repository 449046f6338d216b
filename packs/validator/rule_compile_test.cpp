/*
 * Runs both compile checks against small shell scripts that play the helper and send a prepared
 * reply, so each shape of answer can be tried without a real rule compiler. helper() writes the
 * script and its output, the check starts it as it would a real program, and refusal() turns the
 * result into text for comparison. The cases cover passes, quoted refusals, malformed replies, a
 * missing or silent helper and requests above the caps.
 */
#include "packs/validator/rule_compile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helperkit/frame_codec.h"
#include "packs/format/pack_error.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

// The cap of 1 GiB is far above these payloads; value() throws if encoding is refused.
std::string frame(const std::string& payload) { return FrameCodec::encode(payload, 1 << 30).value(); }

// A helper that writes the ready frame and `output`, marks that it ran and
// then reads its input to the end (or sleeps, never answering).
std::filesystem::path helper(const testing::TempDir& dir, const std::string& name, const std::string& output,
                             bool silent = false) {
    // The ready frame is taken during start-up: exchange() itself reads just one frame, the reply.
    dir.write(name + ".out", frame("ready") + output);
    const auto program = dir / name;
    // Draining the input lets the request be written in full, and exec puts the last program in
    // the shell's place, so killing the child ends the sleep too. The stream is a temporary that
    // closes at the semicolon, so the script is complete before it is started.
    std::ofstream(program) << "#!/bin/sh\n: > '" << (dir / (name + ".ran")).string() << "'\n/bin/cat '"
                           << (dir / (name + ".out")).string() << "'\n"
                           << (silent ? "exec /bin/sleep 30\n" : "exec /bin/cat > /dev/null\n");
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    return program;
}

template <typename F>
std::string refusal(F&& check) {
    try {
        check();
    } catch (const PackError& error) {
        return error.description();
    }
    return "ok";
}

// Each name carries its index: 3 is the last valid one and 4 is out of range.
const std::vector<RegexRule> kRules{{"r0", "a"}, {"r1", "b"}, {"r2", "c"}, {"r3", "d"}};

TEST(RuleCompile, RegexReplies) {
    testing::TempDir dir;
    const std::string unfinished = "regex: resource (tarnu-regex could not finish checking it)";
    struct Case {
        std::string reply;
        std::string expected;
    };
    // Replies that contradict themselves or carry a bad index or word end as unfinished, whereas a
    // null member and an unknown one are tolerated.
    const Case cases[] = {
        {R"({"ok":true})", "ok"},
        {R"({"ok":true,"errors":[]})", unfinished},
        {R"({"ok":true,"set":"set-too-big"})", unfinished},
        {R"({"ok":false})", unfinished},
        {R"({"ok":false,"errors":[]})", unfinished},
        {R"({"ok":false,"set":"set-too-big"})", "regex: malformedRule (the set does not compile in tarnu-regex (set-too-big))"},
        {R"({"ok":false,"errors":[{"index":3,"reason":"parse"},{"index":1,"reason":"nfa-too-big"}]})",
         "regex: malformedRule (rule r1 does not compile in tarnu-regex (nfa-too-big))"},
        {R"({"ok":false,"errors":[{"index":4,"reason":"parse"}]})", unfinished},
        {R"({"ok":false,"errors":[{"index":-1,"reason":"parse"}]})", unfinished},
        {R"({"ok":false,"errors":[{"index":0,"reason":"two words"}]})", unfinished},
        {R"({"ok":false,"errors":[{"index":0,"reason":"a.b"}]})", unfinished},
        {R"({"ok":false,"errors":[{"index":0,"reason":")" + std::string(41, 'x') + R"("}]})", unfinished},
        {R"({"ok":false,"set":"a b","errors":[{"index":0,"reason":"parse"}]})", unfinished},
        {R"({"ok":false,"set":null,"errors":[{"index":0,"reason":"parse"}],"extra":1})",
         "regex: malformedRule (rule r0 does not compile in tarnu-regex (parse))"},
        {R"({"ok":"yes"})", unfinished},
        {"[true]", unfinished},
        {"not json", unfinished},
    };
    // Numbers the scripts, so that each case has its own program and output file.
    int n = 0;
    for (const auto& c : cases) {
        const auto program = helper(dir, "h" + std::to_string(n++), frame(c.reply));
        EXPECT_EQ(refusal([&] { RuleCompile::checkRegex(kRules, "regex", program, 2.0); }), c.expected) << c.reply;
    }
}

TEST(RuleCompile, NoHelperLateAnswersAndOversizedRequests) {
    testing::TempDir dir;
    EXPECT_EQ(refusal([&] { RuleCompile::checkRegex(kRules, "regex", std::nullopt, 2.0); }),
              "regex: resource (tarnu-regex is unavailable)");
    const std::vector<SealedSources::YaraSource::Piece> pieces{{"rules/a.yar", 0, "rule a { condition: true }"}};
    EXPECT_EQ(refusal([&] { RuleCompile::checkYara(pieces, pieces[0].bytes, {"a"}, std::nullopt, 2.0); }),
              "rules/a.yar: resource (tarnu-yara is unavailable)");

    // Sends the ready frame and then sleeps for 30 seconds, so the budget of 0.3 runs out while
    // the reply is awaited.
    const auto silent = helper(dir, "silent", "", true);
    EXPECT_EQ(refusal([&] { RuleCompile::checkYara(pieces, pieces[0].bytes, {"a"}, silent, 0.3); }),
              "rules/a.yar: resource (tarnu-yara could not finish checking it)");

    const auto ok = helper(dir, "ok", frame(R"({"ok":true})"));
    // The pattern alone is as long as regexRequestCap, so the JSON around it takes the request
    // over. This helper would answer ok, so the refusal comes from the size.
    const std::vector<RegexRule> big{{"r0", std::string(2'097'152, 'a')}};
    EXPECT_EQ(refusal([&] { RuleCompile::checkRegex(big, "regex", ok, 2.0); }),
              "regex: resource (tarnu-regex could not finish checking it)");
    const std::string source(1'048'576, ' ');
    EXPECT_EQ(refusal([&] { RuleCompile::checkYara(pieces, source, {"a"}, ok, 2.0); }),
              "rules/a.yar: resource (tarnu-yara could not finish checking it)");
    // The same helper passes a small source, which shows that the refusal above was not its doing.
    EXPECT_EQ(refusal([&] { RuleCompile::checkYara(pieces, pieces[0].bytes, {"a"}, ok, 2.0); }), "ok");
}

TEST(RuleCompile, YaraReplies) {
    testing::TempDir dir;
    const std::string first = "rule a { condition: true }";
    const std::string second = "rule b { condition: true }\nrule c_d { condition: false }";
    // The first text has 26 bytes and one newline joins the files, so the second starts at 27.
    const std::vector<SealedSources::YaraSource::Piece> pieces{
        {"rules/a.yar", 0, first}, {"rules/b.yar", static_cast<std::int64_t>(first.size()) + 1, second}};
    const std::string source = first + "\n" + second;
    // 27 for the second file plus 27 within it gives 54. The syntax case adds 12 and so points at
    // 66, byte 39 of that file and inside the body of c_d, which the refusal spells c-d.
    const auto cStarts = static_cast<std::int64_t>(first.size() + 1 + second.find("rule c_d"));
    const std::string unfinished = "rules/a.yar: resource (tarnu-yara could not finish checking it)";
    struct Case {
        std::string reply;
        std::string expected;
    };
    // Offset 3 lies in the first file, so rule a is named; -5 lies before both files, so only the
    // first file is.
    const Case cases[] = {
        {R"({"ok":true})", "ok"},
        {R"({"ok":true,"code":"x"})", unfinished},
        {R"({"ok":false})", unfinished},
        {R"({"ok":false,"code":"not public"})", unfinished},
        {R"({"ok":false,"code":"not-public"})", "rules/a.yar: malformedRule (it does not compile in tarnu-yara (not-public))"},
        {R"({"ok":false,"code":"syntax","at":)" + std::to_string(cStarts + 12) + "}",
         "rules/b.yar: malformedRule (rule c-d does not compile in tarnu-yara (syntax))"},
        {R"({"ok":false,"code":"syntax","at":3})", "rules/a.yar: malformedRule (rule a does not compile in tarnu-yara (syntax))"},
        {R"({"ok":false,"code":"syntax","at":-5})", "rules/a.yar: malformedRule (it does not compile in tarnu-yara (syntax))"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto program = helper(dir, "y" + std::to_string(n++), frame(c.reply));
        EXPECT_EQ(refusal([&] { RuleCompile::checkYara(pieces, source, {"a", "b", "c_d"}, program, 2.0); }), c.expected)
            << c.reply;
    }
}

}  // namespace
}  // namespace tarnu
