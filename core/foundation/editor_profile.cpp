/*
 * Holds the constant table of known code editors and derives from a row which settings lines would
 * harden that editor. A row records how automatic tasks and workspace trust ship, and hardening()
 * turns those two defaults into lines, whose setting then gives the key and JSON value through
 * EditorHardeningLine. The named accessors reach into the table by position, so row order and
 * accessor indexes must change together. The rest converts the enums to and from text and hashes
 * profiles field by field.
 */
#include "core/foundation/editor_profile.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace tarnu {

namespace {

// Folds one value into the running seed. The result depends on the order of the calls, so two
// fields with swapped contents normally hash differently.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void combineText(std::size_t& seed, std::string_view text) { combine(seed, std::hash<std::string_view>{}(text)); }

// The length goes in first to mark where a list ends. Otherwise an item in appNames with empty
// bundleIDs would hash the same as that item in bundleIDs with empty appNames.
void combineList(std::size_t& seed, const std::vector<std::string>& list) {
    combine(seed, list.size());
    for (const std::string& item : list) combineText(seed, item);
}

// The presence flag keeps an absent text apart from an empty one.
void combineOptional(std::size_t& seed, const std::optional<std::string>& text) {
    combine(seed, text.has_value());
    if (text) combineText(seed, *text);
}

using Scope = EditorProfile::Scope;
using Default = EditorProfile::Default;
using Provenance = EditorProfile::Provenance;
using Layout = EditorProfile::ExtensionsLayout;

struct Table {
    std::vector<EditorProfile> profiles;
};

// Built on the first call, which C++ makes safe between threads, and constant afterwards.
// References handed out by the accessors stay valid until the program's statics are destroyed.
const Table& table() {
    static const Table built = [] {
        const auto app = Scope::application;
        const auto window = Scope::window;
        // Shared by the rows below, so that editors using the same marketplace carry identical
        // text.
        const std::string m1(EditorProfile::vendorMarketplace);
        const std::string m2(EditorProfile::cursorMarketplace);
        const std::string m3(EditorProfile::openRegistry);
        Table t;
        // Position matters: vscode() reads index 0 and trae() index 11, so a new row goes at the
        // end or the accessors after it need new indexes. The defaults decide the hardening. For
        // example, cursor has tasks on at window scope and trust off, giving two lines, while
        // vscode has tasks off and trust on, giving one. An unknown default is a statement of its
        // own and must not be replaced by a guess, since hardening() treats it differently from on
        // and off.
        t.profiles = {
            {.id = "vscode", .displayName = "VS Code", .appNames = {"Visual Studio Code.app"},
             .bundleIDs = {"com.microsoft.VSCode"}, .settingsFolder = "Code", .otherSupportFolders = {},
             .dataFolders = {".vscode"}, .cli = {"code"}, .marketplace = m1, .vscodeBase = "1.139.1",
             .automaticTasks = Default::off(app), .workspaceTrust = Default::on(app),
             .extensionsLayout = Layout::vscode, .provenance = Provenance::bundle("2026-11-03", "1.139.1")},
            {.id = "vscodeInsiders", .displayName = "VS Code Insiders",
             .appNames = {"Visual Studio Code - Insiders.app"}, .bundleIDs = {"com.microsoft.VSCodeInsiders"},
             .settingsFolder = "Code - Insiders", .otherSupportFolders = {}, .dataFolders = {".vscode-insiders"},
             .cli = {"code-insiders"}, .marketplace = m1, .vscodeBase = std::nullopt,
             .automaticTasks = Default::unknown(), .workspaceTrust = Default::on(app),
             .extensionsLayout = Layout::vscode, .provenance = Provenance::vendorDocs()},
            {.id = "cursor", .displayName = "Cursor", .appNames = {"Cursor.app"},
             .bundleIDs = {"com.todesktop.230313mzl4w4u92"}, .settingsFolder = "Cursor", .otherSupportFolders = {},
             .dataFolders = {".cursor"}, .cli = {"cursor"}, .marketplace = m2, .vscodeBase = "1.128.0",
             .automaticTasks = Default::on(window), .workspaceTrust = Default::off(app),
             .extensionsLayout = Layout::vscode, .provenance = Provenance::bundle("2026-11-03", "3.28.5")},
            {.id = "antigravity", .displayName = "Antigravity IDE", .appNames = {"Antigravity IDE.app"},
             .bundleIDs = {"com.google.antigravity-ide"}, .settingsFolder = "Antigravity IDE",
             .otherSupportFolders = {}, .dataFolders = {".antigravity-ide", ".antigravity"},
             .cli = {"antigravity-ide"}, .marketplace = m3, .vscodeBase = "1.107.0",
             .automaticTasks = Default::on(window), .workspaceTrust = Default::on(app),
             .extensionsLayout = Layout::vscode, .provenance = Provenance::bundle("2026-11-03", "2.6.0")},
            {.id = "vscodium", .displayName = "VSCodium", .appNames = {"VSCodium.app"}, .bundleIDs = {"com.vscodium"},
             .settingsFolder = "VSCodium", .otherSupportFolders = {}, .dataFolders = {".vscode-oss"},
             .cli = {"codium"}, .marketplace = m3, .vscodeBase = "1.143", .automaticTasks = Default::off(app),
             .workspaceTrust = Default::on(app), .extensionsLayout = Layout::vscode,
             .provenance = Provenance::secondSource()},
            {.id = "codeOSS", .displayName = "Code - OSS", .appNames = {"Code - OSS.app"},
             .bundleIDs = {"com.visualstudio.code.oss"}, .settingsFolder = "Code - OSS", .otherSupportFolders = {},
             .dataFolders = {".vscode-oss"}, .cli = {"code-oss"}, .marketplace = std::nullopt,
             .vscodeBase = std::nullopt, .automaticTasks = Default::off(app), .workspaceTrust = Default::on(app),
             .extensionsLayout = Layout::vscode, .provenance = Provenance::secondSource()},
            {.id = "positron", .displayName = "Positron", .appNames = {"Positron.app"},
             .bundleIDs = {"co.posit.positron"}, .settingsFolder = "Positron", .otherSupportFolders = {},
             .dataFolders = {".positron"}, .cli = {"positron"}, .marketplace = m3, .vscodeBase = "1.138",
             .automaticTasks = Default::off(app), .workspaceTrust = Default::on(app),
             .extensionsLayout = Layout::vscode, .provenance = Provenance::secondSource()},
            {.id = "void", .displayName = "Void", .appNames = {"Void.app"},
             .bundleIDs = {"com.voideditor.code", "com.voideditor.Void"}, .settingsFolder = "Void",
             .otherSupportFolders = {}, .dataFolders = {".void-editor"}, .cli = {"void"}, .marketplace = m1,
             .vscodeBase = "1.99.3", .automaticTasks = Default::on(window), .workspaceTrust = Default::on(app),
             .extensionsLayout = Layout::vscode, .provenance = Provenance::secondSource()},
            {.id = "pearai", .displayName = "PearAI", .appNames = {"PearAI.app"}, .bundleIDs = {},
             .settingsFolder = "PearAI", .otherSupportFolders = {}, .dataFolders = {".pearai"}, .cli = {},
             .marketplace = std::nullopt, .vscodeBase = "1.96.4", .automaticTasks = Default::on(window),
             .workspaceTrust = Default::on(app), .extensionsLayout = Layout::vscode,
             .provenance = Provenance::secondSource()},
            {.id = "devin", .displayName = "Devin Desktop", .appNames = {"Devin.app", "Windsurf.app"},
             .bundleIDs = {"com.exafunction.windsurf"}, .settingsFolder = "Devin", .otherSupportFolders = {"Windsurf"},
             .dataFolders = {}, .cli = {"devin-desktop", "windsurf"}, .marketplace = m3, .vscodeBase = std::nullopt,
             .automaticTasks = Default::unknown(), .workspaceTrust = Default::unknown(),
             .extensionsLayout = Layout::unknown, .provenance = Provenance::secondSource()},
            {.id = "kiro", .displayName = "Kiro", .appNames = {"Kiro.app"}, .bundleIDs = {"dev.kiro.desktop"},
             .settingsFolder = "Kiro", .otherSupportFolders = {}, .dataFolders = {}, .cli = {"kiro"},
             .marketplace = m3, .vscodeBase = std::nullopt, .automaticTasks = Default::unknown(),
             .workspaceTrust = Default::unknown(), .extensionsLayout = Layout::unknown,
             .provenance = Provenance::secondSource()},
            {.id = "trae", .displayName = "Trae", .appNames = {"Trae.app"}, .bundleIDs = {"com.trae.app"},
             .settingsFolder = "Trae", .otherSupportFolders = {}, .dataFolders = {}, .cli = {},
             .marketplace = std::nullopt, .vscodeBase = std::nullopt, .automaticTasks = Default::unknown(),
             .workspaceTrust = Default::unknown(), .extensionsLayout = Layout::unknown,
             .provenance = Provenance::secondSource()},
        };
        return t;
    }();
    return built;
}

// at() checks the range, so an index beyond the table throws instead of reading past the end.
const EditorProfile& row(std::size_t index) { return table().profiles.at(index); }

}  // namespace

