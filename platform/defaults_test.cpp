#include "platform/defaults.h"
#include "platform/defaults_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "core/base/aside_files.h"
#include "core/base/private_files.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using ::tarnu::testing::modeOf;

// The typed behaviour is the same for the file store and the double.
struct StoreKind {
    std::string name;
    std::function<std::unique_ptr<UserDefaults>(const fs::path& home)> make;
};

class TypedDefaults : public ::testing::TestWithParam<StoreKind> {
protected:
    TempDir home;
};

TEST_P(TypedDefaults, ValuesKeepTheirTypes) {
    auto store = GetParam().make(home.path());
    EXPECT_FALSE(store->value("k"));
    EXPECT_FALSE(store->boolValue("k"));

    ASSERT_TRUE(store->set("flag", true));
    ASSERT_TRUE(store->set("count", 42));
    ASSERT_TRUE(store->set("ratio", 0.5));
    ASSERT_TRUE(store->set("name", "Tarnu ✓"));
    ASSERT_TRUE(store->set("big", std::uint64_t{1} << 63));
    ASSERT_TRUE(store->set("list", nlohmann::json::array({1, "two"})));

    struct Case {
        std::string key;
        std::optional<bool> boolean;
        std::optional<std::int64_t> integer;
        std::optional<double> number;
        std::optional<std::string> string;
    };
    const std::vector<Case> cases = {
        {"flag", true, std::nullopt, std::nullopt, std::nullopt},
        {"count", std::nullopt, 42, 42.0, std::nullopt},
        {"ratio", std::nullopt, std::nullopt, 0.5, std::nullopt},
        {"name", std::nullopt, std::nullopt, std::nullopt, "Tarnu ✓"},
        {"big", std::nullopt, std::nullopt, 9223372036854775808.0, std::nullopt},  // beyond int64
        {"list", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"unset", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(store->boolean(c.key), c.boolean);
        EXPECT_EQ(store->integer(c.key), c.integer);
        EXPECT_EQ(store->number(c.key), c.number);
        EXPECT_EQ(store->string(c.key), c.string);
    }
    EXPECT_EQ(store->value("list"), nlohmann::json::array({1, "two"}));
    EXPECT_TRUE(store->boolValue("flag"));
    EXPECT_FALSE(store->boolValue("count"));

    // Data values round-trip their bytes; nothing else reads as data.
    ASSERT_TRUE(store->setData("blob", std::string("{\"a\":1}\0\xff", 9)));
    EXPECT_EQ(store->data("blob"), std::string("{\"a\":1}\0\xff", 9));
    EXPECT_EQ(store->value("blob"), (nlohmann::json{{"data", "eyJhIjoxfQD/"}}));
    ASSERT_TRUE(store->set("notData", nlohmann::json{{"data", "@@"}}));
    EXPECT_FALSE(store->data("notData"));
    EXPECT_FALSE(store->data("name"));
    EXPECT_FALSE(store->data("unset"));

    ASSERT_TRUE(store->remove("flag"));
    EXPECT_FALSE(store->value("flag"));
    EXPECT_EQ(store->integer("count"), 42);
    ASSERT_TRUE(store->remove("never-set"));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, TypedDefaults,
    ::testing::Values(StoreKind{"memory", [](const fs::path&) -> std::unique_ptr<UserDefaults> {
                                    return std::make_unique<MemoryUserDefaults>();
                                }},
                      StoreKind{"file", [](const fs::path& home) -> std::unique_ptr<UserDefaults> {
                                    return std::make_unique<FileUserDefaults>(FileUserDefaults::application(home));
                                }}),
    [](const auto& info) { return info.param.name; });

// The names set aside beside the application's document, sorted.
std::vector<fs::path> setAsideIn(const fs::path& prefs) {
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(prefs))
        if (e.path().filename().string().starts_with("com.korvanel.tarnu.json.bad-")) aside.push_back(e.path());
    std::sort(aside.begin(), aside.end());
    return aside;
}

