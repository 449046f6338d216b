#include "paste/integration/shell_config_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <vector>
#include <system_error>

#include "core/base/identity.h"
#include "core/base/private_files.h"
#include "paste/integration/shell_integration.h"

namespace tarnu {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(int error) {
    throw std::system_error(error != 0 ? error : EIO, std::generic_category());
}

// Reads a whole open descriptor up to `cap` bytes; nothing when it is longer
// or a read fails.
std::optional<std::string> readAll(int fd, std::size_t cap) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return out;
        if (out.size() + static_cast<std::size_t>(n) > cap) return std::nullopt;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

bool existsNoFollow(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Copies `from` to a new file `to` with the given mode. The new file is
// created exclusively and never through a link placed at `to`.
void copyNew(const fs::path& from, const fs::path& to, mode_t mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) throwErrno(errno);
    const auto bytes = readAll(in, LocalShellConfigFiles::readCap);
    const int readError = errno;
    ::close(in);
    if (!bytes) throwErrno(readError != 0 ? readError : EFBIG);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (out < 0) throwErrno(errno);
    std::size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t n = ::write(out, bytes->data() + done, bytes->size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(out);
            ::unlink(to.c_str());
            throwErrno(error);
        }
        done += static_cast<std::size_t>(n);
    }
    (void)::fchmod(out, mode & 07777);
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        throwErrno(error);
    }
}

// What a start-up line's value may name besides literal text.
struct WordContext {
    const std::string& home;
    const std::optional<std::string>& xdgConfigHome;  // its value in the environment, when set
};

std::optional<std::string> plainWord(std::string_view text, const WordContext& context, int depth = 0);

bool nameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A parameter at the start of `rest` that the start-up folder may be built
// from: $HOME and ${HOME}; $XDG_CONFIG_HOME and ${XDG_CONFIG_HOME} while the
// environment sets it; ${XDG_CONFIG_HOME:-WORD}, where WORD is itself a
// plain word. Its length and value; absent for any other.
std::optional<std::pair<std::size_t, std::string>> parameter(std::string_view rest, const WordContext& context,
                                                             int depth, bool quoted) {
    constexpr std::string_view xdg = "XDG_CONFIG_HOME";
    auto bare = [&](std::string_view name) {
        return rest.size() > name.size() && rest.substr(1, name.size()) == name &&
               (rest.size() == name.size() + 1 || !nameCharacter(rest[name.size() + 1]));
    };
    if (rest.starts_with("${HOME}")) return std::pair{std::size_t{7}, context.home};
    if (bare("HOME")) return std::pair{std::size_t{5}, context.home};
    const std::string braced = "${" + std::string(xdg) + "}";
    if (rest.starts_with(braced) || bare(xdg)) {
        if (!context.xdgConfigHome) return std::nullopt;
        return std::pair{rest.starts_with(braced) ? braced.size() : xdg.size() + 1, *context.xdgConfigHome};
    }
    const std::string defaulted = "${" + std::string(xdg) + ":-";
    if (rest.starts_with(defaulted) && depth == 0) {
        const std::size_t close = rest.find('}', defaulted.size());
        if (close == std::string_view::npos) return std::nullopt;
        if (context.xdgConfigHome && !context.xdgConfigHome->empty())
            return std::pair{close + 1, *context.xdgConfigHome};
        const std::string_view text = rest.substr(defaulted.size(), close - defaulted.size());
        // Inside double quotes a tilde stays a tilde.
        if (quoted && text.starts_with('~')) return std::nullopt;
        const auto word = plainWord(text, context, depth + 1);
        if (!word) return std::nullopt;
        return std::pair{close + 1, *word};
    }
    return std::nullopt;
}