// parseSetting() searches this list, so a setting missing here could be written as text but not
// read back.
const std::vector<EditorHardeningLine::Setting>& EditorHardeningLine::allCases() {
    static const std::vector<Setting> cases = {Setting::blockFolderOpenTasks, Setting::workspaceTrust};
    return cases;
}

// There is no default case, so a compiler that warns about incomplete switches can point at a
// newly added setting. The abort is reached only by a value that is none of the enumerators.
std::string_view EditorHardeningLine::rawValue(Setting setting) {
    switch (setting) {
        case Setting::blockFolderOpenTasks: return "blockFolderOpenTasks";
        case Setting::workspaceTrust: return "workspaceTrust";
    }
    std::abort();
}

// The inverse of rawValue(), built on it so the two cannot drift apart. The match is exact and
// case-sensitive; unknown text gives nothing.
std::optional<EditorHardeningLine::Setting> EditorHardeningLine::parseSetting(std::string_view text) {
    for (const Setting s : allCases())
        if (rawValue(s) == text) return s;
    return std::nullopt;
}

// The names of the settings as the editor's settings.json spells them, distinct from rawValue(),
// which is this program's own name for the choice.
std::string_view EditorHardeningLine::key(Setting setting) {
    switch (setting) {
        case Setting::blockFolderOpenTasks: return "task.allowAutomaticTasks";
        case Setting::workspaceTrust: return "security.workspace.trust.enabled";
    }
    std::abort();
}

