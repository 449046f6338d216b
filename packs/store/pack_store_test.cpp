/*
 * Drives PackStore through opening, installing, consent, staging, promotion, rollback and
 * revocation, and compares refusals by their exact text. Most tests write a source pack, run the
 * store's tasks on a test executor, and then look at the record, the version folders on disk or
 * the state file. A store opened again over the same root starts from what the earlier one saved,
 * which is how prepared or broken records get in. Time comes from a test clock, so retries happen
 * only when a test advances it.
 */
#include "packs/store/pack_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "packs/consent/consent_fingerprint.h"
#include "packs/store/store_test_support.h"
#include "platform/log.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using store_test::key;
using store_test::PackSpec;
using store_test::readText;
using store_test::refusal;
using store_test::run;
using store_test::writePack;
using testing::TempDir;

// Gives a test its own temporary folder, with the store and the source packs side by side. Stores
// point at the fixture's clock, which outlasts them because tests hold them as locals.
class PackStoreTest : public ::testing::Test {
protected:
    // There is no SQL helper here, so these stores remember no dry runs. A second call opens the
    // same root again and reads the saved state.
    std::shared_ptr<PackStore> open(PackDenylist denylist = PackDenylist::shipped()) {
        return PackStore::open(PackStore::Setup{.root = root(),
                                                .sqlHelper = std::nullopt,
                                                .compilers = {},
                                                .retryDelays = PackStore::standardRetryDelays(),
                                                .denylist = std::move(denylist),
                                                .clock = &clock,
                                                .target = executor});
    }
    std::filesystem::path root() const { return dir / "store"; }
    std::filesystem::path source(const std::string& name) const { return dir / "sources" / name; }

    // Returns the task without running it, so a test can choose between running it to its result
    // and asking for its refusal.
    Task<ConsentCandidate> install(PackStore& store, const std::filesystem::path& folder, const PackKey& k,
                                   bool coSigned = false) {
        return store.install(folder, k, core, coSigned, limits);
    }
    // The pack must have a record, because the optional is dereferenced unchecked. Tests that
    // expect none ask the store directly.
    PackStore::Record recordOf(PackStore& store, const PackKey& k) { return *run(executor, store.record(k)); }
    // Consent to the running (or staged) version as it is now.
    void consentTo(PackStore& store, const PackKey& k, bool staged = false, bool coSigned = false) {
        // Consent takes two steps: the version is checked again to make a candidate, and that
        // candidate is then handed back. Passing coSigned lets the approval be given at the
        // trusted tier.
        auto candidate = run(executor, store.loadForConsent(k, staged, core, coSigned, limits));
        run(executor, store.consent(std::move(candidate)));
    }
    // Looks at the disk and not at the record, so a folder that was left behind shows up. A pack
    // without a folder gives an empty list.
    std::vector<std::string> versionFolders(const PackKey& k) const {
        std::vector<std::string> out;
        const auto folder = root() / "Packs" / k.catalog().rawValue() / k.pack().rawValue();
        if (!std::filesystem::exists(folder)) return out;
        for (const auto& name : testing::namesIn(folder)) out.push_back(name);
        return out;
    }

    TempDir dir;
    std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
    TestClock clock;
    SemVer core = BundledPacks::coreVersion();
    PackLimits limits = PackLimits::standard();
};

TEST_F(PackStoreTest, OpeningWithoutAFileWritesNothingAndSweepsStaging) {
    // The first name has the form place uses for its staging folders and stands for an interrupted
    // install. The ordinary catalog folder beside it must survive the sweep.
    std::filesystem::create_directories(root() / "Packs" / ".staging-LEFT");
    std::filesystem::create_directories(root() / "Packs" / "public");
    auto store = open();
    EXPECT_TRUE(run(executor, store->all()).empty());
    EXPECT_FALSE(run(executor, store->unsaved()));
    // Opening an empty store must not create a state file; the first change does that.
    EXPECT_FALSE(std::filesystem::exists(root() / "packs.v1.json"));
    EXPECT_EQ(testing::namesIn(root() / "Packs"), std::set<std::string>{"public"});
}

