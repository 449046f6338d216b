/*
 * Runs the file layer against real files in a temporary folder. Some tests put bytes in place
 * themselves, sealed by a helper that repeats the disk layout without calling `persist`, and check
 * what `load` accepts; others let `persist` write and inspect the bytes, modes and names it
 * leaves. Failed flushes and lock waits come from replacing the store's `sync` and `pause`. Steps
 * within a test build on each other, as each starts from the files the last one left.
 */
#include "ledger/ledger_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "ledger/keyed_hash.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using tarnu::testing::TempDir;
using Status = LedgerStore::Owned::Status;

DeviceKey testKey(std::uint8_t seed = 7) {
    std::array<std::uint8_t, 32> raw{};
    raw.fill(seed);
    return DeviceKey::derive(SymmetricKey(raw));
}

using ::tarnu::testing::modeOf;

using ::tarnu::testing::namesIn;

// The sealed bytes of a body, as the store writes them.
std::string sealed(std::string_view body, const DeviceKey& key) {
    // The tag covers the body alone, so a changed magic has to be refused by a check of its own.
    const auto tag = KeyedHash::hmacSha256(key.file().bytes(), body);
    return std::string(LedgerStore::magic) + std::string(reinterpret_cast<const char*>(tag.data()), tag.size()) +
           std::string(body);
}

// A body padded (through the boot text) so that its sealed form has `total` bytes.
std::string bodyOfSealedSize(std::size_t total) {
    // Each `b` needs no JSON escape and adds exactly one byte: a total of 262144 leaves 262108 for
    // the body after the 36-byte header. `total` must cover the header and the empty encoding, or
    // the unsigned subtraction wraps.
    const std::string empty = *LedgerState{}.encode();
    const std::size_t pad = total - LedgerStore::sealedHeaderBytes - empty.size();
    return *LedgerState{.boot = std::string(pad, 'b')}.encode();
}

// `temp` must stay declared before `store`, whose initialiser reads its path. Each test gets a new
// fixture, so a replaced `sync` or `pause` does not leak into the next.
struct StoreTest : ::testing::Test {
    TempDir temp;
    LedgerStore store{.directory = temp.path()};
};

TEST_F(StoreTest, ReadOwnedAnswersBytesMissingOrUnreadable) {
    temp.write("good", "12345");
    temp.write("empty", "");
    // One file with only a group bit too many and one with only an other bit, so each half of the
    // mode check is tested alone.
    temp.write("wide", "x", 0640);
    temp.write("readable", "x", 0604);
    fs::create_symlink(temp / "good", temp / "link");
    fs::create_directory(temp / "folder", temp.path());
    // A blocking open of a FIFO without a writer would hang, so this case also shows that
    // `readOwned` returns at all.
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(store.readOwned(temp / "good", 5), (LedgerStore::Owned{Status::bytes, "12345"}));
    EXPECT_EQ(store.readOwned(temp / "empty", 5), (LedgerStore::Owned{Status::bytes, ""}));
    EXPECT_EQ(store.readOwned(temp / "nothing", 5).status, Status::missing);
    for (const char* name : {"wide", "readable", "link", "folder", "fifo"}) {
        EXPECT_EQ(store.readOwned(temp / name, 5).status, Status::unreadable) << name;
    }
    // The limit is inclusive: the same five bytes pass with 5 above and are refused with 4, not
    // cut short.
    EXPECT_EQ(store.readOwned(temp / "good", 4).status, Status::unreadable);
}