// JSON source text, not plain words: the tasks value is a string and brings its own quotes, while
// the trust value is a bare boolean. Adding quotes around either would change what the editor
// reads.
std::string_view EditorHardeningLine::value(Setting setting) {
    switch (setting) {
        case Setting::blockFolderOpenTasks: return "\"off\"";
        case Setting::workspaceTrust: return "true";
    }
    std::abort();
}

// Entries use the same JSON spelling as value(), quotes included, so a comparison with an unquoted
// on would not match. For workspace trust the set is empty.
const std::set<std::string>& EditorHardeningLine::replaceable(Setting setting) {
    static const std::set<std::string> tasks = {"\"on\""};
    static const std::set<std::string> none;
    return setting == Setting::blockFolderOpenTasks ? tasks : none;
}

// The settings folder comes first, then the others in table order: devin gives Devin, then
// Windsurf.
std::vector<std::string> EditorProfile::supportFolders() const {
    std::vector<std::string> out{settingsFolder};
    out.insert(out.end(), otherSupportFolders.begin(), otherSupportFolders.end());
    return out;
}

// Depends only on where the row's facts come from. Rows known from a second source are not
// editable, however complete their other fields are.
bool EditorProfile::editable() const { return !std::holds_alternative<Provenance::SecondSource>(provenance.value); }

