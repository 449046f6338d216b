#pragma once
// The checker's own input and output: unbuffered writes to standard output
// and standard error, the chunk reader of standard input, and the one way the
// process ends.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu::CheckIO {

// Writes every byte of `text` with write(2), retrying after interruptions and
// short writes; gives up silently when the descriptor fails.
void writeAll(int fd, std::string_view text);
void writeStandardOutput(std::string_view text);
void writeStandardError(std::string_view text);

// At most `count` bytes from standard input: an empty text at its end,
// absent when the read fails.
std::optional<std::string> readStandardInput(std::size_t count);

// Ends the process with `status` through _exit. The first caller wins: a
// second thread that tries to end the process blocks until it has ended, so
// two exits never race and no atexit handler or static destructor runs while
// another thread is still at work.
[[noreturn]] void endProcess(std::int32_t status);

}  // namespace tarnu::CheckIO
