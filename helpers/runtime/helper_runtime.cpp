/*
 * Takes a helper process from start-up to its end: it confines the process, moves length-prefixed
 * frames over standard input and output, and settles which thread ends the process. The ready
 * frame is written only after every hardening step and the sandbox entry have succeeded, so it
 * vouches for them. Once a deadline is set, the main thread and the watchdog compete for
 * `exitGuard`, which is never released; the watchdog may still override a verdict that is being
 * written, but not an exit under way.
 */
#include "helpers/runtime/helper_runtime.h"

#include "platform/open_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>

#include "core/foundation/sanitizer_build.h"
#if defined(TARNU_ASAN_BUILD)
#include <sanitizer/lsan_interface.h>
#endif
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sandbox.h"

namespace tarnu::HelperRuntime {
namespace {

// 0 free, 1 finish writing, 2 exit under way, 3 the watchdog.
std::atomic<std::uint8_t> exitGuard{0};
// `processDeadline` is a plain value written before this flag is set. Readers must load the flag
// first; seeing true guarantees that they see the deadline too.
std::atomic<bool> hasDeadline{false};
Instant processDeadline = 0;

// Succeeds only from 0. On failure `found` names the holder: if `finish` holds 1 and the watchdog
// asks with 3, the result is false with `found` 1.
bool takeGuard(std::uint8_t holder, std::uint8_t& found) {
    std::uint8_t expected = 0;
    bool taken = exitGuard.compare_exchange_strong(expected, holder, std::memory_order_seq_cst);
    found = expected;
    return taken;
}

// For a thread that lost the guard: it waits for the other one to end the process. The loop is
// needed because `pause` returns after a handled signal.
[[noreturn]] void park() {
    for (;;) ::pause();
}

[[noreturn]] void fail() { std::exit(exitUnsandboxed); }

// A failed fstat counts as different, so callers refuse to go on when the identity cannot be
// established.
bool sameFile(int a, int b) {
    struct stat sa{}, sb{};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

// A write may take only part of the data, so the loop continues from where it stopped. With
// SIGPIPE ignored, a closed reader shows up here as false.
bool writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

void* watchdogMain(void* arg) {
    // The deadline arrives in a heap copy because `startWatchdog` may return before this thread
    // runs; the thread owns and frees it.
    Instant deadline = *static_cast<Instant*>(arg);
    delete static_cast<Instant*>(arg);
    watchdog(deadline);
}

}  // namespace

Instant now() {
    struct timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Instant>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Input::Result Input::fill(char* to, std::size_t n, std::size_t& got) {
    got = 0;
    while (got < n) {
        // Bytes read beyond the request stay in the buffer: a 4-byte header read may fetch 9
        // bytes, and the 5-byte payload then comes from memory. One `Input` must therefore serve
        // the whole stream.
        if (at_ < end_) {
            std::size_t take = std::min(n - got, end_ - at_);
            std::memcpy(to + got, buffer_ + at_, take);
            at_ += take;
            got += take;
            continue;
        }
        ssize_t r = ::read(0, buffer_, sizeof buffer_);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno == EBADF ? Result::ended : Result::failed;
        }
        if (r == 0) return Result::ended;
        at_ = 0;
        end_ = static_cast<std::size_t>(r);
    }
    return Result::full;
}

void processStart() {
    // Going upwards, the lower numbers are already taken, so `open` normally returns `fd` itself.
    // Closing it then would undo the repair, hence the comparison.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int null = ::open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
}

std::optional<std::vector<int>> listDescriptors() { return platform::openDescriptors(); }

Output& hardenAndSandbox() {
    struct rlimit zero{0, 0};
    if (::setrlimit(RLIMIT_CORE, &zero) != 0) fail();
    // Starts at 1 so that only a real answer from the kernel can show zero.
    struct rlimit back{1, 1};
    if (::getrlimit(RLIMIT_CORE, &back) != 0 || back.rlim_cur != 0 || back.rlim_max != 0) fail();

    auto open = listDescriptors();
    if (!open) fail();
    for (int fd : *open) {
        if (fd > 2) ::close(fd);
    }
    // Failed closes were ignored above; this second listing decides whether anything beyond 2 is
    // left.
    auto left = listDescriptors();
    if (!left) fail();
    for (int fd : *left) {
        if (fd >= 3) fail();
    }

    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) fail();
    // `open` returns the lowest free number, so 0 or 1 means that standard input or output was
    // closed.
    if (null == 0 || null == 1) {
        ::close(null);
        fail();
    }
    if (null != 2) {
        if (::dup2(null, 2) != 2 || !sameFile(null, 2)) fail();
        if (::close(null) != 0) fail();
    }
    // A fresh descriptor proves that 2 really is /dev/null. This must come before the sandbox,
    // which refuses further opens.
    int check = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (check < 0) fail();
    bool same = sameFile(check, 2);
    ::close(check);
    if (!same) fail();

#if defined(TARNU_ASAN_BUILD)
    // The leak checker stops the process's threads with system calls the
    // sandbox refuses, so under the sanitizer it runs here, once, before the
    // sandbox closes; the check at exit is then left out.
    __lsan_do_leak_check();
#endif
    if (!sandbox::enter(profile)) fail();

