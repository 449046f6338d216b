/*
 * Checks how the state stores answer when a record is present, missing, damaged or impossible to
 * write. Most sealed-store tests put a file under a temporary home, load it through a store built
 * on the same path, key and mark, and compare the result with fresh, lost or a state. The mark
 * decides between fresh and lost only once the file is absent, so tests set or clear it separately
 * from the file. Other tests make the defaults refuse the mark, or run the memory store and a
 * minimal subclass against the same interface.
 */
#include "core/guard-host/host_state_store.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/findings/finding_fixtures.h"
#include "core/foundation/sealed_file.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;

// Each of the 32 key bytes is `fill`, so key(1) is equal on every call and a test can recompute
// the tag the store wrote, while key(2) stands for a different key.
SymmetricKey key(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return SymmetricKey(bytes);
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The inner block closes the stream, and so flushes it, before the mode is set. The explicit chmod
// gives the exact mode whatever the process umask is, which the permission cases depend on.
void writeAll(const fs::path& p, const std::string& bytes, mode_t mode = 0600) {
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ::chmod(p.c_str(), mode);
}

// The half second in `resetAt` is exact in a double, so comparing after a load also shows that
// fractions of a second survive. The record lies within the bounds, so its bounded form equals it.
HostState sample() {
    HostState state;
    state.resetAt = fixtures::dateAt1970(1'800'000'000.5);
    state.heldPaste = HeldPasteBudget::State{.presented = {fixtures::dateAt1970(1'800'000'000)}, .lastByRule = {{"r", fixtures::dateAt1970(1'800'000'000)}}};
    return state;
}

// Members are initialised in declaration order: `file` needs `dir`, and both stores need `file`
// and `mark`. The two stores share one path and one mark and differ only in having a key.
struct Fixture {
    testing::TempDir dir;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    SavedOnceMark mark = SavedOnceMark::userDefaults("saved-once", defaults);
    fs::path file = SealedHostStateStore::defaultURL(dir.path());
    SealedHostStateStore store{file, key(1), mark};
    SealedHostStateStore keyless{file, std::nullopt, mark};
};

TEST(SavedOnceMark, BooleanInTheDefaultsReadAnew) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    const auto mark = SavedOnceMark::userDefaults("m", defaults);
    EXPECT_FALSE(mark.isSet());
    EXPECT_TRUE(mark.set());
    EXPECT_EQ(defaults->boolean("m"), true);
    // Written behind the mark's back: a mark that remembered its own last `set` would still answer
    // true here.
    defaults->set("m", false);
    EXPECT_FALSE(mark.isSet());
    mark.set();
    mark.clear();
    // Clearing removes the key itself; it does not store false.
    EXPECT_FALSE(defaults->value("m"));
}