TEST(FileUserDefaults, DomainsAreFileNames) {
    const fs::path home = "/home/u";
    EXPECT_EQ(FileUserDefaults::application(home).documentPath(),
              fs::path("/home/u/Library/Preferences/com.korvanel.tarnu.json"));
    EXPECT_EQ(FileUserDefaults::application(home).lockPath(),
              fs::path("/home/u/Library/Preferences/com.korvanel.tarnu.json.lock"));
    EXPECT_TRUE(FileUserDefaults::make(home, "org.example.tool"));
    for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                 std::string_view(".hidden"), std::string_view("a/b"), std::string_view("../x"),
                                 std::string_view("a\0b", 3)})
        EXPECT_FALSE(FileUserDefaults::make(home, bad)) << bad;
}

TEST(FileUserDefaults, WritesAPrivateDocumentInPrivateFolders) {
    TempDir home;
    auto store = FileUserDefaults::application(home.path());
    ASSERT_TRUE(store.set("tarnu.downloads.telegramAppStore", true));
    ASSERT_TRUE(store.set("a", 1));
    EXPECT_EQ(testing::readFile(store.documentPath()), "{\n  \"a\": 1,\n  \"tarnu.downloads.telegramAppStore\": true\n}\n");
    EXPECT_EQ(modeOf(store.documentPath()), 0600u);
    EXPECT_EQ(modeOf(home / "Library"), 0700u);
    EXPECT_EQ(modeOf(home / "Library/Preferences"), 0700u);
    EXPECT_EQ(modeOf(store.lockPath()), 0600u);
    // No temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home / "Library/Preferences")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"com.korvanel.tarnu.json", "com.korvanel.tarnu.json.lock"}));
}

TEST(FileUserDefaults, ReadsWhatAnotherStoreWrote) {
    TempDir home;
    auto writer = FileUserDefaults::application(home.path());
    const auto reader = FileUserDefaults::application(home.path());
    ASSERT_TRUE(writer.set("x", "one"));
    EXPECT_EQ(reader.string("x"), "one");
    ASSERT_TRUE(writer.set("x", "two"));
    EXPECT_EQ(reader.string("x"), "two");
    // Other domains are other documents.
    EXPECT_FALSE(FileUserDefaults::make(home.path(), "org.example.other")->value("x"));
}

TEST(FileUserDefaults, ConcurrentWritersKeepEveryKey) {
    TempDir home;
    constexpr int kWriters = 6, kKeys = 8;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&home, w] {
            auto store = FileUserDefaults::application(home.path());
            for (int k = 0; k < kKeys; ++k) store.set("w" + std::to_string(w) + "k" + std::to_string(k), k);
        });
    for (auto& t : threads) t.join();
    const auto store = FileUserDefaults::application(home.path());
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(store.integer("w" + std::to_string(w) + "k" + std::to_string(k)), k) << w << "/" << k;
}

TEST(FileUserDefaults, ADamagedDocumentHoldsNoKeysAndIsSetAsideBeforeAWrite) {
    // One level past the store's bound of 64.
    const std::string deep = R"({"a":true,"x":)" + std::string(64, '[') + std::string(64, ']') + "}";
    struct Case {
        std::string name;
        std::string text;
        bool setAside;  // false: nothing there to keep
    };
    const std::vector<Case> cases = {
        {"invalid UTF-8", "{\"a\":true,\"name\":\"caf\xe9\"}", true},
        {"trailing comma", R"({"a":true,"b":false,})", true},
        {"65 deep", deep, true},
        {"an array", R"([{"a":true}])", true},
        {"not json", "not json", true},
        {"cut short", R"({"a":)", true},
        {"an empty file", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        auto store = FileUserDefaults::application(home.path());
        const fs::path prefs = store.documentPath().parent_path();
        fs::create_directories(prefs);
        home.write("Library/Preferences/com.korvanel.tarnu.json", c.text);
        EXPECT_FALSE(store.value("a"));
        ASSERT_TRUE(store.set("b", true));
        EXPECT_EQ(store.boolean("b"), true);
        EXPECT_FALSE(store.value("a"));

        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(prefs))
            if (e.path().filename().string().starts_with("com.korvanel.tarnu.json.bad-")) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), c.setAside ? 1u : 0u);
        if (c.setAside) {
            EXPECT_EQ(testing::readFile(aside.front()), c.text);
        }

        // The set-aside is said beside it until it is seen.
        EXPECT_EQ(DefaultsDocument::unseenSetAside(store),
                  c.setAside ? std::optional(aside.front().filename().string()) : std::nullopt);
        EXPECT_EQ(DefaultsDocument::keysMayBeLost(store), c.setAside);

        // The new document is whole; a second write sets nothing more aside.
        ASSERT_TRUE(store.set("c", 1));
        EXPECT_EQ(store.boolean("b"), true);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(prefs)) ++files;
        // The document, its lock, what was set aside and the word that it was.
        EXPECT_EQ(files, 2u + 2 * aside.size());
        EXPECT_EQ(DefaultsDocument::keysMayBeLost(store), c.setAside);
        ASSERT_TRUE(DefaultsDocument::markSetAsideSeen(store));
        EXPECT_FALSE(DefaultsDocument::unseenSetAside(store));
        EXPECT_FALSE(DefaultsDocument::keysMayBeLost(store));
        EXPECT_EQ(setAsideIn(prefs).size(), aside.size());  // the copy stays
    }
}

