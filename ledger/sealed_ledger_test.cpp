/*
 * Exercises key creation, key lookup and refusal against real files in a temporary folder.
 * Expected keys are worked out separately, from the raw key file or from a known fill byte, and
 * compared with what the ledger answers. Tests plant key or state files, or replace the store's
 * flush hook, and then check both the answer and what is left on disk. The last tests run two
 * ledgers on separate threads and many tasks on one ledger. The reservation path is not called
 * here.
 */
#include "ledger/sealed_ledger.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "ledger/keyed_hash.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using tarnu::testing::readFile;
using tarnu::testing::TempDir;

using ::tarnu::testing::modeOf;

using ::tarnu::testing::namesIn;

// Builds a state file by hand: 4 magic bytes, a 32-byte HMAC-SHA256 tag over the body, then the
// body, so the body starts at byte 36. The result of `encode` is dereferenced unchecked, so the
// state passed in must be encodable.
std::string sealedState(const LedgerState& state, const DeviceKey& key) {
    const auto body = *state.encode();
    const auto tag = KeyedHash::hmacSha256(key.file().bytes(), body);
    return "TRL1" + std::string(reinterpret_cast<const char*>(tag.data()), tag.size()) + body;
}

// The device key that a file of 32 equal bytes leads to, so a test can plant such a file and know
// which keys to expect.
DeviceKey keyOf(char fill) { return DeviceKey::derive(*SymmetricKey::make(std::string(32, fill))); }

// `dir` is only a path here and building `ledger` touches no file, so each test decides what
// exists before the first call. The members depend on their order: `dir` needs `temp`, and
// `ledger` needs `dir`.
struct LedgerTest : ::testing::Test {
    TempDir temp;
    fs::path dir = temp / "Tarnu";
    SealedLedger ledger{dir, SealedLedger::Caps::standard};

    // The defaults give a private file; tests of unusable keys pass a wrong length or a wider
    // mode.
    void writeKey(std::string_view bytes, unsigned mode = 0600) {
        fs::create_directories(dir);
        temp.write("Tarnu/ledger.key", bytes, mode);
    }
};

TEST(SealedLedgerCaps, StandardCaps) {
    EXPECT_EQ(SealedLedger::Caps::standard, (SealedLedger::Caps{1, 4, 256, 86'400'000'000'000ULL}));
}

TEST(SealedLedgerPaths, StandardFolderIsUnderApplicationSupport) {
    // The home folder need not exist, since only the path is built.
    EXPECT_EQ(SealedLedger::standard("/home/u").store().directory, fs::path("/home/u/Library/Application Support/Tarnu"));
}

TEST_F(LedgerTest, EmptyPurposeTouchesNothing) {
    EXPECT_FALSE(ledger.derivedKey(""));
    EXPECT_FALSE(ledger.existingDerivedKey(""));
    EXPECT_FALSE(SealedLedger::existingDerivedKey(dir, ""));
    // A missing folder also shows that no lock file was made, so the refusal came before the store
    // was used.
    EXPECT_FALSE(fs::exists(dir));
}

