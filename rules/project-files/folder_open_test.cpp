/*
 * Feeds small tasks files, built as JSON text, to the folder-open evaluation and compares the
 * lines, npm scripts and unresolved flag that come back. Most texts put fields through start(),
 * which adds the member that makes a task run on open. The order of results matters throughout,
 * because the lists are compared element by element. The process renderer is also called directly
 * with hand-made words.
 */
#include "rules/project-files/folder_open.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnu::EditorTasks {

// Has to stand in the namespace of NpmScript, outside the unnamed one, so that GoogleTest finds it
// by argument-dependent lookup and prints readable values on failure.
void PrintTo(const NpmScript& s, std::ostream* os) { *os << "{" << s.path << ", " << s.script << "}"; }

namespace {

using Lines = std::vector<std::string>;
using Npm = std::vector<NpmScript>;

// A bare member without braces, to be pasted in as the last one of a task.
constexpr const char* kOpen = R"("runOptions":{"runOn":"folderOpen"})";

// The comma is added here, so `fields` must hold at least one member and no trailing comma.
std::string start(const std::string& fields) { return "{" + fields + "," + kOpen + "}"; }

// A missing result is recorded as a failure with its text, and an empty one is returned so that
// the caller's checks can go on.
FolderOpen evaluated(const std::string& text) {
    auto result = folderOpen(text);
    EXPECT_TRUE(result.has_value()) << text;
    return result.value_or(FolderOpen{});
}

TEST(FolderOpen, AbsentWithoutObjectOrStartTask) {
    // A command alone does not start anything: the tasks here lack runOn, and moving one into the
    // "osx" section makes no difference.
    for (const char* text : {"", "[1,2]", "\"x\"", R"({"tasks":[{"command":"a"}]})", R"({"tasks":"x"})",
                             R"({"osx":{"tasks":[{"command":"a"}]}})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(folderOpen(text), std::nullopt);
        EXPECT_EQ(folderOpenCommands(text), std::nullopt);
    }
}

TEST(FolderOpen, DependenciesRunFirstAndCyclesEnd) {
    // Both forms of dependsOn are used, a text and a list. The start task is written first and
    // runs last.
    const std::string chain = R"({"tasks":[)" + start(R"("label":"s","command":"start","dependsOn":"A")") +
                              R"(,{"label":"A","command":"a","dependsOn":["B"]},{"label":"B","command":"b"}]})";
    EXPECT_EQ(folderOpenCommands(chain), (Lines{"b", "a", "start"}));

    const std::string cycle = R"({"tasks":[)" + start(R"("label":"s","command":"start","dependsOn":"A")") +
                              R"(,{"label":"A","command":"a","dependsOn":["B"]},)"
                              R"({"label":"B","command":"b","dependsOn":["A","s"]}]})";
    // B names A and s, which are both still waiting on the stack. They are passed over, so the
    // order equals that of the plain chain.
    EXPECT_EQ(folderOpenCommands(cycle), (Lines{"b", "a", "start"}));
}

TEST(FolderOpen, DependencyOrderAndSharedNames) {
    // Dependencies in list order; a name under several tasks (or keys) runs
    // every one of them; start tasks in order; a name is followed once.
    const std::string text = R"({"tasks":[)" + start(R"("label":"s1","command":"one","dependsOn":["x","y"])") +
                             "," + start(R"("label":"s2","command":"two","dependsOn":"x")") +
                             R"(,{"label":"x","command":"x1"},{"identifier":"x","command":"x2"},)"
                             R"({"label":"y","identifier":"y","command":"y1"},{"label":"other","dependsOn":7}]})";
    // s1 follows x, which two tasks bear under different keys, then y, whose task is listed twice
    // but runs once. When s2 asks for x again nothing is left to do. The task "other" is reached
    // by no one.
    EXPECT_EQ(folderOpenCommands(text), (Lines{"x1", "x2", "y1", "one", "two"}));

    // A list runs in its own order; a name given twice is followed where it
    // stands first.
    const std::vector<std::pair<std::string, Lines>> orders = {
        {R"(["one","two"])", {"1", "2", "s"}},
        {R"(["two","one"])", {"2", "1", "s"}},
        {R"(["one","two","three"])", {"1", "2", "3", "s"}},
        {R"(["one","two","one"])", {"1", "2", "s"}},
        {R"(["two","one","two"])", {"2", "1", "s"}},
    };
    for (const auto& [list, lines] : orders) {
        // The start task has no label here: it is found by its runOn and needs no name.
        const std::string text = R"({"tasks":[)" + start(R"("command":"s","dependsOn":)" + list) +
                                 R"(,{"label":"one","command":"1"},{"label":"two","command":"2"},)"
                                 R"({"label":"three","command":"3"}]})";
        EXPECT_EQ(folderOpenCommands(text), lines) << list;
    }

    // A task named by an earlier list still runs before a task that needs it.
    const std::string needed = R"({"tasks":[)" + start(R"("command":"s","dependsOn":["A","B"])") +
                               R"(,{"label":"A","command":"a","dependsOn":"B"},{"label":"B","command":"b"}]})";
    // A pulls B in before the list of s gets to it, so b comes first and is not repeated.
    EXPECT_EQ(folderOpenCommands(needed), (Lines{"b", "a", "s"}));
}

TEST(FolderOpen, NpmScriptsFromNamesTasksAndInlineObjects) {
    // "npm: " has nothing after the prefix and gives no script. "npm: - x" leaves "- x", which
    // lacks the space before the dash and so is not split. The path "a//./b/" is expected as
    // "a/b".
    const std::string text =
        R"({"tasks":[)" +
        start(R"("label":"s","dependsOn":["npm: build - packages/app",)"
              R"({"type":"npm","script":"lint","path":"a//./b/"},"npm: ","npm: - x","known"])") +
        R"(,{"label":"known","type":"npm","script":"install","path":"./web/"}]})";
    const FolderOpen result = evaluated(text);
    // Met in the order of the list: "npm: " names and inline objects where
    // they stand, the named npm task when it runs.
    EXPECT_EQ(result.npm, (Npm{{"", "build - packages/app"},
                               {"packages/app", "build"},
                               {"a/b", "lint"},
                               {"", "- x"},
                               {"web", "install"}}));

    // Two scripts keep their order, wherever they are met.
    const std::vector<std::pair<std::string, Npm>> orders = {
        {R"(["npm: one","npm: two"])", {{"", "one"}, {"", "two"}}},
        {R"([{"type":"npm","script":"one"},{"type":"npm","script":"two"}])", {{"", "one"}, {"", "two"}}},
        {R"(["npm: one",{"type":"npm","script":"two"},"npm: three"])", {{"", "one"}, {"", "two"}, {"", "three"}}},
        {R"(["task","npm: two"])", {{"", "one"}, {"", "two"}}},
    };
    for (const auto& [list, npm] : orders) {
        // The task named "task" has no command and the file has none either, so its sole
        // contribution is the script "one" from its dependency.
        const std::string listed = R"({"tasks":[)" + start(R"("label":"s","dependsOn":)" + list) +
                                   R"(,{"label":"task","dependsOn":"npm: one"}]})";
        EXPECT_EQ(evaluated(listed).npm, npm) << list;
    }
    // These look at the first text again: npm tasks and inline npm objects give no lines and do
    // not count as unresolved.
    EXPECT_EQ(result.lines, Lines{});
    EXPECT_FALSE(result.unresolved);
}

TEST(FolderOpen, NpmCandidatesStopAfterFourSeparators) {
    // The name holds five separators. The whole text and the first four splits are expected, and
    // the split before "f" is not.
    const std::string text =
        R"({"tasks":[)" + start(R"("label":"s","dependsOn":"npm: a - b - c - d - e - f")") + "]}";
    const FolderOpen result = evaluated(text);
    EXPECT_EQ(result.npm, (Npm{{"", "a - b - c - d - e - f"},
                               {"b - c - d - e - f", "a"},
                               {"c - d - e - f", "a - b"},
                               {"d - e - f", "a - b - c"},
                               {"e - f", "a - b - c - d"}}));
}

TEST(FolderOpen, NpmScriptDerivedNames) {
    const NpmScript install{.path = "web", .script = "install"};
    EXPECT_EQ(install.manifest(), "web/package.json");
    EXPECT_EQ(install.runs(), (Lines{"preinstall", "install", "postinstall", "prepublish", "preprepare", "prepare",
                                     "postprepare"}));
    const NpmScript dev{.path = "", .script = "dev"};
    EXPECT_EQ(dev.manifest(), "package.json");
    EXPECT_EQ(dev.runs(), (Lines{"predev", "dev", "postdev"}));
    // Two equal scripts built separately must hash alike, or unordered containers would treat them
    // as different.
    EXPECT_EQ(std::hash<NpmScript>{}(dev), std::hash<NpmScript>{}(NpmScript{"", "dev"}));
}

TEST(FolderOpen, TypesThatCannotBeRendered) {
    struct Case {
        std::string task;
        Lines lines;
        bool unresolved;
    };
    // The osx type wins in both directions: "custom" there hides a shell task, and "process" there
    // makes a custom one renderable. A type of 3 counts as no type. The last case shows that an
    // unknown inline dependency sets the flag while the task itself still gives its line.
    const std::vector<Case> cases = {
        {start(R"("type":"docker-build","command":"x")"), {}, true},
        {start(R"("type":"npm")"), {}, false},
        {start(R"("type":"npm","script":"")"), {}, false},
        {start(R"("type":"shell","osx":{"type":"custom"},"command":"x")"), {}, true},
        {start(R"("type":"custom","osx":{"type":"process"},"command":"x")"), {"x"}, false},
        {start(R"("type":3,"command":"x")"), {"x"}, false},
        {start(R"("command":"x","dependsOn":[{"type":"gulp","task":"t"},{"script":"no type"}])"), {"x"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        const FolderOpen result = evaluated(R"({"tasks":[)" + c.task + "]}");
        // Lines and flag are checked apart because one result can have both.
        EXPECT_EQ(result.lines, c.lines);
        EXPECT_EQ(result.unresolved, c.unresolved);
    }
}

TEST(FolderOpen, OlderFormatFileWideCommand) {
    struct Case {
        std::string file;  // top-level fields before "tasks"
        std::string task;
        Lines lines;
    };
    // The name is added by default in "0.1.0" alone, and a flag on the task beats the one on the
    // file. The line "gulp -a -m b" shows the order: file arguments, mac arguments, then the name.
    // In the last case the osx command 1 gives no word, and "gulp" is not used in its place.
    const std::vector<Case> cases = {
        {R"("version":"0.1.0","command":"gulp")", R"("label":"build")", {"gulp build"}},
        {R"("version":"0.1.0","command":"gulp")", R"("label":"build","suppressTaskName":true)", {"gulp"}},
        {R"("version":"0.1.0","command":"gulp","suppressTaskName":true)", R"("label":"build")", {"gulp"}},
        {R"("version":"0.1.0","command":"gulp","suppressTaskName":true)",
         R"("label":"build","suppressTaskName":false)",
         {"gulp build"}},
        {R"("version":"2.0.0","command":"gulp")", R"("label":"build")", {"gulp"}},
        {R"("version":"2.0.0","command":"gulp")", R"("label":"build","suppressTaskName":false)", {"gulp build"}},
        {R"("version":"0.1.0","command":"gulp")", R"("taskName":"t b","args":["--x"])", {"gulp 't b' --x"}},
        {R"("version":"0.1.0","command":"gulp","args":["-a"],"osx":{"args":["-m"]})", R"("label":"b")",
         {"gulp -a -m b"}},
        {R"("version":"0.1.0","command":"gulp","type":"process")", R"("label":"b c")", {"gulp 'b c'"}},
        {R"("version":"0.1.0","command":"gulp","type":"process")", R"("label":"b c","type":"shell")",
         {"gulp 'b c'"}},
        // A task that only groups others, and a file without a command.
        {R"("version":"0.1.0","command":"gulp")", R"("label":"b","dependsOn":[])", {}},
        {R"("version":"0.1.0")", R"("label":"b")", {}},
        {R"("version":"0.1.0","command":"gulp","osx":{"command":1})", R"("label":"b")", {}},
    };
    for (const Case& c : cases) {
        // The file fields go in front of "tasks" with the comma added here, so `file` must not be
        // empty.
        const std::string text = "{" + c.file + R"(,"tasks":[)" + start(c.task) + "]}";
        SCOPED_TRACE(text);
        EXPECT_EQ(folderOpenCommands(text), c.lines);
    }
}

TEST(FolderOpen, MacSectionsOfTasks) {
    struct Case {
        std::string version;
        std::string task;
        Lines lines;
    };
    // The first two cases differ in the version alone: mac arguments replace the task's own in the
    // newer format and follow them in the older one. In the last case the osx "args" is not a
    // list, so the own ["a"] stays.
    const std::vector<Case> cases = {
        {"2.0.0", R"("command":"run","args":["a"],"osx":{"args":["m"]})", {"run m"}},
        {"0.1.0", R"("command":"run","args":["a"],"osx":{"args":["m"]})", {"run a m"}},
        {"2.0.0", R"("command":"run","osx":{"command":"open"})", {"open"}},
        // A mac command that gives no word does not fall back to the task's own.
        {"2.0.0", R"("label":"l","command":"run","osx":{"command":null},"dependsOn":[])", {}},
        {"2.0.0", R"("command":"run","args":["a"],"osx":{"args":"notalist"})", {"run a"}},
    };
    for (const Case& c : cases) {
        const std::string text = R"({"version":")" + c.version + R"(","tasks":[)" + start(c.task) + "]}";
        SCOPED_TRACE(text);
        EXPECT_EQ(folderOpenCommands(text), c.lines);
    }
}

TEST(FolderOpen, MacTasksMergeByName) {
    // The plain b has no runOn, so seeing "mac-b" in the result proves that the mac task was taken
    // whole. "mac-c" is missing because the second c finds the position noted for the first.
    const std::string text = R"({"tasks":[)" + start(R"("label":"a","command":"plain-a")") +
                             R"(,{"label":"b","command":"plain-b"}],)"
                             R"("osx":{"tasks":[)" +
                             start(R"("label":"b","command":"mac-b")") + "," +
                             start(R"("label":"c","command":"mac-c")") + "," +
                             start(R"("label":"c","command":"mac-c2")") + "," + start(R"("command":"mac-nameless")") +
                             "]}}";
    // b is replaced in place (and now runs on open); c is appended and then
    // replaced by the later c; the nameless task is appended.
    EXPECT_EQ(folderOpenCommands(text), (Lines{"plain-a", "mac-b", "mac-c2", "mac-nameless"}));
}

TEST(FolderOpen, ShellQuoting) {
    struct Case {
        std::string args;
        std::string line;
    };
    // An empty text keeps its place, which is why two spaces follow "echo", while an object with
    // an empty value vanishes. A quoting of 3 is not text and falls back to strong. In x"y z the
    // open double quote covers the space, so nothing is added.
    const std::vector<Case> cases = {
        {R"(["hello world"])", "echo 'hello world'"},
        {R"([{"value":"hello world","quoting":"escape"}])", "echo hello\\ world"},
        {R"([{"value":"it's \"x\"","quoting":"escape"}])", "echo it\\'s\\ \\\"x\\\""},
        {R"([{"value":"hello world","quoting":"weak"}])", "echo \"hello world\""},
        {R"([{"value":"hello world"}])", "echo 'hello world'"},
        {R"([{"value":"plain","quoting":"other"}])", "echo 'plain'"},
        {R"([{"value":["a","b"],"quoting":3}])", "echo 'a b'"},
        {R"([{"value":""},{"value":[]},{"quoting":"weak"},5])", "echo"},
        {R"(["", "plain", "'already wrapped'", "\"dq x\"", "a\\ b", "a'b c'", "x\"y z"])",
         "echo  plain 'already wrapped' \"dq x\" a\\ b a'b c' x\"y z"},
        // An unclosed quote hides the space after it; a quote after a space does not.
        {R"(["'open only x", "a b'"])", "echo 'open only x 'a b''"},
        {R"([["two", "words"]])", "echo 'two words'"},
    };
    for (const Case& c : cases) {
        const std::string text = R"({"tasks":[)" + start(R"("command":"echo","args":)" + c.args) + "]}";
        SCOPED_TRACE(text);
        // Comparing with a list of one also checks that no other line was produced.
        EXPECT_EQ(folderOpenCommands(text), Lines{c.line});
    }
    // A single word stays unchanged.
    EXPECT_EQ(folderOpenCommands(R"({"tasks":[)" + start(R"("command":"npm run dev")") + "]}"),
              Lines{"npm run dev"});
}

TEST(FolderOpen, ProcessQuoting) {
    struct Case {
        std::vector<Word> words;
        std::string line;
    };
    // The "weak" style in the third case has no effect in process style. Letters and digits
    // outside ASCII stay bare, also when a combining accent follows, while shell characters such
    // as $, ; and * bring quotes.
    const std::vector<Case> cases = {
        {{{"node", {}}, {"it's", {}}}, "node 'it'\\''s'"},
        {{{"node", {}}, {"", {}}}, "node ''"},
        {{{"a b", std::string("weak")}}, "'a b'"},
        {{{"x_-./=:@%+,9", {}}, {"ñé", {}}, {"e\xCC\x81", {}}, {"٣", {}}}, "x_-./=:@%+,9 ñé e\xCC\x81 ٣"},
        {{{"a$b", {}}, {"a;b", {}}, {"*", {}}}, "'a$b' 'a;b' '*'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(renderProcess(c.words), c.line);
    }
    // Goes through the whole evaluation to show that the type "process" selects this renderer and
    // that the empty argument survives as ''.
    const std::string text = R"({"tasks":[)" + start(R"("command":"node","type":"process","args":["it's",""])") + "]}";
    EXPECT_EQ(folderOpenCommands(text), Lines{"node 'it'\\''s' ''"});
}

TEST(FolderOpen, LongDependencyChainIsLinear) {
    // A deep chain of dependencies walks on an explicit stack.
    constexpr int count = 20000;
    // t0 is the one start task, so the others can be reached only through the chain.
    std::string text = R"({"tasks":[)" + start(R"("label":"t0","command":"c0","dependsOn":"t1")");
    for (int k = 1; k < count; ++k) {
        text += R"(,{"label":"t)" + std::to_string(k) + R"(","command":"c)" + std::to_string(k) + "\"";
        // Each middle task names the next one and also t0, which closes a cycle at every step. The
        // last task has no dependencies and ends the descent.
        if (k + 1 < count) text += R"(,"dependsOn":["t)" + std::to_string(k + 1) + R"(","t0"])";
        text += "}";
    }
    text += "]}";
    const auto lines = folderOpenCommands(text);
    // Fatal checks here, because the lines after them read the optional and its first and last
    // elements.
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), static_cast<std::size_t>(count));
    // The deepest task runs first, so the 20000 lines go from c19999 down to c0.
    EXPECT_EQ(lines->front(), "c" + std::to_string(count - 1));
    EXPECT_EQ(lines->back(), "c0");
}

}  // namespace
}  // namespace tarnu::EditorTasks
