/*
 * Opens a PDF from memory with Poppler, checks how many pages its tree really holds, and turns
 * single pages into text or grey pixels. The library's global state is set up once per process,
 * and opening a document makes sure of that first. After that each page call stands alone: it
 * takes an index from 0 and adds one, since Poppler numbers pages from 1. Drawing goes through the
 * size calculation, which caps the pixels, and leaves tightly packed rows that the PNG writer
 * takes as they are.
 */
#include "pdftext/pdf_document.h"

#include <PDFDoc.h>
#include <Error.h>
#include <GlobalParams.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <XRef.h>
#include <fontconfig/fontconfig.h>
#include <png.h>
#include <splash/SplashBitmap.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/base/unicode.h"

namespace tarnu::pdftext {
namespace {

void silent(ErrorCategory, Goffset, const char*) {}

}  // namespace

// Later calls return at once, so opening a document may call this again after the program has
// already done so. PDFDoc reads globalParams, so it must be set before any document is built.
void preparePDFLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        setErrorCallback(&silent);
        FcInit();
        globalParams = std::make_unique<GlobalParams>();
        globalParams->setErrQuiet(true);
    });
}

PDFDocument::PDFDocument(std::string bytes) : bytes_(std::move(bytes)) {}
PDFDocument::~PDFDocument() = default;

std::unique_ptr<PDFDocument> PDFDocument::open(std::string bytes) {
    preparePDFLibrary();
    std::unique_ptr<PDFDocument> out(new PDFDocument(std::move(bytes)));
    // The stream points into bytes_ without copying, so the bytes are moved into the heap object
    // first and must not change while doc_ lives. PDFDoc takes ownership of the stream. Members
    // are destroyed in reverse order, so doc_ goes before the bytes it reads.
    auto* stream = new MemStream(out->bytes_.data(), 0, static_cast<Goffset>(out->bytes_.size()), Object(objNull));
    out->doc_ = std::make_unique<PDFDoc>(stream);
    // A document that needs a password is not OK; one that opens with the
    // empty password is unlocked.
    if (!out->doc_->isOk()) return nullptr;
    return out;
}

int PDFDocument::pageCount() const { return doc_->getNumPages(); }

// Walks the tree with its own stack instead of recursion, so nesting in the document cannot
// exhaust the call stack.
int PDFDocument::heldPages(int cap) const {
    XRef* xref = doc_->getXRef();
    if (!xref) return -1;
    Object catalog = xref->getCatalog();
    if (!catalog.isDict()) return -1;
    constexpr int maxDepth = 64;
    std::set<std::pair<int, int>> seen;
    std::vector<std::pair<Object, int>> pending;
    // The NF lookups leave references unresolved, so the loop can record a node's number before
    // fetching it.
    pending.emplace_back(catalog.dictLookupNF("Pages").copy(), 0);
    int count = 0;
    while (!pending.empty()) {
        auto [item, depth] = std::move(pending.back());
        pending.pop_back();
        if (depth > maxDepth) return -1;
        Object node;
        if (item.isRef()) {
            const Ref ref = item.getRef();
            // This ends cycles, and it also refuses a page object listed twice under Kids.
            if (!seen.insert({ref.num, ref.gen}).second) return -1;  // a node reached twice
            node = xref->fetch(ref);
        } else {
            node = std::move(item);
        }
        if (!node.isDict()) return -1;
        const Object kids = node.dictLookup("Kids");
        // A dictionary without a Kids array counts as a page, whatever type it states.
        if (kids.isArray()) {
            for (int i = kids.arrayGetLength() - 1; i >= 0; --i) pending.emplace_back(kids.arrayGetNF(i).copy(), depth + 1);
        } else if (++count > cap) {
            return count;
        }
    }
    return count;
}

bool PDFDocument::hasPage(int index) const { return doc_->getPage(index + 1) != nullptr; }

std::string PDFDocument::text(int index) const {
    Page* page = doc_->getPage(index + 1);
    if (!page) return {};
    // With no file name the device keeps the text in memory, and getText fetches it once the page
    // has been run through.
    TextOutputDev out(nullptr, false, 0, false, false);
    if (!out.isOk()) return {};
    doc_->displayPage(&out, index + 1, 72, 72, 0, false, true, false);
    // Every word of the page, wherever its boxes put it.
    constexpr double far = 1e9;
    std::unique_ptr<GooString> text(out.getText(-far, -far, far, far));
    if (!text) return {};
    return text->toStr();
}

