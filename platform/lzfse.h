#pragma once
// LZFSE decoding of our own, and a small encoder of raw and LZVN blocks.
//
// A stream is a sequence of blocks, each starting with a four-byte magic:
// raw bytes, LZVN-compressed bytes, FSE-compressed bytes (two header forms),
// and the end marker. The decoder writes into a caller's buffer and answers
// how many bytes it wrote:
//   - the whole output, when the stream ends with its end marker and fits;
//   - exactly the buffer's size, when the output did not fit (the caller may
//     grow the buffer and decode again from the start);
//   - 0 for an empty, corrupt or truncated stream.
// It never reads outside its input nor writes outside its output, and its
// memory is the caller's scratch buffer plus a bounded amount per block.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarnu::lzfse {

// The scratch buffer the decoder wants (at least 1 byte).
std::size_t decodeScratchSize();

// Decodes `source` into `destination`; see above for the answer. `scratch`
// should hold decodeScratchSize() bytes; a smaller one makes every decode
// fail.
std::size_t decodeBuffer(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                         std::span<std::uint8_t> scratch);

// Encoding, for tests and tools: a stream of one raw block, or of LZVN blocks
// (greedy matching), each ended by the end marker. Both decode to `data`.
std::vector<std::uint8_t> encodeRaw(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> encodeLZVN(std::span<const std::uint8_t> data);

}  // namespace tarnu::lzfse
