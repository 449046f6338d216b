#pragma once
// The start-up of the text-recognition mode before it confines itself:
// open the model cache, fill it when it is new, prove with the probe that
// recognition works, and repair a broken folder at most once per kind.
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "pdftext/model_cache.h"

namespace tarnu::pdftext {

// True when the probe read exactly the probe words.
using ProbeCheck = std::function<bool()>;
// Fills an empty cache folder with the recognition models; false on failure.
using ModelFill = std::function<bool(const std::string& folder)>;

// The folder the sandbox may read (nothing: no cache), or the exit status
// of a start whose probe failed outside the sandbox.
struct WarmedCache {
    std::optional<std::string> folder;
};
using WarmUpOutcome = std::variant<WarmedCache, int>;

// Runs the warm-up on an opened cache (or none) and releases its lock.
WarmUpOutcome warmModelCache(std::optional<ModelCache> cache, bool rewarmSandboxed, const ProbeCheck& probe,
                             const ModelFill& fill);

// Copies the installed recognition models ("eng" and "vie") into `folder`
// as private files; false when one cannot be copied.
bool copyInstalledModels(const std::string& folder);

}  // namespace tarnu::pdftext