std::optional<PixelSize> pixelSize(double width, double height, std::int64_t dpi) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(width >= 1) || !(height >= 1)) return std::nullopt;
    constexpr double cap = 12'000'000;
    double s = static_cast<double>(dpi) / 72.0;
    const double pixels = s * s * width * height;
    // Pixels grow with the square of the scale, hence the root. A 612 × 792 page at 600 dpi would
    // be 5100 × 6600, or 33,660,000 pixels; the scale drops from 8.33 to about 4.976, giving 3045
    // × 3940.
    if (pixels > cap) s *= std::sqrt(cap / pixels);
    const double pw = std::trunc(width * s);
    const double ph = std::trunc(height * s);
    if (pw < 1 || ph < 1) return std::nullopt;
    return PixelSize{static_cast<std::int64_t>(pw), static_cast<std::int64_t>(ph), s};
}

std::optional<PDFDocument::Rendered> PDFDocument::render(int index, std::int64_t dpi) const {
    Page* page = doc_->getPage(index + 1);
    if (!page) return std::nullopt;
    const PDFRectangle* box = page->getMediaBox();
    double w = std::abs(box->x2 - box->x1);
    double h = std::abs(box->y2 - box->y1);
    if ((page->getRotate() / 90) % 2 != 0) std::swap(w, h);
    const auto size = pixelSize(w, h, dpi);
    if (!size) return std::nullopt;

    SplashColor white;
    white[0] = 255;
    SplashOutputDev out(splashModeMono8, 1, false, white);
    out.startDoc(doc_.get());
    // Turns the scale back into dpi, so a page reduced by the cap is drawn smaller rather than cut
    // off.
    const double res = 72.0 * size->scale;
    // Annotations are drawn: no callback leaves any out.
    doc_->displayPageSlice(&out, index + 1, res, res, 0, true, false, false, 0, 0, static_cast<int>(size->width),
                           static_cast<int>(size->height));
    SplashBitmap* bitmap = out.getBitmap();
    if (!bitmap || !bitmap->getDataPtr()) return std::nullopt;

    Rendered result;
    result.width = size->width;
    result.height = size->height;
    // Starts all white, so any part the bitmap does not cover reads as paper.
    result.gray.assign(static_cast<std::size_t>(size->width * size->height), '\xff');
    const std::int64_t rows = std::min<std::int64_t>(size->height, bitmap->getHeight());
    const std::int64_t cols = std::min<std::int64_t>(size->width, bitmap->getWidth());
    const int rowSize = bitmap->getRowSize();
    // The copy walks forward from the top row, which a negative row size would break.
    if (rowSize < 0) return std::nullopt;
    const auto* data = reinterpret_cast<const char*>(bitmap->getDataPtr());
    for (std::int64_t y = 0; y < rows; ++y)
        std::memcpy(result.gray.data() + y * size->width, data + y * rowSize, static_cast<std::size_t>(cols));
    result.blank = result.gray.find_first_not_of('\xff') == std::string::npos;
    return result;
}

bool hasTextLayer(std::string_view text) {
    for (std::string_view character : unicode::characters(text)) {
        const char32_t first = unicode::decodeAt(character, 0).scalar;
        const auto category = unicode::generalCategory(first);
        // Relies on the enum's order: letter categories first, and the number categories together
        // from Nd to No.
        if (category <= unicode::GeneralCategory::Lo) return true;
        if (category >= unicode::GeneralCategory::Nd && category <= unicode::GeneralCategory::No) return true;
    }
    return false;
}

std::optional<std::string> encodePNG(const PDFDocument::Rendered& page) {
    png_image image;
    // libpng's simplified interface needs the structure zeroed before use.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(page.width);
    image.height = static_cast<png_uint_32>(page.height);
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // The first pass only measures and the second writes. The zero row stride means rows packed
    // without padding.
    if (!png_image_write_get_memory_size(image, size, 0, page.gray.data(), 0, nullptr)) return std::nullopt;
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, page.gray.data(), 0, nullptr)) return std::nullopt;
    out.resize(size);
    return out;
}

}  // namespace tarnu::pdftext
