/*
 * Turns the raw arguments of paste mode into typed values. Each reader asks CheckArguments for one
 * option or a set of flags, and the two that take text hand it to a plain parser that knows
 * nothing of the arguments. Missing or malformed input comes back as an absent value, an empty
 * list or the none mode, without an error message.
 */
#include "check/paste_options.h"

#include <limits>

#include "rules/analysis/window_approval.h"

namespace tarnu::PasteOptions {

std::optional<std::int32_t> parseProcessID(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number so that the most negative value fits.
    constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Leaving inside the loop keeps a long run of digits from overflowing the 64-bit value.
        // Without a minus, 2147483648 gets past this test and is refused by the range check below.
        if (value > highest + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < lowest || value > highest) return std::nullopt;
    if (value <= 0) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> shellProcessID(const CheckArguments& arguments) {
    const auto text = arguments.optionValue("--shell");
    if (!text) return std::nullopt;
    return parseProcessID(*text);
}

std::vector<std::string> splitTokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // `start` may equal the size after a trailing comma: in "a,,b," the pieces start at 0, 2, 3
    // and 5, and the empty ones at 2 and 5 add nothing and do not count towards the limit.
    while (start <= text.size() && tokens.size() < PasteWindowApproval::maxTokens) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        if (end > start) tokens.emplace_back(text.substr(start, end - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return tokens;
}

std::vector<std::string> approvalTokens(const CheckArguments& arguments) {
    const auto text = arguments.optionValue("--allowed");
    if (!text) return {};
    return splitTokens(*text);
}

std::optional<bool> comments(const CheckArguments& arguments) {
    if (arguments.hasFlag("--comments")) return true;
    if (arguments.hasFlag("--no-comments")) return false;
    return std::nullopt;
}

PasteFollowUp followUp(const CheckArguments& arguments) {
    if (arguments.hasFlag("--say-allowed")) return PasteFollowUp::sayAllowed;
    if (arguments.hasFlag("--ran")) return PasteFollowUp::ran;
    if (arguments.hasFlag("--cleared")) return PasteFollowUp::cleared;
    if (arguments.hasFlag("--approve")) return PasteFollowUp::approve;
    return PasteFollowUp::none;
}

}  // namespace tarnu::PasteOptions
