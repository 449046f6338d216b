// Probe operations on text recognition.
#include <unistd.h>

#include "pdftext/ocr_image.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

// Writes the recognition probe image as a PNG file to standard output.
const Command probeImageCommand{"ocr", "probe-image", "", [](Args& args) {
                                    args.done();
                                    auto image = pdftext::probeImage();
                                    if (!image) return 1;
                                    auto png = pdftext::encodePNG(*image);
                                    if (!png) return 1;
                                    return ::write(1, png->data(), png->size()) == static_cast<ssize_t>(png->size()) ? 0 : 1;
                                }};

}  // namespace
}  // namespace tarnu::probe