// Both lookup forms get a valid purpose here, so the missing key file is what makes them answer
// nothing.
TEST_F(LedgerTest, ExistingKeyOnAMissingFolderCreatesNothing) {
    EXPECT_FALSE(SealedLedger::existingDerivedKey(dir, "p"));
    EXPECT_FALSE(ledger.existingDerivedKey("p"));
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(LedgerTest, FirstDerivationCreatesTheLedger) {
    const auto key = ledger.derivedKey("purpose");
    ASSERT_TRUE(key);
    EXPECT_EQ(modeOf(dir), 0700u);
    // Comparing the whole set of names also rules out temporary files left over from creation.
    EXPECT_EQ(namesIn(dir), (std::set<std::string>{"ledger.key", "ledger.lock", "ledger.v1"}));
    EXPECT_EQ(modeOf(dir / "ledger.key"), 0600u);
    EXPECT_EQ(modeOf(dir / "ledger.v1"), 0600u);
    const std::string raw = readFile(dir / "ledger.key");
    ASSERT_EQ(raw.size(), 32u);
    // Derives the device key again from the raw file, so the checks below do not depend on the
    // object's cached key.
    const auto device = DeviceKey::derive(*SymmetricKey::make(raw));
    EXPECT_EQ(device.purposeKey("purpose"), *key);
    // The new state must open under the new key and equal a default one: generation 0 and no
    // entries.
    EXPECT_EQ(ledger.store().load(device), LedgerState{});

    // The same keys everywhere afterwards, and from a reader without a lock.
    EXPECT_EQ(ledger.derivedKey("purpose"), key);
    EXPECT_EQ(ledger.existingDerivedKey("purpose"), key);
    EXPECT_EQ(SealedLedger::existingDerivedKey(dir, "purpose"), key);
    // A second object has no cached key, so it must reach the same answer through the file.
    EXPECT_EQ(SealedLedger(dir, SealedLedger::Caps::standard).derivedKey("purpose"), key);
    EXPECT_EQ(ledger.snapshotKey(std::string_view("snap")), device.snapshotKey(std::string_view("snap")));
    EXPECT_EQ(readFile(dir / "ledger.key"), raw);
}

TEST_F(LedgerTest, SnapshotKeyCreatesTheKeyToo) {
    const auto snapshot = ledger.snapshotKey(std::string_view("bytes"));
    ASSERT_TRUE(snapshot);
    const auto device = DeviceKey::derive(*SymmetricKey::make(readFile(dir / "ledger.key")));
    EXPECT_EQ(*snapshot, device.snapshotKey(std::string_view("bytes")));
}

// Each case breaks one rule: a length one byte below or above 32, or a read bit for group or
// others. The refused file must keep its bytes and mode, and no state file may appear beside it.
TEST_F(LedgerTest, UnusableKeyFileIsNeverReplaced) {
    const struct {
        const char* what;
        std::string bytes;
        unsigned mode;
    } cases[] = {
        {"31 bytes", std::string(31, 'k'), 0600},
        {"33 bytes", std::string(33, 'k'), 0600},
        {"mode 0640", std::string(32, 'k'), 0640},
        {"mode 0604", std::string(32, 'k'), 0604},
    };
    for (const auto& c : cases) {
        writeKey(c.bytes, c.mode);
        // A new object for each case, so no key cached from an earlier one can decide the result.
        SealedLedger fresh(dir, SealedLedger::Caps::standard);
        EXPECT_FALSE(fresh.derivedKey("p")) << c.what;
        EXPECT_FALSE(fresh.snapshotKey(std::string_view("s"))) << c.what;
        EXPECT_FALSE(fresh.existingDerivedKey("p")) << c.what;
        EXPECT_FALSE(SealedLedger::existingDerivedKey(dir, "p")) << c.what;
        EXPECT_EQ(readFile(dir / "ledger.key"), c.bytes) << c.what;
        EXPECT_EQ(modeOf(dir / "ledger.key"), c.mode) << c.what;
        EXPECT_FALSE(fs::exists(dir / "ledger.v1")) << c.what;
    }
}

TEST_F(LedgerTest, LinkedKeyFileIsRefusedAndKept) {
    // The target has the right length and stands outside the ledger folder; the link must be
    // refused, not followed or replaced.
    temp.write("real.key", std::string(32, 'k'));
    fs::create_directories(dir);
    fs::create_symlink(temp / "real.key", dir / "ledger.key");
    EXPECT_FALSE(ledger.derivedKey("p"));
    EXPECT_FALSE(SealedLedger::existingDerivedKey(dir, "p"));
    EXPECT_TRUE(fs::is_symlink(dir / "ledger.key"));
}

TEST_F(LedgerTest, KeyOfAnotherOwnerIsRefused) {
    if (!tarnu::testing::canChown()) GTEST_SKIP() << "cannot give files away";
    writeKey(std::string(32, 'k'));
    // A group of -1 leaves the group unchanged, so only the owner differs from a usable key file.
    ASSERT_EQ(::chown((dir / "ledger.key").c_str(), tarnu::testing::otherUid(), static_cast<gid_t>(-1)), 0);
    EXPECT_FALSE(ledger.derivedKey("p"));
    EXPECT_FALSE(SealedLedger::existingDerivedKey(dir, "p"));
}

// Without a key file, a new key may be made only if the state is absent or readable and free of
// entries. Each state here fails that, so the call must answer nothing, make no key and leave the
// state bytes as they were.
TEST_F(LedgerTest, MissingKeyWithoutAFreshStateCreatesNothing) {
    const LedgerState withEntry{.generation = 4, .entries = {{.snapshot = {1}, .publisher = {2}, .at = 3}}};
    const std::string holding = sealedState(withEntry, keyOf('o'));
    const struct {
        const char* what;
        std::string state;
        unsigned mode;
    } cases[] = {
        {"one entry", holding, 0600},
        {"one entry under a foreign seal", sealedState(withEntry, keyOf('x')), 0600},
        {"36 bytes", holding.substr(0, 36), 0600},
        {"wrong magic", "TRL2" + holding.substr(4), 0600},
        {"undecodable body", holding.substr(0, holding.size() - 1), 0600},
        {"unreadable state", sealedState(LedgerState{}, keyOf('o')), 0644},
    };
    for (const auto& c : cases) {
        fs::create_directories(dir);
        temp.write("Tarnu/ledger.v1", c.state, c.mode);
        SealedLedger fresh(dir, SealedLedger::Caps::standard);
        EXPECT_FALSE(fresh.derivedKey("p")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "ledger.key")) << c.what;
        EXPECT_EQ(readFile(dir / "ledger.v1"), c.state) << c.what;
    }
}

