// Making sensor rows: the clean-up every new event goes through (a settled
// file's twelve columns; a text column of growing size full of line breaks
// and invisible marks), and the capture of a withheld path of growing size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "core/sensors/path_omission.h"
#include "core/sensors/sensor_columns.h"
#include "core/sensors/sensor_event.h"

namespace {

using namespace tarnu;

// Appends whole units until the text holds at least `size` bytes, so it can run past `size` by
// less than one unit, and the extra unit in the reserve leaves room for that. With the 21-byte
// "/Library/LaunchAgents" and a size of 64, three units give 63 bytes and a fourth makes it 84.
// The unit must not be empty, or the loop would not end.
std::string repeated(const std::string& unit, std::size_t size) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size) text += unit;
    return text;
}

void BM_SettledFileEvent(benchmark::State& state) {
    const ScanReport report("file:///tmp/x.zip", {}, 0,
                            FileIdentity{.declaredExtension = "zip",
                                         .declaredType = "public.zip-archive",
                                         .detectedType = "Public.Zip-Archive",
                                         .sizeBytes = 4096},
                            FileProvenance{.hasQuarantine = true}, SignatureInfo{SignatureStatus::unsigned_(), false},
                            std::nullopt, std::vector<ArchiveEntry>(8), {}, false, std::nullopt, false);
    for (auto _ : state) {
        // Deriving the columns from the report is part of the timed work; the report itself is
        // built once, outside the loop.
        const SensorEvent event(SensorID::fileSettled, std::nullopt, SettledFileColumns::columns(report),
                                std::chrono::system_clock::time_point{});
        benchmark::DoNotOptimize(event.columns().size());
    }
}
BENCHMARK(BM_SettledFileEvent);

void BM_TextColumn(benchmark::State& state) {
    // One unit is 16 bytes in UTF-8, as each of the two marks takes three, so the argument 200
    // yields 13 units, or 208 bytes.
    const std::string text = repeated("line\n\u202e\u200bword\t", static_cast<std::size_t>(state.range(0)));
    const SensorColumnMap columns = {{SensorColumns::id("note"), SensorValue::text(text)}};
    for (auto _ : state) {
        const SensorEvent event(SensorID::pasteCommand, std::nullopt, columns, std::chrono::system_clock::time_point{});
        benchmark::DoNotOptimize(event.columns().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextColumn)->Arg(200)->Arg(64 * 1024)->Arg(1 << 20);

void BM_OmissionCapture(benchmark::State& state) {
    // The line break sits near the very end, behind the whole repeated part; the argument 64 gives
    // 84 + 4 = 88 bytes.
    const std::string path = repeated("/Library/LaunchAgents", static_cast<std::size_t>(state.range(0))) + "/x\ny";
    for (auto _ : state) {
        const auto omission = PathColumnOmission::capture(PathOmissionKind::launchAgentProgram, path);
        benchmark::DoNotOptimize(omission.has_value());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_OmissionCapture)->Arg(64)->Arg(64 * 1024)->Arg(1 << 20);

}  // namespace
