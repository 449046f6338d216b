#pragma once
// Test and benchmark support: small PDF files written by hand, with a
// correct cross-reference table.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tarnu::pdftext::testpdf {

struct Page {
    std::string content;      // the page's content stream
    double width = 612;       // media box, points
    double height = 792;
    int rotate = 0;
    bool squareAnnotation = false;  // a filled square drawn only by its annotation
};

// A page that shows `text` (PDF string syntax, escape parentheses) in
// Helvetica.
inline Page textPage(const std::string& text) {
    return {.content = "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET"};
}
// A page with a grey square and no text.
inline Page drawingPage() { return {.content = "0.5 g 100 100 300 300 re f"}; }
inline Page blankPage() { return {}; }

inline std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// `locked` adds a standard security handler whose empty user password does
// not open it; `count` is the page count the page tree declares (the number
// of pages unless given).
inline std::string document(const std::vector<Page>& pages, bool locked = false,
                            std::optional<long long> count = std::nullopt) {
    std::vector<std::string> objects;  // object i + 1
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("");  // the page tree, once the kids are known
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    std::string kids;
    for (const Page& page : pages) {
        const std::size_t pageObject = objects.size() + 1;
        const std::size_t contentObject = pageObject + 1;
        std::string dict = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(page.width) + " " +
                           number(page.height) + "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                           std::to_string(contentObject) + " 0 R";
        if (page.rotate) dict += " /Rotate " + std::to_string(page.rotate);
        if (page.squareAnnotation) dict += " /Annots [" + std::to_string(contentObject + 1) + " 0 R]";
        dict += " >>";
        objects.push_back(dict);
        objects.push_back("<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content +
                          "\nendstream");
        if (page.squareAnnotation) {
            const std::string appearance = "0 g 0 0 100 100 re f";
            objects.push_back("<< /Type /Annot /Subtype /Square /Rect [200 200 300 300] /F 4 /AP << /N " +
                              std::to_string(contentObject + 2) + " 0 R >> >>");
            objects.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Length " +
                              std::to_string(appearance.size()) + " >>\nstream\n" + appearance + "\nendstream");
        }
        kids += std::to_string(pageObject) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " +
                 std::to_string(count ? *count : static_cast<long long>(pages.size())) + " >>";
    std::size_t encrypt = 0;
    if (locked) {
        const std::string o(32, 'O');
        const std::string u(32, 'U');
        objects.push_back("<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4 /O (" + o + ") /U (" + u + ") >>");
        encrypt = objects.size();
    }

    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
    if (encrypt) {
        out += " /Encrypt " + std::to_string(encrypt) + " 0 R /ID [<00112233445566778899aabbccddeeff> "
               "<00112233445566778899aabbccddeeff>]";
    }
    out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace tarnu::pdftext::testpdf
