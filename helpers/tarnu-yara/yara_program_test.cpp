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
#include <vector>

extern char** environ;

namespace {

class Program {
public:
    explicit Program(std::vector<std::string> args = {}) {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<char*> argv{const_cast<char*>(TARNU_YARA_PROGRAM)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        args_ = std::move(args);
        EXPECT_EQ(posix_spawn(&pid_, TARNU_YARA_PROGRAM, &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~Program() {
        if (to_ >= 0) close(to_);
        close(from_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t w = write(to_, bytes.data(), bytes.size());
            if (w <= 0) return;  // the program may have ended already
            bytes.remove_prefix(static_cast<std::size_t>(w));
        }
    }
    void frame(std::string_view payload) {
        const auto n = static_cast<std::uint32_t>(payload.size());
        const char head[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                              static_cast<char>(n)};
        send(std::string_view(head, 4));
        send(payload);
    }
    void closeInput() {
        close(to_);
        to_ = -1;
    }
    std::string exactly(std::size_t n) {
        std::string got(n, '\0');
        std::size_t have = 0;
        while (have < n) {
            const ssize_t r = read(from_, got.data() + have, n - have);
            if (r <= 0) break;
            have += static_cast<std::size_t>(r);
        }
        got.resize(have);
        return got;
    }
    // The next reply frame, or absent when the output ends first.
    std::optional<std::string> reply() {
        const std::string head = exactly(4);
        if (head.size() != 4) return std::nullopt;
        std::uint32_t n = 0;
        for (unsigned char c : head) n = (n << 8) | c;
        std::string body = exactly(n);
        if (body.size() != n) return std::nullopt;
        return body;
    }
    // Everything left on the output, then the exit status.
    std::string rest() { return exactly(1 << 20); }
    int status() {
        int st = 0;
        waitpid(pid_, &st, 0);
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

private:
    std::vector<std::string> args_;
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    bool reaped_ = false;
};

const std::string twoRules = "rule a {condition:true} private rule b {condition:true}";

std::string jsonText(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    return out + "\"";
}

std::string list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t k = 0; k < names.size(); ++k) out += (k ? "," : "") + jsonText(names[k]);
    return out + "]";
}

std::string compileRequest(std::string_view source, const std::vector<std::string>& rules) {
    return R"({"op":"compile","source":)" + jsonText(source) + R"(,"rules":)" + list(rules) + "}";
}

struct Answer {
    std::optional<std::string> reply;
    int status;
};

Answer compileOnce(const std::string& payload) {
    Program p({"--compile"});
    EXPECT_EQ(p.reply(), "ready");
    p.frame(payload);
    Answer a{p.reply(), 0};
    a.status = p.status();
    return a;
}

std::string code(int number) {
    char text[8];
    std::snprintf(text, sizeof text, "E%03d", number);
    return text;
}

TEST(YaraCompile, AnswersPerRequest) {
    const std::string badSource = "rule a {condition:true}\nrule c {\n condition: }\n";
    const std::string syntax = R"({"ok":false,"code":")" + code(ERROR_SYNTAX_ERROR) + R"(","at":)" +
                               std::to_string(std::string("rule a {condition:true}\nrule c {\n").size()) + "}";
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
    p.closeInput();
    EXPECT_EQ(p.rest(), "");
    EXPECT_EQ(p.status(), 0);
}

}  // namespace
