// Reading a 1920 × 1080 screenshot of text through the whole recognition
// of one request (decode, uniformity, views, the pass plan), against the
// worker's 5 s CPU allowance.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "pdftext/ocr_image.h"
#include "pdftext/ocr_worker.h"

namespace {

// Times recognizeImage on one synthetic picture, built and encoded to PNG once before the loop so
// that only recognition is measured. Each pass sits between two readings of the process CPU clock,
// which adds up all threads of the process, and the slowest pass is kept. That worst value is
// judged after the loop, while a pass that yields no lines ends the run at once.
double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Four half-size copies of the probe's two lines on a white screen.
std::string screenshot() {
    using namespace tarnu::pdftext;
    const OCRImage probe = *probeImage();
    OCRImage screen;
    screen.bitmap.width = 1920;
    screen.bitmap.height = 1080;
    screen.bitmap.rgba.assign(1920 * 1080 * 4, 255);
    // Each copy is 800 by 500, so the last one ends at column 1760 and row 1040, inside the screen
    // and clear of its neighbours.
    for (const auto& [left, top] : {std::pair{0, 0}, {960, 0}, {0, 540}, {960, 540}}) {
        for (int y = 0; y < 500; ++y) {
            for (int x = 0; x < 800; ++x) {
                // Only the three colour channels are written; alpha keeps the 255 set by the fill.
                for (int c = 0; c < 3; ++c) {
                    unsigned sum = 0;
                    for (int dy = 0; dy < 2; ++dy) {
                        for (int dx = 0; dx < 2; ++dx) {
                            // Averages a 2 by 2 block, reading the probe with a fixed row width of
                            // 1600 pixels. The largest sum, 4 * 255 = 1020, divides back to 255
                            // and fits a byte.
                            sum += probe.bitmap.rgba[static_cast<std::size_t>(((2 * y + dy) * 1600 + 2 * x + dx) * 4 + c)];
                        }
                    }
                    screen.bitmap.rgba[static_cast<std::size_t>(((top + y) * 1920 + left + x) * 4 + c)] =
                        static_cast<unsigned char>(sum / 4);
                }
            }
        }
    }
    return *encodePNG(screen);
}

void BM_OCRScreenshot(benchmark::State& state) {
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    const std::string png = screenshot();
    double worst = 0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        auto outcome = tarnu::pdftext::recognizeImage(png, false, false, false);
        worst = std::max(worst, processCpuSeconds() - before);
        if (outcome.kind != tarnu::pdftext::OCROutcome::Kind::lines || outcome.lines.empty()) {
            state.SkipWithError("the screenshot was not read");
            break;
        }
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["worst_cpu_s"] = worst;
    if (worst > 5.0) state.SkipWithError("over the 5 s CPU allowance");
}
BENCHMARK(BM_OCRScreenshot)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
