/*
 * Pins the accepted forms of references, hosts and terminal keys through tables of inputs with
 * their exact results. Each check is a plain function call, so the cases share no state and their
 * order does not matter.
 */
#include "rules/analysis/held_paste_fields.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

TEST(PasteHeldRef, IsWellFormed) {
    const std::string good = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string text;
        bool expected;
    };
    // The rejected texts fail for one reason each: an upper-case F, 31 or 33 bytes, or a wrong
    // character at the right length. The last has 30 digits and one two-byte letter, which makes
    // 32 bytes and gets past the length test.
    const std::vector<Case> cases = {
        {good, true},
        {"ffffffffffffffffffffffffffffffff", true},
        {"0123456789abcdeF0123456789abcdef", false},
        {good.substr(1), false},
        {good + "0", false},
        {"", false},
        {"0123456789abcdef0123456789abcde ", false},
        {"0123456789abcdef0123456789abcdeg", false},
        {"0123456789abcdef0123456789abcd\xC3\xA9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(PasteHeldRef::isWellFormed(c.text), c.expected) << c.text;
}

TEST(PasteHost, Validated) {
    const std::string label63(63, 'a');
    // Three labels of 63, three dots and 61 more make 253, the longest host accepted; one more
    // byte is refused.
    const std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    ASSERT_EQ(host253.size(), 253u);
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // Only the total length is limited, so a 64-byte label passes. A trailing dot or hyphen is
    // kept, while a port, brackets or a slash cause rejection.
    const std::vector<Case> cases = {
        {"Get.Example.COM", "get.example.com"},
        {"example.com.", "example.com."},
        {"trailing-", "trailing-"},
        {"12345", "12345"},
        {std::string(64, 'x') + ".example", std::string(64, 'x') + ".example"},
        {host253, host253},
        {host253 + "c", std::nullopt},
        {".example.com", std::nullopt},
        {"-example.com", std::nullopt},
        {"a..b", std::nullopt},
        {"under_score.com", std::nullopt},
        {"example.com:8080", std::nullopt},
        {"[::1]", std::nullopt},
        {"a/b", std::nullopt},
        {"exämple.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(PasteHost::validated(c.in), c.out) << c.in;
}

TEST(PasteTerminal, Keys) {
    using O = std::optional<std::string_view>;
    struct Case {
        O program;
        O bundle;
        std::optional<std::string> key;
    };
    // The bundle identifier matters for vscode alone: iTerm.app keeps its key beside a foreign
    // one.
    const std::vector<Case> cases = {
        {"Apple_Terminal", std::nullopt, "terminal"},
        {"iTerm.app", std::nullopt, "iterm"},
        {"iTerm.app", "com.other.app", "iterm"},
        {"iterm.app", std::nullopt, std::nullopt},
        {"WezTerm", std::nullopt, "wezterm"},
        {"ghostty", std::nullopt, "ghostty"},
        {"WarpTerminal", std::nullopt, "warp"},
        {"vscode", "com.microsoft.VSCode", "vscode"},
        {"vscode", "com.microsoft.vscode", std::nullopt},
        {"vscode", std::nullopt, std::nullopt},
        {"tmux", std::nullopt, std::nullopt},
        {std::nullopt, "com.microsoft.VSCode", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(PasteTerminal::key(c.program, c.bundle), c.key);
    // Compares whole sets, so a new table entry fails here until it is listed.
    EXPECT_EQ(PasteTerminal::keys(),
              (std::unordered_set<std::string>{"terminal", "iterm", "wezterm", "ghostty", "warp", "vscode"}));
}

}  // namespace
}  // namespace tarnu
