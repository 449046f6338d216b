/*
 * Checks how an attribute size or error number becomes a State, in two layers. The first tests
 * hand made-up answers to the mapping through a fake reader and touch no file. The live tests pass
 * the real reader and ask the kernel about actual paths. They skip themselves where attributes
 * cannot be set or permissions are not enforced, because the expected answers would not occur
 * there.
 */
#include "core/foundation/quarantine_probe.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using QuarantineProbe::AttributeSize;
using QuarantineProbe::State;
using testing::TempDir;

// The path is never looked up: the lambda ignores it and returns the captured answer.
State stateFrom(AttributeSize answer) {
    return QuarantineProbe::state("/any", [answer](const std::string&) { return answer; });
}

TEST(QuarantineProbeState, MapsEachReaderAnswer) {
    struct Case {
        AttributeSize answer;
        State expected;
    };
    // The last row pairs a negative size with error 0. The sign of the size alone decides success,
    // so it still ends as unreadable, carrying 0.
    const Case cases[] = {
        {{0, 0}, State::present(true)},
        {{57, 0}, State::present(false)},
        // A size of 0 or more wins over any error number beside it.
        {{0, EACCES}, State::present(true)},
        {{-1, ENOENT}, State::gone()},
        {{-1, ENOTDIR}, State::gone()},
        {{-1, ENOTSUP}, State::unsupported()},
        {{-1, EOPNOTSUPP}, State::unsupported()},
        {{-1, ENODATA}, State::absent()},
        {{-1, EACCES}, State::unreadable(EACCES)},
        {{-1, EIO}, State::unreadable(EIO)},
        {{-1, 0}, State::unreadable(0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stateFrom(c.answer), c.expected) << c.answer.size << " errno " << c.answer.errno_;
    }
}

TEST(QuarantineProbeState, PassesThePathToTheReader) {
    std::string seen;
    QuarantineProbe::state("/some/file", [&](const std::string& p) {
        seen = p;
        return AttributeSize{-1, ENODATA};
    });
    EXPECT_EQ(seen, "/some/file");
}

TEST(QuarantineProbeState, EqualityIsByCaseAndPayload) {
    EXPECT_NE(State::present(true), State::present(false));
    EXPECT_NE(State::unreadable(13), State::unreadable(5));
    // Both cases are empty structs, so only the variant's index tells them apart.
    EXPECT_NE(State::absent(), State::gone());
    // caseName uses the variant's index to pick from an array of names, so reordering the
    // alternatives without the names would break these lines.
    EXPECT_EQ(QuarantineProbe::caseName(State::unsupported()), "unsupported");
    EXPECT_EQ(QuarantineProbe::caseName(State::present(false)), "present");
}

// Sets the quarantine attribute, or says why the file system cannot.
bool setQuarantine(const fs::path& p, std::string_view value) {
    // Flags of 0 create the attribute or replace an existing one.
    return ::setxattr(p.c_str(), QuarantineProbe::attributeName, value.data(), value.size(), 0) == 0;
}

State liveState(const fs::path& p) { return QuarantineProbe::state(p.string(), QuarantineProbe::live); }

TEST(QuarantineProbeLive, ReadsTheAttributeOnRealFiles) {
    TempDir dir;
    const fs::path empty = dir.write("empty", "x");
    const fs::path marked = dir.write("marked", "x");
    const fs::path plain = dir.write("plain", "x");
    if (!setQuarantine(empty, "") || !setQuarantine(marked, "0081;6543a1b2;Browser;")) {
        GTEST_SKIP() << "no user extended attributes here (errno " << errno << ")";
    }
    EXPECT_EQ(liveState(empty), State::present(true));
    EXPECT_EQ(liveState(marked), State::present(false));
    EXPECT_EQ(liveState(plain), State::absent());
    EXPECT_EQ(liveState(dir / "missing"), State::gone());
    // Here a regular file stands where a directory is needed, which gives ENOTDIR; the missing
    // name above gives ENOENT. Both map to gone.
    EXPECT_EQ(liveState(plain / "below"), State::gone());
}

TEST(QuarantineProbeLive, JudgesALinkByItselfNotItsTarget) {
    TempDir dir;
    const fs::path marked = dir.write("marked", "x");
    if (!setQuarantine(marked, "q")) GTEST_SKIP() << "no user extended attributes here";
    fs::create_symlink(marked, dir / "link");
    // The target is marked, so a reader that followed the link would answer present(false).
    EXPECT_EQ(liveState(dir / "link"), State::absent());
    // A dangling link is still a file of its own.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // Following this link would fail with ENOENT and give gone.
    EXPECT_EQ(liveState(dir / "dangling"), State::absent());
}

TEST(QuarantineProbeLive, AFileSystemWithoutAttributesIsUnsupported) {
    // procfs keeps no extended attributes at all.
    EXPECT_EQ(liveState("/proc/self/status"), State::unsupported());
}

TEST(QuarantineProbeLive, APermissionErrorIsUnreadable) {
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "permissions are not enforced for this process";
    TempDir dir;
    fs::create_directory(dir / "closed");
    const fs::path inside = dir.write("closed/file", "x");
    // Mode 0600 removes the search bit from the directory, so looking up a name inside it fails
    // with EACCES whatever the file's own mode.
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0600), 0);
    EXPECT_EQ(liveState(inside), State::unreadable(EACCES));
    ::chmod((dir / "closed").c_str(), 0700);
}

}  // namespace
}  // namespace tarnu
