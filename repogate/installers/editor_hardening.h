#pragma once
// The hardening settings in the user settings file of every supported code
// editor: one stops a project's tasks from running when its folder opens,
// the other keeps workspace trust on. Every line the system adds or changes
// stands below a marker comment that says how to undo it; a file that cannot
// be edited safely, line by line, is left alone and reported with a
// `Refusal`. Removal takes away exactly what was added.
//
// The edit rules work on one file in memory (pure functions, below the
// hardening operations); `EditorHardening` reads and writes the files, one
// operation at a time on its own serial executor. A blank file's earlier
// content is kept in a private record file, since markers cannot rebuild it.
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/async/actor.h"
#include "core/foundation/editor_profile.h"
#include "repogate/installers/checkup_folder_scope.h"
#include "repogate/installers/settings_jsonc.h"

namespace tarnu {

class EditorHardening final : public Actor, public std::enable_shared_from_this<EditorHardening> {
public:
    using Setting = EditorHardeningLine::Setting;

    struct Refusal : std::exception {
        enum class Kind {
            notWritable,
            conflict,
            notARegularFile,
            unreadable,
            syntax,
            notAnObject,
            layout,
            changedOnDisk,
            unverified,
        };
        Kind kind = Kind::syntax;
        std::string text;  // notWritable: the path; conflict: the value or reason

        Refusal() = default;
        Refusal(Kind k, std::string t = {}) : kind(k), text(std::move(t)) {}
        static Refusal notWritable(std::string path) { return {Kind::notWritable, std::move(path)}; }
        static Refusal conflict(std::string text) { return {Kind::conflict, std::move(text)}; }
        bool carriesText() const { return kind == Kind::notWritable || kind == Kind::conflict; }
        // The case name, and for a case with a text, that text as ("text").
        std::string description() const;
        const char* what() const noexcept override;
        bool operator==(const Refusal& o) const { return kind == o.kind && text == o.text; }
    };

    struct State {
        enum class Kind { manual, notAdded, added, alreadySet, changedSinceAdded };
        Kind kind = Kind::notAdded;
        std::optional<Refusal> refusal;  // manual only

        static State manual(Refusal r) { return {Kind::manual, std::move(r)}; }
        static State of(Kind k) { return {k, std::nullopt}; }
        bool operator==(const State&) const = default;
    };

    struct SettingsFile {
        std::filesystem::path url;
        bool exists = false;
        bool bom = false;
        std::string bytes;
        std::optional<SettingsJSONC> doc;
        bool writable = false;

        // The byte-order mark when there is one, then the bytes.
        std::string data() const;
    };

    struct Marker {
        std::size_t token = 0;
        std::optional<std::string> previous;
        bool previousUnknown = false;
        bool operator==(const Marker&) const = default;
    };

    struct Change {
        std::string file;
        std::string key;
        std::optional<std::string> from;
        std::string to;
        bool operator==(const Change&) const = default;
    };

    struct Item {
        EditorProfile editor;
        Setting setting;
        EditorHardeningLine::Effect effect;
        State state;
        Change change;
        std::string id() const;
        bool operator==(const Item&) const = default;
    };

    struct Warning {
        // Trust ships on for this editor and the user's settings turn it off.
        EditorProfile trustDisabled;
        bool operator==(const Warning&) const = default;
    };

    struct EditorStatus {
        EditorProfile editor;
        std::string settingsPath;
        std::vector<Item> items;
        std::vector<Warning> warnings;
        bool operator==(const EditorStatus&) const = default;
    };

    using IsInstalled = std::function<bool(const EditorProfile&)>;

    // ---- edits of one file in memory ----------------------------------------

    static std::string settingLine(Setting setting);
    static std::string addedMarker(Setting setting);
    static std::string replacedMarker(Setting setting, std::string_view previous);
    static std::pair<State, std::optional<std::string>> evaluate(Setting setting, const SettingsFile& file);
    static std::optional<Marker> findMarker(Setting setting, const SettingsJSONC& doc);
    static std::optional<SettingsJSONC::Property> guardedProperty(Setting setting, const Marker& marker,
                                                                  const SettingsJSONC& doc);
    static std::optional<std::size_t> insertionOffset(const SettingsJSONC& doc);
    static bool isBlank(const SettingsJSONC& doc);
    static std::string detectIndent(const SettingsJSONC& doc);
    static std::string detectNewline(const SettingsJSONC& doc);
    static std::string addedBlock(Setting setting, std::string_view indent, std::string_view newline);
    static std::expected<std::string, Refusal> applySetting(Setting setting, const SettingsJSONC& doc);
    static std::expected<SettingsJSONC, Refusal> verifyEdit(Setting setting, const SettingsJSONC& before,
                                                            std::string after);
    static std::vector<std::string> otherMembers(const SettingsJSONC& doc, std::string_view except);
    static std::string removeMarker(Setting setting, const Marker& marker, const SettingsJSONC& doc);

    // ---- the hardening ------------------------------------------------------

    // Relative to the home folder.
    static const std::string& stateFile();
    static std::string lines(Setting setting) { return settingLine(setting); }
    // The presence check without approvals.
    static IsInstalled installed(const std::filesystem::path& home);

    explicit EditorHardening(std::filesystem::path home, IsInstalled isInstalled = nullptr,
                             std::optional<FolderApprovals> folderApprovals = std::nullopt);

    std::filesystem::path settingsURL(const EditorProfile& editor) const;
    // The operations for synchronous callers on plain threads; each runs on
    // the actor and waits for it.
    std::vector<EditorStatus> status();
    // Throws Refusal, or the error of writing the record file.
    void install(const EditorProfile& editor, const std::set<Setting>& settings);
    void uninstall(const EditorProfile& editor, const std::set<Setting>& settings);
    // The editors whose settings could not be restored, in table order.
    std::vector<std::pair<EditorProfile, Refusal>> uninstallAll();

    // The same for tasks, which await them.
    Task<std::vector<EditorStatus>> statusAsync();
    Task<void> installAsync(EditorProfile editor, std::set<Setting> settings);
    Task<void> uninstallAsync(EditorProfile editor, std::set<Setting> settings);
    Task<std::vector<std::pair<EditorProfile, Refusal>>> uninstallAllAsync();

    std::expected<SettingsFile, Refusal> loadSettings(const EditorProfile& editor,
                                                      const CheckupFolderScope* scope) const;
    std::map<std::string, std::string> loadRecords() const;

private:
    static bool present(const std::filesystem::path& home, const EditorProfile& editor,
                        const CheckupFolderScope* scope);
    EditorStatus editorStatus(const EditorProfile& editor);
    std::vector<EditorStatus> statusNow();
    std::vector<std::pair<EditorProfile, Refusal>> uninstallAllNow();
    void installNow(const EditorProfile& editor, const std::set<Setting>& settings);
    void uninstallNow(const EditorProfile& editor, const std::set<Setting>& settings);
    void writeSettings(const SettingsFile& file, const std::string& starting) const;
    void rememberContent(const std::optional<std::string>& content, const std::string& key) const;
    void forgetContent(const std::string& key) const;
    void publishRecords(const std::map<std::string, std::string>& records) const;

    std::filesystem::path home_;
    IsInstalled isInstalled_;
    std::optional<FolderApprovals> folderApprovals_;
};

std::string_view toString(EditorHardening::Refusal::Kind kind);
std::string_view toString(EditorHardening::State::Kind kind);

}  // namespace tarnu
