#pragma once
// Recognition of one view at one level inside one region, and the reading
// of a list of views through the helper kit's pass plan.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "helperkit/ocr_passes.h"
#include "pdftext/ocr_image.h"

namespace tarnu::pdftext {

// Levels: fast reads "eng" without dictionaries; accurate reads "eng" with
// dictionaries when language correction is on; any-language reads
// "eng+vie". Models come from $TESSDATA_PREFIX, else the installed ones.
class TextReader {
public:
    explicit TextReader(bool languageCorrection);
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // The lines read in `region` (normalised, origin lower left) with their
    // boxes in the whole image's normalised space.
    std::expected<std::vector<OCRLine>, OCRViewError> read(const OCRImage& image, OCRPasses::Level level,
                                                           const OCRRect& region);

private:
    struct Engines;
    bool languageCorrection_;
    std::unique_ptr<Engines> engines_;
};

// Either lines (possibly none) or nothing when text was located but not
// read, a pass failed, or there was no view.
std::optional<std::vector<std::string>> readViews(const std::vector<OCRImage>& views, bool languageCorrection);

// The probe image read as upper-case words; nothing when it was not read.
std::optional<std::vector<std::string>> runProbe(bool languageCorrection);

// True when `runProbe` read exactly the probe words.
bool probePasses(bool languageCorrection);

}  // namespace tarnu::pdftext
