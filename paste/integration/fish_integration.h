#pragma once
// The fish side of the paste guard on disk: the fish script in the shell
// folder, a small loader of our own in fish's conf.d folder that sources it,
// and a record naming where the loader was put. Fish needs no edit to a file
// the user owns. Nothing is kept in memory: every answer is recomputed from
// what lies on disk, a loader counts as ours only by its header line, and a
// file without it is never changed or removed.
//
// One object's operations must not overlap (the callers run them one at a
// time); the zsh integration shares the paste marker and the shell folder
// with it only through the files.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/fish_loader_record.h"
#include "paste/integration/shell_config_files.h"

namespace tarnu {

namespace FishLoaderRecord {
// The record read through the integration's file store.
std::optional<std::filesystem::path> read(const ShellConfigFiles& files, const std::filesystem::path& home);
}  // namespace FishLoaderRecord

class FishIntegration {
public:
    // `tooOld`: the fish there is older than 4, in which the script does
    // nothing; it is not covered, and nothing is installed for it.
    enum class Status { noFish, absent, installed, stale, foreign, tooOld };
    // The major version of the fish that runs, or absent when unknown.
    using FishMajor = std::function<std::optional<int>()>;
    static constexpr int firstCoveredMajor = 4;

    // Relative to the home folder.
    static const std::string& scriptPath();
    static constexpr std::string_view loaderName = "tarnu.fish";

    // `configHome` is the XDG config home text (see `configHome` below);
    // without a probe the default probe is bound to the home folder and the
    // config folder.
    FishIntegration(std::string checkPath, std::shared_ptr<const ShellConfigFiles> files, std::filesystem::path home,
                    std::optional<std::string> configHome = std::nullopt,
                    std::function<bool()> fishInstalled = nullptr, FishMajor fishMajor = nullptr);

    // The given text when it is absolute and lies below the home folder once
    // "." and ".." are taken out as text; else the home folder's ".config".
    static std::filesystem::path configHome(const std::optional<std::string>& given,
                                            const std::filesystem::path& home);

    // The places probed for a fish program, in order.
    static std::vector<std::filesystem::path> fishPlaces(const std::filesystem::path& home);
    // True when an executable file lies at one of the places, else whether
    // anything exists at the config folder. The PATH is not searched.
    static bool probeFish(const std::vector<std::filesystem::path>& places,
                          const std::filesystem::path& configDirectory);
    // The major version that the first executable at the places prints for
    // "--version" ("fish, version 3.6.0"); absent when none runs or the
    // answer has no version.
    static std::optional<int> probeFishMajor(const std::vector<std::filesystem::path>& places);
    // The major version in a "--version" answer.
    static std::optional<int> parseFishMajor(std::string_view answer);

    const std::filesystem::path& configDirectory() const { return configDirectory_; }
    std::filesystem::path loaderURL() const { return configDirectory_ / "conf.d" / std::string(loaderName); }
    std::filesystem::path pasteMarkerURL() const;
    std::string loader() const;
    std::string scriptData() const;

    Status status() const;
    // Throws what ShellConfigFiles::write throws; a no-op for noFish,
    // foreign and tooOld.
    void install() const;
    // Rewrites script and loader when stale; throws the write errors.
    void ensure() const;
    // Never throws; never touches a file without our header.
    void uninstall() const;
    bool isInstalled() const;
    // The loader text the user is shown; nothing for noFish, foreign and
    // tooOld.
    std::optional<std::string> preview() const;

    // The current loader place, then the recorded one when it differs.
    std::vector<std::filesystem::path> loaderCandidates() const;
    // Whether the bytes begin with the header line and a line feed.
    static bool hasOwnHeader(std::string_view bytes);

private:
    std::filesystem::path scriptURL() const { return home_ / scriptPath(); }
    bool ownAt(const std::filesystem::path& url) const;

    std::string checkPath_;
    std::shared_ptr<const ShellConfigFiles> files_;
    std::filesystem::path home_;
    std::filesystem::path configDirectory_;
    std::function<bool()> fishInstalled_;
    FishMajor fishMajor_;
};

std::string_view toString(FishIntegration::Status status);
std::optional<FishIntegration::Status> parseFishStatus(std::string_view text);

}  // namespace tarnu
