/*
 * Installs, checks, repairs and removes the fish loader and script by comparing the files on disk
 * with freshly built texts. status() is the centre: install(), ensure() and preview() act on its
 * answer, while uninstall() and isInstalled() ignore it and look for our header at each candidate
 * place. The record file links the two halves, since it lets a later object find a loader written
 * under another config home. Two probes, which tests can replace, say whether fish is present and
 * which major version it has.
 */
#include "paste/integration/fish_integration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "core/foundation/bounded_capture.h"
#include "core/base/identity.h"
#include "core/base/unicode.h"
#include "paste/integration/fish_config_home.h"
#include "paste/integration/fish_script.h"
#include "paste/integration/zsh_integration.h"

namespace tarnu {

namespace fs = std::filesystem;

namespace {

// stat follows links, so a linked program counts. A folder often has execute bits too, hence the
// test for a regular file.
bool isExecutableFile(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool existsFollowing(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// Indexed by the enum's value, so the order must match the declaration of Status. Both conversions
// rely on it, and parsing needs the exact spelling.
constexpr std::array<std::string_view, 6> statusNames{"noFish", "absent", "installed", "stale", "foreign", "tooOld"};

}  // namespace

namespace FishLoaderRecord {

// A missing record and one that decode refuses look the same to the caller: no recorded place.
std::optional<fs::path> read(const ShellConfigFiles& files, const fs::path& home) {
    const auto bytes = files.read(url(home));
    if (!bytes) return std::nullopt;
    return decode(*bytes, home);
}

}  // namespace FishLoaderRecord

std::string_view toString(FishIntegration::Status status) { return statusNames[static_cast<std::size_t>(status)]; }

std::optional<FishIntegration::Status> parseFishStatus(std::string_view text) {
    for (std::size_t i = 0; i < statusNames.size(); ++i)
        if (statusNames[i] == text) return static_cast<FishIntegration::Status>(i);
    return std::nullopt;
}

const std::string& FishIntegration::scriptPath() {
    static const std::string path = ZshIntegration::shellDirectory() + "/paste-guard.fish";
    return path;
}

// configDirectory_ is built from the member home_, because the parameter has been moved from by
// then. This needs home_ to stay declared before configDirectory_.
FishIntegration::FishIntegration(std::string checkPath, std::shared_ptr<const ShellConfigFiles> files, fs::path home,
                                 std::optional<std::string> configHome, std::function<bool()> fishInstalled,
                                 FishMajor fishMajor)
    : checkPath_(std::move(checkPath)),
      files_(std::move(files)),
      home_(std::move(home)),
      configDirectory_(FishIntegration::configHome(configHome, home_) / "fish"),
      fishInstalled_(std::move(fishInstalled)),
      fishMajor_(std::move(fishMajor)) {
    // The default probes capture copies of the places and the folder, not `this`, so they stay
    // valid if the object is copied or moved.
    if (!fishInstalled_) {
        fishInstalled_ = [places = fishPlaces(home_), folder = configDirectory_] { return probeFish(places, folder); };
    }
    if (!fishMajor_) fishMajor_ = [places = fishPlaces(home_)] { return probeFishMajor(places); };
}

// Reads the digits right after the first "version ": "fish, version 3.6.0" gives 3, because the
// dot ends the number.
std::optional<int> FishIntegration::parseFishMajor(std::string_view answer) {
    constexpr std::string_view word = "version ";
    const std::size_t at = answer.find(word);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + word.size();
    int major = 0;
    const std::size_t first = i;
    // At most six digits are taken, so the value stays within 999999 and cannot overflow an int.
    while (i < answer.size() && answer[i] >= '0' && answer[i] <= '9' && i - first < 6)
        major = major * 10 + (answer[i++] - '0');
    if (i == first) return std::nullopt;
    return major;
}

std::optional<int> FishIntegration::probeFishMajor(const std::vector<fs::path>& places) {
    for (const auto& place : places) {
        if (!isExecutableFile(place)) continue;
        const auto outcome = BoundedCapture::run(place.string(), {"--version"}, BoundedCapture::cEnvironment(),
                                                 std::nullopt, 2.0, 4096, false);
        const auto* exited = std::get_if<BoundedCapture::Outcome::Exited>(&outcome.value);
        // The first executable decides. If it fails, the answer is unknown and later places are
        // not asked, so the version is not taken from a different fish.
        if (!exited || exited->status != 0) return std::nullopt;
        return parseFishMajor(exited->output);
    }
    return std::nullopt;
}

fs::path FishIntegration::configHome(const std::optional<std::string>& given, const fs::path& home) {
    return shellConfigHome(given, home);
}

std::vector<fs::path> FishIntegration::fishPlaces(const fs::path& home) {
    // The usual package-manager places, then the Linux system place.
    return {"/opt/homebrew/bin/fish",
            "/usr/local/bin/fish",
            "/opt/local/bin/fish",
            "/run/current-system/sw/bin/fish",
            "/nix/var/nix/profiles/default/bin/fish",
            home / ".nix-profile/bin/fish",
            "/usr/bin/fish"};
}

bool FishIntegration::probeFish(const std::vector<fs::path>& places, const fs::path& configDirectory) {
    for (const auto& place : places)
        if (isExecutableFile(place)) return true;
    return existsFollowing(configDirectory);
}

fs::path FishIntegration::pasteMarkerURL() const { return home_ / ZshIntegration::shellDirectory() / "paste.on"; }

std::string FishIntegration::loader() const { return FishWidget::loader(scriptPath()); }

// The checker path is part of the text, so an object with another checker path sees an installed
// script as stale.
std::string FishIntegration::scriptData() const {
    return FishWidget::script(checkPath_, "$HOME/" + ZshIntegration::shellDirectory());
}

// Looks at just the first header-plus-one bytes. Damaged UTF-8 is repaired before the comparison
// and then no longer equals the header; CR LF fails because the last byte compared is the CR.
bool FishIntegration::hasOwnHeader(std::string_view bytes) {
    const std::size_t n = FishWidget::header.size() + 1;
    if (bytes.size() < n) return false;
    return unicode::repairUtf8(bytes.substr(0, n)) == std::string(FishWidget::header) + "\n";
}

// The order of the tests matters. A readable loader skips the presence probe, and an old fish is
// reported before the loader is judged, so even a foreign loader gives tooOld. An unknown version
// passes as covered.
FishIntegration::Status FishIntegration::status() const {
    const auto loaderBytes = files_->read(loaderURL());
    if (!loaderBytes && !fishInstalled_()) return Status::noFish;
    if (const auto major = fishMajor_(); major && *major < firstCoveredMajor) return Status::tooOld;
    if (!loaderBytes) return Status::absent;
    if (!hasOwnHeader(*loaderBytes)) return Status::foreign;
    if (*loaderBytes != loader()) return Status::stale;
    const auto script = files_->read(scriptURL());
    return script && *script == scriptData() ? Status::installed : Status::stale;
}

void FishIntegration::install() const {
    const Status now = status();
    if (now == Status::noFish || now == Status::foreign || now == Status::tooOld) return;
    // The script goes first, so a new loader does not appear before the file it sources. The
    // record follows the loader, so a failed loader write leaves the old record in place.
    files_->write(scriptData(), scriptURL());
    files_->write(loader(), loaderURL());
    files_->write(FishLoaderRecord::encode(loaderURL()), FishLoaderRecord::url(home_));
    // An existing marker keeps its content; a reinstall must not empty it.
    if (!files_->read(pasteMarkerURL())) files_->write("", pasteMarkerURL());
}

// Leaves the record and the marker alone, even when they are missing.
void FishIntegration::ensure() const {
    if (status() != Status::stale) return;
    files_->write(scriptData(), scriptURL());
    files_->write(loader(), loaderURL());
}

std::vector<fs::path> FishIntegration::loaderCandidates() const {
    std::vector<fs::path> out{loaderURL()};
    const auto recorded = FishLoaderRecord::read(*files_, home_);
    // Listing a place once keeps uninstall() from handling the same loader twice.
    if (recorded && recorded->string() != out.front().string()) out.push_back(*recorded);
    return out;
}

bool FishIntegration::ownAt(const fs::path& url) const {
    const auto bytes = files_->read(url);
    return bytes && hasOwnHeader(*bytes);
}

bool FishIntegration::isInstalled() const {
    for (const auto& candidate : loaderCandidates())
        if (ownAt(candidate)) return true;
    return false;
}

// The record must be read before it is removed, since it may be the sole pointer to a loader at an
// earlier place.
void FishIntegration::uninstall() const {
    for (const auto& candidate : loaderCandidates()) {
        if (!ownAt(candidate)) continue;
        files_->remove(candidate);
        // rmdir fails on a folder that is not empty, so conf.d and its parent go only when nothing
        // else is in them.
        const fs::path confd = candidate.parent_path();
        (void)::rmdir(confd.c_str());
        (void)::rmdir(confd.parent_path().c_str());
    }
    // Looks at the disk again: if a loader of ours could not be removed, the record stays so that
    // a later uninstall can find it.
    if (!isInstalled()) files_->remove(FishLoaderRecord::url(home_));
    files_->remove(scriptURL());
}

std::optional<std::string> FishIntegration::preview() const {
    const Status now = status();
    if (now == Status::noFish || now == Status::foreign || now == Status::tooOld) return std::nullopt;
    return loader();
}

}  // namespace tarnu
