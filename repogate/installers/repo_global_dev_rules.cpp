/*
 * Adapts the verdicts and drop scans of DevWorkflowRules to the types this namespace's check
 * takes, so the check itself depends only on a Rules value. Each lambda converts one result, field
 * by field, into its counterpart here.
 */
#include "repogate/installers/repo_global_dev_rules.h"

#include "repo/workflow/dev_workflow_rules.h"

namespace tarnu::RepoGlobalDev {

const Rules& workflowRules() {
    // Built on the first call, which C++ guarantees happens once even across threads; later
    // callers share the same const object.
    static const Rules rules{
        DevWorkflowRules::hookNames(),
        [](std::string_view text) {
            const DevWorkflowRules::HookVerdict v = DevWorkflowRules::hook(text);
            switch (v.kind) {
                case DevWorkflowRules::HookVerdict::Kind::fetchesAndRuns:
                    return HookVerdict{HookVerdict::Kind::fetchesAndRuns, v.rule, v.host};
                case DevWorkflowRules::HookVerdict::Kind::managed: return HookVerdict{HookVerdict::Kind::managed, {}, std::nullopt};
                // Leaves the switch for the shared return below, which also covers a value outside
                // the three kinds.
                case DevWorkflowRules::HookVerdict::Kind::runs: break;
            }
            return HookVerdict{HookVerdict::Kind::runs, {}, std::nullopt};
        },
        [](const std::string& folder) {
            const DevWorkflowRules::DropScan scan = DevWorkflowRules::drops(folder);
            DropScan out;
            out.incomplete = scan.incomplete;
            for (const DevWorkflowRules::Drop& d : scan.drops)
                out.drops.push_back(Drop{d.url, d.kind == DevWorkflowRules::Drop::Kind::nodeRuntime
                                                    ? Drop::Kind::nodeRuntime
                                                    : Drop::Kind::nativeLibrary});
            return out;
        },
    };
    return rules;
}

}  // namespace tarnu::RepoGlobalDev
