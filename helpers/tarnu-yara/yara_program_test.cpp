// The tarnu-yara program over real pipes: requests and data go in as
// frames, the test waits for each reply (blocking reads) and for the exit
// status.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yara/error.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include "core/foundation/sanitizer_build.h"
#include "helpers/tarnu-yara/yara_memory.h"
#include "tests/support/piped_child.h"
#include <vector>

extern char** environ;

namespace {

// One spawned helper process per object. With no arguments it runs in seal mode, since only the
// two flags select another mode.
struct Program : tarnu::testing::FramedChild {
    explicit Program(std::vector<std::string> args = {}) : FramedChild(withProgram(std::move(args))) {}

    // The program path goes in front, so a flag given as the first element of `args` arrives as
    // the child's first argument, the one that selects the mode. `args` is a copy, so the caller's
    // vector stays as it was.
    static std::vector<std::string> withProgram(std::vector<std::string> args) {
        args.insert(args.begin(), TARNU_YARA_PROGRAM);
        return args;
    }
};

// Both conditions hold for any data, so the cases over this source differ only in which names are
// listed and whether those are public.
const std::string twoRules = "rule a {condition:true} private rule b {condition:true}";

// Escapes just quote, backslash and newline: `a"b` becomes `"a\"b"`. Other bytes pass through raw,
// so a source with further control bytes would need more escapes here.
std::string jsonText(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            // Skips the push below; otherwise the raw newline would follow its own escape inside
            // the JSON string.
            continue;
        }
        out.push_back(c);
    }
    return out + "\"";
}

// An empty vector gives `[]`, and repeated names are kept, which the cases about duplicates depend
// on.
std::string list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t k = 0; k < names.size(); ++k) out += (k ? "," : "") + jsonText(names[k]);
    return out + "]";
}

std::string compileRequest(std::string_view source, const std::vector<std::string>& rules) {
    return R"({"op":"compile","source":)" + jsonText(source) + R"(,"rules":)" + list(rules) + "}";
}

// An absent `reply` means the process sent no further frame, which is how a refused request shows.
struct Answer {
    std::optional<std::string> reply;
    int status;
};

// Runs one request in a fresh process. The ready frame has to be read first, or it would be taken
// for the answer.
Answer compileOnce(const std::string& payload) {
    Program p({"--compile"});
    EXPECT_EQ(p.reply(), "ready");
    p.frame(payload);
    Answer a{p.reply(), 0};
    a.status = p.status();
    return a;
}

// Has to give the same text as `errorCode` in yara_rules.cpp, for example 7 as `E007`. The two
// agree for 0 to 999; outside that range the helper clamps or wraps the number and this does not.
std::string code(int number) {
    char text[8];
    std::snprintf(text, sizeof text, "E%03d", number);
    return text;
}

