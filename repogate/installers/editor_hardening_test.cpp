/*
 * Checks the editor hardening at two levels. The first tests work on text in memory: helpers parse
 * it, judge it, apply a setting or take its marker off, and compare exact bytes. The later ones
 * run the whole class against a temporary home folder, so that locating the settings file, the
 * record file, logging and the write itself take part. Both levels rest on the same round trip:
 * what install adds, uninstall takes away, and a file that somebody changed in between keeps that
 * change.
 */
#include "repogate/installers/editor_hardening.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/base/private_files.h"
#include "platform/log.h"
#include "repogate/installers/checkup_folder_scope.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using H = EditorHardening;
using Setting = EditorHardeningLine::Setting;
using SK = H::State::Kind;
using RK = H::Refusal::Kind;

constexpr Setting tasks = Setting::blockFolderOpenTasks;
constexpr Setting trust = Setting::workspaceTrust;

// Both markers are spelled out in full instead of being taken from addedMarker, so a change to the
// wording fails here. Files already edited carry this text, and removal finds its lines by it.
const std::string tasksMarker =
    "// tarnu:editor-guard v2 task.allowAutomaticTasks (added by Tarnu; to undo, delete this line and the next)";
const std::string trustMarker =
    "// tarnu:editor-guard v2 security.workspace.trust.enabled (added by Tarnu; to undo, delete this line and the "
    "next)";

// Builds what loading a file would give, without touching the disk. The url is made up but does
// matter: a notWritable refusal carries it. doc stays empty when the text does not parse.
H::SettingsFile fileOf(const std::string& text, bool writable = true) {
    H::SettingsFile f;
    f.url = "/home/u/.config/Code/User/settings.json";
    f.exists = true;
    f.bytes = text;
    f.doc = SettingsJSONC::make(text);
    f.writable = writable;
    return f;
}

// Keeps only the state; evaluate also returns the setting's earlier value, which
// ReplacedValueIsMarkedAndPutBack checks.
H::State stateOf(Setting s, const std::string& text) {
    const auto f = fileOf(text);
    EXPECT_TRUE(f.doc) << text;
    return H::evaluate(s, f).first;
}

// Applies the setting with the checks the hardening runs.
std::string applied(Setting s, const std::string& text) {
    // Two steps, as applySetting only produces new bytes and verifyEdit then parses them again and
    // compares them with the original document. A refusal fails the test and gives an empty
    // string, so that the caller's comparison fails too instead of reading a missing value.
    const auto doc = SettingsJSONC::make(text);
    EXPECT_TRUE(doc);
    auto bytes = H::applySetting(s, *doc);
    EXPECT_TRUE(bytes.has_value()) << text;
    if (!bytes) return {};
    EXPECT_TRUE(H::verifyEdit(s, *doc, *bytes).has_value()) << *bytes;
    return *bytes;
}

// Takes the marker off whatever state the block is in, so it serves untouched and changed blocks
// alike. With no marker the test fails and the text comes back as it was.
std::string removed(Setting s, const std::string& text) {
    const auto doc = SettingsJSONC::make(text);
    EXPECT_TRUE(doc);
    const auto marker = H::findMarker(s, *doc);
    EXPECT_TRUE(marker) << text;
    return marker ? H::removeMarker(s, *marker, *doc) : text;
}

// ---- edits of one file ------------------------------------------------------

