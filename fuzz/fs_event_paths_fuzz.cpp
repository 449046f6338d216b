// The folder-event stream's paths: the first byte picks the stream's flags
// (bit 0: file events, not only folder-level ones), the rest is what one
// read of the inotify descriptor gave, split into records and collected into
// a batch over a few watched folders below one root. A folder created or
// moved in is watched as the stream watches it, under the next watch
// descriptor, unless bit 1 of the first byte says a watch limit refuses it;
// a lost root is waited for on its parent; after an overflow the walk
// again meets only the first two watches.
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
    collector.root("/w");
    collector.watched(1, "/w");
    collector.watched(2, "/w/a");
    collector.watched(3, "/w/a/b c");
    int nextWd = 4;
    fs_events::Batch batch;
    std::size_t records = 0;
    // Two reads of the same bytes: the second meets the folders watched,
    // moved, dropped and waited for after the first.
    for (int read = 0; read < 2; ++read) {
        fs_events::forEachRecord(rest, [&](const fs_events::Record&) { ++records; });
        fs_events::Actions actions;
        collector.collect(rest, batch, actions);
        for (const auto& watch : actions.watch) {
            if (watch.entry >= batch.paths.size() || batch.paths[watch.entry] != watch.folder) __builtin_trap();
            if (refused)
                batch.flags[watch.entry] |= Flags::mustScanSubDirs | Flags::notWatched;
            else
                collector.watched(nextWd++, watch.folder);
        }
        // A lost root waits on its parent, as the stream waits on its
        // nearest existing ancestor, under the next watch descriptor.
        for (const std::string& root : actions.await) {
            if (root != "/w") __builtin_trap();
            collector.awaiting(nextWd++, "/", root);
        }
        // After an overflow the stream walks the roots again; here the walk
        // meets the first watches only, and the others are dropped.
        if (actions.resync) collector.resynced({1, 2}, actions);
    }
    if (batch.paths.size() != batch.flags.size() || batch.paths.size() != batch.ids.size()) __builtin_trap();
    // Each record adds at most two entries (the tree's and a wait's, when
    // one watch does both), but for the one overflow of a batch, which names
    // every folder watched: at most three and one per record before it.
    if (batch.paths.size() > 3 * records + 3) __builtin_trap();
    for (std::size_t i = 0; i < batch.paths.size(); ++i) {
        if (batch.ids[i] != i + 1) __builtin_trap();
        if (!batch.paths[i].starts_with("/w")) __builtin_trap();
    }
    return 0;
}
