#include "paste/integration/fish_integration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "core/foundation/identity.h"
#include "core/foundation/unicode.h"
#include "paste/integration/fish_config_home.h"
#include "paste/integration/fish_script.h"
#include "paste/integration/zsh_integration.h"

namespace tarnu {

namespace fs = std::filesystem;

namespace {

bool isExecutableFile(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool existsFollowing(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

constexpr std::array<std::string_view, 5> statusNames{"noFish", "absent", "installed", "stale", "foreign"};

}  // namespace

namespace FishLoaderRecord {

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

FishIntegration::FishIntegration(std::string checkPath, std::shared_ptr<const ShellConfigFiles> files, fs::path home,
                                 std::optional<std::string> configHome, std::function<bool()> fishInstalled)
    : checkPath_(std::move(checkPath)),
      files_(std::move(files)),
      home_(std::move(home)),
      configDirectory_(FishIntegration::configHome(configHome, home_) / "fish"),
      fishInstalled_(std::move(fishInstalled)) {
    if (!fishInstalled_) {
        fishInstalled_ = [places = fishPlaces(home_), folder = configDirectory_] { return probeFish(places, folder); };
    }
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

std::string FishIntegration::scriptData() const {
    return FishWidget::script(checkPath_, "$HOME/" + ZshIntegration::shellDirectory());
}

bool FishIntegration::hasOwnHeader(std::string_view bytes) {
    const std::size_t n = FishWidget::header.size() + 1;
    if (bytes.size() < n) return false;
    return unicode::repairUtf8(bytes.substr(0, n)) == std::string(FishWidget::header) + "\n";
}

FishIntegration::Status FishIntegration::status() const {
    const auto loaderBytes = files_->read(loaderURL());
    if (!loaderBytes) return fishInstalled_() ? Status::absent : Status::noFish;
    if (!hasOwnHeader(*loaderBytes)) return Status::foreign;
    if (*loaderBytes != loader()) return Status::stale;
    const auto script = files_->read(scriptURL());
    return script && *script == scriptData() ? Status::installed : Status::stale;
}

void FishIntegration::install() const {
    const Status now = status();
    if (now == Status::noFish || now == Status::foreign) return;
    files_->write(scriptData(), scriptURL());
    files_->write(loader(), loaderURL());
    files_->write(FishLoaderRecord::encode(loaderURL()), FishLoaderRecord::url(home_));
    if (!files_->read(pasteMarkerURL())) files_->write("", pasteMarkerURL());
}

void FishIntegration::ensure() const {
    if (status() != Status::stale) return;
    files_->write(scriptData(), scriptURL());
    files_->write(loader(), loaderURL());
}

std::vector<fs::path> FishIntegration::loaderCandidates() const {
    std::vector<fs::path> out{loaderURL()};
    const auto recorded = FishLoaderRecord::read(*files_, home_);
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

void FishIntegration::uninstall() const {
    for (const auto& candidate : loaderCandidates()) {
        if (!ownAt(candidate)) continue;
        files_->remove(candidate);
        const fs::path confd = candidate.parent_path();
        (void)::rmdir(confd.c_str());
        (void)::rmdir(confd.parent_path().c_str());
    }
    if (!isInstalled()) files_->remove(FishLoaderRecord::url(home_));
    files_->remove(scriptURL());
}

std::optional<std::string> FishIntegration::preview() const {
    const Status now = status();
    if (now == Status::noFish || now == Status::foreign) return std::nullopt;
    return loader();
}

}  // namespace tarnu
