/*
 * Runs FishIntegration against a real temporary home folder, with the two fish probes replaced by
 * fields that a test can change at any moment. Most tests install, disturb one file, and then
 * check both the reported status and the bytes on disk. The static helpers for probing, version
 * parsing and config home are tested directly with tables of cases. The last tests cover the
 * loader record and the status names.
 */
#include "paste/integration/fish_integration.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "paste/integration/fish_script.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::readFile;
using Status = FishIntegration::Status;

const std::string kCheck = "/opt/tarnu/bin/tarnu-check";
const std::string kHeaderLine = std::string(FishWidget::header) + "\n";

// A home folder inside its own temporary folder, which leaves room beside it for files that lie
// outside home. `dir` must be declared before `home`, which is built from it.
struct Home {
    TempDir dir;
    fs::path home = dir / "home";
    bool fish = true;
    std::optional<int> major;  // of the fish that runs; absent: unknown

    Home() { fs::create_directories(home); }

    FishIntegration integration(std::optional<std::string> configHome = std::nullopt,
                                const std::string& check = kCheck) {
        // The probes read the fields through `this` at each call, so changing `fish` or `major`
        // affects an integration already built. The integration must therefore not be used after
        // its Home is gone.
        return FishIntegration(check, std::make_shared<LocalShellConfigFiles>(home), home, std::move(configHome),
                               [this] { return fish; }, [this] { return major; });
    }
    fs::path shell() const { return home / "Library/Application Support/Tarnu/shell"; }
    fs::path script() const { return shell() / "paste-guard.fish"; }
    fs::path record() const { return shell() / "fish-loader-path"; }
    fs::path marker() const { return shell() / "paste.on"; }
    fs::path loader() const { return home / ".config/fish/conf.d/tarnu.fish"; }
    // The path is made relative to the temporary folder because dir.write takes it that way;
    // `file` has to lie inside that folder. Missing parent folders are created first.
    void put(const fs::path& file, std::string_view bytes) const {
        fs::create_directories(file.parent_path());
        dir.write(fs::relative(file, dir.path()).string(), bytes, 0644);
    }
};

// The paths are spelled out as literals, so a change to a constant that would lose track of files
// already installed shows up here.
TEST(FishIntegration, FixedPlacesAndTexts) {
    Home h;
    const auto fish = h.integration();
    EXPECT_EQ(FishIntegration::scriptPath(), "Library/Application Support/Tarnu/shell/paste-guard.fish");
    EXPECT_EQ(fish.configDirectory(), h.home / ".config/fish");
    EXPECT_EQ(fish.loaderURL(), h.loader());
    EXPECT_EQ(fish.pasteMarkerURL(), h.marker());
    EXPECT_EQ(fish.loader(), FishWidget::loader(FishIntegration::scriptPath()));
    EXPECT_EQ(fish.scriptData(), FishWidget::script(kCheck, "$HOME/Library/Application Support/Tarnu/shell"));
    EXPECT_EQ(FishLoaderRecord::url(h.home), h.record());
}

