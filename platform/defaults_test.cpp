#include "platform/defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <thread>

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

        // The new document is whole; a second write sets nothing more aside.
        ASSERT_TRUE(store.set("c", 1));
        EXPECT_EQ(store.boolean("b"), true);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(prefs)) ++files;
        EXPECT_EQ(files, 2u + aside.size());  // the document, its lock, what was set aside
    }
}

TEST(FileUserDefaults, ADamagedDocumentThatCannotBeSetAsideIsNotOverwritten) {
    TempDir home;
    auto store = FileUserDefaults::application(home.path());
    const fs::path prefs = store.documentPath().parent_path();
    fs::create_directories(prefs);
    const std::string text = R"({"a":true,})";
    home.write("Library/Preferences/com.korvanel.tarnu.json", text);
    // The lock exists already, so only the rename needs the folder writable.
    { std::ofstream(store.lockPath()).put('\n'); }
    fs::permissions(prefs, fs::perms::owner_read | fs::perms::owner_exec);
    const bool saved = store.set("b", true);
    fs::permissions(prefs, fs::perms::owner_all);
    EXPECT_FALSE(saved);
    EXPECT_EQ(testing::readFile(store.documentPath()), text);
}

TEST(FileUserDefaults, AnUnreadableDocumentIsNeitherReadNorOverwritten) {
    TempDir home;
    auto store = FileUserDefaults::application(home.path());
    const fs::path prefs = store.documentPath().parent_path();
    fs::create_directories(prefs);

    // A link in place of the document is not followed.
    const fs::path elsewhere = home.write("elsewhere.json", R"({"a":true})");
    fs::create_symlink(elsewhere, store.documentPath());
    EXPECT_FALSE(store.value("a"));
    EXPECT_FALSE(store.set("b", true));
    EXPECT_EQ(testing::readFile(elsewhere), R"({"a":true})");
    EXPECT_TRUE(fs::is_symlink(store.documentPath()));
    fs::remove(store.documentPath());

    // Neither is a document over the size cap.
    std::string big = "{\"a\":\"" + std::string(FileUserDefaults::maxDocumentSize, 'x') + "\"}";
    home.write("Library/Preferences/com.korvanel.tarnu.json", big);
    EXPECT_FALSE(store.value("a"));
    EXPECT_FALSE(store.set("b", true));
    EXPECT_EQ(fs::file_size(store.documentPath()), big.size());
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
