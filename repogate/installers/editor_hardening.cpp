// Reading, writing and recording the editors' settings files.
#include "repogate/installers/editor_hardening.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/base64.h"
#include "core/base/identity.h"
#include "core/base/unicode.h"
#include "paste/integration/shell_config_files.h"
#include "platform/log.h"
#include "repogate/installers/installer_files.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using Refusal = EditorHardening::Refusal;
using State = EditorHardening::State;

// installNow starts from this text when a file is missing or blank, and uninstallNow compares with
// the same bytes to see that nothing else is left, so both depend on its exact form.
constexpr std::string_view emptyObject = "{\n}\n";
// The UTF-8 byte order mark. loadSettings strips it before parsing and data() puts it back.
constexpr std::string_view bomBytes = "\xEF\xBB\xBF";
// 16 MiB, that is 16 * 1,048,576 = 16,777,216 bytes.
constexpr std::size_t settingsCap = 16u << 20;

const log::Logger& logger() {
    static const log::Logger l("repo");
    return l;
}

// The nearest folder that exists above the location: may it be written?
bool nearestFolderWritable(const fs::path& location) {
    // Climbs until a folder exists. If only ~/.config is there for ~/.config/X/User/settings.json,
    // the answer is whether ~/.config can be written, as writeSettings creates the folders below
    // it.
    fs::path folder = location.parent_path();
    for (;;) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) return ::access(folder.c_str(), W_OK) == 0;
        // The parent of the root is the root again, so without this stop the loop would not end.
        if (folder == folder.root_path() || folder.empty()) return false;
        folder = folder.parent_path();
    }
}

std::string settingNames(const std::set<EditorHardeningLine::Setting>& settings) {
    std::vector<std::string> names;
    for (auto s : settings) names.emplace_back(EditorHardeningLine::rawValue(s));
    // Sorted by text, so the log line does not depend on the order of the enum.
    std::sort(names.begin(), names.end());
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + names[i] + "\"";
    }
    return out + "]";
}

}  // namespace

std::string_view toString(EditorHardening::Refusal::Kind kind) {
    using K = EditorHardening::Refusal::Kind;
    switch (kind) {
        case K::notWritable: return "notWritable";
        case K::conflict: return "conflict";
        case K::notARegularFile: return "notARegularFile";
        case K::unreadable: return "unreadable";
        case K::syntax: return "syntax";
        case K::notAnObject: return "notAnObject";
        case K::layout: return "layout";
        case K::changedOnDisk: return "changedOnDisk";
        case K::unverified: return "unverified";
    }
    return "syntax";
}

std::string_view toString(EditorHardening::State::Kind kind) {
    using K = EditorHardening::State::Kind;
    switch (kind) {
        case K::manual: return "manual";
        case K::notAdded: return "notAdded";
        case K::added: return "added";
        case K::alreadySet: return "alreadySet";
        case K::changedSinceAdded: return "changedSinceAdded";
    }
    return "manual";
}

// data() serves as a C string here only because toString returns literals, which end in a null
// byte.
const char* EditorHardening::Refusal::what() const noexcept { return toString(kind).data(); }

std::string EditorHardening::Refusal::description() const {
    std::string out(toString(kind));
    if (carriesText()) out += "(\"" + text + "\")";
    return out;
}

// Gives the content as it stands on disk, mark included. It is compared with bytes read again from
// disk, so without the mark a file that has one would look changed.
std::string EditorHardening::SettingsFile::data() const { return bom ? std::string(bomBytes) + bytes : bytes; }

std::string EditorHardening::Item::id() const {
    return editor.id + "." + std::string(EditorHardeningLine::rawValue(setting));
}

const std::string& EditorHardening::stateFile() {
    static const std::string f = std::string(TarnuIdentity::supportPath) + "/editor-settings.json";
    // Relative to the home; callers put home_ in front.
    return f;
}

EditorHardening::EditorHardening(fs::path home, IsInstalled isInstalled, std::optional<FolderApprovals> folderApprovals)
    : Actor("tarnu.editor-hardening"),
      home_(std::move(home)),
      isInstalled_(std::move(isInstalled)),
      folderApprovals_(std::move(folderApprovals)) {
    if (!isInstalled_) {
        const fs::path h = home_;
        const auto approvals = folderApprovals_;
        // Holds copies instead of this, and makes a new scope on each call, so approvals given
        // later count from the next check.
        isInstalled_ = [h, approvals](const EditorProfile& editor) {
            if (!approvals) return present(h, editor, nullptr);
            const auto scope = approvals->scope(h);
            return present(h, editor, scope.get());
        };
    }
}