TEST_F(PackStoreTest, OpeningBlocksDeniedVersions) {
    // Three situations in one opening: the first pack's running version is denied by digest, the
    // second's staged version by its owner, and the third's running version is denied but already
    // revoked.
    const std::string running(64, 'a'), staged(64, 'b'), kept(64, 'c');
    auto first = PackState::Record::fresh(key("public", "x.y"));
    first.digest = running;
    first.version = "1.0.0";
    first.enabled = true;
    auto second = PackState::Record::fresh(key("linked", "a.b"));
    second.digest = kept;
    second.enabled = true;
    second.staged = staged;
    // The arguments are the repository and the owner. Just the staged version comes from owner 9,
    // so the owner entry must leave the kept one alone.
    second.addedFrom = std::map<std::string, PackOrigin>{
        {kept, store_test::githubOrigin(1, 2)},
        {staged, store_test::githubOrigin(3, 9)}};
    auto third = PackState::Record::fresh(key("public", "q.r"));
    third.digest = running;
    third.revoked = {running};
    PackState::writeState({{first.key, first}, {second.key, second}, {third.key, third}}, root());
    // Folders are made only for the two versions that will be blocked. Both packs must therefore
    // end without version folders, although the second still has its kept digest on record.
    for (const auto& [k, d] : {std::pair{first.key, running}, std::pair{second.key, staged}})
        std::filesystem::create_directories(root() / "Packs" / k.catalog().rawValue() / k.pack().rawValue() / d);

    // Opening itself writes the log lines, so the capture has to be in place before it.
    log::Capture capture;
    auto store = open(PackDenylist({{PackDenylist::Entry::digest(running), "r"}, {PackDenylist::Entry::owner(9), "o"}}));
    const auto x = recordOf(*store, first.key);
    EXPECT_EQ(x.revoked, std::vector<std::string>{running});
    EXPECT_FALSE(x.enabled);
    // Blocking switches the pack off but leaves its digest, so the record still says which version
    // was installed.
    EXPECT_EQ(x.digest, running);
    const auto a = recordOf(*store, second.key);
    EXPECT_FALSE(a.staged);
    EXPECT_EQ(a.revoked, std::vector<std::string>{staged});
    // Losing a staged version does not touch the running one, so this pack stays on.
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(recordOf(*store, third.key).revoked, std::vector<std::string>{running});
    EXPECT_TRUE(versionFolders(first.key).empty());
    EXPECT_TRUE(versionFolders(second.key).empty());
    // A multiset compares the lines without regard to their order but still notices a repeated
    // one. The third pack adds no line, since its revocation was already on record.
    std::multiset<std::string> lines;
    for (const auto& e : capture.entries()) lines.insert(e.message);
    EXPECT_EQ(lines, (std::multiset<std::string>{"blocked public/x.y " + running + " at launch",
                                                 "blocked linked/a.b " + staged + " at launch"}));
    EXPECT_TRUE(store->isDenied(first.key, running));
    // Revocations read from the state file reach the gate too, not just those made during this
    // opening.
    EXPECT_TRUE(store->isDenied(third.key, running));
    // The change was saved at once.
    const auto saved = PackState::readState(root() / "packs.v1.json");
    EXPECT_EQ(saved.at(first.key).revoked, std::vector<std::string>{running});
}

TEST_F(PackStoreTest, OpeningThatCannotSaveIsUnsaved) {
    // A process that ignores permission bits, such as one run by root, would save without trouble,
    // and the test would prove nothing.
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "file permissions do not bind this process";
    auto record = PackState::Record::fresh(key("public", "x.y"));
    record.digest = std::string(64, 'a');
    PackState::writeState({{record.key, record}}, root());
    ::chmod(root().c_str(), 0500);
    // At mode 0500 the state can be read but no file can be created in the folder, so the block
    // found at launch cannot be saved. The mode is put back at once.
    auto store = open(PackDenylist({{PackDenylist::Entry::digest(record.digest), ""}}));
    ::chmod(root().c_str(), 0700);
    EXPECT_TRUE(run(executor, store->unsaved()));
    // The failed save does not undo the revocation in memory.
    EXPECT_EQ(recordOf(*store, record.key).revoked.size(), 1u);
}

// Fills in a ValidatedPack without running the validator, since checkTrust is tested alone. Both
// arguments are pasted into JSON arrays, so names come with their quotes, and an empty text gives
// an empty list.
ValidatedPack packWith(const std::string& capabilities, const std::string& rules) {
    const std::string manifest =
        R"({"apiVersion":2,"id":"x.y","version":"1.0.0","minCoreVersion":"1.0.0","catalogVersion":2,"license":"MIT","files":[],"capabilities":[)" +
        capabilities + R"(],"rules":[)" + rules + R"(],"maxRisk":"low","strings":["en"]})";
    return ValidatedPack{.manifest = PackManifest::decode(manifest, PackLimits::standard()),
                         .digest = std::string(64, '0'),
                         .contributions = {},
                         .strings = {},
                         .derivedRegex = {},
                         .detector = std::nullopt,
                         .sealed = std::nullopt,
                         .querySQL = {},
                         .baseline = {}};
}

TEST(PackStoreTrust, CheckTrust) {
    // Handed to checkTrust as the bundled rules, so the cases do not depend on the rules that
    // really ship.
    const std::set<std::string> bundled{"alpha", "zeta"};
    struct Case {
        const char* name;
        std::string capabilities;
        std::string rules;
        TrustTier tier;
        std::string refusal;
    };
    // The cases also fix what is reported first. A pack with both "sealed" and "ai.classify" is
    // refused for the raw bytes, and rules listed as zeta, alpha are reported as alpha, so sorted
    // order decides. The baseline tier gets no exception for bundled rules.
    const std::vector<Case> cases{
        {"raw bytes before ai", R"("sealed","ai.classify")", R"("own")", TrustTier::untrusted,
         "capabilities: unknownCapability (sealed, regex.bytes and yara.bytes need a trusted pack)"},
        {"ai untrusted", R"("ai.classify")", R"("own")", TrustTier::untrusted,
         "capabilities: unknownCapability (ai.classify needs a trusted pack)"},
        {"raw bytes trusted", R"("sealed","ai.classify")", R"("own")", TrustTier::trusted, ""},
        {"bundled rules, first in order", "", R"("zeta","alpha")", TrustTier::trusted,
         "rules: duplicateRule (alpha is a bundled rule)"},
        {"bundled rule of the baseline", "", R"("zeta")", TrustTier::nativeBaseline,
         "rules: duplicateRule (zeta is a bundled rule)"},
        {"own rules", "", R"("own")", TrustTier::untrusted, ""},
    };
    for (const auto& c : cases) {
        // Stays empty when checkTrust returns normally, which is what an empty expected refusal
        // means.
        std::string got;
        try {
            PackStore::checkTrust(packWith(c.capabilities, c.rules), c.tier, bundled);
        } catch (const PackError& error) {
            got = error.description();
        }
        EXPECT_EQ(got, c.refusal) << c.name;
    }
}

