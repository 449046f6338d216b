#pragma once
// Takes out everything the repository guard put into the user's own files,
// in a fixed order: the shell integration (zsh, then fish), the clone-check
// template, the editors' hardening settings. Each removal is done by the
// component that installed it; a removal that fails does not stop the ones
// after it, and the parts that stayed are reported.
#include <memory>
#include <vector>

#include "core/async/task.h"
#include "core/foundation/uninstall_part.h"
#include "paste/integration/fish_integration.h"
#include "paste/integration/zsh_integration.h"
#include "repogate/installers/editor_hardening.h"
#include "repogate/installers/repo_git_template.h"

namespace tarnu {

struct GuardTeardown {
    std::shared_ptr<ZshIntegration> shell;
    std::shared_ptr<FishIntegration> fish;  // none when the guard has no fish integration
    std::shared_ptr<RepoGitTemplate> gitTemplate;
    std::shared_ptr<EditorHardening> editors;

    // The parts that stayed: the shell block first, then the clone check,
    // then one part per refusing editor by display name. Never throws.
    Task<std::vector<UninstallPart>> run() const;
};

}  // namespace tarnu
