/*
 * Runs real child processes through ChildSpawn::spawn to check how standard descriptors are wired
 * and that a word with a NUL byte is refused. The first test rearranges this process's own
 * descriptor 0, so it must put it back before any assertion can leave the test.
 */
#include "core/foundation/child_spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

// Reads until end of file or an error. End of file comes only when every write end of the pipe is
// closed, so a write end left open in this process would make it block forever.
std::string readAll(int fd) {
    std::string out;
    char buffer[256];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Waits for the child and so reaps it; call it once per pid.
int exitCode(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no real exit code (0 to 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ChildSpawn, SourceDescriptorThatIsAStandardOneIsNotClobbered) {
    // The pipe's write end sits on descriptor 0 of this process: setting up
    // the child's standard input from /dev/null must not replace it before
    // it becomes the child's standard output.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The copy is placed at 3 or above, clear of the standard descriptors, and close-on-exec keeps
    // it out of the child.
    const int savedInput = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(savedInput, 0);
    // After this and the close of fds[1], descriptor 0 is this process's only write end. Restoring
    // the input below drops it, which lets readAll reach the end of the pipe.
    ASSERT_EQ(::dup3(fds[1], 0, O_CLOEXEC), 0);
    ::close(fds[1]);
    const auto pid = ChildSpawn::spawn({.program = "/bin/sh",
                                        .arguments = {"-c", "echo out; cat"},
                                        .environment = {"PATH=/usr/bin:/bin"},
                                        .standardInput = std::nullopt,
                                        .standardOutput = 0,
                                        .standardError = std::nullopt,
                                        .directory = std::nullopt,
                                        .grouping = ChildSpawn::Grouping::ownGroup,
                                        .schedulingPolicy = std::nullopt});
    ::dup2(savedInput, 0);
    ::close(savedInput);
    // Checked after descriptor 0 is restored, so a failed spawn does not leave the pipe as this
    // process's input.
    ASSERT_TRUE(pid);
    // cat read /dev/null: the output is only the echo, and the pipe ends.
    EXPECT_EQ(readAll(fds[0]), "out\n");
    // Output is drained before the wait, so the child cannot be stuck on a full pipe while this
    // process waits for it.
    EXPECT_EQ(exitCode(*pid), 0);
    ::close(fds[0]);
}

TEST(ChildSpawn, RefusesWordsWithNul) {
    // The explicit length 3 keeps the NUL and the b; built from the bare literal, the string would
    // stop at "a".
    EXPECT_FALSE(ChildSpawn::spawn({.program = "/bin/true",
                                    .arguments = {std::string("a\0b", 3)},
                                    .environment = {},
                                    .standardInput = std::nullopt,
                                    .standardOutput = std::nullopt,
                                    .standardError = std::nullopt,
                                    .directory = std::nullopt,
                                    .grouping = ChildSpawn::Grouping::inherit,
                                    .schedulingPolicy = std::nullopt}));
}

}  // namespace
}  // namespace tarnu
