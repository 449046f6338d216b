// The folder-event stream's paths: the first byte picks the stream's flags
// (bit 0: file events, not only folder-level ones), the rest is what one
// read of the inotify descriptor gave, split into records and collected into
// a batch over a few watched folders. A folder created or moved in is
// watched as the stream watches it, under the next watch descriptor, unless
// bit 1 of the first byte says a watch limit refuses it.
#include <sys/inotify.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/fs_event_records.h"
#include "platform/fs_event_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    using Flags = FileSystemEventStream::EventFlags;
    const auto [pick, rest] = fuzz::split(data, size);
    using Create = FileSystemEventStream::CreateFlags;
    const std::uint32_t createFlags = Create::textObjects | ((pick & 1) ? Create::fileEvents : 0);
    const bool refused = (pick & 2) != 0;

    fs_events::Collector collector(createFlags);
    collector.watched(1, "/w");
    collector.watched(2, "/w/a");
    collector.watched(3, "/w/a/b c");
    int nextWd = 4;
    fs_events::Batch batch;
    std::size_t records = 0;
    fs_events::forEachRecord(rest, [&](const fs_events::Record& record) {
        ++records;
        if (auto created = collector.collect(record, batch)) {
            if (refused)
                batch.flags.back() |= Flags::mustScanSubDirs | Flags::notWatched;
            else
                collector.watched(nextWd++, std::move(*created));
        }
    });
    if (batch.paths.size() != batch.flags.size() || batch.paths.size() != batch.ids.size()) __builtin_trap();
    // Each record adds at most one entry, but for the one overflow of a
    // batch, which names every folder watched: at most three and one per
    // record before it.
    if (batch.paths.size() > 2 * records + 3) __builtin_trap();
    for (std::size_t i = 0; i < batch.paths.size(); ++i) {
        if (batch.ids[i] != i + 1) __builtin_trap();
        if (!batch.paths[i].starts_with("/w")) __builtin_trap();
    }
    return 0;
}
