// Probe operations on the verdict side of the repository gate: the git hooks
// probe of a folder, the work tree membership of a project below a watched
// folder, and the gate texts of a verdict given as JSON.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "core/base/canonical_path.h"
#include "probe.h"
#include "repogate/verdicts/repo_gate_strings.h"
#include "repogate/verdicts/repo_git_hooks.h"
#include "repogate/verdicts/repo_worktree_membership.h"

namespace tarnu::probe {
namespace {

// Turns a required folder option into a FileURL. A path that fromPath does not accept ends in a
// usage error naming the option, so callers get a plain value and need no check of their own.
FileURL folderArg(Args& args, const std::string& name) {
    const auto url = FileURL::fromPath(args.requiredOption(name), true);
    if (!url) throw UsageError(name + " must be an absolute path");
    return *url;
}

nlohmann::json probeJson(const RepoGitHooks::Probe& probe) {
    // Indexed by the numeric value of Kind, so these names must stay in the order of that enum; a
    // kind added or moved there has to be matched here.
    static const char* kinds[] = {"incomplete", "absent", "possible"};
    nlohmann::json out = {{"answer", kinds[static_cast<int>(probe.kind)]}};
    // Only an incomplete answer carries label and reason. Readers of the JSON should look at
    // "answer" before expecting either key.
    if (probe.kind == RepoGitHooks::Probe::Kind::incomplete) {
        out["label"] = probe.label;
        out["reason"] = probe.reason;
    }
    // Independent of the kind above. A missing "prefix" key means the probe gave no prefix, while
    // an empty "files" array means it gave one that lists no files.
    if (probe.prefix) {
        nlohmann::json files = nlohmann::json::array();
        for (const auto& file : probe.prefix->files) files.push_back(file.path());
        out["prefix"] = {{"configured", probe.prefix->configured}, {"files", files}};
    }
    return out;
}

const Command hooksCommand{
    "verdicts", "hooks", "--from DIR --home DIR [--template DIR] [--budget-ms N]", [](Args& args) {
        const FileURL from = folderArg(args, "--from");
        const FileURL home = folderArg(args, "--home");
        std::optional<FileURL> templ;
        if (const auto path = args.option("--template")) templ = FileURL::fromPath(*path, true);
        const auto budget = std::stoll(args.option("--budget-ms").value_or("1500"));
        args.done();
        const auto repo = RepoGitHooks::repo(from, home);
        // Finding no repository is a result, not a failure: the output is {"repo": null} with no
        // "probe" key, and the exit code is still 0.
        if (!repo) {
            printJson({{"repo", nullptr}});
            return 0;
        }
        // The probe takes a point in time, not a duration. The clock is read here, after the
        // repository lookup, so that lookup does not use up the budget; with the default, the
        // deadline falls 1500 ms from this call.
        const auto answer =
            RepoGitHooks::probe(*repo, home, templ, ContinuousClock::now() + std::chrono::milliseconds(budget));
        printJson({{"repo", {{"top", repo->top.path()}, {"commonDir", repo->commonDir.path()}}},
                   {"probe", probeJson(answer)}});
        return 0;
    }};

const Command worktreeCommand{"verdicts", "worktree", "--project DIR --watched DIR", [](Args& args) {
                                  const std::string project = args.requiredOption("--project");
                                  const std::string watched = args.requiredOption("--watched");
                                  args.done();
                                  const auto components = RepoWorktreeProbe::relativeComponents(project, watched);
                                  const auto expected = ShownFile::ID::of(project);
                                  std::optional<RepoWorktreeMembership> membership;
                                  // O_DIRECTORY and O_NOFOLLOW make the open fail when the last
                                  // path component is not a directory or is a symbolic link; links
                                  // earlier in the path are still followed. A failure leaves fd
                                  // negative and leads to a null membership below.
                                  const int fd = ::open(watched.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                                  // All three inputs are needed. If one is missing, membership
                                  // stays empty and the output is null, without telling which one
                                  // it was.
                                  if (fd >= 0 && components && expected) {
                                      // Works on a copy because expected is const; the content
                                      // part is cleared before the ID is handed to the membership
                                      // check.
                                      auto id = *expected;
                                      id.content.reset();
                                      // The identity is read from the open descriptor, not from
                                      // the path, so the device belongs to the folder that was
                                      // opened even if the path is replaced meanwhile.
                                      if (const auto node = NodeIdentity::of(fd)) {
                                          membership = RepoWorktreeProbe::worktreeMembership(
                                              project, id, watched, *components, fd, node->device);
                                      }
                                  }
                                  // Closed only after the membership check, which uses the
                                  // descriptor, and before the two ways out below.
                                  if (fd >= 0) ::close(fd);
                                  if (!membership) {
                                      printJson({{"membership", nullptr}});
                                      return 0;
                                  }
                                  printJson({{"membership",
                                              {{"root", membership->identity().root().path()},
                                               {"relativeProject", membership->relativeProject()},
                                               {"key", membership->identity().presentationKey()}}}});
                                  return 0;
                              }};

const Command lineCommand{
    "verdicts", "line", "--level ok|caution|hold [--command C] [--lang en|vi] [--review] < verdict.json",
    [](Args& args) {
        RepoCheckOutcome outcome;
        const std::string level = args.requiredOption("--level");
        if (level == "caution") {
            outcome.level = PasteVerdict::Level::caution;
        } else if (level == "hold") {
            // "ok" has no assignment of its own: it passes the last test and keeps the level that
            // a new RepoCheckOutcome starts with. Another word, such as "warn", is a usage error.
            outcome.level = PasteVerdict::Level::hold;
        } else if (level != "ok") {
            throw UsageError("unknown level");
        }
        // The trigger kind is fixed to install; only the command text can be chosen, and it is
        // "npm" when the option is left out.
        outcome.trigger = RepoTrigger{RepoTrigger::Kind::install, args.option("--command").value_or("npm"), {}};
        const auto language = parseLanguage(args.option("--lang").value_or("en"));
        if (!language) throw UsageError("unknown language");
        const bool review = args.flag("--review");
        args.done();
        // Standard input is read only after the options have been checked, so an unknown level or
        // language is reported without waiting for input.
        outcome.verdict = RepoVerdict::fromJsonText(readInput());
        // Set by hand because no scan runs here; the verdict comes from the JSON just read.
        outcome.scanned = true;
        printJson({{"line", RepoGateStrings::line(outcome, *language, review)},
                   {"cloneNote", RepoGateStrings::cloneNote(*outcome.verdict, *language, review)}});
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
