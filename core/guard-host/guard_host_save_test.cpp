#include <gtest/gtest.h>

#include "core/foundation/sealed_file.h"
#include "core/guard-host/guard_host_test_support.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace guard_host_test;

struct SaveFixture : HostFixture {
    std::shared_ptr<ScriptedStateStore> store = std::make_shared<ScriptedStateStore>();
    void buildWithStore() {
        build();
        on([this](GuardHost& h, GuardHostTestAccess) { h.attachStateStore(store); });
    }
    const HostState& last() const { return store->accepted.back(); }
};

using Saving = SaveFixture;

TEST_F(Saving, WithoutAStoreNothingIsPruned) {
    build();
    on([](GuardHost& h, GuardHostTestAccess a) {
        a.dismissed() = {{"a", HostState::Dismissal{.tag = "a", .guardID = GuardID::downloads(), .since = at(-1e7)}}};
        a.presentedVersions().record(std::string(64, 'a'), std::nullopt, at(-1e7));
        a.handled() = {HandledChoice(HandledChoice::Choice::kept, FindingKind::other, std::nullopt, at(-1e7))};
        h.saveState();
        EXPECT_EQ(a.dismissed().size(), 1u);
        EXPECT_EQ(a.presentedVersions().shown.size(), 1u);
        EXPECT_EQ(a.handled().size(), 1u);
    });
}

TEST_F(Saving, AnUnchangedSaveWritesNothingARefusedOneIsRetried) {
    buildWithStore();
    on([this](GuardHost& h, GuardHostTestAccess a) {
        h.saveState();
        h.saveState();
        EXPECT_EQ(store->calls, 1);
        a.digest().push_back(fileNotice(1, "/a"));
        store->accepts = false;
        h.saveState();
        EXPECT_EQ(store->calls, 2);
        EXPECT_TRUE(a.savedState()->rows.empty());  // as before the refusal
        store->accepts = true;
        h.saveState();  // the same host state: the store is asked again
        EXPECT_EQ(store->calls, 3);
        EXPECT_EQ(last().rows.size(), 1u);
        h.saveState();
        EXPECT_EQ(store->calls, 3);
    });
}

// At the row cap the saved rows are compared by their stamps and reused in
// place; a refused save leaves the saved record as it was, so that a revert
// writes nothing and a retry writes again.
TEST_F(Saving, AtTheRowCapARefusedSaveIsRetriedAndARevertWritesNothing) {
    buildWithStore();
    on([this](GuardHost& h, GuardHostTestAccess a) {
        for (int i = 0; i < 101; ++i)
            a.digest().push_back(fileNotice(static_cast<std::uint8_t>(i), ("/f" + std::to_string(i)).c_str(), -i));
        h.saveState();
        h.saveState();
        EXPECT_EQ(store->calls, 1);
        const HostState before = *a.savedState();
        ASSERT_EQ(before.rows.size(), 100u);

        GuardNotice& changed = a.digest()[3];
        const std::string title = changed.title;
        changed.title += " again";
        store->accepts = false;
        h.saveState();
        EXPECT_EQ(store->calls, 2);
        EXPECT_EQ(*a.savedState(), before);  // as before the refusal
        // Back as it was saved: the same record, nothing to write.
        changed.title = title;
        store->accepts = true;
        h.saveState();
        EXPECT_EQ(store->calls, 2);

        changed.title += " again";
        store->accepts = false;
        h.saveState();
        store->accepts = true;
        h.saveState();  // the same host state: the store is asked again
        EXPECT_EQ(store->calls, 4);
        EXPECT_EQ(last().rows[3].notice.title, changed.title);
        EXPECT_EQ(*a.savedState(), last());
        h.saveState();
        EXPECT_EQ(store->calls, 4);

        // Back again: now it differs from what was saved.
        changed.title = title;
        h.saveState();
        EXPECT_EQ(store->calls, 5);
        EXPECT_EQ(last(), before);
    });
}

