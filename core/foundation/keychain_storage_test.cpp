/*
 * Checks how a secret is read, written, moved and erased across the data-protection and file
 * keychains. World puts one in-memory keychain behind the data-protection calls and the file
 * calls: a test seeds items, runs a MovingKeychainItem and compares the copies that are left as a
 * State triple. ScriptedCalls instead answers with set statuses and records the dictionaries it
 * was handed, for tests about the exact queries. World also replaces the process-wide interaction
 * switch while it lives, so Worlds that overlap must be destroyed in reverse order, as scoped
 * locals are. Failures are armed with failNext before the operation that should meet them.
 */
#include "core/foundation/keychain_storage.h"

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/keychain_memory.h"
#include "platform/log.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using Item = MemoryKeychain::Item;
using Call = MemoryKeychain::Call;
using DPRead = DataProtectionKeychain::Read;
using MRead = MovingKeychainItem::Read;

constexpr const char* service = "com.korvanel.tarnu.token";
constexpr const char* account = "default";
constexpr const char* accessible = "afterFirstUnlockThisDeviceOnly";
const std::string group(DataProtectionKeychain::accessGroup);

// A string_view made from a literal leaves out the terminating zero, so the result holds just the
// visible characters.
KeychainBytes bytes(std::string_view text) { return KeychainBytes(text.begin(), text.end()); }
const KeychainBytes secret = bytes("s3cret-token-value");

// As verifiers these decide whether bytes may move, not whether a read succeeds: with rejectAll, a
// file item is still returned and merely stays where it is.
bool acceptAll(const KeychainBytes&) { return true; }
bool rejectAll(const KeychainBytes&) { return false; }

// Which copies of the item exist: data-protection item, file item, marker.
using State = std::tuple<bool, bool, bool>;

// A memory keychain standing in for the system's, with its switch in use and
// the log captured.
struct World {
    std::shared_ptr<MemoryKeychain> memory = std::make_shared<MemoryKeychain>();
    // Member initialisers run before the constructor body, so this holds the switch that was in
    // use earlier. With two Worlds in one test, the second saves the first one's switch, and
    // destruction in reverse order puts each back in turn.
    FileKeychain::Switch saved = FileKeychain::interaction();
    log::Capture capture;
    // Plain counters without a lock, raised by the observers that item() installs. Such an item
    // must be used from one thread at a time; the concurrency test builds its items by hand for
    // that reason.
    int secItemCalls = 0;
    int callsOutsideTheLock = 0;
    std::vector<bool> fileQueries;

    World() { FileKeychain::setInteraction(FileKeychain::Switch::over(memory)); }
    ~World() { FileKeychain::setInteraction(saved); }

    DataProtectionKeychain dataProtection() const {
        return DataProtectionKeychain{DataProtectionKeychain::Calls::over(memory)};
    }

    // The label "token" is what log messages start with; stored items are labelled with the
    // service instead. The observers capture this World, so the returned item must not be used
    // after the World is gone. Without `withDataProtection` the item stays in the file keychain,
    // and without `keychain` the default search applies.
    std::unique_ptr<MovingKeychainItem> item(bool keepsFileItem = false, bool withDataProtection = true,
                                             std::optional<FileKeychainHandle> keychain = std::nullopt) {
        std::optional<DataProtectionKeychain> dp;
        if (withDataProtection) dp = dataProtection();
        auto made = std::make_unique<MovingKeychainItem>(service, account, "token", accessible, std::move(keychain),
                                                         std::move(dp), keepsFileItem, memory);
        made->setOnSecItem([this] {
            ++secItemCalls;
            // Every file-keychain call runs under the process-wide lock.
            if (FileKeychain::fileKeychainLock().try_lock()) {
                ++callsOutsideTheLock;
                FileKeychain::fileKeychainLock().unlock();
            }
        });
        made->setOnFileQuery([this](bool fileOnly) { fileQueries.push_back(fileOnly); });
        return made;
    }

    // Seeds the memory keychain directly and not through a MovingKeychainItem, so secItemCalls
    // stays unchanged and no marker appears. This is the state before a move: {false, true,
    // false}.
    void putFileItem(const KeychainBytes& data, std::optional<std::string> keychain = std::nullopt) {
        memory->put(Item{.keychain = std::move(keychain), .service = service, .account = account, .label = service,
                         .data = data});
    }
    // Mirrors the marker the code under test leaves: the account with ".moved" appended and no
    // data.
    void putMarker(std::optional<std::string> keychain = std::nullopt) {
        memory->put(Item{.keychain = std::move(keychain), .service = service, .account = std::string(account) + ".moved",
                         .label = service});
    }
    // Carries the same access group, label and accessibility that a write through
    // DataProtectionKeychain would set, since the queries name the access group.
    void putDataProtectionItem(const KeychainBytes& data) {
        memory->put(Item{.dataProtection = true, .accessGroup = group, .service = service, .account = account,
                         .label = service, .accessible = accessible, .data = data});
    }

