/*
 * Runs the start-up sequence against a fake kernel, and the descriptor listing against the real
 * one as well. FakeBoot keeps a set of open descriptors and a map of their file identities, which
 * its open, dup2 and close calls update together, so a test can inspect the state that start
 * leaves behind. Tests set its public fields beforehand to pick the answer that goes wrong. Its
 * counters and lists record what the sequence asked for.
 */
#include "helperboot/helper_boot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unistd.h>

namespace tarnu {
namespace {

// A kernel with a descriptor table of its own.
class FakeBoot : public BootSystem {
public:
    // Descriptor 7 stands for one inherited from the parent, which start has to close.
    std::set<int> open{0, 1, 2, 7};
    std::int32_t setResult = 0;
    // Independent of setCoreLimitZero, so a test can let the setting succeed and the reading back
    // disagree.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> limit{{0, 0}};
    // Descriptors whose close fails and which stay in the open set.
    std::set<int> unclosable;
    // Replaces the listing when set: the answer for the n-th call.
    std::function<std::int32_t(int call, std::vector<DescriptorRecord>&)> listing;
    std::optional<FileID> fresh;  // the identity of a fresh /dev/null when set
    bool sandboxOK = true;
    int listCalls = 0;
    int dupCalls = 0;
    std::vector<int> closed;
    std::string profile;

    // Device, inode and rdev that each descriptor from openDevNull gets, unless `fresh` overrides
    // them.
    const FileID null{5, 100, 259};

    std::int32_t setCoreLimitZero() override { return setResult; }
    std::optional<std::pair<std::uint64_t, std::uint64_t>> coreLimit() override { return limit; }
    std::int32_t listDescriptors(std::vector<DescriptorRecord>& records) override {
        int call = listCalls++;
        if (listing) return listing(call, records);
        if (records.empty()) return static_cast<std::int32_t>(open.size() * 8);
        std::size_t i = 0;
        for (int fd : open) {
            if (i == records.size()) break;
            records[i++] = {fd, 1};
        }
        return static_cast<std::int32_t>(i * 8);
    }
    std::int32_t close(int fd) override {
        // Recorded before the outcome is known, so the list also holds closes that failed.
        closed.push_back(fd);
        if (unclosable.contains(fd) || !open.contains(fd)) return -1;
        open.erase(fd);
        files.erase(fd);
        return 0;
    }
    int openDevNull() override {
        // Picks the lowest free number as the kernel does; the tests with descriptor 0, 1 or 2
        // closed depend on it.
        int fd = 0;
        while (open.contains(fd)) ++fd;
        open.insert(fd);
        files[fd] = null;
        return fd;
    }
    int dup2(int from, int to) override {
        ++dupCalls;
        open.insert(to);
        files[to] = files[from];
        return to;
    }
    std::optional<FileID> fileID(int fd) override {
        // Applies above 2 only, so descriptor 2 keeps the true null identity and the proof sees
        // two different files.
        if (fresh && fd > 2) return fresh;
        auto it = files.find(fd);
        if (it == files.end()) return FileID{1, 1, 0};  // a terminal or file
        return it->second;
    }
    bool sandboxInit(std::string_view text) override {
        profile = text;
        return sandboxOK;
    }