// One word of a plain assignment's value, as zsh expands it: quotes
// removed, the parameters of `parameter` and a leading ~ replaced. Absent
// for anything else that zsh would expand or treat as syntax.
std::optional<std::string> plainWord(std::string_view text, const WordContext& context, int depth) {
    std::string out;
    std::size_t i = 0;
    if (text.starts_with('~') && (text.size() == 1 || text[1] == '/')) {
        out = context.home;
        i = 1;
    }
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            out.append(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) return std::nullopt;
                const char d = text[i];
                if (d == '"') break;
                if (d == '$') {
                    const auto found = parameter(text.substr(i), context, depth, true);
                    if (!found) return std::nullopt;
                    out += found->second;
                    i += found->first;
                    continue;
                }
                if (d == '\\' || d == '`') return std::nullopt;
                out.push_back(d);
                ++i;
            }
            ++i;
        } else if (c == '$') {
            const auto found = parameter(text.substr(i), context, depth, false);
            if (!found) return std::nullopt;
            out += found->second;
            i += found->first;
        } else if (std::string_view(";&|<>()`\\*?[]{}!~=^#").find(c) != std::string_view::npos) {
            return std::nullopt;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The value of a plain top-level `[export ]ZDOTDIR=VALUE [# comment]`
// line, expanded; absent when the line is not of that form.
std::optional<std::string> plainZdotdir(std::string_view line, const WordContext& context) {
    if (line.starts_with("export") && line.size() > 6 && isBlank(line[6])) {
        line.remove_prefix(6);
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    }
    if (!line.starts_with("ZDOTDIR=")) return std::nullopt;
    line.remove_prefix(8);
    // The word ends at the first blank outside quotes; what follows may be
    // only blanks and a comment.
    std::size_t end = 0;
    char quote = 0;
    for (; end < line.size(); ++end) {
        const char c = line[end];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (isBlank(c)) {
            break;
        }
    }
    std::string_view rest = line.substr(end);
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    return plainWord(line.substr(0, end), context);
}

// An absolute folder, lexically normalised; absent for anything else.
std::optional<fs::path> absoluteFolder(const std::string& value) {
    if (value.empty() || value.front() != '/') return std::nullopt;
    return fs::path(lexicalForm(value));
}

}  // namespace

ZshDotDir zshDotDir(const fs::path& home, const std::optional<std::string>& environment,
                    const std::optional<std::string>& zshenv, const std::optional<std::string>& xdgConfigHome) {
    const ZshDotDir unknown{.folder = std::nullopt, .known = false};
    if (environment) {
        const auto folder = absoluteFolder(*environment);
        if (!folder) return unknown;
        return ZshDotDir{.folder = *folder, .known = true};
    }
    if (!zshenv) return {};
    const std::string homeText = home.string();
    const WordContext context{.home = homeText, .xdgConfigHome = xdgConfigHome};
    // A value built from XDG_CONFIG_HOME is known only while the file does
    // not set that variable itself.
    const bool setsXdg = zshenv->find("XDG_CONFIG_HOME=") != std::string::npos;
    std::optional<fs::path> found;
    std::string_view text(*zshenv);
    while (!text.empty()) {
        const std::size_t cut = text.find('\n');
        std::string_view line = text.substr(0, cut);
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string_view trimmed = line;
        while (!trimmed.empty() && isBlank(trimmed.front())) trimmed.remove_prefix(1);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        if (line.find("ZDOTDIR") == std::string_view::npos) continue;
        const auto value = plainZdotdir(line, context);
        if (!value || (setsXdg && line.find("XDG_CONFIG_HOME") != std::string_view::npos)) return unknown;
        const auto folder = absoluteFolder(*value);
        if (!folder || (found && *found != *folder)) return unknown;
        found = folder;
    }
    if (!found) return {};
    return ZshDotDir{.folder = *found, .known = true};
}

LocalShellConfigFiles LocalShellConfigFiles::forUser(fs::path home, const std::optional<std::string>& environment,
                                                     const std::optional<std::string>& xdgConfigHome) {
    LocalShellConfigFiles plain(home);
    const ZshDotDir where =
        zshDotDir(home, environment, environment ? std::nullopt : plain.read(home / ".zshenv"), xdgConfigHome);
    LocalShellConfigFiles files(std::move(home), where.folder);
    files.zshrcKnown_ = where.known;
    return files;
}

