/*
 * Runs a helper with its standard input and output on pipes and offers timed reads, writes, a
 * scheduled kill and a memory reading. `start` makes both pipes, spawns the child and keeps the
 * parent's ends; `finish` closes the input, waits for the exit and then closes the output. Reads
 * pass through `awaitOutput`, which applies one shared deadline. Collection is left to the child
 * record, which the kill timer also holds, so it can outlive this object.
 */
#include "helperkit/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

namespace tarnu {
namespace {

// Writes everything to `fd` with SIGPIPE blocked on this thread; a SIGPIPE
// that the write raised is taken back before the mask is restored, so a
// helper that went away gives EPIPE and nothing else.
bool writeAllWithoutSigpipe(int fd, std::string_view bytes) {
    // Blocking affects this thread alone, and a SIGPIPE from a write is directed at the writing
    // thread, so the process's own handling stays untouched. A false result may follow a partial
    // write.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    // A SIGPIPE that was pending beforehand belongs to someone else and must survive, so the
    // cleanup below is skipped in that case.
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    sigset_t previous;
    if (::pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous) != 0) return false;

    bool ok = true;
    bool broke = false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            // A pipe may take less than was offered: if 4 of 10 bytes go in, the next write offers
            // the remaining 6.
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        broke = n < 0 && errno == EPIPE;
        ok = false;
        break;
    }
    if (broke && !wasPending) {
        // The zero timeout takes the pending signal if there is one and otherwise returns at once.
        const timespec now{0, 0};
        while (::sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

void closeFd(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

std::shared_ptr<HelperProcess> HelperProcess::start(const std::string& path, const std::vector<std::string>& arguments,
                                                    const HelperQoS& qos, const std::vector<std::string>& environment,
                                                    bool detached, Timer& timer) {
    const auto in = HelperChild::pipe();
    if (!in) return nullptr;
    const auto out = HelperChild::pipe();
    if (!out) {
        closeFd(in->first);
        closeFd(in->second);
        return nullptr;
    }
    // The parent's write end never raises SIGPIPE: every write to it goes
    // through `writeAllWithoutSigpipe`, so there is no flag to set here.
    auto child = HelperChild::spawnDetachable(path, arguments, environment, in->first, out->second, std::nullopt, qos,
                                              false, detached, HelperChild::workingDirectory);
    // The child has its own copies by now. Keeping `out->second` open here would hold back end of
    // file after the helper exits, and keeping `in->first` would hide its departure from writes.
    closeFd(in->first);
    closeFd(out->second);
    if (!child) {
        closeFd(in->second);
        closeFd(out->first);
        return nullptr;
    }
    return std::make_shared<HelperProcess>(Private{}, in->second, out->first, std::move(child), path, timer);
}

HelperProcess::HelperProcess(Private, int input, int output, std::shared_ptr<HelperChild> child, std::string path,
                             Timer& timer)
    : input_(input), output_(output), child_(std::move(child)), path_(std::move(path)), timer_(timer),
      pid_(child_->pid()), spawned_(ChildIdentity::of(child_->pid())) {
    const std::string folder = "/proc/" + std::to_string(pid_);
    // The folder is opened first and the child checked second. In the opposite order the child
    // could be collected in between and the folder belong to a new process with the same pid.
    processFolder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Until the child is collected its pid stays its own: a folder opened
    // before that is the child's for good.
    if (processFolder_ >= 0 && child_->isReaped()) {
        closeFd(processFolder_);
        processFolder_ = -1;
    }
}

// Neither kills the helper nor waits for it. The flags prevent a second close of descriptors that
// `closeInput` or `finish` has already closed.
HelperProcess::~HelperProcess() {
    if (!inputClosed_) closeFd(input_);
    if (!outputClosed_) closeFd(output_);
    closeFd(processFolder_);
}

std::optional<std::uint64_t> HelperProcess::footprint() const {
    if (processFolder_ < 0) return std::nullopt;
    const int status = ::openat(processFolder_, "status", O_RDONLY | O_CLOEXEC);
    if (status < 0) return std::nullopt;
    // The status of a process is a few kilobytes; what does not fit is not
    // among the three lines read.
    char buffer[8192];
    std::size_t size = 0;
    while (size < sizeof buffer) {
        const ssize_t n = ::read(status, buffer + size, sizeof buffer - size);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop like end of file, and `footprintOf` then judges whether the
        // text gathered is enough.
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    closeFd(status);
    return footprintOf(std::string_view(buffer, size));
}

// Adds three kilobyte figures and returns bytes: 100, 4 and 0 give 104 * 1024 = 106,496. One
// missing or unreadable line makes the whole result absent, not a partial sum.
std::optional<std::uint64_t> HelperProcess::footprintOf(std::string_view text) {
    std::uint64_t total = 0;
    for (const std::string_view name : {"RssAnon:", "RssShmem:", "VmSwap:"}) {
        // A match counts only at the start of a line, so the same word inside another line, such
        // as the process name, is passed over.
        std::size_t at = text.find(name);
        while (at != std::string_view::npos && at != 0 && text[at - 1] != '\n') at = text.find(name, at + 1);
        if (at == std::string_view::npos) return std::nullopt;
        at += name.size();
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        std::uint64_t kilobytes = 0;
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), kilobytes);
        // With each figure at most 2^50 kilobytes, a product is at most 2^60 bytes and the sum of
        // three fits in 64 bits.
        if (error != std::errc() || kilobytes > (std::uint64_t{1} << 50)) return std::nullopt;
        total += kilobytes * 1024;
    }
    return total;
}

Duration HelperProcess::boundedDuration(double seconds) {
    // 3,153,600,000 seconds, applied in both directions so that huge values do not reach the
    // conversion.
    constexpr double century = 100.0 * 365 * 24 * 3600;
    return tarnu::seconds(std::clamp(seconds, -century, century));
}

std::uint64_t HelperProcess::scheduleKill(Instant due) {
    // The timer's copy keeps the child record alive until the kill is due, even without this
    // object. Once the child is collected, a late kill sends nothing.
    return timer_.schedule(due, [child = child_] { child->kill(); });
}

void HelperProcess::cancelKill(std::uint64_t token) { timer_.cancel(token); }

// Can bring the deadline forward but not push it back: limits of 10 and then 4 seconds leave 4.
void HelperProcess::limitReads(Instant deadline) { setReadDeadline(std::min(readDeadline(), deadline)); }

bool HelperProcess::awaitOutput() {
    const Instant deadline = readDeadline();
    // The largest instant stands for no limit, so the caller goes straight to a blocking read.
    if (deadline == Instant(Duration(std::numeric_limits<std::int64_t>::max()))) return true;
    while (true) {
        const Duration left = deadline - ContinuousClock::now();
        if (left <= Duration::zero()) return false;
        // Rounded up, since 0.4 ms cut down to 0 would make the loop spin until the deadline. A
        // wait longer than `poll` accepts is clamped, and the loop goes on with what is left.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd request{.fd = output_, .events = POLLIN, .revents = 0};
        const int rc = ::poll(&request, 1, static_cast<int>(std::clamp<std::int64_t>(ms, 0, 2'147'483'647)));
        // Also reached when the helper has closed its end; the following read then returns at once
        // with end of file.
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return true;  // the read reports the failure
    }
}

// Returns what one read delivers, which may be less than `count`. An empty string covers a count
// of zero or less, a passed deadline, end of file and a read error alike.
std::string HelperProcess::readSome(std::int64_t count) {
    if (count <= 0 || !awaitOutput()) return {};
    std::string piece(static_cast<std::size_t>(std::min(count, readPiece)), '\0');
    while (true) {
        const ssize_t n = ::read(output_, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        piece.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return piece;
    }
}

std::string HelperProcess::readUpTo(std::int64_t count) {
    std::string gathered;
    if (count <= 0) return gathered;
    // Grown piece by piece: an announced count is only an upper bound.
    while (static_cast<std::int64_t>(gathered.size()) < count) {
        // Asks only for what is still missing: after 4 of 10 bytes the next request is for 6. An
        // empty piece ends the loop, so a short result is possible.
        const std::string piece = readSome(count - static_cast<std::int64_t>(gathered.size()));
        if (piece.empty()) break;
        gathered += piece;
    }
    return gathered;
}

bool HelperProcess::write(std::string_view bytes) { return writeAllWithoutSigpipe(input_, bytes); }

void HelperProcess::closeInput() {
    std::lock_guard lock(closed_);
    if (inputClosed_) return;
    // The flag makes repeated calls harmless; a second close could hit an unrelated file that has
    // received the same number.
    inputClosed_ = true;
    closeFd(input_);
}

bool HelperProcess::readable(double seconds) {
    // Whole milliseconds, truncated; 0 for a negative or endless time.
    const double bounded = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    // 1.9996 seconds becomes 1999 ms. With 0 the loop still polls once, so output that is already
    // there is reported.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(boundedDuration(bounded));
    const Instant deadline = ContinuousClock::now() + ms;
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ContinuousClock::now()).count();
        pollfd request{.fd = output_, .events = POLLIN, .revents = 0};
        const int rc = ::poll(&request, 1, static_cast<int>(std::clamp<std::int64_t>(left, 0, 2'147'483'647)));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return false;
    }
}

std::optional<int> HelperProcess::finish() {
    // Comes before the wait because a helper that reads its input to the end would otherwise not
    // exit. Nothing here drains the output, so a helper blocked on a full pipe keeps the wait from
    // returning; read what it writes first.
    closeInput();
    const std::optional<int> code = child_->wait();
    // Taken after the wait, so `closed_` is not held while the helper is still running. The output
    // end stays open until then, which spares a helper that is still writing a SIGPIPE.
    std::lock_guard lock(closed_);
    if (!outputClosed_) {
        outputClosed_ = true;
        closeFd(output_);
    }
    return code;
}

}  // namespace tarnu
