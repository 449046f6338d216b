/*
 * Installs, checks, repairs and removes a git template folder that the global git configuration
 * reaches through one include line. status compares the configuration and the files on disk with
 * the texts generated here, and install and ensure choose their steps from its verdict.
 * copyTemplate fills the folder from an earlier template and records where it came from, its
 * fingerprint and the user's own setting; later status calls compare against that record. Files
 * are written before the configuration points at them and removed after it stops doing so.
 */
#include "repogate/installers/repo_git_template.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/canonical_path.h"
#include "core/base/identity.h"
#include "core/base/owned_descriptor.h"
#include "core/base/unicode.h"
#include "core/guard/checkup_folder_scope.h"
#include "paste/integration/shell_config_files.h"
#include "repo/workflow/template_hook.h"
#include "repogate/installers/installer_files.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using Kind = RepoGitTemplate::Status::Kind;

const std::string templateKey = "init.templateDir";
const std::string includeKey = "include.path";

// Inside single quotes sh has no escape character, so each quote closes the string, adds an
// escaped quote and opens it again: it's becomes it'\''s.
std::string escapeSingleQuoted(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out;
}

// Backslashes are doubled before quotes are escaped. In the other order the backslash added for a
// quote would be doubled as well: a"b would end as a\\"b, where the quote closes the value,
// instead of a\"b.
std::string escapeGitValue(std::string_view text) {
    std::string doubled;
    for (char c : text) {
        if (c == '\\') doubled += "\\\\";
        else doubled += c;
    }
    std::string out;
    for (char c : doubled) {
        if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

}  // namespace

const char* RepoGitTemplate::Unavailable::what() const noexcept {
    switch (kind) {
        case Kind::hooksPath: return "hooksPath";
        case Kind::unknownGit: return "unknownGit";
        case Kind::noGit: return "noGit";
        case Kind::unread: return "unread";
    }
    return "unread";
}

std::string_view toString(RepoGitTemplate::Unavailable::Kind kind) {
    return RepoGitTemplate::Unavailable(kind).what();
}

std::string_view toString(RepoGitTemplate::Status::Kind kind) {
    switch (kind) {
        case Kind::stale: return "stale";
        case Kind::replaced: return "replaced";
        case Kind::unavailable: return "unavailable";
        case Kind::notInstalled: return "notInstalled";
        case Kind::installed: return "installed";
        case Kind::needsRepair: return "needsRepair";
    }
    return "unavailable";
}

// ---- the record of the copied template --------------------------------------

std::string RepoGitTemplate::Source::json() const {
    nlohmann::json j{{"fingerprint", fingerprint}};
    if (path) j["path"] = *path;
    if (own) j["own"] = *own;
    // Paths need not be valid UTF-8; the replace handler substitutes bad bytes where the default
    // handler would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<RepoGitTemplate::Source> RepoGitTemplate::Source::parse(std::string_view bytes) {
    // With exceptions off, malformed input gives a discarded value, which is not an object and so
    // ends as no record.
    const auto j = nlohmann::json::parse(bytes, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto f = j.find("fingerprint");
    if (f == j.end() || !f->is_string()) return std::nullopt;
    Source s;
    s.fingerprint = f->get<std::string>();
    // An absent field stays empty, but one of the wrong type rejects the whole record, so a
    // half-understood source is not used.
    for (const auto& [key, field] : {std::pair{"path", &s.path}, std::pair{"own", &s.own}}) {
        const auto it = j.find(key);
        if (it == j.end()) continue;
        if (!it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return s;
}

// ---- construction and texts -------------------------------------------------

const std::string& RepoGitTemplate::directory() {
    static const std::string d = std::string(TarnuIdentity::supportPath) + "/git";
    return d;
}

RepoGitTemplate::RepoGitTemplate(std::string checkPath, std::shared_ptr<const GitConfigAccess> config, fs::path home,
                                 std::optional<FolderApprovals> folderApprovals)
    : Actor("tarnu.repo-git-template"),
      checkPath_(std::move(checkPath)),
      config_(std::move(config)),
      home_(std::move(home)),
      folderApprovals_(std::move(folderApprovals)) {}

const std::string& RepoGitTemplate::postCheckoutText() { return TemplateHook::postCheckoutText(); }

std::string RepoGitTemplate::cloneCheckText() const {
    // The script does nothing when the checker is missing or not executable, and ends with 0
    // whatever the checker returns. The "--" keeps the argument from being taken as an option, and
    // stdin comes from /dev/null so the checker cannot consume the caller's input.
    return "#!/bin/sh\n"
           "c='" +
           escapeSingleQuoted(checkPath_) +
           "'\n"
           "[ -x \"$c\" ] && \"$c\" repo --hook -- \"$1\" </dev/null\n"
           "exit 0\n";
}

std::string RepoGitTemplate::includeText() const {
    return "# Tarnu Repo Gate. Included from your global git config; delete that include.path line to stop.\n"
           "[init]\n"
           "\ttemplateDir = \"" +
           escapeGitValue(templateFolder().string()) + "\"\n";
}

std::string RepoGitTemplate::preview() const {
    return "git config --global --add include.path \"" + includeFile().string() + "\"\n\n" + includeText() + "\n" +
           postCheckoutText();
}

std::vector<RepoGitTemplate::PreviewFile> RepoGitTemplate::previewFiles() const {
    // The first entry is flagged as a command to run on the global configuration; the others carry
    // the full text of the file they name.
    return {
        {config_->globalWritePath(), "git config --global --add include.path \"" + includeFile().string() + "\"",
         true},
        {includeFile().string(), includeText(), false},
        {hookFile().string(), postCheckoutText(), false},
    };
}

// ---- shared reads -----------------------------------------------------------

std::string RepoGitTemplate::expandHome(const std::string& value) const {
    // Only a leading "~/" is expanded: with home /home/u, "~/t" gives "/home/u/t", while
    // "~other/t" comes back unchanged.
    if (value.starts_with("~/")) return home_.string() + "/" + value.substr(2);
    return value;
}

// Values are compared in expanded, normalized form but returned as they are spelled in the
// configuration, because install and uninstall pass them to unsetGlobal to remove those very
// lines.
std::vector<std::string> RepoGitTemplate::ourIncludePaths() const {
    const std::string ours = InstallerFiles::standardized(includeFile().string());
    std::vector<std::string> kept;
    for (const std::string& value : config_->getAllGlobalOwn(includeKey))
        if (InstallerFiles::standardized(expandHome(value)) == ours) kept.push_back(value);
    return kept;
}

bool RepoGitTemplate::isOurTemplate(const std::optional<std::string>& value) const {
    if (!value) return false;
    return InstallerFiles::standardized(expandHome(*value)) == InstallerFiles::standardized(templateFolder().string());
}

// With core.hooksPath set, git looks for hooks there and not in the repository's own hooks folder,
// so a hook copied from the template would not run.
std::optional<RepoGitTemplate::Unavailable> RepoGitTemplate::blocker() const {
    if (!config_->gitPath()) return Unavailable::noGit();
    if (auto hooks = config_->get("core.hooksPath")) return Unavailable::hooksPath(*hooks);
    return std::nullopt;
}

// An empty result means no earlier value was saved. A file that exists but cannot be read throws
// instead, since callers take empty as leave to unset the user's setting.
std::string RepoGitTemplate::previousTemplateDir() const {
    const auto r = InstallerFiles::readFile(previousFile());
    if (r.kind == InstallerFiles::Read::Kind::missing) return {};
    if (r.kind != InstallerFiles::Read::Kind::bytes) throw GitConfigUnread();
    return unicode::repairUtf8(r.bytes);
}

std::optional<std::string> RepoGitTemplate::admittedTemplateDir(const std::optional<std::string>& path,
                                                                const CheckupFolderScope* scope) const {
    // Without a scope the path passes through unchecked. With one, an absent folder becomes no
    // folder, and an omitted one stops the operation.
    if (!scope || !path) return path;
    const auto item = scope->item(*path, true);
    if (item.kind == CheckupFolderScope::Item::Kind::absent) return std::nullopt;
    if (item.kind == CheckupFolderScope::Item::Kind::omitted) throw GitConfigUnread();
    // Walks the whole tree with an explicit stack before anything is copied from it. A link at any
    // depth, or a subfolder the scope does not admit under exactly the same path, rejects the
    // entire template.
    std::vector<std::string> stack{item.url};
    // The budget counts entries over the whole tree, not per folder: 4096 entries bring it to 0
    // and pass, and one more brings it to -1 and throws.
    long budget = 4096;
    while (!stack.empty()) {
        const std::string folder = stack.back();
        stack.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) throw GitConfigUnread();
        std::vector<std::string> names;
        // readdir returns null both at the end and on an error; only errno, cleared beforehand,
        // tells the two apart.
        errno = 0;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name(e->d_name);
            if (name == "." || name == "..") continue;
            names.emplace_back(name);
            if (--budget < 0) break;
        }
        const bool failed = errno != 0;
        ::closedir(dir);
        if (failed || budget < 0) throw GitConfigUnread();
        for (const std::string& name : names) {
            const std::string child = folder + "/" + name;
            struct stat st {};
            if (::lstat(child.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) throw GitConfigUnread();
            if (S_ISDIR(st.st_mode)) {
                const auto sub = scope->item(child, true);
                if (sub.kind != CheckupFolderScope::Item::Kind::admitted || sub.url != child) throw GitConfigUnread();
                stack.push_back(child);
            }
        }
    }
    return item.url;
}

// Contents are not read; size and modification time stand for them. An empty folder gives an empty
// string, which differs from the "-" of a folder that is absent or cannot be walked.
std::string RepoGitTemplate::fingerprint(const std::optional<std::string>& folder) {
    if (!folder) return "-";
    std::error_code ec;
    if (!fs::is_directory(*folder, ec)) return "-";
    std::vector<std::string> lines;
    fs::recursive_directory_iterator it(*folder, ec), end;
    if (ec) return "-";
    for (; it != end; it.increment(ec)) {
        if (ec) return "-";
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        // A line reads like "hooks/a|120|50.7" for 120 bytes changed at 50 s and 7 ns. Paths are
        // relative to the folder, so copyTemplate can take the fingerprint through /proc/self/fd
        // and still match one that status takes through the real path.
        lines.push_back(it->path().lexically_relative(*folder).string() + "|" + std::to_string(st.st_size) + "|" +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    }
    if (ec) return "-";
    // Directory order is unspecified, so without sorting an unchanged folder could give a
    // different fingerprint.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::optional<std::string> RepoGitTemplate::defaultTemplateDir() const {
    const auto git = config_->gitPath();
    if (!git) return std::nullopt;
    // Links are resolved first so the prefix is that of the real binary: /usr/bin/git leads to
    // /usr and then to /usr/share/git-core/templates.
    const fs::path real = CanonicalPath::real(*git).value_or(*git);
    return (real.parent_path().parent_path() / "share/git-core/templates").string();
}

std::optional<RepoGitTemplate::Source> RepoGitTemplate::readSource() const {
    const auto bytes = InstallerFiles::readBytes(sourceFile(), 1u << 20);
    if (!bytes) return std::nullopt;
    return Source::parse(*bytes);
}

std::shared_ptr<const CheckupFolderScope> RepoGitTemplate::approvedScope() const {
    // A null scope turns the folder checks off in every step it is passed to.
    if (!folderApprovals_) return nullptr;
    return folderApprovals_->scope(home_);
}

// ---- status -----------------------------------------------------------------

void RepoGitTemplate::folderChecks(const CheckupFolderScope& scope) const {
    // Consent is asked only of a LocalGitConfig that has a git; other implementations go straight
    // to the folder checks. The unrecognised git travels in the exception so that statusNow can
    // report it.
    if (const auto* local = dynamic_cast<const LocalGitConfig*>(config_.get()); local && local->gitPath()) {
        const auto outcome = local->consent(scope, home_.string());
        if (!outcome.allowed) throw GitConfigUnread(std::nullopt, outcome.unrecognisedGit);
    }
    for (const fs::path& p : {gitFolder(), templateFolder(), hookFile(), cloneCheckFile(), includeFile(),
                              sourceFile(), previousFile()})
        if (scope.item(p.string(), false).kind == CheckupFolderScope::Item::Kind::omitted) throw GitConfigUnread();
}

// The order of the checks decides the verdict: blockers first, then the include line, the
// generated files, the value in force, and last the recorded source. A later check relies on the
// earlier ones having passed.
RepoGitTemplate::Status RepoGitTemplate::status(const CheckupFolderScope* scope) {
    if (scope) folderChecks(*scope);
    if (auto b = blocker()) return Status::unavailable(*b);
    const auto own = config_->getGlobalOwn(templateKey);
    const auto ours = ourIncludePaths();
    if (ours.empty()) {
        // The global setting names our folder directly, without an include line. install turns
        // this into an include line and puts the earlier value back.
        if (isOurTemplate(own)) return Status::needsRepair();
        if (!InstallerFiles::exists(includeFile())) return Status::notInstalled();
        return Status::replaced(config_->get(templateKey).value_or(""));
    }
    const std::pair<fs::path, std::string> files[] = {
        {hookFile(), postCheckoutText()}, {cloneCheckFile(), cloneCheckText()}, {includeFile(), includeText()}};
    // Compared byte for byte, so a checker path other than the one written into the script also
    // shows up as needing repair.
    for (const auto& [file, text] : files) {
        const auto bytes = InstallerFiles::readBytes(file, 1u << 20);
        if (!bytes || *bytes != text) return Status::needsRepair();
    }
    const auto effective = config_->get(templateKey);
    // Our line and files are intact, but git resolves the key to another value, so new
    // repositories would not get our template.
    if (!isOurTemplate(effective)) return Status::replaced(effective.value_or(""));
    const auto source = readSource();
    // Without a readable record there is nothing to compare, and the intact files count as
    // installed.
    if (!source) return Status::installed();
    // The user's own setting has changed since the copy was made. If the record holds none and the
    // setting is now "/t", the status is replaced with "/t".
    if (own != source->own) {
        if (!own) return Status::replaced("");
        return Status::replaced(*own);
    }
    // A source that was absent when recorded and still is gives "-" both times and counts as
    // unchanged; once the folder appears, the status turns stale.
    if (fingerprint(admittedTemplateDir(source->path, scope)) == source->fingerprint) return Status::installed();
    return Status::stale(source->path.value_or(""));
}

RepoGitTemplate::Status RepoGitTemplate::statusNow() {
    // Each exception becomes an unavailable status, which is what lets the public status calls
    // promise not to throw. The scope is held here for as long as status uses the raw pointer.
    try {
        const auto scope = approvedScope();
        return status(scope.get());
    } catch (const GitConfigUnread& u) {
        if (u.unrecognisedGit) return Status::unavailable(Unavailable::unknownGit(*u.unrecognisedGit));
        return Status::unavailable(Unavailable::unread());
    } catch (...) {
        return Status::unavailable(Unavailable::unread());
    }
}

RepoGitTemplate::Status RepoGitTemplate::status() {
    return executor()->runSync([this] { return statusNow(); });
}

Task<RepoGitTemplate::Status> RepoGitTemplate::statusAsync() {
    co_await enter();
    co_return statusNow();
}

// ---- writing ----------------------------------------------------------------

void RepoGitTemplate::write(std::string_view bytes, const fs::path& to, bool executable) const {
    try {
        fs::create_directories(to.parent_path());
        InstallerFiles::publish(bytes, to, executable ? 0755 : 0644);
    } catch (const std::exception&) {
        throw ShellConfigError::notWritable(to.string());
    }
}

// Must run after copyTemplate, which deletes the template folder and moves any post-checkout hook
// it copied aside. Run earlier, our hook would be lost.
void RepoGitTemplate::writeHooks() const {
    write(postCheckoutText(), hookFile(), true);
    write(cloneCheckText(), cloneCheckFile(), true);
}

void RepoGitTemplate::copyTemplate(const std::optional<std::string>& from, const std::optional<std::string>& own,
                                   const std::optional<std::string>& path, bool admitted) const {
    // A folder the scope admitted is opened refusing links on its whole path
    // and must be the folder that was checked; the copy then reads below
    // that descriptor, so a link swapped in after the check is not followed.
    std::optional<OwnedDescriptor> pinned;
    std::optional<std::string> root = from;
    if (from && admitted) {
        struct stat before {};
        if (::lstat(from->c_str(), &before) != 0 || !S_ISDIR(before.st_mode)) throw GitConfigUnread();
        pinned.emplace(CheckupFolderScope::openAdmitted(*from, O_RDONLY | O_DIRECTORY, &before));
        if (pinned->get() < 0) throw GitConfigUnread();
        // Reading through the descriptor's /proc entry ties the copy and the fingerprint to the
        // folder that was checked, whatever its path names by then. It works only while pinned
        // stays open, which is until the end of this method.
        root = "/proc/self/fd/" + std::to_string(pinned->get());
    }
    const fs::path target = templateFolder();
    std::error_code ignored;
    // Starting from nothing drops entries that have since left the source, and fs::copy without an
    // overwrite option would fail on files already there.
    fs::remove_all(target, ignored);
    try {
        fs::create_directories(target);
        if (root) {
            std::error_code ec;
            std::vector<fs::path> entries;
            for (fs::directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec))
                entries.push_back(it->path());
            // A source that is absent or cannot be listed gives an empty template, not a failed
            // install; a listing that broke off midway is dropped whole.
            if (ec) entries.clear();
            for (const fs::path& entry : entries)
                fs::copy(entry, target / entry.filename(),
                         fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        fs::create_directories(target / "hooks");
        // Frees the name for our own hook, which writeHooks writes next.
        if (InstallerFiles::exists(hookFile())) fs::rename(hookFile(), target / "hooks" / "post-checkout.user");
    } catch (const std::exception&) {
        throw ShellConfigError::notWritable(target.string());
    }
    // The record keeps the path the caller asked for, not the /proc path, so that a later status
    // or ensure can find the source again.
    const Source source{path ? path : from, fingerprint(root), own};
    write(source.json(), sourceFile(), false);
}

// The earlier template comes from one of three places, depending on whether the global setting is
// already ours, no include line exists, or another value has displaced ours. In the remaining case
// the installation only needs ensure.
void RepoGitTemplate::install(const CheckupFolderScope* scope) {
    const Status st = status(scope);
    if (st.kind == Kind::unavailable) throw *st.reason;
    const auto own = config_->getGlobalOwn(templateKey);
    const auto effective = config_->get(templateKey);
    const auto ours = ourIncludePaths();
    const bool ownIsOurs = isOurTemplate(own);
    std::optional<std::string> source;
    std::optional<std::string> recordedOwn;
    if (ownIsOurs) {
        // The setting itself points at our folder, so copying from it would copy our own template.
        // The saved earlier value is used instead, and when none was saved, git's default
        // template.
        const std::string previous = previousTemplateDir();
        source = previous.empty() ? defaultTemplateDir() : std::optional<std::string>(previous);
        if (!previous.empty()) recordedOwn = previous;
    } else if (ours.empty()) {
        // On a first install the value in force is what git used until now, so that is copied;
        // only the global setting itself is recorded as the user's own.
        source = effective ? effective : defaultTemplateDir();
        recordedOwn = own;
    } else if (st.kind == Kind::replaced) {
        source = own ? own : defaultTemplateDir();
        recordedOwn = own;
    } else {
        (void)ensure(scope);
        return;
    }
    if (source && source->starts_with("~/")) source = expandHome(*source);
    const auto admitted = admittedTemplateDir(source, scope);
    // Only a first install is rolled back by removing the folder. When a line or setting already
    // points at it, deleting it on failure would leave git with a path to nothing.
    const bool fresh = ours.empty() && !ownIsOurs;
    const auto cleaningUp = [&](auto&& step) {
        try {
            step();
        } catch (...) {
            if (fresh) {
                std::error_code ignored;
                fs::remove_all(gitFolder(), ignored);
            }
            throw;
        }
    };
    // The files come before the include line, so git does not meet a line that leads to a
    // half-written folder.
    cleaningUp([&] {
        copyTemplate(admitted, recordedOwn, source, scope != nullptr);
        writeHooks();
        write(includeText(), includeFile(), false);
    });
    // Gives the user's key back its earlier value, or removes it if there was none; from here on
    // only the include line points at our folder.
    if (ownIsOurs) {
        if (recordedOwn) config_->setGlobal(templateKey, *recordedOwn);
        else config_->unsetGlobal(templateKey);
    }
    cleaningUp([&] {
        // Every spelling of our path goes before one is added, so "~/" and absolute forms of the
        // same line do not pile up.
        for (const std::string& value : ours) config_->unsetGlobal(includeKey, value);
        config_->addGlobal(includeKey, includeFile().string());
    });
    std::error_code ignored;
    // Removed last: if a configuration step above throws, the saved value is still there for
    // another attempt.
    fs::remove(previousFile(), ignored);
}

// Returns whether the clone check is in place afterwards. It refreshes or repairs an existing
// installation but returns false, changing nothing, when another value is in force, nothing is
// installed or the check is unavailable.
bool RepoGitTemplate::ensure(const CheckupFolderScope* scope) {
    const Status st = status(scope);
    switch (st.kind) {
        case Kind::stale: {
            // Copies again from the recorded source and keeps the recorded own setting. The
            // include file needs no write, since status compared it before it could report stale.
            const Source source = readSource().value_or(Source{});
            const auto admitted = admittedTemplateDir(source.path, scope);
            copyTemplate(admitted, source.own, source.path, scope != nullptr);
            writeHooks();
            return true;
        }
        case Kind::replaced:
        case Kind::unavailable:
        case Kind::notInstalled: return false;
        case Kind::installed: return true;
        case Kind::needsRepair: {
            // status reports needsRepair without an include line only when the global setting
            // itself names our folder. install then takes its first branch and does not call back
            // into ensure.
            if (ourIncludePaths().empty()) {
                install(scope);
                return true;
            }
            // The template is copied again only when its folder is gone. Otherwise the copied user
            // files stay as they are, and just the generated files are rewritten.
            if (!InstallerFiles::exists(templateFolder())) {
                std::optional<std::string> path;
                std::optional<std::string> own;
                if (const auto source = readSource()) {
                    path = source->path;
                    own = source->own;
                } else {
                    path = defaultTemplateDir();
                }
                copyTemplate(admittedTemplateDir(path, scope), own, path, scope != nullptr);
            }
            writeHooks();
            write(includeText(), includeFile(), false);
            return true;
        }
    }
    return false;
}

void RepoGitTemplate::install() {
    // Passes no scope, so folder approvals are not consulted here, unlike in ensure and status.
    executor()->runSync([this] { install(nullptr); });
}

Task<void> RepoGitTemplate::installAsync() {
    co_await enter();
    install(nullptr);
}

bool RepoGitTemplate::ensureNow() {
    // The shared pointer must outlive the call, because ensure and its steps hold only the raw
    // pointer.
    const auto scope = approvedScope();
    return ensure(scope.get());
}

bool RepoGitTemplate::ensure() {
    return executor()->runSync([this] { return ensureNow(); });
}

Task<bool> RepoGitTemplate::ensureAsync() {
    co_await enter();
    co_return ensureNow();
}

// ---- removal ----------------------------------------------------------------

void RepoGitTemplate::uninstallNow() {
    // Without git the include line cannot be taken out, so an existing folder is left in place and
    // the call fails; with no folder there is nothing to undo.
    if (!config_->gitPath()) {
        if (InstallerFiles::exists(gitFolder())) throw Unavailable::noGit();
        return;
    }
    const auto ours = ourIncludePaths();
    const auto own = config_->getGlobalOwn(templateKey);
    // Three states: unset means the setting is not ours and stays untouched, empty means there was
    // no earlier value and the key is removed, and any other text is put back. It is read before
    // the first change, so a failed read leaves the configuration as it was.
    std::optional<std::string> previous;
    if (isOurTemplate(own)) previous = previousTemplateDir();
    for (const std::string& value : ours) config_->unsetGlobal(includeKey, value);
    if (previous) {
        if (!previous->empty()) config_->setGlobal(templateKey, *previous);
        else config_->unsetGlobal(templateKey);
    }
    std::error_code ignored;
    // The folder goes last because it holds the saved earlier value, and because the configuration
    // must no longer refer to it.
    fs::remove_all(gitFolder(), ignored);
}

void RepoGitTemplate::uninstall() {
    executor()->runSync([this] { uninstallNow(); });
}

Task<void> RepoGitTemplate::uninstallAsync() {
    co_await enter();
    uninstallNow();
}

}  // namespace tarnu
