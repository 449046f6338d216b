#pragma once
// The clone check: git copies the product's template folder into every
// repository it creates, and the template's post-checkout hook runs the
// clone-check script, which runs the checker once on a fresh clone. It is
// switched on by one include line in the user's global git configuration;
// the include file sets init.templateDir to the product's template. The
// user's earlier template is copied in, and an earlier post-checkout hook is
// kept beside ours as post-checkout.user and chained.
//
// `RepoGitTemplate` is an actor: its operations run one at a time on its
// serial executor and do their work synchronously (git runs block it for at
// most the git budget each).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/async/actor.h"
#include "repogate/installers/checkup_folder_scope.h"
#include "repogate/installers/git_config_access.h"

namespace tarnu {

class RepoGitTemplate final : public Actor, public std::enable_shared_from_this<RepoGitTemplate> {
public:
    // Why the clone check cannot work or cannot be judged; thrown by install.
    struct Unavailable : std::exception {
        enum class Kind { hooksPath, unknownGit, noGit, unread };
        Kind kind = Kind::unread;
        std::string text;  // hooksPath: the value; unknownGit: the git's path

        Unavailable() = default;
        Unavailable(Kind k, std::string t = {}) : kind(k), text(std::move(t)) {}
        static Unavailable hooksPath(std::string v) { return {Kind::hooksPath, std::move(v)}; }
        static Unavailable unknownGit(std::string p) { return {Kind::unknownGit, std::move(p)}; }
        static Unavailable noGit() { return {Kind::noGit}; }
        static Unavailable unread() { return {Kind::unread}; }
        const char* what() const noexcept override;
        bool operator==(const Unavailable& o) const { return kind == o.kind && text == o.text; }
    };

    struct Status {
        enum class Kind { stale, replaced, unavailable, notInstalled, installed, needsRepair };
        Kind kind = Kind::notInstalled;
        std::string text;  // stale: the recorded source; replaced: the value in force
        std::optional<Unavailable> reason;

        static Status stale(std::string source) { return {Kind::stale, std::move(source), {}}; }
        static Status replaced(std::string value) { return {Kind::replaced, std::move(value), {}}; }
        static Status unavailable(Unavailable r) { return {Kind::unavailable, {}, std::move(r)}; }
        static Status notInstalled() { return {Kind::notInstalled, {}, {}}; }
        static Status installed() { return {Kind::installed, {}, {}}; }
        static Status needsRepair() { return {Kind::needsRepair, {}, {}}; }
        bool operator==(const Status&) const = default;
    };

    // What was copied into the template folder.
    struct Source {
        std::optional<std::string> path;
        std::string fingerprint;
        std::optional<std::string> own;
        bool operator==(const Source&) const = default;

        // Compact JSON, absent fields left out.
        std::string json() const;
        static std::optional<Source> parse(std::string_view bytes);
    };

    struct PreviewFile {
        std::optional<std::string> file;
        std::string text;
        bool command = false;
        bool operator==(const PreviewFile&) const = default;
    };

    // Relative to the home folder.
    static const std::string& directory();

    RepoGitTemplate(std::string checkPath, std::shared_ptr<const GitConfigAccess> config, std::filesystem::path home,
                    std::optional<FolderApprovals> folderApprovals = std::nullopt);

    const std::string& checkPath() const { return checkPath_; }
    std::filesystem::path gitFolder() const { return home_ / directory(); }
    std::filesystem::path templateFolder() const { return gitFolder() / "template"; }
    std::filesystem::path hookFile() const { return templateFolder() / "hooks" / "post-checkout"; }
    std::filesystem::path cloneCheckFile() const { return gitFolder() / "clone-check"; }
    std::filesystem::path includeFile() const { return gitFolder() / "config"; }
    std::filesystem::path sourceFile() const { return gitFolder() / "template-source.json"; }
    std::filesystem::path previousFile() const { return gitFolder() / "previous-template-dir"; }

    static const std::string& postCheckoutText();
    std::string cloneCheckText() const;
    std::string includeText() const;

    std::string preview() const;
    std::vector<PreviewFile> previewFiles() const;

    // For synchronous callers on plain threads; each runs on the actor and
    // waits for it. `status` never throws.
    Status status();
    void install();
    bool ensure();
    void uninstall();

    // The same for tasks, which await them.
    Task<Status> statusAsync();
    Task<void> installAsync();
    Task<bool> ensureAsync();
    Task<void> uninstallAsync();

    // The internal steps, callable on the actor (and by tests).
    Status status(const CheckupFolderScope* scope);
    void install(const CheckupFolderScope* scope);
    bool ensure(const CheckupFolderScope* scope);
    std::optional<Unavailable> blocker() const;
    std::vector<std::string> ourIncludePaths() const;
    bool isOurTemplate(const std::optional<std::string>& value) const;
    std::string previousTemplateDir() const;
    std::optional<std::string> admittedTemplateDir(const std::optional<std::string>& path,
                                                   const CheckupFolderScope* scope) const;
    std::optional<std::string> defaultTemplateDir() const;
    // One line per entry below the folder; "-" when it cannot be walked.
    static std::string fingerprint(const std::optional<std::string>& folder);

private:
    std::shared_ptr<const CheckupFolderScope> approvedScope() const;
    void folderChecks(const CheckupFolderScope& scope) const;
    std::string expandHome(const std::string& value) const;
    // `admitted`: `from` is a folder the checkup folder scope admitted.
    void copyTemplate(const std::optional<std::string>& from, const std::optional<std::string>& own,
                      const std::optional<std::string>& path, bool admitted = false) const;
    void writeHooks() const;
    void write(std::string_view bytes, const std::filesystem::path& to, bool executable) const;
    std::optional<Source> readSource() const;
    void uninstallNow();
    Status statusNow();
    bool ensureNow();

    std::string checkPath_;
    std::shared_ptr<const GitConfigAccess> config_;
    std::filesystem::path home_;
    std::optional<FolderApprovals> folderApprovals_;
};

std::string_view toString(RepoGitTemplate::Status::Kind kind);
std::string_view toString(RepoGitTemplate::Unavailable::Kind kind);

}  // namespace tarnu
