#pragma once
// What an editor would run when a project folder is opened, described from
// the text of one tasks file: the shell command lines in running order, the
// npm scripts that would run, and whether some task that would run has a type
// that cannot be turned into a command line. It follows the tasks marked to
// run on folder open and, through their dependencies, every task they need;
// it applies the file's "osx" sections (the platform the desktop application
// describes), the older file format with one command for all tasks, and the
// editor's quoting of arguments. Nothing is run.
//
// Hostile files stay cheap: every task is expanded at most once, every
// dependency name is followed once, and the walk uses an explicit stack.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::EditorTasks {

struct NpmScript {
    std::string path;    // package folder relative to the project, "" for the project itself
    std::string script;  // the script's name

    // "package.json" inside `path`.
    std::string manifest() const;
    // The scripts npm runs for `script`, in order (its pre and post scripts,
    // or the install family for "install").
    std::vector<std::string> runs() const;

    bool operator==(const NpmScript&) const = default;
};

// One word of a command line with the editor's quoting style ("escape",
// "strong", "weak" or any other text; absent for a plain word).
struct Word {
    std::string value;
    std::optional<std::string> quoting;
    bool operator==(const Word&) const = default;
};

struct FolderOpen {
    std::vector<std::string> lines;  // command lines, in running order
    std::vector<NpmScript> npm;      // npm scripts, in the order met
    bool unresolved = false;         // some task that would run has a type we cannot render
    bool operator==(const FolderOpen&) const = default;
};

// Absent when the text has no object at its top or no task runs on folder open.
std::optional<FolderOpen> folderOpen(std::string_view text);
// The `lines` of folderOpen(text).
std::optional<std::vector<std::string>> folderOpenCommands(std::string_view text);

// Words rendered into one line the way the editor hands them to a shell
// (shell style, honouring each word's quoting) or quotes them for a process
// (process style, quoting ignored).
std::string renderShell(const std::vector<Word>& words);
std::string renderProcess(const std::vector<Word>& words);

}  // namespace tarnu::EditorTasks

template <>
struct std::hash<tarnu::EditorTasks::NpmScript> {
    std::size_t operator()(const tarnu::EditorTasks::NpmScript& script) const noexcept;
};