// The old seal cannot be checked without its key, but the state holds no entries, so nothing
// counted is lost by starting over. The generation goes from 9 back to 0 under the new key.
TEST_F(LedgerTest, FreshStateUnderAForeignSealGetsANewKey) {
    fs::create_directories(dir);
    temp.write("Tarnu/ledger.v1", sealedState(LedgerState{.generation = 9}, keyOf('x')));
    ASSERT_TRUE(ledger.derivedKey("p"));
    const auto device = DeviceKey::derive(*SymmetricKey::make(readFile(dir / "ledger.key")));
    const auto state = ledger.store().load(device);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->generation, 0u);
}

// A replaced key file and a missing one are both refused by an object that has already used its
// key. Putting the original bytes back is enough to make the same object work again.
TEST_F(LedgerTest, ObjectRefusesAnotherKeyFileUntilItsOwnComesBack) {
    ASSERT_TRUE(ledger.derivedKey("p"));
    const std::string original = readFile(dir / "ledger.key");
    const auto originalPurpose = ledger.existingDerivedKey("p");

    const std::string other(32, 'z');
    temp.write("Tarnu/ledger.key", other);
    EXPECT_FALSE(ledger.derivedKey("p"));
    EXPECT_FALSE(ledger.snapshotKey(std::string_view("s")));
    EXPECT_FALSE(ledger.existingDerivedKey("p"));
    // The static form has no cached key, so it follows the replacement file that the object
    // refuses.
    EXPECT_EQ(SealedLedger::existingDerivedKey(dir, "p"), keyOf('z').purposeKey("p"));

    fs::remove(dir / "ledger.key");
    EXPECT_FALSE(ledger.derivedKey("p"));
    EXPECT_FALSE(fs::exists(dir / "ledger.key"));  // a cached key never leads to a new one

    temp.write("Tarnu/ledger.key", original);
    EXPECT_EQ(ledger.derivedKey("p"), originalPurpose);
}

