#include "pdftext/pdf_modes.h"

#include "pdftext/pdf_document.h"

namespace tarnu::pdftext {

std::optional<std::string> extractText(std::string input, std::int64_t maxInputBytes, std::int64_t maxPages,
                                       std::int64_t maxOutputBytes) {
    if (static_cast<std::int64_t>(input.size()) > maxInputBytes) return std::nullopt;
    auto doc = PDFDocument::open(std::move(input));
    if (!doc) return std::nullopt;
    const int pages = doc->pageCount();
    if (pages > maxPages) return std::nullopt;
    std::string out;
    for (int i = 0; i < pages; ++i) {
        out += doc->text(i);
        out += '\f';
        if (static_cast<std::int64_t>(out.size()) > maxOutputBytes) return std::nullopt;
    }
    return out;
}

int renderPages(std::string input, const PDFTextLimits& limits,
                const std::function<bool(std::string_view payload)>& writeFrame) {
    if (limits.maxRenderedPages < 1 || limits.dpi < 36 || limits.dpi > 600) return exitStatus::usage;
    if (static_cast<std::int64_t>(input.size()) > limits.maxInputBytes) return exitStatus::refused;
    auto doc = PDFDocument::open(std::move(input));
    if (!doc) return exitStatus::refused;
    const int pages = doc->pageCount();
    if (pages > limits.maxPages) return exitStatus::refused;
    std::int64_t rendered = 0;
    for (int i = 0; i < pages; ++i) {
        if (rendered >= limits.maxRenderedPages) continue;
        if (!doc->hasPage(i)) return exitStatus::refused;
        if (hasTextLayer(doc->text(i))) continue;
        std::string payload;
        {
            auto page = doc->render(i, limits.dpi);
            if (!page) return exitStatus::refused;
            if (page->blank) {
                if (limits.maxOutputBytes < 0) return exitStatus::refused;
            } else {
                auto png = encodePNG(*page);
                if (!png) return exitStatus::refused;
                if (static_cast<std::int64_t>(png->size()) > limits.maxOutputBytes) return exitStatus::refused;
                payload = std::move(*png);
            }
        }
        if (!writeFrame(payload)) return exitStatus::output;
        ++rendered;
    }
    return exitStatus::ok;
}

}  // namespace tarnu::pdftext
