#pragma once
// The sandbox profiles of tarnu-pdftext: those of its document and
// text-recognition modes, and the preview entry's.
#include <optional>
#include <string>
#include <string_view>

#include "pdftext/pdf_text_arguments.h"

namespace tarnu::pdftext {

// A path as a profile string literal (backslashes doubled, then quotes
// escaped, the whole in double quotes).
std::string profilePathLiteral(std::string_view path);

// The profile of `mode` for a program in `folder`; ocr adds its rules, and
// the cache folder's when it has one.
std::string modeProfile(PDFTextMode mode, std::string_view folder, std::optional<std::string_view> cacheFolder);

// The folder of the running program, links resolved; empty when unknown.
std::string programFolder();

// The preview entry's profile: neither the program's folder, nor fonts,
// nor time-zone data.
std::string_view previewProfile();

}  // namespace tarnu::pdftext