    // Matches on the kind of keychain, the service and the account, but not on which file keychain
    // holds the item. With copies in two file keychains the first one listed is returned, so a
    // test that cares must look at the `keychain` field itself.
    std::optional<Item> find(bool dataProtection, const std::string& acct) const {
        for (const auto& i : memory->items())
            if (i.dataProtection == dataProtection && i.service == service && i.account == acct) return i;
        return std::nullopt;
    }
    // A finished move reads {true, false, true}, or {true, true, true} when the file item is kept.
    State state() const {
        return {find(true, account).has_value(), find(false, account).has_value(),
                find(false, std::string(account) + ".moved").has_value()};
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : capture.entries()) out.push_back(e.message);
        return out;
    }
};

// A data-protection keychain over scripted calls.
struct ScriptedCalls {
    // The same answer goes to each copy call, so one object can serve a read followed by an
    // exists.
    SecItemCopy copyAnswer{};
    std::vector<SecDictionary> copies, adds, deletes;
    std::vector<std::pair<SecDictionary, SecDictionary>> updates;
    OSStatus updateAnswer = 0, addAnswer = 0;
    std::vector<OSStatus> deleteAnswers;

    // The four functions hold a pointer to this object, so it has to outlive the keychain it
    // returns and must not be moved or copied in between.
    DataProtectionKeychain keychain() {
        return DataProtectionKeychain{DataProtectionKeychain::Calls{
            .copy =
                [this](const SecDictionary& q) {
                    copies.push_back(q);
                    return copyAnswer;
                },
            .add =
                [this](const SecDictionary& a) {
                    adds.push_back(a);
                    return addAnswer;
                },
            .update =
                [this](const SecDictionary& q, const SecDictionary& c) {
                    updates.emplace_back(q, c);
                    return updateAnswer;
                },
            .delete_ =
                [this](const SecDictionary& q) {
                    deletes.push_back(q);
                    // An unscripted delete reports success, which to the delete loop means that
                    // one more item may be left. A test that wants the loop to end early has to
                    // script errSecItemNotFound.
                    if (deleteAnswers.empty()) return 0;
                    const OSStatus s = deleteAnswers.front();
                    deleteAnswers.erase(deleteAnswers.begin());
                    return s;
                },
        }};
    }
};

// The whole dictionary is compared, so an extra key fails as well as a missing one. Synchronizable
// is false to keep the query on items that are not synced between devices.
TEST(DataProtectionKeychain, BuildsTheBaseQuery) {
    EXPECT_EQ(DataProtectionKeychain::accessGroup, "R8KM2VQZ7N.com.korvanel.tarnu");
    const SecDictionary expected{
        {SecKey::class_, SecConstant::classGenericPassword},
        {SecKey::useDataProtectionKeychain, true},
        {SecKey::accessGroup, group},
        {SecKey::service, std::string(service)},
        {SecKey::account, std::string(account)},
        {SecKey::synchronizable, false},
    };
    EXPECT_EQ(DataProtectionKeychain::query(service, account), expected);
}

