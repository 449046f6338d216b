#pragma once
// The recognition model cache: one private folder per program build and
// per system build below the user's cache folder, locked while it changes,
// with marker files for an unfinished fill and for the one-time repairs,
// and a sweep of sibling folders left unused for 14 days.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu::pdftext {

// An opened cache: `path` is the build's folder, `marker` the file that is
// present while the folder is being filled, `lock` the open and exclusively
// locked lock file. Held by the start-up until the sandbox is entered.
struct ModelCache {
    std::string path;
    bool needsWarmUp = false;
    std::string marker;
    int lock = -1;

    // The user's cache folder ($XDG_CACHE_HOME, else ~/.cache) and this
    // build's fingerprint; nothing means recognition runs without a cache.
    static std::optional<ModelCache> open();
    // The same below a given cache folder, for a given fingerprint.
    static std::optional<ModelCache> openIn(const std::string& cacheDirectory, const std::string& fingerprint);

    // Unlocks and closes `lock`.
    void release();
};

// Seconds a sibling folder must have been left untouched before the sweep
// removes it.
inline constexpr std::time_t staleCacheSeconds = 1'209'600;

// The user's cache folder: $XDG_CACHE_HOME when set and absolute, else
// $HOME/.cache (the home from the password database when $HOME is unset).
std::optional<std::string> userCacheDirectory();

// The system build text: the kernel release and version joined by a blank;
// empty when it cannot be read.
std::string systemBuildText();

// 16 lowercase hexadecimal digits: the first 8 bytes of the SHA-256 of
// executable, one zero byte and the system build text.
std::string fingerprintOf(std::string_view executable, std::string_view systemBuild);

// The fingerprint of the running program; nothing when its file cannot be read.
std::optional<std::string> buildFingerprint();

// Creates `partial`, empties `path` (a link in it goes, never its target)
// and makes it a 0700 folder; false when the partial file cannot be made or
// `path` is not a folder afterwards.
bool resetCacheFolder(const std::string& path, const std::string& partial);

// Spends the one repair of this build (".rewarmed", or ".rewarmed-sandboxed"
// when `sandboxed`): false when it was already spent or its marker cannot be
// made; else resets the folder.
bool claimRewarm(const ModelCache& cache, bool sandboxed);

// Exactly 16 characters from 0-9 and a-f.
bool isFingerprintName(std::string_view name);

// Removes the fingerprint folders of `folder` other than `keeping` that were
// last changed more than 14 days before `now` and whose lock nobody holds
// (with their partial and repair markers, never their lock file), and a
// stale "Library" folder.
void sweepStaleCaches(const std::string& folder, const std::string& keeping, std::time_t now);

}  // namespace tarnu::pdftext
