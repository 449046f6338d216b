#pragma once
// The whole-process benchmarks' one run of a program: `arguments` with
// `input` on its standard input, its output read and dropped, HOME set to
// `home` and LANG to C.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnu::bench {

// The program's exit status, or -1.
inline int runProcessOnce(const std::vector<std::string>& arguments, const std::string& input,
                          const std::filesystem::path& home) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string homeVariable = "HOME=" + home.string();
    std::vector<char*> env{const_cast<char*>(homeVariable.c_str()), const_cast<char*>("LANG=C"), nullptr};
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return -1;
    }
    // A program that reads nothing (/bin/true) may close the pipe first.
    static const bool ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)ignored;
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    char buffer[4096];
    while (::read(out[0], buffer, sizeof buffer) > 0) {
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tarnu::bench
