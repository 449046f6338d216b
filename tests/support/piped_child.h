#pragma once
// Test support: a program run with pipes on its standard input and output,
// read by blocking reads (so a test waits for the bytes it expects, never
// for a time), and whether this kernel can confine a helper at all.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnu::testing {

class PipedChild {
public:
    // Starts argv[0] with `argv`; `environment` is added to this process's
    // environment; each `inherit` entry maps a child descriptor to a file
    // opened read-only for it. `closeInput` starts it with descriptor 0 closed.
    PipedChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {},
               const std::map<int, std::string>& inherit = {}, bool closeInput = false);
    ~PipedChild();
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    pid_t pid() const { return pid_; }
    bool write(const std::string& bytes);
    void closeInput();
    // Exactly n bytes, or fewer where the output ends.
    std::string read(std::size_t n);
    // Everything until the output ends.
    std::string readAll();
    // The exit status, or 1000 + the signal that ended it.
    int wait();

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int status_ = -1;
};

// The 4-byte big-endian length, then the payload.
std::string frame(const std::string& payload);

// A helper program spoken to in frames: requests go in as frames and the
// test blocks on each reply frame, then on the exit status.
class FramedChild : public PipedChild {
public:
    using PipedChild::PipedChild;
    // Writes the bytes; a program that has already ended is not an error.
    void send(const std::string& bytes) { (void)write(bytes); }
    void frame(const std::string& payload) { send(testing::frame(payload)); }
    std::string exactly(std::size_t n) { return read(n); }
    // The next reply frame, or absent when the output ends first.
    std::optional<std::string> reply();
    // What is left on the output, up to 1 MiB.
    std::string rest() { return read(1 << 20); }
    int status() { return wait(); }
};
// The nine bytes of the ready frame.
std::string readyFrame();

// True when the kernel offers Landlock and seccomp, without which every
// helper refuses to start (exit 65).
bool kernelConfines();

}  // namespace tarnu::testing
