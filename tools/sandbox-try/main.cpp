// tarnu-sandbox-try --profile FILE TRY...
//   Enters the profile in FILE through the helpers' start-up (which writes
//   the ready frame), then makes each try and prints one JSON object: the
//   try, then "ok" or the name of the error.
// tarnu-sandbox-try --kernel
//   Prints {"landlock": ABI version or 0, "seccomp": true|false}.
// tarnu-sandbox-try ARG... (any other first argument)
//   Prints {"argv": [...], "cpu": [soft, hard], "tries": {...}} with the
//   tries named in TARNU_TRY (separated by spaces), as it is when run as the
//   archive tool of the disk-image helper.
//
// Tries: read:P (open for reading and read one byte), write:P (open for
// writing, created when missing), exec:P (run P in a child), socket:inet,
// socket:unix.
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "helperboot/helper_boot.h"

extern char** environ;

namespace {

std::string errnoName(int e) {
    const char* name = strerrorname_np(e);
    return name ? name : "E" + std::to_string(e);
}

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string tryOne(const std::string& item) {
    auto colon = item.find(':');
    if (colon == std::string::npos) return "unknown";
    std::string kind = item.substr(0, colon);
    std::string arg = item.substr(colon + 1);
    if (kind == "read") {
        int fd = ::open(arg.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errnoName(errno);
        char c;
        ssize_t n = ::read(fd, &c, 1);
        int e = errno;
        ::close(fd);
        return n < 0 ? errnoName(e) : "ok";
    }
    if (kind == "write") {
        int fd = ::open(arg.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return errnoName(errno);
        ::close(fd);
        return "ok";
    }
    if (kind == "socket") {
        int family = arg == "inet" ? AF_INET : arg == "unix" ? AF_UNIX : -1;
        if (family < 0) return "unknown";
        int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return errnoName(errno);
        ::close(fd);
        return "ok";
    }
    if (kind == "exec") {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return errnoName(errno);
        pid_t pid = ::fork();
        if (pid < 0) return errnoName(errno);
        if (pid == 0) {
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) ::dup2(devnull, 1);
            char* argv[] = {arg.data(), nullptr};
            ::execve(arg.c_str(), argv, environ);
            int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        ::close(report[1]);
        int e = 0;
        ssize_t n = ::read(report[0], &e, sizeof e);
        ::close(report[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return n == sizeof e ? errnoName(e) : "ok";
    }
    return "unknown";
}

std::string tries(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ",";
        out += jsonText(items[i]) + ":" + jsonText(tryOne(items[i]));
    }
    return out + "}";
}

void print(const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(1, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--profile") {
        std::ifstream in(args[1], std::ios::binary);
        if (!in) return 64;
        std::stringstream text;
        text << in.rdbuf();
        tarnu::HelperBoot::boot(text.str());
        print(tries({args.begin() + 2, args.end()}));
        return 0;
    }
    if (args.size() == 1 && args[0] == "--kernel") {
        long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        bool seccomp = ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
        print("{\"landlock\":" + std::to_string(abi < 0 ? 0 : abi) + ",\"seccomp\":" + (seccomp ? "true" : "false") +
              "}");
        return 0;
    }
    std::string line = "{\"argv\":[";
    for (int i = 0; i < argc; ++i) line += (i ? "," : "") + jsonText(argv[i]);
    struct rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    line += "],\"cpu\":[" + std::to_string(cpu.rlim_cur) + "," + std::to_string(cpu.rlim_max) + "],\"tries\":";
    std::vector<std::string> items;
    if (const char* env = std::getenv("TARNU_TRY")) {
        std::istringstream words(env);
        for (std::string w; words >> w;) items.push_back(w);
    }
    print(line + tries(items) + "}");
    return 0;
}
