/*
 * Runs the removals one after the other and turns what went wrong into the list of parts that
 * stayed. Zsh and fish share one flag, so the shell adds at most one part however many features
 * fail. Editors return their refusals as values; these are logged in the order they arrive and
 * then sorted by name for the result.
 */
#include "repogate/installers/guard_teardown.h"

#include <algorithm>

#include "platform/log.h"

namespace tarnu {

Task<std::vector<UninstallPart>> GuardTeardown::run() const {
    static const log::Logger logger("repo");
    std::vector<UninstallPart> parts;
    bool shellStayed = false;
    for (ShellFeature feature : allShellFeatures) {
        try {
            // Each feature has its own try, so a throw for one still lets the next be removed.
            shell->uninstall(feature);
        } catch (...) {
            shellStayed = true;
        }
    }
    if (fish) {
        fish->uninstall();
        // Fish is judged by what is left afterwards, not by an exception.
        if (fish->isInstalled()) shellStayed = true;
    }
    if (shellStayed) parts.push_back(UninstallPart::shellBlock());
    // Each removal runs on its component's own executor.
    try {
        co_await gitTemplate->uninstallAsync();
    } catch (...) {
        parts.push_back(UninstallPart::cloneCheck());
    }
    std::vector<std::pair<EditorProfile, EditorHardening::Refusal>> refusals;
    try {
        refusals = co_await editors->uninstallAllAsync();
    } catch (...) {
    }
    std::vector<std::string> names;
    for (const auto& [editor, refusal] : refusals) {
        // The case is public; a path or a value from the user's settings is not.
        if (refusal.carriesText())
            logger.error("editor settings uninstall refused for {}: {}(\"{}\")", log::pub(editor.id),
                         log::pub(toString(refusal.kind)), log::priv(refusal.text));
        else
            logger.error("editor settings uninstall refused for {}: {}", log::pub(editor.id),
                         log::pub(toString(refusal.kind)));
        names.push_back(editor.displayName);
    }
    std::sort(names.begin(), names.end());
    for (std::string& name : names) parts.push_back(UninstallPart::editor(std::move(name)));
    co_return parts;
}

}  // namespace tarnu