TEST_F(PackStoreTest, PlacingTwiceKeepsOneFolderAndARecheckSeesAnEditedManifest) {
    auto store = open();
    const auto k = key("public", "x.y");
    const std::string digest = writePack(source("v1"), store_test::packOf("x.y"));
    const auto first = run(executor, install(*store, source("v1"), k));
    // The second install finds a kept copy with the right digest and returns its folder without
    // building another.
    const auto second = run(executor, install(*store, source("v1"), k));
    EXPECT_EQ(first.directory, second.directory);
    EXPECT_EQ(versionFolders(k), std::vector<std::string>{digest});
    // A staging folder left over from either install would show up here beside the catalog.
    EXPECT_EQ(testing::namesIn(root() / "Packs"), std::set<std::string>{"public"});
    // Folders are 0700 and files 0600, including those below a nested folder such as rules.
    EXPECT_EQ(testing::modeOf(first.directory) & 0777, 0700u);
    EXPECT_EQ(testing::modeOf(first.directory / "rules" / "hosts.tsv") & 0777, 0600u);
    EXPECT_EQ(readText(first.directory / "manifest.json"), readText(source("v1") / "manifest.json"));

    // A trailing space leaves the JSON valid but changes the bytes, so only the digest comparison
    // can notice the edit.
    store_test::writeText(first.directory / "manifest.json", readText(first.directory / "manifest.json") + " ");
    EXPECT_EQ(refusal(executor, store->loadForConsent(k, false, core, false, limits)),
              "manifest.json: fileMismatch (the installed manifest changed)");
}

