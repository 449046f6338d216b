/*
 * Runs git as a child process to read and change the user's global configuration, and decides
 * whether the configuration files git would read lie inside a folder scope. Construction fixes a
 * small environment and notes settings that would redirect git's configuration; run then refuses,
 * so reads throw GitConfigUnread and writes throw notWritable. Lookups go through read, which also
 * checks that the files can be opened, and changes go through write. For consent, the starting
 * files are worked out from that same environment and handed to a walk that follows includes,
 * calling back into includes to list those of each file.
 */
#include "repogate/installers/git_config_access.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/foundation/bounded_capture.h"
#include "core/base/canonical_path.h"
#include "core/base/owned_descriptor.h"
#include "core/base/unicode.h"
#include "core/guard/checkup_folder_scope.h"
#include "paste/integration/shell_config_files.h"

extern char** environ;

namespace tarnu {
namespace {

constexpr std::int64_t outputCap = 1'048'576;

// The keys of the process environment git may see, in order.
const std::vector<std::string>& passedKeys() {
    static const std::vector<std::string> keys{"HOME",       "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM",
                                               "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG", "GIT_EXEC_PATH", "PATH"};
    return keys;
}

std::optional<std::string> lookup(const LocalGitConfig::Environment& env, const std::string& key) {
    const auto it = env.find(key);
    if (it == env.end()) return std::nullopt;
    return it->second;
}

// Accepts one optional sign and then at least one digit, so "+" fails. Nothing is converted, so a
// very long number cannot overflow.
bool isDecimal(std::string_view text) {
    if (text.empty()) return false;
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-') i = 1;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// The text must not be empty, as its first character is read unchecked. Callers test isDecimal
// first, which also rules out a lone sign that would pass as zero here.
bool isZero(std::string_view text) {
    std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    for (; i < text.size(); ++i)
        if (text[i] != '0') return false;
    return true;
}

// Strips line breaks at both ends but keeps spaces, which may belong to a configuration value.
std::string trimLineBreaks(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == '\n' || text[b] == '\r')) ++b;
    while (e > b && (text[e - 1] == '\n' || text[e - 1] == '\r')) --e;
    return std::string(text.substr(b, e - b));
}

// Reads the account database, not HOME. The result is copied into a string at once because
// getpwuid may reuse its storage on a later call.
std::string accountHome() {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/";
}

// Readable, or absent because the file or a folder on its way is missing.
enum class Readability { readable, absent, unreadable };

Readability readability(const std::string& path) {
    // Opening the file is the test itself. O_NONBLOCK keeps a named pipe at this path from
    // blocking until a writer appears.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return Readability::readable;
    }
    if (errno == ENOENT || errno == ENOTDIR) return Readability::absent;
    return Readability::unreadable;
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to an executable counts. The regular file test is needed
    // because folders usually carry the execute bit too.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast matters: passing a negative char to tolower is undefined.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A path without a folder part gives "/", the folder git is run from.
std::string parentOf(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "/" : parent;
}

}  // namespace

// ---- construction ---------------------------------------------------------

LocalGitConfig::Environment LocalGitConfig::processEnvironment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        // The split is at the first "=", so "A=b=c" gives A the value "b=c". emplace keeps the
        // first entry when a name occurs twice.
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return env;
}

LocalGitConfig::LocalGitConfig(const Environment& environment, std::optional<std::string> gitPath)
    : gitPath_(std::move(gitPath)) {
    init(environment, processEnvironment());
}

// Takes the process environment as an argument, so the result does not depend on the real one.
LocalGitConfig::LocalGitConfig(const Environment& environment, std::optional<std::string> gitPath,
                               const Environment& process)
    : gitPath_(std::move(gitPath)) {
    init(environment, process);
}