TEST_F(Saving, AHandledChoiceThatAgesOutWrites) {
    buildWithStore();
    on([this](GuardHost& h, GuardHostTestAccess a) {
        a.handled() = {HandledChoice(HandledChoice::Choice::kept, FindingKind::other, std::nullopt, at(-604'700))};
        h.saveState();
        ASSERT_TRUE(last().handled);
    });
    advance(200);
    on([this](GuardHost& h, GuardHostTestAccess a) {
        h.saveState();
        EXPECT_EQ(store->calls, 2);
        EXPECT_FALSE(last().handled);
        EXPECT_TRUE(a.handled().empty());
    });
}

TEST_F(Saving, RowsByLane) {
    buildWithStore();
    GuardNotice::Init highInit = base(5, GuardID::seeds(), NoticeSubject::file(url("/h")));
    highInit.risk = RiskLevel::high;
    const GuardNotice high = notice(std::move(highInit));
    on([&](GuardHost& h, GuardHostTestAccess a) {
        a.digest() = {fileNotice(1, "/own"), fileNotice(2, "/ext"), fileNotice(3, "/community"),
                      fileNotice(4, "/listed-held"), high, fileNotice(6, "/listed")};
        a.externalInDigest() = {uuid(2)};
        a.communityInDigest() = {{uuid(3), pack("acme", "tools.x")}};
        a.checkupListed() = {uuid(4), uuid(5), uuid(6)};
        a.checkupHeld().emplace(FindingKey{GuardID::downloads(), NoticeSubject::file(url("/listed-held"))}, uuid(4));
        h.saveState();
        const auto& rows = last().rows;
        ASSERT_EQ(rows.size(), 5u);  // no community row
        const auto row = [&](std::uint8_t id) {
            return *std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.notice.id == uuid(id); });
        };
        EXPECT_FALSE(row(1).external);
        EXPECT_TRUE(row(2).external);
        EXPECT_FALSE(row(2).listed);
        EXPECT_TRUE(row(4).held);
        EXPECT_FALSE(row(4).listed);
        EXPECT_FALSE(row(5).listed);  // high risk is not listable
        EXPECT_EQ(row(6).listed, true);
        EXPECT_EQ(row(1).notice, fileNotice(1, "/own").savedCopy());
    });
}

TEST_F(Saving, TheRowCapCountsDroppedRowsOfBuiltInGuards) {
    buildWithStore();
    on([this](GuardHost& h, GuardHostTestAccess a) {
        for (int i = 0; i < 101; ++i)
            a.digest().push_back(fileNotice(static_cast<std::uint8_t>(i), ("/f" + std::to_string(i)).c_str(), i));
        h.saveState();
        EXPECT_EQ(last().rows.size(), 100u);
        EXPECT_FALSE(last().unlisted);  // the dropped row was neither listed, held nor shown

        // Listed rows of "seeds" and of a plug-in guard beyond the cap.
        a.digest().clear();
        for (int i = 0; i < 100; ++i)
            a.digest().push_back(fileNotice(static_cast<std::uint8_t>(i), ("/f" + std::to_string(i)).c_str(), i));
        a.digest().push_back(fileNotice(200, "/seeds", 500, GuardID::seeds()));
        a.digest().push_back(fileNotice(201, "/plugin", 600, GuardID{"plugin.acme.tools.x"}));
        a.checkupListed() = {uuid(200), uuid(201)};
        h.saveState();
        ASSERT_TRUE(last().unlisted);
        ASSERT_EQ(last().unlisted->size(), 1u);
        EXPECT_EQ((*last().unlisted)[0].guardID, GuardID::seeds());
        EXPECT_EQ((*last().unlisted)[0].reason, HostState::Unlisted::Reason::capacity);
        EXPECT_TRUE(a.unlistedCheckup().empty());  // the host's own list is never changed
    });
}

// At the row cap each save remembers the rows' encoded lengths; over a
// sequence of changes the record it writes is, byte for byte, the one a save
// that measures every row afresh writes. The newest row is padded until the
// hundredth row just fits the byte budget, so that a change making the newest
// row longer leaves the hundredth out, which a stale length would keep.
TEST_F(Saving, AtTheRowCapRememberedLengthsSaveWhatAFreshMeasureSaves) {
    buildWithStore();
    on([this](GuardHost& h, GuardHostTestAccess a) {
        for (int i = 0; i < 101; ++i)
            a.digest().push_back(fileNotice(static_cast<std::uint8_t>(i), ("/f" + std::to_string(i)).c_str(), -i));
        GuardNotice& newest = a.digest()[0];
        newest.detail = "";
        const auto text = [](const HostState& s) { return s.toJson().dump(); };
        const auto save = [&] {
            h.saveState();
            const std::string remembered = text(last());
            a.savedRows() = {};
            a.savedState().reset();
            h.saveState();
            EXPECT_TRUE(text(last()) == remembered);  // not printed: about 3 MiB
            return last().rows.size();
        };
        ASSERT_EQ(save(), 100u);
        std::size_t used = 0;
        for (std::size_t k = 0; k + 1 < last().rows.size(); ++k) used += last().rows[k].toJson().dump().size() + 1;
        const std::size_t lastRow = last().rows.back().toJson().dump().size();
        newest.detail = std::string(HostState::rowBytesBudget - used - lastRow - 1, 'x');
        ASSERT_EQ(save(), 100u);

        struct Change {
            const char* name;
            void (*apply)(GuardNotice&);
            bool listed;
            std::size_t rows;
        };
        const auto none = [](GuardNotice&) {};
        const Change changes[] = {
            {"title", [](GuardNotice& n) { n.title += "x"; }, false, 99},
            {"content key", [](GuardNotice& n) { n.contentKey = "key"; }, false, 99},
            {"cut short", [](GuardNotice& n) { n.scanCutShort = true; }, false, 99},
            {"evidence", [](GuardNotice& n) { n.noticeEvidence = NoticeEvidence{}; }, false, 99},
            // The trigger is not saved, but that evidence was withheld is.
            {"trigger", [](GuardNotice& n) { n.trigger = "curl | sh"; }, false, 100},
            // Listed by a checkup: the row goes last, beyond the hundred.
            {"listed", none, true, 100},
            // Not saved: the same record.
            {"presentation", [](GuardNotice& n) { n.repoPresentationVersion = "v2"; }, false, 100},
        };
        const GuardNotice unchanged = newest;
        for (const Change& change : changes) {
            SCOPED_TRACE(change.name);
            change.apply(newest);
            if (change.listed) a.checkupListed().insert(newest.id);
            EXPECT_EQ(save(), change.rows);
            newest = unchanged;
            a.checkupListed().clear();
            EXPECT_EQ(save(), 100u);
        }
    });
}

TEST_F(Saving, DismissalsOldestFirstNoPluginsCarriedUntilTheTagsAreSaved) {
    buildWithStore();
    const auto d = [](const char* tag, const char* guard, double t) {
        return HostState::Dismissal{.tag = tag, .guardID = GuardID{guard}, .since = at(t)};
    };
    on([&](GuardHost& h, GuardHostTestAccess a) {
        a.carriedDismissals() = {d("c", "downloads", -5)};
        a.dismissed() = {{"b", d("b", "downloads", -10)}, {"a", d("a", "seeds", -10)},
                         {"p", d("p", "plugin.acme.tools.x", -20)}, {"z", d("z", "repo", -30)}};
        h.saveState();
        ASSERT_EQ(last().dismissed.size(), 1u);
        EXPECT_EQ(last().dismissed[0].tag, "c");
        a.tagsSaved() = true;
        h.saveState();
        std::vector<std::string> tags;
        for (const auto& x : last().dismissed) tags.push_back(x.tag);
        EXPECT_EQ(tags, (std::vector<std::string>{"z", "a", "b"}));
    });
}

TEST_F(Saving, TheSealedStoreWritesAPrivateFileInTheHome) {
    testing::TempDir home;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    const auto file = SealedHostStateStore::defaultURL(home.path());
    auto sealed = std::make_shared<SealedHostStateStore>(file, key(1), SavedOnceMark::userDefaults("m", defaults));
    build();
    on([&](GuardHost& h, GuardHostTestAccess a) {
        h.attachStateStore(sealed);
        a.digest() = {fileNotice(1, "/ext"), fileNotice(2, "/community")};
        a.externalInDigest() = {uuid(1)};
        a.communityInDigest() = {{uuid(2), pack("acme", "tools.x")}};
        h.saveState();
    });
    EXPECT_EQ(file, home.path() / "Library/Application Support/Tarnu/alert-budget.v1.json");
    EXPECT_EQ(testing::modeOf(file), 0600u);
    const std::string bytes = testing::readFile(file);
    const auto body = nlohmann::json::parse(bytes.substr(bytes.find('\n') + 1));
    ASSERT_EQ(body["rows"].size(), 1u);
    EXPECT_EQ(body["rows"][0]["external"], true);
    EXPECT_FALSE(body["rows"][0].contains("listed"));
    EXPECT_EQ(sealed->load(), HostStateLoad::state(on([](GuardHost&, GuardHostTestAccess a) { return *a.savedState(); })));
}

}  // namespace
}  // namespace tarnu
