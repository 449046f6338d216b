/*
 * Exercises the system's vnode service on real files and folders in a temporary directory, and the
 * fake service on its own table of files. A test opens a source through the fixture, changes the
 * file system, and then waits on the recorder, which the service's thread fills through the
 * handler. Since delivery is asynchronous, the checks wait for wanted bits and compare the union
 * of what came, not the order or number of events. The sources are locals of the tests, so they
 * end before the fixture's service and recorder do.
 */
#include "platform/vnode_watch.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using tarnu::testing::TempDir;

// Collects the events of one source; waits for them in real time, since the
// kernel delivers them on the service's thread.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<unsigned> events;

    // The handler keeps a bare pointer to this recorder, so the recorder has to outlive each
    // source that was given the handler.
    VnodeService::Handler handler() {
        return [this](unsigned e) {
            std::lock_guard guard(mutex);
            events.push_back(e);
            cv.notify_all();
        };
    }
    // The union of what arrived until `wanted` is among it (or 3 s passed).
    unsigned waitFor(unsigned wanted) {
        // A timeout is not reported as such: the union so far is returned either way, and the
        // caller's comparison fails on the missing bits.
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(3), [&] { return (all() & wanted) == wanted; });
        return all();
    }
    // Takes no lock itself, because waitFor calls it with the mutex held and a std::mutex can't be
    // locked twice by one thread.
    unsigned all() const {
        unsigned u = 0;
        for (auto e : events) u |= e;
        return u;
    }
    void clear() {
        std::lock_guard guard(mutex);
        events.clear();
    }
};

constexpr unsigned fileEvents = VnodeEvents::write | VnodeEvents::extend | VnodeEvents::delete_ | VnodeEvents::rename;
constexpr unsigned folderEvents = VnodeEvents::write | VnodeEvents::delete_ | VnodeEvents::rename;

// The temporary stream is closed at the end of the statement, so the text has reached the file
// when this returns.
void append(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::app) << text; }

struct InotifyTest : ::testing::Test {
    TempDir temp;
    std::unique_ptr<VnodeService> service = VnodeService::makeSystem();
    Recorder recorder;

    // Uses EXPECT since the ASSERT macros need a function that returns void. A failed open
    // therefore comes back as null, and the tests assert the pointer before they go on.
    std::unique_ptr<VnodeSource> watch(const fs::path& p, unsigned events) {
        auto opened = service->watch(p, events, recorder.handler());
        EXPECT_TRUE(opened) << p;
        return opened ? std::move(*opened) : nullptr;
    }
};

TEST_F(InotifyTest, FileEventsAreReported) {
    // With a second hard link the node outlives an unlink or a rename over
    // its name: the name's folder reports those.
    const struct {
        const char* what;
        std::function<void(const fs::path& file, const fs::path& dir)> change;
        unsigned expected;
        unsigned expectedWithALink;
    } cases[] = {
        {"append", [](const fs::path& f, const fs::path&) { append(f, "more"); }, VnodeEvents::extend,
         VnodeEvents::extend},
        {"write in place", [](const fs::path& f, const fs::path&) {
             std::fstream s(f, std::ios::in | std::ios::out);
             s << "X";
         }, VnodeEvents::write, VnodeEvents::write},
        {"unlink", [](const fs::path& f, const fs::path&) { fs::remove(f); }, VnodeEvents::delete_,
         VnodeEvents::delete_},
        {"renamed over", [](const fs::path& f, const fs::path& d) {
             std::ofstream(d / "new") << "new";
             fs::rename(d / "new", f);
         }, VnodeEvents::delete_, VnodeEvents::rename},
        {"moved away", [](const fs::path& f, const fs::path& d) { fs::rename(f, d / "moved"); }, VnodeEvents::rename,
         VnodeEvents::rename},
    };
    for (const bool linked : {false, true}) {
        for (const auto& c : cases) {
            // Each of the ten runs gets a folder of its own, so that files left by one case, such
            // as "moved", can't affect the next.
            const fs::path dir = temp / (std::string(c.what) + (linked ? " linked" : ""));
            fs::create_directories(dir);
            const fs::path file = dir / "f";
            std::ofstream(file) << "content";
            if (linked) fs::create_hard_link(file, dir / "second name");
            auto source = watch(file, fileEvents);
            ASSERT_TRUE(source);
            // The recorder is shared by the runs. Without this, the delete_ left by "unlink" would
            // satisfy the wait of "renamed over" before its change was seen.
            recorder.clear();
            c.change(file, dir);
            const unsigned expected = linked ? c.expectedWithALink : c.expected;
            // Masked with the expected bits, so further events that come with the change, such as
            // a write beside an extend, don't fail the case.
            EXPECT_EQ(recorder.waitFor(expected) & expected, expected) << c.what << (linked ? " (linked)" : "");
        }
    }
}