// Given values win over those of the process, even when empty, since lookup tells empty from
// missing. Variables outside the passed keys never reach git through environment_.
void LocalGitConfig::init(const Environment& given, const Environment& process) {
    // Fixes the locale and keeps git from waiting for an answer on a terminal.
    environment_ = {{"LC_ALL", "C"}, {"GIT_TERMINAL_PROMPT", "0"}};
    for (const std::string& key : passedKeys()) {
        if (auto v = lookup(given, key)) environment_[key] = *v;
        else if (auto p = lookup(process, key)) environment_[key] = *p;
    }
    unsupportedConfigScope_ = false;
    // Presence alone is enough, even with an empty value. These variables are not passed on, so
    // git's answer here could differ from what the user's own git sees; run refuses instead.
    for (const char* key : {"GIT_DIR", "GIT_COMMON_DIR", "GIT_WORK_TREE", "GIT_CONFIG_PARAMETERS"})
        if (given.contains(key) || process.contains(key)) unsupportedConfigScope_ = true;
    std::optional<std::string> count = lookup(given, "GIT_CONFIG_COUNT");
    if (!count) count = lookup(process, "GIT_CONFIG_COUNT");
    // Missing, empty and zero counts such as "0" or "+00" are accepted. "1" sets the flag, and so
    // does text that is no number.
    if (count && !count->empty() && !(isDecimal(*count) && isZero(*count))) unsupportedConfigScope_ = true;
    budget_ = 5.0;
}

std::optional<std::string> LocalGitConfig::envValue(const std::string& key) const { return lookup(environment_, key); }

// ---- finding git ------------------------------------------------------------

std::vector<std::string> LocalGitConfig::gitPlaces() {
    std::vector<std::string> developer;
    char buffer[PATH_MAX];
    // readlink does not end its result with a null byte, so the returned length must be used. If
    // the link cannot be read, only the fixed folders remain.
    const ssize_t n = ::readlink("/var/db/xcode_select_link", buffer, sizeof buffer);
    if (n > 0) developer.emplace_back(buffer, static_cast<std::size_t>(n));
    developer.emplace_back("/Library/Developer/CommandLineTools");
    developer.emplace_back("/Applications/Xcode.app/Contents/Developer");
    std::vector<std::string> places;
    for (const std::string& d : developer) places.push_back(d + "/usr/bin/git");
    places.insert(places.end(), {"/opt/homebrew/bin/git", "/usr/local/bin/git", "/opt/local/bin/git",
                                 // Debian's own git.
                                 "/usr/bin/git"});
    return places;
}

// The environment is not consulted, so a git reachable only through PATH is not found.
std::optional<std::string> LocalGitConfig::findGit(const Environment&) { return findGit(gitPlaces()); }

std::optional<std::string> LocalGitConfig::findGit(const std::vector<std::string>& places) {
    for (const std::string& place : places) {
        if (!isExecutableFile(place)) continue;
        // systemConfig knows this git by its exact real path, so a link at this place that leads
        // elsewhere is passed over.
        if (place == "/opt/local/bin/git") {
            const auto real = CanonicalPath::real(place);
            if (!real || *real != place) continue;
        }
        return place;
    }
    return std::nullopt;
}

// ---- running git ------------------------------------------------------------

std::optional<LocalGitConfig::Answer> LocalGitConfig::run(const std::vector<std::string>& arguments) const {
    // Gives no answer when the scope is unsupported, no git is known or the process did not exit
    // normally. A nonzero exit status is still an answer, left to read and write to judge.
    if (unsupportedConfigScope_ || !gitPath_) return std::nullopt;
    std::vector<std::string> env;
    env.reserve(environment_.size());
    for (const auto& [k, v] : environment_) env.push_back(k + "=" + v);
    // Git starts in "/" so that it does not pick up the repository of whatever folder this process
    // is in. Relative configuration paths are resolved against "/" elsewhere for the same reason.
    const auto outcome = BoundedCapture::run(*gitPath_, arguments, env, std::string("/"), budget_, outputCap, false);
    const auto* exited = std::get_if<BoundedCapture::Outcome::Exited>(&outcome.value);
    if (!exited) return std::nullopt;
    // Invalid UTF-8 is repaired, so the output is not always byte for byte what git wrote.
    return Answer{exited->status, unicode::repairUtf8(exited->output)};
}

