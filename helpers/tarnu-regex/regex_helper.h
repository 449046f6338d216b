#pragma once
// The regex helper's run after its start-up: the request loop of a
// matching run, or a seal run, over two descriptors.
#include <cstdint>

namespace tarnu::regex {

inline constexpr int exitOk = 0;
inline constexpr int exitStartup = 65;
inline constexpr int exitProtocol = 76;

inline constexpr std::int64_t requestFrameCap = 2'097'152;
inline constexpr std::int64_t sealFrameCap = 8'388'608;
inline constexpr std::int64_t sealDeadlineNs = 600'000'000;

class Clock;

// Serves requests from `in` until the input ends or a fault; returns the
// exit status. `start` is the process start on `clock`, from which the seal
// run's deadline counts. The ready frame has already been written.
int serveRegexRequests(int in, int out, std::int64_t start, const Clock& clock);

// Writes the ready frame, then serves requests as above.
int runRegexHelper(int in, int out, std::int64_t start, const Clock& clock);

}  // namespace tarnu::regex
