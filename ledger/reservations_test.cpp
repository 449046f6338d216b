/*
 * Checks the parts of a reservation first, then whole reservations through `SealedLedger`. The
 * first group needs no ledger: publisher names and tags, the ageing of a state, and the boot
 * reading. The second works on a temporary folder with a clock that is a plain fixture member, so
 * a test moves time by assignment and then reads the sealed state back with the key found on disk.
 * Refusals come in two kinds, told apart by generation or file bytes: some record the moved clock,
 * others leave the file untouched.
 */
#include "ledger/reservations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/async/task.h"

#include "ledger/sealed_ledger.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using tarnu::testing::readFile;
using tarnu::testing::TempDir;

// Uptime, age and windows are in nanoseconds: 3600 s times 10^9.
constexpr std::uint64_t hour = 3'600'000'000'000ULL;
constexpr std::uint64_t day = 24 * hour;

DeviceKey keyOf(char fill) { return DeviceKey::derive(*SymmetricKey::make(std::string(32, fill))); }

TEST(PublisherID, NamesCarryTheCatalogLength) {
    // "a/b" with "c" and "a" with "b/c" both read a/b/c after the colon; only the lengths 3 and 1
    // separate them. The length counts bytes, so the one accented letter gives 2.
    const struct {
        PublisherID id;
        std::string kind, name;
    } cases[] = {
        {PublisherID::firstParty("acme/x:1"), "first-party", "acme/x:1"},
        {PublisherID::catalog("a/b", "c"), "catalog", "3:a/b/c"},
        {PublisherID::catalog("a", "b/c"), "catalog", "1:a/b/c"},
        {PublisherID::catalog("\xc3\xa9", "p"), "catalog", "2:\xc3\xa9/p"},
        {PublisherID::catalog("", ""), "catalog", "0:/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.id.kind, c.kind) << c.name;
        EXPECT_EQ(c.id.name, c.name) << c.name;
    }
}

TEST(PublisherID, TagIsTheKeyedKindAndName) {
    const auto key = keyOf('k');
    const auto tag = PublisherID::catalog("a/b", "c").tag(key);
    // The length is explicit because the view would otherwise stop at the zero byte: 7 for
    // "catalog", 1 for the zero, 7 for the name, 15 in all. The literal is split so that the 3 is
    // not read as part of the octal escape.
    EXPECT_EQ(tag, KeyedHash::hmacSha256(key.publishers().bytes(), std::string_view("catalog\0" "3:a/b/c", 15)));
    EXPECT_NE(tag, PublisherID::catalog("a", "b/c").tag(key));
    // The kind is part of the tagged bytes.
    EXPECT_NE(PublisherID::firstParty("3:a/b/c").tag(key), tag);
    EXPECT_NE(PublisherID::catalog("a/b", "c").tag(keyOf('o')), tag);
}

TEST(LedgerStateAdvance, AgeFollowsTheBootClock) {
    const LedgerState base{.boot = "B1", .uptime = 100, .age = 1000};
    // Within a boot the age grows by the difference, 1000 + (150 - 100) = 1050. A new boot adds
    // its whole uptime, 1000 + 40 = 1040, and a fresh state takes the same path, its empty boot
    // matching no real one: 0 + 7 = 7. An age that would pass UINT64_MAX is refused, while
    // reaching it exactly is allowed.
    const struct {
        const char* what;
        LedgerState state;
        std::string boot;
        std::uint64_t uptime;
        std::optional<std::uint64_t> age;
    } cases[] = {
        {"same boot, later", base, "B1", 150, 1050},
        {"same boot, same uptime", base, "B1", 100, 1000},
        {"same boot, backwards", base, "B1", 99, std::nullopt},
        {"restart counts the whole new uptime", base, "B2", 40, 1040},
        {"fresh state", LedgerState{}, "B1", 7, 7},
        {"empty boot", base, "", 150, std::nullopt},
        {"age overflow", LedgerState{.boot = "B1", .uptime = 0, .age = UINT64_MAX}, "B1", 1, std::nullopt},
        {"age at the maximum", LedgerState{.boot = "B1", .uptime = 0, .age = UINT64_MAX - 1}, "B1", 1, UINT64_MAX},
    };
    for (const auto& c : cases) {
        // `advance` changes the state in place, so each case works on a copy and can be compared
        // with the original.
        LedgerState state = c.state;
        EXPECT_EQ(state.advance(c.boot, c.uptime), c.age) << c.what;
        if (c.age) {
            EXPECT_EQ(state.boot, c.boot) << c.what;
            EXPECT_EQ(state.uptime, c.uptime) << c.what;
            EXPECT_EQ(state.age, *c.age) << c.what;
        } else {
            EXPECT_EQ(state, c.state) << c.what << ": a failed advance changes nothing";
        }
    }
}

TEST(BootClockRead, IdentifierAndUptime) {
    TempDir temp;
    ManualClock clock(Instant(Duration(42)));
    const struct {
        const char* what;
        std::optional<std::string> file;
        std::string boot;
    } cases[] = {
        {"uuid line", "0f6c2d2e-8a59-4e57-9d3b-8a6c1c7b4f10\n", "0f6c2d2e-8a59-4e57-9d3b-8a6c1c7b4f10"},
        {"no line feed", "abc", "abc"},
        {"up to the first zero byte", std::string("ab\0cd", 5), "ab"},
        {"leading zero byte", std::string("\0ab", 3), ""},
        {"at most 64 bytes", std::string(70, 'x'), std::string(64, 'x')},
        {"invalid UTF-8", "a\xff", "a\xef\xbf\xbd"},
        {"missing file", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const fs::path file = temp / "boot_id";
        // Removes the previous case's file, so that the case without one really finds nothing.
        fs::remove(file);
        if (c.file) temp.write("boot_id", *c.file);
        const auto reading = BootClock::read(file, clock);
        EXPECT_EQ(reading.boot, c.boot) << c.what;
        // The uptime is read even when the identifier is missing or empty.
        EXPECT_EQ(reading.uptime, 42u) << c.what;
    }
}

TEST(BootClockRead, ThisMachineHasABootIdentifier) {
    const auto reading = BootClock::now();
    // A UUID in text form has 32 hex digits and 4 hyphens; 37 would mean that the line feed was
    // kept.
    EXPECT_EQ(reading.boot.size(), 36u) << reading.boot;
    EXPECT_GT(reading.uptime, 0u);
}

// A ledger over a temporary folder with a boot clock the test moves.
struct ReserveTest : ::testing::Test {
    // The member order matters: `make()` runs while the fixture is being built and needs `store`,
    // which needs `dir`, which needs `temp`.
    TempDir temp;
    fs::path dir = temp / "Tarnu";
    BootClock clock{"boot-1", 5 * hour};
    bool syncFails = false;
    // No real flush takes place. The flag is read through `this` at each flush, so setting it
    // later also reaches a ledger that already exists.
    LedgerStore store{.directory = dir, .sync = [this](int, LedgerStore::Synced) { return !syncFails; }};

    SealedLedger make(SealedLedger::Caps caps = SealedLedger::Caps::standard) {
        return SealedLedger(store, caps, [this] { return clock; });
    }
    SealedLedger ledger = make();

    // On a fresh folder the first call also creates the key and an empty sealed state of
    // generation 0. Tests that call `device()` or read ledger.v1 before any grant depend on that.
    SnapshotKey snapshot(std::string_view bytes) { return *ledger.snapshotKey(bytes); }
    DeviceKey device() const { return DeviceKey::derive(*SymmetricKey::make(readFile(dir / "ledger.key"))); }
    // Dereferenced unchecked, so it may be called only while a valid key and state are on disk.
    LedgerState state() const { return *store.load(device()); }
};

TEST_F(ReserveTest, OneRunPerSnapshotAndPublisherPerWindow) {
    const auto snap = snapshot("file bytes");
    const auto pub = PublisherID::firstParty("core");
    const auto granted = ledger.reserve(snap, pub);
    ASSERT_TRUE(granted);
    EXPECT_EQ(*granted, (SealedLedger::Reservation{snap, pub}));
    const LedgerState first = state();
    ASSERT_EQ(first.entries.size(), 1u);
    EXPECT_EQ(first.generation, 1u);
    EXPECT_EQ(first.boot, "boot-1");
    EXPECT_EQ(first.age, 5 * hour);  // a fresh state counts the whole uptime
    EXPECT_EQ(first.entries[0].at, 5 * hour);
    EXPECT_EQ(first.entries[0].snapshot, std::vector<std::uint8_t>(snap.hmac.begin(), snap.hmac.end()));
    const auto tag = pub.tag(device());
    EXPECT_EQ(first.entries[0].publisher, std::vector<std::uint8_t>(tag.begin(), tag.end()));
    EXPECT_EQ(ledger.seen(), 1u);

    // One nanosecond short of the window the entry still counts. The refusal nevertheless saves
    // the moved clock, which uses up generation 2.
    clock.uptime += day - 1;
    EXPECT_FALSE(ledger.reserve(snap, pub));
    clock.uptime += 1;  // the first entry is now exactly one window old
    EXPECT_TRUE(ledger.reserve(snap, pub));
    const LedgerState last = state();
    // Grant, refusal and grant each wrote once.
    EXPECT_EQ(last.generation, 3u);
    ASSERT_EQ(last.entries.size(), 1u) << "the expired entry is pruned by the grant";
    EXPECT_EQ(last.entries[0].at, 5 * hour + day);
}

TEST_F(ReserveTest, FourPublishersPerSnapshot) {
    const auto snap = snapshot("s");
    const PublisherID pubs[] = {PublisherID::firstParty("a"), PublisherID::catalog("c", "a"),
                                PublisherID::catalog("c", "b"), PublisherID::catalog("d", "a")};
    for (const auto& p : pubs) {
        clock.uptime += 1;
        EXPECT_TRUE(ledger.reserve(snap, p)) << p.name;
    }
    clock.uptime += 1;
    // A fifth publisher meets the per-snapshot cap of 4.
    EXPECT_FALSE(ledger.reserve(snap, PublisherID::catalog("e", "a")));
    clock.uptime += 1;
    // This pair already has its run. The same publisher passes below with another snapshot, as
    // both caps count within one snapshot.
    EXPECT_FALSE(ledger.reserve(snap, pubs[2]));
    clock.uptime += 1;
    EXPECT_TRUE(ledger.reserve(snapshot("other"), pubs[2]));
    EXPECT_EQ(state().entries.size(), 5u);
}

TEST_F(ReserveTest, DeviceCapRefusesWithoutAddingAnEntry) {
    const auto pub = PublisherID::firstParty("p");
    // Every snapshot is different, so neither of the per-snapshot caps can apply and only the
    // device cap of 256 is reached.
    for (int i = 0; i < 256; ++i) {
        clock.uptime += 1;
        ASSERT_TRUE(ledger.reserve(snapshot("snap " + std::to_string(i)), pub)) << i;
    }
    clock.uptime += 1;
    EXPECT_FALSE(ledger.reserve(snapshot("one more"), pub));
    const LedgerState after = state();
    EXPECT_EQ(after.entries.size(), 256u);
    EXPECT_EQ(after.generation, 257u) << "the refusal recorded the moved clock";
    EXPECT_EQ(after.uptime, clock.uptime);
}

TEST_F(ReserveTest, RefusalAfterARestartKeepsEveryEntry) {
    const auto snap = snapshot("s");
    const auto pub = PublisherID::firstParty("p");
    auto small = make({.perSnapshotAndPublisher = 1, .perSnapshot = 4, .perDevice = 256, .window = 10});
    ASSERT_TRUE(small.reserve(snap, pub));
    clock.uptime += 1;
    ASSERT_TRUE(small.reserve(snapshot("t"), pub));
    const LedgerState before = state();

    clock = BootClock{"boot-2", 3};  // first entry now expired by age, second not
    // The entries were made at ages 5 h and 5 h + 1, and the restart brings the age to 5 h + 4.
    // With a window of 4 the first entry is 4 old and expired, the second is 3 old and still
    // blocks "t". The expired one must survive all the same, since only a grant prunes.
    auto restarted = make({.perSnapshotAndPublisher = 1, .perSnapshot = 4, .perDevice = 256, .window = 4});
    EXPECT_FALSE(restarted.reserve(snapshot("t"), pub));
    const LedgerState after = state();
    EXPECT_EQ(after.boot, "boot-2");
    EXPECT_EQ(after.uptime, 3u);
    EXPECT_EQ(after.age, before.age + 3);
    EXPECT_EQ(after.generation, before.generation + 1);
    EXPECT_EQ(after.entries, before.entries);
}

TEST_F(ReserveTest, RefusalWithAStillClockWritesNothing) {
    const auto snap = snapshot("s");
    const auto pub = PublisherID::firstParty("p");
    ASSERT_TRUE(ledger.reserve(snap, pub));
    const std::string bytes = readFile(dir / "ledger.v1");
    // The clock has not moved since the grant, so there is nothing to record and the generation
    // stays as it is.
    EXPECT_FALSE(ledger.reserve(snap, pub));
    EXPECT_EQ(readFile(dir / "ledger.v1"), bytes);
}

TEST_F(ReserveTest, UntrustedClockRefusesAndWritesNothing) {
    const auto snap = snapshot("s");
    const auto pub = PublisherID::firstParty("p");
    // The state must already hold "boot-1" at 5 h, or the 4 h reading below would not be a step
    // backwards.
    ASSERT_TRUE(ledger.reserve(snapshot("first"), pub));
    const std::string bytes = readFile(dir / "ledger.v1");
    const struct {
        const char* what;
        BootClock reading;
    } cases[] = {
        {"boot identifier unreadable", BootClock{"", 9 * hour}},
        {"uptime backwards within a boot", BootClock{"boot-1", 4 * hour}},
    };
    for (const auto& c : cases) {
        clock = c.reading;
        EXPECT_FALSE(ledger.reserve(snap, pub)) << c.what;
        EXPECT_EQ(readFile(dir / "ledger.v1"), bytes) << c.what;
    }
}

TEST_F(ReserveTest, GenerationAtItsMaximumRefuses) {
    ASSERT_TRUE(ledger.snapshotKey(std::string_view("create the key")));
    // Written past the ledger, with the key that the line above put on disk.
    ASSERT_TRUE(store.persist(LedgerState{.generation = UINT64_MAX}, device()));
    const std::string bytes = readFile(dir / "ledger.v1");
    auto fresh = make();
    // The next generation would wrap to 0, so no further write is possible and even the clock is
    // not recorded.
    EXPECT_FALSE(fresh.reserve(snapshot("s"), PublisherID::firstParty("p")));
    EXPECT_EQ(readFile(dir / "ledger.v1"), bytes);
}

TEST_F(ReserveTest, StatePutBackFromAnOlderCopyIsRefusedUntilRestart) {
    const auto pub = PublisherID::firstParty("p");
    ASSERT_TRUE(ledger.reserve(snapshot("a"), pub));
    const std::string older = readFile(dir / "ledger.v1");
    clock.uptime += 1;
    ASSERT_TRUE(ledger.reserve(snapshot("b"), pub));
    temp.write("Tarnu/ledger.v1", older);

    clock.uptime += 1;
    // This engine has seen generation 2 and the file is back at 1, so it refuses and leaves the
    // file alone. The generation seen lives in memory, which is why the new engine below starts
    // without it.
    EXPECT_FALSE(ledger.reserve(snapshot("c"), pub));
    EXPECT_EQ(readFile(dir / "ledger.v1"), older);

    auto restarted = make();
    EXPECT_TRUE(restarted.reserve(snapshot("b"), pub)) << "a new engine accepts the copy, where b never ran";
}

TEST_F(ReserveTest, KeyWithoutAValidStateRefuses) {
    ASSERT_TRUE(ledger.snapshotKey(std::string_view("create the key")));
    const auto snap = snapshot("s");
    const std::string sealed = readFile(dir / "ledger.v1");
    // Byte 10 lies inside the tag, which fills bytes 4 to 35, so flipping its lowest bit breaks
    // the seal but not the magic.
    const struct {
        const char* what;
        std::optional<std::string> state;
    } cases[] = {
        {"missing", std::nullopt},
        {"wrong seal", sealed.substr(0, 10) + char(sealed[10] ^ 1) + sealed.substr(11)},
        {"wrong magic", "TRL2" + sealed.substr(4)},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "ledger.v1");
        if (c.state) temp.write("Tarnu/ledger.v1", *c.state);
        // A key without a valid state does not count as a fresh folder. Starting a new state here
        // would forget every earlier run, so the ledger refuses and neither creates nor replaces
        // the file.
        EXPECT_FALSE(ledger.reserve(snap, PublisherID::firstParty("p"))) << c.what;
        if (c.state) EXPECT_EQ(readFile(dir / "ledger.v1"), *c.state) << c.what;
        else EXPECT_FALSE(fs::exists(dir / "ledger.v1")) << c.what;
    }
}

TEST_F(ReserveTest, CapsOfZeroRefuseEverything) {
    // The order is pair, snapshot, device, window. Each of the first three rows sets one cap to
    // zero; the last shows that a negative cap also refuses and is not taken for a huge unsigned
    // one.
    const SealedLedger::Caps caps[] = {
        {0, 4, 256, day}, {1, 0, 256, day}, {1, 4, 0, day}, {-1, 4, 256, day},
    };
    for (const auto& c : caps) {
        auto capped = make(c);
        // Moving the clock gives each refusal something to write, so the empty entry list below is
        // checked on a state that was really saved.
        clock.uptime += 1;
        EXPECT_FALSE(capped.reserve(snapshot("s"), PublisherID::firstParty("p")));
    }
    EXPECT_TRUE(state().entries.empty());
}

TEST_F(ReserveTest, FailedWriteOfAGrantRefuses) {
    ASSERT_TRUE(ledger.snapshotKey(std::string_view("create the key")));
    const auto snap = snapshot("s");
    const std::string bytes = readFile(dir / "ledger.v1");
    syncFails = true;
    EXPECT_FALSE(ledger.reserve(snap, PublisherID::firstParty("p")));
    // A failed write must not advance the generation seen, or the unchanged file would look older
    // than it and the retry below would be refused. The failed grant does not use up the pair's
    // single run either.
    EXPECT_EQ(ledger.seen(), 0u);
    EXPECT_EQ(readFile(dir / "ledger.v1"), bytes);
    syncFails = false;
    EXPECT_TRUE(ledger.reserve(snap, PublisherID::firstParty("p")));
}

TEST_F(ReserveTest, FirstReservationOnAFreshFolderCreatesTheKey) {
    // Using another key avoids `snapshot()`, which would create the folder's key before `reserve`
    // had the chance to.
    const auto key = keyOf('k').snapshotKey(std::string_view("s"));  // any identity will do
    EXPECT_TRUE(ledger.reserve(key, PublisherID::firstParty("p")));
    EXPECT_TRUE(fs::exists(dir / "ledger.key"));
    EXPECT_EQ(state().entries.size(), 1u);
}

TEST_F(ReserveTest, LockHeldElsewhereRefuses) {
    ASSERT_TRUE(ledger.snapshotKey(std::string_view("create the key")));
    // Taken before the lock is held, so that `reserve` is the only call that meets it.
    const auto snap = snapshot("s");
    LedgerStore impatient = store;
    // Without a real pause, all tries fail at once instead of taking about a second.
    impatient.pause = [](std::chrono::milliseconds) {};
    auto other = SealedLedger(impatient, SealedLedger::Caps::standard, [this] { return clock; });
    const auto held = store.lock();
    ASSERT_TRUE(held);
    EXPECT_FALSE(other.reserve(snap, PublisherID::firstParty("p")));
}

}  // namespace
}  // namespace tarnu

