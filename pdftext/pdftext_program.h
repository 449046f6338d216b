#pragma once
// The whole run of tarnu-pdftext: the entry that picks the mode, the
// start-up of the document and text-recognition modes, the mode bodies and
// the preview child. Each function ends the process.
#include <functional>
#include <string>
#include <vector>

namespace tarnu::pdftext {

// The arguments after the program name.
[[noreturn]] void runPDFText(const std::vector<std::string>& args);

// The recognition mode's start-up probe, run outside the sandbox and again
// inside it: true when recognition read exactly the probe words.
using RecognitionProbe = std::function<bool(bool languageCorrection)>;

// The same run with another probe in place of the real one; only a test
// program built beside the tests passes one.
[[noreturn]] void runPDFText(const std::vector<std::string>& args, const RecognitionProbe& probe);

// The preview entry, given the arguments after "preview-png".
[[noreturn]] void runPreviewChild(const std::vector<std::string>& args);

}  // namespace tarnu::pdftext
