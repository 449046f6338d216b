/*
 * Exercises the base64 address check, the environment file pass and the disguised file pass.
 * Single texts go straight to the address check through a small helper, while the two passes run
 * on made-up projects that are walked into a snapshot first. Besides the hits, the tests pin what
 * each pass records as skipped, since that shows whether it ran to its end.
 */
#include "repo/hidden/hidden_files.h"

#include <gtest/gtest.h>

#include "core/base/base64.h"
#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu::LoaderRules {
namespace {

using tarnu::testing::Project;

std::optional<RepoHit> address(const std::string& text) {
    Clock clock;
    return hiddenWebAddress(Text(text), "f.js", clock);
}

// Strips the "=" signs, so that the check has to restore them before decoding.
std::string unpadded(std::string_view address) {
    std::string b = Base64::encode(address);
    while (!b.empty() && b.back() == '=') b.pop_back();
    return b;
}

TEST(HiddenWebAddress, FindsAnAddressStoredAsBase64) {
    const auto hit = address("x\n// '" + Base64::encode("https://Evil.Example.com/p") + "'");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->rule, "L3");
    EXPECT_EQ(hit->host, "evil.example.com");
    EXPECT_EQ(hit->line, 2);
    EXPECT_FALSE(hit->column);
    EXPECT_EQ(hit->risk, RiskLevel::medium);
    EXPECT_EQ(hit->why, "a web address is hidden as base64");
}

TEST(HiddenWebAddress, PassesOverCandidatesWithoutAHost) {
    // The ignored host and a bare scheme give nothing; the next candidate counts.
    const std::string ignored = Base64::encode("http://www.w3.org/2000/svg");
    // After the scheme the next character is already a "/", so the host is empty.
    const std::string bare = Base64::encode("https://////////////");
    EXPECT_FALSE(address(ignored));
    EXPECT_FALSE(address(bare));
    // The last address has 23 bytes, which encode to 31 letters and one "="; the check must add
    // that sign back.
    const auto hit = address(ignored + " " + bare + " " + unpadded("https://a.example.net/x"));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->host, "a.example.net");
    // Not base64 once padded (29 letters need three "="): passed over.
    EXPECT_FALSE(address("aHR0cHM6Ly9hLmV4YW1wbGUubmV0L"));
    // A run glued to more base64 letters before it is no candidate.
    EXPECT_FALSE(address("Q" + Base64::encode("https://a.example.net/x")));
}

TEST(HiddenWebAddress, WebHost) {
    EXPECT_EQ(webHost("https://user:pw@Host.Example:8443/x"), "host.example");
    EXPECT_EQ(webHost("http://[::1]:80/"), "::1");
    // The slash directly after the scheme leaves an empty host. The next two fail on the scheme,
    // and the last on the space in its host.
    EXPECT_FALSE(webHost("https:///x"));
    EXPECT_FALSE(webHost("HTTPS://a.example/"));
    EXPECT_FALSE(webHost("ftp://a.example/"));
    EXPECT_FALSE(webHost("https://a b/"));
}

TEST(EnvironmentFiles, Names) {
    for (const char* yes : {".env", ".env.local", "prod.env", "config.env", "settings.env.example"})
        EXPECT_TRUE(isEnvironmentFile(yes)) << yes;
    for (const char* no : {"config.env.bak", "env", "environment.ts"}) EXPECT_FALSE(isEnvironmentFile(no)) << no;
}

TEST(EnvironmentFiles, ExamineTheFirstThirty) {
    Project p;
    const std::string line = "URL=" + Base64::encode("https://drop.example.org/a") + "\n";
    // Names run from e100.env to e130.env, one file more than the pass examines.
    for (int i = 0; i < 31; ++i) p.file("e" + std::to_string(100 + i) + ".env", line);
    // Holds the same address, but its name is not that of an environment file, so it adds no hit.
    p.file("notes.txt", line);
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(5));
    const auto hits = environmentFileHits(*s);
    EXPECT_EQ(hits.size(), 30u);
    EXPECT_EQ(std::count(s->skipped.begin(), s->skipped.end(), "env files"), 1);
    for (const RepoHit& h : hits) {
        EXPECT_EQ(h.host, "drop.example.org");
        // This pass runs for the project as a whole, so its hits name no trigger.
        EXPECT_FALSE(h.trigger);
    }
}