// False covers both off and unknown, so it must not be read as "trust ships off".
bool EditorProfile::trustShipsOn() const { return std::holds_alternative<Default::On>(workspaceTrust.value); }

// Produces at most one line per setting, the tasks line before the trust line. The result can be
// empty: devin has both defaults unknown and is not editable, so nothing applies.
std::vector<EditorHardeningLine> EditorProfile::hardening() const {
    using Setting = EditorHardeningLine::Setting;
    using Effect = EditorHardeningLine::Effect;
    std::vector<EditorHardeningLine> lines;
    // With tasks on, the scope picks the effect. Application scope gives stopsTasks; window scope,
    // as for cursor, gives the weaker stopsTasksRepoCanReenable.
    if (const auto* on = std::get_if<Default::On>(&automaticTasks.value)) {
        lines.push_back({Setting::blockFolderOpenTasks,
                         on->scope == Scope::application ? Effect::stopsTasks : Effect::stopsTasksRepoCanReenable});
    } else if (std::holds_alternative<Default::Off>(automaticTasks.value)) {
        // A default of off still earns a line, with a different effect: writing the value out
        // removes the prompt to allow tasks.
        lines.push_back({Setting::blockFolderOpenTasks, Effect::removesAllowPrompt});
    } else if (editable()) {
        // Reached only when the default is unknown. The line then claims no more than that off is
        // written, and a row that is not editable gets no tasks line.
        lines.push_back({Setting::blockFolderOpenTasks, Effect::writesOff});
    }
    // Only a known off adds this line; on needs no change and unknown promises nothing. Unlike the
    // branch above, it does not ask editable(). In the present table cursor is the one row that
    // meets it.
    if (std::holds_alternative<Default::Off>(workspaceTrust.value))
        lines.push_back({Setting::workspaceTrust, Effect::turnsTrustOn});
    return lines;
}

// For vscode this is home/.config/Code/User/settings.json. Only the main settings folder is used,
// not the ones in otherSupportFolders. The folder must stay a relative name, because joining an
// absolute path would discard home.
std::filesystem::path EditorProfile::settingsFile(const std::filesystem::path& home) const {
    return home / ".config" / settingsFolder / "User" / "settings.json";
}

const std::vector<EditorProfile>& EditorProfile::all() { return table().profiles; }
// These indexes repeat the order of the table's rows by hand; nothing checks that the row at an
// index has the matching id.
const EditorProfile& EditorProfile::vscode() { return row(0); }
const EditorProfile& EditorProfile::vscodeInsiders() { return row(1); }
const EditorProfile& EditorProfile::cursor() { return row(2); }
const EditorProfile& EditorProfile::antigravity() { return row(3); }
const EditorProfile& EditorProfile::vscodium() { return row(4); }
const EditorProfile& EditorProfile::codeOSS() { return row(5); }
const EditorProfile& EditorProfile::positron() { return row(6); }
// The underscore is needed because void is a C++ keyword; the row's id is still "void".
const EditorProfile& EditorProfile::void_() { return row(7); }
const EditorProfile& EditorProfile::pearAI() { return row(8); }
const EditorProfile& EditorProfile::devin() { return row(9); }
const EditorProfile& EditorProfile::kiro() { return row(10); }
const EditorProfile& EditorProfile::trae() { return row(11); }

// Tests for one value and names the other otherwise, so a third scope would come out as "window"
// until it gets a branch here.
std::string_view toString(EditorProfile::Scope scope) {
    return scope == EditorProfile::Scope::application ? "application" : "window";
}