TEST(SavedOnceMark, ADocumentOthersMayReadHoldsItAndOneRefusedIsNeverTakenForAFirstStart) {
    struct Case {
        std::string name;
        std::string document;
        unsigned mode;
        // True also where the document holds no such key but may have lost it.
        bool set;  // what the mark reads: a missing state file then loads as lost, not fresh
    };
    // The case "others may write" has only an unrelated key, yet the mark reads as set, because
    // `keysMayBeLost` alone is enough. "group may read, unset" holds the same text with mode 0640
    // and reads as unset.
    const std::vector<Case> cases = {
        {"private, set", R"({"saved-once":true})", 0600, true},
        {"others may read, set", R"({"saved-once":true})", 0644, true},
        {"group may read, unset", R"({"other":1})", 0640, false},
        {"others may write", R"({"other":1})", 0666, true},
        {"damaged", R"({"saved-once":)", 0600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        dir.write("Library/Preferences/com.korvanel.tarnu.json", c.document, c.mode);
        auto defaults = std::make_shared<FileUserDefaults>(FileUserDefaults::application(dir.path()));
        const auto mark = SavedOnceMark::userDefaults("saved-once", defaults);
        EXPECT_EQ(mark.isSet(), c.set);
        // No state file exists in this home, so `load` takes its absent branch and the result
        // depends on the mark alone.
        const SealedHostStateStore store{SealedHostStateStore::defaultURL(dir.path()), key(1), mark};
        EXPECT_EQ(store.load(), c.set ? HostStateLoad::lost() : HostStateLoad::fresh());
    }
}

TEST(SealedHostStateStore, PlaceAndKeyLabel) {
    EXPECT_EQ(SealedHostStateStore::defaultURL("/home/ann"),
              fs::path("/home/ann/Library/Application Support/Tarnu/alert-budget.v1.json"));
    EXPECT_EQ(SealedHostStateStore::keyPurpose, "tarnu.alert-budget.v1");
}

TEST(SealedHostStateStore, WithoutAKeyNothingIsReadOrWritten) {
    Fixture f;
    EXPECT_FALSE(f.keyless.savedStateUnavailableWithoutKey());
    f.mark.set();
    // Without a key `load` returns before it asks the mark, so the answer is fresh even though the
    // mark is set. A caller learns of the unreadable state from `savedStateUnavailableWithoutKey`
    // instead.
    EXPECT_EQ(f.keyless.load(), HostStateLoad::fresh());
    EXPECT_TRUE(f.keyless.savedStateUnavailableWithoutKey());
    // `save` is false only for `failed`, so `sessionOnly` counts as success.
    EXPECT_TRUE(f.keyless.save(sample()));
    EXPECT_EQ(f.keyless.saveAcknowledged(sample()), HostStateWriteOutcome::sessionOnly);
    // Not even the folder is created, since the save returns before it reaches the file.
    EXPECT_FALSE(fs::exists(f.file.parent_path()));
    // The mark is still set here; having a key is what makes the answer false.
    EXPECT_FALSE(f.store.savedStateUnavailableWithoutKey());
}

TEST(SealedHostStateStore, SavesASealedPrivateFileAndLoadsItBack) {
    Fixture f;
    EXPECT_EQ(f.store.load(), HostStateLoad::fresh());
    EXPECT_EQ(f.store.saveAcknowledged(sample()), HostStateWriteOutcome::persisted);
    EXPECT_TRUE(f.mark.isSet());
    struct stat st {};
    ASSERT_EQ(::stat(f.file.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(f.file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const std::string bytes = readAll(f.file);
    const std::string body = sample().toJson().dump();
    // The file is the tag, one newline, then the compact body. The tag covers the body alone.
    EXPECT_EQ(bytes, SealedFile::tag(body, key(1).bytes()) + "\n" + body);
    EXPECT_EQ(f.store.load(), HostStateLoad::state(sample()));

    // Gone after a save: lost while the mark stays, fresh without it.
    fs::remove(f.file);
    EXPECT_EQ(f.store.load(), HostStateLoad::lost());
    f.mark.clear();
    EXPECT_EQ(f.store.load(), HostStateLoad::fresh());
}

TEST(SealedHostStateStore, UntrustedFilesLoadAsLost) {
    const std::string body = sample().toJson().dump();
    const std::string tag = SealedFile::tag(body, key(1).bytes());
    std::string flipped = body;
    // Index 5 is the "s" of "version", which becomes "r". The text is still valid JSON of the same
    // length, so the tag is what gives the change away.
    flipped[5] ^= 1;
    std::string upper = tag;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    HostState two = sample();
    // Sealed with the right key, so the tag matches and the refusal has to come from reading the
    // body.
    two.version = 2;
    const std::string twoBody = two.toJson().dump();
    // A sound record with one unknown member nested past the bound.
    const std::string deepBody = body.substr(0, body.size() - 1) + R"(,"x":)" +
                                 std::string(HostState::maxNesting, '[') + std::string(HostState::maxNesting, ']') + "}";
    struct Case {
        const char* name;
        std::string bytes;
        mode_t mode;
    };
    const Case cases[] = {
        {"empty file", "", 0600},
        {"no newline", tag, 0600},
        {"another key", SealedFile::tag(body, key(2).bytes()) + "\n" + body, 0600},
        {"a flipped body byte", tag + "\n" + flipped, 0600},
        {"an upper-case tag", upper + "\n" + body, 0600},
        {"group readable", tag + "\n" + body, 0640},
        {"not a host state", SealedFile::tag("[1]", key(1).bytes()) + "\n[1]", 0600},
        {"version 2", SealedFile::tag(twoBody, key(1).bytes()) + "\n" + twoBody, 0600},
        {"nested too deep", SealedFile::tag(deepBody, key(1).bytes()) + "\n" + deepBody, 0600},
    };
    // A new fixture for each case leaves the mark unset. An absent file would load as fresh, so
    // `lost` shows that the file was found and refused.
    for (const Case& c : cases) {
        Fixture f;
        fs::create_directories(f.file.parent_path());
        writeAll(f.file, c.bytes, c.mode);
        EXPECT_EQ(f.store.load(), HostStateLoad::lost()) << c.name;
    }

    // The link's target holds bytes and a mode that would load from a plain file, so the link
    // itself is the reason for the refusal.
    Fixture link;
    fs::create_directories(link.file.parent_path());
    writeAll(link.dir.path() / "real", tag + "\n" + body);
    fs::create_symlink(link.dir.path() / "real", link.file);
    EXPECT_EQ(link.store.load(), HostStateLoad::lost());

    Fixture large;
    fs::create_directories(large.file.parent_path());
    // The padding alone is `maxSize` bytes, so the tag, newline and body take the file past the
    // limit.
    writeAll(large.file, tag + "\n" + body + std::string(SealedFile::maxSize, ' '));
    EXPECT_EQ(large.store.load(), HostStateLoad::lost());
}

TEST(SealedHostStateStore, KeepsTheBoundedFormAndFailsWithoutTouchingTheMark) {
    Fixture f;
    HostState state;
    FindingFacts facts;
    // Assigned to the field directly, so the nine findings stay unbounded until the store bounds
    // them. The two comparisons below tell the bounded form from the one given.
    facts.repoFindings = fixtures::repoFindings(9);
    state.dismissed = {HostState::Dismissal{.tag = "t", .guardID = GuardID::repo(), .facts = facts}};
    ASSERT_TRUE(f.store.save(state));
    EXPECT_EQ(f.store.load(), HostStateLoad::state(state.bounded()));
    EXPECT_NE(f.store.load(), HostStateLoad::state(state));

    // A sealed file over 8 MiB is never written.
    Fixture blocked;
    HostState huge;
    // The content alone fills `maxSize`, and the JSON around it makes the body larger.
    huge.dismissed = {HostState::Dismissal{.tag = "t", .guardID = GuardID::repo(), .content = std::string(SealedFile::maxSize, 'x')}};
    EXPECT_FALSE(blocked.store.save(huge));
    EXPECT_EQ(blocked.store.saveAcknowledged(huge), HostStateWriteOutcome::failed);
    EXPECT_FALSE(fs::exists(blocked.file));
    // The mark is set only after the write succeeds. Otherwise this failed save would make the
    // next load read as lost.
    EXPECT_FALSE(blocked.mark.isSet());
    EXPECT_EQ(blocked.store.load(), HostStateLoad::fresh());

    // A record whose text does not encode fails the save.
    HostState bad;
    // The byte 0xff is not valid UTF-8, so the strict dump throws and `encode` returns nothing.
    bad.dismissed = {HostState::Dismissal{.tag = "\xff", .guardID = GuardID::repo()}};
    EXPECT_EQ(f.store.saveAcknowledged(bad), HostStateWriteOutcome::failed);
    // Encoding comes before the write, so the record saved earlier is still in place.
    EXPECT_EQ(f.store.load(), HostStateLoad::state(state.bounded()));
}

// A domain that refuses its first `refusals` writes (every one when
// negative), then keeps them in memory.
class RefusingDefaults final : public UserDefaults {
public:
    explicit RefusingDefaults(int refusals) : refusals_(refusals) {}
    std::optional<nlohmann::json> value(std::string_view key) const override { return kept_.value(key); }
    bool set(std::string_view key, const nlohmann::json& value) override {
        ++calls;
        // A negative count is not decremented, so the refusal lasts for the life of the object.
        if (refusals_ < 0) return false;
        if (refusals_ > 0) {
            --refusals_;
            return false;
        }
        return kept_.set(key, value);
    }
    int calls = 0;

private:
    int refusals_;
    MemoryUserDefaults kept_;
};

TEST(SealedHostStateStore, ASaveWhoseMarkDidNotLandIsNotPersisted) {
    struct Case {
        std::string name;
        int refusals;
        HostStateWriteOutcome outcome;
    };
    // One save tries the mark at most twice. With one refusal the second try lands and the save is
    // persisted; with -1 both tries fail, and so does the save, although the sealed file has been
    // written by then.
    for (const Case& c : std::vector<Case>{{"the mark lands", 0, HostStateWriteOutcome::persisted},
                                           {"once refused, then lands", 1, HostStateWriteOutcome::persisted},
                                           {"always refused", -1, HostStateWriteOutcome::failed}}) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        auto defaults = std::make_shared<RefusingDefaults>(c.refusals);
        const auto mark = SavedOnceMark::userDefaults("saved-once", defaults);
        const SealedHostStateStore store{SealedHostStateStore::defaultURL(dir.path()), key(1), mark};
        EXPECT_EQ(store.saveAcknowledged(sample()), c.outcome);
        EXPECT_EQ(mark.isSet(), c.outcome == HostStateWriteOutcome::persisted);
        EXPECT_EQ(store.save(sample()), c.outcome == HostStateWriteOutcome::persisted);
    }

    // The file store of the system, wedged: its folder is a file.
    testing::TempDir dir;
    // A plain file stands where the preferences folder belongs, so the mark cannot be stored. The
    // state file goes under "Library/Application Support", which this does not block.
    dir.write("Library/Preferences", "not a folder");
    const auto mark = SavedOnceMark::userDefaults(
        "saved-once", std::make_shared<FileUserDefaults>(FileUserDefaults::application(dir.path())));
    const SealedHostStateStore store{SealedHostStateStore::defaultURL(dir.path()), key(1), mark};
    EXPECT_FALSE(mark.set());
    EXPECT_EQ(store.saveAcknowledged(sample()), HostStateWriteOutcome::failed);
    EXPECT_FALSE(store.save(sample()));
}

TEST(MemoryHostStateStore, KeepsTheLastBoundedStateAndIsNeverLost) {
    MemoryHostStateStore store;
    EXPECT_EQ(store.load(), HostStateLoad::fresh());
    EXPECT_FALSE(store.savedStateUnavailableWithoutKey());
    EXPECT_TRUE(store.save(sample()));
    EXPECT_EQ(store.load(), HostStateLoad::state(sample()));
    HostState state;
    FindingFacts facts;
    facts.repoFindings = fixtures::repoFindings(9);
    state.dismissed = {HostState::Dismissal{.tag = "t", .guardID = GuardID::repo(), .facts = facts}};
    // Same storing as `save`, but the answer says the record lasts only for the session. It
    // replaces the sample, and what loads is its bounded form.
    EXPECT_EQ(store.saveAcknowledged(state), HostStateWriteOutcome::sessionOnly);
    EXPECT_EQ(store.load(), HostStateLoad::state(state.bounded()));
}

TEST(HostStateStore, DefaultsOfAPlainConformer) {
    // Overrides just the three pure virtual functions, so the answer checked below is the base
    // class's own.
    struct Plain final : HostStateStore {
        HostStateLoad load() const override { return HostStateLoad::fresh(); }
        bool save(const HostState&) const override { return true; }
        HostStateWriteOutcome saveAcknowledged(const HostState&) const override {
            return HostStateWriteOutcome::persisted;
        }
    } plain;
    EXPECT_FALSE(plain.savedStateUnavailableWithoutKey());
}

}  // namespace
}  // namespace tarnu
