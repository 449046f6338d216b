#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "packs/bundled/bundled_packs.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;

std::string sha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string out;
    char hex[3];
    for (const unsigned char b : digest) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

// A shipped-style pack: an npm table contributed at repo.snapshot, an
// extension id table at extension.record and an SSH key table at the sensor
// level.
class BundledPacksTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tarnu-bundled-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const fs::path& file, const std::string& bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }

    // Writes the pack into root/folder and returns its manifest digest.
    std::string makePack(const std::string& folder, const std::string& id = "tarnu.known-bad-packages") {
        const fs::path dir = root / folder;
        const std::vector<std::pair<std::string, std::string>> files{
            {"rules/npm.lzfse", "first npm table"},
            {"rules/keys.tsv", "ssh-ed25519 AAAA\tknown\n"},
            {"strings/en.json", R"({"malicious-package":"A known malicious package"})"},
        };
        std::string list;
        for (const auto& [path, bytes] : files) {
            write(dir / path, bytes);
            if (!list.empty()) list += ",";
            list += R"({"path":")" + path + R"(","size":)" + std::to_string(bytes.size()) + R"(,"sha256":")" +
                    sha256(bytes) + R"("})";
        }
        const std::string manifest =
            R"({"apiVersion":2,"id":")" + id +
            R"(","version":"1.0.0","minCoreVersion":"1.0.8","catalogVersion":2,"license":"MIT","files":[)" + list +
            R"(],"contributes":{"repo.snapshot":{"baseline":[{"format":"osv-mal-npm","file":"rules/npm.lzfse"}]},)"
            R"("extension.record":{"baseline":[{"format":"chrome-mal-ids","file":"rules/keys.tsv"}]}},)"
            R"("baseline":[{"format":"ssh-attacker-keys","file":"rules/keys.tsv"}],)"
            R"("rules":["malicious-package"],"maxRisk":"high","strings":["en"]})";
        write(dir / "manifest.json", manifest);
        return sha256(manifest);
    }

    fs::path root;
};

TEST_F(BundledPacksTest, ReadsTheBaselineTablesByFormat) {
    const std::string id = "tarnu.known-bad-packages";
    const fs::path dir = root / id;
    const std::string digest = makePack(id);
    const auto tables = BundledPacks::tables(id, root, BundledPacks::DigestTable{{id, digest}});
    ASSERT_EQ(tables.unavailable(), std::nullopt) << *tables.unavailable();
    ASSERT_NE(tables[BaselineFormat::osvMalNpm], nullptr);
    EXPECT_EQ(tables[BaselineFormat::osvMalNpm]->view(), "first npm table");
    EXPECT_EQ(tables[BaselineFormat::sshAttackerKeys]->view(), "ssh-ed25519 AAAA\tknown\n");
    EXPECT_EQ(tables[BaselineFormat::chromeMalIDs]->view(), "ssh-ed25519 AAAA\tknown\n");
    EXPECT_EQ(tables[BaselineFormat::osvMalGo], nullptr);
    EXPECT_FALSE(tables.isTransient());

    // Without a table no digest is compared; with one lacking the id, or
    // holding another digest, the manifest was not shipped by this build.
    EXPECT_EQ(BundledPacks::tables(id, root, std::nullopt).unavailable(), std::nullopt);
    for (const auto& digests : {BundledPacks::DigestTable{}, BundledPacks::DigestTable{{id, std::string(64, 'a')}}})
        EXPECT_EQ(BundledPacks::tables(id, root, digests).unavailable(),
                  "refused: manifest.json: fileMismatch (not a manifest this build shipped)");

    const LoadedPack loaded = BundledPacks::load(dir, PackLimits::standard(), std::nullopt);
    EXPECT_EQ(loaded.tier, TrustTier::nativeBaseline);
    EXPECT_EQ(loaded.activation.consentGeneration, 0u);
    EXPECT_EQ(loaded.activation.digest, digest);
    EXPECT_EQ(loaded.guardID().rawValue, "plugin.bundled.tarnu.known-bad-packages");
}

TEST_F(BundledPacksTest, RefusesAFolderNotNamedAfterTheId) {
    makePack("tarnu.other");
    const std::string digest = makePack("tarnu.other");
    // Refused before the digest is compared, even against a table that
    // holds this manifest's digest.
    const BundledPacks::DigestTable digests{{"tarnu.known-bad-packages", digest}, {"tarnu.other", digest}};
    EXPECT_EQ(BundledPacks::tables("tarnu.other", root, digests).unavailable(),
              "refused: id: invalidValue (tarnu.known-bad-packages must match its folder tarnu.other)");
}