namespace tarnu {
namespace {

TEST_F(ReserveTest, TasksReserveOnTheLedgerOneAtATime) {
    const auto snap = snapshot("s");
    // Neither lambda captures anything. A coroutine copies its parameters into its frame but not
    // its closure, and the inner closure is gone before its task need be finished, so everything
    // goes in as an argument.
    auto race = [](SealedLedger& ledger, SnapshotKey snap) -> Task<int> {
        std::atomic<int> granted{0};
        {
            TaskGroup group;
            for (int i = 0; i < 8; ++i) {
                // `s` and `i` are copied, as the loop moves on; the ledger and the counter go by
                // reference and outlive the tasks because the group is awaited first. Eight
                // different publishers leave only the per-snapshot cap to refuse.
                group.spawn([](SealedLedger& l, SnapshotKey s, int i, std::atomic<int>& n) -> Task<void> {
                    if (co_await l.reserveAsync(s, PublisherID::catalog("c", std::to_string(i)))) ++n;
                }(ledger, snap, i, granted));
            }
            co_await group.wait();
        }
        co_return granted.load();
    };
    EXPECT_EQ(blockingWait(race(ledger, snap)), 4) << "the per-snapshot cap, with no lost update";
    EXPECT_EQ(state().entries.size(), 4u);
    // The clock stands still, so the four refusals write nothing and the generation counts the
    // grants alone. Two tasks working from the same old state would leave fewer entries or a lower
    // generation.
    EXPECT_EQ(state().generation, 4u);
    EXPECT_EQ(ledger.seen(), 4u);
}

}  // namespace
}  // namespace tarnu
