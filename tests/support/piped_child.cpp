/*
 * Forks and execs a program with pipes on its descriptors 0 and 1, then exchanges raw bytes or
 * length-prefixed frames with it. Reads block, so a program that reads its input to the end needs
 * that input closed before its output is drained. The stored exit status also tells the destructor
 * whether to kill.
 */
#include "tests/support/piped_child.h"

#include <cstdint>

#include <fcntl.h>
#include <linux/landlock.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarnu::testing {

PipedChild::PipedChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                       const std::map<int, std::string>& inherit, bool closeInput) {
    int in[2], out[2];
    // Close-on-exec drops the original pipe ends in the child; otherwise it would hold the write
    // end of its own input and never see that input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<int> files;
    for (const auto& [target, path] : inherit) files.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        if (closeInput) ::close(0);
        std::size_t i = 0;
        for (const auto& [target, path] : inherit) ::dup2(files[i++], target);
        for (const auto& [key, value] : environment) ::setenv(key.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // An ignored signal stays ignored across exec, and write() ignores SIGPIPE in this
        // process, so the child gets the default back.
        args.push_back(nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    for (int fd : files) ::close(fd);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
}

PipedChild::~PipedChild() {
    // A negative status means wait() has not reaped the child, so its pid cannot have passed to
    // another process.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

std::optional<std::string> FramedChild::reply() {
    const std::string head = read(4);
    if (head.size() != 4) return std::nullopt;
    std::uint32_t n = 0;
    // unsigned char prevents sign extension: bytes 0, 0, 1, 2 give 258.
    for (unsigned char c : head) n = (n << 8) | c;
    std::string body = read(n);
    if (body.size() != n) return std::nullopt;
    return body;
}

bool PipedChild::write(const std::string& bytes) {
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t w = ::write(in_, bytes.data() + at, bytes.size() - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        at += static_cast<std::size_t>(w);
    }
    return true;
}

void PipedChild::closeInput() {
    if (in_ >= 0) ::close(in_);
    // Cleared so that the destructor does not close a descriptor number since reused.
    in_ = -1;
}

std::string PipedChild::read(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(out_, out.data() + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

std::string PipedChild::readAll() {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t r = ::read(out_, buffer, sizeof buffer);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(r));
    }
}

int PipedChild::wait() {
    if (status_ >= 0 || pid_ <= 0) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 3 gives 3 and SIGKILL gives 1009; neither is negative, so later calls return the
    // stored value.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return status_;
}

std::string frame(const std::string& payload) {
    std::string out(4, '\0');
    auto n = payload.size();
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
    return out + payload;
}

std::string readyFrame() { return frame("ready"); }

bool kernelConfines() {
    // With the version flag, a null attribute and size 0, Landlock returns its ABI version and
    // creates no ruleset.
    long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi >= 1 && ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
}

}  // namespace tarnu::testing
