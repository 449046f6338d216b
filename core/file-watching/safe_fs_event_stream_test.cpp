#include "core/file-watching/safe_fs_event_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/log.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace std::string_literals;

// A callback to pass where one is required; no test relies on it being called.
void ignore(const FileSystemEventStream*, void*, std::size_t, const void*, const std::uint32_t[],
            const std::uint64_t[]) {}

// A creation that records what reached it and answers `answer`.
struct Recorder {
    int calls = 0;
    std::vector<std::string> roots;
    std::uint64_t since = 0;
    double latency = 0;
    std::uint32_t flags = 0;
    const FileSystemEventStream::Context* context = nullptr;
    // Null by default, so a recorder plays a failed creation unless a test sets it.
    FileSystemEventStream* answer = nullptr;

    // The returned function holds a pointer to this recorder, which must therefore outlive every
    // call made through it.
    SafeFSEventStream::Creator creator() {
        return [this](const void*, FileSystemEventStream::Callback, const FileSystemEventStream::Context* c,
                      const std::vector<std::string>& r, std::uint64_t s, double l, std::uint32_t f) {
            ++calls;
            roots = r;
            since = s;
            latency = l;
            flags = f;
            context = c;
            return answer;
        };
    }
};

// Besides collecting the texts, checks that each captured entry is an error in the expected
// category, so callers need to compare only messages.
std::vector<std::string> messages(const log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& e : capture.entries()) {
        EXPECT_EQ(e.category, "folder-stream");
        EXPECT_EQ(e.level, log::Level::error);
        out.push_back(e.message);
    }
    return out;
}

TEST(SafeFSEventStream, RefusesRootsTheServiceCannotTake) {
    struct Case {
        const char* name;
        std::vector<std::string> roots;
        std::string message;
    };
    // The roots with a NUL use the `s` suffix because a plain literal would be cut at that byte on
    // conversion to a string. The long root has 1 + 1022 + 1 = 1024 bytes, one too many once its
    // terminating NUL is added. The root that is no text is found before summaries exist, hence
    // the empty list.
    const Case cases[] = {
        {"a NUL in a root of 5 bytes", {"/a\0bc"s}, "folder stream embeddedNUL root_bytes_nul=5:1"},
        {"two roots", {"/tmp", "/x\0y"s}, "folder stream embeddedNUL root_bytes_nul=4:0,4:1"},
        {"too long for the buffer", {"/ok", "/" + std::string(1022, 'a') + "b"},
         "folder stream unrepresentablePath root_bytes_nul=3:0,1024:0"},
        {"no text", {"/tmp", "/\xff\xfe"}, "folder stream unrepresentablePath root_bytes_nul="},
    };
    for (const auto& c : cases) {
        log::Capture capture;
        Recorder recorder;
        EXPECT_EQ(SafeFSEventStream::create(recorder.creator(), nullptr, ignore, nullptr, c.roots,
                                            FileSystemEventStream::sinceNow, 1.0, 0),
                  nullptr)
            << c.name;
        // A refused root must stop the call before the creation is reached.
        EXPECT_EQ(recorder.calls, 0) << c.name;
        EXPECT_EQ(messages(capture), std::vector<std::string>{c.message}) << c.name;
    }
}

TEST(SafeFSEventStream, TheLongestRootThatFitsIsHandedOnUnchanged) {
    log::Capture capture;
    Recorder recorder;
    FileSystemEventStream::Context context{&recorder};
    // 1 + 1022 = 1023 bytes, which with the terminating NUL fills the 1024 exactly.
    const std::vector<std::string> roots = {"/" + std::string(1022, 'a'), "/tmp"};
    SafeFSEventStream::create(recorder.creator(), nullptr, ignore, &context, roots, 42, 0.25,
                              FileSystemEventStream::CreateFlags::textObjects);
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_EQ(recorder.roots, roots);
    EXPECT_EQ(recorder.since, 42u);
    EXPECT_EQ(recorder.latency, 0.25);
    EXPECT_EQ(recorder.flags, FileSystemEventStream::CreateFlags::textObjects);
    EXPECT_EQ(recorder.context, &context);
    // The recorder answers null, so even these accepted roots end in the line for a failed
    // creation.
    EXPECT_EQ(messages(capture), std::vector<std::string>{"folder stream creationFailed root_bytes_nul=1023:0,4:0"});
}

TEST(SafeFSEventStream, AStreamIsTheAnswerWithoutALogLine) {
    tarnu::testing::TempDir temp;
    log::Capture capture;
    auto* stream = SafeFSEventStream::create(nullptr, ignore, nullptr, {temp.path().string()},
                                             FileSystemEventStream::sinceNow, 1.0, 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(capture.entries().empty());
    // The stream belongs to the caller, so the test has to release it.
    FileSystemEventStream::release(stream);
}

TEST(SafeFSEventStream, AFailedCreationGivesAClosedStandardInputDevNull) {
    // Keeps a second descriptor for the real standard input, to put it back later. The test needs
    // standard input open at the start, as `dup` fails otherwise.
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    log::Capture capture;
    Recorder recorder;
    EXPECT_EQ(SafeFSEventStream::create(recorder.creator(), nullptr, ignore, nullptr, {"/tmp"},
                                        FileSystemEventStream::sinceNow, 1.0, 0),
              nullptr);
    struct stat st {};
    // Looked at before the restore below, which would hide what the failed creation left at
    // descriptor 0.
    const bool open = ::fstat(0, &st) == 0;
    struct stat null {};
    ::stat("/dev/null", &null);
    // Takes the lowest free descriptor while the replacement is still in place; were 0 still
    // closed, this would get 0.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(saved, 0);
    ::close(saved);
    // Asserted only after the restore, so that a failure here cannot leave later tests without
    // standard input.
    ASSERT_TRUE(open);
    // Equal device numbers show that descriptor 0 now refers to the null device.
    EXPECT_EQ(st.st_rdev, null.st_rdev);
    EXPECT_GT(probe, 2) << "no stray descriptor was left";
    ::close(probe);
    EXPECT_EQ(messages(capture), std::vector<std::string>{"folder stream creationFailed root_bytes_nul=4:0"});

    // With standard input open, nothing is opened.
    const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(before);
    SafeFSEventStream::create(recorder.creator(), nullptr, ignore, nullptr, {"/tmp"}, FileSystemEventStream::sinceNow,
                              1.0, 0);
    const int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Both opens get the lowest free number, so equal numbers show that the failed creation in
    // between left no descriptor open.
    EXPECT_EQ(after, before);
    ::close(after);
}

}  // namespace
}  // namespace tarnu
