#pragma once
// The bodies of the document modes over a document's bytes: "pdf" gives the
// text of every page, each ended by a form feed; "pages" gives one frame per
// rendered textless page.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pdftext/pdf_text_arguments.h"

namespace tarnu::pdftext {

// Both take the input over, so that a document is held once.

// The text of every page, each followed by a form feed; nothing when the
// input, the document or the output is refused.
std::optional<std::string> extractText(std::string input, std::int64_t maxInputBytes, std::int64_t maxPages,
                                       std::int64_t maxOutputBytes);

// Renders the textless pages; `writeFrame` gets each frame's payload (empty
// for a blank page) and answers false when it cannot be written. The exit
// status: 0, 64 (usage), 65 (refused) or 76 (output).
int renderPages(std::string input, const PDFTextLimits& limits,
                const std::function<bool(std::string_view payload)>& writeFrame);

}  // namespace tarnu::pdftext
