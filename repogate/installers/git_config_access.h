#pragma once
// Every read and edit of the user's git configuration goes through
// `GitConfigAccess`. `LocalGitConfig` runs the user's own git program (its
// config command) with a cleaned environment, in "/", under a time budget and
// an output cap, and turns its exit statuses into values, absences and
// errors. A read whose answer cannot be trusted throws `GitConfigUnread`; a
// write git did not carry out throws `ShellConfigError::notWritable`.
//
// `LocalGitConfig::consent` answers, before git is asked to read anything,
// whether every configuration file git would read (and every file those
// include) lies where a checkup may read.
#include <cstdint>
#include <exception>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "repogate/installers/checkup_folder_scope.h"

namespace tarnu {

// A read of the git configuration that cannot be trusted. Both fields absent:
// git gave no usable answer at all.
struct GitConfigUnread : std::exception {
    // What git printed for a read whose configuration files were not all
    // readable, line breaks trimmed at both ends.
    std::optional<std::string> partial;
    // A git whose system configuration cannot be placed.
    std::optional<std::string> unrecognisedGit;

    GitConfigUnread() = default;
    GitConfigUnread(std::optional<std::string> partial, std::optional<std::string> unrecognisedGit)
        : partial(std::move(partial)), unrecognisedGit(std::move(unrecognisedGit)) {}
    const char* what() const noexcept override { return "git configuration unread"; }
    bool operator==(const GitConfigUnread& o) const {
        return partial == o.partial && unrecognisedGit == o.unrecognisedGit;
    }
};

class GitConfigAccess {
public:
    virtual ~GitConfigAccess() = default;
    virtual std::optional<std::string> gitPath() const = 0;
    // The value git resolves with every file and include.
    virtual std::optional<std::string> get(const std::string& key) const = 0;
    // The value written in the global configuration itself, includes not
    // followed.
    virtual std::optional<std::string> getGlobalOwn(const std::string& key) const = 0;
    virtual std::vector<std::string> getAllGlobalOwn(const std::string& key) const = 0;
    virtual void setGlobal(const std::string& key, const std::string& value) const = 0;
    virtual void addGlobal(const std::string& key, const std::string& value) const = 0;
    virtual void unsetGlobal(const std::string& key) const = 0;
    virtual void unsetGlobal(const std::string& key, const std::string& value) const = 0;
    // The file a global write changes, when it can be told.
    virtual std::optional<std::string> globalWritePath() const { return std::nullopt; }
};

struct GitConfigConsent {
    // One include entry as git lists it.
    struct Include {
        std::string key;
        std::string path;
        bool operator==(const Include&) const = default;
    };

    struct Outcome {
        bool allowed = false;
        std::optional<std::string> unrecognisedGit;
        std::set<CheckupLocationLabel> omitted;
        std::set<CheckupLocationLabel> seenRoots;
        bool operator==(const Outcome&) const = default;
    };

    // The system configuration of a known git install.
    struct SystemConfig {
        std::string path;
        std::vector<std::string> extra;
        std::optional<std::string> prefix;
        bool operator==(const SystemConfig&) const = default;
    };

    const CheckupFolderScope& scope;
    std::string home;
    std::optional<std::string> prefix;

    // The install a git program's real path belongs to, or none.
    static std::optional<SystemConfig> systemConfig(const std::string& realGit);

    using Reader = std::function<std::optional<std::vector<Include>>(const std::string& admittedPath)>;
    // Follows the includes of the start files; `unrecognisedGit` stays absent.
    Outcome walk(const std::vector<std::string>& files, const Reader& reading) const;
};

class LocalGitConfig final : public GitConfigAccess {
public:
    using Environment = std::map<std::string, std::string>;

    // Reads the process environment once.
    LocalGitConfig(const Environment& environment, std::optional<std::string> gitPath);
    // With the process environment given (tests).
    LocalGitConfig(const Environment& environment, std::optional<std::string> gitPath, const Environment& process);

    // Where git is looked for, in order.
    static std::vector<std::string> gitPlaces();
    // The first usable git program; the environment is not consulted.
    static std::optional<std::string> findGit(const Environment& env);
    static std::optional<std::string> findGit(const std::vector<std::string>& places);
    // The process's environment as a map.
    static Environment processEnvironment();

    std::optional<std::string> gitPath() const override { return gitPath_; }
    const Environment& environment() const { return environment_; }
    bool unsupportedConfigScope() const { return unsupportedConfigScope_; }
    double budget() const { return budget_; }

    std::optional<std::string> get(const std::string& key) const override;
    std::optional<std::string> getGlobalOwn(const std::string& key) const override;
    std::vector<std::string> getAllGlobalOwn(const std::string& key) const override;
    void setGlobal(const std::string& key, const std::string& value) const override;
    void addGlobal(const std::string& key, const std::string& value) const override;
    void unsetGlobal(const std::string& key) const override;
    void unsetGlobal(const std::string& key, const std::string& value) const override;
    std::optional<std::string> globalWritePath() const override;

    // The path a failed write names.
    std::string failurePath() const;
    // Whether git's global files can be read (or are absent).
    bool configFilesReadable(bool global) const;

    // Whether every file git would read may be read under `scope`.
    GitConfigConsent::Outcome consent(const CheckupFolderScope& scope, const std::string& home) const;
    // The include entries of one configuration file, or none.
    std::optional<std::vector<GitConfigConsent::Include>> includes(const std::string& path) const;

    struct Answer {
        int status;
        std::string output;
    };
    // One git run; none when git gave no answer.
    std::optional<Answer> run(const std::vector<std::string>& arguments) const;

private:
    void init(const Environment& given, const Environment& process);
    std::optional<std::string> envValue(const std::string& key) const;
    // Exit 0 or 1 with readable files; throws GitConfigUnread otherwise.
    std::optional<std::string> read(const std::vector<std::string>& arguments, bool global) const;
    void write(const std::vector<std::string>& arguments, bool unset) const;

    std::optional<std::string> gitPath_;
    Environment environment_;
    bool unsupportedConfigScope_ = false;
    double budget_ = 5.0;
};

}  // namespace tarnu
