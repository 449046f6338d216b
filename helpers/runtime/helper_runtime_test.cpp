/*
 * Runs helper bodies in forked children over two pipes and compares exit status and complete
 * output with what the runtime promises. Forking keeps the sandbox, the resource limit and the
 * process exits away from the test process, which could not undo them. `run` feeds the input,
 * collects the output until it closes and then the status; the expected outputs start with the
 * ready frame because each body hardens itself first. Where the kernel cannot confine a process,
 * the tests are skipped.
 */
#include "helpers/runtime/helper_runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/piped_child.h"

// The leak check that AddressSanitizer runs at an ordinary exit traces the
// process, which the sandbox of the forked helpers refuses; it would turn
// their exit statuses into 1. (Unused outside sanitizer builds.)
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace tarnu {
namespace {

namespace R = HelperRuntime;

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper function the
// test itself would carry on.
#define SKIP_WITHOUT_SANDBOX()                                                                           \
    if (!tarnu::testing::kernelConfines())                                                               \
    GTEST_SKIP() << "this kernel lacks Landlock or seccomp: native helpers exit 65"

struct ChildRun {
    int status = -1;  // exit status, or 1000 + signal
    std::string output;
};

// The explicit length of 9, 4 header bytes and 5 letters, is needed because the text starts with
// zero bytes and would otherwise count as empty.
const std::string ready = std::string("\0\0\0\5ready", 9);

// Encodes frames independently of `writeFrame`, so a mistake in the runtime's byte order cannot
// cancel itself out. "12345678" gets the header 0, 0, 0, 8.
std::string frame(std::string_view payload) {
    std::string out(4, '\0');
    auto n = payload.size();
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
    return out + std::string(payload);
}

// Runs `body` in a child whose standard input and output are pipes: writes
// `input` (then closes it unless `keepInputOpen`), reads all output until the
// child is gone. `closeOutput` closes the reading end at once.
ChildRun run(const std::function<void()>& body, const std::string& input, bool keepInputOpen = false,
        bool closeOutput = false) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
    // Text still buffered at the fork would be copied into the child and printed a second time
    // when the child exits through `std::exit`.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    // The alarm turns a hanging child into a death by signal after ten seconds instead of a stuck
    // test. Status 99 means that the body returned, which no case expects.
    if (pid == 0) {
        ::alarm(10);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[0]);
        ::close(in[1]);
        ::close(out[0]);
        ::close(out[1]);
        R::processStart();
        body();
        ::_exit(99);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Closed before the input is sent, so the outcome does not depend on timing: either the ready
    // frame or the echo meets the closed pipe, and both end the child with 76.
    if (closeOutput) ::close(out[0]);
    // The child may be gone before it reads its input; the write below must then fail instead of
    // ending the test process.
    signal(SIGPIPE, SIG_IGN);
    (void)!::write(in[1], input.data(), input.size());
    if (!keepInputOpen) ::close(in[1]);
    ChildRun result;
    // Output is drained before waiting for the child. In the opposite order, a child blocked on a
    // full pipe would never exit.
    if (!closeOutput) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Held open until the child was collected. A helper that waited for a missing payload would
    // see no end of input and would run into the alarm.
    if (keepInputOpen) ::close(in[1]);
    // Exit statuses stop at 255, so the offset keeps signals apart: SIGALRM, 14, is reported as
    // 1014.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return result;
}

// A helper without a deadline that echoes frames of at most 8 bytes.
void echo() {
    // Hardening comes before the first read, so no input is handled outside the sandbox.
    auto& output = R::hardenAndSandbox();
    R::Input input;
    while (auto payload = R::readFrame(input, 8)) R::writeFrame(output, *payload);
    R::exit(0);
}

TEST(HelperRuntimeTest, FramesOverPipes) {
    SKIP_WITHOUT_SANDBOX();
    struct Case {
        const char* name;
        std::string input;
        bool keepInputOpen;
        int status;
        std::string output;
    };
    // The limit is 8 bytes, so "12345678" just passes. The short payload keeps the 4 header bytes
    // and two of the four payload bytes; nothing is echoed, since a frame is answered only when
    // complete. With two frames, the second may already sit in the input buffer when the first is
    // returned.
    const std::vector<Case> cases = {
        {"end before any byte", "", false, 0, ready},
        {"1 header byte", std::string(1, '\0'), false, 76, ready},
        {"2 header bytes", std::string(2, '\0'), false, 76, ready},
        {"3 header bytes", std::string(3, '\0'), false, 76, ready},
        {"exactly the maximum", frame("12345678"), false, 0, ready + frame("12345678")},
        // The payload is never sent and the input stays open: the helper
        // must not wait for it.
        {"one over the maximum", frame("123456789").substr(0, 4), true, 76, ready},
        {"empty payload", frame(""), false, 0, ready + std::string(4, '\0')},
        {"short payload", frame("1234").substr(0, 6), false, 76, ready},
        {"two frames", frame("a") + frame("bc"), false, 0, ready + frame("a") + frame("bc")},
    };
    for (const auto& c : cases) {
        ChildRun r = run(echo, c.input, c.keepInputOpen);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.output, c.output) << c.name;
    }
}

TEST(HelperRuntimeTest, AParentThatStoppedReadingEndsTheHelperWith76) {
    SKIP_WITHOUT_SANDBOX();
    ChildRun r = run(echo, frame("a"), false, true);
    EXPECT_EQ(r.status, 76);
}

