#include "repogate/guard/repo_guard.h"

namespace tarnu {

RepoGuard::Evaluated RepoGuard::evaluateProject(const RepoCheck&, const std::string&, const EvaluationOptions&,
                                                const Clock&) {
    return Evaluated{.evaluation = NoticeEvaluation{.incomplete = true, .cancelled = true, .stable = true}};
}

}  // namespace tarnu
