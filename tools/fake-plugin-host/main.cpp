// tarnu-fake-plugin-host: a stand-in for the plug-in host that follows a
// script. It is started with no arguments, as the real host is; its script is
// the file named by its own argument 0 with ".script" added, so a test links
// the program under a name of its own beside the script it writes.
//
// One step a line; blank lines and lines starting with "#" are skipped:
//
//   ready          writes the ready frame
//   read [PATH]    reads one frame (with PATH, appends it and a line feed
//                  there); exits 0 at the end of the input
//   run            reads a run frame, keeps its token, then reads the input frame
//   write TEXT     writes TEXT as one frame, "$RUN" replaced by the kept token
//   repeat N       runs the steps up to the matching "end" N times
//   end            closes a repeat
//   alloc MIB      allocates MIB mebibytes and writes every page
//   touch PATH     creates PATH (a test waits for it)
//   wait           waits until killed
//   exit N         exits with N
//
// Frames are written and read by hand (4-byte big-endian length, then the
// payload), independent of the engine's codec.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool writeAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readExactly(std::string& out, std::size_t n) {
    out.assign(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(0, out.data() + done, n - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool writeFrame(const std::string& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    const std::string head{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                           static_cast<char>(n)};
    return writeAll(head + payload);
}

// The next frame; exits 0 at a clean end of the input, 76 inside a frame.
std::string readFrame() {
    std::string head;
    if (!readExactly(head, 4)) std::exit(head.empty() ? 0 : 76);
    const std::uint32_t n = (static_cast<std::uint32_t>(static_cast<unsigned char>(head[0])) << 24) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(head[1])) << 16) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(head[2])) << 8) |
                            static_cast<unsigned char>(head[3]);
    if (n > (4u << 20)) std::exit(76);
    std::string payload;
    if (!readExactly(payload, n)) std::exit(76);
    return payload;
}

std::string replaced(std::string text, const std::string& token) {
    for (std::size_t at = text.find("$RUN"); at != std::string::npos; at = text.find("$RUN", at + token.size()))
        text.replace(at, 4, token);
    return text;
}

struct Step {
    std::string verb;
    std::string rest;
};

std::string token;

// The last allocation of `alloc`.
char* volatile kept = nullptr;

// Runs steps [from, to); `end` of a repeat is found by nesting.
void perform(const std::vector<Step>& steps, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        const Step& step = steps[i];
        if (step.verb == "ready") {
            if (!writeFrame("ready")) std::exit(76);
        } else if (step.verb == "read") {
            const std::string frame = readFrame();
            if (!step.rest.empty()) std::ofstream(step.rest, std::ios::app) << frame << "\n";
        } else if (step.verb == "run") {
            const std::string frame = readFrame();
            const auto at = frame.find("\"run\":");
            token.clear();
            for (std::size_t j = at == std::string::npos ? frame.size() : at + 6; j < frame.size() && frame[j] >= '0' &&
                                                                                   frame[j] <= '9';
                 ++j)
                token += frame[j];
            readFrame();
        } else if (step.verb == "write") {
            if (!writeFrame(replaced(step.rest, token))) std::exit(76);
        } else if (step.verb == "repeat") {
            std::size_t depth = 1;
            std::size_t end = i + 1;
            for (; end < to; ++end) {
                if (steps[end].verb == "repeat") ++depth;
                if (steps[end].verb == "end" && --depth == 0) break;
            }
            for (long n = std::atol(step.rest.c_str()); n > 0; --n) perform(steps, i + 1, end);
            i = end;
        } else if (step.verb == "alloc") {
            const std::size_t bytes = static_cast<std::size_t>(std::atol(step.rest.c_str())) << 20;
            auto* held = static_cast<char*>(std::malloc(bytes == 0 ? 1 : bytes));
            if (held == nullptr) std::exit(70);
            std::memset(held, 0x5a, bytes);
            // Kept where the compiler must assume it is read, so that it
            // may not leave out the allocation and the writes.
            kept = held;
        } else if (step.verb == "touch") {
            const int fd = ::open(step.rest.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
        } else if (step.verb == "wait") {
            while (true) ::pause();
        } else if (step.verb == "exit") {
            std::exit(std::atoi(step.rest.c_str()));
        }
    }
}

}  // namespace

int main(int, char** argv) {
    std::ifstream script(std::string(argv[0]) + ".script");
    if (!script) return 64;
    std::vector<Step> steps;
    for (std::string line; std::getline(script, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto space = line.find(' ');
        steps.push_back(Step{line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1)});
    }
    perform(steps, 0, steps.size());
    return 0;
}
