#pragma once
// The command line of tarnu-pdftext: the mode word and its integers, and
// the exit statuses of the whole program.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::pdftext {

namespace exitStatus {
inline constexpr int ok = 0;
inline constexpr int usage = 64;
inline constexpr int refused = 65;
inline constexpr int modeSandbox = 70;
inline constexpr int cacheNotWarmed = 75;
inline constexpr int output = 76;
inline constexpr int probeFailed = 77;
}  // namespace exitStatus

enum class PDFTextMode { pdf, ocr, pages };

std::optional<PDFTextMode> parsePDFTextMode(std::string_view word);
std::string_view toString(PDFTextMode mode);

struct PDFTextLimits {
    std::int64_t maxInputBytes = 0;
    std::int64_t maxPages = 0;     // pdf, pages
    std::int64_t maxRequests = 0;  // ocr (the same position as maxPages)
    std::int64_t cpuSeconds = 0;
    std::int64_t maxOutputBytes = 0;
    std::int64_t languageCorrection = 0;  // ocr
    std::int64_t memoryBudgetMiB = 0;     // ocr
    std::int64_t maxRenderedPages = 0;    // pages
    std::int64_t dpi = 0;                 // pages
    bool rewarmSandboxed = false;         // ocr
    bool operator==(const PDFTextLimits&) const = default;
};

struct PDFTextCommand {
    PDFTextMode mode = PDFTextMode::pdf;
    PDFTextLimits limits;
    bool operator==(const PDFTextCommand&) const = default;
};

// A decimal signed 64-bit integer: an optional sign, then digits, nothing
// else, no overflow.
std::optional<std::int64_t> parseInteger(std::string_view text);

// The mode and its limits from the arguments after the program name (the
// "preview-png" entry is told apart before this), or the exit status 64.
// Arguments that are not integers are skipped; the count of the integers
// decides. A CPU allowance whose nanoseconds do not fit in 64 bits, or a
// negative one, is refused as a usage fault, and so is a negative request
// count.
std::expected<PDFTextCommand, int> parseCommand(const std::vector<std::string>& args);

// The memory limit of the mode's watchdog, in bytes.
std::uint64_t memoryLimit(PDFTextMode mode);

}  // namespace tarnu::pdftext
