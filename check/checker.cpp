#include "check/checker.h"

#include "check/paste_check.h"
#include "check/paste_follow_up.h"
#include "check/paste_options.h"
#include "check/repo_mode.h"

namespace tarnu {

void runChecker(const CheckArguments& arguments, CheckEnvironment& env) {
    switch (dispatch(arguments)) {
        case CheckMode::version:
            env.writeOutput(CheckTexts::version);
            return env.exit(CheckExit::ok);
        case CheckMode::repo:
            if (env.repo != nullptr) {
                const auto& items = arguments.items();
                return RepoMode::run(CheckArguments({items.begin() + 1, items.end()}), env);
            }
            // Without the gate, an answer as a usage error, which the shell
            // scripts read as "let the line run": nothing pretends to have
            // checked a project.
            [[fallthrough]];
        case CheckMode::usage:
            env.writeError(CheckTexts::usage);
            return env.exit(CheckExit::usage);
        case CheckMode::paste:
            break;
    }
    // Paste mode reads its options from every argument ("paste" included).
    if (const PasteFollowUp followUp = PasteOptions::followUp(arguments); followUp != PasteFollowUp::none)
        return PasteFollowUps::run(followUp, arguments, env);
    PasteCheck::run(arguments, env);
}

}  // namespace tarnu