EditorHardening::IsInstalled EditorHardening::installed(const fs::path& home) {
    return [home](const EditorProfile& editor) { return present(home, editor, nullptr); };
}

// One hit among the application and user folders is enough. With a scope, a place that the plain
// existence check misses still counts when the scope admits it.
bool EditorHardening::present(const fs::path& home, const EditorProfile& editor, const CheckupFolderScope* scope) {
    std::vector<fs::path> places;
    for (const std::string& name : editor.appNames) {
        places.push_back(fs::path("/Applications") / name);
        places.push_back(home / "Applications" / name);
    }
    // The editors keep their user folders under ~/.config here.
    for (const std::string& folder : editor.supportFolders()) places.push_back(home / ".config" / folder / "User");
    for (const fs::path& place : places) {
        if (InstallerFiles::exists(place)) return true;
        if (scope && scope->item(place.string(), true).kind == CheckupFolderScope::Item::Kind::admitted) return true;
    }
    return false;
}

fs::path EditorHardening::settingsURL(const EditorProfile& editor) const { return editor.settingsFile(home_); }

// A missing file is no refusal: it comes back with exists false and no document, and installNow
// then begins a new object. With a scope, the scope chooses the location and the file is read
// through readAdmitted; without one, the path is resolved here.
std::expected<EditorHardening::SettingsFile, Refusal> EditorHardening::loadSettings(
    const EditorProfile& editor, const CheckupFolderScope* scope) const {
    const fs::path u = settingsURL(editor);
    fs::path location;
    bool absent = false;
    if (scope) {
        const auto item = scope->item(u.string(), false);
        switch (item.kind) {
            case CheckupFolderScope::Item::Kind::admitted: location = item.url; break;
            // A place the user has not approved is reported as unreadable before the file itself
            // is opened or examined here.
            case CheckupFolderScope::Item::Kind::omitted: return std::unexpected(Refusal(Refusal::Kind::unreadable));
            case CheckupFolderScope::Item::Kind::absent:
                location = u;
                absent = true;
                break;
        }
    } else {
        location = resolvedPath(u);
    }
    SettingsFile file;
    file.url = location;
    struct stat st {};
    // lstat does not follow links, so a link still standing at the chosen location is refused
    // below as not a regular file.
    if (absent || ::lstat(location.c_str(), &st) != 0) {
        // ENOENT and ENOTDIR mean there is no file; another error, such as EACCES, leaves that
        // open and is refused. The absent flag is tested first because lstat was then skipped and
        // errno says nothing.
        if (!absent && errno != ENOENT && errno != ENOTDIR) return std::unexpected(Refusal(Refusal::Kind::notARegularFile));
        file.writable = nearestFolderWritable(location);
        return file;
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(Refusal(Refusal::Kind::notARegularFile));
    // A place the scope admitted is opened refusing links on the whole path.
    std::optional<std::string> content;
    if (!scope) {
        content = InstallerFiles::readBytes(location, settingsCap);
    } else if (auto read = InstallerFiles::readAdmitted(location.string(), settingsCap);
               read.kind == InstallerFiles::Read::Kind::bytes) {
        content = std::move(read.bytes);
    }
    if (!content || !unicode::isValidUtf8(*content)) return std::unexpected(Refusal(Refusal::Kind::unreadable));
    file.exists = true;
    // The mark goes before parsing, so that positions in the document match those in file.bytes.
    if (content->starts_with(bomBytes)) {
        file.bom = true;
        content->erase(0, bomBytes.size());
    }
    file.bytes = *content;
    file.doc = SettingsJSONC::make(std::move(*content));
    if (!file.doc) return std::unexpected(Refusal(Refusal::Kind::syntax));
    // A file of nothing but blanks and comments has no root and still passes, since an install can
    // begin an object there.
    if (!file.doc->isAllTrivia() && !file.doc->root()) return std::unexpected(Refusal(Refusal::Kind::notAnObject));
    file.writable = ::access(location.c_str(), W_OK) == 0;
    return file;
}

// ---- status -----------------------------------------------------------------

EditorHardening::EditorStatus EditorHardening::editorStatus(const EditorProfile& editor) {
    const std::string p = settingsURL(editor).string();
    // Owns the scope while loadSettings works with the bare pointer; it stays null when no
    // approvals were given.
    std::shared_ptr<const CheckupFolderScope> scope;
    if (folderApprovals_) scope = folderApprovals_->scope(home_);
    const auto file = loadSettings(editor, scope.get());
    EditorStatus status{editor, p, {}, {}};
    for (const EditorHardeningLine& line : editor.hardening()) {
        const std::string key(EditorHardeningLine::key(line.setting));
        const std::string to(EditorHardeningLine::value(line.setting));
        // One load serves all settings, so when it fails each of them is listed as manual with the
        // same refusal.
        if (!file) {
            status.items.push_back({editor, line.setting, line.effect, State::manual(file.error()), {p, key, {}, to}});
            continue;
        }
        auto [state, previous] = evaluate(line.setting, *file);
        // Only a setting still to be added turns manual, with the refusal installNow would throw
        // for this editor. One that is already set or added keeps its state.
        if (!editor.editable() && state.kind == State::Kind::notAdded)
            state = State::manual(Refusal(Refusal::Kind::unverified));
        status.items.push_back({editor, line.setting, line.effect, state, {p, key, previous, to}});
    }
    if (file && file->doc && editor.trustShipsOn()) {
        const SettingsJSONC& doc = *file->doc;
        // The last of several equal keys decides: with true first and false later, the warning is
        // given.
        const SettingsJSONC::Property* last = nullptr;
        for (const auto& prop : doc.properties())
            if (prop.key == "security.workspace.trust.enabled") last = &prop;
        if (last && last->valueFirst == last->valueLast && doc.valueText(last->valueFirst) == "false")
            status.warnings.push_back({editor});
    }
    return status;
}

std::vector<EditorHardening::EditorStatus> EditorHardening::statusNow() {
    std::vector<EditorStatus> out;
    for (const EditorProfile& editor : EditorProfile::all())
        if (isInstalled_(editor)) out.push_back(editorStatus(editor));
    return out;
}

std::vector<EditorHardening::EditorStatus> EditorHardening::status() {
    // Blocks until the actor's executor has run the shared body; the async form reaches the same
    // executor through enter().
    return executor()->runSync([this] { return statusNow(); });
}

Task<std::vector<EditorHardening::EditorStatus>> EditorHardening::statusAsync() {
    co_await enter();
    co_return statusNow();
}

// ---- writing ----------------------------------------------------------------

void EditorHardening::writeSettings(const SettingsFile& file, const std::string& starting) const {
    // The starting text is what loadSettings saw. If the disk now holds something else, or a file
    // has appeared where there was none, the write is refused so that an edit made meanwhile is
    // not overwritten.
    if (file.exists) {
        const auto now = InstallerFiles::readBytes(file.url, settingsCap);
        if (now.value_or("") != starting) throw Refusal(Refusal::Kind::changedOnDisk);
    } else if (InstallerFiles::exists(file.url)) {
        throw Refusal(Refusal::Kind::changedOnDisk);
    }
    // An existing file keeps its permission bits: a mode of 0100600 masked with 07777 gives 0600.
    // A new file gets 0644.
    std::uint16_t mode = 0644;
    struct stat st {};
    if (::stat(file.url.c_str(), &st) == 0) mode = static_cast<std::uint16_t>(st.st_mode & 07777);
    try {
        fs::create_directories(file.url.parent_path());
        InstallerFiles::publish(file.data(), file.url, mode);
    } catch (const std::exception&) {
        throw Refusal::notWritable(file.url.string());
    }
}

// Maps a settings path to what stood there before the install. A missing file, broken JSON or a
// top value that is not an object gives an empty map, since this parse reports errors without
// throwing.
std::map<std::string, std::string> EditorHardening::loadRecords() const {
    std::map<std::string, std::string> records;
    const auto bytes = InstallerFiles::readBytes(home_ / stateFile(), 16u << 20);
    if (!bytes) return records;
    const auto j = nlohmann::json::parse(*bytes, nullptr, false);
    if (!j.is_object()) return records;
    for (const auto& [k, v] : j.items()) {
        // One value that is not a string discards all records, including those already read.
        if (!v.is_string()) return {};
        records[k] = v.get<std::string>();
    }
    return records;
}

void EditorHardening::publishRecords(const std::map<std::string, std::string>& records) const {
    const fs::path file = home_ / stateFile();
    fs::create_directories(file.parent_path());
    const nlohmann::json j(records);
    // The replace handler keeps dump from throwing on a path that is not valid UTF-8. Mode 0600
    // keeps the saved settings text readable by its owner only.
    InstallerFiles::publish(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), file, 0600, true);
}