TEST_F(InotifyTest, TheNameWatchIgnoresOtherEntriesOfTheFolder) {
    const fs::path file = temp.write("f", "abc");
    auto source = watch(file, fileEvents);
    ASSERT_TRUE(source);
    temp.write("other", "x");
    fs::rename(temp / "other", temp / "other2");
    fs::remove(temp / "other2");
    append(file, "!");  // a marker: everything before it has been delivered
    // Compares the whole union, unlike the masked checks elsewhere: a delete_ or rename caused by
    // the other entries would show up here as an extra bit.
    EXPECT_EQ(recorder.waitFor(VnodeEvents::extend), VnodeEvents::extend);
}

TEST_F(InotifyTest, OpenedStampIsTheNodeChecked) {
    const fs::path file = temp.write("f", "abc");
    auto source = watch(file, fileEvents);
    ASSERT_TRUE(source);
    // Nothing touches the file between the open and this stat, so both must describe the same node
    // in the same state; "abc" gives the size 3.
    EXPECT_EQ(source->opened(), service->stat(file));
    EXPECT_EQ(source->opened().size, 3);
}

TEST_F(InotifyTest, FolderEvents) {
    const fs::path dir = temp / "d";
    fs::create_directories(dir);
    auto source = watch(dir, folderEvents);
    ASSERT_TRUE(source);
    std::ofstream(dir / "entry") << "x";
    EXPECT_TRUE(recorder.waitFor(VnodeEvents::write) & VnodeEvents::write);
    // fs::remove deletes a folder only when it is empty, so the entry has to go first.
    fs::remove(dir / "entry");
    recorder.clear();
    // A folder that is removed is reported, though we watch it.
    fs::remove(dir);
    EXPECT_TRUE(recorder.waitFor(VnodeEvents::delete_) & VnodeEvents::delete_);

    fs::create_directories(temp / "e");
    auto moved = watch(temp / "e", folderEvents);
    // Drops what the first folder reported, since both sources feed the same recorder.
    recorder.clear();
    fs::rename(temp / "e", temp / "e2");
    EXPECT_TRUE(recorder.waitFor(VnodeEvents::rename) & VnodeEvents::rename);
}

TEST_F(InotifyTest, TwoSourcesOnOneNodeAreIndependent) {
    const fs::path file = temp.write("f", "abc");
    // Declared before the sources, so it is destroyed after the one that calls into it.
    Recorder second;
    auto a = watch(file, fileEvents);
    auto b = service->watch(file, fileEvents, second.handler());
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    a.reset();  // cancelling one leaves the other watching
    append(file, "d");
    EXPECT_TRUE(second.waitFor(VnodeEvents::extend) & VnodeEvents::extend);
    // Read only after the second source has reported the append, so the change has already been
    // through the service by now.
    EXPECT_EQ(recorder.all(), 0u);
}

TEST_F(InotifyTest, OpenFailuresAndExistence) {
    EXPECT_EQ(service->watch(temp / "missing", fileEvents, recorder.handler()).error(),
              VnodeService::OpenError::openFailed);
    EXPECT_FALSE(service->exists(temp / "missing"));
    const fs::path file = temp.write("f", "abc");
    // A path that leads through a regular file fails with another error than a missing name, yet
    // has to count as absent too.
    EXPECT_FALSE(service->exists(file / "below a file"));  // ENOTDIR
    EXPECT_TRUE(service->exists(file));
    EXPECT_FALSE(service->stat(temp / "missing"));

    // The skip leaves the test body here; the checks above have already run and still count.
    if (tarnu::testing::bypassesFilePermissions()) GTEST_SKIP() << "permissions are not enforced";
    const fs::path locked = temp.write("locked", "abc", 0000);
    EXPECT_FALSE(service->watch(locked, fileEvents, recorder.handler()));
    // Mode 0000 stops the file from being opened, but looking up its name needs only access to the
    // folders above it.
    EXPECT_TRUE(service->exists(locked));
}

TEST(FakeVnodeService, OpensWhatTheTableHolds) {
    auto files = std::make_shared<FakeVnodeService::Files>();
    FakeVnodeService fake(files);
    files->put("/a", FileStamp{.device = 1, .inode = 2});
    // "/b" is in the table and also marked unopenable, while "/c" is in neither, so the two
    // failing opens below have different causes.
    files->unopenable.insert("/b");
    files->put("/b", FileStamp{.inode = 3});
    std::vector<unsigned> got;
    auto source = fake.watch("/a", VnodeEvents::write, [&](unsigned e) { got.push_back(e); });
    ASSERT_TRUE(source);
    EXPECT_EQ((*source)->opened().inode, 2u);
    EXPECT_FALSE(fake.watch("/b", VnodeEvents::write, {}));
    EXPECT_FALSE(fake.watch("/c", VnodeEvents::write, {}));
    // The fake passes on only the bits the source asked for: write and rename are fired, write
    // arrives. With rename alone nothing is left, so no source is counted.
    EXPECT_EQ(files->fire("/a", VnodeEvents::write | VnodeEvents::rename), 1);
    EXPECT_EQ(files->fire("/a", VnodeEvents::rename), 0);
    EXPECT_EQ(got, std::vector<unsigned>{VnodeEvents::write});
    // Resets the pointer inside the expected value, which ends the source and takes it off the
    // live count.
    source->reset();
    EXPECT_EQ(files->liveCount(), 0u);
}

}  // namespace
}  // namespace tarnu
