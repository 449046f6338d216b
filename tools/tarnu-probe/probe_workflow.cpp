// The global development check with the development-workflow rules: the
// hooks of a global hooks folder or template, and the programs dropped into
// the home folder's editor folder.
#include "core/base/identity.h"
#include "probe.h"
#include "repogate/installers/repo_global_dev_rules.h"

namespace tarnu::probe {
namespace {

// Serves both the notices and the facts of a result, so the two lists share one shape. Rule and
// host are written as null when absent, which keeps the same keys in each object.
nlohmann::json noticeJson(const RepoGlobalDev::Notice& n) {
    return {{"kind", std::string(toString(n.kind))}, {"risk", std::string(toString(n.risk))}, {"title", n.title},
            {"subject", n.subject}, {"trigger", n.trigger}, {"rule", n.facts.repoEvidence ? nlohmann::json(n.facts.repoEvidence->ruleID) : nlohmann::json(nullptr)},
            {"host", n.facts.host ? nlohmann::json(*n.facts.host) : nlohmann::json(nullptr)}};
}

const Command devCheckCommand{
    "gate", "dev-check", "[--home H] [--hooks-path P] [--template-dir T]", [](Args& args) {
        // The argument of value_or is evaluated in either case, so the default home folder is
        // looked up even when --home is given.
        const std::string home = args.option("--home").value_or(TarnuIdentity::homeFolder().string());
        // Both folder options stay optional instead of getting a default here, so folders() can
        // tell an option that was left out from one that was given.
        const std::optional<std::string> hooksPath = args.option("--hooks-path");
        const std::optional<std::string> templateDir = args.option("--template-dir");
        args.done();
        // The home value is used twice: to work out the hook folders and to build the editor
        // folder. With --home /tmp/h the latter is /tmp/h/.vscode, so one option moves both.
        const RepoGlobalDev::Result result =
            RepoGlobalDev::check(RepoGlobalDev::folders(hooksPath, templateDir, home), home + "/.vscode", nullptr,
                                 std::nullopt, RepoGlobalDev::workflowRules());
        nlohmann::json notices = nlohmann::json::array();
        for (const auto& n : result.notices) notices.push_back(noticeJson(n));
        nlohmann::json facts = nlohmann::json::array();
        for (const auto& n : result.facts) facts.push_back(noticeJson(n));
        printJson({{"notices", notices}, {"facts", facts}, {"incomplete", result.incomplete},
                   {"hooksIncomplete", result.hooksIncomplete}});
        // The exit code is 0 whatever was found; callers have to read the lists and the two
        // incomplete flags from the JSON.
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
