#pragma once
// What a strict re-read of a project's git settings tells: no setting runs a
// command any more, one still does, or the read could not decide.
namespace tarnu {

enum class RepoGitConfigRead { clear, stillRuns, inconclusive };

}  // namespace tarnu