TEST(EditorSettingsEditsTest, JudgesTheSettingByTheFile) {
    // A bare Kind can stand for a refusal in the table because the Refusal constructor is not
    // explicit.
    struct Case {
        Setting setting;
        std::string text;
        H::State state;
    };
    // Layout decides only when an edit is needed: "off" beside the opening brace is alreadySet,
    // while "on" sharing a line with "a" is refused, as a marker must stand directly above a line
    // of its own. The plain "{}" still counts as notAdded because a blank file is rewritten whole.
    // A conflict carries the raw JSON value, quotes included, with {…} in place of an array; for
    // the nested spelling it carries the outer key, and for a repeated key the word duplicate.
    // Marker text inside a block comment is not a marker.
    const Case cases[] = {
        {tasks, "{\n}", H::State::of(SK::notAdded)},
        {tasks, "{}", H::State::of(SK::notAdded)},
        {tasks, "{\"a\": 1,\n\"b\": 2}", H::State::manual(RK::layout)},
        {tasks, "{\n  \"task.allowAutomaticTasks\": \"on\"\n}", H::State::of(SK::notAdded)},
        {tasks, "{\n  \"a\": 1, \"task.allowAutomaticTasks\": \"on\"\n}", H::State::manual(RK::layout)},
        {tasks, "{\"task.allowAutomaticTasks\": \"off\"}", H::State::of(SK::alreadySet)},
        {tasks, "{\n\"task.allowAutomaticTasks\": \"auto\"\n}", H::State::manual(H::Refusal::conflict("\"auto\""))},
        {tasks, "{\n\"task.allowAutomaticTasks\": false\n}", H::State::manual(H::Refusal::conflict("false"))},
        {tasks, "{\n\"task.allowAutomaticTasks\": [1]\n}", H::State::manual(H::Refusal::conflict("{…}"))},
        {trust, "{\n\"security.workspace.trust.enabled\": false\n}", H::State::manual(H::Refusal::conflict("false"))},
        {trust, "{\n\"security.workspace.trust.enabled\": true\n}", H::State::of(SK::alreadySet)},
        {tasks, "{\n\"task\": {\"allowAutomaticTasks\": \"on\"}\n}", H::State::manual(H::Refusal::conflict("task"))},
        {trust, "{\n\"security\": {}\n}", H::State::manual(H::Refusal::conflict("security"))},
        {tasks, "{\n\"task.allowAutomaticTasks\": \"on\",\n\"task.allowAutomaticTasks\": \"on\"\n}",
         H::State::manual(H::Refusal::conflict("duplicate"))},
        {tasks, "{\n/* " + tasksMarker + " */\n}", H::State::of(SK::notAdded)},
    };
    for (const Case& c : cases) EXPECT_EQ(stateOf(c.setting, c.text), c.state) << c.text;
}

// A missing file has no doc, so evaluate must settle this case before it looks at one. Writability
// counts for missing and existing files alike, and the refusal names the path.
TEST(EditorSettingsEditsTest, NoFileIsAddedOnlyWhereWritable) {
    H::SettingsFile missing;
    missing.url = "/x/settings.json";
    missing.writable = true;
    EXPECT_EQ(H::evaluate(tasks, missing).first, H::State::of(SK::notAdded));
    missing.writable = false;
    EXPECT_EQ(H::evaluate(tasks, missing).first, H::State::manual(H::Refusal::notWritable("/x/settings.json")));
    EXPECT_EQ(H::evaluate(tasks, fileOf("{\n}", false)).first,
              H::State::manual(H::Refusal::notWritable("/home/u/.config/Code/User/settings.json")));
}

// The indent comes from a member that has one: in the second text "a" starts its line at the
// margin, so the tab before "b" is used, and with no indented member it is four spaces. Line
// breaks go by majority: three CRLF against two LF gives CRLF, while two against two, or none at
// all, gives LF.
TEST(EditorSettingsEditsTest, IndentationAndLineBreaksFollowTheFile) {
    EXPECT_EQ(H::detectIndent(*SettingsJSONC::make("{\n  \"a\": 1\n}")), "  ");
    EXPECT_EQ(H::detectIndent(*SettingsJSONC::make("{\n\"a\": 1,\n\t\"b\": 2\n}")), "\t");
    EXPECT_EQ(H::detectIndent(*SettingsJSONC::make("{\"a\": 1}")), "    ");
    EXPECT_EQ(H::detectNewline(*SettingsJSONC::make("{\r\n\r\n\r\n\n\n}")), "\r\n");
    EXPECT_EQ(H::detectNewline(*SettingsJSONC::make("{\r\n\r\n\n\n}")), "\n");
    EXPECT_EQ(H::detectNewline(*SettingsJSONC::make("{}")), "\n");
}