TEST(FileUserDefaults, ADocumentOthersMayOnlyReadIsReadAndMadePrivateAtTheNextWrite) {
    // What a copy without -p, a restore or a tool under umask 022 leaves.
    for (const unsigned mode : {0644u, 0640u, 0604u, 0400u, 0444u}) {
        SCOPED_TRACE(mode);
        TempDir home;
        auto store = FileUserDefaults::application(home.path());
        home.write("Library/Preferences/com.korvanel.tarnu.json", R"({"a":true,"n":3})", mode);
        EXPECT_EQ(store.boolean("a"), true);
        EXPECT_TRUE(DefaultsDocument::readable(store));
        EXPECT_FALSE(DefaultsDocument::keysMayBeLost(store));
        ASSERT_TRUE(store.set("b", 1));
        EXPECT_EQ(store.boolean("a"), true);
        EXPECT_EQ(store.integer("n"), 3);
        EXPECT_EQ(store.integer("b"), 1);
        EXPECT_EQ(modeOf(store.documentPath()), 0600u);
        EXPECT_TRUE(setAsideIn(store.documentPath().parent_path()).empty());
        EXPECT_FALSE(DefaultsDocument::unseenSetAside(store));
    }
}

TEST(FileUserDefaults, AWriteThatDoesNotLandLeavesTheDamagedDocumentInPlace) {
    // A full disk refuses the word that the document is set aside, or the
    // new document itself: either way the damaged one stays where it was,
    // and the domain reads as damaged, not as empty.
    const std::string text = R"({"a":true,})";
    for (const bool failWord : {true, false}) {
        for (const bool keptBefore : {false, true}) {
            SCOPED_TRACE(std::string(failWord ? "the word" : "the document") + (keptBefore ? ", kept before" : ""));
            TempDir home;
            auto store = FileUserDefaults::application(home.path());
            const fs::path prefs = store.documentPath().parent_path();
            home.write("Library/Preferences/com.korvanel.tarnu.json", text);
            if (keptBefore) home.write("Library/Preferences/" + AsideFiles::digestName("com.korvanel.tarnu.json.bad-", text), text);
            const PrivatePublisher::ScopedAfterFill full([&](const std::string& temporary) {
                const std::string name = fs::path(temporary).filename().string();
                if (name.starts_with(".com.korvanel.tarnu.json.set-aside.") == failWord &&
                    name.starts_with(".com.korvanel.tarnu.json."))
                    throw std::system_error(ENOSPC, std::generic_category());
            });
            EXPECT_FALSE(store.set("b", true));
            EXPECT_EQ(testing::readFile(store.documentPath()), text);
            EXPECT_FALSE(DefaultsDocument::readable(store));
            EXPECT_FALSE(DefaultsDocument::unseenSetAside(store));
            EXPECT_EQ(setAsideIn(prefs).size(), keptBefore ? 1u : 0u);
        }
    }
}

