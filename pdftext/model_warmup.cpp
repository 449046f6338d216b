/*
 * Turns an opened cache into a folder that recognition can use, or into an exit status. A new
 * folder is filled and probed; a complete one is normally just probed, and refilled at most once
 * per kind of repair. On success the partial marker is removed before the lock is released, so a
 * start waiting for the lock sees a finished folder.
 */
#include "pdftext/model_warmup.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "pdftext/pdf_text_arguments.h"

namespace tarnu::pdftext {
namespace {

// A fill and a probe: the folder is usable when both succeed.
bool warmUp(const ModelCache& cache, const ProbeCheck& probe, const ModelFill& fill) {
    return fill(cache.path) && probe();
}

}  // namespace

WarmUpOutcome warmModelCache(std::optional<ModelCache> cache, bool rewarmSandboxed, const ProbeCheck& probe,
                             const ModelFill& fill) {
    if (!cache) return WarmedCache{};
    if (cache->needsWarmUp) {
        if (!warmUp(*cache, probe, fill)) {
            // The partial file stays: the next start resets and warms again.
            cache->release();
            return exitStatus::cacheNotWarmed;
        }
        ::unlink(cache->marker.c_str());
        cache->release();
        return WarmedCache{cache->path};
    }
    if (!rewarmSandboxed && probe()) {
        cache->release();
        return WarmedCache{cache->path};
    }
    if (claimRewarm(*cache, rewarmSandboxed)) {
        // The marker is removed whether or not this passes, so a failed repair is not filled again
        // as if the folder were new.
        const bool passed = warmUp(*cache, probe, fill);
        ::unlink(cache->marker.c_str());
        cache->release();
        if (!passed) return exitStatus::cacheNotWarmed;
        return WarmedCache{cache->path};
    }
    cache->release();
    // When no repair is granted, the sandboxed case hands over the folder unprobed.
    if (rewarmSandboxed) return WarmedCache{cache->path};
    return exitStatus::cacheNotWarmed;
}

bool copyInstalledModels(const std::string& folder) {
    namespace fs = std::filesystem;
    static const char* const installed[] = {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                                            "/usr/share/tessdata"};
    for (const char* source : installed) {
        std::error_code error;
        // The first place holding "eng" decides; if "vie" is missing there, the copy fails without
        // trying the next place.
        if (!fs::is_regular_file(fs::path(source) / "eng.traineddata", error)) continue;
        for (const char* model : {"eng.traineddata", "vie.traineddata"}) {
            const fs::path to = fs::path(folder) / model;
            if (!fs::copy_file(fs::path(source) / model, to, fs::copy_options::overwrite_existing, error)) return false;
            // Replaces the whole mode, so the copy ends at 0600 whatever the source had.
            fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, error);
            if (error) return false;
        }
        return true;
    }
    return false;
}

}  // namespace tarnu::pdftext