// Tells a missing file, which is fine, from one that exists but cannot be opened, which would make
// "not set" an unreliable answer.
bool LocalGitConfig::configFilesReadable(bool global) const {
    if (auto g = envValue("GIT_CONFIG_GLOBAL"); g && !g->empty()) {
        // A relative path is taken from "/", where git runs: "cfg" becomes "/cfg".
        const std::string path = (*g)[0] == '/' ? *g : "/" + *g;
        return readability(path) != Readability::unreadable;
    }
    std::string home = envValue("HOME").value_or("");
    if (home.empty()) home = accountHome();
    std::string configFolder = envValue("XDG_CONFIG_HOME").value_or("");
    if (configFolder.empty()) configFolder = home + "/.config";
    const Readability dotfile = readability(home + "/.gitconfig");
    const bool x = readability(configFolder + "/git/config") != Readability::unreadable;
    // Without the global restriction both files matter, so neither may be unreadable.
    if (!global) return x && dotfile != Readability::unreadable;
    // For global reads a readable .gitconfig settles it. The other file is consulted only when
    // .gitconfig is absent.
    switch (dotfile) {
        case Readability::readable: return true;
        case Readability::absent: return x;
        case Readability::unreadable: return false;
    }
    return false;
}

// Status 0 gives the output and status 1, git's answer for a key that is not set, gives nothing.
// Anything else, or no answer at all, throws.
std::optional<std::string> LocalGitConfig::read(const std::vector<std::string>& arguments, bool global) const {
    const auto answer = run(arguments);
    if (!answer || (answer->status != 0 && answer->status != 1)) throw GitConfigUnread();
    // This comes before the status is interpreted, so an unreadable file throws even when git
    // succeeded. A value found in that case travels along in the exception as partial.
    if (!configFilesReadable(global)) {
        std::optional<std::string> partial;
        if (answer->status == 0) {
            std::string trimmed = trimLineBreaks(answer->output);
            if (!trimmed.empty()) partial = std::move(trimmed);
        }
        throw GitConfigUnread(std::move(partial), std::nullopt);
    }
    if (answer->status == 1) return std::nullopt;
    return answer->output;
}

