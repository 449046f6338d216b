#include "platform/fs_event_stream.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/fs_event_records.h"

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using Flags = FileSystemEventStream::EventFlags;
using tarnu::testing::TempDir;

// What the callback received; the kernel delivers on the stream's thread.
struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::uint32_t>> events;
    std::vector<std::uint64_t> ids;

    static void callback(const FileSystemEventStream*, void* info, std::size_t count, const void* paths,
                         const std::uint32_t flags[], const std::uint64_t ids[]) {
        auto* self = static_cast<Received*>(info);
        const auto& texts = *static_cast<const std::vector<std::string>*>(paths);
        std::lock_guard guard(self->mutex);
        for (std::size_t i = 0; i < count; ++i) {
            self->events.emplace_back(texts[i], flags[i]);
            self->ids.push_back(ids[i]);
        }
        self->cv.notify_all();
    }
    // Until an event for `path` carries every bit of `flags` (any event for
    // it when `flags` is 0), at most five seconds.
    bool waitFor(const std::string& path, std::uint32_t flags) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] {
            for (const auto& [p, f] : events)
                if (p == path && (f & flags) == flags) return true;
            return false;
        });
    }
    bool named(const std::string& path) {
        std::lock_guard lock(mutex);
        for (const auto& [p, f] : events)
            if (p == path) return true;
        return false;
    }
};

FileSystemEventStream* started(const fs::path& root, Received& received, std::uint32_t flags) {
    FileSystemEventStream::Context context{&received};
    auto* stream = FileSystemEventStream::create(nullptr, &Received::callback, &context, {root.string()},
                                                 FileSystemEventStream::sinceNow, 0.01,
                                                 FileSystemEventStream::CreateFlags::textObjects | flags);
    if (stream == nullptr) return nullptr;
    stream->setQueue([](std::function<void()> job) { job(); });
    if (!stream->start()) {
        FileSystemEventStream::release(stream);
        return nullptr;
    }
    return stream;
}

TEST(FileSystemEventStream, ReportsEventsBelowItsRootsAlsoInNewFolders) {
    TempDir temp;
    fs::create_directories(temp / "root" / "old");
    Received received;
    FileSystemEventStream::Context context{&received};
    auto* stream = FileSystemEventStream::create(nullptr, &Received::callback, &context, {(temp / "root").string()},
                                                 FileSystemEventStream::sinceNow, 0.01,
                                                 FileSystemEventStream::CreateFlags::textObjects);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->start()) << "no queue yet";
    stream->setQueue([](std::function<void()> job) { job(); });
    ASSERT_TRUE(stream->start());

    // Folder-level: a file's change names its folder.
    std::ofstream(temp / "root" / "old" / "f") << "x";
    EXPECT_TRUE(received.waitFor((temp / "root" / "old").string(), 0));
    fs::create_directories(temp / "root" / "new");
    EXPECT_TRUE(received.waitFor((temp / "root" / "new").string(), Flags::itemCreated | Flags::itemIsDir));
    std::ofstream(temp / "root" / "new" / "g") << "y";
    fs::remove(temp / "root" / "old" / "f");
    fs::create_directories(temp / "root" / "new" / "deeper");
    EXPECT_TRUE(received.waitFor((temp / "root" / "new" / "deeper").string(), Flags::itemIsDir));
    EXPECT_FALSE(received.named((temp / "root" / "new" / "g").string()));
    EXPECT_FALSE(received.named((temp / "root" / "old" / "f").string()));

    stream->stop();
    stream->invalidate();
    {
        std::lock_guard guard(received.mutex);
        for (std::size_t i = 1; i < received.ids.size(); ++i) EXPECT_LT(received.ids[i - 1], received.ids[i]);
    }
    FileSystemEventStream::release(stream);
}

TEST(FileSystemEventStream, ALinkPlacedInAWatchedFolderNamesTheFolder) {
    TempDir temp;
    fs::create_directories(temp / "root");
    fs::create_directories(temp / "elsewhere" / "proj");
    struct Case {
        const char* name;
        std::uint32_t flags;
        // The path of the link's event: the folder, or the link itself
        // when file events were asked for.
        bool namesLink;
    };
    const std::vector<Case> cases = {
        {"folder-level", FileSystemEventStream::CreateFlags::none, false},
        {"file events", FileSystemEventStream::CreateFlags::fileEvents, true},
    };
    for (const auto& c : cases) {
        const fs::path link = temp / "root" / (std::string("link-") + (c.namesLink ? "f" : "d"));
        Received received;
        auto* stream = started(temp / "root", received, c.flags);
        ASSERT_NE(stream, nullptr) << c.name;
        fs::create_directory_symlink(temp / "elsewhere" / "proj", link);
        // A folder made afterwards marks the end of the link's events.
        fs::create_directories(temp / "root" / (std::string("mark-") + c.name));
        EXPECT_TRUE(received.waitFor((temp / "root" / (std::string("mark-") + c.name)).string(), Flags::itemIsDir));
        EXPECT_EQ(received.named(link.string()), c.namesLink) << c.name;
        if (!c.namesLink) {
            EXPECT_TRUE(received.named((temp / "root").string())) << c.name;
        }
        FileSystemEventStream::release(stream);
    }
}