// The block goes directly below the opening brace, above the user's own first comment, and takes
// over the file's CRLF and two-space indent. Its line ends in a comma because members follow it.
TEST(EditorSettingsEditsTest, AddedSettingGoesOnTopAndComesOffByteForByte) {
    const std::string before = "{\r\n  // mine\r\n  \"editor.fontSize\": 14,\r\n}\r\n";
    const std::string after = applied(tasks, before);
    EXPECT_EQ(after, "{\r\n  " + tasksMarker + "\r\n  \"task.allowAutomaticTasks\": \"off\",\r\n  // mine\r\n" +
                         "  \"editor.fontSize\": 14,\r\n}\r\n");
    EXPECT_EQ(stateOf(tasks, after), H::State::of(SK::added));
    EXPECT_EQ(removed(tasks, after), before);
}

// An existing key is changed where it stands, not moved to the top, and gets no comma as it is the
// last member. The marker stores the old value as JSON text, so "on" keeps its quotes and removal
// can put it back exactly.
TEST(EditorSettingsEditsTest, ReplacedValueIsMarkedAndPutBack) {
    const std::string before = "{\n\t\"a\": 1,\n\t\"task.allowAutomaticTasks\": \"on\"\n}\n";
    const std::string after = applied(tasks, before);
    EXPECT_EQ(after,
              "{\n\t\"a\": 1,\n\t// tarnu:editor-guard v2 task.allowAutomaticTasks was \"on\" (added by Tarnu; to "
              "undo, delete this line and set the next one back to \"on\")\n\t\"task.allowAutomaticTasks\": \"off\"\n}\n");
    const auto doc = SettingsJSONC::make(after);
    const auto marker = H::findMarker(tasks, *doc);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->previous, "\"on\"");
    EXPECT_EQ(H::evaluate(tasks, fileOf(after)), std::pair(H::State::of(SK::added), std::optional<std::string>("\"on\"")));
    EXPECT_EQ(removed(tasks, after), before);
    // A second copy of the key leaves a replaced block intact.
    const std::string twice = after.substr(0, after.size() - 3) + ",\n\t\"task.allowAutomaticTasks\": 1\n}\n";
    // The cut drops the last three characters, the line break, the brace and the final line break,
    // so the second key lands inside the object. An added block in the same position counts as
    // changed, as the next test shows.
    EXPECT_EQ(stateOf(tasks, twice), H::State::of(SK::added));
}

