// tarnu-fake-helper: a stand-in helper program for tests of the helper frame.
// It speaks the frame by hand (4-byte big-endian length, then the payload),
// so the tests check the engine's codec against an independent writer.
//
//   tarnu-fake-helper MODE [ARGS...]
//
//   echo               ready frame, then every frame read is written back
//   exit N             exits with N at once
//   bare-ready         writes "ready" without a header, then waits
//   late-ready MS      waits MS milliseconds, then the ready frame and echo
//   silent             writes nothing and waits
//   ready-then-big N   ready frame, then a frame of N bytes "x"
//   bytes N            writes N bytes "y" (no frames) and exits 0
//   fds                ready frame, then a frame of the names in /proc/self/fd
//   env                ready frame, then a frame of the environment, one per line
//   grandchild         leaves a child in its own process group, ready frame,
//                      a frame with the grandchild's pid, then echo
//   holder FILE N      starts a grandchild that keeps standard output open for
//                      a minute (its pid written to FILE), then exits with N
//   preview W H [X]    ready frame, reads its input to the end, writes an image
//                      header and W*H*4 pixel bytes (X more bytes), exits 0
//   refuse CODE        ready frame, reads its input, writes a refusal header
//   hold MIB           ready frame, MIB mebibytes allocated and written, a frame
//                      "held", then echo
//   exit-status N ...  as the mode after it, then exits with N
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

int finalStatus = 0;

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads n bytes; false when the input ends first (`out` then holds what came).
bool readExactly(int fd, std::string& out, std::size_t n) {
    out.assign(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, out.data() + done, n - done);
        if (got <= 0) {
            out.resize(done);
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::string word(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

bool writeFrame(const std::string& payload) { return writeAll(1, word(static_cast<std::uint32_t>(payload.size())) + payload); }

bool writeReady() { return writeFrame("ready"); }

int echo() {
    while (true) {
        std::string head;
        if (!readExactly(0, head, 4)) return head.empty() ? finalStatus : 76;
        const std::uint32_t n = (static_cast<std::uint32_t>(static_cast<unsigned char>(head[0])) << 24) |
                                (static_cast<std::uint32_t>(static_cast<unsigned char>(head[1])) << 16) |
                                (static_cast<std::uint32_t>(static_cast<unsigned char>(head[2])) << 8) |
                                static_cast<unsigned char>(head[3]);
        if (n > (1u << 20)) return 76;
        std::string payload;
        if (!readExactly(0, payload, n)) return 76;
        if (!writeFrame(payload)) return 76;
    }
}

std::string readAll() {
    std::string all;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) return all;
        all.append(buffer, static_cast<std::size_t>(n));
    }
}

[[noreturn]] void waitForever() {
    while (true) ::pause();
}

// The allocation of "hold".
char* volatile kept = nullptr;

int run(std::vector<std::string> args) {
    if (args.empty()) return 64;
    const std::string mode = args[0];
    const auto number = [&](std::size_t i) { return i < args.size() ? std::atoll(args[i].c_str()) : 0LL; };
    if (mode == "exit-status") {
        finalStatus = static_cast<int>(number(1));
        args.erase(args.begin(), args.begin() + 2);
        const int status = run(args);
        return status == 0 ? finalStatus : status;
    }
    if (mode == "echo") return writeReady() ? echo() : 76;
    if (mode == "exit") return static_cast<int>(number(1));
    if (mode == "bare-ready") {
        writeAll(1, "ready");
        waitForever();
    }
    if (mode == "late-ready") {
        ::usleep(static_cast<useconds_t>(number(1) * 1000));
        return writeReady() ? echo() : 76;
    }
    if (mode == "silent") waitForever();
    if (mode == "hold") {
        const auto bytes = static_cast<std::size_t>(number(1)) << 20;
        auto* held = static_cast<char*>(std::malloc(bytes == 0 ? 1 : bytes));
        if (held == nullptr) return 70;
        std::memset(held, 0x5a, bytes);
        // Kept where the compiler must assume it is read, so that it may not
        // leave out the allocation and the writes.
        kept = held;
        if (!writeReady() || !writeFrame("held")) return 76;
        return echo();
    }
    if (mode == "ready-then-big") {
        const auto n = static_cast<std::uint32_t>(number(1));
        if (!writeReady() || !writeAll(1, word(n) + std::string(n, 'x'))) return 76;
        return echo();
    }
    if (mode == "bytes") return writeAll(1, std::string(static_cast<std::size_t>(number(1)), 'y')) ? 0 : 76;
    if (mode == "fds") {
        std::string names;
        if (DIR* dir = ::opendir("/proc/self/fd")) {
            const int own = ::dirfd(dir);
            while (const dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
                if (!names.empty()) names += ',';
                names += entry->d_name;
            }
            ::closedir(dir);
        }
        if (!writeReady() || !writeFrame(names)) return 76;
        return echo();
    }
    if (mode == "env") {
        std::string all;
        for (char** e = environ; *e != nullptr; ++e) all += std::string(*e) + "\n";
        if (!writeReady() || !writeFrame(all)) return 76;
        return echo();
    }
    if (mode == "grandchild") {
        const pid_t child = ::fork();
        if (child == 0) {
            // Keeps none of the pipes, so only the group kill can end it.
            ::close(0);
            ::close(1);
            waitForever();
        }
        if (!writeReady() || !writeFrame(std::to_string(child))) return 76;
        return echo();
    }
    if (mode == "holder") {
        const pid_t child = ::fork();
        if (child == 0) {
            ::sleep(60);
            ::_exit(0);
        }
        if (FILE* f = std::fopen(args.size() > 1 ? args[1].c_str() : "/dev/null", "w")) {
            std::fprintf(f, "%d\n", child);
            std::fclose(f);
        }
        return static_cast<int>(number(2));
    }
    if (mode == "preview") {
        const auto width = static_cast<std::uint32_t>(number(1));
        const auto height = static_cast<std::uint32_t>(number(2));
        if (!writeReady()) return 76;
        readAll();
        std::string reply = word(width) + word(height) + word(width * 4);
        reply += std::string(static_cast<std::size_t>(width) * height * 4 + static_cast<std::size_t>(number(3)), '\x7f');
        return writeAll(1, reply) ? finalStatus : 76;
    }
    if (mode == "refuse") {
        if (!writeReady()) return 76;
        readAll();
        return writeAll(1, word(0) + word(static_cast<std::uint32_t>(number(1))) + word(0)) ? finalStatus : 76;
    }
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return run(args);
}
