#include "core/foundation/bounded_capture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/foundation/sanitizer_build.h"
#include "tests/support/temp_dir.h"

namespace tarnu::BoundedCapture {
// Readable failures: the case, and the status and output of `exited`.
void PrintTo(const Outcome& outcome, std::ostream* os) {
    *os << caseName(outcome);
    if (const auto* exited = std::get_if<Outcome::Exited>(&outcome.value)) {
        *os << "(" << exited->status << ", " << ::testing::PrintToString(exited->output) << ")";
    }
}
}  // namespace tarnu::BoundedCapture

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using BoundedCapture::Outcome;
using testing::TempDir;

const std::string shell = "/bin/sh";

Outcome sh(const std::string& script, double budget = 10, std::int64_t maxOutput = 1 << 20,
           bool includeErrors = false) {
    return BoundedCapture::run(shell, {"-c", script}, BoundedCapture::cEnvironment(), std::nullopt, budget, maxOutput,
                               includeErrors);
}

std::size_t openDescriptorCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// True once `pid` has gone or is a zombie waiting for its parent; polls
// briefly because SIGKILL is delivered asynchronously.
bool endedSoon(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

pid_t readPid(const fs::path& p) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(p);
        pid_t pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

TEST(BoundedCapture, CEnvironmentIsTheMinimalList) {
    EXPECT_EQ(BoundedCapture::cEnvironment(),
              (std::vector<std::string>{"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LANG=C", "LC_ALL=C"}));
}

TEST(BoundedCapture, BudgetInWholeMilliseconds) {
    struct Case {
        double budget;
        std::int64_t ms;
    };
    const Case cases[] = {
        {0, 0},
        {-1, 0},
        {-0.0, 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {std::nan(""), 0},
        {0.0004, 0},
        {1.2349, 1234},
        {3600, 3'600'000},
        {7200, 3'600'000},
        {std::numeric_limits<double>::max(), 3'600'000},
    };
    for (const auto& c : cases) EXPECT_EQ(BoundedCapture::budgetMilliseconds(c.budget), c.ms) << c.budget;
}

TEST(BoundedCapture, OutcomeOfEndings) {
    struct Case {
        std::string script;
        bool includeErrors;
        Outcome expected;
    };
    const Case cases[] = {
        {"printf hello", false, Outcome::exited(0, "hello")},
        {"printf partial; exit 3", false, Outcome::exited(3, "partial")},
        {"exit 255", false, Outcome::exited(255, "")},
        // Standard error is dropped, or captured in order with the output.
        {"printf out; printf err >&2; printf more", false, Outcome::exited(0, "outmore")},
        {"printf out; printf err >&2; printf more", true, Outcome::exited(0, "outerrmore")},
        // Standard input is at end of file at once.
        {"cat; printf done", false, Outcome::exited(0, "done")},
        {"printf early; kill -TERM $$", false, Outcome::killed()},
        {"kill -KILL $$", false, Outcome::killed()},
        // Standard output closed while the program keeps running: the pipe
        // is closed and the child is still watched until it ends.
        {"exec >&-; sleep 0.2; exit 4", false, Outcome::exited(4, "")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sh(c.script, 10, 1 << 20, c.includeErrors), c.expected) << c.script;
    }
}

TEST(BoundedCapture, OutputCapIsInclusive) {
    struct Case {
        std::string script;
        std::int64_t maxOutput;
        std::string expectedCase;
    };
    const Case cases[] = {
        {"printf 12345", 5, "exited"},
        {"printf 12345", 4, "overflow"},
        {"printf ''", 0, "exited"},
        {"printf 1", 0, "overflow"},
        // More than one chunk, and a pipe buffer's worth.
        {"head -c 100000 /dev/zero", 100000, "exited"},
        {"head -c 100000 /dev/zero", 99999, "overflow"},
        // Over the cap and then a normal exit is still an overflow.
        {"printf 123456; exit 0", 5, "overflow"},
        // Over the cap while the child keeps running: stopped at once.
        {"printf 123456; sleep 30", 5, "overflow"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = sh(c.script, 10, c.maxOutput);
        EXPECT_EQ(BoundedCapture::caseName(outcome), c.expectedCase) << c.script << " cap " << c.maxOutput;
        if (const auto* exited = std::get_if<Outcome::Exited>(&outcome.value)) {
            EXPECT_EQ(static_cast<std::int64_t>(exited->output.size()), c.maxOutput) << c.script;
        }
    }
}

TEST(BoundedCapture, BudgetsThatCountAsZeroTimeOutAtOnce) {
    const double budgets[] = {0, -5, std::numeric_limits<double>::infinity(), std::nan("")};
    for (double budget : budgets) {
        EXPECT_EQ(sh("printf x", budget), Outcome::timedOut()) << budget;
    }
    EXPECT_EQ(BoundedCapture::pendingReapCount(), 0u);
}

TEST(BoundedCapture, TimeoutKillsTheChildAndItsGroup) {
    TempDir dir;
    const fs::path childPid = dir / "child";
    const fs::path backgroundPid = dir / "background";
    const Outcome outcome = sh("echo $$ > '" + childPid.string() + "'; sleep 30 & echo $! > '" +
                                   backgroundPid.string() + "'; wait",
                               0.3);
    EXPECT_EQ(outcome, Outcome::timedOut());
    const pid_t child = readPid(childPid);
    const pid_t background = readPid(backgroundPid);
    ASSERT_GT(child, 0);
    ASSERT_GT(background, 0);
    // The child was reaped before `run` returned; its group was killed.
    EXPECT_NE(::kill(child, 0), 0);
    EXPECT_TRUE(endedSoon(background));
}

TEST(BoundedCapture, ABackgroundChildHoldingThePipeDoesNotHoldTheCapture) {
    // The background child keeps the pipe open far longer than the budget;
    // the capture still ends as soon as the child itself exits.
    const Outcome outcome = sh("sleep 30 & echo $!; exit 6", 5);
    const auto* exited = std::get_if<Outcome::Exited>(&outcome.value);
    ASSERT_NE(exited, nullptr) << BoundedCapture::caseName(outcome);
    EXPECT_EQ(exited->status, 6);
    const pid_t background = std::stoi(exited->output);
    // It stayed in the child's group, so it was killed with it.
    EXPECT_TRUE(endedSoon(background));
}

TEST(BoundedCapture, BudgetIsMeasuredOnTheGivenClock) {
    // A clock that jumps forward after its first reading (the deadline).
    class JumpClock final : public Clock {
    public:
        explicit JumpClock(Duration jump) : jump_(jump) {}
        Instant now() const override { return start_ + (reads_++ == 0 ? Duration(0) : jump_); }

    private:
        Instant start_ = ContinuousClock::now();
        Duration jump_;
        mutable std::atomic<int> reads_{0};
    };
    const auto runWith = [](const Clock& clock) {
        return BoundedCapture::run(shell, {"-c", "sleep 0.2; printf ok"}, BoundedCapture::cEnvironment(),
                                   std::nullopt, 7200, 100, false, clock);
    };
    // 7200 s counts as 3600 s: a jump just short of that leaves time, a jump
    // just past it does not.
    EXPECT_EQ(runWith(JumpClock(std::chrono::seconds(3599))), Outcome::exited(0, "ok"));
    EXPECT_EQ(runWith(JumpClock(std::chrono::seconds(3601))), Outcome::timedOut());
}

TEST(BoundedCapture, ChildGetsExactlyTheGivenEnvironmentAndArguments) {
    EXPECT_EQ(BoundedCapture::run("/usr/bin/env", {}, {"ONE=1", "TWO=a b"}, std::nullopt, 10, 1000, false),
              Outcome::exited(0, "ONE=1\nTWO=a b\n"));
    EXPECT_EQ(BoundedCapture::run("/usr/bin/env", {}, {}, std::nullopt, 10, 1000, false), Outcome::exited(0, ""));
    // The program path is the first argument word; the rest follow in order.
    const std::string expected("/bin/cat\0/proc/self/cmdline\0", 28);
    EXPECT_EQ(BoundedCapture::run("/bin/cat", {"/proc/self/cmdline"}, {}, std::nullopt, 10, 1000, false),
              Outcome::exited(0, expected));
}

TEST(BoundedCapture, ProgramIsNeverSearchedInPath) {
    EXPECT_EQ(BoundedCapture::run("sh", {"-c", "echo"}, BoundedCapture::cEnvironment(), std::nullopt, 10, 100, false),
              Outcome::failed());
}

TEST(BoundedCapture, WorkingDirectory) {
    TempDir dir;
    const std::string real = fs::canonical(dir.path()).string();
    EXPECT_EQ(BoundedCapture::run("/bin/pwd", {"-P"}, {}, real, 10, 4096, false), Outcome::exited(0, real + "\n"));
    EXPECT_EQ(BoundedCapture::run("/bin/pwd", {}, {}, real + "/missing", 10, 4096, false), Outcome::failed());
}

TEST(BoundedCapture, SpawnFailuresLeaveNothingBehind) {
    TempDir dir;
    const fs::path notExecutable = dir.write("script", "#!/bin/sh\necho hi\n", 0600);
    const std::size_t before = openDescriptorCount();
    const std::vector<std::string> programs = {(dir / "missing").string(), notExecutable.string(), dir.path().string(),
                                               ""};
    for (const auto& program : programs) {
        EXPECT_EQ(BoundedCapture::run(program, {}, BoundedCapture::cEnvironment(), std::nullopt, 10, 100, false),
                  Outcome::failed())
            << program;
    }
    // A NUL would cut a word short in the child: refused, nothing runs.
    EXPECT_EQ(BoundedCapture::run(shell, {"-c", std::string("echo a\0b", 8)}, {}, std::nullopt, 10, 100, false),
              Outcome::failed());
    EXPECT_EQ(BoundedCapture::run(shell, {"-c", "env"}, {std::string("A=1\0B=2", 7)}, std::nullopt, 10, 100, false),
              Outcome::failed());
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(BoundedCapture, ChildGetsOnlyStandardDescriptorsDefaultSignalsAndItsOwnGroup) {
    // A descriptor the caller left inheritable, a blocked and an ignored signal.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore {}, previousAction {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previousAction), 0);

    const Outcome fds = sh("test -e /proc/$$/fd/" + std::to_string(leaked) + " && echo leaked || echo clean");
    const Outcome signals = BoundedCapture::run("/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}, {},
                                                std::nullopt, 10, 4096, false);
    const Outcome stat = BoundedCapture::run("/bin/cat", {"/proc/self/stat"}, {}, std::nullopt, 10, 4096, false);

    ::sigaction(SIGUSR2, &previousAction, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(leaked);

    EXPECT_EQ(fds, Outcome::exited(0, "clean\n"));
    EXPECT_EQ(signals, Outcome::exited(0, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"));
    // Fields after the command name: state, parent, process group.
    const auto* exited = std::get_if<Outcome::Exited>(&stat.value);
    ASSERT_NE(exited, nullptr);
    const std::string& line = exited->output;
    const pid_t pid = std::stoi(line);
    char state = 0;
    int parent = 0, group = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %d %d", &state, &parent, &group), 3);
    EXPECT_EQ(group, pid);
    EXPECT_EQ(parent, ::getpid());
}

TEST(BoundedCapture, CapturesDoNotMixAcrossThreadsOrLeakDescriptors) {
    const std::size_t before = openDescriptorCount();
    constexpr int threads = 8;
    std::vector<Outcome> outcomes(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&outcomes, i] { outcomes[i] = sh("i=0; while [ $i -lt 200 ]; do echo " +
                                                               std::to_string(i) + "; i=$((i+1)); done"); });
    }
    for (auto& w : workers) w.join();
    for (int i = 0; i < threads; ++i) {
        std::string expected;
        for (int k = 0; k < 200; ++k) expected += std::to_string(i) + "\n";
        EXPECT_EQ(outcomes[i], Outcome::exited(0, expected)) << i;
    }
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_EQ(BoundedCapture::pendingReapCount(), 0u);
}

TEST(BoundedCapture, WorksWithTheCallersStandardDescriptorsClosed) {
    // Run in a child process so the test's own descriptors stay intact.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(0);
        ::close(1);
        ::close(2);
        const Outcome outcome = BoundedCapture::run(shell, {"-c", "printf ok"}, {}, std::nullopt, 10, 100, false);
        ::_exit(outcome == Outcome::exited(0, "ok") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(BoundedCapture, RunningOutOfMemoryForTheOutputFailsAndLeavesNothingBehind) {
#if defined(TARNU_ASAN_BUILD)
    GTEST_SKIP() << "an address-space limit means nothing under the address sanitizer";
#endif
#if defined(TARNU_TSAN_BUILD)
    GTEST_SKIP() << "the thread sanitizer's allocator does not throw when memory runs out";
#endif
    // In a child process: its address space is capped a little above what it
    // uses, and the capture's cap is far larger, so growing the output runs
    // out of memory long before the cap.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
        const struct rlimit capped{limit, limit};
        if (::setrlimit(RLIMIT_AS, &capped) != 0) ::_exit(10);
        const std::size_t before = openDescriptorCount();
        int code = 0;
        try {
            const Outcome outcome = BoundedCapture::run("/bin/cat", {"/dev/zero"}, {}, std::nullopt, 120,
                                                        std::numeric_limits<std::int64_t>::max(), false);
            if (outcome != Outcome::failed()) code = 1;
        } catch (...) {
            code = 2;  // an exception escaped
        }
        if (code == 0 && openDescriptorCount() != before) code = 3;
        // The child is reaped: this process has no child left, not even a zombie.
        if (code == 0 && !(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD)) code = 4;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not failed, 2: threw, 3: descriptors left open, 4: child not reaped";
}

TEST(BoundedCapture, OutcomeEquality) {
    EXPECT_EQ(Outcome::exited(1, "a"), Outcome::exited(1, "a"));
    EXPECT_NE(Outcome::exited(1, "a"), Outcome::exited(2, "a"));
    EXPECT_NE(Outcome::exited(1, "a"), Outcome::exited(1, std::string("a\0", 2)));
    EXPECT_NE(Outcome::timedOut(), Outcome::overflow());
    EXPECT_EQ(Outcome::failed(), Outcome::failed());
}

}  // namespace
}  // namespace tarnu
