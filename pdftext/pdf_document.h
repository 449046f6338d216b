#pragma once
// One untrusted PDF: opened from memory, its pages' text layers, and pages
// rendered to 8-bit grey with their annotations.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class PDFDoc;

namespace tarnu::pdftext {

// Prepares the document library once, before the sandbox: its global
// settings and data, the font configuration, and no error output.
void preparePDFLibrary();

class PDFDocument {
public:
    // Nothing when the bytes are not a readable PDF, or it is locked. The
    // document keeps the bytes.
    static std::unique_ptr<PDFDocument> open(std::string bytes);
    ~PDFDocument();
    PDFDocument(const PDFDocument&) = delete;
    PDFDocument& operator=(const PDFDocument&) = delete;

    // The page count the document declares.
    int pageCount() const;
    // The pages its page tree holds, counted up to one past `cap`; -1 when
    // the tree is malformed (a node that is not a dictionary, one reached
    // twice, or nesting deeper than 64).
    int heldPages(int cap) const;
    bool hasPage(int index) const;
    // The plain text of page `index` (from 0), UTF-8; empty when the page
    // or its text is missing.
    std::string text(int index) const;

    struct Rendered {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::string gray;  // width × height bytes, top row first
        bool blank = false;
    };
    // The page's media box at `dpi`, sides swapped for a page turned by a
    // quarter, at most 12,000,000 pixels; nothing when it cannot be drawn.
    std::optional<Rendered> render(int index, std::int64_t dpi) const;

private:
    explicit PDFDocument(std::string bytes);
    std::string bytes_;
    std::unique_ptr<PDFDoc> doc_;
};

// The pixel size of a page of `width` × `height` points at `dpi` (capped at
// 12,000,000 pixels, each side truncated); absent when a side is below one.
struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    double scale = 0;
};
std::optional<PixelSize> pixelSize(double width, double height, std::int64_t dpi);

// True when some character of the text (first scalar of each grapheme
// cluster) is a letter or a number.
bool hasTextLayer(std::string_view text);

// An 8-bit grey PNG of the pixels; nothing when it cannot be written.
std::optional<std::string> encodePNG(const PDFDocument::Rendered& page);

}  // namespace tarnu::pdftext