TEST_F(PackStoreTest, FailedRevocationSavesAreRetriedWithBackOff) {
    auto store = open();
    const auto k = key("public", "x.y");
    writePack(source("v1"), store_test::packOf("x.y"));
    run(executor, install(*store, source("v1"), k));
    // A folder in the file's place makes every save fail.
    std::filesystem::remove(root() / "packs.v1.json");
    // The folder is given contents, because an empty one might still be deleted or replaced by a
    // save.
    std::filesystem::create_directories(root() / "packs.v1.json" / "blocker");
    log::Capture capture;
    // Counts by the start of the message, since the rest of a failure line depends on the system's
    // error text.
    const auto count = [&](const std::string& start) {
        int n = 0;
        for (const auto& e : capture.entries()) n += e.message.starts_with(start) ? 1 : 0;
        return n;
    };
    const std::string failed = "packs.v1.json write failed: ";
    // Both calls report the failed save to their caller, yet both revocations must hold from now
    // on.
    EXPECT_EQ(refusal(executor, store->revoke(k, std::string(64, 'e'))), "packs.v1.json: notRegularFile (write failed)");
    EXPECT_EQ(refusal(executor, store->revoke(k, std::string(64, 'f'))), "packs.v1.json: notRegularFile (write failed)");
    EXPECT_EQ(clock.pendingTimers(), 1u);  // one chain for both
    EXPECT_TRUE(run(executor, store->unsaved()));
    // The denial works before anything has reached the disk.
    EXPECT_TRUE(store->isDenied(k, std::string(64, 'e')));
    // The wait doubles up to 32 seconds, then stays at 60. The second 60 shows that the last delay
    // repeats.
    for (const int seconds : {1, 2, 4, 8, 16, 32, 60, 60}) {
        const int before = count(failed);
        // Stops one nanosecond short to show that the retry does not come early; the final
        // nanosecond must then bring exactly one more failure.
        clock.advance(std::chrono::seconds(seconds) - std::chrono::nanoseconds(1));
        executor->runUntilIdle();
        EXPECT_EQ(count(failed), before) << seconds;
        clock.advance(std::chrono::nanoseconds(1));
        executor->runUntilIdle();
        EXPECT_EQ(count(failed), before + 1) << seconds;
    }
    std::filesystem::remove_all(root() / "packs.v1.json");
    // The last failure has already scheduled the next attempt, 60 seconds on. With the blocker
    // gone, that attempt succeeds.
    clock.advance(std::chrono::seconds(60));
    executor->runUntilIdle();
    EXPECT_EQ(count("revocations saved"), 1);
    // A successful save ends the chain, so no timer may remain.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_FALSE(run(executor, store->unsaved()));
    // One save carries both revocations, because a retry writes the current records and not those
    // of the call that failed.
    EXPECT_EQ(PackState::readState(root() / "packs.v1.json").at(k).revoked,
              (std::vector<std::string>{std::string(64, 'e'), std::string(64, 'f')}));
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

// Follows one pack through its normal life. Consent and the switch are separate steps, and loading
// needs both.
TEST_F(PackStoreTest, InstallConsentEnableLoad) {
    auto store = open();
    const auto k = key("public", "x.y");
    const std::string v1 = writePack(source("v1"), store_test::packOf("x.y"));
    const auto candidate = run(executor, install(*store, source("v1"), k));
    EXPECT_EQ(candidate.tier, TrustTier::untrusted);
    EXPECT_EQ(candidate.digest(), v1);
    auto record = recordOf(*store, k);
    // A first install already asks for generation 1, so nothing can be enabled before a consent
    // exists.
    EXPECT_EQ(record.requiredGeneration, 1u);
    EXPECT_FALSE(record.enabled);
    EXPECT_EQ(record.version, "1.0.0");
    EXPECT_EQ(record.displayName("vi"), "Demo");

    EXPECT_EQ(refusal(executor, store->setEnabled(k, true)), "public/x.y: consentNeeded (consent needed for generation 1)");
    EXPECT_EQ(refusal(executor, store->load(k, core, false, limits)), "public/x.y: disabled (not enabled)");
    run(executor, store->consent(candidate));
    EXPECT_FALSE(recordOf(*store, k).enabled);  // consent does not enable
    run(executor, store->setEnabled(k, true));
    const auto loaded = run(executor, store->load(k, core, false, limits));
    // The activation names the digest and the consent generation it was made for. The gate judges
    // it by these, and a later activation call must return an equal one.
    EXPECT_EQ(loaded.activation.digest, v1);
    EXPECT_EQ(loaded.activation.consentGeneration, 1u);
    EXPECT_TRUE(store->gate().admit(loaded.activation));
    EXPECT_EQ(run(executor, store->activation(k)), loaded.activation);

    // A new version with the same fingerprint stays on; a wider one does not.
    writePack(source("v2"), store_test::packOf("x.y", "1.0.1"));
    // Only the version number differs, so the old consent still covers the pack: it stays on at
    // generation 1, and the new folder replaces the old one.
    run(executor, install(*store, source("v2"), k));
    record = recordOf(*store, k);
    EXPECT_TRUE(record.enabled);
    EXPECT_EQ(record.requiredGeneration, 1u);
    EXPECT_EQ(versionFolders(k).size(), 1u);
    // The higher risk makes the fingerprint wider. The required generation goes from 1 to 2, the
    // consent stays at 1, and the pack is switched off.
    writePack(source("v3"), store_test::packOf("x.y", "1.0.2", "medium"));
    run(executor, install(*store, source("v3"), k));
    record = recordOf(*store, k);
    EXPECT_FALSE(record.enabled);
    EXPECT_EQ(record.requiredGeneration, 2u);
    EXPECT_FALSE(run(executor, store->activation(k)));
    // The activation handed out earlier stops being live as well, so code that still holds it
    // cannot go on using the old version.
    EXPECT_FALSE(store->gate().isLive(loaded.activation));
    EXPECT_EQ(refusal(executor, store->setEnabled(k, true)), "public/x.y: consentNeeded (consent needed for generation 2)");
}

TEST_F(PackStoreTest, ATierRiseNeedsConsentAgain) {
    auto store = open();
    const auto k = key("public", "x.y");
    writePack(source("v1"), store_test::packOf("x.y"));
    run(executor, install(*store, source("v1"), k));
    consentTo(*store, k);
    run(executor, store->setEnabled(k, true));
    // The same version counts as trusted once it is co-signed, which the consent given as
    // untrusted does not cover. The refused load also changes the record: the pack goes off and
    // generation 2 is required.
    EXPECT_EQ(refusal(executor, store->load(k, core, true, limits)),
              "public/x.y: consentNeeded (consent needed: now trusted, approved as untrusted)");
    const auto record = recordOf(*store, k);
    EXPECT_FALSE(record.enabled);
    EXPECT_EQ(record.requiredGeneration, 2u);
    EXPECT_EQ(refusal(executor, store->setEnabled(k, true)), "public/x.y: consentNeeded (consent needed for generation 2)");

    // Approved as trusted, a load as untrusted needs nothing new.
    consentTo(*store, k, false, true);
    run(executor, store->setEnabled(k, true));
    // An empty text means the call was not refused. Dropping to a lower tier asks for nothing new,
    // in contrast to the rise above.
    EXPECT_EQ(refusal(executor, store->load(k, core, false, limits)), "");
}

// Walks through update and return, checking at each stop which versions the record names and which
// folders remain.
TEST_F(PackStoreTest, StagePromoteRollBack) {
    auto store = open();
    const auto k = key("public", "x.y");
    const std::string v1 = writePack(source("v1"), store_test::packOf("x.y"));
    const std::string v2 = writePack(source("v2"), store_test::packOf("x.y", "2.0.0"));
    // Staging needs an installed version to update, so it cannot serve as a first install.
    EXPECT_EQ(refusal(executor, store->stage(source("v2"), k, core, false, limits)), "public/x.y: fileMissing (not installed)");
    run(executor, install(*store, source("v1"), k));
    consentTo(*store, k);
    run(executor, store->setEnabled(k, true));

    // Staging what already runs stages nothing.
    run(executor, store->stage(source("v1"), k, core, false, limits));
    EXPECT_FALSE(recordOf(*store, k).staged);
    run(executor, store->stage(source("v2"), k, core, false, limits));
    EXPECT_EQ(recordOf(*store, k).staged, v2);
    // Both versions have the same fingerprint, so the consent given to the running one also covers
    // the staged one.
    EXPECT_TRUE(run(executor, store->stagedIsCovered(k, core, false, limits)));
    // The two digests say what the caller believes is staged and what is running. The first call
    // is wrong about the staged version, the second about the running one, and both must leave the
    // record alone.
    EXPECT_EQ(refusal(executor, store->promote(k, v1, v1, core, false, limits)), "public/x.y: fileMissing (staged changed)");
    EXPECT_EQ(refusal(executor, store->promote(k, v2, v2, core, false, limits)), "public/x.y: fileMissing (running changed)");
    EXPECT_TRUE(run(executor, store->promote(k, v2, v1, core, false, limits)));
    auto record = recordOf(*store, k);
    EXPECT_EQ(record.digest, v2);
    // The replaced version is kept as the way back, until a rollback uses it or a load drops it.
    EXPECT_EQ(record.previous, v1);
    EXPECT_FALSE(record.staged);
    EXPECT_TRUE(record.enabled);
    EXPECT_EQ(record.version, "2.0.0");
    EXPECT_EQ(refusal(executor, store->promote(k, core, false, limits)), "public/x.y: fileMissing (nothing staged)");

    // Rolling back deletes the version that was left and clears previous, so there is just one
    // step back and the second attempt is refused.
    run(executor, store->rollback(k, core, false, limits));
    record = recordOf(*store, k);
    EXPECT_EQ(record.digest, v1);
    EXPECT_FALSE(record.previous);
    EXPECT_EQ(versionFolders(k), std::vector<std::string>{v1});
    EXPECT_EQ(refusal(executor, store->rollback(k, core, false, limits)),
              "public/x.y: fileMissing (nothing to go back to)");

    // A wider update is not promoted on its own; a load drops `previous`.
    const std::string v3 = writePack(source("v3"), store_test::packOf("x.y", "3.0.0", "high"));
    run(executor, store->stage(source("v3"), k, core, false, limits));
    // With digests given, a version that the consent does not cover is left staged and the answer
    // is false. The call without digests promotes it anyway, but switched off and waiting for
    // generation 2.
    EXPECT_FALSE(run(executor, store->promote(k, v3, v1, core, false, limits)));
    run(executor, store->promote(k, core, false, limits));
    record = recordOf(*store, k);
    EXPECT_EQ(record.digest, v3);
    EXPECT_EQ(record.previous, v1);
    EXPECT_FALSE(record.enabled);
    EXPECT_EQ(record.requiredGeneration, 2u);
    consentTo(*store, k);
    run(executor, store->setEnabled(k, true));
    // A successful load shows that the new version works, so the old one is no longer kept and its
    // folder goes.
    run(executor, store->load(k, core, false, limits));
    EXPECT_FALSE(recordOf(*store, k).previous);
    EXPECT_EQ(versionFolders(k), std::vector<std::string>{v3});
}

TEST_F(PackStoreTest, ConsentToTheStagedVersionDoesNotLoadTheRunningOne) {
    auto store = open();
    const auto k = key("public", "x.y");
    writePack(source("v1"), store_test::packOf("x.y"));
    writePack(source("v2"), store_test::packOf("x.y", "2.0.0", "high"));
    run(executor, install(*store, source("v1"), k));
    run(executor, store->stage(source("v2"), k, core, false, limits));
    // The consent is for version 2.0.0 while 1.0.0 is still running.
    consentTo(*store, k, true);
    // Enabling compares generations and succeeds. Loading looks more closely and sees that the
    // consent was given for another version.
    run(executor, store->setEnabled(k, true));
    EXPECT_EQ(refusal(executor, store->load(k, core, false, limits)),
              "public/x.y: consentNeeded (consent needed: the consent covers another version)");
    // Promoting the version consented to makes it load.
    EXPECT_TRUE(run(executor, store->stagedIsCovered(k, core, false, limits)));
    run(executor, store->promote(k, core, false, limits));
    EXPECT_EQ(refusal(executor, store->load(k, core, false, limits)), "");
}

TEST_F(PackStoreTest, Refusals) {
    auto store = open();
    writePack(source("v1"), store_test::packOf("x.y"));
    const auto k = key("public", "x.y");
    struct Case {
        const char* name;
        // Held as a function so that the task is created when its case comes up and not while the
        // table is built.
        std::function<Task<ConsentCandidate>()> call;
        std::string refusal;
    };
    // The refusals come from different depths: the first two before the folder is read, "another
    // id" after validation, and the missing origin after the version has been placed.
    const std::vector<Case> cases{
        {"bundled", [&] { return install(*store, source("v1"), key("bundled", "x.y")); },
         "id: reservedID (bundled packs ship inside the app)"},
        {"co-signed added", [&] { return install(*store, source("v1"), key("linked", "x.y"), true); },
         "coSigned: reservedID (a pack added by link or folder is never co-signed)"},
        {"added without origin", [&] { return install(*store, source("v1"), key("local", "x.y")); },
         "local/x.y: missingKey (a pack added by link or folder needs its origin)"},
        {"another id", [&] { return install(*store, source("v1"), key("public", "o.p")); },
         "id: invalidValue (x.y is not o.p)"},
        {"consent without install", [&] { return store->loadForConsent(k, false, core, false, limits); },
         "public/x.y: fileMissing (not installed)"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(executor, c.call()), c.refusal) << c.name;
    // This version was already on disk when its missing origin was noticed, so the refusal has to
    // delete it again.
    EXPECT_TRUE(versionFolders(key("local", "x.y")).empty());
    EXPECT_EQ(refusal(executor, store->load(k, core, false, limits)), "public/x.y: fileMissing (not installed)");
}

TEST_F(PackStoreTest, RevokeAndRemove) {
    auto store = open();
    const auto k = key("public", "x.y");
    const std::string v1 = writePack(source("v1"), store_test::packOf("x.y"));
    const std::string elsewhere(64, 'a');
    // A pack that was never installed can be revoked too. It gets a record that holds the
    // revocation but no version.
    run(executor, store->revoke(key("public", "o.p"), elsewhere));
    auto other = recordOf(*store, key("public", "o.p"));
    EXPECT_EQ(other.revoked, std::vector<std::string>{elsewhere});
    EXPECT_EQ(other.requiredGeneration, 1u);
    // Revoking the same version twice must not list it twice.
    run(executor, store->revoke(key("public", "o.p"), elsewhere));
    EXPECT_EQ(recordOf(*store, key("public", "o.p")).revoked.size(), 1u);

    run(executor, install(*store, source("v1"), k));
    consentTo(*store, k);
    run(executor, store->setEnabled(k, true));
    run(executor, store->revoke(k, v1));
    auto record = recordOf(*store, k);
    // The record still names the revoked version, which is why the calls below answer "revoked"
    // and not "not installed".
    EXPECT_EQ(record.digest, v1);
    EXPECT_FALSE(record.enabled);
    EXPECT_EQ(refusal(executor, store->setEnabled(k, true)), "public/x.y: reservedID (revoked)");
    EXPECT_EQ(refusal(executor, store->load(k, core, false, limits)), "public/x.y: reservedID (revoked)");
    run(executor, store->remove(k));
    record = recordOf(*store, k);
    EXPECT_TRUE(record.digest.empty());
    // Removing clears the installed version and its folder but keeps the revocation; otherwise
    // installing again would bring the revoked version back.
    EXPECT_EQ(record.revoked, std::vector<std::string>{v1});
    EXPECT_FALSE(std::filesystem::exists(root() / "Packs" / "public" / "x.y"));
    EXPECT_EQ(refusal(executor, install(*store, source("v1"), k)), "id: reservedID (this version was revoked)");
    // Removing a pack the store does not know is no error.
    run(executor, store->remove(key("public", "none.here")));
}

TEST_F(PackStoreTest, ADigestThatIsNoDigestNamesNoFolder) {
    // Packs/public/x.y/../../../../victim is a folder beside the store.
    const std::string climbing = "../../../../victim";
    const auto victim = dir / "victim";
    const auto k = key("public", "x.y");
    writePack(source("v1"), store_test::packOf("x.y"));
    struct Case {
        const char* name;
        std::function<void(PackState::Record&)> set;
    };
    // The bad text is put into one field at a time, because different operations turn these fields
    // into folders to delete.
    const std::vector<Case> cases{
        {"running", [&](PackState::Record& r) { r.digest = climbing; }},
        {"staged", [&](PackState::Record& r) { r.staged = climbing; }},
        {"previous", [&](PackState::Record& r) { r.previous = climbing; }},
        {"revoked", [&](PackState::Record& r) { r.revoked = {climbing}; }},
        {"added from", [&](PackState::Record& r) {
             r.addedFrom = std::map<std::string, PackOrigin>{{climbing, store_test::localOrigin()}};
         }},
    };
    for (const auto& c : cases) {
        // Starts each case from an empty root, since the install at the end of the previous one
        // left a valid record and folders behind.
        std::filesystem::remove_all(root());
        std::filesystem::create_directories(victim / "kept");
        auto record = PackState::Record::fresh(k);
        record.digest = std::string(64, 'b');
        record.version = "1.0.0";
        c.set(record);
        PackState::writeState({{k, record}}, root());
        log::Capture capture;
        // Opening blocks a denied version at launch; installing drops the
        // former running version.
        auto store = open(PackDenylist({{PackDenylist::Entry::digest(climbing), "r"}}));
        // A record with such a digest is not taken over from the file, whichever field holds it.
        EXPECT_TRUE(run(executor, store->all()).empty()) << c.name;
        run(executor, install(*store, source("v1"), k));
        EXPECT_TRUE(std::filesystem::exists(victim / "kept")) << c.name;
    }
    auto store = open();
    EXPECT_EQ(refusal(executor, store->revoke(k, climbing)), "public/x.y: invalidValue (not a version digest)");
    // The length is right but the letters are upper case. Digests are lower-case hex, so one
    // version cannot have two spellings.
    EXPECT_EQ(refusal(executor, store->revoke(k, std::string(64, 'A'))), "public/x.y: invalidValue (not a version digest)");
    // The digest that was shown to the user is held to the same form, even though it is only
    // compared.
    EXPECT_EQ(refusal(executor, store->installAdded(source("v1"), key("local", "x.y"), store_test::localOrigin(), climbing,
                                                    core, limits)),
              "local/x.y: invalidValue (not a version digest)");
    EXPECT_TRUE(std::filesystem::exists(victim / "kept"));
    // The refused calls must not leave their text in the revocation list.
    EXPECT_EQ(recordOf(*store, k).revoked, std::vector<std::string>{});
}

TEST_F(PackStoreTest, AddedPacks) {
    auto store = open();
    // Fills the store to its limit of eight added packs.
    for (int i = 0; i < 8; ++i) {
        const std::string id = "p" + std::to_string(i) + ".pack";
        const std::string digest = writePack(source(id), store_test::packOf(id));
        run(executor, store->installAdded(source(id), key("local", id), store_test::localOrigin(id), digest, core, limits));
    }
    const std::string ninth = writePack(source("n.pack"), store_test::packOf("n.pack"));
    EXPECT_EQ(refusal(executor, store->installAdded(source("n.pack"), key("local", "n.pack"), store_test::localOrigin(),
                                                    ninth, core, limits)),
              "packs: tooMany (at most 8 added packs)");
    // The ninth pack was placed before the limit was checked, so its folder must be gone again.
    EXPECT_TRUE(versionFolders(key("local", "n.pack")).empty());
    // A new version for one of the eight needs no new place.
    const std::string again = writePack(source("p0.pack"), store_test::packOf("p0.pack", "1.1.0"));
    run(executor, store->installAdded(source("p0.pack"), key("local", "p0.pack"), store_test::localOrigin("other"),
                                      again, core, limits));
    // The old version is no longer referred to, so its origin is dropped and just the new one
    // remains. Two local origins may differ, because only GitHub origins are compared by
    // repository.
    EXPECT_EQ(recordOf(*store, key("local", "p0.pack")).origins().size(), 1u);
    // Frees a place. Linked and local packs share the limit, so the linked pack below would
    // otherwise be the ninth.
    run(executor, store->remove(key("local", "p1.pack")));

    const auto k = key("linked", "acme.rules");
    const std::string v1 = writePack(source("acme"), store_test::packOf("acme.rules"));
    run(executor, store->installAdded(source("acme"), k, store_test::githubOrigin(10, 20), v1, core, limits));
    EXPECT_EQ(recordOf(*store, k).origin(), store_test::githubOrigin(10, 20));
    const std::string v2 = writePack(source("acme2"), store_test::packOf("acme.rules", "1.0.1"));
    // The owner is the same but the repository is 11 and not 10, and the repository decides. The
    // placed version is deleted and v1 stays.
    EXPECT_EQ(refusal(executor, store->stageAdded(source("acme2"), k, store_test::githubOrigin(11, 20), v2, core, limits)),
              "linked/acme.rules: otherSource (another source already added this pack)");
    EXPECT_EQ(versionFolders(k), std::vector<std::string>{v1});
    // The folder holds v2 while the caller says v1 was shown, so what would be installed is not
    // what was approved.
    EXPECT_EQ(refusal(executor, store->installAdded(source("acme2"), k, store_test::githubOrigin(10, 20), v1, core, limits)),
              "manifest.json: fileMismatch (not the version that was shown)");
    // A GitHub origin belongs to the linked catalog, so it cannot vouch for a pack under local.
    EXPECT_EQ(refusal(executor, store->installAdded(source("acme2"), key("local", "acme.rules"),
                                                    store_test::githubOrigin(10, 20), v2, core, limits)),
              "local/acme.rules: invalidValue (not a linked origin)");
    EXPECT_EQ(refusal(executor, store->stageAdded(source("acme2"), key("linked", "none.x"), store_test::githubOrigin(10, 20),
                                                  v2, core, limits)),
              "linked/none.x: fileMissing (not installed)");
    // The same repository under a new name passes; staging records its origin.
    run(executor, store->stageAdded(source("acme2"), k, store_test::githubOrigin(10, 20, "new/name"), v2, core, limits));
    auto record = recordOf(*store, k);
    EXPECT_EQ(record.staged, v2);
    // One origin for the running version and one for the staged one; each is kept for as long as
    // the record refers to its digest.
    EXPECT_EQ(record.origins().size(), 2u);
    // Installing the staged version makes it the running one: staged is cleared, and the folder
    // and origin of v1 are dropped.
    run(executor, store->installAdded(source("acme2"), k, store_test::githubOrigin(10, 20, "new/name"), v2, core, limits));
    record = recordOf(*store, k);
    EXPECT_EQ(record.digest, v2);
    EXPECT_FALSE(record.staged);
    EXPECT_EQ(record.origins().size(), 1u);
    EXPECT_EQ(versionFolders(k), std::vector<std::string>{v2});
}

TEST_F(PackStoreTest, DeniedSourcesAreBlockedAndRevoked) {
    // The entry names a repository, so the pack is blocked for where it comes from; its digest
    // appears nowhere on the list.
    auto store = open(PackDenylist({{PackDenylist::Entry::repo(66), "bad repo"}}));
    const auto k = key("linked", "acme.rules");
    const std::string v1 = writePack(source("acme"), store_test::packOf("acme.rules"));
    log::Capture capture;
    EXPECT_EQ(refusal(executor, store->installAdded(source("acme"), k, store_test::githubOrigin(66, 1), v1, core, limits)),
              "linked/acme.rules: blocked (blocked by Tarnu)");
    // The block is recorded against the digest although the pack was never installed, so that
    // version also stays denied without its origin.
    EXPECT_EQ(recordOf(*store, k).revoked, std::vector<std::string>{v1});
    EXPECT_TRUE(store->isDenied(k, v1));
    ASSERT_FALSE(capture.entries().empty());
    // The log gives the reason from the deny list, while the refusal the caller sees leaves it
    // out.
    EXPECT_EQ(capture.entries()[0].message, "blocked linked/acme.rules " + v1 + ": bad repo");
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

TEST_F(PackStoreTest, HelperDigestAndDryRunPasses) {
    // The build supplies a real SQL helper here, so dry runs happen and their passes can be
    // remembered.
    const std::filesystem::path sql = TARNU_SQL_PROGRAM;
    // For the helper digest only the bytes of this file count, so it need not be a working
    // program.
    const auto regex = dir.write("regex-helper", "not really a helper");
    auto store = PackStore::open(PackStore::Setup{.root = root(),
                                                  .sqlHelper = sql,
                                                  .compilers = {.yara = std::nullopt, .regex = regex},
                                                  .retryDelays = {},
                                                  .denylist = PackDenylist::shipped(),
                                                  .clock = &clock,
                                                  .target = executor});
    const auto k = key("public", "x.y");
    writePack(source("v1"), store_test::packOf("x.y"));
    run(executor, install(*store, source("v1"), k));
    // Installing does a full dry run without asking for the helper digest; the first recheck is
    // what computes it.
    EXPECT_FALSE(run(executor, store->helperDigestForTests()));
    run(executor, store->loadForConsent(k, false, core, false, limits));
    // The order is SQL, yara, regex, and the missing yara helper is written as "none".
    EXPECT_EQ(run(executor, store->helperDigestForTests()),
              store_test::sha256Hex(readText(sql)) + ",none," + store_test::sha256Hex(readText(regex)));
    EXPECT_EQ(run(executor, store->dryRunPassCount()), 1u);
    // The second check has the same pack, helpers and limits, so it finds the remembered pass and
    // adds no entry.
    run(executor, store->loadForConsent(k, false, core, false, limits));
    EXPECT_EQ(run(executor, store->dryRunPassCount()), 1u);

    // Without an SQL helper there is no helper digest and nothing is cached.
    auto bare = open();
    run(executor, install(*bare, source("v1"), key("public", "x.y")));
    run(executor, bare->loadForConsent(k, false, core, false, limits));
    EXPECT_FALSE(run(executor, bare->helperDigestForTests()));
    EXPECT_EQ(run(executor, bare->dryRunPassCount()), 0u);
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

// Starts two operations before the executor runs, so the second can change the record while the
// first waits for its check.
TEST_F(PackStoreTest, ARecordThatMovesDuringItsCheckIsNotActedOn) {
    auto store = open();
    const auto k = key("public", "x.y");
    writePack(source("v1"), store_test::packOf("x.y"));
    run(executor, install(*store, source("v1"), k));
    consentTo(*store, k);
    run(executor, store->setEnabled(k, true));

    // The switch-off runs while the load's check is off the actor.
    auto load = store_test::start(executor, store->load(k, core, false, limits));
    auto off = store_test::start(executor, store->setEnabled(k, false));
    executor->runUntilIdle();
    ASSERT_TRUE(load->done && off->done);
    EXPECT_EQ(off->refusal, "");
    // The files themselves are fine. The load is refused because the record no longer equals the
    // copy it started with.
    EXPECT_EQ(load->refusal, "public/x.y: resource (changed while it was checked)");

    auto consent = store_test::start(executor, store->loadForConsent(k, false, core, false, limits));
    auto removal = store_test::start(executor, store->remove(k));
    executor->runUntilIdle();
    // The removal may also delete files that the check is reading, but the caller hears about the
    // removal and not about a failed read.
    EXPECT_EQ(consent->refusal, "public/x.y: fileMissing (removed while it was checked)");
    // With no revocation to remember, removing leaves no record at all.
    EXPECT_FALSE(run(executor, store->record(k)));
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

// Promotion over a consent read back from the state file as given.
TEST_F(PackStoreTest, PromotionCarriesConsentOver) {
    const auto k = key("public", "x.y");
    const std::string v1 = writePack(source("v1"), store_test::packOf("x.y"));
    const std::string v2 = writePack(source("v2"), store_test::packOf("x.y", "2.0.0"));
    std::string fingerprint;
    {
        // This first store is there for preparation: it puts both versions on disk and yields the
        // fingerprint of v2, which the cases then write into a consent.
        auto store = open();
        run(executor, install(*store, source("v1"), k));
        fingerprint = consentFingerprint(run(executor, store->stage(source("v2"), k, core, false, limits)).pack,
                                         k.catalog());
    }
    struct Case {
        const char* name;
        std::uint64_t generation;
        std::uint64_t required;
        bool sameFingerprint;
        TrustTier consentTier;
        bool coSigned;
        std::string refusal;
        std::uint64_t requiredAfter;
        bool enabledAfter;
    };
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    // A version that is not covered needs a generation above both numbers: consent 4 and required
    // 2 give 5, while 2 and 2 give 3. At the largest value there is no next one, so the promotion
    // is refused and the record stays as it was.
    const std::vector<Case> cases{
        {"covered", 2, 2, true, TrustTier::untrusted, false, "", 2, true},
        {"another fingerprint", 4, 2, false, TrustTier::untrusted, false, "", 5, false},
        {"now more trusted", 2, 2, true, TrustTier::untrusted, true, "", 3, false},
        {"now less trusted", 2, 2, true, TrustTier::trusted, false, "", 2, true},
        {"no generation left", top, top, false, TrustTier::untrusted, false,
         "public/x.y: consentNeeded (consent needed: no further consent generation)", top, true},
    };
    for (const auto& c : cases) {
        // Promotion keeps v1 as the previous version, so both folders last from case to case and
        // only the record has to be set back.
        auto records = PackState::readState(root() / "packs.v1.json");
        auto& record = records.at(k);
        record.digest = v1;
        record.staged = v2;
        record.previous.reset();
        record.enabled = true;
        record.requiredGeneration = c.required;
        record.consent = PackState::Consent{.generation = c.generation,
                                            .fingerprint = c.sameFingerprint ? fingerprint : std::string(64, 'f'),
                                            .sensors = {},
                                            .tier = c.consentTier};
        PackState::writeState(records, root());
        // Opened anew so that the consent comes from the file just written and not from an earlier
        // store's memory.
        auto store = open();
        EXPECT_EQ(refusal(executor, store->promote(k, core, c.coSigned, limits)), c.refusal) << c.name;
        const auto after = recordOf(*store, k);
        EXPECT_EQ(after.requiredGeneration, c.requiredAfter) << c.name;
        EXPECT_EQ(after.enabled, c.enabledAfter) << c.name;
        if (c.refusal.empty()) {
            EXPECT_EQ(after.digest, v2) << c.name;
            // The replaced version is kept for a rollback even when the promoted one ends up
            // switched off.
            EXPECT_EQ(after.previous, v1) << c.name;
        } else {
            EXPECT_EQ(after.digest, v1) << c.name;
        }
    }
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

TEST_F(PackStoreTest, AVersionRefusedAfterPlacingIsNotLeftBehind) {
    auto store = open();
    const auto k = key("public", "x.y");
    const std::string v1 = writePack(source("v1"), store_test::packOf("x.y"));
    const std::string v2 = writePack(source("v2"), store_test::packOf("x.y", "2.0.0"));
    run(executor, install(*store, source("v1"), k));
    // The first install needed a working state file. From here a folder with contents stands in
    // its place, so saving fails after the new version has been placed and admitted.
    std::filesystem::remove(root() / "packs.v1.json");
    std::filesystem::create_directories(root() / "packs.v1.json" / "blocker");
    EXPECT_EQ(refusal(executor, install(*store, source("v2"), k)), "packs.v1.json: notRegularFile (write failed)");
    // Staging places its version in the same way and must clean up in the same way when the save
    // fails.
    EXPECT_EQ(refusal(executor, store->stage(source("v2"), k, core, false, limits)),
              "packs.v1.json: notRegularFile (write failed)");
    // Neither failed call leaves v2 on disk, and the folder of v1 is untouched because the record
    // still names it.
    EXPECT_EQ(versionFolders(k), std::vector<std::string>{v1});
    // The record in memory changes only after a successful save, so it still points to v1.
    EXPECT_EQ(recordOf(*store, k).digest, v1);
}

}  // namespace
}  // namespace tarnu