LocalShellConfigFiles LocalShellConfigFiles::forUser(fs::path home) {
    const char* value = std::getenv("ZDOTDIR");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    return forUser(std::move(home), value ? std::optional<std::string>(value) : std::nullopt,
                   xdg ? std::optional<std::string>(xdg) : std::nullopt);
}

const char* ShellConfigError::what() const noexcept {
    switch (kind_) {
        case Kind::notWritable: return "notWritable";
        case Kind::notOurs: return "notOurs";
        case Kind::consentChanged: return "consentChanged";
    }
    return "ShellConfigError";
}

std::optional<fs::path> linksResolved(const fs::path& path) {
    constexpr int maxLinks = 40;  // as the kernel allows in one path
    std::error_code ec;
    const fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
    if (ec) return std::nullopt;
    std::deque<std::string> rest;
    for (const auto& piece : absolute.relative_path()) rest.push_back(piece.string());
    fs::path resolved = "/";
    bool missing = false;  // past the first piece that does not exist
    int links = 0;
    while (!rest.empty()) {
        const std::string piece = std::move(rest.front());
        rest.pop_front();
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            resolved = resolved.parent_path();
            continue;
        }
        fs::path next = resolved / piece;
        struct stat st{};
        if (!missing && ::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // Followed whether or not its target exists: a link to a file
            // that is not there yet names that file.
            if (++links > maxLinks) return std::nullopt;
            const fs::path target = fs::read_symlink(next, ec);
            if (ec) return std::nullopt;
            if (target.is_absolute()) resolved = "/";
            std::vector<std::string> pieces;
            for (const auto& p : target.relative_path()) pieces.push_back(p.string());
            rest.insert(rest.begin(), pieces.begin(), pieces.end());
            continue;
        }
        if (!missing && ::lstat(next.c_str(), &st) != 0) missing = true;
        resolved = std::move(next);
    }
    return resolved;
}

fs::path resolvedPath(const fs::path& path) { return linksResolved(path).value_or(path); }

fs::path ShellConfigFiles::backup(const fs::path& file) {
    fs::path resolved = resolvedPath(file);
    resolved += ".tarnu-backup";
    return resolved;
}

fs::path LocalShellConfigFiles::zshrc() const { return zdotdir_.value_or(home_) / ".zshrc"; }

std::optional<std::string> LocalShellConfigFiles::read(const fs::path& file) const {
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    std::optional<std::string> bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes = readAll(fd, readCap);
    ::close(fd);
    return bytes;
}

void LocalShellConfigFiles::write(std::string_view bytes, const fs::path& file) const {
    // A link loop names no file to write.
    const auto resolved = linksResolved(file);
    if (!resolved) throwErrno(ELOOP);
    const fs::path& target = *resolved;
    fs::create_directories(target.parent_path());  // throws on failure

    mode_t mode = 0644;
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) {
        if (::access(target.c_str(), W_OK) != 0) throw ShellConfigError::notWritable(target.string());
        if (!S_ISREG(st.st_mode)) throw ShellConfigError::notWritable(target.string());
        mode = st.st_mode & 07777;
        const fs::path backupPath = backup(target);
        // A start-up file that holds nothing but the product's lines is one
        // the product made: a backup of it would only bring the line back.
        if (target == resolvedPath(zshrc()) && !existsNoFollow(backupPath) &&
            !ShellIntegration::onlyOurs(read(target).value_or(std::string())))
            copyNew(target, backupPath, mode);
    }

    PrivatePublisher::publish(bytes, target,
                              PrivatePublisher::Options{.mode = PrivatePublisher::FinalMode::exactly(mode),
                                                        .durability = PrivatePublisher::Durability::none,
                                                        .makeDirectory = std::nullopt,
                                                        .tempPrefix = std::nullopt});
}

void LocalShellConfigFiles::remove(const fs::path& file) const { (void)::unlink(file.c_str()); }

}  // namespace tarnu
