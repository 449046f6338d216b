#pragma once
// The text-recognition worker: a loop of length-prefixed image requests,
// each answered with a status byte and the lines read.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdftext/input_reader.h"
#include "pdftext/ocr_image.h"
#include "pdftext/pdf_text_arguments.h"

namespace tarnu::pdftext {

enum class OCRReplyStatus : std::uint8_t { read = 0, unread = 1, readMayEnlarge = 2, blank = 3, refused = 65 };

inline constexpr std::uint8_t readyByte = 0x52;
inline constexpr std::uint32_t payloadMask = 0x3FFFFFFFu;
inline constexpr std::uint8_t overBudgetFlag = 0x80;

struct OCROutcome {
    enum class Kind { refused, unread, blank, lines };
    Kind kind = Kind::refused;
    std::vector<std::string> lines;
    bool mayEnlarge = false;
};

// Decoding with the pixel limits, checked on the file's header before
// anything is decoded: 40,000,000 pixels (64,000,000 for a photo). A
// screenshot longer than 5120 is read from an upright 5120-pixel copy, one
// up to 5120 as stored; a photo is subsampled by 1, 2, 4 or 8 and turned
// upright for its orientation tag.
std::optional<OCRImage> decodeForRecognition(std::string_view bytes, bool photo);
int photoSubsampling(std::int64_t longerSide);

bool isUniform(const OCRImage& image);
// True dark, false light, nothing undecided (fully transparent).
std::optional<bool> contentIsDark(const OCRImage& image);
OCRImage flatten(const OCRImage& image, bool onWhite);
std::optional<OCRImage> flattenReadable(const OCRImage& image);
std::vector<OCRImage> inkViews(const OCRImage& image);
OCRImage enlargedView(const OCRImage& view);

OCROutcome recognizeImage(std::string_view bytes, bool larger, bool photo, bool languageCorrection);

// What the loop needs of the process: reading, writing one reply, the
// deadline and the footprint.
struct WorkerIO {
    ReadFunction read;
    std::function<bool(std::string_view)> write;
    std::function<void()> arm;
    std::function<void()> clear;
    std::function<std::optional<std::uint64_t>()> footprint;
};

// Writes the ready byte, serves requests and returns the exit status.
int runRecognitionWorker(const PDFTextLimits& limits, const WorkerIO& io);

}  // namespace tarnu::pdftext
