/*
 * Pins the readers' results with small literal texts, mostly as tables of input and expected
 * value. The line readers report through callbacks, so their tests gather records into a vector
 * first and compare whole records, line numbers included. Several inputs place blank lines,
 * comments or stray breaks ahead of an entry, because the numbering is as much under test as the
 * keys and values.
 */
#include "repo/settings/settings_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::TriggerRules {
namespace {

using Slot = JSONC::SourceMap::Slot;

// The records a line reader gives, in the order given.
template <typename Record>
std::vector<Record> collected(void (*reader)(std::string_view, const std::function<void(const Record&)>&),
                              std::string_view text) {
    // Record is deduced from the reader's signature, so the same helper serves settingsLines,
    // settingsEntries and npmrcEntries.
    std::vector<Record> out;
    // Copies each record, because the reference is only good during the call.
    reader(text, [&](const Record& record) { out.push_back(record); });
    return out;
}

TEST(SettingsUrlTest, ReadsTheAuthority) {
    // The refused cases each fail at a different step: a port that is not digits, a space in the
    // host, an "@" before the first colon, a single slash, and a scheme that starts with a digit.
    // The last case has no path, so the "?" ends the authority.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"https://Example.COM/x", "example.com"},
        {"ssh://git@github.com:22/o/r", "github.com"},
        {"https://[::1]:8080/x", "::1"},
        {"https://host:port/x", std::nullopt},
        {"https://ho st/x", std::nullopt},
        {"git@github.com:o/r", std::nullopt},
        {"https:/x", std::nullopt},
        {"1https://x/y", std::nullopt},
        {"https://x.example?q=1", "x.example"},
    };
    for (const auto& [text, host] : cases) EXPECT_EQ(TriggerRules::urlHost(text), host) << text;
}

TEST(SettingsEntryTest, SplitsKeyAndValue) {
    using TriggerRules::settingsEntry;
    auto entry = settingsEntry("  name = \"serde\"  ");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->key, "name");
    EXPECT_EQ(entry->value, "serde");
    // Only the first "=" splits, and the quotes inside stay because the value's outer characters
    // are braces.
    entry = settingsEntry("source = { registry = \"https://pypi.org/simple\" }");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value, "{ registry = \"https://pypi.org/simple\" }");
    // This and the next comment line hold an "=", so it is the leading mark that rejects them.
    EXPECT_FALSE(settingsEntry("# a = b"));
    EXPECT_FALSE(settingsEntry("[package]"));
    EXPECT_FALSE(settingsEntry("; x = y"));
    EXPECT_FALSE(settingsEntry("no equals here"));
}

TEST(SettingsLinesTest, NumbersLinesUntilAStrayBreak) {
    const auto entries = collected(settingsEntries, "a = 1\r\nb = 2\nc = 3\rd = 4\ne = 5\n");
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0], (SettingsEntry{"a", "1", 1}));
    EXPECT_EQ(entries[1], (SettingsEntry{"b", "2", 2}));
    // The lone carriage return on line 3 ends trusted numbering there.
    EXPECT_EQ(entries[2], (SettingsEntry{"c", "3", std::nullopt}));
    EXPECT_EQ(entries[3], (SettingsEntry{"d", "4", std::nullopt}));
    EXPECT_EQ(entries[4], (SettingsEntry{"e", "5", std::nullopt}));

    const auto lines = collected(settingsLines, "x\n\ny\u2028z\r");
    // Empty pieces are dropped; the line separator ends trusted numbering.
    ASSERT_EQ(lines.size(), 3u);
    // The blank second line gives no record.
    EXPECT_EQ(lines[0], (SettingsLine{1, "x"}));
    EXPECT_EQ(lines[1], (SettingsLine{std::nullopt, "y"}));
    EXPECT_EQ(lines[2], (SettingsLine{std::nullopt, "z"}));
    // A carriage return on the last line is not dropped: it is stray too.
    EXPECT_EQ(collected(settingsEntries, "a = 1\nb = 2\r")[1].line, std::nullopt);
}