// Covers the edges of the text comparison: a trailing slash is dropped, ".." is resolved before
// the test, and neither the home folder itself nor a sibling sharing its first letters counts as
// below it.
TEST(FishIntegration, ConfigHomeUsesOnlyFoldersBelowTheHomeFolder) {
    const fs::path home = "/home/alpha";
    const std::vector<std::pair<std::optional<std::string>, fs::path>> cases{
        {std::nullopt, "/home/alpha/.config"},
        {"relative/cfg", "/home/alpha/.config"},
        {"/home/alpha/cfg/", "/home/alpha/cfg"},
        {"/home/alpha/a/./b/../cfg", "/home/alpha/a/cfg"},
        {"/tmp/cfg", "/home/alpha/.config"},
        {"/home/alpha/../other/.config", "/home/alpha/.config"},
        {"/home/alpha", "/home/alpha/.config"},
        {"/home/alphabet/cfg", "/home/alpha/.config"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(FishIntegration::configHome(given, home), expected) << given.value_or("nil");
}

TEST(FishIntegration, DefaultProbeLooksAtExecutablesThenTheConfigFolder) {
    TempDir dir;
    const fs::path exe = dir.write("bin/fish", "#!/bin/sh\n", 0755);
    const fs::path plain = dir.write("bin/plain", "", 0644);
    const fs::path config = dir / "cfg/fish";
    // Each place fails for its own reason: one is missing, one has no execute bit, and one is a
    // folder. The config folder does not exist yet, so the fallback fails too.
    EXPECT_FALSE(FishIntegration::probeFish({dir / "missing", plain, dir / "bin"}, config));
    EXPECT_TRUE(FishIntegration::probeFish({dir / "missing", exe}, config));
    fs::create_directories(config);
    // With no places at all, the config folder alone makes the answer true.
    EXPECT_TRUE(FishIntegration::probeFish({}, config));

    const auto places = FishIntegration::fishPlaces("/home/alpha");
    ASSERT_GE(places.size(), 6u);
    EXPECT_EQ(places[0], "/opt/homebrew/bin/fish");
    EXPECT_EQ(places[5], "/home/alpha/.nix-profile/bin/fish");
}

TEST(FishIntegration, DefaultProbeCountsAConfigFolderAsFish) {
    // With the presence probe left out, an existing .config/fish reads as
    // absent whatever programs are installed (the version left unknown).
    Home h;
    fs::create_directories(h.home / ".config/fish");
    // The null probe makes the constructor bind its default one, while the version probe is
    // replaced so that no installed fish is run.
    FishIntegration fish(kCheck, std::make_shared<LocalShellConfigFiles>(h.home), h.home, std::nullopt, nullptr,
                         [] { return std::optional<int>(); });
    EXPECT_EQ(fish.status(), Status::absent);
}

// The version outranks what lies on disk: with major 3 an earlier loader of ours still gives
// tooOld. An unknown version is treated like a covered one.
TEST(FishIntegration, AFishBeforeFourIsNotCoveredAndGetsNothing) {
    struct Case {
        std::optional<int> major;
        bool loaderBefore;  // ours, from an earlier install
        Status status;
    };
    const Case cases[] = {
        {3, false, Status::tooOld}, {3, true, Status::tooOld}, {4, false, Status::absent},
        {std::nullopt, false, Status::absent}, {4, true, Status::installed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.major.value_or(-1)) + (c.loaderBefore ? " with a loader" : ""));
        Home h;
        auto fish = h.integration();
        // Installed while the version is still unknown, because with major 3 already set install()
        // would write nothing.
        if (c.loaderBefore) fish.install();
        h.major = c.major;
        EXPECT_EQ(fish.status(), c.status);
        const bool old = c.status == Status::tooOld;
        EXPECT_EQ(fish.preview().has_value(), !old);
        if (!c.loaderBefore) {
            fish.install();
            EXPECT_EQ(fs::exists(h.loader()), !old);
            EXPECT_EQ(fs::exists(h.script()), !old);
        }
        // Removal does not depend on the status, so a loader left from before is cleared for an
        // old fish as well.
        fish.uninstall();
        EXPECT_FALSE(fs::exists(h.loader()));
    }
}

TEST(FishIntegration, DefaultVersionProbeAsksTheFirstFishThatRuns) {
    // "version x4" has no digit right after the word, and the answer ending in "version " has none
    // either; both give no version rather than 0.
    const std::vector<std::pair<std::string, std::optional<int>>> answers{
        {"fish, version 3.6.0\n", 3}, {"fish, version 4.0.2\n", 4}, {"fish, version 12\n", 12},
        {"fish, version \n", std::nullopt}, {"", std::nullopt}, {"version x4", std::nullopt},
    };
    for (const auto& [answer, major] : answers) EXPECT_EQ(FishIntegration::parseFishMajor(answer), major) << answer;

    TempDir dir;
    const fs::path old = dir.write("a/fish", "#!/bin/sh\necho 'fish, version 3.7.1'\n", 0755);
    const fs::path failing = dir.write("b/fish", "#!/bin/sh\nexit 1\n", 0755);
    EXPECT_EQ(FishIntegration::probeFishMajor({dir / "missing", old, failing}), 3);
    // The failing program comes first and ends the search, although the next place would answer 3.
    EXPECT_EQ(FishIntegration::probeFishMajor({failing, old}), std::nullopt);
    EXPECT_EQ(FishIntegration::probeFishMajor({dir / "missing"}), std::nullopt);
}

TEST(FishIntegration, InstallWritesScriptLoaderRecordAndMarker) {
    Home h;
    h.fish = false;
    auto fish = h.integration();
    EXPECT_EQ(fish.status(), Status::noFish);
    EXPECT_EQ(fish.preview(), std::nullopt);
    // With noFish, install() returns without an error and without writing.
    fish.install();
    EXPECT_FALSE(fs::exists(h.script()));
    EXPECT_FALSE(fs::exists(h.loader()));

    // The same object now sees fish, since nothing from the earlier status was kept.
    h.fish = true;
    EXPECT_EQ(fish.status(), Status::absent);
    EXPECT_EQ(fish.preview(), fish.loader());
    EXPECT_FALSE(fish.isInstalled());
    fish.install();
    EXPECT_EQ(fish.status(), Status::installed);
    EXPECT_TRUE(fish.isInstalled());
    EXPECT_EQ(readFile(h.script()), fish.scriptData());
    EXPECT_EQ(readFile(h.loader()), fish.loader());
    EXPECT_TRUE(readFile(h.loader()).starts_with(kHeaderLine));
    EXPECT_EQ(readFile(h.record()), h.loader().string() + "\n");
    EXPECT_EQ(readFile(h.marker()), "");
    EXPECT_FALSE(fs::exists(h.loader().string() + ".tarnu-backup"));

    // Installing again writes the same bytes and keeps an existing marker.
    h.put(h.marker(), "kept");
    fish.install();
    EXPECT_EQ(fish.status(), Status::installed);
    EXPECT_EQ(readFile(h.marker()), "kept");
}

// The file store must write through the link and create the missing folder, not replace the link
// by a plain file.
TEST(FishIntegration, InstallThroughADanglingLoaderLinkWritesItsTarget) {
    // conf.d/tarnu.fish kept in a dotfiles folder that does not exist yet.
    Home h;
    fs::create_directories(h.loader().parent_path());
    // A relative target counts from conf.d: three steps up lead through fish and .config to the
    // home folder, so the file lands in home/dots.
    fs::create_symlink("../../../dots/tarnu.fish", h.loader());
    auto fish = h.integration();
    fish.install();
    EXPECT_TRUE(fs::is_symlink(h.loader()));
    EXPECT_EQ(readFile(h.home / "dots/tarnu.fish"), fish.loader());
    EXPECT_EQ(fish.status(), Status::installed);
}

// Each case starts from a full install and spoils one file. The header stays intact in the loader
// cases, which is what separates stale from foreign.
TEST(FishIntegration, StaleStatesAndRepair) {
    struct Case {
        std::string name;
        std::function<void(const Home&)> change;
    };
    const std::vector<Case> cases{
        {"older loader body", [](const Home& h) { h.put(h.loader(), kHeaderLine + "source old.fish\n"); }},
        {"loader edited below the header", [](const Home& h) { h.put(h.loader(), readFile(h.loader()) + "# mine\n"); }},
        {"script deleted", [](const Home& h) { fs::remove(h.script()); }},
        {"script edited", [](const Home& h) { h.put(h.script(), "# edited\n"); }},
        {"script is a folder", [](const Home& h) {
             fs::remove(h.script());
             fs::create_directories(h.script());
         }},
    };
    for (const auto& c : cases) {
        Home h;
        auto fish = h.integration();
        fish.install();
        // Record and marker are removed beforehand, so finding them absent later proves that
        // ensure() did not write them.
        fs::remove(h.record());
        fs::remove(h.marker());
        c.change(h);
        EXPECT_EQ(fish.status(), Status::stale) << c.name;
        // A folder in the script's place still reads as stale, but it cannot be overwritten, so
        // the repair throws and the remaining checks do not apply.
        if (fs::is_directory(h.script())) {
            EXPECT_THROW(fish.ensure(), ShellConfigError) << c.name;
            continue;
        }
        fish.ensure();
        EXPECT_EQ(fish.status(), Status::installed) << c.name;
        // Repair rewrites script and loader only.
        EXPECT_FALSE(fs::exists(h.record())) << c.name;
        EXPECT_FALSE(fs::exists(h.marker())) << c.name;
    }

    // A new checker path makes the installed script stale.
    Home h;
    h.integration().install();
    // The same home with another checker path: the loader still matches, and the script text alone
    // differs.
    auto moved = h.integration(std::nullopt, "/usr/libexec/tarnu-check");
    EXPECT_EQ(moved.status(), Status::stale);
    moved.ensure();
    EXPECT_EQ(moved.status(), Status::installed);
    EXPECT_NE(readFile(h.script()).find("'/usr/libexec/tarnu-check'"), std::string::npos);
}

// Nothing is installed here, so the status is absent; ensure() repairs but does not perform a
// first install.
TEST(FishIntegration, EnsureLeavesOtherStatesAlone) {
    Home h;
    auto fish = h.integration();
    fish.ensure();
    EXPECT_FALSE(fs::exists(h.script()));
    EXPECT_FALSE(fs::exists(h.loader()));
}

// The near misses matter most: a CR before the line feed, a header one byte short of its line
// feed, and a header cut off early. Each makes the file foreign.
TEST(FishIntegration, ForeignLoaderIsNeverTouched) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"no header", "source ~/my.fish\n"},
        {"header with CR LF", std::string(FishWidget::header) + "\r\ntest -r x; and source x\n"},
        {"header without line feed", std::string(FishWidget::header)},
        {"header cut short", std::string(FishWidget::header.substr(0, 50)) + "\n"},
    };
    for (const auto& [name, bytes] : cases) {
        Home h;
        h.put(h.loader(), bytes);
        h.put(h.script(), "# old script\n");
        auto fish = h.integration();
        EXPECT_FALSE(FishIntegration::hasOwnHeader(bytes)) << name;
        EXPECT_EQ(fish.status(), Status::foreign) << name;
        EXPECT_EQ(fish.preview(), std::nullopt) << name;
        fish.install();
        // Neither call may write anything, so the old script stays and no record or marker
        // appears.
        fish.ensure();
        EXPECT_EQ(readFile(h.script()), "# old script\n") << name;
        EXPECT_FALSE(fs::exists(h.record())) << name;
        EXPECT_FALSE(fs::exists(h.marker())) << name;
        EXPECT_FALSE(fish.isInstalled()) << name;
        fish.uninstall();
        EXPECT_EQ(readFile(h.loader()), bytes) << name;
        // Uninstall does remove our script, even though the foreign loader beside it stays byte
        // for byte.
        EXPECT_FALSE(fs::exists(h.script())) << name;
    }
}

