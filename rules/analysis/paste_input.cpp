/*
 * Gathers pasted bytes in a loop, asking each time for the smaller of the remaining room and one
 * chunk, and keeps what it has when the source fails.
 */
#include "rules/analysis/paste_input.h"

#include <algorithm>

namespace tarnu {

PasteInput PasteInput::read(std::int64_t limit, const Chunk& chunk) {
    PasteInput input;
    while (true) {
        const auto held = static_cast<std::int64_t>(input.bytes.size());
        // A limit of zero or less ends here before the source is called.
        if (held >= limit) {
            input.end = End::cap;
            return input;
        }
        const std::expected<std::optional<std::string>, std::error_code> got =
            chunk(std::min(limit - held, chunkBytes));
        if (!got) {
            input.end = End::readError;
            return input;
        }
        // An empty chunk must end the loop, as it would add nothing and could repeat forever.
        if (!got->has_value() || (*got)->empty()) {
            input.end = End::eof;
            return input;
        }
        input.bytes += **got;
    }
}

}  // namespace tarnu