TEST(HelperRuntimeTest, HardeningClosesInheritedDescriptorsAndSilencesStderr) {
    SKIP_WITHOUT_SANDBOX();
    std::string log = ::testing::TempDir() + "runtime_stderr.txt";
    ChildRun r = run(
        [&] {
            // The file is placed on 3 and on 9, leaving a gap between them, so hardening that
            // stopped at the first closed number would miss one.
            int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(file, 2);
            ::dup2(file, 3);
            ::dup2(file, 9);
            auto& output = R::hardenAndSandbox();
            struct stat err{}, null{};
            ::fstat(2, &err);
            // /dev/null was proved before the sandbox; compare with its
            // identity through a descriptor that exists: none may be opened now.
            bool reopened = ::open("/dev/null", O_RDONLY) >= 0;
            // The findings are collected in the child and sent as a frame, because assertions that
            // fail in a forked child would not reach the test process.
            std::string report = std::string(::fcntl(3, F_GETFD) == -1 ? "3closed" : "3open") +
                                 (::fcntl(9, F_GETFD) == -1 ? " 9closed" : " 9open") +
                                 (S_ISCHR(err.st_mode) ? " stderr-char" : " stderr-file") +
                                 (reopened ? " opened" : " refused");
            (void)null;
            R::writeFrame(output, report);
            R::exit(0);
        },
        "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, ready + frame("3closed 9closed stderr-char refused"));
}

TEST(HelperRuntimeTest, VerdictByteAndDeadline) {
    SKIP_WITHOUT_SANDBOX();
    // Far beyond the ten-second alarm, so with this deadline the watchdog cannot fire during a
    // case.
    const R::Instant hour = 3'600'000'000'000;
    struct Case {
        const char* name;
        std::function<void()> body;
        int status;
        std::string output;
    };
    // The verdict travels as a byte while the exit status stays 0. 15, octal 17, is the last value
    // passed on unchanged; 20 and 255 both become 1.
    const std::vector<Case> cases = {
        {"finish 5", [&] {
             auto& out = R::hardenAndSandbox();
             R::startWatchdog(R::now() + hour);
             R::finish(out, 5);
         }, 0, ready + std::string(1, '\5')},
        {"finish 15", [&] {
             auto& out = R::hardenAndSandbox();
             R::startWatchdog(R::now() + hour);
             R::finish(out, 15);
         }, 0, ready + std::string(1, '\17')},
        {"finish 20 writes 1", [&] {
             auto& out = R::hardenAndSandbox();
             R::startWatchdog(R::now() + hour);
             R::finish(out, 20);
         }, 0, ready + std::string(1, '\1')},
        {"finish 255 writes 1", [&] {
             auto& out = R::hardenAndSandbox();
             R::startWatchdog(R::now() + hour);
             R::finish(out, 255);
         }, 0, ready + std::string(1, '\1')},
        {"finish past the deadline", [&] {
             auto& out = R::hardenAndSandbox();
             // The deadline has already passed, so the watchdog and the check in `finish` compete.
             // Either way the status is 75 and no byte follows the ready frame.
             R::startWatchdog(R::now() - 1);
             R::finish(out, 0);
         }, 75, ready},
        {"finish without a deadline", [&] {
             auto& out = R::hardenAndSandbox();
             R::finish(out, 0);
         }, 75, ready},
        {"deadline while computing", [&] {
             R::hardenAndSandbox();
             // 20 milliseconds. The main thread then only pauses, so nothing but the watchdog can
             // end the process.
             R::startWatchdog(R::now() + 20'000'000);
             for (;;) ::pause();
         }, 75, ready},
        {"first deadline wins", [&] {
             auto& out = R::hardenAndSandbox();
             R::startWatchdog(R::now() - 1);
             // The later deadline must not postpone the first one, whose watchdog is already due.
             R::startWatchdog(R::now() + hour);
             // Keeps the main thread away from `finish`, whose own deadline check would otherwise
             // give the same status and hide a missing watchdog.
             for (;;) ::pause();
             R::finish(out, 0);
         }, 75, ready},
        {"exit 0 with a deadline", [&] {
             auto& out = R::hardenAndSandbox();
             R::startWatchdog(R::now() + hour);
             // Frames go straight to the descriptor, so this one arrives although the exit with a
             // deadline skips the flushing of stdio buffers.
             R::writeFrame(out, "x");
             R::exit(0);
         }, 0, ready + frame("x")},
        {"exit 3 without a deadline", [&] {
             R::hardenAndSandbox();
             R::exit(3);
         }, 3, ready},
        {"exitDeadline", [&] {
             R::hardenAndSandbox();
             R::exitDeadline();
         }, 75, ready},
        {"exitProtocol", [&] {
             R::hardenAndSandbox();
             R::exitProtocol();
         }, 76, ready},
    };
    for (const auto& c : cases) {
        ChildRun r = run(c.body, "");
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.output, c.output) << c.name;
    }
}

TEST(HelperRuntimeTest, ClosedStandardDescriptorsAreOpenedOntoNull) {
    SKIP_WITHOUT_SANDBOX();
    ChildRun r = run(
        [] {
            ::close(2);
            // `run` has already called this once; the second call, after closing 2, gives it a gap
            // to fill.
            R::processStart();
            struct stat st{};
            // Tested before hardening, which puts /dev/null on 2 itself and would hide a failed
            // repair.
            bool ok = ::fstat(2, &st) == 0 && S_ISCHR(st.st_mode);
            auto& out = R::hardenAndSandbox();
            R::writeFrame(out, ok ? "null" : "missing");
            R::exit(0);
        },
        "");
    EXPECT_EQ(r.output, ready + frame("null"));
}

}  // namespace
}  // namespace tarnu
