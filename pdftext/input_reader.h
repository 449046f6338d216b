#pragma once
// Reading standard input up to a byte count, in pieces of at most 64 KiB,
// never more than the count.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarnu::pdftext {

// One read(2): up to `count` bytes into `into`; 0 at the end, -1 with errno.
using ReadFunction = std::function<ssize_t(char* into, std::size_t count)>;

ReadFunction standardInput();

// Reads until the input ends or `upTo` bytes were collected (nothing when
// `upTo` is 0 or less). An interrupted read is retried; any other read
// error gives nothing, so a reader never answers from a cut input.
std::optional<std::string> readInput(std::int64_t upTo, const ReadFunction& read = standardInput());

}  // namespace tarnu::pdftext
