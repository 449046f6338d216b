/*
 * Readies a helper process, moves frames over standard input and output, and ends the process with
 * a definite status. processStart has to come first, since hardenAndSandbox relies on descriptors
 * 0 to 2 being open; the latter ends by writing the ready frame, after which frames can be read.
 * Most failures end the process here and are not returned to the caller. Once a watchdog runs, it
 * and the exit functions compete for one atomic guard, and whoever takes it decides the status.
 */
#include "helpers/tarnu-sealed-worker/helper_runtime.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace tarnu::HelperRuntime {

namespace {

constexpr int kHardening = 65;
constexpr int kDeadline = 75;
constexpr int kProtocol = 76;

// 0 free, 1 finish writing, 2 an exit under way, 3 the watchdog.
std::atomic<std::uint8_t> exitGuard{0};
std::atomic<bool> hasDeadline{false};
// Written before `hasDeadline` is set and read only after that flag is seen true, so the flag
// publishes it to other threads.
timespec storedDeadline{};

// Only the change from 0 succeeds, and nothing sets the guard back, so there is one winner per
// process. On failure the exchange leaves the present holder in `expected`, which is how the
// watchdog learns whom it lost to.
bool takeGuard(std::uint8_t value, std::uint8_t* previous = nullptr) {
  std::uint8_t expected = 0;
  bool taken = exitGuard.compare_exchange_strong(expected, value);
  if (previous) *previous = expected;
  return taken;
}

// For a thread that lost the guard: returning would let it run on while the winner is ending the
// process.
[[noreturn]] void parkForever() {
  for (;;) pause();
}

[[noreturn]] void fail() { std::exit(kHardening); }

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

std::optional<std::vector<int>> listDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  std::vector<int> fds;
  // The open directory has a descriptor of its own in the listing; it is left out because closedir
  // ends it before the caller sees the list.
  int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  return fds;
}

bool sameFile(int a, int b, bool compareRdev) {
  struct stat sa {}, sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  if (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino) return false;
  return !compareRdev || sa.st_rdev == sb.st_rdev;
}