// Once the line below a marker no longer matches what was written, it belongs to the user: removal
// then deletes the marker line alone and leaves the setting as found, even where its value is
// still "off".
TEST(EditorSettingsEditsTest, ChangedBlocksLoseOnlyTheirMarker) {
    const std::string added = applied(tasks, "{\n  \"a\": 1\n}\n");
    struct Case {
        std::string text;
        std::string afterRemoval;
    };
    const std::string editedLine = "    \"task.allowAutomaticTasks\": \"on\",\n";
    // The second case shows that text after the comma is enough to count as a change, since
    // deleting the line would delete the user's comment too. In the last one "auto" is a value
    // that install refuses to replace, so a marker claiming to have replaced it is not used to
    // restore anything.
    const Case cases[] = {
        // The user set the value back.
        {"{\n    " + tasksMarker + "\n" + editedLine + "  \"a\": 1\n}\n", "{\n" + editedLine + "  \"a\": 1\n}\n"},
        // A comment after the comma.
        {"{\n    " + tasksMarker + "\n    \"task.allowAutomaticTasks\": \"off\", // x\n  \"a\": 1\n}\n",
         "{\n    \"task.allowAutomaticTasks\": \"off\", // x\n  \"a\": 1\n}\n"},
        // A second copy of the key.
        {"{\n    " + tasksMarker + "\n    \"task.allowAutomaticTasks\": \"off\",\n  \"task.allowAutomaticTasks\": 1\n}\n",
         "{\n    \"task.allowAutomaticTasks\": \"off\",\n  \"task.allowAutomaticTasks\": 1\n}\n"},
        // A marker naming a value the setting may not replace.
        {"{\n    // tarnu:editor-guard v2 task.allowAutomaticTasks was \"auto\" (x)\n"
         "    \"task.allowAutomaticTasks\": \"off\"\n}\n",
         "{\n    \"task.allowAutomaticTasks\": \"off\"\n}\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stateOf(tasks, c.text), H::State::of(SK::changedSinceAdded)) << c.text;
        EXPECT_EQ(removed(tasks, c.text), c.afterRemoval);
    }
    // The counterpart to the cases above: an untouched block is still recognised as added.
    EXPECT_EQ(stateOf(tasks, added), H::State::of(SK::added));
}

// Neither the version number nor the wording in parentheses has to match the current marker. Files
// marked earlier must stay removable, so a new marker text may not narrow what findMarker accepts.
TEST(EditorSettingsEditsTest, OlderMarkersAreReadAndRemoved) {
    const std::string text =
        "{\n    // tarnu:editor-guard v1 task.allowAutomaticTasks (old words)\n    \"task.allowAutomaticTasks\": "
        "\"off\",\n    \"a\": 1\n}\n";
    EXPECT_EQ(stateOf(tasks, text), H::State::of(SK::added));
    EXPECT_EQ(removed(tasks, text), "{\n    \"a\": 1\n}\n");
}

TEST(EditorSettingsEditsTest, BlankFilesAreTheOnesWithNothingToKeep) {
    struct Case {
        std::string text;
        bool blank;
    };
    // A blank file is replaced whole and its old bytes go to the record file, so the test is
    // strict. "{\n}" is not blank, because its brace already ends a line and a block can be added
    // and removed below it. A comment inside the braces is content to keep, and "[]" is not an
    // object.
    const Case cases[] = {{"", true},           {" // c\n", true},        {"{}", true},       {" { } \n", true},
                          {"{\n}", false},      {"{/* c */}", false},     {"{\"a\": 1}", false}, {"[]", false}};
    for (const Case& c : cases) EXPECT_EQ(H::isBlank(*SettingsJSONC::make(c.text)), c.blank) << c.text;
}

// Three ways for an edit to go wrong, all refused as syntax: another member's value differs, the
// result does not parse, or the setting is absent from it.
TEST(EditorSettingsEditsTest, VerifyRefusesEditsThatTouchOtherMembers) {
    const auto before = SettingsJSONC::make("{\n  \"a\": 1\n}\n");
    const std::string good = applied(tasks, before->bytes());
    std::string bad = good;
    // Six characters are exactly the text "a": 1, so the edit differs from the good one in that
    // value alone.
    bad.replace(bad.find("\"a\": 1"), 6, "\"a\": 2");
    EXPECT_EQ(H::verifyEdit(tasks, *before, bad).error(), H::Refusal(RK::syntax));
    EXPECT_EQ(H::verifyEdit(tasks, *before, "{").error(), H::Refusal(RK::syntax));
    EXPECT_EQ(H::verifyEdit(tasks, *before, before->bytes()).error(), H::Refusal(RK::syntax));
}

// ---- the hardening on disk --------------------------------------------------

class EditorHardeningTest : public ::testing::Test {
protected:
    // Must stay above home, which is initialised from it; members are initialised in the order
    // they are declared.
    TempDir dir;
    fs::path home = dir.path();
    const EditorProfile& cursor = EditorProfile::cursor();  // both lines
    const EditorProfile& vscode = EditorProfile::vscode();  // the tasks line only

    // A shared pointer is needed because the class derives from enable_shared_from_this. Each call
    // makes a new object over the same home folder, so only the files on disk carry over from one
    // to the next.
    std::shared_ptr<H> hardening(H::IsInstalled installed = nullptr,
                                 std::optional<FolderApprovals> approvals = std::nullopt) {
        return std::make_shared<H>(home, std::move(installed), std::move(approvals));
    }
    fs::path settings(const EditorProfile& p) { return p.settingsFile(home); }
    // Creates the parent folders and replaces the content, writing through a link if the path is
    // one. The mode is set afterwards because the mode of a newly created file would otherwise
    // depend on the umask.
    void put(const EditorProfile& p, const std::string& text, mode_t mode = 0644) {
        fs::create_directories(settings(p).parent_path());
        std::FILE* f = std::fopen(settings(p).c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        ::chmod(settings(p).c_str(), mode);
    }
    std::string recordFile() { return testing::readFile(home / H::stateFile()); }
};

TEST_F(EditorHardeningTest, InstallsIntoAMissingFileAndRemovesItAgain) {
    auto h = hardening();
    log::Capture capture;
    h->install(cursor, {tasks, trust});
    // Each block is added on top, so the trust block, put in second, ends up above the tasks
    // block. The comma after the last member stays, which this format allows.
    const std::string expected = "{\n    " + trustMarker + "\n    \"security.workspace.trust.enabled\": true,\n    " +
                                 tasksMarker + "\n    \"task.allowAutomaticTasks\": \"off\",\n}\n";
    EXPECT_EQ(testing::readFile(settings(cursor)), expected);
    EXPECT_EQ(testing::modeOf(settings(cursor)), 0644u);
    // The record maps the settings path to "none", meaning that there was no file before. That is
    // why uninstall deletes the file instead of leaving empty braces behind.
    EXPECT_EQ(recordFile(), "{\"" + settings(cursor).string() + "\":\"none\"}");
    EXPECT_EQ(testing::modeOf(home / H::stateFile()), 0600u);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message,
              "editor settings added: cursor [\"blockFolderOpenTasks\", \"workspaceTrust\"]");
    EXPECT_EQ(capture.entries()[0].category, "repo");

    // Taking out both settings leaves nothing to remember, so the record file goes as well as the
    // settings file.
    h->uninstall(cursor, {tasks, trust});
    EXPECT_FALSE(fs::exists(settings(cursor)));
    EXPECT_FALSE(fs::exists(home / H::stateFile()));
}

TEST_F(EditorHardeningTest, BlankFilesComeBackByteForByte) {
    // The empty file matters beside the missing one of the previous test: it has to come back as
    // an empty file, not be deleted. The second text begins with a byte-order mark, which must
    // outlast both the install and the removal.
    for (const std::string& blank : {std::string("// my comment\n"), std::string("\xEF\xBB\xBF{}"), std::string("")}) {
        put(cursor, blank);
        auto h = hardening();
        h->install(cursor, {trust});
        const std::string written = testing::readFile(settings(cursor));
        EXPECT_NE(written, blank);
        EXPECT_EQ(written.starts_with("\xEF\xBB\xBF"), blank.starts_with("\xEF\xBB\xBF"));
        // Earlier content is stored behind a b64: prefix, which tells it apart from the "none" of
        // a missing file.
        EXPECT_NE(recordFile().find("b64:"), std::string::npos);
        h->uninstall(cursor, {trust});
        EXPECT_EQ(testing::readFile(settings(cursor)), blank);
        EXPECT_FALSE(fs::exists(home / H::stateFile()));
    }
}

TEST_F(EditorHardeningTest, KeepsCommentsLayoutModeAndMark) {
    const std::string before = "\xEF\xBB\xBF{\n  // font\n  \"editor.fontSize\": 14, /* big */\n\n  \"x\": [1,\n 2],\n}\n";
    put(cursor, before, 0600);
    auto h = hardening();
    // Two separate installs, so the second has to work on a file that already holds a block; a
    // single uninstall then takes out both.
    h->install(cursor, {tasks});
    h->install(cursor, {trust});
    const std::string after = testing::readFile(settings(cursor));
    EXPECT_TRUE(after.starts_with("\xEF\xBB\xBF{\n  " + trustMarker + "\n"));
    EXPECT_NE(after.find("  // font\n  \"editor.fontSize\": 14, /* big */\n\n  \"x\": [1,\n 2],\n}\n"), std::string::npos);
    EXPECT_EQ(testing::modeOf(settings(cursor)), 0600u);
    // A file with content of its own is restored from its markers alone, so no record is written
    // for it.
    EXPECT_FALSE(fs::exists(home / H::stateFile()));
    h->uninstall(cursor, {tasks, trust});
    EXPECT_EQ(testing::readFile(settings(cursor)), before);
}

TEST_F(EditorHardeningTest, NothingToDoWritesAndLogsNothing) {
    put(vscode, "{\n  \"task.allowAutomaticTasks\": \"off\"\n}\n");
    const auto before = fs::last_write_time(settings(vscode));
    auto h = hardening();
    log::Capture capture;
    // This editor takes only the tasks line, which is already "off", so neither setting leads to
    // an edit. The later uninstall finds no marker and must not remove a value that the user set.
    // The modification time would show a rewrite even with identical bytes.
    h->install(vscode, {tasks, trust});
    h->uninstall(vscode, {tasks});
    EXPECT_EQ(fs::last_write_time(settings(vscode)), before);
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(EditorHardeningTest, RefusesWhatItCannotEditSafely) {
    auto h = hardening();
    // Turns the thrown refusal into a value to compare; an empty result means that the install
    // went through.
    const auto refusal = [&](const EditorProfile& p) -> std::optional<H::Refusal> {
        try {
            h->install(p, {tasks});
        } catch (const H::Refusal& r) {
            return r;
        }
        return std::nullopt;
    };
    put(vscode, "{\"a\": 1,\n}");
    EXPECT_EQ(refusal(vscode), H::Refusal(RK::layout));
    put(vscode, "[1]");
    EXPECT_EQ(refusal(vscode), H::Refusal(RK::notAnObject));
    put(vscode, "{\"a\": }");
    EXPECT_EQ(refusal(vscode), H::Refusal(RK::syntax));
    // The byte 0xFF cannot occur in UTF-8, so the file is refused as unreadable before its syntax
    // is judged.
    put(vscode, "{\"a\": \"\xFF\"}");
    EXPECT_EQ(refusal(vscode), H::Refusal(RK::unreadable));
    fs::remove(settings(vscode));
    fs::create_directories(settings(vscode));
    EXPECT_EQ(refusal(vscode), H::Refusal(RK::notARegularFile));
    // No file exists for this editor here: the refusal comes from the editor itself, not from
    // anything on disk.
    EXPECT_EQ(refusal(EditorProfile::vscodium()), H::Refusal(RK::unverified));
    // The marker is in place but the value below it was set back to "on". Install does not
    // overwrite that choice.
    put(cursor, "{\n  " + tasksMarker + "\n  \"task.allowAutomaticTasks\": \"on\",\n}\n");
    EXPECT_EQ(refusal(cursor), H::Refusal::conflict("changed"));
}

TEST_F(EditorHardeningTest, AFileChangedBeforeTheWriteIsLeftAlone) {
    // Only a missing or blank file gets a record, and the record is published before the settings
    // are written. A blank file therefore opens the gap that the hook needs.
    put(cursor, "// blank\n");
    auto h = hardening();
    std::optional<H::Refusal> refused;
    // The hook is set and install called within one job on the actor's executor, so the hook
    // covers this install only. The refusal is caught inside the job and handed out through the
    // variable.
    h->executor()->runSync([&] {
        // The record file is published first; the user edits the settings then.
        PrivatePublisher::ScopedAfterFill hook([&](const std::string&) { put(cursor, "// edited\n"); });
        try {
            h->install(cursor, {trust});
        } catch (const H::Refusal& r) {
            refused = r;
        }
    });
    EXPECT_EQ(refused, H::Refusal(RK::changedOnDisk));
    EXPECT_EQ(testing::readFile(settings(cursor)), "// edited\n");
}

// Replacing the path itself would turn the link into a plain file and leave the user's real
// settings unedited, so the write has to go to the link's target.
TEST_F(EditorHardeningTest, LinkedSettingsAreEditedAtTheirTarget) {
    put(cursor, "{\n}\n");
    const fs::path real = home / "dotfiles" / "settings.json";
    fs::create_directories(real.parent_path());
    fs::rename(settings(cursor), real);
    fs::create_symlink(real, settings(cursor));
    hardening()->install(cursor, {trust});
    EXPECT_TRUE(fs::is_symlink(settings(cursor)));
    EXPECT_NE(testing::readFile(real).find(trustMarker), std::string::npos);
}

TEST_F(EditorHardeningTest, StatusReportsEachInstalledEditor) {
    // Limits status to two editors, so the results can be checked by position. They come in table
    // order, Cursor first.
    const auto only = [this](const EditorProfile& p) { return p == cursor || p == EditorProfile::vscodium(); };
    put(EditorProfile::vscodium(), "{\n}\n");
    auto h = hardening(only);
    auto st = h->status();
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0].editor, cursor);
    ASSERT_EQ(st[0].items.size(), 2u);
    EXPECT_EQ(st[0].items[0].id(), "cursor.blockFolderOpenTasks");
    EXPECT_EQ(st[0].items[0].state, H::State::of(SK::notAdded));
    // There is no settings file yet, so the change has no earlier value. The new value is JSON
    // text and includes its quotes.
    EXPECT_EQ(st[0].items[0].change,
              (H::Change{settings(cursor).string(), "task.allowAutomaticTasks", std::nullopt, "\"off\""}));
    EXPECT_EQ(st[1].items[0].state, H::State::manual(RK::unverified));

    put(cursor, "{\n  \"security.workspace.trust.enabled\": false\n}\n");
    put(EditorProfile::vscodium(), "{\n  \"security.workspace.trust.enabled\": false\n}\n");
    st = h->status();
    EXPECT_TRUE(st[0].warnings.empty());  // trust does not ship on in this editor
    EXPECT_EQ(st[1].warnings, std::vector<H::Warning>{{EditorProfile::vscodium()}});
    // The string "false" is not the boolean false and does not turn trust off, so there is no
    // warning.
    put(EditorProfile::vscodium(), "{\n  \"security.workspace.trust.enabled\": \"false\"\n}\n");
    EXPECT_TRUE(h->status()[1].warnings.empty());
}