// Refuses the third watch, and every one after it, as a full watch table does.
std::atomic<int> watchCalls{0};
int failingFromTheThird(int fd, const char* path, std::uint32_t mask) {
    if (++watchCalls >= 3) {
        errno = ENOSPC;
        return -1;
    }
    return ::inotify_add_watch(fd, path, mask);
}

TEST(FileSystemEventStream, AFolderBeyondTheWatchLimitIsReported) {
    TempDir temp;
    fs::create_directories(temp / "root" / "a");
    const FileSystemEventStream::WatchCallOverride limit(&failingFromTheThird);
    watchCalls = 0;
    Received received;
    auto* stream = started(temp / "root", received, FileSystemEventStream::CreateFlags::none);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(watchCalls, 2) << "the root and a";
    fs::create_directories(temp / "root" / "b" / "c");
    EXPECT_TRUE(received.waitFor((temp / "root" / "b").string(),
                                 Flags::itemCreated | Flags::mustScanSubDirs | Flags::notWatched));
    FileSystemEventStream::release(stream);

    // At creation the limit fails the stream, and says which limit it was.
    watchCalls = 0;
    Received none;
    EXPECT_EQ(started(temp / "root", none, FileSystemEventStream::CreateFlags::none), nullptr);
    EXPECT_EQ(FileSystemEventStream::takeCreationError(), ENOSPC);
    EXPECT_TRUE(FileSystemEventStream::watchLimitText(ENOSPC).starts_with("fs.inotify.max_user_watches="));
    EXPECT_EQ(FileSystemEventStream::watchLimitText(ENOMEM), "kernel memory");
    EXPECT_EQ(FileSystemEventStream::watchLimitText(ENOENT), "");
}

TEST(FileSystemEventStream, AMissingRootIsNoFailure) {
    TempDir temp;
    Received received;
    FileSystemEventStream::Context context{&received};
    auto* stream = FileSystemEventStream::create(nullptr, &Received::callback, &context, {(temp / "absent").string()},
                                                 FileSystemEventStream::sinceNow, 1.0, 0);
    ASSERT_NE(stream, nullptr);
    FileSystemEventStream::release(stream);
    EXPECT_EQ(FileSystemEventStream::create(nullptr, nullptr, &context, {temp.path().string()},
                                            FileSystemEventStream::sinceNow, 1.0, 0),
              nullptr)
        << "no callback";
}

// One record as the kernel writes it, its name padded with NULs to `field`
// bytes (the name's length and one NUL when 0).
std::string record(int wd, std::uint32_t mask, std::string_view name = {}, std::size_t field = 0) {
    if (!name.empty() && field == 0) field = name.size() + 1;
    inotify_event header{};
    header.wd = wd;
    header.mask = mask;
    header.len = static_cast<std::uint32_t>(field);
    std::string bytes(sizeof header, '\0');
    std::memcpy(bytes.data(), &header, sizeof header);
    std::string padded(name);
    padded.resize(std::max(field, name.size()), '\0');
    return bytes + padded;
}

TEST(FileSystemEventRecords, ARecordThatRunsPastTheReadEndsTheWalk) {
    std::string header(sizeof(inotify_event), '\0');
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> names;  // of the records read, in order
    };
    const std::vector<Case> cases = {
        {"padded names", record(1, IN_MODIFY, "a.txt", 16) + record(1, IN_CREATE, "b", 32), {"a.txt", "b"}},
        {"no name", record(1, IN_DELETE_SELF) + record(1, IN_IGNORED), {"", ""}},
        {"a name that claims more than was read",
         record(1, IN_MODIFY, "ok") + record(1, IN_MODIFY, "short", 64).substr(0, sizeof(inotify_event) + 5),
         {"ok"}},
        {"half a header after a record", record(1, IN_MODIFY, "ok") + header.substr(0, 6), {"ok"}},
        {"a name without its NUL", record(1, IN_CREATE, "abcd", 4) + record(2, IN_MODIFY, "next"), {"abcd", "next"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        // Read at an odd address: the bytes need not be aligned for the header.
        const std::string shifted = "x" + c.bytes;
        fs_events::forEachRecord(std::string_view(shifted).substr(1),
                                 [&](const fs_events::Record& r) { names.emplace_back(r.name); });
        EXPECT_EQ(names, c.names) << c.name;
    }
}

TEST(FileSystemEventRecords, OneBatchNamesTheWatchedFoldersForOneOverflowOnly) {
    fs_events::Collector collector(FileSystemEventStream::CreateFlags::none);
    for (int wd = 1; wd <= 50; ++wd) collector.watched(wd, "/w/" + std::to_string(wd));
    fs_events::Batch batch;
    for (int i = 0; i < 100; ++i) collector.collect({.wd = -1, .mask = IN_Q_OVERFLOW, .name = {}}, batch);
    ASSERT_EQ(batch.paths.size(), 50u);
    for (const auto flags : batch.flags) EXPECT_EQ(flags, Flags::mustScanSubDirs);
    // The next batch reports an overflow again.
    fs_events::Batch next;
    collector.collect({.wd = -1, .mask = IN_Q_OVERFLOW, .name = {}}, next);
    EXPECT_EQ(next.paths.size(), 50u);
    EXPECT_EQ(next.ids.front(), 51u);
}

}  // namespace
}  // namespace tarnu
