/*
 * Pins the editor profile table and the rules that turn a row's shipped defaults and provenance
 * into settings lines. The table is checked by order and address, then by selected cells, then by
 * a full map of what each row derives. Combinations that need more than the table are tried on
 * altered copies of one row, so the shared table stays as built. The remaining tests cover the
 * settings text, equality with hashing, and the settings path.
 */
#include "core/foundation/editor_profile.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarnu {
namespace {

using Setting = EditorHardeningLine::Setting;
using Effect = EditorHardeningLine::Effect;
using Default = EditorProfile::Default;
using Provenance = EditorProfile::Provenance;
using Scope = EditorProfile::Scope;

TEST(EditorProfileTest, TableOrderAndNamedConstants) {
    const std::vector<std::string> ids = {"vscode", "vscodeInsiders", "cursor", "antigravity", "vscodium", "codeOSS",
                                          "positron", "void", "pearai", "devin", "kiro", "trae"};
    const auto& all = EditorProfile::all();
    // Stops the test on a size mismatch, because the loops below index the table by positions
    // taken from the expected list.
    ASSERT_EQ(all.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(all[i].id, ids[i]);
    const std::vector<const EditorProfile*> named = {
        &EditorProfile::vscode(),   &EditorProfile::vscodeInsiders(), &EditorProfile::cursor(),
        &EditorProfile::antigravity(), &EditorProfile::vscodium(),    &EditorProfile::codeOSS(),
        &EditorProfile::positron(), &EditorProfile::void_(),          &EditorProfile::pearAI(),
        &EditorProfile::devin(),    &EditorProfile::kiro(),           &EditorProfile::trae()};
    // Compares addresses, not contents: each named accessor must refer to the element inside
    // all(), so an equal copy would fail. The pointers are listed in the same order as the ids,
    // which lets one index serve both.
    for (std::size_t i = 0; i < named.size(); ++i) EXPECT_EQ(named[i], &all[i]) << ids[i];
    // Built once: the same storage on every call.
    EXPECT_EQ(&EditorProfile::all(), &all);
}

TEST(EditorProfileTest, SpotCheckedRows) {
    // The one row with a second support folder, so it shows the joining order: the settings folder
    // "Devin" comes first, then "Windsurf".
    const EditorProfile& devin = EditorProfile::devin();
    EXPECT_EQ(devin.displayName, "Devin Desktop");
    EXPECT_EQ(devin.appNames, (std::vector<std::string>{"Devin.app", "Windsurf.app"}));
    EXPECT_EQ(devin.cli, (std::vector<std::string>{"devin-desktop", "windsurf"}));
    EXPECT_TRUE(devin.dataFolders.empty());
    EXPECT_EQ(devin.supportFolders(), (std::vector<std::string>{"Devin", "Windsurf"}));
    EXPECT_EQ(devin.extensionsLayout, EditorProfile::ExtensionsLayout::unknown);

    const EditorProfile& cursor = EditorProfile::cursor();
    EXPECT_EQ(cursor.bundleIDs, (std::vector<std::string>{"com.todesktop.230313mzl4w4u92"}));
    // Comparing an optional with a plain value also checks presence, since an empty optional
    // equals no string.
    EXPECT_EQ(cursor.marketplace, std::string(EditorProfile::cursorMarketplace));
    EXPECT_EQ(cursor.vscodeBase, "1.128.0");
    EXPECT_EQ(cursor.automaticTasks, Default::on(Scope::window));
    EXPECT_EQ(cursor.workspaceTrust, Default::off(Scope::application));
    EXPECT_EQ(cursor.provenance, Provenance::bundle("2026-11-03", "3.28.5"));

    EXPECT_EQ(EditorProfile::vscode().settingsFolder, "Code");
    EXPECT_EQ(EditorProfile::vscodeInsiders().settingsFolder, "Code - Insiders");
    EXPECT_EQ(EditorProfile::antigravity().dataFolders,
              (std::vector<std::string>{".antigravity-ide", ".antigravity"}));
    EXPECT_EQ(EditorProfile::void_().bundleIDs,
              (std::vector<std::string>{"com.voideditor.code", "com.voideditor.Void"}));
    // Absent facts take two forms: the list fields are empty, while marketplace and vscodeBase are
    // optionals without a value.
    EXPECT_TRUE(EditorProfile::pearAI().bundleIDs.empty());
    EXPECT_TRUE(EditorProfile::pearAI().cli.empty());
    EXPECT_FALSE(EditorProfile::codeOSS().marketplace.has_value());
    EXPECT_FALSE(EditorProfile::trae().vscodeBase.has_value());

    for (const EditorProfile& p : EditorProfile::all()) {
        if (p.id != "devin") {
            EXPECT_EQ(p.supportFolders(), std::vector<std::string>{p.settingsFolder}) << p.id;
        }
        for (const std::string& app : p.appNames) EXPECT_TRUE(app.ends_with(".app")) << app;
    }
}

// Checks the three derived results for each row against a map keyed by id. In the map, an inner {}
// stands for a row that gets no settings lines.
TEST(EditorProfileTest, DerivedMembersOfTheTable) {
    struct Row {
        std::vector<EditorHardeningLine> lines;
        bool editable;
        bool trustShipsOn;
    };
    // These two lines write the same setting and differ only in effect, which depends on how the
    // editor ships: tasks already off lose just the prompt, while tasks on at window scope can be
    // turned on again by a repository.
    const EditorHardeningLine prompt{Setting::blockFolderOpenTasks, Effect::removesAllowPrompt};
    const EditorHardeningLine reenable{Setting::blockFolderOpenTasks, Effect::stopsTasksRepoCanReenable};
    const std::map<std::string, Row> expected = {
        {"vscode", {{prompt}, true, true}},
        {"vscodeInsiders", {{{Setting::blockFolderOpenTasks, Effect::writesOff}}, true, true}},
        {"cursor", {{reenable, {Setting::workspaceTrust, Effect::turnsTrustOn}}, true, false}},
        {"antigravity", {{reenable}, true, true}},
        {"vscodium", {{prompt}, false, true}},
        {"codeOSS", {{prompt}, false, true}},
        {"positron", {{prompt}, false, true}},
        {"void", {{reenable}, false, true}},
        {"pearai", {{reenable}, false, true}},
        {"devin", {{}, false, false}},
        {"kiro", {{}, false, false}},
        {"trae", {{}, false, false}},
    };
    for (const EditorProfile& p : EditorProfile::all()) {
        // at() throws for an id without an entry, so a row added to the table fails here until its
        // expected results are written down.
        const Row& row = expected.at(p.id);
        EXPECT_EQ(p.hardening(), row.lines) << p.id;
        EXPECT_EQ(p.editable(), row.editable) << p.id;
        EXPECT_EQ(p.trustShipsOn(), row.trustShipsOn) << p.id;
    }
}

TEST(EditorProfileTest, HardeningRulesBeyondTheTable) {
    struct Case {
        Default automaticTasks;
        Default workspaceTrust;
        Provenance provenance;
        std::vector<EditorHardeningLine> lines;
    };
    // Tasks on at application scope give stopsTasks, where window scope would give the weaker
    // effect. An unknown task default gives writesOff when the facts come from a bundle or vendor
    // docs, but no task line when they come from a second source. Trust that ships off adds its
    // own line whatever the task default, even for a second source.
    const std::vector<Case> cases = {
        {Default::on(Scope::application), Default::on(Scope::window), Provenance::secondSource(),
         {{Setting::blockFolderOpenTasks, Effect::stopsTasks}}},
        {Default::unknown(), Default::unknown(), Provenance::bundle("2026-01-01", "1"),
         {{Setting::blockFolderOpenTasks, Effect::writesOff}}},
        {Default::unknown(), Default::unknown(), Provenance::vendorDocs(),
         {{Setting::blockFolderOpenTasks, Effect::writesOff}}},
        {Default::unknown(), Default::off(Scope::window), Provenance::secondSource(),
         {{Setting::workspaceTrust, Effect::turnsTrustOn}}},
        {Default::off(Scope::window), Default::on(Scope::window), Provenance::secondSource(),
         {{Setting::blockFolderOpenTasks, Effect::removesAllowPrompt}}},
    };
    for (const Case& c : cases) {
        // Works on a copy, and replaces the three fields that vary between cases; the row's other
        // fields stay the same throughout.
        EditorProfile p = EditorProfile::kiro();
        p.automaticTasks = c.automaticTasks;
        p.workspaceTrust = c.workspaceTrust;
        p.provenance = c.provenance;
        EXPECT_EQ(p.hardening(), c.lines);
    }
    // The unaltered row reports false, so the true result comes from the replaced field and shows
    // that window scope counts as shipping on.
    EditorProfile windowTrust = EditorProfile::kiro();
    windowTrust.workspaceTrust = Default::on(Scope::window);
    EXPECT_TRUE(windowTrust.trustShipsOn());
}

TEST(EditorProfileTest, Settings) {
    EXPECT_EQ(EditorHardeningLine::allCases(), (std::vector<Setting>{Setting::blockFolderOpenTasks, Setting::workspaceTrust}));
    EXPECT_EQ(EditorHardeningLine::key(Setting::blockFolderOpenTasks), "task.allowAutomaticTasks");
    // The value is JSON text, so the string carries its own quotes, while the Boolean for
    // workspace trust below is bare.
    EXPECT_EQ(EditorHardeningLine::value(Setting::blockFolderOpenTasks), "\"off\"");
    EXPECT_EQ(EditorHardeningLine::replaceable(Setting::blockFolderOpenTasks), std::set<std::string>{"\"on\""});
    EXPECT_EQ(EditorHardeningLine::key(Setting::workspaceTrust), "security.workspace.trust.enabled");
    EXPECT_EQ(EditorHardeningLine::value(Setting::workspaceTrust), "true");
    // An empty set means no existing value of this key may be overwritten, unlike the task
    // setting, which gives way to "on".
    EXPECT_TRUE(EditorHardeningLine::replaceable(Setting::workspaceTrust).empty());

    for (const Setting s : EditorHardeningLine::allCases())
        EXPECT_EQ(EditorHardeningLine::parseSetting(EditorHardeningLine::rawValue(s)), s);
    // Near misses show that parsing is exact: wrong capital, a settings key in place of a case
    // name, empty text, and a trailing space.
    for (const char* bad : {"WorkspaceTrust", "task.allowAutomaticTasks", "", "workspaceTrust "})
        EXPECT_FALSE(EditorHardeningLine::parseSetting(bad).has_value()) << bad;
}

TEST(EditorProfileTest, EqualityAndHashing) {
    const EditorProfile& base = EditorProfile::vscode();
    EditorProfile copy = base;
    EXPECT_EQ(copy, base);
    EXPECT_EQ(std::hash<EditorProfile>{}(copy), std::hash<EditorProfile>{}(base));

    EditorProfile otherProvenance = base;
    // Only the provenance changes, so both equality and the hash have to take it in.
    otherProvenance.provenance = Provenance::bundle("2026-11-03", "1.139.2");
    EXPECT_NE(otherProvenance, base);
    EXPECT_NE(std::hash<EditorProfile>{}(otherProvenance), std::hash<EditorProfile>{}(base));

    EditorProfile otherScope = base;
    otherScope.automaticTasks = Default::off(Scope::window);
    EXPECT_NE(otherScope, base);
    EXPECT_NE(Default::on(Scope::window), Default::off(Scope::window));
    // Both values hold the same scope, so the hash must also depend on which alternative the
    // variant holds.
    EXPECT_NE(std::hash<Default>{}(Default::on(Scope::window)), std::hash<Default>{}(Default::off(Scope::window)));

    std::unordered_set<EditorProfile> set(EditorProfile::all().begin(), EditorProfile::all().end());
    // No two rows are equal, so none is dropped on insertion.
    EXPECT_EQ(set.size(), 12u);
    std::unordered_set<EditorHardeningLine> lines;
    for (const EditorProfile& p : EditorProfile::all())
        for (const auto& l : p.hardening()) lines.insert(l);
    // Repeated lines collapse to four: three effects on the task setting and turnsTrustOn. The
    // table never yields stopsTasks.
    EXPECT_EQ(lines.size(), 4u);
}

TEST(EditorProfileTest, SettingsFileUnderConfigHome) {
    // The space in the folder name stays as it is, since this is a file path and not a URL.
    EXPECT_EQ(EditorProfile::vscodeInsiders().settingsFile("/home/alpha"),
              std::filesystem::path("/home/alpha/.config/Code - Insiders/User/settings.json"));
}

}  // namespace
}  // namespace tarnu