// The first record for a path wins, so a repeated install cannot replace the user's original. No
// earlier file is stored as none; the text {} would be stored as b64:e30=.
void EditorHardening::rememberContent(const std::optional<std::string>& content, const std::string& key) const {
    auto records = loadRecords();
    if (records.contains(key)) return;
    records[key] = content ? "b64:" + Base64::encode(*content) : "none";
    publishRecords(records);
}

// Failures are swallowed because the settings file has already been restored or removed by then.
// When the last record goes, the state file goes with it.
void EditorHardening::forgetContent(const std::string& key) const {
    try {
        auto records = loadRecords();
        records.erase(key);
        if (!records.empty()) {
            publishRecords(records);
        } else {
            std::error_code ignored;
            fs::remove(home_ / stateFile(), ignored);
        }
    } catch (...) {
    }
}

// All edits are made in memory and written once at the end, so a refusal at any setting leaves the
// file on disk as it was.
void EditorHardening::installNow(const EditorProfile& editor, const std::set<Setting>& settings) {
    if (!editor.editable()) throw Refusal(Refusal::Kind::unverified);
    auto loaded = loadSettings(editor, nullptr);
    if (!loaded) throw loaded.error();
    SettingsFile file = std::move(*loaded);
    const std::string starting = file.data();
    // Unset; then the earlier content, or none when no file existed.
    std::optional<std::optional<std::string>> saved;
    for (const EditorHardeningLine& line : editor.hardening()) {
        if (!settings.contains(line.setting)) continue;
        if (!file.doc || isBlank(*file.doc)) {
            // Taken only once, so a later round cannot replace the user's content with the new
            // object.
            if (!saved) saved.emplace(file.exists ? std::optional<std::string>(file.data()) : std::nullopt);
            file.bytes = std::string(emptyObject);
            file.doc = SettingsJSONC::make(file.bytes);
        }
        const auto [state, previous] = evaluate(line.setting, file);
        switch (state.kind) {
            case State::Kind::alreadySet:
            case State::Kind::added: continue;
            case State::Kind::changedSinceAdded: throw Refusal::conflict("changed");
            case State::Kind::manual: throw *state.refusal;
            case State::Kind::notAdded: break;
        }
        auto bytes = applySetting(line.setting, *file.doc);
        if (!bytes) throw bytes.error();
        // The edited text is checked against the document before the edit, and the resulting
        // document serves the next setting, whose positions must fit the new bytes.
        auto doc = verifyEdit(line.setting, *file.doc, *bytes);
        if (!doc) throw doc.error();
        file.bytes = std::move(*bytes);
        file.doc = std::move(*doc);
    }
    if (file.data() == starting) return;
    // Recorded before the write: if recording throws, the settings file is still untouched, and a
    // written file is not left without its earlier content on record.
    if (saved) rememberContent(*saved, file.url.string());
    writeSettings(file, starting);
    logger().info("editor settings added: {} {}", log::pub(editor.id), log::pub(settingNames(settings)));
}

