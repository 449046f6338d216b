#include "packs/store/pack_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

class PackStoreTest : public ::testing::Test {
protected:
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

    Task<ConsentCandidate> install(PackStore& store, const std::filesystem::path& folder, const PackKey& k,
                                   bool coSigned = false) {
        return store.install(folder, k, core, coSigned, limits);
    }
    PackStore::Record recordOf(PackStore& store, const PackKey& k) { return *run(executor, store.record(k)); }
    // Consent to the running (or staged) version as it is now.
    void consentTo(PackStore& store, const PackKey& k, bool staged = false, bool coSigned = false) {
        auto candidate = run(executor, store.loadForConsent(k, staged, core, coSigned, limits));
        run(executor, store.consent(std::move(candidate)));
    }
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
    std::filesystem::create_directories(root() / "Packs" / ".staging-LEFT");
    std::filesystem::create_directories(root() / "Packs" / "public");
    auto store = open();
    EXPECT_TRUE(run(executor, store->all()).empty());
    EXPECT_FALSE(run(executor, store->unsaved()));
    EXPECT_FALSE(std::filesystem::exists(root() / "packs.v1.json"));
    EXPECT_EQ(testing::namesIn(root() / "Packs"), std::set<std::string>{"public"});
}

TEST_F(PackStoreTest, OpeningBlocksDeniedVersions) {
    const std::string running(64, 'a'), staged(64, 'b'), kept(64, 'c');
    auto first = PackState::Record::fresh(key("public", "x.y"));
    first.digest = running;
    first.version = "1.0.0";
    first.enabled = true;
    auto second = PackState::Record::fresh(key("linked", "a.b"));
    second.digest = kept;
    second.enabled = true;
    second.staged = staged;
    second.addedFrom = std::map<std::string, PackOrigin>{
        {kept, store_test::githubOrigin(1, 2)},
        {staged, store_test::githubOrigin(3, 9)}};
    auto third = PackState::Record::fresh(key("public", "q.r"));
    third.digest = running;
    third.revoked = {running};
    PackState::writeState({{first.key, first}, {second.key, second}, {third.key, third}}, root());
    for (const auto& [k, d] : {std::pair{first.key, running}, std::pair{second.key, staged}})
        std::filesystem::create_directories(root() / "Packs" / k.catalog().rawValue() / k.pack().rawValue() / d);

    log::Capture capture;
    auto store = open(PackDenylist({{PackDenylist::Entry::digest(running), "r"}, {PackDenylist::Entry::owner(9), "o"}}));
    const auto x = recordOf(*store, first.key);
    EXPECT_EQ(x.revoked, std::vector<std::string>{running});
    EXPECT_FALSE(x.enabled);
    EXPECT_EQ(x.digest, running);
    const auto a = recordOf(*store, second.key);
    EXPECT_FALSE(a.staged);
    EXPECT_EQ(a.revoked, std::vector<std::string>{staged});
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(recordOf(*store, third.key).revoked, std::vector<std::string>{running});
    EXPECT_TRUE(versionFolders(first.key).empty());
    EXPECT_TRUE(versionFolders(second.key).empty());
    std::multiset<std::string> lines;
    for (const auto& e : capture.entries()) lines.insert(e.message);
    EXPECT_EQ(lines, (std::multiset<std::string>{"blocked public/x.y " + running + " at launch",
                                                 "blocked linked/a.b " + staged + " at launch"}));
    EXPECT_TRUE(store->isDenied(first.key, running));
    EXPECT_TRUE(store->isDenied(third.key, running));
    // The change was saved at once.
    const auto saved = PackState::readState(root() / "packs.v1.json");
    EXPECT_EQ(saved.at(first.key).revoked, std::vector<std::string>{running});
}

TEST_F(PackStoreTest, OpeningThatCannotSaveIsUnsaved) {
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "file permissions do not bind this process";
    auto record = PackState::Record::fresh(key("public", "x.y"));
    record.digest = std::string(64, 'a');
    PackState::writeState({{record.key, record}}, root());
    ::chmod(root().c_str(), 0500);
    auto store = open(PackDenylist({{PackDenylist::Entry::digest(record.digest), ""}}));
    ::chmod(root().c_str(), 0700);
    EXPECT_TRUE(run(executor, store->unsaved()));
    EXPECT_EQ(recordOf(*store, record.key).revoked.size(), 1u);
}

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
    const std::set<std::string> bundled{"alpha", "zeta"};
    struct Case {
        const char* name;
        std::string capabilities;
        std::string rules;
        TrustTier tier;
        std::string refusal;
    };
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
    const auto second = run(executor, install(*store, source("v1"), k));
    EXPECT_EQ(first.directory, second.directory);
    EXPECT_EQ(versionFolders(k), std::vector<std::string>{digest});
    EXPECT_EQ(testing::namesIn(root() / "Packs"), std::set<std::string>{"public"});
    EXPECT_EQ(testing::modeOf(first.directory) & 0777, 0700u);
    EXPECT_EQ(testing::modeOf(first.directory / "rules" / "hosts.tsv") & 0777, 0600u);
    EXPECT_EQ(readText(first.directory / "manifest.json"), readText(source("v1") / "manifest.json"));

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
    std::filesystem::create_directories(root() / "packs.v1.json" / "blocker");
    log::Capture capture;
    const auto count = [&](const std::string& start) {
        int n = 0;
        for (const auto& e : capture.entries()) n += e.message.starts_with(start) ? 1 : 0;
        return n;
    };
    const std::string failed = "packs.v1.json write failed: ";
    EXPECT_EQ(refusal(executor, store->revoke(k, std::string(64, 'e'))), "packs.v1.json: notRegularFile (write failed)");
    EXPECT_EQ(refusal(executor, store->revoke(k, std::string(64, 'f'))), "packs.v1.json: notRegularFile (write failed)");
    EXPECT_EQ(clock.pendingTimers(), 1u);  // one chain for both
    EXPECT_TRUE(run(executor, store->unsaved()));
    EXPECT_TRUE(store->isDenied(k, std::string(64, 'e')));
    for (const int seconds : {1, 2, 4, 8, 16, 32, 60, 60}) {
        const int before = count(failed);
        clock.advance(std::chrono::seconds(seconds) - std::chrono::nanoseconds(1));
        executor->runUntilIdle();
        EXPECT_EQ(count(failed), before) << seconds;
        clock.advance(std::chrono::nanoseconds(1));
        executor->runUntilIdle();
        EXPECT_EQ(count(failed), before + 1) << seconds;
    }
    std::filesystem::remove_all(root() / "packs.v1.json");
    clock.advance(std::chrono::seconds(60));
    executor->runUntilIdle();
    EXPECT_EQ(count("revocations saved"), 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_FALSE(run(executor, store->unsaved()));
    EXPECT_EQ(PackState::readState(root() / "packs.v1.json").at(k).revoked,
              (std::vector<std::string>{std::string(64, 'e'), std::string(64, 'f')}));
}

}  // namespace
}  // namespace tarnu
