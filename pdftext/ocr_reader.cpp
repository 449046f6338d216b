/*
 * Reads text lines out of RGBA images with Tesseract. A reader loads its engines on first use and
 * keeps them for later calls; a read cuts the region out as gray levels, recognises it and maps
 * the line boxes back to the whole image. The views of one picture share a reader, and the pass
 * plan decides which level and region to read. The probe functions send an image with known words
 * down the same path, so they exercise the models as well as the code.
 */
#include "pdftext/ocr_reader.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace tarnu::pdftext {
namespace {

// The data folder: the cache when one was set up, else the installed models.
std::string dataFolder() {
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && prefix[0] != '\0') return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

// Gives null when the models do not load, which `read` turns into the "models" error.
std::unique_ptr<tesseract::TessBaseAPI> makeEngine(const char* languages, bool dictionaries) {
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    std::vector<std::string> names;
    std::vector<std::string> values;
    // Tesseract honours these two settings only while it initialises, so they are passed to Init
    // and not set afterwards. With dictionaries on, both lists stay empty and the defaults hold.
    if (!dictionaries) {
        names = {"load_system_dawg", "load_freq_dawg"};
        values = {"0", "0"};
    }
    if (engine->Init(dataFolder().c_str(), languages, tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0) {
        return nullptr;
    }
    // This mode finds text blocks by itself but does not detect orientation, so images have to
    // arrive upright.
    engine->SetPageSegMode(tesseract::PSM_AUTO);
    // Recognition leaves the models and the image as they are.
    engine->SetVariable("debug_file", "/dev/null");
    return engine;
}

}  // namespace

// A set flag beside a null engine means that loading was tried and failed; later reads then report
// the error without trying again.
struct TextReader::Engines {
    std::unique_ptr<tesseract::TessBaseAPI> fast, accurate, anyLanguage;
    bool fastTried = false, accurateTried = false, anyTried = false;
};

TextReader::TextReader(bool languageCorrection)
    : languageCorrection_(languageCorrection), engines_(std::make_unique<Engines>()) {}
// Defined here because deleting the engines needs the complete type, which the header only
// declares.
TextReader::~TextReader() = default;

std::expected<std::vector<OCRLine>, OCRViewError> TextReader::read(const OCRImage& image, OCRPasses::Level level,
                                                                   const OCRRect& region) {
    tesseract::TessBaseAPI* engine = nullptr;
    switch (level) {
        case OCRPasses::Level::fast:
            if (!engines_->fastTried) engines_->fast = makeEngine("eng", false), engines_->fastTried = true;
            engine = engines_->fast.get();
            break;
        case OCRPasses::Level::accurate:
            if (!engines_->accurateTried) engines_->accurate = makeEngine("eng", languageCorrection_), engines_->accurateTried = true;
            engine = engines_->accurate.get();
            break;
        case OCRPasses::Level::accurateAnyLanguage:
            if (!engines_->anyTried) engines_->anyLanguage = makeEngine("eng+vie", languageCorrection_), engines_->anyTried = true;
            engine = engines_->anyLanguage.get();
            break;
    }
    if (engine == nullptr) return std::unexpected(OCRViewError{"models"});
    const OCRBitmap& b = image.bitmap;
    // The width bound keeps four bytes per pixel within an int, and both bounds keep the int casts
    // below in range.
    if (b.width <= 0 || b.height <= 0 || b.width > INT32_MAX / 4 || b.height > INT32_MAX) {
        return std::unexpected(OCRViewError{"size"});
    }
    const double w = static_cast<double>(b.width);
    const double h = static_cast<double>(b.height);
    // The region in pixels, rows from the top.
    const OCRRect clipped = region.intersection(OCRPasses::whole);
    if (clipped.isNull()) return std::vector<OCRLine>{};
    // Edges round outward so that partly covered pixels stay in the cut. For the region {0, 0.5,
    // 1, 0.5} on 1600 × 1000 pixels this gives columns 0 to 1600 and rows 0 to 500, the upper
    // half.
    const int left = static_cast<int>(std::floor(clipped.minX() * w));
    const int top = static_cast<int>(std::floor((1 - clipped.maxY()) * h));
    const int right = static_cast<int>(std::ceil(clipped.maxX() * w));
    const int bottom = static_cast<int>(std::ceil((1 - clipped.minY()) * h));
    if (right <= left || bottom <= top) return std::vector<OCRLine>{};

    // The region is cut out and handed over as gray levels of its own;
    // boxes come back relative to the cut.
    const int cutWidth = right - left;
    const int cutHeight = bottom - top;
    std::vector<unsigned char> gray(static_cast<std::size_t>(cutWidth) * cutHeight);
    for (int y = 0; y < cutHeight; ++y) {
        const unsigned char* row = b.rgba.data() + (static_cast<std::size_t>(top + y) * b.width + left) * 4;
        unsigned char* out = gray.data() + static_cast<std::size_t>(y) * cutWidth;
        for (int x = 0; x < cutWidth; ++x) {
            const unsigned char* p = row + static_cast<std::size_t>(x) * 4;
            // The weights add up to 1000 and the 500 rounds to nearest: white gives 255, pure red
            // 76. Alpha is ignored, so a fully transparent premultiplied pixel reads as black.
            out[x] = static_cast<unsigned char>((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
        }
    }
    engine->SetImage(gray.data(), cutWidth, cutHeight, 1, cutWidth);
    // Has to follow SetImage, since the resolution belongs to the image just set.
    engine->SetSourceResolution(96);
    if (engine->Recognize(nullptr) != 0) {
        engine->Clear();
        return std::unexpected(OCRViewError{"recognition"});
    }
    std::vector<OCRLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
    if (it) {
        // A `continue` in this loop still evaluates the Next condition, so skipped lines do not
        // stall it.
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text) continue;
            std::string line(text.get());
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
            if (line.empty()) continue;
            // With a cut starting at row 500 of 1600 × 1000 pixels, a line at x1 = 120, y1 = 30,
            // y2 = 100 gets minX 0.075, minY 1 - 600 / 1000 = 0.4 and height 0.07.
            int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2)) continue;
            // Boxes come in pixels of the cut; turn them into the normalised
            // space of the whole image with the origin at the lower left.
            lines.push_back({std::move(line), OCRRect{(left + x1) / w, 1 - (top + y2) / h, (x2 - x1) / w, (y2 - y1) / h}});
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    engine->Clear();
    return lines;
}

std::optional<std::vector<std::string>> readViews(const std::vector<OCRImage>& views, bool languageCorrection) {
    if (views.empty()) return std::nullopt;
    TextReader reader(languageCorrection);
    std::vector<OCRPasses::View> functions;
    for (const OCRImage& view : views) {
        // The functions refer to the reader and the views, which outlive the pass plan's run
        // below. Sharing the reader loads each engine at most once for all views.
        functions.emplace_back([&reader, &view](OCRPasses::Level level, const OCRRect& region) {
            return reader.read(view, level, region);
        });
    }
    const OCRBitmap& first = views.front().bitmap;
    // The first view stands for the shape of all of them; a zero height is replaced by 1 to avoid
    // dividing by zero.
    const double aspect = static_cast<double>(first.width) / static_cast<double>(first.height == 0 ? 1 : first.height);
    auto result = OCRPasses::read(aspect, functions);
    if (!result) return std::nullopt;
    if (const auto* lines = std::get_if<OCRPasses::Result::Lines>(&result->value)) return lines->lines;
    return std::nullopt;
}

std::optional<std::vector<std::string>> runProbe(bool languageCorrection) {
    std::optional<OCRImage> image = probeImage();
    if (!image) return std::nullopt;
    std::vector<OCRImage> views;
    views.push_back(std::move(*image));
    auto lines = readViews(views, languageCorrection);
    if (!lines) return std::nullopt;
    std::vector<std::string> words;
    // Splitting at white space makes the result independent of how the words were grouped into
    // lines.
    for (const std::string& line : *lines) {
        std::string upper;
        for (const char c : line) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::istringstream pieces(upper);
        for (std::string word; pieces >> word;) words.push_back(word);
    }
    return words;
}

bool probePasses(bool languageCorrection) {
    auto words = runProbe(languageCorrection);
    // The four-iterator form compares lengths too, so a missing or extra word fails the probe.
    return words && std::equal(words->begin(), words->end(), std::begin(probeWords), std::end(probeWords));
}

}  // namespace tarnu::pdftext