// Bad bytes after the header line lie outside the compared prefix and do no harm. One bad byte
// within the header changes the repaired text, so the match fails.
TEST(FishIntegration, OwnHeaderIgnoresTheRestAndRepairsBadBytes) {
    EXPECT_TRUE(FishIntegration::hasOwnHeader(kHeaderLine));
    EXPECT_TRUE(FishIntegration::hasOwnHeader(kHeaderLine + "\xff\xfe anything"));
    std::string bad = kHeaderLine;
    bad[5] = '\xc3';
    EXPECT_FALSE(FishIntegration::hasOwnHeader(bad));
}

TEST(FishIntegration, UninstallRemovesEmptyFoldersOnly) {
    {
        Home h;
        auto fish = h.integration();
        fish.install();
        fish.uninstall();
        EXPECT_FALSE(fs::exists(h.loader()));
        EXPECT_FALSE(fs::exists(h.home / ".config/fish"));
        // Removal stops two levels above the loader file, so .config stays even when it is empty.
        EXPECT_TRUE(fs::exists(h.home / ".config"));
        EXPECT_FALSE(fs::exists(h.script()));
        EXPECT_FALSE(fs::exists(h.record()));
        EXPECT_TRUE(fs::exists(h.marker()));  // the paste feature's marker is not ours to drop here
        // With the loader gone the presence probe decides again, so the status turns to noFish
        // once `fish` is false.
        EXPECT_EQ(fish.status(), Status::absent);
        h.fish = false;
        EXPECT_EQ(fish.status(), Status::noFish);
    }
    {
        Home h;
        auto fish = h.integration();
        fish.install();
        // Another file in conf.d makes the first rmdir fail, and the second fails in turn because
        // conf.d is still there.
        h.put(h.home / ".config/fish/conf.d/other.fish", "set x 1\n");
        fish.uninstall();
        EXPECT_FALSE(fs::exists(h.loader()));
        EXPECT_TRUE(fs::exists(h.home / ".config/fish/conf.d/other.fish"));
    }
}