std::optional<std::string> LocalGitConfig::get(const std::string& key) const {
    // No scope is named, so git merges the files it reads and follows their includes. An empty
    // value is reported like a missing one.
    auto out = read({"config", "--get", key}, false);
    if (!out) return std::nullopt;
    std::string value = trimLineBreaks(*out);
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> LocalGitConfig::getGlobalOwn(const std::string& key) const {
    // Restricted to the global file without its includes, so the value found is one that setGlobal
    // or unsetGlobal could act on.
    auto out = read({"config", "--global", "--no-includes", "--get", key}, true);
    if (!out) return std::nullopt;
    std::string value = trimLineBreaks(*out);
    if (value.empty()) return std::nullopt;
    return value;
}

// Returns one value for each nonempty line, in git's order: "a", an empty line and "b" give two
// values. A value that itself contains a line break comes back as several.
std::vector<std::string> LocalGitConfig::getAllGlobalOwn(const std::string& key) const {
    auto out = read({"config", "--global", "--no-includes", "--get-all", key}, true);
    std::vector<std::string> values;
    if (!out) return values;
    std::size_t start = 0;
    // After a final line break start equals the size; the search then finds nothing more and the
    // loop ends without adding a value.
    while (start <= out->size()) {
        const std::size_t nl = out->find('\n', start);
        const std::size_t end = nl == std::string::npos ? out->size() : nl;
        if (end > start) values.push_back(out->substr(start, end - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return values;
}

std::string LocalGitConfig::failurePath() const {
    if (auto g = envValue("GIT_CONFIG_GLOBAL")) return *g;
    return accountHome() + "/.gitconfig";
}

void LocalGitConfig::write(const std::vector<std::string>& arguments, bool unset) const {
    const auto answer = run(arguments);
    // Status 5 is accepted only when unsetting, so taking away a key that is not there does not
    // throw.
    if (answer && (answer->status == 0 || (unset && answer->status == 5))) return;
    throw ShellConfigError::notWritable(failurePath());
}

// Git refuses to replace a key that has several values, and that surfaces here as notWritable.
// addGlobal adds another value beside the existing ones.
void LocalGitConfig::setGlobal(const std::string& key, const std::string& value) const {
    write({"config", "--global", key, value}, false);
}
void LocalGitConfig::addGlobal(const std::string& key, const std::string& value) const {
    write({"config", "--global", "--add", key, value}, false);
}
void LocalGitConfig::unsetGlobal(const std::string& key) const { write({"config", "--global", "--unset", key}, true); }
void LocalGitConfig::unsetGlobal(const std::string& key, const std::string& value) const {
    // The value is compared literally; without --fixed-value git would read it as a pattern, and
    // characters such as "." or "*" could match other values.
    write({"config", "--global", "--fixed-value", "--unset", key, value}, true);
}

std::optional<std::string> LocalGitConfig::globalWritePath() const {
    // GIT_CONFIG_GLOBAL wins when it is not empty. Without it and without HOME no path can be
    // named.
    if (auto g = envValue("GIT_CONFIG_GLOBAL"); g && !g->empty()) return *g;
    const std::string home = envValue("HOME").value_or("");
    if (home.empty()) return std::nullopt;
    std::string base = envValue("XDG_CONFIG_HOME").value_or("");
    if (base.empty()) base = home + "/.config";
    const std::string h = home + "/.gitconfig";
    const std::string x = base + "/git/config";
    struct stat st {};
    // lstat counts a dangling link as existing, since the question is whether the name is taken.
    const bool hExists = ::lstat(h.c_str(), &st) == 0;
    const bool xExists = ::lstat(x.c_str(), &st) == 0;
    // The XDG file is chosen only if it alone exists. With both or neither, the answer is
    // .gitconfig.
    return (!hExists && xExists) ? x : h;
}

// ---- consent ----------------------------------------------------------------

std::optional<GitConfigConsent::SystemConfig> GitConfigConsent::systemConfig(const std::string& realGit) {
    // Matching is on the resolved path, because Homebrew's bin/git is a link into its Cellar. No
    // match means the system file is unknown, which consent reports as an unrecognised git.
    if (startsWith(realGit, "/opt/homebrew/Cellar/git/")) return SystemConfig{"/opt/homebrew/etc/gitconfig", {}, {}};
    if (startsWith(realGit, "/usr/local/Cellar/git/")) return SystemConfig{"/usr/local/etc/gitconfig", {}, {}};
    if (realGit == "/opt/local/bin/git") return SystemConfig{"/opt/local/etc/gitconfig", {}, {}};
    if (realGit == "/Library/Developer/CommandLineTools/usr/bin/git" ||
        endsWith(realGit, ".app/Contents/Developer/usr/bin/git")) {
        // Two steps up from the binary: ".../CommandLineTools/usr/bin/git" gives
        // ".../CommandLineTools/usr", which serves both the extra file and "%(prefix)/" includes.
        const std::string prefix = std::filesystem::path(realGit).parent_path().parent_path().string();
        return SystemConfig{"/etc/gitconfig", {prefix + "/share/git-core/gitconfig"}, prefix};
    }
    // Debian's git reads /etc/gitconfig and runs from the /usr prefix.
    if (realGit == "/usr/bin/git") return SystemConfig{"/etc/gitconfig", {}, std::string("/usr")};
    return std::nullopt;
}

// Visits the files and their includes with a stack. Once allowed is false it stays false, yet the
// walk usually goes on, so that the omitted labels and seen roots of the other files are still
// collected.
GitConfigConsent::Outcome GitConfigConsent::walk(const std::vector<std::string>& files, const Reader& reading) const {
    Outcome out;
    out.allowed = true;
    if (files.empty()) return out;
    std::vector<std::pair<std::string, int>> stack;
    for (const std::string& f : files) stack.emplace_back(f, 0);
    std::set<std::string> visited;
    while (!stack.empty()) {
        auto [path, depth] = stack.back();
        stack.pop_back();
        // Cuts include cycles. Paths are compared as spelled, so a cycle that spells its path
        // differently each time is ended by the depth limit below instead.
        if (!visited.insert(path).second) continue;
        // The starting files have depth 0, so an eleventh nested level or a 65th distinct path
        // ends the whole walk with a refusal.
        if (depth > 10 || visited.size() > 64) {
            out.allowed = false;
            return out;
        }
        const auto item = scope.item(path, false);
        // A missing file has nothing to read, so it does not count against consent.
        if (item.kind == CheckupFolderScope::Item::Kind::absent) continue;
        if (item.kind == CheckupFolderScope::Item::Kind::omitted) {
            if (item.label) out.omitted.insert(*item.label);
            out.allowed = false;
            continue;
        }
        // No list means the includes are unknown, which refuses consent; an empty list means there
        // are none.
        const auto entries = reading(item.url);
        if (!entries) {
            out.allowed = false;
            continue;
        }
        if (auto root = scope.root(item.url)) out.seenRoots.insert(*root);
        for (const Include& entry : *entries) {
            bool counts = entry.key == "include.path";
            // The size test matters because "includeif.path", 14 characters, passes both the
            // prefix and suffix tests, and subtracting 15 from 14 would wrap around.
            if (!counts && startsWith(entry.key, "includeif.") && endsWith(entry.key, ".path") &&
                entry.key.size() >= 15) {
                // Drops "includeif." (10) and ".path" (5). "includeif.gitdir:/w/.path" has 25
                // characters, leaving the 10 of "gitdir:/w/".
                const std::string condition = entry.key.substr(10, entry.key.size() - 15);
                counts = true;
                // These conditions depend on a repository or its branch, and git is run in "/"
                // where consent requires that no .git exists. Includes under other conditions are
                // followed as if they held.
                for (const char* skipped : {"gitdir:", "gitdir/i:", "onbranch:", "worktree:", "worktree/i:"})
                    if (startsWith(condition, skipped)) counts = false;
            }
            if (!counts) continue;
            const std::string& p = entry.path;
            std::string resolved;
            if (p.empty() || p.find('\0') != std::string::npos) {
                out.allowed = false;
                continue;
            }
            if (p[0] == '/') {
                resolved = p;
            } else if (startsWith(p, "~/")) {
                resolved = home + "/" + p.substr(2);
            } else if (startsWith(p, "%(prefix)/")) {
                // The marker is 10 characters long. With prefix "/usr", "%(prefix)/share/x"
                // becomes "/usr/share/x", while "%(prefix)//etc/x" leaves the absolute "/etc/x"
                // and needs no prefix.
                const std::string rest = p.substr(10);
                if (!rest.empty() && rest[0] == '/') {
                    resolved = rest;
                } else if (!prefix) {
                    out.allowed = false;
                    continue;
                } else {
                    resolved = *prefix + "/" + rest;
                }
            } else if (p[0] == '~') {
                // What is left here is "~" alone or "~name", another account's home, which is not
                // looked up. The "~/" case must be tested earlier.
                out.allowed = false;
                continue;
            } else {
                // Relative to the folder of the including file as it was spelled: "x/y" in
                // "/h/.gitconfig" is "/h/x/y".
                resolved = parentOf(path) + "/" + p;
            }
            stack.emplace_back(resolved, depth + 1);
        }
    }
    return out;
}

// Returns an empty list for a file without includes, and nothing when the list could not be
// learned. It does not go through run, so neither environment_ nor the unsupported scope flag
// affects it.
std::optional<std::vector<GitConfigConsent::Include>> LocalGitConfig::includes(const std::string& path) const {
    struct stat st {};
    // lstat does not follow a final link, so links are refused along with folders and devices.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (!gitPath_) return std::nullopt;
    // The scope admitted this path: it is opened refusing links on the whole
    // path, and git lists the very file that open found, through this
    // process's descriptor, so nothing swapped in after the check is read.
    const OwnedDescriptor opened(CheckupFolderScope::openAdmitted(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, &st));
    if (opened.get() < 0) return std::nullopt;
    // The path names this process by number because "/proc/self" would mean git itself in the
    // child. The descriptor must stay open until git has finished.
    const std::string pinned = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(opened.get());
    // Shuts out the user's and the system's configuration, so the listing does not depend on
    // either.
    static const std::vector<std::string> fixedEnvironment{
        "PATH=/usr/bin:/bin",         "LC_ALL=C",         "HOME=/nonexistent",   "XDG_CONFIG_HOME=/nonexistent",
        "GIT_CEILING_DIRECTORIES=/", "GIT_CONFIG_GLOBAL=/dev/null", "GIT_CONFIG_NOSYSTEM=1"};
    const auto outcome = BoundedCapture::run(
        *gitPath_,
        {"--no-pager", "config", "--file", pinned, "--no-includes", "--null", "--get-regexp",
         "^include(\\.path|if\\..*\\.path)$"},
        fixedEnvironment, std::string("/"), budget_, outputCap, false);
    const auto* exited = std::get_if<BoundedCapture::Outcome::Exited>(&outcome.value);
    if (!exited) return std::nullopt;
    std::vector<GitConfigConsent::Include> entries;
    // Git exits with 1 when no key matches, which is a valid empty answer. Status 1 with output
    // falls through to the refusal below.
    if (exited->status == 1 && exited->output.empty()) return entries;
    if (exited->status != 0) return std::nullopt;
    const std::string& output = exited->output;
    // A missing final null byte would mean the output was cut off. Once this holds, the find in
    // the loop below always succeeds.
    if (output.empty() || output.back() != '\0' || !unicode::isValidUtf8(output)) return std::nullopt;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t nul = output.find('\0', start);
        const std::string_view listed(output.data() + start, nul - start);
        start = nul + 1;
        if (listed.empty()) continue;
        const auto nl = listed.find('\n');
        // With --null an entry is the key, a line break and the value, so the first break
        // separates them even if the value has more. An entry without one has no value, and the
        // whole file is refused.
        if (nl == std::string_view::npos) return std::nullopt;
        entries.push_back({std::string(listed.substr(0, nl)), std::string(listed.substr(nl + 1))});
    }
    return entries;
}

// Builds the list of files git would start from, using the same environment as run, and walks it.
// The early exits return the default outcome before any configuration file is looked at.
GitConfigConsent::Outcome LocalGitConfig::consent(const CheckupFolderScope& scope, const std::string& givenHome) const {
    const GitConfigConsent::Outcome no{};
    if (!gitPath_) return no;
    const auto gitItem = scope.item(*gitPath_, false);
    if (gitItem.kind != CheckupFolderScope::Item::Kind::admitted) return no;
    const std::string realGit = gitItem.url;
    if (unsupportedConfigScope_) return no;
    // Since git is run in "/", a repository there would add its own configuration to the answers.
    if (scope.item("/.git", true).kind != CheckupFolderScope::Item::Kind::absent) return no;
    std::string home;
    // HOME is used only if it is an absolute path. The given home is a fallback for a missing
    // HOME, not for an empty one.
    if (auto h = envValue("HOME")) {
        if (h->empty() || (*h)[0] != '/') return no;
        home = *h;
    } else {
        home = givenHome;
    }
    const auto system = GitConfigConsent::systemConfig(realGit);
    std::vector<std::string> files;
    bool noSystem = false;
    if (auto v = envValue("GIT_CONFIG_NOSYSTEM")) {
        const std::string l = lower(*v);
        // True for "true", "yes" and "on" in any case and for nonzero numbers. isDecimal comes
        // first, so isZero never sees an empty value.
        noSystem = l == "true" || l == "yes" || l == "on" || (isDecimal(l) && !isZero(l));
    }
    if (!noSystem) {
        // An unknown git matters only while system configuration is in use. With it switched off,
        // the walk goes on without a prefix.
        if (!system) {
            GitConfigConsent::Outcome out;
            out.unrecognisedGit = *gitPath_;
            return out;
        }
        // The variable replaces the main system file only; the extra files of that git are still
        // added.
        if (auto s = envValue("GIT_CONFIG_SYSTEM")) files.push_back(*s);
        else files.push_back(system->path);
        files.insert(files.end(), system->extra.begin(), system->extra.end());
    }
    if (auto g = envValue("GIT_CONFIG_GLOBAL"); g && !g->empty()) {
        files.push_back(*g);
    } else {
        // Both places are listed, unlike in globalWritePath, because git reads both when they
        // exist.
        std::string base = envValue("XDG_CONFIG_HOME").value_or("");
        if (base.empty()) base = home + "/.config";
        files.push_back(base + "/git/config");
        files.push_back(home + "/.gitconfig");
    }
    if (auto c = envValue("GIT_CONFIG")) files.push_back(*c);
    std::vector<std::string> start;
    for (const std::string& f : files) {
        // Empty names and /dev/null contribute no settings. Other relative names are taken from
        // "/", as in run.
        if (f.empty() || f == "/dev/null") continue;
        start.push_back(f[0] == '/' ? f : "/" + f);
    }
    // Without a known prefix, an include that needs one makes the walk refuse.
    const GitConfigConsent walker{scope, home, system ? system->prefix : std::nullopt};
    return walker.walk(start, [this](const std::string& p) { return includes(p); });
}

}  // namespace tarnu