TEST(FileUserDefaults, ADamagedDocumentThatCannotBeSetAsideIsNotOverwritten) {
    TempDir home;
    auto store = FileUserDefaults::application(home.path());
    const fs::path prefs = store.documentPath().parent_path();
    fs::create_directories(prefs);
    const std::string text = R"({"a":true,})";
    home.write("Library/Preferences/com.korvanel.tarnu.json", text);
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "a read-only folder does not bind this process";
    // The lock exists already, so only the rename needs the folder writable.
    { std::ofstream(store.lockPath()).put('\n'); }
    fs::permissions(prefs, fs::perms::owner_read | fs::perms::owner_exec);
    const bool saved = store.set("b", true);
    fs::permissions(prefs, fs::perms::owner_all);
    EXPECT_FALSE(saved);
    EXPECT_EQ(testing::readFile(store.documentPath()), text);
}

TEST(FileUserDefaults, WhatIsNotAPrivateDocumentIsSetAsideAndWrittenAfresh) {
    struct Case {
        std::string name;
        // Puts the entry at `document`; answers false to skip the case.
        std::function<bool(TempDir& home, const fs::path& document)> place;
        // What was set aside is as placed.
        std::function<void(TempDir& home, const fs::path& aside)> check;
    };
    const std::string keys = R"({"a":true})";
    const std::vector<Case> cases = {
        {"a link to a document",
         [&](TempDir& home, const fs::path& document) {
             fs::create_symlink(home.write("elsewhere.json", keys), document);
             return true;
         },
         [&](TempDir& home, const fs::path& aside) {
             // The link itself was moved; what it names is untouched.
             EXPECT_TRUE(fs::is_symlink(aside));
             EXPECT_EQ(fs::read_symlink(aside), home / "elsewhere.json");
             EXPECT_EQ(testing::readFile(home / "elsewhere.json"), keys);
         }},
        {"a dangling link",
         [](TempDir& home, const fs::path& document) {
             fs::create_symlink(home / "nowhere", document);
             return true;
         },
         [](TempDir&, const fs::path& aside) { EXPECT_TRUE(fs::is_symlink(aside)); }},
        {"a FIFO",
         [](TempDir&, const fs::path& document) { return ::mkfifo(document.c_str(), 0600) == 0; },
         [](TempDir&, const fs::path& aside) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(aside))); }},
        {"a folder",
         [](TempDir&, const fs::path& document) { return fs::create_directory(document); },
         [](TempDir&, const fs::path& aside) { EXPECT_TRUE(fs::is_directory(fs::symlink_status(aside))); }},
        {"a document others may write",
         [&](TempDir& home, const fs::path&) {
             home.write("Library/Preferences/com.korvanel.tarnu.json", keys, 0666);
             return true;
         },
         [&](TempDir&, const fs::path& aside) { EXPECT_EQ(testing::readFile(aside), keys); }},
        {"a document of another owner",
         [&](TempDir& home, const fs::path& document) {
             if (!testing::canChown()) return false;
             home.write("Library/Preferences/com.korvanel.tarnu.json", keys);
             return ::lchown(document.c_str(), testing::otherUid(), static_cast<gid_t>(-1)) == 0;
         },
         [&](TempDir&, const fs::path& aside) { EXPECT_EQ(fs::file_size(aside), keys.size()); }},
        {"a document over the size cap",
         [](TempDir& home, const fs::path&) {
             home.write("Library/Preferences/com.korvanel.tarnu.json",
                        "{\"a\":\"" + std::string(FileUserDefaults::maxDocumentSize, 'x') + "\"}");
             return true;
         },
         [](TempDir&, const fs::path& aside) {
             EXPECT_EQ(fs::file_size(aside), FileUserDefaults::maxDocumentSize + 8);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        auto store = FileUserDefaults::application(home.path());
        const fs::path prefs = store.documentPath().parent_path();
        fs::create_directories(prefs);
        if (!c.place(home, store.documentPath())) continue;
        EXPECT_FALSE(store.value("a"));
        EXPECT_FALSE(DefaultsDocument::readable(store));
        ASSERT_TRUE(store.set("b", true));
        EXPECT_TRUE(DefaultsDocument::readable(store));
        EXPECT_EQ(store.boolean("b"), true);
        EXPECT_FALSE(store.value("a"));
        EXPECT_EQ(modeOf(store.documentPath()), 0600u);
        const auto aside = setAsideIn(prefs);
        ASSERT_EQ(aside.size(), 1u);
        c.check(home, aside.front());
        // Written afresh: the next write keeps it.
        ASSERT_TRUE(store.set("c", 1));
        EXPECT_EQ(store.boolean("b"), true);
        EXPECT_EQ(setAsideIn(prefs).size(), 1u);
    }
}