TEST_F(LedgerTest, FailedCreationStepsLeaveNoKeyAndTheNextCallTriesAgain) {
    // Each round makes one kind of flush report failure. Both rounds and the final call share one
    // folder, so the last success also shows that failed attempts leave nothing that blocks
    // creation.
    for (auto failing : {LedgerStore::Synced::ledger, LedgerStore::Synced::key}) {
        LedgerStore store{.directory = dir,
                          .sync = [failing](int, LedgerStore::Synced kind) { return kind != failing; }};
        SealedLedger failingLedger(store, SealedLedger::Caps::standard);
        EXPECT_FALSE(failingLedger.derivedKey("p"));
        EXPECT_FALSE(fs::exists(dir / "ledger.key"));
        for (const auto& name : namesIn(dir)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
    EXPECT_TRUE(ledger.derivedKey("p"));
}

// The flush hook plants another key just before ours would be put in place. The first call must
// fail and leave the planted file alone.
TEST_F(LedgerTest, CreationNeverReplacesAKeyPublishedMeanwhile) {
    const std::string planted(32, 'q');
    LedgerStore store{.directory = dir, .sync = [&](int fd, LedgerStore::Synced kind) {
                          // Another process publishes its key while ours is being flushed.
                          if (kind == LedgerStore::Synced::key) temp.write("Tarnu/ledger.key", planted);
                          return LedgerStore::fullSync(fd, kind);
                      }};
    SealedLedger racing(store, SealedLedger::Caps::standard);
    EXPECT_FALSE(racing.derivedKey("p"));
    EXPECT_EQ(readFile(dir / "ledger.key"), planted);
    for (const auto& name : namesIn(dir)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    // The failed call cached no key, so the same object can now load the planted one.
    EXPECT_EQ(racing.derivedKey("p"), keyOf('q').purposeKey("p"));
}

TEST_F(LedgerTest, FolderFlushFailureAfterTheRenameKeepsTheKey) {
    LedgerStore store{.directory = dir, .sync = [&](int fd, LedgerStore::Synced kind) {
                          // Fails only once the key file is in place, so any folder flush before
                          // that still goes through.
                          if (kind == LedgerStore::Synced::directory && fs::exists(dir / "ledger.key")) return false;
                          return LedgerStore::fullSync(fd, kind);
                      }};
    SealedLedger flaky(store, SealedLedger::Caps::standard);
    EXPECT_FALSE(flaky.derivedKey("p"));
    ASSERT_TRUE(fs::exists(dir / "ledger.key"));
    // The caller got no key from the failed call, yet the file it left is complete and another
    // object can use it.
    EXPECT_TRUE(ledger.derivedKey("p"));
}

// Each object has its own executor, so nothing in the objects orders the two threads; that is left
// to the store's file lock. Whichever comes second must load the key that the first one made.
TEST_F(LedgerTest, TwoLedgersStartingTogetherShareOneKey) {
    SealedLedger second(dir, SealedLedger::Caps::standard);
    std::optional<SymmetricKey> a, b;
    std::thread ta([&] { a = ledger.derivedKey("p"); });
    std::thread tb([&] { b = second.derivedKey("p"); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
}

// Many more pool tasks than pool threads await the ledger at once: none of
// them holds a pool thread while it waits, so all answer.
TEST_F(LedgerTest, ManyPoolTasksAwaitTheLedgerTogether) {
    // The key is made beforehand because the tasks start with a lookup that does not create one.
    const auto made = ledger.derivedKey("p");
    ASSERT_TRUE(made);
    auto many = [](SealedLedger& ledger) -> Task<int> {
        std::atomic<int> same{0};
        // `hardware_concurrency` may return 0, so the count is at least 8 * 2 = 16; with 8 threads
        // it is 64.
        const int tasks = 8 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
        {
            TaskGroup group;
            // The ledger and the counter are passed as parameters, not captured: parameters live
            // in the coroutine frame, while the captures of a temporary lambda would be gone once
            // the statement ends.
            for (int i = 0; i < tasks; ++i)
                group.spawn([](SealedLedger& l, std::atomic<int>& same) -> Task<void> {
                    const auto existing = co_await l.existingDerivedKeyAsync("p");
                    const auto derived = co_await l.derivedKeyAsync("p");
                    // Stays 0 because deriving keys does not touch the generation; only a
                    // reservation raises it.
                    const auto seen = co_await l.seenAsync();
                    if (existing && derived && *existing == *derived && seen == 0) ++same;
                }(ledger, same));
            // The counter is read only after this wait, when the whole group has finished.
            co_await group.wait();
        }
        co_return same.load() == tasks ? 1 : 0;
    };
    EXPECT_EQ(blockingWait(many(ledger)), 1);
    // An empty purpose is answered before the hop to the executor.
    EXPECT_EQ(blockingWait(ledger.existingDerivedKeyAsync("")), std::nullopt);
    EXPECT_EQ(*ledger.existingDerivedKey("p"), *made);
}

}  // namespace
}  // namespace tarnu
