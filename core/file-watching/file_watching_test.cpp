/*
 * Exercises the value equality of watched-file changes and the defaults of three of the watching
 * interfaces. Minimal implementations supply just the operations that have no default, so what the
 * second test observes otherwise comes from the base classes.
 */
#include "core/file-watching/file_watching.h"

#include <gtest/gtest.h>

#include "core/async/task.h"
#include "core/findings/scan_vocabulary.h"

namespace tarnu {
namespace {

TEST(WatchedFileChange, EqualByCaseAndPayload) {
    using C = WatchedFileChange;
    const Instant t1(Duration(10)), t2(Duration(20));
    const C moved{C::Moved{{"/a", "/b"}}};
    EXPECT_EQ(moved, (C{C::Moved{{"/a", "/b"}}}));
    // A move is compared on both of its ends, so changing either the target or the source is
    // enough to make two moves differ.
    EXPECT_NE(moved, (C{C::Moved{{"/a", "/c"}}}));
    EXPECT_NE(moved, (C{C::Moved{{"/x", "/b"}}}));
    const C missing{C::CheckMissing{"/a", t1}};
    EXPECT_EQ(missing, (C{C::CheckMissing{"/a", t1}}));
    EXPECT_NE(missing, (C{C::CheckMissing{"/a", t2}}));
    EXPECT_NE(missing, (C{C::CheckMissing{"/b", t1}}));
    // Values holding different alternatives of the variant are unequal whatever their fields
    // contain.
    EXPECT_NE(moved, (C{C::CheckMissing{"/a", t1}}));
}

struct Binding final : FileBinding {
    bool opensWithTarnu(const std::string& url) const override { return url == "/mine"; }
};
// Declaring one `scan` here would hide the inherited two-argument one; the using-declaration keeps
// both callable on this type.
struct Scanning final : FileScanning {
    using FileScanning::scan;
    std::vector<std::string> scanned;
    Task<ScanReport> scan(const std::string& url) override {
        scanned.push_back(url);
        co_return ScanReport(url, Date{}, 0, FileIdentity{}, FileProvenance{},
                             SignatureInfo{SignatureStatus::adhoc(), std::nullopt}, std::nullopt, std::nullopt, {},
                             false, std::nullopt, false);
    }
};
struct Watching final : FileWatching {};

TEST(FileWatchingInterfaces, Defaults) {
    Binding binding;
    EXPECT_FALSE(binding.openWithUnreadable("/mine"));
    EXPECT_TRUE(binding.routesToTarnu("/mine"));
    EXPECT_FALSE(binding.routesToTarnu("/other"));
    EXPECT_FALSE(blockingWait(binding.repairQuarantine("/mine")));

    Scanning scanning;
    EXPECT_EQ(blockingWait(scanning.scan("/f", /*ownQuarantine*/ true)).url(), "/f");
    // Exactly one recorded url shows that the two-argument default reached this override once.
    EXPECT_EQ(scanning.scanned, std::vector<std::string>{"/f"});
    EXPECT_FALSE(blockingWait(scanning.signerVouches("/f")));
    blockingWait(scanning.invalidate("/f"));

    Watching watching;
    watching.forget("/f");
    // The stream is a local of the coroutine, so it stays alive while `next` is awaited.
    auto first = [](Watching& w) -> Task<bool> {
        auto changes = w.fileChanges();
        auto change = co_await changes.next();
        co_return change.has_value();
    };
    EXPECT_FALSE(blockingWait(first(watching))) << "the default stream ends at once";
}

}  // namespace
}  // namespace tarnu