TEST(SettingsYamlTest, TopLevelEntriesAndYarnPluginsAsTheLoaderReadsThem) {
    const auto settings =
        yamlSettings("yarnPath: '.yarn/x.cjs'\nnested:\n  inner: 1\n# c: 2\n\"key\" :  \"v\" # comment\n"
                     "? explicit\n: e\nflow: {a: 1}\n\xEF\xBB\xBF",
                     {}, {"yarnPath", "nested", "key", "explicit", "flow"});
    EXPECT_EQ(settings.unread, "");
    EXPECT_EQ(settings.entries, (std::vector<SettingsEntry>{{"yarnPath", ".yarn/x.cjs", 1},
                                                            {"key", "v", 5},
                                                            {"explicit", "e", 7}}));
    // A flow mapping and a byte-order mark hide nothing.
    EXPECT_EQ(yamlSettings("\xEF\xBB\xBF{yarnPath: ./x.cjs, \"pnpmfile\": p.cjs}", {}, {"yarnPath", "pnpmfile"}).entries,
              (std::vector<SettingsEntry>{{"yarnPath", "./x.cjs", 1}, {"pnpmfile", "p.cjs", 1}}));
    // Every value of a repeated key is read; only the keys the caller
    // keeps are given, a key of another case among the rest still unread.
    EXPECT_EQ(yamlSettings("yarnPath: a\nyarnPath: b\n", {}, {"yarnPath"}).entries.size(), 2u);
    {
        // "YarnPath" is not among the kept keys and gives no entry, yet it still sets `unread`
        // because it differs from a known key only in case.
        const auto kept = yamlSettings("a: 1\nyarnPath: x\nb: 2\nyarnPath: y\nYarnPath: z\n", {"yarnPath"}, {"yarnPath"});
        EXPECT_EQ(kept.entries, (std::vector<SettingsEntry>{{"yarnPath", "x", 2}, {"yarnPath", "y", 4}}));
        EXPECT_EQ(kept.unread, "caseVariant");
    }
    // Line numbers are given up from the first line a stray break makes
    // doubtful on, also for an entry of a long flow mapping past it.
    {
        const auto entries = yamlSettings("a: 1\nb: \"x\xE2\x80\xA8y\"\nc: {d: 3}\ne: 4\n", {}, {"a", "b", "c", "e"}).entries;
        std::vector<std::optional<std::int64_t>> lines;
        for (const SettingsEntry& e : entries) lines.push_back(e.line);
        EXPECT_EQ(lines, (std::vector<std::optional<std::int64_t>>{1, std::nullopt, std::nullopt}));
        const auto flow = yamlSettings("\n\n{a: 1,\n b: 2, c: 3,\n\n d: 4}", {}, {"a", "b", "c", "d"}).entries;
        lines.clear();
        for (const SettingsEntry& e : flow) lines.push_back(e.line);
        EXPECT_EQ(lines, (std::vector<std::optional<std::int64_t>>{3, 4, 4, 6}));
    }

    const auto plugins = yamlSettings(
        "plugins:\n  - path: .yarn/plugins/a.cjs\n    spec: x\n  - \"b.cjs\"\n  # c\n  - https://x/y\nnode: 1\n", {}, {});
    EXPECT_EQ(plugins.plugins, (std::vector<YarnPlugin>{{".yarn/plugins/a.cjs", 2}, {"b.cjs", 4}, {"https://x/y", 6}}));

    // What the loader would read otherwise is said unread.
    EXPECT_EQ(yamlSettings("yarnPath: [\n", {}, {"yarnPath"}).unread, "unparsed");
    EXPECT_EQ(yamlSettings("YarnPath: ./x.cjs\n", {"yarnPath"}, {"yarnPath"}).unread, "caseVariant");
    // The exact spelling of a known key must not count as a variant of itself.
    EXPECT_EQ(yamlSettings("yarnPath: ./x.cjs\n", {"yarnPath"}, {"yarnPath"}).unread, "");
}

TEST(SettingsNpmrcTest, KeysAndValuesAsNpmsIniReadsThem) {
    EXPECT_EQ(collected(npmrcEntries, "\"script-shell\"=./tools/sh.sh\n'node-options' = --require ./x.js\n; c\n# c\n[s]\n"
                           "registry = https://r.example/ # comment\nq = \"a;b\"\ne = a\\;b\nflag\n"),
              (std::vector<SettingsEntry>{{"script-shell", "./tools/sh.sh", 1},
                                          {"node-options", "--require ./x.js", 2},
                                          {"registry", "https://r.example/", 6},
                                          {"q", "a;b", 7},
                                          {"e", "a;b", 8},
                                          {"flag", "true", 9}}));
}

TEST(SettingsProgramTest, ProjectProgramsAreNeitherShellWordsNorSystemFiles) {
    // "\"zsh\"" and "''" check that quotes are trimmed before the comparison. "/usr/local/bin/x"
    // is covered by the "/usr/" prefix, while "/home/u/x" is absolute but under no listed prefix.
    const std::vector<std::pair<std::string, bool>> cases{
        {"/bin/bash", false}, {"bash", false},        {"\"zsh\"", false},       {"", false},
        {"''", false},        {"node", false},        {"my-tool.v2+x", false},  {"/usr/local/bin/x", false},
        {"C:\\x.exe", false}, {"./tools/sh", true},   {"tools/run", true},      {"/home/u/x", true},
        {"../x", true},       {"'./a b'", true},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(isProjectProgram(value), expected) << value;
}

TEST(SettingsLineNumbersTest, TrustedAndJsonLines) {
    EXPECT_EQ(trustedLine(2, "a\r\nb\nc"), 2);
    EXPECT_EQ(trustedLine(3, "a\nb\nc"), 3);
    // The text has three lines, so a fourth cannot be confirmed.
    EXPECT_EQ(trustedLine(4, "a\nb\nc"), std::nullopt);
    EXPECT_EQ(trustedLine(0, "a"), std::nullopt);
    EXPECT_EQ(trustedLine(2, "a\x0b\nb"), std::nullopt);
    EXPECT_EQ(trustedLine(1, "a\nb\rc"), 1);
    EXPECT_EQ(lineCount(1, "a\nb\n"), 3);
    const std::string json = "{\n  \"pnpm\": {\n    \"dangerouslyAllowAllBuilds\": true\n  }\n}\n";
    EXPECT_EQ(jsonLine({Slot::key("pnpm"), Slot::key("dangerouslyAllowAllBuilds")}, json), 3);
    // A path that is not in the document gives none, and so does the cut-off JSON in the next
    // check.
    EXPECT_EQ(jsonLine({Slot::key("other")}, json), std::nullopt);
    EXPECT_EQ(jsonLine({Slot::key("pnpm")}, "{\"pnpm\": {"), std::nullopt);
    // The first line has another key and is passed over, but it still counts towards the number.
    EXPECT_EQ(distributionURL("a=b\ndistributionUrl=https\\://x/y.zip\n")->line, 2);
    EXPECT_EQ(binName("@scope/npm"), "npm");
    EXPECT_EQ(binName("yarn"), "yarn");
}

}  // namespace
}  // namespace tarnu::TriggerRules
