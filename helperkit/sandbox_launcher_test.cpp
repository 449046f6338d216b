/*
 * Drives the launcher against a fake helper program whose first argument picks its behaviour, and
 * checks what the caller gets back and which reason a refusal reports. `launch` gathers the
 * returned helper and the reported reasons in one value, so a test can assert both sides of the
 * outcome. The last test starts no process: it checks the search order for helper files in a
 * temporary tree.
 */
#include "helperkit/sandbox_launcher.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>

#include <gtest/gtest.h>

#include "helperkit/frame_codec.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using Read = std::expected<std::optional<std::string>, FrameError>;

const std::string fake = TARNU_FAKE_HELPER;

struct Started {
    std::shared_ptr<HelperProcess> helper;
    std::vector<std::string> reasons;
};

// The callback writes into `s` through a reference, which holds because `start` reports a refusal
// before it returns.
Started launch(const std::vector<std::string>& arguments, double startup = 5, const std::string& path = fake) {
    Started s;
    s.helper = SandboxLauncher::start(path, arguments, startup, HelperQoS::default_,
                                      [&](std::string_view reason) { s.reasons.emplace_back(reason); });
    return s;
}

TEST(SandboxLauncher, ReadyHelperIsReturnedAndEchoes) {
    auto s = launch({"echo"});
    ASSERT_TRUE(s.helper);
    EXPECT_TRUE(s.reasons.empty());
    ASSERT_TRUE(FrameCodec::write("ping", *s.helper, 64));
    // Getting "ping" here also shows that `start` consumed the ready frame; otherwise this first
    // read would return "ready".
    EXPECT_EQ(FrameCodec::read(*s.helper, 64), Read(std::optional<std::string>("ping")));
    EXPECT_EQ(s.helper->finish(), 0);
}

TEST(SandboxLauncher, FramesAfterReadyStayForTheCaller) {
    auto s = launch({"fds"});
    ASSERT_TRUE(s.helper);
    // This frame directly follows the ready frame, so a launcher that read past the frame boundary
    // would have swallowed part of it.
    EXPECT_EQ(FrameCodec::read(*s.helper, 64), Read(std::optional<std::string>("0,1,2")));
    EXPECT_EQ(s.helper->finish(), 0);
}

TEST(SandboxLauncher, Refusals) {
    struct Case {
        std::vector<std::string> arguments;
        double startup;
        std::string path;
        std::string reason;
    };
    // "exit-0" shows that a successful exit code is still a refusal when no ready frame came. The
    // two cases with 0.3 seconds run out of start-up time and end by the launcher's kill, hence
    // "exit-none".
    const std::vector<Case> cases{
        {{"exit", "65"}, 5, fake, "exit-65"},
        {{"exit", "0"}, 5, fake, "exit-0"},
        {{"bare-ready"}, 5, fake, "exit-none"},
        {{"silent"}, 0.3, fake, "exit-none"},
        {{"late-ready", "1500"}, 0.3, fake, "exit-none"},
        {{}, 5, "/nonexistent/tarnu-helper", "spawn-failed"},
    };
    for (const auto& c : cases) {
        auto s = launch(c.arguments, c.startup, c.path);
        EXPECT_FALSE(s.helper);
        // Comparing the whole vector also proves that the callback ran exactly once.
        EXPECT_EQ(s.reasons, std::vector<std::string>{c.reason}) << ::testing::PrintToString(c.arguments);
    }
    // Without a callback the refusal must stay silent: calling an empty std::function would throw.
    EXPECT_FALSE(SandboxLauncher::start(fake, {"exit", "65"}, 5, HelperQoS::default_));
}

TEST(SandboxLauncher, AGrandchildHoldingTheOutputDoesNotStallTheStart) {
    const std::string pidFile = ::testing::TempDir() + "/launch-holder-" + std::to_string(::getpid());
    const auto start = std::chrono::steady_clock::now();
    auto s = launch({"holder", pidFile, "65"}, 0.3);
    // The limit is far above the 0.3 seconds of start-up time, so a slow machine passes while a
    // start that waits for the output to close does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(s.helper);
    // The helper's own exit code must come through, although the grandchild keeps the output open.
    EXPECT_EQ(s.reasons, std::vector<std::string>{"exit-65"});
    std::ifstream in(pidFile);
    pid_t holder = 0;
    // The grandchild may outlive the helper, so the test ends it. The check for a positive number
    // matters: kill with 0 would signal the test's own process group.
    if (in >> holder && holder > 0) ::kill(holder, SIGKILL);
    ::unlink(pidFile.c_str());
}

TEST(SandboxLauncher, HelperEnvironmentOnly) {
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("LC_ALL", "vi_VN.UTF-8", 1);
    // LC_ALL is removed right after the launch, before any assertion can leave the test early and
    // pass the setting on to later tests.
    auto s = launch({"env"});
    ::unsetenv("LC_ALL");
    ASSERT_TRUE(s.helper);
    const auto env = FrameCodec::read(*s.helper, 1 << 16);
    // Two layers are checked: the expected fails on a frame error, and the optional inside is
    // empty when no frame came.
    ASSERT_TRUE(env && *env);
    // The match is exact, order included, so HOME, set above, must not appear. With LANG=C and no
    // LC_CTYPE the text is the PATH line, "LANG=C" and the LC_ALL line.
    EXPECT_EQ(**env, std::string("PATH=/usr/bin:/bin:/usr/sbin:/sbin\n") +
                         (::getenv("LANG") ? std::string("LANG=") + ::getenv("LANG") + "\n" : "") +
                         "LC_ALL=vi_VN.UTF-8\n" +
                         (::getenv("LC_CTYPE") ? std::string("LC_CTYPE=") + ::getenv("LC_CTYPE") + "\n" : ""));
    EXPECT_EQ(s.helper->finish(), 0);
}

TEST(SandboxLauncher, FindingAHelper) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "libexec/tarnu");
    std::filesystem::create_directories(dir / "bin");
    const SandboxLauncher::Bundle bundle{.location = dir.path().string(), .executable = (dir / "bin/tarnu-check").string()};
    const auto inBundle = (dir / "libexec/tarnu/tarnu-sql").string();
    const auto beside = (dir / "bin/tarnu-sql").string();

    // The steps build on each other: no file, then one beside the executable, then one in the tree
    // as well, which must win although it was added last.
    EXPECT_FALSE(SandboxLauncher::helper("tarnu-sql", bundle));
    dir.write("bin/tarnu-sql", "#!/bin/sh\n", 0755);
    EXPECT_EQ(SandboxLauncher::helper("tarnu-sql", bundle), beside);
    dir.write("libexec/tarnu/tarnu-sql", "#!/bin/sh\n", 0755);
    EXPECT_EQ(SandboxLauncher::helper("tarnu-sql", bundle), inBundle);
    // Without execute permission a file does not count; nor does a folder.
    ::chmod(inBundle.c_str(), 0644);
    ::chmod(beside.c_str(), 0644);
    std::filesystem::create_directories(dir / "bin/tarnu-dir");
    EXPECT_FALSE(SandboxLauncher::helper("tarnu-sql", bundle));
    EXPECT_FALSE(SandboxLauncher::helper("tarnu-dir", bundle));
    // Without an executable the second place drops out, and the copy in the tree is no longer
    // executable.
    EXPECT_FALSE(SandboxLauncher::helper("tarnu-sql", SandboxLauncher::Bundle{.location = dir.path().string(), .executable = std::nullopt}));
}

}  // namespace
}  // namespace tarnu