TEST_F(EditorHardeningTest, ApprovalsLimitStatusButNotInstall) {
    // The settings live in an unapproved root, through a link.
    fs::create_directories(home / "Documents/config");
    fs::create_symlink(home / "Documents/config", home / ".config");
    // Nothing is approved. Spelled out, the settings path runs through .config; only following the
    // link shows that it lies in Documents, so the scope check has to use the resolved location.
    FolderApprovals approvals{.approved = [] { return std::set<CheckupLocationLabel>{}; }};
    auto h = hardening([this](const EditorProfile& p) { return p == cursor; }, approvals);
    const auto st = h->status();
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].items[0].state, H::State::manual(RK::unreadable));
    // Status may run without the user asking for a file to be read, so it keeps to the approvals;
    // install is called for one named editor and goes ahead.
    h->install(cursor, {tasks});
    EXPECT_TRUE(fs::exists(settings(cursor)));
}

// The user folder alone counts as presence; no settings file is needed.
TEST_F(EditorHardeningTest, PresenceLooksForTheEditorsUserFolder) {
    const auto installed = H::installed(home);
    EXPECT_FALSE(installed(cursor));
    fs::create_directories(home / ".config" / "Cursor" / "User");
    EXPECT_TRUE(installed(cursor));
}

TEST_F(EditorHardeningTest, UninstallAllCleansEveryEditorWithAMarker) {
    // No editor counts as installed, yet cleaning must still find the markers, since an editor can
    // be removed while its settings stay behind.
    auto h = hardening([](const EditorProfile&) { return false; });
    h->install(cursor, {tasks, trust});
    put(vscode, "{\n  \"a\": 1\n}\n");
    h->install(vscode, {tasks});
    // The marker shows that there is something to undo, but the broken member below it rules out
    // an edit, so this editor is reported and the others are still cleaned. The Antigravity file
    // has no marker and must stay as it is.
    put(EditorProfile::vscodeInsiders(), "{\n  // tarnu:editor-guard v2 broken\n  \"a\": \n}\n");
    put(EditorProfile::antigravity(), "{\n  \"b\": 2\n}\n");
    const auto refusals = h->uninstallAll();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].first, EditorProfile::vscodeInsiders());
    EXPECT_EQ(refusals[0].second, H::Refusal(RK::syntax));
    EXPECT_FALSE(fs::exists(settings(cursor)));
    EXPECT_EQ(testing::readFile(settings(vscode)), "{\n  \"a\": 1\n}\n");
    EXPECT_EQ(testing::readFile(settings(EditorProfile::antigravity())), "{\n  \"b\": 2\n}\n");
}