// Accepts exactly the two texts that toString() gives for a scope and returns nothing for others,
// including different case.
std::optional<EditorProfile::Scope> parseEditorProfileScope(std::string_view text) {
    if (text == "application") return EditorProfile::Scope::application;
    if (text == "window") return EditorProfile::Scope::window;
    return std::nullopt;
}

std::string_view toString(EditorProfile::ExtensionsLayout layout) {
    return layout == EditorProfile::ExtensionsLayout::vscode ? "vscode" : "unknown";
}

// The text "unknown" is a valid layout and gives a value; an unrecognised text gives nothing.
// Callers need to keep the two apart.
std::optional<EditorProfile::ExtensionsLayout> parseEditorProfileExtensionsLayout(std::string_view text) {
    if (text == "vscode") return EditorProfile::ExtensionsLayout::vscode;
    if (text == "unknown") return EditorProfile::ExtensionsLayout::unknown;
    return std::nullopt;
}

}  // namespace tarnu

// The seed starts from the variant's index, so on and off with the same scope start from different
// seeds. The scope is mixed in only for the two alternatives that have one.
std::size_t std::hash<tarnu::EditorProfile::Default>::operator()(const tarnu::EditorProfile::Default& d) const noexcept {
    using D = tarnu::EditorProfile::Default;
    std::size_t seed = d.value.index();
    if (const auto* on = std::get_if<D::On>(&d.value)) tarnu::combine(seed, static_cast<std::size_t>(on->scope));
    if (const auto* off = std::get_if<D::Off>(&d.value)) tarnu::combine(seed, static_cast<std::size_t>(off->scope));
    return seed;
}

// Only a bundle carries further data, its reading date and version; other kinds of provenance are
// told apart by index alone.
std::size_t std::hash<tarnu::EditorProfile::Provenance>::operator()(
    const tarnu::EditorProfile::Provenance& p) const noexcept {
    using P = tarnu::EditorProfile::Provenance;
    std::size_t seed = p.value.index();
    if (const auto* b = std::get_if<P::Bundle>(&p.value)) {
        tarnu::combineText(seed, b->readOn);
        tarnu::combineText(seed, b->version);
    }
    return seed;
}

// Feeds the fields in one fixed order. Profiles that compare equal must hash equal, so a field
// that equality ignores must not be added here. Leaving a field out would only cost more
// collisions.
std::size_t std::hash<tarnu::EditorProfile>::operator()(const tarnu::EditorProfile& p) const noexcept {
    std::size_t seed = 0;
    tarnu::combineText(seed, p.id);
    tarnu::combineText(seed, p.displayName);
    // The neighbouring lists hold the same type, so they rely on combineList() mixing in their
    // lengths to stay apart.
    tarnu::combineList(seed, p.appNames);
    tarnu::combineList(seed, p.bundleIDs);
    tarnu::combineText(seed, p.settingsFolder);
    tarnu::combineList(seed, p.otherSupportFolders);
    tarnu::combineList(seed, p.dataFolders);
    tarnu::combineList(seed, p.cli);
    // Both of these may be absent, as in the codeOSS row, and the presence flag is hashed even
    // then, so the later fields do not slide into their place.
    tarnu::combineOptional(seed, p.marketplace);
    tarnu::combineOptional(seed, p.vscodeBase);
    // The two defaults share a type and are mixed in separately, so tasks on with trust off
    // normally hashes differently from the reverse.
    tarnu::combine(seed, std::hash<tarnu::EditorProfile::Default>{}(p.automaticTasks));
    tarnu::combine(seed, std::hash<tarnu::EditorProfile::Default>{}(p.workspaceTrust));
    tarnu::combine(seed, static_cast<std::size_t>(p.extensionsLayout));
    tarnu::combine(seed, std::hash<tarnu::EditorProfile::Provenance>{}(p.provenance));
    return seed;
}
