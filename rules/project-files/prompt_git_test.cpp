/*
 * Checks the decision of runsProjectCode against tables of setting values. Each test hands rows of
 * a value and its expected answer to expectAll, which asks for the decision under one reason and
 * compares. The tests share no state, and the order of the rows does not matter.
 */
#include "rules/project-files/prompt_git.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnu::PromptGit {
namespace {

struct Case {
    std::string value;
    bool runs;
};

void expectAll(std::string_view reason, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // The trace names the reason and value of a failing row, with brackets that keep an empty
        // or blank value visible. EXPECT_EQ does not end the loop, so later rows still run.
        SCOPED_TRACE(std::string(reason) + ": [" + c.value + "]");
        EXPECT_EQ(runsProjectCode(reason, c.value), c.runs);
    }
}

// The whole value has to be a switch word, in any ASCII case, or consist of ASCII digits: "Off" is
// lowered to "off" and passes, while "true1" and " true" match neither test and count as programs.
TEST(PromptGit, FileSystemMonitor) {
    expectAll("core.fsmonitor", {
                                    {"true", false},
                                    {"TRUE", false},
                                    {"Off", false},
                                    {"yes", false},
                                    {"", false},
                                    {"2", false},
                                    {"0123", false},
                                    {".git/hooks/fsmonitor-watchman", true},
                                    {"true1", true},
                                    {"rm -rf /", true},
                                    {" true", true},
                                    {"\xD9\xA3", true},         // ARABIC-INDIC DIGIT THREE
                                    {"2\xCC\x81", true},        // a digit carrying a combining mark
                                    {"\r\n", true},
                                    {"\xE2\x84\xAA", true},     // KELVIN SIGN is no switch word
                                });
}

// An empty or blank value has no words to recognise, so here it counts as running code, unlike for
// the monitor. "/nix/store/abc-git-annex/bin/git-annex/" loses its last slash and is judged by
// "git-annex"; "/usr/../tmp/nbstripout" is refused for its ".." before its prefix is looked at.
TEST(PromptGit, FilterCommands) {
    const std::vector<Case> cases = {
        {"git-lfs clean -- %f", false},
        {"git lfs clean -- %f", false},
        {"git crypt smudge", false},
        {"git status", true},
        {"git", true},
        {"Git-LFS clean", true},
        {"nbstripout", false},
        {"'nbstripout' --keep-output", false},
        {"/opt/homebrew/bin/nbstripout", false},
        {"/usr/local/bin/git-lfs filter-process", false},
        {"/nix/store/abc-git-annex/bin/git-annex/", false},
        {"./tools/nbstripout", true},
        {"/Users/x/bin/nbstripout", true},
        {"/usr/bin/git lfs clean", true},  // only the bare git takes a sub-tool
        {"/usr/bin/python3 -m nbstripout", false},
        {"/usr/bin/python3 -m jupytext --sync", false},
        {"python3 -m nbstripout", true},
        {"/usr/bin/python3 -m pip", true},
        {"/usr/bin/python3 nbstripout", true},
        {"/usr/../tmp/nbstripout", true},
        {"git-lfs..x", true},
        {"git-lfs filter-process; touch x", true},
        {"git-lfs $(id)", true},
        {"git-lfs `id`", true},
        {"git-lfs clean | sh", true},
        {"git-lfs clean && x", true},
        {"git-lfs clean > x", true},
        {"git-lfs clean\ntouch x", true},
        {"git-lfs clean\r\ntouch x", true},      // CR LF is one character, its line feed still counts
        {"git-lfs clean ;\xCC\x81 touch x", true},  // a mark on the semicolon hides nothing
        {"", true},
        {"   ", true},
    };
    expectAll("filter.clean", cases);
    expectAll("filter.process", cases);
}

// Reasons are compared exactly, case included, so "CORE.FSMONITOR" is answered false whatever the
// value.
TEST(PromptGit, OtherReasonsNeverRun) {
    for (const char* reason : {"filter.smudge", "core.hooksPath", "CORE.FSMONITOR", ""})
        expectAll(reason, {{"./evil", false}, {"", false}, {"rm -rf /", false}});
}

}  // namespace
}  // namespace tarnu::PromptGit
