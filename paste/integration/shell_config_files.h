#pragma once
// The shell integration's only access to the user's files: the zsh start-up
// file, loaders, markers and records. `LocalShellConfigFiles` works on the
// local file system and protects the start-up file: it writes through links
// to the real file, keeps permission bits, refuses a target that is not a
// writable regular file, replaces contents atomically, and makes a one-time
// backup before the first change to the start-up file.
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu {

// The error the whole shell integration throws. It carries no message of its
// own: whoever shows it words it.
class ShellConfigError : public std::exception {
public:
    enum class Kind { notWritable, notOurs, consentChanged };

    static ShellConfigError notWritable(std::string path) { return {Kind::notWritable, std::move(path)}; }
    static ShellConfigError notOurs(std::string path) { return {Kind::notOurs, std::move(path)}; }
    static ShellConfigError consentChanged() { return {Kind::consentChanged, {}}; }

    Kind kind() const { return kind_; }
    // The path of notWritable and notOurs; empty for consentChanged.
    const std::string& path() const { return path_; }
    const char* what() const noexcept override;

    bool operator==(const ShellConfigError& other) const {
        return kind_ == other.kind_ && path_ == other.path_;
    }

private:
    ShellConfigError(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
    Kind kind_;
    std::string path_;
};

class ShellConfigFiles {
public:
    virtual ~ShellConfigFiles() = default;
    // The user's zsh start-up file; no link resolved.
    virtual std::filesystem::path zshrc() const = 0;
    // The whole file, following links; nothing on any failure.
    virtual std::optional<std::string> read(const std::filesystem::path& file) const = 0;
    // Throws ShellConfigError, std::system_error or std::filesystem errors.
    virtual void write(std::string_view bytes, const std::filesystem::path& file) const = 0;
    // Removes the file (a link itself, never its target); failures ignored.
    virtual void remove(const std::filesystem::path& file) const = 0;
    // Whether `zshrc()` is known to be the file zsh reads. When it is not
    // (the user's zsh sets its start-up folder in a way that cannot be
    // followed), no start-up file is edited and zsh counts as not covered.
    virtual bool zshrcKnown() const { return true; }

    // The file with every link resolved and ".tarnu-backup" appended. A
    // start-up file that is a link is backed up next to the linked-to file.
    static std::filesystem::path backup(const std::filesystem::path& file);
};

// zsh's start-up folder as zsh finds it for a user: ZDOTDIR from the
// environment, else the value of a plain `export ZDOTDIR=…` (or
// `ZDOTDIR=…`) line of ~/.zshenv, else the home folder. `known` is false
// when ~/.zshenv names ZDOTDIR in any other way (a condition, another
// variable, a command, two different values) or the value is not an
// absolute folder.
struct ZshDotDir {
    std::optional<std::filesystem::path> folder;  // absent: the home folder
    bool known = true;
    bool operator==(const ZshDotDir&) const = default;
};
// `environment` is the value of ZDOTDIR in the environment, if any;
// `zshenv` the bytes of ~/.zshenv, if it could be read; `xdgConfigHome` the
// value of XDG_CONFIG_HOME in the environment, if any (a line may build the
// folder from it, as in `export ZDOTDIR=${XDG_CONFIG_HOME:-$HOME/.config}/zsh`).
ZshDotDir zshDotDir(const std::filesystem::path& home, const std::optional<std::string>& environment,
                    const std::optional<std::string>& zshenv,
                    const std::optional<std::string>& xdgConfigHome = std::nullopt);

class LocalShellConfigFiles final : public ShellConfigFiles {
public:
    explicit LocalShellConfigFiles(std::filesystem::path home, std::optional<std::filesystem::path> zdotdir = {})
        : home_(std::move(home)), zdotdir_(std::move(zdotdir)) {}

    // The files of the user whose home this is, the start-up file where that
    // user's zsh reads it (`zshDotDir` over `environment`, the ZDOTDIR of
    // the user's environment, and ~/.zshenv).
    static LocalShellConfigFiles forUser(std::filesystem::path home, const std::optional<std::string>& environment,
                                         const std::optional<std::string>& xdgConfigHome = std::nullopt);
    // `forUser` with this process's ZDOTDIR and XDG_CONFIG_HOME.
    static LocalShellConfigFiles forUser(std::filesystem::path home);

    std::filesystem::path zshrc() const override;
    std::optional<std::string> read(const std::filesystem::path& file) const override;
    void write(std::string_view bytes, const std::filesystem::path& file) const override;
    void remove(const std::filesystem::path& file) const override;
    bool zshrcKnown() const override { return zshrcKnown_; }

    // Files over this size read as nothing: the shell files are small, and a
    // huge or endless file must not be pulled into memory.
    static constexpr std::size_t readCap = 64u << 20;

private:
    std::filesystem::path home_;
    std::optional<std::filesystem::path> zdotdir_;
    bool zshrcKnown_ = true;
};

// Every link in the path resolved, a dangling one too (its target is the
// path it names, so writing there creates the target and keeps the link);
// the part that does not exist yet is kept as written, with "." and ".."
// applied. Absent for a link loop (over 40 links).
std::optional<std::filesystem::path> linksResolved(const std::filesystem::path& path);
// `linksResolved`, or the path itself for a loop.
std::filesystem::path resolvedPath(const std::filesystem::path& path);

}  // namespace tarnu