// Does not ask whether the editor is editable, so settings can also be removed where installNow
// would refuse to add them.
void EditorHardening::uninstallNow(const EditorProfile& editor, const std::set<Setting>& settings) {
    auto loaded = loadSettings(editor, nullptr);
    if (!loaded) throw loaded.error();
    SettingsFile file = std::move(*loaded);
    if (!file.exists) return;
    const std::string starting = file.data();
    // Goes through all known settings and not the editor's own list, so a marker is also found for
    // a setting that list does not name.
    for (Setting s : EditorHardeningLine::allCases()) {
        if (!settings.contains(s)) continue;
        const auto marker = findMarker(s, *file.doc);
        if (!marker) continue;
        file.bytes = removeMarker(s, *marker, *file.doc);
        // Parsed again after each removal, because the next marker's position must refer to the
        // shortened text.
        file.doc = SettingsJSONC::make(file.bytes);
        if (!file.doc) throw Refusal(Refusal::Kind::syntax);
    }
    if (file.data() == starting) return;
    const std::string key = file.url.string();
    const auto records = loadRecords();
    const auto record = records.find(key);
    // The earlier content returns only if nothing but the empty object is left. If the user has
    // added settings of their own, the file is kept with just the markers removed, and the record
    // stays.
    if (file.bytes == emptyObject && record != records.end()) {
        const std::string& value = record->second;
        std::optional<std::string> decoded;
        if (value.starts_with("b64:")) decoded = Base64::decodeToString(std::string_view(value).substr(4));
        // With none the install had created the file, so it is deleted. A b64: text that does not
        // decode is treated alike.
        if (value == "none" || (value.starts_with("b64:") && !decoded)) {
            // Deleting bypasses writeSettings, so its check for a changed file is repeated here.
            if (InstallerFiles::readBytes(file.url, settingsCap).value_or("") != starting)
                throw Refusal(Refusal::Kind::changedOnDisk);
            std::error_code ec;
            // remove returns false without an error when the file is already gone, and that is
            // refused too.
            if (!fs::remove(file.url, ec) || ec) throw Refusal::notWritable(key);
            forgetContent(key);
        } else if (decoded) {
            file.bytes = std::move(*decoded);
            // The record was made from data() and already contains any mark; with bom still true
            // the mark would be written twice.
            file.bom = false;
            writeSettings(file, starting);
            forgetContent(key);
        } else {
            writeSettings(file, starting);
        }
    } else {
        writeSettings(file, starting);
    }
    logger().info("editor settings removed: {} {}", log::pub(editor.id), log::pub(settingNames(settings)));
}

