/*
 * Turns the argument words into a mode and its limits. The first word picks the mode, the
 * remaining words are reduced to the integers among them, and their position decides which limit
 * each one fills. Checks on CPU time and input size follow for all modes alike, so a returned
 * command has passed them; the dpi range is left to the rendering code.
 */
#include "pdftext/pdf_text_arguments.h"

#include <limits>

namespace tarnu::pdftext {

std::optional<PDFTextMode> parsePDFTextMode(std::string_view word) {
    if (word == "pdf") return PDFTextMode::pdf;
    if (word == "ocr") return PDFTextMode::ocr;
    if (word == "pages") return PDFTextMode::pages;
    return std::nullopt;
}

std::string_view toString(PDFTextMode mode) {
    switch (mode) {
    case PDFTextMode::pdf: return "pdf";
    case PDFTextMode::ocr: return "ocr";
    case PDFTextMode::pages: return "pages";
    }
    // Reached only by a value outside the enumerators.
    return "pdf";
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size()) return std::nullopt;
    // Accumulated as a negative number, which reaches the minimum.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Division truncates toward zero, so this is the smallest value that can still take the
        // digit. At -922337203685477580 a further 8 gives exactly the minimum, while a 9 is
        // refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
    // refused here.
    if (value == lowest) return std::nullopt;
    return -value;
}

std::expected<PDFTextCommand, int> parseCommand(const std::vector<std::string>& args) {
    if (args.empty()) return std::unexpected(exitStatus::usage);
    const auto mode = parsePDFTextMode(args[0]);
    if (!mode) return std::unexpected(exitStatus::usage);
    std::vector<std::int64_t> n;
    // A number too large for 64 bits is skipped like a word, which leaves the count short.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (auto v = parseInteger(args[i])) n.push_back(*v);

    PDFTextCommand command{.mode = *mode, .limits = {}};
    PDFTextLimits& l = command.limits;
    switch (*mode) {
    case PDFTextMode::pdf:
        // The exact count also guards the indexing below.
        if (n.size() != 4) return std::unexpected(exitStatus::usage);
        l.maxInputBytes = n[0];
        l.maxPages = n[1];
        l.cpuSeconds = n[2];
        l.maxOutputBytes = n[3];
        break;
    case PDFTextMode::pages:
        if (n.size() != 6) return std::unexpected(exitStatus::usage);
        l.maxInputBytes = n[0];
        l.maxPages = n[1];
        l.cpuSeconds = n[2];
        l.maxOutputBytes = n[3];
        l.maxRenderedPages = n[4];
        l.dpi = n[5];
        break;
    case PDFTextMode::ocr:
        if (n.size() != 6 && n.size() != 7) return std::unexpected(exitStatus::usage);
        l.maxInputBytes = n[0];
        l.maxRequests = n[1];
        l.cpuSeconds = n[2];
        l.maxOutputBytes = n[3];
        l.languageCorrection = n[4];
        l.memoryBudgetMiB = n[5];
        l.rewarmSandboxed = n.size() == 7 && n[6] != 0;
        if (l.maxRequests < 0) return std::unexpected(exitStatus::usage);
        break;
    }
    // This comes to 18,446,744,073 seconds; one more would wrap when converted to nanoseconds.
    constexpr std::int64_t maxSeconds =
        static_cast<std::int64_t>(std::numeric_limits<std::uint64_t>::max() / 1'000'000'000ULL);
    if (l.cpuSeconds < 0 || l.cpuSeconds > maxSeconds) return std::unexpected(exitStatus::usage);
    // One byte beyond the input limit is read to tell an oversized input.
    if (l.maxInputBytes == std::numeric_limits<std::int64_t>::max()) return std::unexpected(exitStatus::usage);
    return command;
}

// 512 MiB for ocr and 256 MiB for the other modes.
std::uint64_t memoryLimit(PDFTextMode mode) {
    return mode == PDFTextMode::ocr ? 536'870'912ULL : 268'435'456ULL;
}

}  // namespace tarnu::pdftext
