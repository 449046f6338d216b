#pragma once
// The whole run of tarnu-pdftext: the entry that picks the mode, the
// start-up of the document and text-recognition modes, the mode bodies and
// the preview child. Each function ends the process.
#include <string>
#include <vector>

namespace tarnu::pdftext {

// The arguments after the program name.
[[noreturn]] void runPDFText(const std::vector<std::string>& args);

// The preview entry, given the arguments after "preview-png".
[[noreturn]] void runPreviewChild(const std::vector<std::string>& args);

}  // namespace tarnu::pdftext