// The second integration has a different config home but shares the shell folder, so it reads the
// record that the first one wrote.
TEST(FishIntegration, RecordFindsAnOwnLoaderAtAnOldPlace) {
    Home h;
    h.integration().install();  // loader and record under .config
    auto moved = h.integration((h.home / "cfg").string());
    EXPECT_EQ(moved.loaderURL(), h.home / "cfg/fish/conf.d/tarnu.fish");
    EXPECT_EQ(moved.loaderCandidates(), (std::vector<fs::path>{moved.loaderURL(), h.loader()}));
    // Only the current place counts for the status; the old one for removal.
    EXPECT_EQ(moved.status(), Status::absent);
    EXPECT_TRUE(moved.isInstalled());
    // The loader is put there by hand instead of by install(), which would overwrite the record
    // and lose the old place. Uninstall then has to clear two loaders.
    h.put(moved.loaderURL(), moved.loader());
    moved.uninstall();
    EXPECT_FALSE(fs::exists(h.loader()));
    EXPECT_FALSE(fs::exists(moved.loaderURL()));
    EXPECT_FALSE(fs::exists(h.record()));
}

// A folder without write permission keeps the loader from being deleted. The record must survive
// that, and a second uninstall then finishes the work.
TEST(FishIntegration, RecordStaysWhileAnOwnLoaderSurvives) {
    // A user whom permissions do not bind, such as root, would delete the loader anyway, and the
    // test would prove nothing.
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "file permissions are not enforced";
    Home h;
    auto fish = h.integration();
    fish.install();
    const fs::path confd = h.loader().parent_path();
    ::chmod(confd.c_str(), 0555);
    fish.uninstall();
    ::chmod(confd.c_str(), 0755);
    EXPECT_TRUE(fs::exists(h.loader()));
    EXPECT_TRUE(fs::exists(h.record()));
    // The script goes even when the loader could not be removed.
    EXPECT_FALSE(fs::exists(h.script()));
    fish.uninstall();
    EXPECT_FALSE(fs::exists(h.loader()));
    EXPECT_FALSE(fs::exists(h.record()));
}