    std::map<int, FileID> files;
};

using Failure = HelperBoot::Failure;

// From {0, 1, 2, 7}: 7 is closed, /dev/null opens as 3 and is duplicated onto 2, the proof opens
// and closes 4, and 3 is closed last.
TEST(HelperBootTest, ClosesInheritedDescriptorsAndPointsStderrAtNull) {
    FakeBoot system;
    auto result = HelperBoot::start("(version 1)", system);
    ASSERT_TRUE(result);
    EXPECT_EQ(system.open, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(system.files[2], system.null);
    EXPECT_EQ(system.profile, "(version 1)");
}

// With 2 free, /dev/null opens there directly, so dup2 must not be called and 2 must not be closed
// afterwards.
TEST(HelperBootTest, StderrClosedIsProvedInPlace) {
    FakeBoot system;
    system.open = {0, 1};
    ASSERT_TRUE(HelperBoot::start("p", system));
    EXPECT_EQ(system.dupCalls, 0);
    EXPECT_TRUE(system.open.contains(2));
    // Only the fresh descriptor of the proof was closed.
    EXPECT_EQ(std::count(system.closed.begin(), system.closed.end(), 2), 0);
}

TEST(HelperBootTest, EachStepFailsWithItsCase) {
    struct Case {
        const char* name;
        std::function<void(FakeBoot&)> setUp;
        Failure failure;
    };
    // Each entry changes one thing in a fake that otherwise passes, so the Failure can be traced
    // to that step.
    const std::vector<Case> cases = {
        {"set fails", [](FakeBoot& s) { s.setResult = -1; }, Failure::coreLimit},
        {"unreadable", [](FakeBoot& s) { s.limit.reset(); }, Failure::coreLimit},
        {"hard 1", [](FakeBoot& s) { s.limit = {{0, 1}}; }, Failure::coreLimit},
        {"listing fails", [](FakeBoot& s) { s.listing = [](int, auto&) { return 0; }; }, Failure::descriptors},
        {"not a multiple of 8",
         [](FakeBoot& s) { s.listing = [](int call, auto&) { return call == 0 ? 24 : 20; }; }, Failure::descriptors},
        {"always full",
         [](FakeBoot& s) {
             // Call 0 is the size query and calls 1 to 4 are the attempts, so a call numbered 5
             // would be one retry too many.
             s.listing = [](int call, std::vector<DescriptorRecord>& r) {
                 if (call >= 5) ADD_FAILURE() << "listed after the fourth attempt";
                 return call == 0 ? 24 : static_cast<std::int32_t>(r.size() * 8);
             };
         },
         Failure::descriptors},
        {"more than the buffer",
         [](FakeBoot& s) {
             // The query's 24 bytes give 19 records, or 152 bytes; the answer of 160 claims more
             // than the buffer holds.
             s.listing = [](int call, std::vector<DescriptorRecord>& r) {
                 return call == 0 ? 24 : static_cast<std::int32_t>(r.size() * 8 + 8);
             };
         },
         Failure::descriptors},
        {"5 stays open",
         [](FakeBoot& s) {
             // Closing 5 fails, and it is the second listing that reports it.
             s.open = {0, 1, 2, 5};
             s.unclosable = {5};
         },
         Failure::descriptors},
        {"stdin closed", [](FakeBoot& s) { s.open = {1, 2}; }, Failure::stderr_},
        {"stdout closed", [](FakeBoot& s) { s.open = {0, 2}; }, Failure::stderr_},
        {"other inode", [](FakeBoot& s) { s.fresh = FileID{5, 101, 259}; }, Failure::stderr_},
        {"sandbox refuses", [](FakeBoot& s) { s.sandboxOK = false; }, Failure::sandbox},
    };
    for (const auto& c : cases) {
        // A new fake for each case keeps descriptors and counters from carrying over.
        FakeBoot system;
        c.setUp(system);
        auto result = HelperBoot::start("p", system);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.failure) << c.name;
    }
}

TEST(HelperBootTest, AFailedProofClosesTheFreshDescriptor) {
    FakeBoot system;
    system.fresh = FileID{5, 101, 259};
    ASSERT_FALSE(HelperBoot::start("p", system));
    // Descriptor 7 was closed, then the fresh /dev/null of the proof (3 is
    // the one duplicated onto 2, 4 the fresh one).
    EXPECT_NE(std::find(system.closed.begin(), system.closed.end(), 4), system.closed.end());
    EXPECT_FALSE(system.open.contains(4));
}

// The size query answers 8 bytes, so the first buffer has 8 / 8 + 16 = 17 records. Two full
// answers double it to 34 and 68, and the third answer of 16 bytes leaves room and yields two
// descriptors.
TEST(HelperBootTest, ListingDoublesWhileTheBufferFills) {
    FakeBoot system;
    std::vector<std::size_t> sizes;
    system.listing = [&](int call, std::vector<DescriptorRecord>& r) -> std::int32_t {
        if (call == 0) return 8;
        sizes.push_back(r.size());
        if (call < 3) return static_cast<std::int32_t>(r.size() * 8);
        r[0] = {0, 0};
        r[1] = {9, 0};
        return 16;
    };
    auto fds = HelperBoot::listDescriptors(system);
    ASSERT_TRUE(fds);
    EXPECT_EQ(*fds, (std::vector<int>{0, 9}));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{17, 34, 68}));
}

// Needs descriptors 0 and 1 open in the test process. One dup must raise the count by exactly one,
// so the listing itself may not leave a descriptor open.
TEST(HelperBootTest, KernelListsThisProcessWithoutItsOwnListing) {
    HelperBoot::Kernel kernel;
    auto fds = HelperBoot::listDescriptors(kernel);
    ASSERT_TRUE(fds);
    EXPECT_NE(std::find(fds->begin(), fds->end(), 0), fds->end());
    int extra = ::dup(1);
    auto more = HelperBoot::listDescriptors(kernel);
    ::close(extra);
    // Asserted after the duplicate is closed, because a failing ASSERT returns from the test at
    // once.
    ASSERT_TRUE(more);
    EXPECT_EQ(more->size(), fds->size() + 1);
}

}  // namespace
}  // namespace tarnu
