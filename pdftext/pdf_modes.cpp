/*
 * Runs the two document modes from input bytes to output, one page at a time. Both check the input
 * size, open the document, and compare the declared page count with the limit and the tree before
 * touching a page. Text is gathered whole and returned only if everything fits, while rendered
 * pages are handed out one by one, so frames may already be written when a later page is refused.
 */
#include "pdftext/pdf_modes.h"

#include "pdftext/pdf_document.h"

namespace tarnu::pdftext {
namespace {

// A document whose declared page count is not the number of pages its tree
// holds would be read short (the library reads as many pages as declared)
// or as an empty success; it is unreadable instead. So is one without pages.
bool countHolds(const PDFDocument& doc, int pages) { return pages >= 1 && doc.heldPages(pages) == pages; }

}  // namespace

std::optional<std::string> extractText(std::string input, std::int64_t maxInputBytes, std::int64_t maxPages,
                                       std::int64_t maxOutputBytes) {
    if (static_cast<std::int64_t>(input.size()) > maxInputBytes) return std::nullopt;
    auto doc = PDFDocument::open(std::move(input));
    if (!doc) return std::nullopt;
    const int pages = doc->pageCount();
    if (pages > maxPages || !countHolds(*doc, pages)) return std::nullopt;
    std::string out;
    for (int i = 0; i < pages; ++i) {
        out += doc->text(i);
        out += '\f';
        // Checked after each page, form feed included, so an excess stops the work at that page.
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
    if (pages > limits.maxPages || !countHolds(*doc, pages)) return exitStatus::refused;
    std::int64_t rendered = 0;
    for (int i = 0; i < pages; ++i) {
        // Once enough pages are rendered, the rest are passed over unchecked and the status is
        // still ok.
        if (rendered >= limits.maxRenderedPages) continue;
        if (!doc->hasPage(i)) return exitStatus::refused;
        if (hasTextLayer(doc->text(i))) continue;
        std::string payload;
        {
            // The block frees the pixels, up to 12,000,000 bytes, before the frame is written.
            auto page = doc->render(i, limits.dpi);
            if (!page) return exitStatus::refused;
            if (page->blank) {
                if (limits.maxOutputBytes < 0) return exitStatus::refused;
            } else {
                auto png = encodePNG(*page);
                if (!png) return exitStatus::refused;
                // The limit holds for each PNG by itself, not for the sum of the frames.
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