// The record holds one place, so a second install under a new config home replaces the old path,
// and the old loader stays behind after uninstall.
TEST(FishIntegration, InstallAfterTheConfigHomeMovedForgetsTheOldPlace) {
    Home h;
    h.integration().install();
    auto moved = h.integration((h.home / "cfg").string());
    moved.install();
    EXPECT_EQ(moved.status(), Status::installed);
    EXPECT_EQ(readFile(h.record()), moved.loaderURL().string() + "\n");
    EXPECT_TRUE(fs::exists(h.loader()));
    moved.uninstall();
    EXPECT_FALSE(fs::exists(moved.loaderURL()));
    EXPECT_TRUE(fs::exists(h.loader()));  // no longer recorded, so no longer found
}

// Both places hold a loader with our header, so the header test alone would let them be removed;
// the check of the recorded path is what spares them.
TEST(FishIntegration, UnsafeRecordLinesAreIgnored) {
    Home h;
    auto fish = h.integration();
    fish.install();
    const fs::path elsewhere = h.dir / "other/fish/conf.d/tarnu.fish";
    h.put(elsewhere, fish.loader());
    // As text this resolves to a folder below home, yet the ".." in it is enough for the record to
    // be refused.
    const fs::path dotted = h.home / "x/../fish/conf.d/tarnu.fish";
    h.put(h.home / "fish/conf.d/tarnu.fish", fish.loader());
    for (const fs::path& line : {elsewhere, dotted}) {
        h.put(h.record(), line.string() + "\n");
        EXPECT_EQ(fish.loaderCandidates(), std::vector<fs::path>{h.loader()}) << line;
    }
    fish.uninstall();
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_TRUE(fs::exists(h.home / "fish/conf.d/tarnu.fish"));
    EXPECT_FALSE(fs::exists(h.loader()));
}