TEST_F(BundledPacksTest, MissingFolders) {
    EXPECT_EQ(BundledPacks::tables("tarnu.known-bad-packages", std::nullopt).unavailable(), "not found in the app");
    EXPECT_EQ(BundledPacks::tables("tarnu.known-bad-packages", root / "nowhere").unavailable(), "not found in the app");
    // A pack folder that is there without its manifest is a refused pack,
    // not a missing one.
    const std::string digest = makePack("tarnu.known-bad-packages");
    fs::remove(root / "tarnu.known-bad-packages" / "manifest.json");
    const auto tables = BundledPacks::tables("tarnu.known-bad-packages", root,
                                              BundledPacks::DigestTable{{"tarnu.known-bad-packages", digest}});
    EXPECT_TRUE(std::holds_alternative<BundledPacks::Tables::Refused>(tables.value)) << tables.unavailable().value_or("");
    EXPECT_TRUE(tables.unavailable().value_or("").starts_with("refused: ")) << tables.unavailable().value_or("");
}

TEST_F(BundledPacksTest, AFolderThatCannotBeEnteredCannotBeRead) {
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "this process reads every folder whatever its mode";
    const std::string digest = makePack("tarnu.known-bad-packages");
    const BundledPacks::DigestTable digests{{"tarnu.known-bad-packages", digest}};
    struct Case {
        fs::path folder;  // made unsearchable
        fs::perms mode;
    };
    for (const Case& c : std::vector<Case>{{root / "tarnu.known-bad-packages", fs::perms::owner_read},
                                           {root / "tarnu.known-bad-packages", fs::perms::none},
                                           {root, fs::perms::none}}) {
        fs::permissions(c.folder, c.mode);
        EXPECT_EQ(BundledPacks::tables("tarnu.known-bad-packages", root, digests).unavailable(), "cannot be read")
            << c.folder;
        fs::permissions(c.folder, fs::perms::owner_all);
    }
    EXPECT_EQ(BundledPacks::tables("tarnu.known-bad-packages", root, digests).unavailable(), std::nullopt);
}

TEST(BundledPacksOnce, RetriesATransientMakeOnlyAfterItsPause) {
    ManualClock clock;
    int makes = 0;
    bool transient = true;
    BundledPacks::Once<int> once(seconds(60), [&] { return std::pair{++makes, transient}; }, clock);
    EXPECT_EQ(once.value(), 1);
    EXPECT_EQ(once.value(), 1);
    clock.advance(seconds(59));
    EXPECT_EQ(once.value(), 1);
    clock.advance(seconds(1));
    transient = false;
    EXPECT_EQ(once.value(), 2);
    clock.advance(seconds(3600));
    EXPECT_EQ(once.value(), 2);
    EXPECT_EQ(makes, 2);
}

TEST(BundledPacksOnce, KeepsALastingValue) {
    ManualClock clock;
    int makes = 0;
    BundledPacks::Once<int> once(seconds(60), [&] { return std::pair{++makes, false}; }, clock);
    once.value();
    clock.advance(seconds(1e6));
    EXPECT_EQ(once.value(), 1);
}

// The build hashes every pack it placed, and only those: the ids of the
// table whose packs it does not place have no digest.
TEST(BundledPacksStatics, OnlyPlacedPacksHaveAShippedDigest) {
    const std::vector<std::string> ids{
        "tarnu.agent-baseline",      "tarnu.exposure-access",     "tarnu.exposure-baseline", "tarnu.exposure-canaries",
        "tarnu.exposure-disabled",   "tarnu.exposure-indicators", "tarnu.exposure-launchd",  "tarnu.exposure-oddities",
        "tarnu.exposure-persistence", "tarnu.exposure-remote",    "tarnu.exposure-services", "tarnu.exposure-shellrc",
        "tarnu.extensions-rules",    "tarnu.known-bad-extensions", "tarnu.known-bad-packages", "tarnu.posture-basics",
        "tarnu.wallet-health"};
    const auto folder = BundledPacks::directory();
    ASSERT_TRUE(folder) << "the tests run from the build tree, beside its share/tarnu/Packs";
    for (const std::string& id : ids) {
        const fs::path manifest = *folder / id / "manifest.json";
        std::optional<std::string> expected;
        if (fs::exists(manifest)) {
            std::ifstream in(manifest, std::ios::binary);
            expected = sha256(std::string(std::istreambuf_iterator<char>(in), {}));
        }
        EXPECT_EQ(BundledPacks::manifestDigest(id), expected) << id;
    }
    EXPECT_TRUE(BundledPacks::manifestDigest("tarnu.known-bad-packages")) << "the build places the known-bad pack";
    EXPECT_EQ(BundledPacks::manifestDigest("tarnu.unknown"), std::nullopt);
    EXPECT_EQ(BundledPacks::shippedDigests().size(), 1u);
}

TEST(BundledPacksStatics, CoreVersionAndRuleIDs) {
    EXPECT_EQ(BundledPacks::coreVersion().description(), "1.0.8");
    EXPECT_EQ(BundledPacks::ruleIDs().size(), 76u);
    EXPECT_TRUE(BundledPacks::ruleIDs().contains("malicious-package"));
}

}  // namespace
}  // namespace tarnu