// True does not mean that `n` bytes came: `got` tells a full read from an input that ended early,
// and 0 means that it ended before the first byte.
bool readFully(std::uint8_t* out, std::size_t n, std::size_t& got) {
  got = 0;
  while (got < n) {
    ssize_t r = ::read(0, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno == EBADF;  // a closed standard input ends the input
    if (r == 0) return true;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool writeAll(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(1, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void* watchdog(void* arg) {
  // The thread owns the heap copy made by startWatchdog and frees it at once.
  timespec deadline = *static_cast<timespec*>(arg);
  delete static_cast<timespec*>(arg);
  // The time is absolute, so starting again after a signal does not lengthen the wait.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
  std::uint8_t previous = 0;
  // A holder of 1 is finish(), which may be blocked writing to a full pipe, so the watchdog still
  // ends the process. A holder of 2 is already leaving with its own status and is left alone.
  if (takeGuard(3, &previous) || previous == 1) _exit(kDeadline);
  return nullptr;
}

}  // namespace

timespec monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

void processStart() {
  // Going upwards matters: open returns the lowest free number, so once 0 is filled a missing 1 is
  // normally filled directly. A gap left here could be taken by some later open, which would then
  // act as a standard stream.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR);
      if (opened != fd && opened >= 0) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
  // Writing to a pipe without a reader then fails with an error, which writeAll reports, and does
  // not kill the process by signal.
  signal(SIGPIPE, SIG_IGN);
}

void hardenAndSandbox() {
  rlimit none{0, 0};
  if (setrlimit(RLIMIT_CORE, &none) != 0) fail();
  // Starts from nonzero values, so the zeros tested below must have come from getrlimit.
  rlimit back{1, 1};
  if (getrlimit(RLIMIT_CORE, &back) != 0 || back.rlim_cur != 0 || back.rlim_max != 0) fail();

  auto fds = listDescriptors();
  if (!fds) fail();
  for (int fd : *fds) {
    if (fd > 2) close(fd);
  }
  // Listed again because the results of close were not looked at.
  fds = listDescriptors();
  if (!fds) fail();
  for (int fd : *fds) {
    if (fd >= 3) fail();
  }

  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0) fail();
  // Landing on 0 or 1 means that a standard stream was closed, and going on would leave /dev/null
  // in its place.
  if (devNull == 0 || devNull == 1) {
    close(devNull);
    fail();
  }
  if (devNull != 2) {
    if (dup2(devNull, 2) != 2) fail();
    if (!sameFile(devNull, 2, true)) fail();
    if (close(devNull) != 0) fail();
  }
  // Compares descriptor 2 with a newly opened /dev/null, which also covers the case where the
  // first open landed on 2 and the block above was skipped.
  int check = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (check < 0) fail();
  bool same = sameFile(check, 2, true);
  close(check);
  if (!same) fail();

  // No sandbox layer exists on this platform yet; the process at least can
  // never gain privileges again.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail();

  static constexpr std::uint8_t ready[] = {'r', 'e', 'a', 'd', 'y'};
  // Comes last, so the parent sees it only after each step above has passed. On the wire it is 00
  // 00 00 05 followed by the five letters.
  writeFrame(ready);
}

std::optional<std::vector<std::uint8_t>> readFrame(std::size_t maximum) {
  std::uint8_t header[4];
  std::size_t got = 0;
  if (!readFully(header, 4, got)) exitProtocol();
  // An end before the first header byte is a clean close; one to three bytes are a truncated
  // frame.
  if (got == 0) return std::nullopt;
  if (got < 4) exitProtocol();
  // The length is big-endian, so 00 00 01 00 means 256. It is checked against `maximum` before the
  // payload is allocated, so a header alone cannot claim more memory than that.
  std::uint64_t length = (std::uint64_t(header[0]) << 24) | (std::uint64_t(header[1]) << 16) |
                         (std::uint64_t(header[2]) << 8) | header[3];
  if (length > maximum) exitProtocol();
  std::vector<std::uint8_t> payload(length, 0);
  if (!readFully(payload.data(), payload.size(), got) || got != payload.size()) exitProtocol();
  return payload;
}

void writeFrame(std::span<const std::uint8_t> payload) {
  // The header has only 32 bits for the length.
  if (payload.size() > 0xFFFFFFFFull) std::exit(kProtocol);
  std::vector<std::uint8_t> buffer(4 + payload.size());
  std::uint32_t n = static_cast<std::uint32_t>(payload.size());
  buffer[0] = static_cast<std::uint8_t>(n >> 24);
  buffer[1] = static_cast<std::uint8_t>(n >> 16);
  buffer[2] = static_cast<std::uint8_t>(n >> 8);
  buffer[3] = static_cast<std::uint8_t>(n);
  std::copy(payload.begin(), payload.end(), buffer.begin() + 4);
  if (!writeAll(buffer.data(), buffer.size())) std::exit(kProtocol);
}

void startWatchdog(timespec deadline) {
  // Only the first deadline is kept for finish(); a later call starts another thread with its own
  // time but leaves the stored one as it is.
  if (!hasDeadline.load()) {
    storedDeadline = deadline;
    hasDeadline.store(true);
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2u << 20);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // The parameter is gone once this function returns, so the thread gets its own copy.
  auto* arg = new timespec(deadline);
  if (pthread_create(&thread, &attr, watchdog, arg) != 0) _exit(101);
  pthread_attr_destroy(&attr);
}

void exit(int status) {
  // Without a deadline no watchdog competes, so the guard is not needed. The std:: prefix matters,
  // as a plain exit here would call this function again.
  if (!hasDeadline.load()) std::exit(status);
  if (!takeGuard(2)) parkForever();
  _exit(status);
}

void exitProtocol() { exit(kProtocol); }

void finish(int status) {
  // The status travels as a byte on standard output while the process itself ends with 0:
  // finish(5) writes 05, and a value outside 0 to 15, such as 16, is sent as 1.
  std::uint8_t byte = status < 16 && status >= 0 ? static_cast<std::uint8_t>(status) : 1;
  if (!takeGuard(1)) parkForever();
  if (!hasDeadline.load()) _exit(kDeadline);
  timespec now = monotonicNow();
  // The clock is read again because the watchdog thread may wake late; a time exactly at the
  // deadline already counts as too late.
  if (!before(now, storedDeadline)) _exit(kDeadline);
  if (!writeAll(&byte, 1)) _exit(kProtocol);
  _exit(0);
}

}  // namespace tarnu::HelperRuntime