// A folder at the loader path cannot be read as a file, so the status is absent and install() goes
// ahead until the loader write throws.
TEST(FishIntegration, FailedLoaderWriteLeavesTheScript) {
    Home h;
    fs::create_directories(h.loader());  // a folder where the loader goes
    auto fish = h.integration();
    EXPECT_EQ(fish.status(), Status::absent);
    try {
        fish.install();
        ADD_FAILURE() << "install wrote over a folder";
    } catch (const ShellConfigError& e) {
        EXPECT_EQ(e.kind(), ShellConfigError::Kind::notWritable);
        EXPECT_EQ(e.path(), h.loader().string());
    }
    // The order of install() shows here: the script is already written, while the record, which
    // comes after the loader, is not.
    EXPECT_EQ(readFile(h.script()), fish.scriptData());
    EXPECT_FALSE(fs::exists(h.record()));
    EXPECT_EQ(fish.status(), Status::absent);
}

// A path must start below home, end exactly in the loader's place and contain no dot parts. A
// trailing space or CR is not trimmed, so it causes a refusal.
TEST(FishLoaderRecord, AcceptsOnlyOwnLoaderPathsBelowHome) {
    const fs::path home = "/Users/alpha";
    const std::vector<std::pair<std::string, bool>> cases{
        {"/Users/alpha/.config/fish/conf.d/tarnu.fish", true},
        {"/Users/alpha/fish/conf.d/tarnu.fish", true},
        {"/Users/alpha/.config/fish/conf.d/other.fish", false},
        {"/Users/beta/.config/fish/conf.d/tarnu.fish", false},
        {"/Users/alphabet/fish/conf.d/tarnu.fish", false},
        {"/Users/alpha/x/../fish/conf.d/tarnu.fish", false},
        {"/Users/alpha/./fish/conf.d/tarnu.fish", false},
        {"/Users/alpha/.config/fish/conf.d/tarnu.fish ", false},
        {"/Users/alpha/.config/fish/conf.d/tarnu.fish\r", false},
    };
    for (const auto& [path, allowed] : cases) EXPECT_EQ(FishLoaderRecord::isAllowed(path, home), allowed) << path;
}

// The first line that is not empty decides alone: when it is refused, a valid second line is not
// tried. A missing final line feed is accepted.
TEST(FishLoaderRecord, ReadsTheFirstNonEmptyLine) {
    Home h;
    const std::string loader = h.loader().string();
    EXPECT_EQ(FishLoaderRecord::encode(h.loader()), loader + "\n");
    // This overload takes just the home folder and reads the record without the integration's file
    // store.
    EXPECT_EQ(FishLoaderRecord::read(h.home), std::nullopt);
    const std::vector<std::pair<std::string, std::optional<fs::path>>> cases{
        {loader + "\n", h.loader()},
        {"\n\n" + loader + "\n/elsewhere\n", h.loader()},
        {loader, h.loader()},
        {"", std::nullopt},
        {"\n\n", std::nullopt},
        {loader + " \n", std::nullopt},
        {"/tmp/fish/conf.d/tarnu.fish\n" + loader + "\n", std::nullopt},
    };
    for (const auto& [bytes, expected] : cases) {
        h.put(h.record(), bytes);
        EXPECT_EQ(FishLoaderRecord::read(h.home), expected) << bytes;
    }
}

// Guards the match between the name table and the enum's order at both ends, and shows that a
// capital letter is enough for a name to be refused.
TEST(FishIntegration, StatusNamesRoundTrip) {
    for (const auto s :
         {Status::noFish, Status::absent, Status::installed, Status::stale, Status::foreign, Status::tooOld})
        EXPECT_EQ(parseFishStatus(toString(s)), s);
    EXPECT_EQ(parseFishStatus("Installed"), std::nullopt);
}

}  // namespace
}  // namespace tarnu