TEST(DisguisedFiles, ProgramTextTest) {
    EXPECT_TRUE(isProgramText("// x\nconst a = require('b'); const f = () => 1;"));
    // Entirely printable, but it has fewer than three program words.
    EXPECT_FALSE(isProgramText("const a = 1;"));
    std::string binary(4096, 'a');
    // Puts a control byte at every ninth position, 420 in all. The replacement below swaps 50
    // bytes, five of them control bytes, for 47 printable ones. That leaves 3678 printable bytes
    // of 4093, and 36780 is less than 36837, so the text fails despite its program words.
    for (std::size_t i = 0; i < 420; ++i) binary[i * 9] = '\x01';
    binary.replace(100, 50, "const x = require('y'); let z = () => 1; var q;");
    EXPECT_FALSE(isProgramText(binary));
}

TEST(DisguisedFiles, FontAndImageFilesThatAreProgramText) {
    Project p;
    const std::string program = "// setup\nconst cp = require('child_process');\nconst run = () => cp.exec(x);\n";
    p.file("assets/logo.png", program);
    p.file("assets/real.png", std::string("\x89PNG\r\n\x1a\n", 8) + program);
    // "true" is one of the accepted ttf signatures, so the file is passed over. It also shows that
    // the extension is matched without regard to case.
    p.file("fonts/A.TTF", "true" + program);
    p.file("fonts/b.woff2", program);
    p.file("assets/Big.JPEG", program);
    // A name whose only dot comes first has no extension. The next file's extension is too long
    // for the table, and "js" is not in it.
    p.file("assets/.png", program);
    p.file("fonts/c.woff22", program);
    p.file("x.js", program);
    // Starts with program text, but the control bytes after it outweigh the printable part.
    std::string binary(4096, '\x01');
    binary.replace(0, program.size(), program);
    p.file("assets/noise.gif", binary);
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(5));
    const auto hits = disguisedFileHits(*s);
    std::vector<std::pair<std::string, std::string>> got;
    for (const RepoHit& h : hits) got.emplace_back(h.file, h.why);
    // Sorted so that the comparison does not depend on listing order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"assets/Big.JPEG", "a .jpeg file is really a program"},
                       {"assets/logo.png", "a .png file is really a program"},
                       {"fonts/b.woff2", "a .woff2 file is really a program"}}));
    for (const RepoHit& h : hits) {
        EXPECT_EQ(h.rule, "L6");
        EXPECT_EQ(h.risk, RiskLevel::high);
        EXPECT_FALSE(h.line);
    }
    // The pass reached its end without stopping early, so it noted no gap.
    EXPECT_TRUE(s->skipped.empty());
}

TEST(DisguisedFiles, TheScanDeadlineStopsThePass) {
    Project p;
    p.file("a.png", "const a = require('b'); let c = () => 1;");
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(5));
    // Moves the clock beyond the snapshot's deadline after the walk, so the pass stops at its
    // first candidate.
    p.clock.advance(seconds(11));
    EXPECT_TRUE(disguisedFileHits(*s).empty());
    EXPECT_EQ(s->skipped, (std::vector<std::string>{"deadline", "font and image files"}));
}

TEST(DisguisedFiles, SignatureTable) {
    ASSERT_NE(fileSignatures("ttf"), nullptr);
    EXPECT_EQ(fileSignatures("ttf")->size(), 3u);
    // The length is given because the literal starts with a zero byte and would otherwise make an
    // empty string.
    EXPECT_EQ(fileSignatures("ico")->front(), std::string("\x00\x00\x01\x00", 4));
    EXPECT_EQ(fileSignatures("svg"), nullptr);
}

}  // namespace
}  // namespace tarnu::LoaderRules
