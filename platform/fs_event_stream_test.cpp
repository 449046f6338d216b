#include "platform/fs_event_stream.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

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
    bool waitFor(const std::string& path, std::uint32_t flag) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] {
            for (const auto& [p, f] : events)
                if (p == path && (f & flag)) return true;
            return false;
        });
    }
};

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

    std::ofstream(temp / "root" / "old" / "f") << "x";
    EXPECT_TRUE(received.waitFor((temp / "root" / "old" / "f").string(), Flags::itemCreated));
    fs::create_directories(temp / "root" / "new");
    EXPECT_TRUE(received.waitFor((temp / "root" / "new").string(), Flags::itemIsDir));
    std::ofstream(temp / "root" / "new" / "g") << "y";
    EXPECT_TRUE(received.waitFor((temp / "root" / "new" / "g").string(), Flags::itemCreated));
    fs::remove(temp / "root" / "old" / "f");
    EXPECT_TRUE(received.waitFor((temp / "root" / "old" / "f").string(), Flags::itemRemoved));

    stream->stop();
    stream->invalidate();
    {
        std::lock_guard guard(received.mutex);
        for (std::size_t i = 1; i < received.ids.size(); ++i) EXPECT_LT(received.ids[i - 1], received.ids[i]);
    }
    FileSystemEventStream::release(stream);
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

}  // namespace
}  // namespace tarnu