TEST_F(StoreTest, ReadOwnedRefusesAnotherOwner) {
    if (!tarnu::testing::canChown()) GTEST_SKIP() << "cannot give files away";
    const auto file = temp.write("theirs", "x");
    ASSERT_EQ(::chown(file.c_str(), tarnu::testing::otherUid(), static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(store.readOwned(file, 5).status, Status::unreadable);
}

TEST_F(StoreTest, LockCreatesPrivateFoldersAndTheLockFile) {
    LedgerStore deep{.directory = temp / "a" / "b" / "Tarnu"};
    {
        // The guard must end with this scope, or the second `lock()` below would find the lock
        // taken.
        auto held = deep.lock();
        ASSERT_TRUE(held);
        EXPECT_EQ(modeOf(temp / "a"), 0700u);
        EXPECT_EQ(modeOf(deep.directory), 0700u);
        EXPECT_EQ(modeOf(deep.lockPath()), 0600u);
    }
    // Released by unlock and close: it can be taken again at once.
    EXPECT_TRUE(deep.lock());
    EXPECT_EQ(fs::file_size(deep.lockPath()), 0u);
}

TEST_F(StoreTest, LockFailsWhenTheFolderCannotBeMade) {
    temp.write("file", "");
    // A regular file as a parent makes folder creation fail even for root, which missing
    // permissions would not.
    LedgerStore blocked{.directory = temp / "file" / "Tarnu"};
    EXPECT_FALSE(blocked.lock());
}

TEST_F(StoreTest, BusyLockGivesUpAfterAHundredTries) {
    ASSERT_TRUE(store.lock());  // creates the lock file
    // Without O_CREAT this relies on the file left by the call above. A flock belongs to the open
    // file description, so this one conflicts with the store's although both are in one process.
    const int other = ::open(store.lockPath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    int pauses = 0;
    store.pause = [&](std::chrono::milliseconds d) {
        EXPECT_EQ(d, std::chrono::milliseconds(10));
        ++pauses;
    };
    EXPECT_FALSE(store.lock());
    // Pauses fall only between tries, so 100 tries make 99 pauses, about 990 ms with the real
    // pause.
    EXPECT_EQ(pauses, 99);

    // Released by its holder within the tries: taken.
    pauses = 0;
    store.pause = [&](std::chrono::milliseconds) {
        // The 50th pause frees the lock, so try 51 succeeds and no further pause follows.
        if (++pauses == 50) ::flock(other, LOCK_UN);
    };
    EXPECT_TRUE(store.lock());
    EXPECT_EQ(pauses, 50);
    ::close(other);
}

TEST_F(StoreTest, PersistWritesTheSealedStateAndLoadReadsIt) {
    const auto key = testKey();
    const LedgerState state{.boot = "b", .uptime = 1, .age = 2, .generation = 3,
                            .entries = {{.snapshot = {1}, .publisher = {2}, .at = 3}}};
    std::vector<LedgerStore::Synced> flushed;
    // Records the order and still flushes. The file must be flushed before the rename and the
    // folder after it.
    store.sync = [&](int fd, LedgerStore::Synced kind) {
        flushed.push_back(kind);
        return LedgerStore::fullSync(fd, kind);
    };
    ASSERT_TRUE(store.persist(state, key));
    EXPECT_EQ(flushed, (std::vector{LedgerStore::Synced::ledger, LedgerStore::Synced::directory}));
    EXPECT_EQ(modeOf(store.statePath()), 0600u);
    EXPECT_EQ(tarnu::testing::readFile(store.statePath()), sealed(*state.encode(), key));
    EXPECT_EQ(store.load(key), state);
    EXPECT_FALSE(store.load(testKey(8)));  // another device's key
    EXPECT_EQ(namesIn(temp.path()), (std::set<std::string>{"ledger.v1"}));
}

TEST_F(StoreTest, LoadRefusesDamagedOrUntrustedStates) {
    const auto key = testKey();
    const std::string good = sealed(*LedgerState{}.encode(), key);
    std::string flipped = good;
    flipped.back() = ' ';  // still JSON, seal no longer matches
    std::string wrongMagic = good;
    // Makes the magic "TRL2" while tag and body still match, so only the magic can cause the
    // refusal.
    wrongMagic[3] = '2';
    const struct {
        const char* what;
        std::string bytes;
        unsigned mode;
    } cases[] = {
        {"one changed byte", flipped, 0600},
        {"wrong magic", wrongMagic, 0600},
        {"36 bytes", good.substr(0, 36), 0600},
        {"valid seal, mode 0644", good, 0644},
        {"valid seal, undecodable body", sealed("{}", key), 0600},
    };
    for (const auto& c : cases) {
        // The chmod that follows makes the mode certain: a creation mode is masked by the umask
        // and does nothing to an existing file.
        temp.write("ledger.v1", c.bytes, c.mode);
        ::chmod(store.statePath().c_str(), c.mode);
        EXPECT_FALSE(store.load(key)) << c.what;
    }
    fs::remove(store.statePath());
    EXPECT_FALSE(store.load(key));
    // The link's target is a valid state, so the link itself is what gets refused.
    temp.write("elsewhere", good);
    fs::create_symlink(temp / "elsewhere", store.statePath());
    EXPECT_FALSE(store.load(key));
}

TEST_F(StoreTest, StateSizeLimitIsExactly256KiB) {
    const auto key = testKey();
    const std::string atLimit = bodyOfSealedSize(LedgerStore::maxStateBytes);
    temp.write("ledger.v1", sealed(atLimit, key));
    ASSERT_EQ(fs::file_size(store.statePath()), 262'144u);
    EXPECT_TRUE(store.load(key));

    // The seal over this body is valid too; one byte of size is the only difference.
    const std::string over = bodyOfSealedSize(LedgerStore::maxStateBytes + 1);
    temp.write("ledger.v1", sealed(over, key));
    EXPECT_FALSE(store.load(key));

    // The writer keeps the same limit.
    EXPECT_TRUE(store.persist(*LedgerState::decode(atLimit), key));
}

TEST_F(StoreTest, OversizedStateIsNotWrittenNorSwept) {
    const auto key = testKey();
    ASSERT_TRUE(store.persist(LedgerState{.generation = 1}, key));
    // This name matches the sweep, so its survival shows that the size is checked before anything
    // is swept.
    temp.write("ledger.v1.LEFT.tmp", "old");
    const auto over = LedgerState::decode(bodyOfSealedSize(LedgerStore::maxStateBytes + 1));
    EXPECT_FALSE(store.persist(*over, key));
    EXPECT_EQ(store.load(key)->generation, 1u);
    EXPECT_TRUE(fs::exists(temp / "ledger.v1.LEFT.tmp"));
}

TEST_F(StoreTest, SweepRemovesOnlyLedgerTemporaries) {
    // The first two go. The others miss either the `.tmp` ending or a full `ledger.v1.` or
    // `ledger.key.` prefix.
    for (const char* name : {"ledger.v1.A.tmp", "ledger.key.B.tmp", "ledger.v1.keep", "ledger.key", "other.tmp",
                             "ledger.v1x.tmp"}) {
        temp.write(name, "x");
    }
    // The sweep runs even when the write after it fails.
    store.sync = [](int, LedgerStore::Synced) { return false; };
    EXPECT_FALSE(store.persist(LedgerState{}, testKey()));
    EXPECT_EQ(namesIn(temp.path()),
              (std::set<std::string>{"ledger.v1.keep", "ledger.key", "other.tmp", "ledger.v1x.tmp"}));
}

TEST_F(StoreTest, FailedFlushKeepsTheOldState) {
    const auto key = testKey();
    ASSERT_TRUE(store.persist(LedgerState{.generation = 1}, key));
    // Only the flush of the temporary file fails. It comes before the rename, so the old state
    // stays and the temporary is removed.
    store.sync = [](int, LedgerStore::Synced kind) { return kind != LedgerStore::Synced::ledger; };
    EXPECT_FALSE(store.persist(LedgerState{.generation = 2}, key));
    EXPECT_EQ(store.load(key)->generation, 1u);
    EXPECT_EQ(namesIn(temp.path()), (std::set<std::string>{"ledger.v1"}));
}

TEST_F(StoreTest, FailedFolderFlushLeavesTheNewStateInPlace) {
    const auto key = testKey();
    store.sync = [](int, LedgerStore::Synced kind) { return kind != LedgerStore::Synced::directory; };
    // The rename has already happened when the folder flush fails, so false from `persist` does
    // not mean that the old state is still there.
    EXPECT_FALSE(store.persist(LedgerState{.generation = 2}, key));
    EXPECT_EQ(store.load(key)->generation, 2u);
}

TEST_F(StoreTest, PersistFailsWithoutItsFolder) {
    // `lock()` creates the folder, `persist` does not.
    LedgerStore missing{.directory = temp / "missing"};
    EXPECT_FALSE(missing.persist(LedgerState{}, testKey()));
    EXPECT_FALSE(fs::exists(temp / "missing"));
}

TEST_F(StoreTest, KeyOrderOfTheBodyDoesNotMatter) {
    const auto key = testKey();
    temp.write("ledger.v1", sealed(R"({"boot":"x","uptime":1,"age":2,"generation":3,"entries":[]})", key));
    const auto first = store.load(key);
    temp.write("ledger.v1", sealed(R"({"entries":[],"generation":3,"age":2,"uptime":1,"boot":"x"})", key));
    const auto second = store.load(key);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
}

TEST(LedgerStoreWriteAll, WritesEverythingOrAnswersFalse) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Descriptor -1 would fail any write, so true shows that an empty span never reaches one.
    EXPECT_TRUE(LedgerStore::writeAll({}, -1));  // nothing to write
    EXPECT_TRUE(LedgerStore::writeAll(KeyedHash::asBytes("hello"), fds[1]));
    char buffer[8] = {};
    EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 5);
    ::close(fds[0]);
    ::close(fds[1]);
    // Both ends are closed by now, so the write fails with a bad descriptor instead of raising
    // SIGPIPE.
    EXPECT_FALSE(LedgerStore::writeAll(KeyedHash::asBytes("x"), fds[1]));
}

}  // namespace
}  // namespace tarnu
