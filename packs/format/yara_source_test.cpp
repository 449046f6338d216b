/*
 * Exercises the YARA source check through its outline, its refusal messages, its rule limit and
 * the raw token stream. Most refusal cases go through refusal(), which turns a thrown PackError
 * into its text so that a table can compare plain strings. The lexer is also driven directly, with
 * the test itself deciding when a slash may open a regex.
 */
#include <gtest/gtest.h>

#include "packs/format/pack_error.h"
#include "packs/format/yara_source.h"

namespace tarnu {
namespace {

using YaraSource::Outline;

// An empty result means the source was accepted. Only PackError is caught, so another exception
// type fails the test instead of passing as a refusal.
std::string refusal(std::string_view source, const PackLimits& limits = PackLimits::standard()) {
    try {
        YaraSource::check(source, "rules/a.yar", limits);
        return "";
    } catch (const PackError& e) {
        return e.description();
    }
}

TEST(YaraSource, Outlines) {
    // A source without tokens, whether empty or only comments, is accepted and gives an empty
    // outline.
    EXPECT_EQ(YaraSource::check(std::string_view(""), "w", PackLimits::standard()), Outline{});
    EXPECT_EQ(YaraSource::check(std::string_view(" // c\n/* x */\n"), "w", PackLimits::standard()), Outline{});
    // The quoted "rule x" must not be outlined as a rule, and the tag after "helper" must not
    // become part of its name.
    const std::string source =
        "import \"pe\"\n"
        "rule scan_pe_header { strings: $a = \"rule x\" condition: $a }\n"
        "// the helper\n"
        "private rule helper : tag { condition: true }\n";
    const Outline outline = YaraSource::check(source, "w", PackLimits::standard());
    EXPECT_EQ(outline.publicRules, (std::vector<std::string>{"scan-pe-header"}));
    EXPECT_EQ(outline.privateRules, (std::vector<std::string>{"helper"}));
    // The expected start is the byte just after the first rule's closing brace: 12 bytes of import
    // line plus 60 bytes of rule make 72. The 11 below is the length of the import statement
    // without its line feed.
    const auto second = static_cast<std::int64_t>(source.find("rule scan") + std::string("rule scan_pe_header { strings: $a = \"rule x\" condition: $a }").size());
    EXPECT_EQ(outline.starts, (std::vector<std::pair<std::int64_t, std::string>>{{11, "scan-pe-header"},
                                                                                {second, "helper"}}));
    const auto first = YaraSource::check(std::string_view("rule a {condition:true}\nrule b {condition:true}"), "w",
                                         PackLimits::standard());
    // With no token before it, the first rule starts at 0.
    EXPECT_EQ(first.starts.front().first, 0);

    // An offset in the comment above the second rule names it; one inside the
    // first rule names the first.
    const auto comment = static_cast<std::int64_t>(source.find("// the helper"));
    // The comment begins at 73, one byte past the second start of 72, so it already belongs to
    // "helper".
    EXPECT_EQ(YaraSource::rule(comment, source, PackLimits::standard()), "helper");
    EXPECT_EQ(YaraSource::rule(20, source, PackLimits::standard()), "scan-pe-header");
    // Offset 3 lies inside the import, before the first start at 11, so no rule covers it.
    EXPECT_EQ(YaraSource::rule(3, source, PackLimits::standard()), std::nullopt);
    // This source fails the check for want of a name, and rule() reports that as no rule instead
    // of throwing.
    EXPECT_EQ(YaraSource::rule(5, "rule {", PackLimits::standard()), std::nullopt);
}

TEST(YaraSource, RefusalTable) {
    const struct {
        std::string source;
        std::string expected;
    } cases[] = {
        {"\xff", "rules/a.yar: malformedRule (not UTF-8)"},
        {"import \"pe\"\nimport \"math\"", ""},
        {"\nimport \"console\"", "rules/a.yar:2: malformedRule (module console)"},
        {"import pe", "rules/a.yar:1: malformedRule (import needs a module name)"},
        {"import\n\n", "rules/a.yar:3: malformedRule (import needs a module name)"},
        {"include \"other.yar\"", "rules/a.yar:1: malformedRule (include)"},
        {"rule a { strings: $s = \"include\" condition: include }", ""},
        {"global rule x { condition: true }", "rules/a.yar:1: malformedRule (global rule)"},
        {"private global rule x { condition: true }", "rules/a.yar:1: malformedRule (global rule)"},
        {"global private rule x { condition: true }", "rules/a.yar:1: malformedRule (global rule)"},
        {"private x", "rules/a.yar:1: malformedRule (private needs a rule)"},
        {"private {", "rules/a.yar:1: malformedRule (private needs a rule)"},
        {"rule {", "rules/a.yar:1: malformedRule (rule needs a name)"},
        {"rule", "rules/a.yar:1: malformedRule (rule needs a name)"},
        {"rule a { condition: true }}", "rules/a.yar:1: malformedRule (unbalanced })"},
        {"rule a {\n condition: true\n", "rules/a.yar:3: malformedRule (unbalanced {)"},
        {"rule a { strings: $r = /a}b/ condition: $r }", ""},
        {"rule a { condition: x matches /}/ }", ""},
        {"rule a { condition: x contains /}/ }", "rules/a.yar:1: malformedRule (unbalanced })"},
        // A regular expression as a function argument hides no braces, so what follows is still seen.
        {"import \"pe\"\nrule a { condition: pe.exports(/\\{/) }\nimport \"console\"",
         "rules/a.yar:3: malformedRule (module console)"},
        {"rule a { condition: pe.exports(/\\{/) }\nglobal rule g { condition: true }",
         "rules/a.yar:2: malformedRule (global rule)"},
        {"rule a { condition: f(1, /{/) }\ninclude \"x.yar\"", "rules/a.yar:2: malformedRule (include)"},
        {"rule a { condition: (filesize / 2) > 1 }", ""},
        {"rule a { condition: true } //", ""},
        {"a\nb\n/* open", "rules/a.yar:3: malformedRule (unclosed comment)"},
        {"/* one\ntwo\n", "rules/a.yar:3: malformedRule (unclosed comment)"},
        {"rule a { strings: $s = \"abc", "rules/a.yar:1: malformedRule (unclosed string or regex)"},
        {"rule a { strings: $s = \"ab\nc\" }", "rules/a.yar:1: malformedRule (newline in a string or regex)"},
        {"rule a { strings: $s = \"ab\\\nc\" condition: $s }", ""},
        {"rule a { strings: $r = /ab\n/ }", "rules/a.yar:1: malformedRule (newline in a string or regex)"},
        {"rule a { meta: d = \"\"\"x\n}\ny\"\"\" condition: true }", ""},
        {"rule a { meta: d = \"\"\"x\n", "rules/a.yar:1: malformedRule (newline in a string or regex)"},
        {"rule a { meta: d = \"\"\"x", "rules/a.yar:1: malformedRule (unclosed string or regex)"},
        {"\"\"\"\n\n\"\"\"\nimport \"console\"", "rules/a.yar:4: malformedRule (module console)"},
    };
    // The source is printed on a mismatch, since the rows have no names.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.source), c.expected) << c.source;
}

TEST(YaraSource, RuleCap) {
    std::string source;
    // Makes r0 to r255, exactly the number the standard limits allow.
    for (int i = 0; i < 256; ++i) source += "rule r" + std::to_string(i) + " { condition: true }\n";
    EXPECT_EQ(refusal(source), "");
    // The extra rule is private, which shows that private rules count towards the same limit.
    EXPECT_EQ(refusal(source + "private rule extra { condition: true }"), "rules/a.yar: tooMany (over 256 rules)");
    // A limit of 1 shows that the number in both the test and the message comes from the limits
    // passed in.
    PackLimits limits;
    limits.yaraRules = 1;
    EXPECT_EQ(refusal("rule a {}\nrule b {}", limits), "rules/a.yar: tooMany (over 1 rules)");
}

TEST(YaraSource, Lexer) {
    // The escaped slash must not end the regex, nor the escaped quote the string. Both tokens keep
    // their backslashes, because the lexer returns the text as written.
    YaraSource::Lexer lexer("$a #b = /x\\/y/ \"s\\\"\" { @c !d", "w");
    using Kind = YaraSource::Token::Kind;
    const std::vector<YaraSource::Token> expected = {
        {Kind::word, "$a"},          {Kind::word, "#b"}, {Kind::punctuation, "="}, {Kind::regex, "x\\/y"},
        {Kind::string, "s\\\""},     {Kind::punctuation, "{"}, {Kind::word, "@c"}, {Kind::word, "!d"},
        {Kind::end, ""},
    };
    // Set from the token just read, as check() does, but only "=" opens a regex here. That is
    // enough for this input, whose one regex follows an "=".
    bool regex = false;
    for (const auto& token : expected) {
        const auto got = lexer.next(regex);
        EXPECT_EQ(got, token) << token.text;
        regex = got.kind == Kind::punctuation && got.text == "=";
    }
    // The same byte that opened a regex above must come back as punctuation when the caller passes
    // false.
    YaraSource::Lexer slash("a / b", "w");
    EXPECT_EQ(slash.next(false).text, "a");
    EXPECT_EQ(slash.next(false), (YaraSource::Token{Kind::punctuation, "/"}));
}

}  // namespace
}  // namespace tarnu