    // `Output` can be constructed only here, so code that holds one has passed the sandbox entry.
    static Output output;
    writeFrame(output, "ready");
    return output;
}

std::optional<std::string> readFrame(Input& input, std::uint64_t max) {
    unsigned char header[4];
    std::size_t got = 0;
    auto result = input.fill(reinterpret_cast<char*>(header), 4, got);
    if (result == Input::Result::failed) exitProtocol();
    // Only an end with no header byte at all is clean; 1 to 3 bytes are a truncated frame.
    if (result == Input::Result::ended) {
        if (got == 0) return std::nullopt;
        exitProtocol();
    }
    // The length is big-endian: bytes 0, 0, 1, 2 give 258. It is checked against `max` before any
    // memory is reserved or payload awaited.
    std::uint64_t length = (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16) |
                           (std::uint64_t{header[2]} << 8) | header[3];
    if (length > max) exitProtocol();
    std::string payload(length, '\0');
    if (length > 0 && input.fill(payload.data(), length, got) != Input::Result::full) exitProtocol();
    return payload;
}

void writeFrame(Output& output, std::string_view payload) {
    // A larger size would not fit the 4-byte length.
    if (payload.size() > 4'294'967'295ULL) std::exit(exitProtocolStatus);
    std::string frame;
    frame.reserve(4 + payload.size());
    std::uint64_t n = payload.size();
    frame.push_back(static_cast<char>(n >> 24));
    frame.push_back(static_cast<char>(n >> 16));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n));
    frame.append(payload);
    if (!writeAll(output.fd(), frame.data(), frame.size())) std::exit(exitProtocolStatus);
}

void startWatchdog(Instant deadline) {
    // A later call still starts its own watchdog, but `finish` keeps judging by the first
    // deadline.
    if (!hasDeadline.load()) {
        processDeadline = deadline;
        hasDeadline.store(true);
    }
    pthread_attr_t attr;
    pthread_t thread;
    if (::pthread_attr_init(&attr) != 0 || ::pthread_attr_setstacksize(&attr, 2 * 1024 * 1024) != 0 ||
        ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0)
        std::abort();
    auto* arg = new Instant(deadline);
    if (::pthread_create(&thread, &attr, watchdogMain, arg) != 0) {
        delete arg;
        ::_exit(101);
    }
    ::pthread_attr_destroy(&attr);
}

void watchdog(Instant deadline) {
    // A deadline already passed gives 0, since nanosleep rejects negative times. 1.5 seconds
    // splits into 1 second and 500'000'000 nanoseconds.
    Instant left = std::max<Instant>(0, deadline - now());
    struct timespec wait{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    // nanosleep stores the remaining time back in `wait`, so an interruption does not lengthen the
    // sleep.
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    std::uint8_t found = 0;
    // With `found` 1 the main thread may be stuck writing to a full pipe, so the deadline still
    // ends the process. With 2 an exit is under way and keeps its status.
    if (takeGuard(3, found) || found == 1) ::_exit(exitDeadlineStatus);
    ::pthread_exit(nullptr);
}

void exit(int status) {
    // Without a deadline there is no watchdog to compete with, so the ordinary exit with its
    // handlers is used.
    if (!hasDeadline.load()) std::exit(status);
    std::uint8_t found = 0;
    if (!takeGuard(2, found)) park();
    ::_exit(status);
}

void exitProtocol() { exit(exitProtocolStatus); }

void exitDeadline() { ::_exit(exitDeadlineStatus); }

void finish(Output& output, int status) {
    // 0 to 15 pass unchanged; 20 and -1 both become 1.
    unsigned char byte = static_cast<unsigned char>(status >= 0 && status < 16 ? status : 1);
    std::uint8_t found = 0;
    if (!takeGuard(1, found)) park();
    if (!hasDeadline.load()) ::_exit(exitDeadlineStatus);
    // Checked after taking the guard, so a late verdict is not written even if the watchdog has
    // not woken yet.
    if (now() >= processDeadline) ::_exit(exitDeadlineStatus);
    if (!writeAll(output.fd(), reinterpret_cast<const char*>(&byte), 1)) ::_exit(exitProtocolStatus);
    ::_exit(exitOK);
}

}  // namespace tarnu::HelperRuntime