TEST(FileUserDefaults, AWriteTheReaderWouldRefuseIsRefusedAndTheDocumentKept) {
    // {"big": "<text>"} written with a two-space indent is 16 bytes more than
    // the text; a value nested n deep makes the document n + 1 deep.
    const std::size_t cap = FileUserDefaults::maxDocumentSize;
    const auto nested = [](int depth) {
        nlohmann::json v = 1;
        for (int i = 0; i < depth; ++i) v = nlohmann::json::array({std::move(v)});
        return v;
    };
    struct Case {
        std::string name;
        nlohmann::json value;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"size at the cap", std::string(cap - 16, 'x'), true},
        {"one byte over the cap", std::string(cap - 15, 'x'), false},
        {"5 MiB", std::string(5 << 20, 'x'), false},
        {"nesting at the bound", nested(FileUserDefaults::maxNesting - 1), true},
        {"one level over the bound", nested(FileUserDefaults::maxNesting), false},
        {"far over the bound", nested(1000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        auto store = FileUserDefaults::application(home.path());
        if (c.value.is_string()) {
            ASSERT_TRUE(store.set("big", "small"));
        } else {
            ASSERT_TRUE(store.set("a", true));
        }
        const std::string before = testing::readFile(store.documentPath());
        EXPECT_EQ(store.set("big", c.value), c.saved);
        if (c.saved) {
            EXPECT_EQ(store.value("big"), c.value);
            EXPECT_LE(fs::file_size(store.documentPath()), cap);
        } else {
            EXPECT_EQ(testing::readFile(store.documentPath()), before);
        }
        // Never wedged: the store still reads and writes.
        EXPECT_TRUE(DefaultsDocument::readable(store));
        ASSERT_TRUE(store.remove("big"));
        EXPECT_FALSE(store.value("big"));
        ASSERT_TRUE(store.set("after", 1));
        EXPECT_EQ(store.integer("after"), 1);
        EXPECT_TRUE(setAsideIn(store.documentPath().parent_path()).empty());
    }
}

TEST(FileUserDefaults, CopiesSetAsideStayFewAndTheSameBytesAreKeptOnce) {
    TempDir home;
    auto store = FileUserDefaults::application(home.path());
    const fs::path prefs = store.documentPath().parent_path();
    fs::create_directories(prefs);
    const auto damageAndWrite = [&](const std::string& text) {
        home.write("Library/Preferences/com.korvanel.tarnu.json", text);
        ASSERT_TRUE(store.set("k", true));
    };
    // The same damage again and again is kept once.
    for (int i = 0; i < 5; ++i) damageAndWrite(R"({"same":)");
    ASSERT_EQ(setAsideIn(prefs).size(), 1u);
    EXPECT_EQ(testing::readFile(setAsideIn(prefs).front()), R"({"same":)");
    EXPECT_EQ(setAsideIn(prefs).front().filename(),
              AsideFiles::digestName("com.korvanel.tarnu.json.bad-", R"({"same":)"));
    // Other damage keeps the newest few, the latest always among them.
    for (int i = 0; i < 20; ++i) {
        const std::string text = "{\"round\":" + std::to_string(i) + ",";
        damageAndWrite(text);
        const auto aside = setAsideIn(prefs);
        EXPECT_LE(aside.size(), AsideFiles::kept);
        bool latest = false;
        for (const auto& p : aside) latest = latest || testing::readFile(p) == text;
        EXPECT_TRUE(latest) << i;
    }
    EXPECT_EQ(setAsideIn(prefs).size(), AsideFiles::kept);
    // Another domain whose name begins with this one's aside names is left.
    auto other = FileUserDefaults::make(home.path(), "com.korvanel.tarnu.json.bad-x");
    ASSERT_TRUE(other && other->set("mine", true));
    damageAndWrite(R"({"more":)");
    EXPECT_EQ(other->boolean("mine"), true);
}

TEST(FileUserDefaults, ADocumentPutInPlaceBeforeTheSetAsideIsKept) {
    const std::string damaged = R"({"a":true,})";
    const std::string damagedName = AsideFiles::digestName("com.korvanel.tarnu.json.bad-", damaged);
    struct Case {
        std::string name;
        unsigned goodMode;  // the lock-less writer's document
        // What is under the damaged bytes' aside name before the write:
        // nothing, a copy of them, or other bytes.
        std::optional<std::string> asideBefore;
    };
    const std::vector<Case> cases = {
        {"private", 0600, std::nullopt},
        {"others may read it", 0644, std::nullopt},
        {"the damaged bytes were kept before", 0600, damaged},
        {"kept before, others may read it", 0644, damaged},
        {"other bytes under their name", 0600, std::string("something else")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        auto store = FileUserDefaults::application(home.path());
        const fs::path prefs = store.documentPath().parent_path();
        home.write("Library/Preferences/com.korvanel.tarnu.json", damaged);
        if (c.asideBefore) home.write("Library/Preferences/" + damagedName, *c.asideBefore);
        // A writer that takes no lock renames a good document into place
        // after the store judged the old one damaged.
        const fs::path good = home.write("Library/Preferences/good.json", R"({"keep":1})", c.goodMode);
        int calls = 0;
        const DefaultsDocument::ScopedBeforeSetAside hook([&] {
            if (calls++ == 0) fs::rename(good, store.documentPath());
        });
        ASSERT_TRUE(store.set("b", true));
        EXPECT_EQ(calls, 1);  // read again: the good document is not set aside
        // Answered from what is there: the good document's keys and the new one.
        EXPECT_EQ(store.integer("keep"), 1);
        EXPECT_EQ(store.boolean("b"), true);
        EXPECT_EQ(modeOf(store.documentPath()), 0600u);
        // Nothing was set aside but what was there before, untouched.
        const auto aside = setAsideIn(prefs);
        ASSERT_EQ(aside.size(), c.asideBefore ? 1u : 0u);
        if (c.asideBefore) {
            EXPECT_EQ(testing::readFile(aside.front()), *c.asideBefore);
        }
        EXPECT_FALSE(DefaultsDocument::unseenSetAside(store));
    }
}

// Whether `temporary` is one of the publisher's files for the document
// itself (not for the word beside it).
bool isDocumentTemporary(const std::string& temporary) {
    const std::string name = fs::path(temporary).filename().string();
    return name.starts_with(".com.korvanel.tarnu.json.") && !name.starts_with(".com.korvanel.tarnu.json.set-aside.");
}

TEST(FileUserDefaults, ADocumentPutInPlaceRightBeforeThePublishIsKept) {
    // A writer that takes no lock renames its document into place after the
    // store decided what it replaces, right before the new document goes
    // in (and, in the last case, a third does so while the second goes
    // back): the store reads again, and no document is lost.
    const std::string damaged = R"({"a":true,})";
    const std::string damagedName = AsideFiles::digestName("com.korvanel.tarnu.json.bad-", damaged);
    struct Case {
        std::string name;
        std::string before;  // the document the store reads first
        bool keptBefore;     // a copy of the damaged bytes is under their name
        bool third;          // another document comes in while the second goes back
        // What the word names afterwards: nothing, the damaged bytes' copy,
        // or the third document kept beside the document.
        enum class Word { none, damaged, third } word;
    };
    const std::vector<Case> cases = {
        {"a good document", R"({"a":1})", false, false, Case::Word::none},
        {"a damaged document, set aside", damaged, false, false, Case::Word::damaged},
        {"a damaged document whose bytes were kept before", damaged, true, false, Case::Word::none},
        {"a good document, twice", R"({"a":1})", false, true, Case::Word::third},
        {"kept before, twice", damaged, true, true, Case::Word::third},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        auto store = FileUserDefaults::application(home.path());
        const fs::path prefs = store.documentPath().parent_path();
        home.write("Library/Preferences/com.korvanel.tarnu.json", c.before);
        if (c.keptBefore) home.write("Library/Preferences/" + damagedName, damaged);
        const fs::path second = home.write("Library/Preferences/second.json", R"({"keep":2})", 0644);
        const fs::path third = home.write("Library/Preferences/third.json", R"({"keep":3})");
        int fills = 0;
        const PrivatePublisher::ScopedAfterFill racer([&](const std::string& temporary) {
            if (isDocumentTemporary(temporary) && fills++ == 0) fs::rename(second, store.documentPath());
        });
        int putBacks = 0;
        const PrivatePublisher::ScopedBeforePutBack putBack([&](const std::string&) {
            if (putBacks++ == 0 && c.third) fs::rename(third, store.documentPath());
        });
        ASSERT_TRUE(store.set("b", true));
        EXPECT_EQ(fills, 2);  // read again once
        EXPECT_EQ(putBacks, c.before == damaged && !c.keptBefore ? 0 : 1);
        // The second document's keys and the new one, private.
        EXPECT_EQ(store.integer("keep"), 2);
        EXPECT_EQ(store.boolean("b"), true);
        EXPECT_FALSE(store.value("a"));
        EXPECT_EQ(modeOf(store.documentPath()), 0600u);
        const auto unseen = DefaultsDocument::unseenSetAside(store);
        switch (c.word) {
            case Case::Word::none:
                EXPECT_FALSE(unseen);
                break;
            case Case::Word::damaged:
                ASSERT_TRUE(unseen);
                EXPECT_EQ(*unseen, damagedName);
                break;
            case Case::Word::third:
                ASSERT_TRUE(unseen);
                EXPECT_EQ(testing::readFile(prefs / *unseen), R"({"keep":3})");
                break;
        }
        // Every document is somewhere: the damaged bytes under their name,
        // the third under a name of its own; no temporary file stays.
        std::set<std::string> aside;
        for (const auto& p : setAsideIn(prefs)) aside.insert(testing::readFile(p));
        std::set<std::string> want;
        if (c.before == damaged) want.insert(damaged);
        if (c.third) want.insert(R"({"keep":3})");
        EXPECT_EQ(aside, want);
        for (const auto& e : fs::directory_iterator(prefs))
            EXPECT_FALSE(e.path().filename().string().ends_with(".tmp") ||
                         e.path().filename().string().ends_with(".swapped"))
                << e.path();
    }
}

TEST(FileUserDefaults, RacingAWriterWithoutTheLockLosesNoDocument) {
    // Real races: a writer that takes no lock renames its document into
    // place as soon as the store's new document is being written (plus a
    // random few steps), so that its rename lands around the store's. Its
    // document must then be in place, merged into the store's, or kept
    // aside; never gone while the store answers success. (A rename of its
    // own that lands after the store's replaces the store's document, which
    // is that writer's doing and is not counted.)
    const std::string damaged = R"({"a":true,})";
    constexpr int rounds = 300;
    TempDir home;
    auto store = FileUserDefaults::application(home.path());
    const fs::path prefs = store.documentPath().parent_path();
    ASSERT_TRUE(store.set("start", true));
    std::uint32_t seed = 93;
    int lost = 0;
    int races = 0;  // rounds whose rename landed while the store wrote
    for (int round = 0; round < rounds; ++round) {
        // The store reads a good document, a damaged one (set aside), or a
        // damaged one whose bytes are kept already (from the rounds before).
        const int shape = round % 3;
        home.write("Library/Preferences/com.korvanel.tarnu.json",
                   shape == 0 ? R"({"r":)" + std::to_string(round) + "}" : damaged);
        const std::string mine = R"({"w":)" + std::to_string(round) + "}";
        const fs::path staged = home.write("Library/Preferences/w.json", mine);
        seed = seed * 1664525u + 1013904223u;
        const std::uint32_t spin = (seed >> 8) % 20000;
        std::atomic<bool> go = false;
        std::atomic<bool> done = false;
        bool during = false;
        std::thread writer([&] {
            while (!go.load()) {
            }
            // As soon as a temporary file of the document shows, the store
            // is between its read and its publish (a short-lived one may be
            // missed: the store then ends first).
            for (bool seen = false; !seen && !done.load();) {
                for (const auto& e : fs::directory_iterator(prefs))
                    if (isDocumentTemporary(e.path().string())) seen = true;
            }
            std::atomic<std::uint32_t> steps = 0;
            while (steps.fetch_add(1, std::memory_order_relaxed) < spin) {
            }
            fs::rename(staged, store.documentPath());
            during = !done.load();
        });
        go = true;
        const bool saved = store.set("b", round);
        done = true;
        writer.join();
        races += during ? 1 : 0;
        // Where the writer's document may be: in place (merged or not), or
        // kept beside it.
        bool found = store.integer("w") == round;
        for (const auto& e : fs::directory_iterator(prefs)) {
            const std::string name = e.path().filename().string();
            if (!e.is_regular_file() || name == "w.json" || name.ends_with(".lock")) continue;
            if (name.starts_with("com.korvanel.tarnu.json.bad-") || name.ends_with(".swapped"))
                found = found || testing::readFile(e.path()) == mine;
        }
        if (!found) ++lost;
        EXPECT_TRUE(found) << "round " << round << (saved ? ", saved" : ", not saved");
        // Tidy what the round kept, so that the next starts as the others.
        for (const auto& e : fs::directory_iterator(prefs)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("com.korvanel.tarnu.json.bad-") && testing::readFile(e.path()) != damaged)
                fs::remove(e.path());
        }
        DefaultsDocument::markSetAsideSeen(store);
    }
    EXPECT_EQ(lost, 0);
    RecordProperty("races", races);
}

TEST(FileUserDefaults, DamagedBytesAreSetAsideUnderTheirNameOnlyWhenWhatIsThereHoldsThem) {
    const std::string damaged = R"({"a":true,})";
    const std::string name = AsideFiles::digestName("com.korvanel.tarnu.json.bad-", damaged);
    struct Case {
        std::string name;
        std::function<void(TempDir& home, const fs::path& entry)> place;
        bool keptUnderTheirName;  // else under a name of their own
    };
    const std::vector<Case> cases = {
        {"a copy of them", [&](TempDir& home, const fs::path&) { home.write("Library/Preferences/" + name, damaged); },
         true},
        {"other bytes", [&](TempDir& home, const fs::path&) { home.write("Library/Preferences/" + name, "x"); },
         false},
        {"a link to a copy",
         [&](TempDir& home, const fs::path& entry) { fs::create_symlink(home.write("copy", damaged), entry); }, false},
        {"a folder", [](TempDir&, const fs::path& entry) { fs::create_directory(entry); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        auto store = FileUserDefaults::application(home.path());
        const fs::path prefs = store.documentPath().parent_path();
        home.write("Library/Preferences/com.korvanel.tarnu.json", damaged);
        c.place(home, prefs / name);
        ASSERT_TRUE(store.set("b", true));
        EXPECT_EQ(store.boolean("b"), true);
        // The damaged bytes are kept somewhere, and the set-aside says where.
        const auto unseen = DefaultsDocument::unseenSetAside(store);
        ASSERT_TRUE(unseen);
        EXPECT_EQ(*unseen == name, c.keptUnderTheirName);
        EXPECT_EQ(testing::readFile(prefs / *unseen), damaged);
        if (!c.keptUnderTheirName) {
            EXPECT_EQ(setAsideIn(prefs).size(), 2u);
        }
    }
}

TEST(FileUserDefaults, AFileWhereTheFolderShouldBeFailsTheWrite) {
    TempDir home;
    home.write("Library", "a file");
    auto store = FileUserDefaults::application(home.path());
    EXPECT_FALSE(store.set("a", 1));
    EXPECT_FALSE(store.value("a"));
}

TEST(MemoryUserDefaults, StartsFromADocument) {
    const MemoryUserDefaults store(nlohmann::json{{"a", true}, {"b", "x"}});
    EXPECT_EQ(store.boolean("a"), true);
    EXPECT_EQ(store.string("b"), "x");
    EXPECT_FALSE(MemoryUserDefaults(nlohmann::json::array({1})).value("0"));
}

}  // namespace
}  // namespace tarnu
