#pragma once
// Everything the zsh side of the shell integration keeps in the user's home
// folder: the script, the loader that sources it, the record naming the
// loader in use, one marker file per feature, and the marked line in the
// start-up file. No state is kept in memory: every answer is computed from
// what lies on disk, and what the product wrote is recognised by fixed
// marks; files without them are never changed or removed.
//
// One object's operations must not overlap (the callers run them one at a
// time); two objects over one home folder see each other only through the
// files.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <array>
#include <vector>

#include "paste/integration/shell_config_files.h"
#include "paste/integration/shell_integration.h"

namespace tarnu {

enum class ShellFeature { paste, repo };
inline constexpr std::array<ShellFeature, 2> allShellFeatures{ShellFeature::paste, ShellFeature::repo};
std::string_view toString(ShellFeature feature);
std::optional<ShellFeature> parseShellFeature(std::string_view text);

// What the user is shown before the start-up file is edited.
struct ZshConsentFacts {
    std::string file;
    std::optional<std::string> linkTarget;
    bool writable = false;
    bool ohMyZsh = false;
    bool lateLoad = false;
    std::string line;

    // Same file, same link target and same line (texts compared in NFC).
    bool sameEdit(const ZshConsentFacts& other) const;
    bool operator==(const ZshConsentFacts& other) const;
};

// The two hints of the consent facts, from the start-up file's text.
struct ZshHints {
    bool ohMyZsh = false;
    bool lateLoad = false;
    bool operator==(const ZshHints&) const = default;
};
ZshHints scanZshHints(std::string_view rcText);

class ZshIntegration {
public:
    struct PlaceProblem {
        enum class Kind { notOurs, folderLinked };
        Kind kind;
        std::string path;
        bool operator==(const PlaceProblem&) const = default;
    };

    // Relative to the home folder.
    static const std::string& shellDirectory();
    static const std::string& scriptPath();
    static const std::string& recordPath();
    // The folders the install made (home-relative, one a line), which the
    // removal takes out again once they are empty.
    static const std::string& madeFoldersPath();
    static constexpr std::string_view loaderName = "tarnu/tarnu.zsh";

    ZshIntegration(std::string checkPath, std::shared_ptr<const ShellConfigFiles> files, std::filesystem::path home,
                   std::optional<std::string> configHome = std::nullopt);
    virtual ~ZshIntegration() = default;

    const std::filesystem::path& loaderURL() const { return loaderURL_; }
    const std::filesystem::path& home() const { return home_; }

    virtual std::vector<std::filesystem::path> watchedFiles() const;
    virtual std::filesystem::path markerURL(ShellFeature feature) const;
    virtual std::string line() const;
    virtual std::optional<std::filesystem::path> recordedLoader() const;
    virtual std::filesystem::path loaderInUse() const;
    virtual std::string expectedScript() const;
    virtual std::string rcText() const;
    virtual std::string rcTextForEditing() const;
    virtual ShellIntegration::Status status() const;
    virtual bool blockIsLast() const;
    virtual ShellIntegration::Status currentStatus();
    virtual bool countsAsInstalled(ShellIntegration::Status status) const;
    virtual void upgradeLegacyBlock();
    virtual std::filesystem::path ensureFiles();
    virtual void writeScriptIfNeeded();
    virtual void writeRecord(const std::filesystem::path& loader);
    virtual void install(ShellFeature feature, const std::optional<ZshConsentFacts>& shown = std::nullopt);
    virtual void confirm(const ZshConsentFacts& shown) const;
    virtual void writeRc(std::string_view bytes);
    virtual void uninstall(ShellFeature feature);
    virtual void removeOldLoader(const std::filesystem::path& loader);
    virtual std::optional<PlaceProblem> placeProblem() const;
    virtual bool loaderForeign() const;
    virtual bool loaderLeft() const;
    virtual bool isOn(ShellFeature feature) const;
    virtual bool ensure(ShellFeature feature);
    virtual bool removedBySomeoneElse() const;

    // Whether the start-up file is the one zsh reads (see
    // `ShellConfigFiles::zshrcKnown`). While it is not, the status is
    // `absent`, nothing counts as removed by someone else, the consent facts
    // are not writable and an install fails with `notWritable` naming
    // ~/.zshenv before anything is written.
    bool startupKnown() const { return files_->zshrcKnown(); }

    ZshConsentFacts consentFacts() const;
    std::string effectiveLine() const;

    // The bytes of the loader: the header line and the guarded source line.
    static std::string expectedLoader();
    // A home-relative loader path accepted only when it ends in
    // "/tarnu/tarnu.zsh", is literal and has no empty, "." or ".." piece.
    std::optional<std::filesystem::path> validatedLoader(std::string_view relative) const;
    bool loaderIsOurs(const std::filesystem::path& url, const std::optional<std::string>& bytes) const;
    bool loaderAcceptable(const std::filesystem::path& url, const std::optional<std::string>& bytes) const;

private:
    void removeMadeFolders() const;
    std::string relativeToHome(const std::filesystem::path& url) const;
    std::filesystem::path underHome(std::string_view relative) const { return home_ / std::string(relative); }

    std::string checkPath_;
    std::shared_ptr<const ShellConfigFiles> files_;
    std::filesystem::path home_;
    std::filesystem::path loaderURL_;
};

// File tests shared by the integrations.
bool isSymbolicLink(const std::filesystem::path& path);
// The nearest existing ancestor with its links resolved, and the missing
// components appended; nothing when a dangling link is met or "/" reached.
std::optional<std::filesystem::path> physicalPath(const std::filesystem::path& path);

}  // namespace tarnu
