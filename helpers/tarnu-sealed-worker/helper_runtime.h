#pragma once
// The least of the native helper runtime that the sealed worker needs:
// hardening, length-prefixed frames on standard input and output, the
// process deadline with its watchdog, the exit guard and the verdict byte.
// The shared helper runtime replaces it once it lands.
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <vector>

namespace tarnu::HelperRuntime {

// Descriptors 0 to 2 opened onto /dev/null when closed; broken pipes ignored.
void processStart();
// Core dumps off, every descriptor above 2 closed, standard error on
// /dev/null, no new privileges; then the ready frame. Ends with 65 on failure.
void hardenAndSandbox();
// One frame of at most `maximum` payload bytes; none at a clean end of input.
// Every other irregularity ends the process with 76.
std::optional<std::vector<std::uint8_t>> readFrame(std::size_t maximum);
void writeFrame(std::span<const std::uint8_t> payload);
// Stores the deadline (first call wins) and starts the watchdog thread that
// ends the process with 75 when it passes.
void startWatchdog(timespec deadline);
[[noreturn]] void exit(int status);
[[noreturn]] void exitProtocol();
// Writes the verdict byte (1 for a status of 16 or more) and ends with 0, or
// with 75 when the deadline has passed.
[[noreturn]] void finish(int status);

timespec monotonicNow();

}  // namespace tarnu::HelperRuntime
