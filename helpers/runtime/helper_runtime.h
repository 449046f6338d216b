#pragma once
// The runtime every native helper program shares: hardening and the
// deny-by-default sandbox, the ready frame, frames on standard input and
// output, an optional process deadline kept by a watchdog thread, one guarded
// exit, and the sealed verdict byte.
//
// Calling order: `processStart()` first thing in main; take the start instant
// (`now()`); `hardenAndSandbox()`; with a deadline, `startWatchdog(start +
// allowance)`; then `readFrame` / `writeFrame` or `finish`, and end with
// `exit` or one of its fixed-status forms.
//
// Exit statuses: 0 normal end, 65 hardening or sandbox failure, 75 deadline
// passed, 76 frame or write error or a malformed request; 101 when the
// watchdog thread cannot be created.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::HelperRuntime {

inline constexpr int exitOK = 0;
inline constexpr int exitUnsandboxed = 65;
inline constexpr int exitDeadlineStatus = 75;
inline constexpr int exitProtocolStatus = 76;

// The profile of every native helper: deny everything, process
// information included.
inline constexpr std::string_view profile = "\n\n(version 1)\n(deny default)\n\n\n(deny process-info*)\n";

// An instant of the monotonic uptime clock (CLOCK_MONOTONIC), nanoseconds.
using Instant = std::int64_t;
Instant now();

// Standard output, held by the main thread for the life of the process.
class Output {
public:
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    int fd() const { return 1; }

private:
    Output() = default;
    friend Output& hardenAndSandbox();
};

// Standard input, buffered.
class Input {
public:
    enum class Result { full, ended, failed };
    // Fills `n` bytes at `to`; `ended` with `got` short at the end of input,
    // `failed` on a read error other than "not a valid descriptor" (which
    // counts as the end). Interrupted reads are retried.
    Result fill(char* to, std::size_t n, std::size_t& got);

private:
    char buffer_[65536];
    std::size_t at_ = 0;
    std::size_t end_ = 0;
};

// Any of descriptors 0 to 2 that is closed is opened onto /dev/null, and
// SIGPIPE is ignored.
void processStart();

// Hardening, sandbox entry and the ready frame; on failure the process ends
// with 65 and nothing written.
Output& hardenAndSandbox();

// This process's open descriptors in the kernel's order, or absent.
std::optional<std::vector<int>> listDescriptors();

// One frame's payload of at most `max` bytes; absent at a clean end of input
// before the header. Every other irregularity ends the process with 76.
std::optional<std::string> readFrame(Input& input, std::uint64_t max);

// One frame in one write; failure ends the process with 76.
void writeFrame(Output& output, std::string_view payload);

// Stores the process deadline (the first call wins) and starts the detached
// watchdog thread for `deadline`.
void startWatchdog(Instant deadline);
[[noreturn]] void watchdog(Instant deadline);

[[noreturn]] void exit(int status);
[[noreturn]] void exitProtocol();
[[noreturn]] void exitDeadline();

// Writes the verdict byte (status below 16, else 1) and ends with 0; 75 with
// nothing written when the deadline has passed or there is none; 76 when the
// byte cannot be written.
[[noreturn]] void finish(Output& output, int status);

}  // namespace tarnu::HelperRuntime