// Separates two kinds of failure: a well-formed request whose rules are unusable still gets a
// reply and status 0, while a malformed or oversized one gets no reply and status 76.
TEST(YaraCompile, AnswersPerRequest) {
    const std::string badSource = "rule a {condition:true}\nrule c {\n condition: }\n";
    const std::string syntax = R"({"ok":false,"code":")" + code(ERROR_SYNTAX_ERROR) + R"(","at":)" +
                               std::to_string(std::string("rule a {condition:true}\nrule c {\n").size()) + "}";
    // Limits are tested in pairs, the last accepted value and the first refused one: 524,288 and
    // 524,289 source bytes, 256 and 257 names. Repeated names are fine in this mode, though seal
    // and scan refuse them.
    struct Case {
        const char* name;
        std::string payload;
        std::optional<std::string> reply;
        int status;
    } cases[] = {
        {"public rule", compileRequest(twoRules, {"a"}), R"({"ok":true})", 0},
        {"private rule", compileRequest(twoRules, {"b"}), R"({"ok":false,"code":"not-public"})", 0},
        {"missing rule", compileRequest(twoRules, {"a", "z"}), R"({"ok":false,"code":"not-public"})", 0},
        {"no rules, repeated names", compileRequest(twoRules, {}), R"({"ok":true})", 0},
        {"repeated names", compileRequest(twoRules, {"a", "a"}), R"({"ok":true})", 0},
        {"syntax error at its line", compileRequest(badSource, {"a"}), syntax, 0},
        // What the engine side refuses is refused here too, should a source slip past that check.
        {"an include", compileRequest("include \"/etc/passwd\"\nrule a {condition:true}", {"a"}),
         R"({"ok":false,"code":")" + code(ERROR_SYNTAX_ERROR) + R"(","at":0})", 0},
        {"the console module", compileRequest("import \"console\"\nrule a {condition:true}", {"a"}),
         R"({"ok":false,"code":")" + code(ERROR_UNKNOWN_MODULE) + R"("})", 0},
        {"another module", compileRequest("import \"math\"\nrule a {condition:true}", {"a"}), R"({"ok":true})", 0},
        {"a global rule", compileRequest("global rule g {condition:true}\nrule a {condition:true}", {"a"}),
         R"({"ok":false,"code":")" + code(ERROR_INVALID_ARGUMENT) + R"("})", 0},
        {"array form", R"(["compile",)" + jsonText(twoRules) + R"(,["a"]])", R"({"ok":true})", 0},
        {"array form, private", R"( ["compile",)" + jsonText(twoRules) + R"(,["b"]] )",
         R"({"ok":false,"code":"not-public"})", 0},
        {"word as an object", R"({"rules":["a"],"source":)" + jsonText(twoRules) + R"(,"op":{"compile":null}})",
         R"({"ok":true})", 0},
        {"two-element array", R"(["compile",)" + jsonText(twoRules) + "]", std::nullopt, 76},
        {"four-element array", R"(["compile",)" + jsonText(twoRules) + R"(,[],[]])", std::nullopt, 76},
        {"extra key", R"({"op":"compile","source":"","rules":[],"x":1})", std::nullopt, 76},
        {"op twice", R"({"op":"compile","op":"compile","source":"","rules":[]})", std::nullopt, 76},
        {"missing key", R"({"op":"compile","source":""})", std::nullopt, 76},
        {"other word", R"(["scan","",[]])", std::nullopt, 76},
        {"word object with a value", R"([{"compile":1},"",[]])", std::nullopt, 76},
        {"trailing bytes", R"(["compile","",[]]x)", std::nullopt, 76},
        {"not an object", R"("compile")", std::nullopt, 76},
        {"only whitespace", "  ", std::nullopt, 76},
        {"bad UTF-8", "[\"compile\",\"\xC0\xAF\",[]]", std::nullopt, 76},
        {"rule name not a string", R"(["compile","",[1]])", std::nullopt, 76},
        {"source at its limit", compileRequest(std::string(524'288, ' '), {}), R"({"ok":true})", 0},
        {"source over its limit", compileRequest(std::string(524'289, ' '), {}), std::nullopt, 76},
        {"256 rules", compileRequest(twoRules, std::vector<std::string>(256, "a")), R"({"ok":true})", 0},
        {"257 rules", compileRequest(twoRules, std::vector<std::string>(257, "a")), std::nullopt, 76},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = compileOnce(c.payload);
        EXPECT_EQ(a.reply, c.reply);
        EXPECT_EQ(a.status, c.status);
    }
}

TEST(YaraCompile, EndOfInputEndsQuietly) {
    Program p({"--compile"});
    ASSERT_EQ(p.reply(), "ready");
    // Closing the input before any request is an orderly end with status 0, unlike a request that
    // arrives and is refused.
    p.closeInput();
    EXPECT_EQ(p.rest(), "");
    EXPECT_EQ(p.status(), 0);
}

// `symbols` is pasted in as raw JSON, not built from numbers, so that cases can send spellings
// such as `[03]`, `[3.0]` or `["3"]`.
std::string sealRequest(std::string_view source, const std::vector<std::string>& rules, std::string_view symbols) {
    return R"({"op":"seal","source":)" + jsonText(source) + R"(,"rules":)" + list(rules) + R"(,"symbols":)" +
           std::string(symbols) + "}";
}

// Rules over the data: `x` and `y` see "X" and "Y", `p` is private and
// sees "P", `u` is unlisted and sees "U", `many` counts every "m".
const std::string sealSource =
    "rule x {strings: $a = \"X\" condition: $a}\n"
    "rule y {strings: $a = \"Y\" condition: $a}\n"
    "private rule p {strings: $a = \"P\" condition: $a}\n"
    "rule u {strings: $a = \"U\" condition: $a}\n"
    "rule many {strings: $a = \"m\" condition: #a > 100000}\n"
    "rule empty {condition: filesize == 0}\n";

// `bytes` holds everything after the ready frame, so comparing it also shows that nothing follows
// the verdict byte.
struct Verdict {
    std::string bytes;
    int status;
};

Verdict sealOnce(const std::vector<std::string>& args, const std::string& request, const std::optional<std::string>& data) {
    Program p(args);
    EXPECT_EQ(p.reply(), "ready");
    p.frame(request);
    // An absent `data` sends no frame at all, while an empty string sends an empty frame. The
    // first ends in status 76, the second is scanned as a buffer of size 0.
    if (data) p.frame(*data);
    p.closeInput();
    Verdict v{p.rest(), 0};
    v.status = p.status();
    return v;
}

TEST(YaraSeal, JudgesOneBuffer) {
    // Pairs `y` with 3 and `x` with 9. The list puts `y` first although the source defines `x`
    // first, so data holding both must give 3, which shows that list order decides.
    const std::string xy = sealRequest(sealSource, {"y", "x"}, "[3,9]");
    // Byte 0 stands for a finished scan without a listed match, byte 1 for a source, rule list or
    // scan that gave no usable answer. The cap counts patterns of unlisted rules too: 10,000 times
    // "m" turns the verdict to 1 although `x` matched and the condition of `many` is false, while
    // 9,999 leaves it at 9.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string request;
        std::optional<std::string> data;
        std::string bytes;
        int status;
    } cases[] = {
        {"first listed of two matches", {}, xy, "..X..Y..", "\x03", 0},
        {"the other listed one alone", {}, xy, "..X..", "\x09", 0},
        {"unknown argument is seal", {"--other"}, xy, "X", "\x09", 0},
        {"flag as second argument is seal", {"x", "--compile"}, xy, "Y", "\x03", 0},
        {"escaped rule name", {}, R"({"symbols":[6],"rules":["\u0078"],"op":"seal","source":)" + jsonText(sealSource) + "}",
         "X", "\x06", 0},
        {"array form", {}, "[\"seal\"," + jsonText(sealSource) + ",[\"x\"],[{\"x\":0}]]", "X", "", 76},
        {"array form with symbols", {}, "[{\"seal\":null}," + jsonText(sealSource) + ",[\"x\"],[15]]", "X", "\x0f", 0},
        {"only unlisted and private rules match", {}, xy, "UP", std::string(1, '\0'), 0},
        {"a listed private rule", {}, sealRequest(sealSource, {"x", "p"}, "[3,4]"), "X", "\x01", 0},
        {"a listed missing rule", {}, sealRequest(sealSource, {"x", "zz"}, "[3,4]"), "X", "\x01", 0},
        {"source does not compile", {}, sealRequest("rule {", {"x"}, "[3]"), "X", "\x01", 0},
        {"empty data", {}, sealRequest(sealSource, {"empty"}, "[7]"), "", "\x07", 0},
        // The file-type module reads its database from disk, which the
        // sandbox refuses: the scan fails.
        {"a module that needs files", {},
         sealRequest("import \"magic\"\nrule m {condition: magic.type() contains \"text\"}\nrule t {condition: true}",
                     {"m", "t"}, "[3,4]"),
         "hello text", "\x01", 0},
        {"a pattern at the match cap", {}, xy, "X" + std::string(10'000, 'm'), "\x01", 0},
        {"a pattern just below the cap", {}, xy, "X" + std::string(9'999, 'm'), "\x09", 0},
        {"symbol 16, no data read", {}, sealRequest(sealSource, {"x"}, "[16]"), std::nullopt, "", 76},
        {"symbol 1", {}, sealRequest(sealSource, {"x"}, "[1]"), std::nullopt, "", 76},
        {"symbol 0", {}, sealRequest(sealSource, {"x"}, "[0]"), std::nullopt, "", 76},
        {"symbol 256", {}, sealRequest(sealSource, {"x"}, "[256]"), std::nullopt, "", 76},
        {"symbol with a fraction", {}, sealRequest(sealSource, {"x"}, "[3.0]"), std::nullopt, "", 76},
        {"symbol with an exponent", {}, sealRequest(sealSource, {"x"}, "[3e0]"), std::nullopt, "", 76},
        {"negative symbol", {}, sealRequest(sealSource, {"x"}, "[-3]"), std::nullopt, "", 76},
        {"symbol with a leading zero", {}, sealRequest(sealSource, {"x"}, "[03]"), std::nullopt, "", 76},
        {"symbol as a string", {}, sealRequest(sealSource, {"x"}, "[\"3\"]"), std::nullopt, "", 76},
        {"fewer symbols", {}, sealRequest(sealSource, {"x", "y"}, "[3]"), std::nullopt, "", 76},
        {"a name twice", {}, sealRequest(sealSource, {"x", "x"}, "[3,4]"), std::nullopt, "", 76},
        {"no rules", {}, sealRequest(sealSource, {}, "[]"), std::nullopt, "", 76},
        {"257 rules", {}, sealRequest(sealSource, std::vector<std::string>(257, "x"), "[]"), std::nullopt, "", 76},
        {"wrong word", {}, R"({"op":"scan","source":"","rules":["x"],"symbols":[3]})", std::nullopt, "", 76},
        {"no data frame", {}, xy, std::nullopt, "", 76},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict v = sealOnce(c.args, c.request, c.data);
        EXPECT_EQ(v.bytes, c.bytes);
        EXPECT_EQ(v.status, c.status);
    }
}

TEST(YaraSeal, TwoHundredFiftySixRulesAreAccepted) {
    std::string source;
    std::vector<std::string> names;
    std::string symbols = "[";
    for (int k = 0; k < 256; ++k) {
        names.push_back("r" + std::to_string(k));
        source += "rule r" + std::to_string(k) + " {condition: false}\n";
        // The explicit `std::string` is needed because two C strings cannot be joined with `+`.
        // Every rule gets the same symbol, so symbols may repeat where names may not.
        symbols += std::string(k ? "," : "") + "5";
    }
    source += "rule last {condition: true}\n";
    // Replaces `r255` in the list, which keeps it at 256 names. Only `last` is true, so verdict 5
    // is reached only if the final entry of a full list is looked at.
    names.back() = "last";
    const Verdict v = sealOnce({}, sealRequest(source, names, symbols + "]"), "data");
    EXPECT_EQ(v.bytes, "\x05");
    EXPECT_EQ(v.status, 0);
}

TEST(YaraSeal, EndOfInputBeforeTheRequestEndsQuietly) {
    Program p;
    ASSERT_EQ(p.reply(), "ready");
    p.closeInput();
    EXPECT_EQ(p.rest(), "");
    EXPECT_EQ(p.status(), 0);
}

// Status 75 marks the deadline, as opposed to 76 when the input closes without a data frame.
// `rest` blocks until the process ends, so this test takes as long as the deadline.
TEST(YaraSeal, DataThatNeverComesEndsAtTheDeadline) {
    Program p;
    ASSERT_EQ(p.reply(), "ready");
    p.frame(sealRequest(sealSource, {"x"}, "[3]"));
    // The input stays open: only the deadline can end the process.
    EXPECT_EQ(p.rest(), "");
    EXPECT_EQ(p.status(), 75);
}

// Has no symbols, as scan replies carry rule names; a fourth field is refused in this mode.
std::string scanRequest(std::string_view source, const std::vector<std::string>& rules) {
    return R"({"op":"scan","source":)" + jsonText(source) + R"(,"rules":)" + list(rules) + "}";
}

// One process loads the rules once and then answers frame after frame. The request lists `y`
// before `x`, against their order in the source, so the replies show that the list sets the order.
TEST(YaraScan, AnswersEveryDataFrameInListOrder) {
    Program p({"--scan"});
    ASSERT_EQ(p.reply(), "ready");
    p.frame(scanRequest(sealSource, {"y", "x"}));
    ASSERT_EQ(p.reply(), R"({"ok":true})");
    // The order of the frames matters: ordinary ones follow the two saturated ones, to show that
    // saturation belongs to a single scan and is not carried into the next.
    const struct {
        const char* name;
        std::string data;
        std::string reply;
    } frames[] = {
        {"both, in list order", "X..Y", R"({"matched":["y","x"]})"},
        {"one", "..X", R"({"matched":["x"]})"},
        {"only unlisted and private rules", "UP", R"({"matched":[]})"},
        {"saturated", "XY" + std::string(10'000, 'm'), R"({"unfinished":"saturated"})"},
        {"stopped at the engine's own limit", std::string(1'100'000, 'm'), R"({"unfinished":"saturated"})"},
        {"empty data", "", R"({"matched":[]})"},
        {"after saturation", "Y", R"({"matched":["y"]})"},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.name);
        p.frame(f.data);
        // Each reply is read before the next frame is sent, so every answer is tied to its own
        // data.
        EXPECT_EQ(p.reply(), f.reply);
    }
    p.closeInput();
    EXPECT_EQ(p.rest(), "");
    EXPECT_EQ(p.status(), 0);
}

// A load failure names its code under `error` and gives no offset, even for a syntax error, where
// compile mode answers with `code` and `at`.
TEST(YaraScan, LoadFailuresAndRefusedRequests) {
    std::vector<std::string> tooMany;
    // The names are all different, so the refusal must come from their number and not from a
    // duplicate. None is in the source either, so without the limit the reply would be
    // "not-public".
    for (int k = 0; k < 4097; ++k) tooMany.push_back("r" + std::to_string(k));
    struct Case {
        const char* name;
        std::string request;
        std::optional<std::string> reply;
        int status;
    } cases[] = {
        {"does not compile", scanRequest("rule x {\ncondition: }", {"x"}),
         R"({"ok":false,"error":")" + code(ERROR_SYNTAX_ERROR) + R"("})", 0},
        {"private rule", scanRequest(sealSource, {"x", "p"}), R"({"ok":false,"error":"not-public"})", 0},
        {"missing rule", scanRequest(sealSource, {"zz"}), R"({"ok":false,"error":"not-public"})", 0},
        {"4,097 rules", scanRequest(sealSource, tooMany), std::nullopt, 76},
        {"no rules", scanRequest(sealSource, {}), std::nullopt, 76},
        {"a name twice", scanRequest(sealSource, {"x", "x"}), std::nullopt, 76},
        {"source over its limit", scanRequest(std::string(1'048'577, ' '), {"x"}), std::nullopt, 76},
        {"symbols are not a field here", R"(["scan","",["x"],[3]])", std::nullopt, 76},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program p({"--scan"});
        ASSERT_EQ(p.reply(), "ready");
        p.frame(c.request);
        EXPECT_EQ(p.reply(), c.reply);
        p.closeInput();
        EXPECT_EQ(p.status(), c.status);
    }
}

// The peak resident size of a running process, in KiB ("VmHWM").
long peakResidentKiB(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    // Stays -1 if the line is not found, the same result as when the file cannot be opened.
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

TEST(YaraScan, ManyPatternsMatchingEverywhereStopAtTheCap) {
    // A hundred patterns that each match at every byte: recorded to the
    // engine's own limit, they would take gigabytes.
    std::string source = "rule many { strings:";
    // The identifiers differ but the text is the same, so every "a" in the data counts once for
    // each of the hundred patterns.
    for (int k = 0; k < 100; ++k) source += " $s" + std::to_string(k) + " = \"a\"";
    source += " condition: any of them }";
    Program p({"--scan"});
    ASSERT_EQ(p.reply(), "ready");
    p.frame(scanRequest(source, {"many"}));
    ASSERT_EQ(p.reply(), R"({"ok":true})");
    // Taken after the load reply, so that memory used for compiling is already in the peak and the
    // later difference shows what the scan added.
    const long before = peakResidentKiB(p.pid());
    // 4 MiB is 4,194,304 offsets for each pattern, well past the million matches at which the
    // engine itself would stop.
    p.frame(std::string(4 << 20, 'a'));
    EXPECT_EQ(p.reply(), R"({"unfinished":"saturated"})");
    // A hundred patterns at the cap hold a million small matches (some 70
    // MiB), far from the gigabyte that recording to the engine's limit takes.
    const long grown = peakResidentKiB(p.pid()) - before;
    EXPECT_LT(grown, 192 * 1024) << grown << " KiB";
    // The same process must still answer normally after a scan that was cut short.
    p.frame("b");
    EXPECT_EQ(p.reply(), R"({"matched":[]})");
    p.closeInput();
    EXPECT_EQ(p.status(), 0);
}

TEST(YaraScan, AReplyOverItsSizeLimitIsSentAsFailed) {
    // 4,096 matching rules with long names give a list far over 65,536 bytes.
    std::string source;
    std::vector<std::string> names;
    // 4,096 is the longest list accepted. The fixed part of each name is 24 bytes, so the names
    // alone come to at least 98,304 bytes, before digits, quotes and commas.
    for (int k = 0; k < 4096; ++k) {
        names.push_back("a_rather_long_rule_name_" + std::to_string(k));
        source += "rule " + names.back() + " {condition: true}\n";
    }
    Program p({"--scan"});
    ASSERT_EQ(p.reply(), "ready");
    p.frame(scanRequest(source, names));
    // The load succeeds, so the "failed" below can only concern the scan's reply.
    ASSERT_EQ(p.reply(), R"({"ok":true})");
    p.frame("data");
    EXPECT_EQ(p.reply(), R"({"unfinished":"failed"})");
    p.closeInput();
    EXPECT_EQ(p.status(), 0);
}

}  // namespace

namespace {

// The "Max address space" soft and hard values of a running process.
std::string addressSpaceLimit(pid_t pid) {
    // Gives both values as one text, for example "1610612736 1610612736" for the 1,536 MiB of scan
    // mode, and an empty string if the file cannot be opened.
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/limits").c_str(), "r");
    if (!f) return "";
    char line[256];
    std::string out;
    while (std::fgets(line, sizeof line, f)) {
        std::string text(line);
        // `rfind` from position 0 is a prefix test. The prefix is 17 characters long, hence the
        // offset at which the values are parsed below.
        if (text.rfind("Max address space", 0) != 0) continue;
        char soft[32], hard[32];
        if (std::sscanf(text.c_str() + 17, "%31s %31s", soft, hard) == 2) out = std::string(soft) + " " + hard;
    }
    std::fclose(f);
    return out;
}

}  // namespace

TEST(YaraLimits, EveryModeRunsUnderItsAddressSpaceCeiling) {
#if defined(TARNU_ASAN_BUILD) || defined(TARNU_TSAN_BUILD)
    GTEST_SKIP() << "sanitizer builds reserve their shadow memory up front and keep no ceiling";
#endif
    const struct {
        std::vector<std::string> args;
        tarnu::yara::Mode mode;
    } cases[] = {
        {{"--compile"}, tarnu::yara::Mode::compile},
        {{}, tarnu::yara::Mode::seal},
        {{"--scan"}, tarnu::yara::Mode::scan},
    };
    for (const auto& c : cases) {
        Program p(c.args);
        // Waiting for the ready frame makes sure the ceiling is already in place when the limits
        // are read.
        ASSERT_EQ(p.reply(), "ready");
        const std::string limit = std::to_string(tarnu::yara::memoryLimit(c.mode));
        // The hard limit must match as well, since a process may raise its soft limit up to the
        // hard one.
        EXPECT_EQ(addressSpaceLimit(p.pid()), limit + " " + limit) << static_cast<int>(c.mode);
        p.closeInput();
        EXPECT_EQ(p.status(), 0);
    }
    EXPECT_LE(tarnu::yara::memoryLimit(tarnu::yara::Mode::scan), 2048ULL << 20);
}