// Just the boolean false counts. A missing key, the integer 0 and the string "false" must all
// answer no; the integer is spelled as std::int64_t so that it is stored as a number and not as a
// boolean.
TEST(DataProtectionKeychain, TargetsFileKeychainOnlyWhenTheFlagIsFalse) {
    struct Case {
        SecDictionary query;
        bool fileOnly;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{{SecKey::useDataProtectionKeychain, true}}, false},
        {{{SecKey::useDataProtectionKeychain, false}}, true},
        {{{SecKey::useDataProtectionKeychain, std::int64_t{0}}}, false},
        {{{SecKey::useDataProtectionKeychain, std::string("false")}}, false},
        {{{SecKey::service, std::string("x")}}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(DataProtectionKeychain::targetsFileKeychainOnly(cases[i].query), cases[i].fileOnly) << i;
}

// read() needs status 0 and bytes, while exists() goes by the status alone. A success without
// bytes is therefore unavailable to read() but still true for exists(), and a status other than
// success or not-found gives exists() no answer at all.
TEST(DataProtectionKeychain, ReadAndExistsMapTheCopyAnswer) {
    // What copy answers: a status and bytes, a dictionary or nothing.
    enum class Object { none, bytes, dictionary };
    struct Case {
        const char* name;
        OSStatus status;
        Object object;
        DPRead read;
        std::optional<bool> exists;
    };
    const std::vector<Case> cases = {
        {"found", 0, Object::bytes, DPRead::found(secret), true},
        {"not found", errSecItemNotFound, Object::none, DPRead::absent(), false},
        {"locked", errSecInteractionNotAllowed, Object::none, DPRead::unavailable(errSecInteractionNotAllowed),
         std::nullopt},
        {"no entitlement", errSecMissingEntitlement, Object::none, DPRead::unavailable(errSecMissingEntitlement),
         std::nullopt},
        {"no object", 0, Object::none, DPRead::unavailable(errSecDecode), true},
        {"attributes instead of data", 0, Object::dictionary, DPRead::unavailable(-26275), true},
    };
    for (const auto& c : cases) {
        ScriptedCalls calls;
        calls.copyAnswer.status = c.status;
        // The object is an optional around a variant, so emplace fills the optional and the
        // in-place tag picks the alternative.
        if (c.object == Object::bytes) calls.copyAnswer.object.emplace(std::in_place_type<KeychainBytes>, secret);
        if (c.object == Object::dictionary) calls.copyAnswer.object.emplace(std::in_place_type<SecDictionary>);
        const auto dp = calls.keychain();
        EXPECT_EQ(dp.read(service, account), c.read) << c.name;
        EXPECT_EQ(dp.exists(service, account), c.exists) << c.name;
        // One copy per method, in call order: index 0 belongs to read() and index 1 to exists().
        // The assertion stops the test before the indexing below could run past the end.
        ASSERT_EQ(calls.copies.size(), 2u);
        auto withData = DataProtectionKeychain::query(service, account);
        withData[SecKey::returnData] = true;
        withData[SecKey::matchLimit] = SecConstant::matchLimitOne;
        EXPECT_EQ(calls.copies[0], withData);
        // exists() asks for attributes and not for data, so a mere probe does not fetch the
        // secret.
        auto withAttributes = DataProtectionKeychain::query(service, account);
        withAttributes[SecKey::returnAttributes] = true;
        withAttributes[SecKey::matchLimit] = SecConstant::matchLimitOne;
        EXPECT_EQ(calls.copies[1], withAttributes);
    }
}

// write() tries an update first and adds only after errSecItemNotFound, returning the status of
// the last call made. The update changes nothing but the data, so an existing item keeps its
// accessibility and label.
TEST(DataProtectionKeychain, WriteUpdatesAndAddsOnlyWhenThereIsNoItem) {
    auto added = DataProtectionKeychain::query(service, account);
    added[SecKey::valueData] = secret;
    added[SecKey::accessible] = std::string(accessible);
    added[SecKey::label] = std::string(service);
    for (const OSStatus update : {0, errSecItemNotFound, errSecInteractionNotAllowed}) {
        ScriptedCalls calls;
        calls.updateAnswer = update;
        // A failing add makes the path visible in the result: update 0 must return 0, while update
        // errSecItemNotFound must return this errSecDuplicateItem. Had the add run in the other
        // cases, its status would show up there.
        calls.addAnswer = errSecDuplicateItem;
        const OSStatus status = calls.keychain().write(secret, service, account, accessible);
        ASSERT_EQ(calls.updates.size(), 1u);
        EXPECT_EQ(calls.updates[0].first, DataProtectionKeychain::query(service, account));
        EXPECT_EQ(calls.updates[0].second, (SecDictionary{{SecKey::valueData, secret}}));
        if (update == errSecItemNotFound) {
            EXPECT_EQ(status, errSecDuplicateItem);
            ASSERT_EQ(calls.adds.size(), 1u);
            EXPECT_EQ(calls.adds[0], added);
        } else {
            EXPECT_EQ(status, update);
            EXPECT_TRUE(calls.adds.empty());
        }
    }
    // A direct add() sends the same attributes as the add that write() falls back to.
    ScriptedCalls direct;
    EXPECT_EQ(direct.keychain().add(secret, service, account, accessible), 0);
    ASSERT_EQ(direct.adds.size(), 1u);
    EXPECT_EQ(direct.adds[0], added);
}

// Deleting repeats because a success does not prove that nothing is left; only errSecItemNotFound
// does, and it becomes 0. Another error ends the loop at once and is returned. After eight
// successes the result is errSecDuplicateItem, since items may remain, whereas not-found on the
// eighth call still counts as done.
TEST(DataProtectionKeychain, DeleteRepeatsUntilNothingIsLeftAtMostEightTimes) {
    struct Case {
        std::vector<OSStatus> answers;
        OSStatus result;
        std::size_t calls;
    };
    const std::vector<Case> cases = {
        {{errSecItemNotFound}, 0, 1},
        {{0, 0, errSecItemNotFound}, 0, 3},
        {{0, errSecInteractionNotAllowed}, errSecInteractionNotAllowed, 2},
        {{0, 0, 0, 0, 0, 0, 0, 0}, errSecDuplicateItem, 8},
        {{0, 0, 0, 0, 0, 0, 0, errSecItemNotFound}, 0, 8},
    };
    for (const auto& c : cases) {
        ScriptedCalls calls;
        calls.deleteAnswers = c.answers;
        EXPECT_EQ(calls.keychain().delete_(service, account), c.result);
        EXPECT_EQ(calls.deletes.size(), c.calls);
        for (const auto& q : calls.deletes) EXPECT_EQ(q, DataProtectionKeychain::query(service, account));
    }
    World w;
    EXPECT_EQ(w.dataProtection().delete_(service, account), 0);  // nothing there
}

// adopt() adds, reads the item back, and keeps it only if the bytes match and the verifier accepts
// them. When the read-back is refused it deletes what it has just added, so the caller can go on
// using the source copy.
TEST(DataProtectionKeychain, AdoptKeepsOnlyAVerifiedReadBack) {
    {
        World w;
        EXPECT_TRUE(w.dataProtection().adopt(secret, service, account, accessible, acceptAll));
        EXPECT_EQ(w.find(true, account)->data, secret);
        EXPECT_EQ(w.find(true, account)->label, service);
        EXPECT_EQ(w.find(true, account)->accessible, accessible);
    }
    {  // The verifier refuses: the new item is removed again.
        World w;
        EXPECT_FALSE(w.dataProtection().adopt(secret, service, account, accessible, rejectAll));
        EXPECT_FALSE(w.find(true, account));
    }
    {  // The read-back differs from what was written.
        ScriptedCalls calls;
        // The verifier accepts anything here, so only the comparison with the written bytes can
        // refuse "other".
        calls.copyAnswer.object.emplace(std::in_place_type<KeychainBytes>, bytes("other"));
        // One not-found answer ends the delete loop on its first call, which gives the exact count
        // of 1 checked below.
        calls.deleteAnswers = {errSecItemNotFound};
        EXPECT_FALSE(calls.keychain().adopt(secret, service, account, accessible, acceptAll));
        EXPECT_EQ(calls.deletes.size(), 1u);
    }
    {  // An existing item is left untouched.
        World w;
        // The add meets a duplicate, and adopt() must then stop without its clean-up delete, or it
        // would destroy an item that it did not create.
        w.putDataProtectionItem(bytes("existing"));
        EXPECT_FALSE(w.dataProtection().adopt(secret, service, account, accessible, acceptAll));
        EXPECT_EQ(w.find(true, account)->data, bytes("existing"));
    }
}

// A keychain service whose switch cannot be read.
struct BrokenSwitch final : KeychainServices {
    // Records each attempted change even though the call reports failure.
    std::vector<bool> sets;
    SecItemCopy copyMatching(const SecDictionary&) override { return {}; }
    OSStatus add(const SecDictionary&) override { return 0; }
    OSStatus update(const SecDictionary&, const SecDictionary&) override { return 0; }
    OSStatus deleteItem(const SecDictionary&) override { return 0; }
    OSStatus keychainStatus(const FileKeychainHandle&) override { return 0; }
    KeychainPath keychainPath(const FileKeychainHandle&) override { return {}; }
    OSStatus userInteractionAllowed(bool& allowed) override {
        // The out value is false while the status is an error. A switch that used the value
        // without looking at the status would answer false, so the two cases can be told apart.
        allowed = false;
        return errSecNotAvailable;
    }
    OSStatus setUserInteractionAllowed(bool allowed) override {
        sets.push_back(allowed);
        return errSecNotAvailable;
    }
};

// Runs from both starting values to show that the remembered value is restored, not simply true:
// starting from false, interaction must still be off afterwards.
TEST(FileKeychain, QuietlySwitchesInteractionOffUnderTheLockAndRestoresIt) {
    World w;
    for (const bool before : {true, false}) {
        w.memory->setUserInteractionAllowed(before);
        bool inside = true;
        bool lockedInside = false;
        const int result = FileKeychain::quietly([&] {
            inside = w.memory->interaction();
            lockedInside = !FileKeychain::fileKeychainLock().try_lock();
            if (!lockedInside) FileKeychain::fileKeychainLock().unlock();
            return 42;
        });
        EXPECT_EQ(result, 42);
        EXPECT_FALSE(inside);
        EXPECT_TRUE(lockedInside);
        EXPECT_EQ(w.memory->interaction(), before);
    }
    // The loop above ends with interaction off, so it is switched on again; otherwise withPrompts,
    // which leaves the switch as it is, would see false.
    w.memory->setUserInteractionAllowed(true);
    const bool unchanged = FileKeychain::withPrompts([&] {
        const bool locked = !FileKeychain::fileKeychainLock().try_lock();
        if (!locked) FileKeychain::fileKeychainLock().unlock();
        return locked && w.memory->interaction();
    });
    EXPECT_TRUE(unchanged);
    // A body that throws still restores the switch and releases the lock.
    EXPECT_THROW(FileKeychain::quietly([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    // Both clean-ups happen in destructors. The restorer is declared after the lock guard and is
    // therefore destroyed first, so the switch is back before another thread can take the lock.
    EXPECT_TRUE(w.memory->interaction());
    ASSERT_TRUE(FileKeychain::fileKeychainLock().try_lock());
    FileKeychain::fileKeychainLock().unlock();
}

TEST(FileKeychain, TheSwitchReadsTrueWhenItsCallFails) {
    auto broken = std::make_shared<BrokenSwitch>();
    const auto s = FileKeychain::Switch::over(broken);
    EXPECT_TRUE(s.get());
    s.set(false);
    EXPECT_EQ(broken->sets, std::vector<bool>{false});

    World w;
    // Replaces the switch that World installed. World's destructor still puts back the one it
    // saved before either change.
    FileKeychain::setInteraction(FileKeychain::Switch::over(broken));
    FileKeychain::quietly([] { return 0; });
    // The first false comes from the direct set. quietly() adds the other two: false before the
    // body, then true, because the failed read was remembered as true.
    EXPECT_EQ(broken->sets, (std::vector<bool>{false, false, true}));
}

TEST(MovingKeychainItem, AFileItemMovesOnItsFirstVerifiedRead) {
    for (const bool keeps : {false, true}) {
        World w;
        w.putFileItem(secret);
        auto item = w.item(keeps);
        EXPECT_EQ(item->read(acceptAll), MRead::found(secret));
        // The data-protection copy and the marker exist either way; the setting decides only about
        // the original file item.
        EXPECT_EQ(w.state(), State(true, keeps, true)) << keeps;
        EXPECT_EQ(w.find(true, account)->accessible, accessible);
        EXPECT_EQ(w.find(true, account)->label, service);
        const auto marker = w.find(false, std::string(account) + ".moved");
        ASSERT_TRUE(marker);
        // The marker records that the item moved and must not hold a second copy of the secret.
        EXPECT_TRUE(marker->data.empty());
        EXPECT_EQ(marker->label, service);
        EXPECT_EQ(w.messages(), std::vector<std::string>{std::string("token: copied to the data-protection keychain, "
                                                                     "file item ") +
                                                         (keeps ? "kept" : "removed")});
        // The next read takes the data-protection copy and, retired, leaves
        // the file keychain alone.
        const int before = w.secItemCalls;
        // After the move the object is retired, so this read is answered without a single file
        // call.
        EXPECT_EQ(item->read(acceptAll), MRead::found(secret));
        EXPECT_EQ(w.secItemCalls, before);
        EXPECT_EQ(w.callsOutsideTheLock, 0);
        // Each file query has to hold an explicit false for the data-protection flag; leaving the
        // key out would make this false too.
        for (const bool fileOnly : w.fileQueries) EXPECT_TRUE(fileOnly);
        // A new object for the same item is not retired yet: it makes sure of
        // the marker once.
        auto again = w.item(keeps);
        EXPECT_EQ(again->read(acceptAll), MRead::found(secret));
        EXPECT_GT(w.secItemCalls, before);
        EXPECT_EQ(w.state(), State(true, keeps, true));
    }
}

TEST(MovingKeychainItem, RejectedOrFailedMovesLeaveTheFileItemInPlace) {
    {
        World w;
        w.putFileItem(secret);
        // A refused verification costs the move and not the answer: the bytes come back, and no
        // marker or data-protection item is left behind.
        EXPECT_EQ(w.item()->read(rejectAll), MRead::found(secret));
        EXPECT_EQ(w.state(), State(false, true, false));
    }
    {  // The data-protection add fails.
        World w;
        w.putFileItem(secret);
        // The second argument picks the keychain whose call fails: true for data protection, false
        // for the file keychain.
        w.memory->failNext(Call::add, true, errSecInteractionNotAllowed);
        EXPECT_EQ(w.item()->read(acceptAll), MRead::found(secret));
        EXPECT_EQ(w.state(), State(false, true, false));
    }
    {  // The read-back fails: the new data-protection item is deleted.
        World w;
        w.putFileItem(secret);
        // The failures are used up in order. Without this one the next would hit the first read
        // instead of the read-back, and the item would be refused before any move began.
        w.memory->failNext(Call::copy, true, errSecItemNotFound);       // the first read: usable, empty
        w.memory->failNext(Call::copy, true, errSecInteractionNotAllowed);  // the read-back
        EXPECT_EQ(w.item()->read(acceptAll), MRead::found(secret));
        EXPECT_EQ(w.state(), State(false, true, false));
    }
    {  // The verifier accepts the file bytes but not the read-back.
        World w;
        w.putFileItem(secret);
        int asked = 0;
        // Accepts the first question, about the file bytes, and refuses the second, about the
        // bytes read back. The count of 2 confirms that both were asked.
        EXPECT_EQ(w.item()->read([&](const KeychainBytes&) { return ++asked == 1; }), MRead::found(secret));
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(w.state(), State(false, true, false));
    }
}

TEST(MovingKeychainItem, AFailedFileReadIsTriedOnceMoreWithPrompts) {
    World w;
    w.putFileItem(secret);
    w.memory->setLocked(true);
    // Without data protection there is no move, so the copies recorded below are just the two
    // attempts at the file read.
    auto item = w.item(false, false);
    EXPECT_EQ(item->read(acceptAll), MRead::found(secret));
    EXPECT_EQ(w.memory->prompts(), 1);
    std::vector<bool> copies;
    for (const auto& r : w.memory->calls())
        if (r.call == Call::copy) copies.push_back(r.interactionAllowed);
    // The first attempt runs with interaction off and the second with it on. A prompt therefore
    // appears only when the quiet read has failed.
    EXPECT_EQ(copies, (std::vector<bool>{false, true}));

    // Both reads fail: refused, with the status logged.
    World v;
    v.putFileItem(secret);
    // The count of 2 covers the quiet read and the prompted one; with a single failure the second
    // attempt would return the secret.
    v.memory->failNext(Call::copy, false, errSecInteractionNotAllowed, 2);
    EXPECT_EQ(v.item(false, false)->read(acceptAll), MRead::refused());
    EXPECT_EQ(v.messages(), std::vector<std::string>{"token: keychain status -25308"});
}

// Without the entitlement the file keychain answers, unless a marker shows that the item has moved
// out of reach. That case is refused and not absent, so a caller does not take the secret for
// missing. A locked data-protection keychain is refused even when a file copy is there, because
// the copy that counts cannot be read.
TEST(MovingKeychainItem, ReadAnswersAcrossTheStates) {
    struct Case {
        const char* name;
        bool dpItem, fileItem, marker;
        std::optional<OSStatus> dpStatus;
        MRead answer;
    };
    const std::vector<Case> cases = {
        {"gone", false, false, false, std::nullopt, MRead::absent()},
        {"moved", true, false, true, std::nullopt, MRead::found(secret)},
        {"no entitlement, file only", false, true, false, errSecMissingEntitlement, MRead::found(secret)},
        {"no entitlement, nothing", false, false, false, errSecMissingEntitlement, MRead::absent()},
        {"no entitlement, moved away", false, false, true, errSecMissingEntitlement, MRead::refused()},
        {"data-protection locked", true, true, true, errSecInteractionNotAllowed, MRead::refused()},
    };
    for (const auto& c : cases) {
        World w;
        if (c.dpItem) w.putDataProtectionItem(secret);
        if (c.fileItem) w.putFileItem(secret);
        if (c.marker) w.putMarker();
        w.memory->setDataProtectionStatus(c.dpStatus);
        EXPECT_EQ(w.item()->read(acceptAll), c.answer) << c.name;
        if (c.dpStatus == errSecMissingEntitlement) {
            EXPECT_EQ(w.state(), State(c.dpItem, c.fileItem, c.marker)) << c.name << ": nothing moves";
        }
    }
    World w;
    w.putDataProtectionItem(secret);
    w.memory->setDataProtectionStatus(errSecInteractionNotAllowed);
    w.item()->read(acceptAll);
    EXPECT_EQ(w.messages(), std::vector<std::string>{"token: data-protection status -25308"});
}

// Only the data-protection item is seeded, as if a move had stopped before its file part. The read
// takes the bytes from there and completes the rest: it adds the marker and, when file items are
// kept, writes the file copy again.
TEST(MovingKeychainItem, ReadingAnUnretiredDataProtectionItemRestoresTheKeptFileCopyAndTheMarker) {
    World w;
    w.putDataProtectionItem(secret);
    EXPECT_EQ(w.item(true)->read(acceptAll), MRead::found(secret));
    EXPECT_EQ(w.state(), State(true, true, true));
    EXPECT_EQ(w.find(false, account)->data, secret);

    World v;
    v.putDataProtectionItem(secret);
    EXPECT_EQ(v.item(false)->read(acceptAll), MRead::found(secret));
    EXPECT_EQ(v.state(), State(true, false, true));
}

// A new data-protection item would hide the older file item from later reads. While a file item
// has not been moved, write() therefore fails and stores nothing in either keychain.
TEST(MovingKeychainItem, WriteNeverShadowsAnUnreadFileItem) {
    World w;
    w.putFileItem(bytes("old"));
    EXPECT_FALSE(w.item()->write(secret));
    EXPECT_EQ(w.state(), State(false, true, false));
    EXPECT_EQ(w.find(false, account)->data, bytes("old"));
    EXPECT_EQ(w.messages(), std::vector<std::string>{"token: an unread file item is in the way"});

    // A file probe without an answer is in the way too.
    World v;
    // The probe cannot tell whether a file item exists, and that is treated like a yes. The state
    // afterwards shows that the data-protection keychain was not written either.
    v.memory->failNext(Call::copy, false, errSecInteractionNotAllowed);
    EXPECT_FALSE(v.item()->write(secret));
    EXPECT_EQ(v.state(), State(false, false, false));
}

TEST(MovingKeychainItem, WriteStoresInTheDataProtectionKeychainAndRetires) {
    for (const bool keeps : {false, true}) {
        World w;
        auto item = w.item(keeps);
        EXPECT_TRUE(item->write(secret));
        EXPECT_EQ(w.state(), State(true, keeps, true)) << keeps;
        EXPECT_EQ(w.find(true, account)->data, secret);
        if (keeps) {
            EXPECT_EQ(w.find(false, account)->data, secret);
        }
        // A second write updates in place.
        EXPECT_TRUE(item->write(bytes("new")));
        // The object is already retired at this point, yet a kept file copy still has to follow
        // each write, or the two keychains would disagree.
        EXPECT_EQ(w.find(true, account)->data, bytes("new"));
        if (keeps) {
            EXPECT_EQ(w.find(false, account)->data, bytes("new"));
        }
        EXPECT_EQ(item->read(acceptAll), MRead::found(bytes("new")));
    }
    World w;
    // An update failure other than not-found is final: no add follows, and the write reports
    // false.
    w.memory->failNext(Call::update, true, errSecInteractionNotAllowed);
    EXPECT_FALSE(w.item()->write(secret));
    EXPECT_EQ(w.messages(), std::vector<std::string>{"token: data-protection write status -25308"});
}

TEST(MovingKeychainItem, WithoutTheEntitlementTheFileKeychainServesUnlessAMarkerSaysOtherwise) {
    World w;
    w.memory->setDataProtectionStatus(errSecMissingEntitlement);
    auto item = w.item();
    EXPECT_TRUE(item->write(secret));
    EXPECT_EQ(w.state(), State(false, true, false));
    EXPECT_EQ(item->read(acceptAll), MRead::found(secret));
    EXPECT_EQ(item->exists(), true);
    // The file write ran with prompts allowed.
    bool promptedAdd = false;
    // Each matching record overwrites the flag, so it holds the last file add. The keychain
    // started empty, which is why an add and not an update stored the item.
    for (const auto& r : w.memory->calls())
        if (r.call == Call::add && !r.dataProtection) promptedAdd = r.interactionAllowed;
    EXPECT_TRUE(promptedAdd);

    World v;
    v.memory->setDataProtectionStatus(errSecMissingEntitlement);
    // The marker alone changes the outcome: the item lives in a keychain that cannot be reached,
    // so a file write would create a second item that differs from it. The write is refused and
    // the state stays as seeded.
    v.putMarker();
    auto moved = v.item();
    EXPECT_EQ(moved->read(acceptAll), MRead::refused());
    EXPECT_FALSE(moved->write(secret));
    EXPECT_EQ(v.state(), State(false, false, true));
    EXPECT_EQ(v.messages(), std::vector<std::string>{"token: data-protection write status -34018"});
}

TEST(MovingKeychainItem, WithoutDataProtectionTheItemStaysInTheFileKeychain) {
    World w;
    auto item = w.item(false, false);
    EXPECT_EQ(item->exists(), false);
    EXPECT_TRUE(item->write(secret));
    EXPECT_EQ(item->read(acceptAll), MRead::found(secret));
    // No marker is written, because nothing has moved.
    EXPECT_EQ(w.state(), State(false, true, false));
    EXPECT_EQ(item->exists(), true);
    EXPECT_TRUE(item->erase());
    EXPECT_EQ(w.state(), State(false, false, false));
    EXPECT_EQ(item->read(acceptAll), MRead::absent());

    // Update and add failures are logged and answer false.
    World v;
    v.memory->failNext(Call::update, false, errSecInteractionNotAllowed);
    EXPECT_FALSE(v.item(false, false)->write(secret));
    // The update failure armed above is used up. This write gets not-found from its update, goes
    // on to the add and fails there, which gives the second message.
    v.memory->failNext(Call::add, false, errSecDuplicateItem);
    EXPECT_FALSE(v.item(false, false)->write(secret));
    EXPECT_EQ(v.messages(), (std::vector<std::string>{"token: keychain update status -25308",
                                                      "token: keychain add status -25299"}));
}

// A copy found in either keychain answers true. When data protection gives no answer, the file
// keychain's no stands unless a marker exists; then the item may be in the unreachable keychain
// and the result is no answer. Without data protection the marker is ignored.
TEST(MovingKeychainItem, ExistsCombinesBothKeychainsAndTheMarker) {
    struct Case {
        const char* name;
        bool withDP;
        std::optional<OSStatus> dpStatus;
        bool dpItem, fileItem, marker;
        std::optional<bool> answer;
    };
    const std::vector<Case> cases = {
        {"data-protection item", true, std::nullopt, true, false, true, true},
        {"file item only", true, std::nullopt, false, true, false, true},
        {"nothing", true, std::nullopt, false, false, false, false},
        {"no answer, file item", true, errSecInteractionNotAllowed, false, true, false, true},
        {"no answer, nothing", true, errSecInteractionNotAllowed, false, false, false, false},
        {"no answer, marker", true, errSecInteractionNotAllowed, false, false, true, std::nullopt},
        {"no entitlement, marker", true, errSecMissingEntitlement, false, false, true, std::nullopt},
        {"no data protection, marker", false, std::nullopt, false, false, true, false},
    };
    for (const auto& c : cases) {
        World w;
        if (c.dpItem) w.putDataProtectionItem(secret);
        if (c.fileItem) w.putFileItem(secret);
        if (c.marker) w.putMarker();
        w.memory->setDataProtectionStatus(c.dpStatus);
        EXPECT_EQ(w.item(false, c.withDP)->exists(), c.answer) << c.name;
    }
    World w;
    w.memory->failNext(Call::copy, false, errSecInteractionNotAllowed);
    EXPECT_EQ(w.item(false, false)->exists(), std::nullopt);
}

// The marker has to go as well: left alone, it would still claim that the item lives in the
// data-protection keychain, and a process without the entitlement would be refused instead of
// finding nothing.
TEST(MovingKeychainItem, EraseRemovesEveryCopy) {
    for (const bool keeps : {false, true}) {
        World w;
        w.putFileItem(secret);
        auto item = w.item(keeps);
        ASSERT_EQ(item->read(acceptAll), MRead::found(secret));
        EXPECT_TRUE(item->erase());
        EXPECT_EQ(w.state(), State(false, false, false));
        EXPECT_EQ(item->exists(), false);
        EXPECT_EQ(item->read(acceptAll), MRead::absent());
        // Retired was cleared: a new write adds the marker again.
        EXPECT_TRUE(item->write(secret));
        EXPECT_EQ(w.state(), State(true, keeps, true));
    }
}

TEST(MovingKeychainItem, EraseFailures) {
    {  // The file item does not go away in eight deletes: the marker stays.
        World w;
        w.putDataProtectionItem(secret);
        w.putFileItem(secret);
        w.putMarker();
        // Status 0 for eight deletes reports success while the item stays, which uses up the
        // repeat limit. The data-protection copy is gone by then, but the result is false.
        w.memory->failNext(Call::deleteItem, false, 0, 8);
        EXPECT_FALSE(w.item(true)->erase());
        EXPECT_EQ(w.state(), State(false, true, true));
    }
    {  // The data-protection delete fails: the marker is left alone.
        World w;
        w.putDataProtectionItem(secret);
        w.putMarker();
        // The item is still in the data-protection keychain, so the marker remains true and has to
        // stay.
        w.memory->failNext(Call::deleteItem, true, errSecInteractionNotAllowed);
        EXPECT_FALSE(w.item()->erase());
        EXPECT_EQ(w.state(), State(true, false, true));
    }
    {  // No entitlement and no marker: the file part decides.
        World w;
        w.putFileItem(secret);
        // With no marker nothing was moved, so the missing entitlement does not turn the result
        // into a failure.
        w.memory->setDataProtectionStatus(errSecMissingEntitlement);
        EXPECT_TRUE(w.item()->erase());
        EXPECT_EQ(w.state(), State(false, false, false));
    }
    {  // No entitlement and a marker: the item lives where it cannot be erased.
        World w;
        w.putMarker();
        w.memory->setDataProtectionStatus(errSecMissingEntitlement);
        EXPECT_FALSE(w.item()->erase());
        EXPECT_EQ(w.state(), State(false, false, true));
    }
}

TEST(MovingKeychainItem, ABoundKeychainWhoseFileIsGoneReportsNothing) {
    testing::TempDir dir;
    const auto file = dir.write("work.keychain-db", "");
    World w;
    // The handle is tied to a real file on disk, because removing that file is what makes the
    // keychain count as gone later on.
    w.memory->addKeychain("work", file.string());
    w.putFileItem(secret, "work");
    w.putFileItem(bytes("default keychain copy"));  // never seen through the bound keychain
    auto item = w.item(false, true, FileKeychainHandle{"work"});
    ASSERT_TRUE(item->write(bytes("x")) == false);  // the unread bound item is in the way
    EXPECT_EQ(item->exists(), true);

    std::filesystem::remove(file);
    // The refused write above has logged a message of its own, which would spoil the exact
    // comparison below.
    w.capture.clear();
    const int before = w.secItemCalls;
    EXPECT_EQ(item->read(acceptAll), MRead::refused());
    // The check for the missing keychain comes before the call, so the observer is not reached.
    // Nothing can be said about the bound item, hence refused and not absent.
    EXPECT_EQ(w.secItemCalls, before);
    EXPECT_EQ(w.messages(), std::vector<std::string>{"token: keychain gone"});
    // exists() answers differently from read(): a keychain that is gone holds no copy, and data
    // protection has none either.
    EXPECT_EQ(item->exists(), false);

    // With the item in the data-protection keychain the read still answers;
    // the marker cannot be added, so the object is not retired.
    w.putDataProtectionItem(secret);
    EXPECT_EQ(item->read(acceptAll), MRead::found(secret));
    EXPECT_EQ(item->read(acceptAll), MRead::found(secret));

    // An unknown keychain is gone as well.
    World v;
    EXPECT_EQ(v.item(false, false, FileKeychainHandle{"nowhere"})->read(acceptAll), MRead::refused());
    EXPECT_FALSE(v.item(false, false, FileKeychainHandle{"nowhere"})->write(secret));
}

TEST(MovingKeychainItem, ABoundItemMovesWithItsMarkerInTheSameKeychain) {
    testing::TempDir dir;
    const auto file = dir.write("work.keychain-db", "");
    World w;
    w.memory->addKeychain("work", file.string());
    w.putFileItem(secret, "work");
    auto item = w.item(false, true, FileKeychainHandle{"work"});
    EXPECT_EQ(item->read(acceptAll), MRead::found(secret));
    EXPECT_EQ(w.state(), State(true, false, true));
    // state() does not look at which keychain holds an item, so this checks it separately: the
    // marker must lie in the bound keychain, where the item's own probes look for it.
    EXPECT_EQ(w.find(false, std::string(account) + ".moved")->keychain, "work");
}

TEST(MovingKeychainItem, NoLogMessageCarriesTheSecret) {
    World w;
    w.putFileItem(secret);
    auto item = w.item();
    item->read(acceptAll);
    // Forces a failed write after the move, so that the log holds an error message besides the one
    // about the copy.
    w.memory->failNext(Call::update, true, errSecInteractionNotAllowed);
    item->write(secret);
    item->erase();
    const auto entries = w.capture.entries();
    // With an empty log the loop below would pass without checking anything.
    ASSERT_FALSE(entries.empty());
    const std::string text(secret.begin(), secret.end());
    for (const auto& e : entries) {
        EXPECT_EQ(e.message.find(text), std::string::npos) << e.message;
        EXPECT_EQ(e.category, "keychain");
        EXPECT_EQ(e.level, log::Level::info);
    }
}

TEST(MovingKeychainItem, ConcurrentItemsNeverOverlapTheirFileCalls) {
    World w;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::unique_ptr<MovingKeychainItem>> items;
    // Four accounts over one shared memory keychain: the items have nothing in common but the
    // process-wide lock, so that lock is what must keep their file calls apart.
    for (int i = 0; i < 4; ++i) {
        items.push_back(std::make_unique<MovingKeychainItem>(service, "account" + std::to_string(i), "token",
                                                             accessible, std::nullopt, w.dataProtection(), false,
                                                             w.memory));
        items.back()->setOnSecItem([&] {
            // fetch_add returns the count before the increment. If one thread is inside and
            // another enters, the second gets 1 and records an overlap. The yield gives other
            // threads a chance to enter in between.
            if (inside.fetch_add(1) != 0) ++overlaps;
            std::this_thread::yield();
            inside.fetch_sub(1);
        });
    }
    std::vector<std::thread> threads;
    // Each thread refers to its element of the vector, which no longer grows, so the references
    // stay valid until the join.
    for (auto& item : items)
        threads.emplace_back([&item] {
            // Erasing clears the retired state, so each round goes back to the file keychain and
            // does not settle into reads that skip it.
            for (int n = 0; n < 50; ++n) {
                item->write(secret);
                item->read(acceptAll);
                item->erase();
            }
        });
    // All threads must have ended before the counters, the items and the World that they refer to
    // go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace tarnu