void EditorHardening::install(const EditorProfile& editor, const std::set<Setting>& settings) {
    executor()->runSync([&] { installNow(editor, settings); });
}

void EditorHardening::uninstall(const EditorProfile& editor, const std::set<Setting>& settings) {
    executor()->runSync([&] { uninstallNow(editor, settings); });
}

// The arguments are taken by value because the coroutine may resume after the caller's own objects
// are gone.
Task<void> EditorHardening::installAsync(EditorProfile editor, std::set<Setting> settings) {
    co_await enter();
    installNow(editor, settings);
}

Task<void> EditorHardening::uninstallAsync(EditorProfile editor, std::set<Setting> settings) {
    co_await enter();
    uninstallNow(editor, settings);
}

std::vector<std::pair<EditorProfile, Refusal>> EditorHardening::uninstallAllNow() {
    std::vector<std::pair<EditorProfile, Refusal>> refusals;
    const std::set<Setting> every(EditorHardeningLine::allCases().begin(), EditorHardeningLine::allCases().end());
    for (const EditorProfile& editor : EditorProfile::all()) {
        // Looks for the marker text first, in any version, so that a file without it is skipped
        // and causes no refusal even if it would not parse.
        const auto content = InstallerFiles::readBytes(resolvedPath(settingsURL(editor)), settingsCap);
        if (!content || content->find("// tarnu:editor-guard v") == std::string::npos) continue;
        // A failure is noted and the loop goes on to the next editor; an error that is not a
        // Refusal is listed as unreadable.
        try {
            uninstallNow(editor, every);
        } catch (const Refusal& r) {
            refusals.emplace_back(editor, r);
        } catch (...) {
            refusals.emplace_back(editor, Refusal(Refusal::Kind::unreadable));
        }
    }
    return refusals;
}

std::vector<std::pair<EditorProfile, Refusal>> EditorHardening::uninstallAll() {
    return executor()->runSync([this] { return uninstallAllNow(); });
}

Task<std::vector<std::pair<EditorProfile, Refusal>>> EditorHardening::uninstallAllAsync() {
    co_await enter();
    co_return uninstallAllNow();
}

}  // namespace tarnu