// Tasks await the task forms; many more pool tasks than pool threads at once
// all answer (none holds a pool thread while it waits for the actor).
TEST_F(EditorHardeningTest, PoolTasksAwaitTheTaskForms) {
    // At least 16 tasks, since the count of hardware threads may be reported as 0. The name hides
    // the constant tasks in this test, which is why the setting is written out below.
    const int tasks = 8 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    auto h = hardening([this](const EditorProfile& p) { return p == cursor; });
    // The lambdas capture nothing and take what they need as parameters: a coroutine keeps its
    // parameters in its own frame, whereas captures live in the lambda object, which may be gone
    // when the coroutine resumes.
    auto body = [](std::shared_ptr<H> h, EditorProfile cursor, int tasks) -> Task<int> {
        std::set<Setting> settings{Setting::blockFolderOpenTasks};
        co_await h->installAsync(cursor, std::move(settings));
        // Atomic because tasks on several threads count at once. It is declared outside the
        // group's block and the group is awaited before that block ends, so the reference held by
        // each task stays valid.
        std::atomic<int> added{0};
        {
            TaskGroup group;
            for (int i = 0; i < tasks; ++i)
                group.spawn([](std::shared_ptr<H> h, std::atomic<int>& added) -> Task<void> {
                    const auto st = co_await h->statusAsync();
                    if (st.size() == 1 && st[0].items[0].state == H::State::of(SK::added)) ++added;
                }(h, added));
            co_await group.wait();
        }
        const auto refusals = co_await h->uninstallAllAsync();
        // A refusal gives -1, which can never equal the number of tasks, so one comparison covers
        // both the counting and the cleaning.
        co_return refusals.empty() ? added.load() : -1;
    };
    EXPECT_EQ(blockingWait(body(h, cursor, tasks)), tasks);
    EXPECT_FALSE(fs::exists(settings(cursor)));
}

// Only notWritable and conflict carry a text; other kinds print the bare case name.
TEST(EditorHardeningRefusalTest, DescriptionsNameTheCase) {
    EXPECT_EQ(H::Refusal::notWritable("/p").description(), "notWritable(\"/p\")");
    EXPECT_EQ(H::Refusal::conflict("duplicate").description(), "conflict(\"duplicate\")");
    EXPECT_EQ(H::Refusal(RK::layout).description(), "layout");
}

}  // namespace
}  // namespace tarnu
