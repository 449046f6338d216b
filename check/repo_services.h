#pragma once
// What repository mode asks of the repository gate: the check of a typed
// command, the recorded trust, the trust question, the answer of a check
// that ran out of time, and the one cache entry the scoped line reads. The
// program binds them to the gate check over the sealed verdict cache
// (`liveRepoServices`); tests bind doubles.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/foundation/file_url.h"
#include "repogate/check/repo_check.h"
#include "repogate/verdicts/repo_gate_strings.h"
#include "rules/project-files/repo_trigger.h"

namespace tarnu {

// One gate check, made over the command-line copy of the verdict cache.
class RepoGateCheck {
public:
    // Called with the project root and the trigger just before the first
    // step that may take long (possibly more than once).
    using WillCheck = std::function<void(const FileURL& root, const std::optional<RepoTrigger>& trigger)>;
    // Called just before an extended scan pass.
    using Extending = std::function<void()>;

    virtual ~RepoGateCheck() = default;

    virtual RepoCheck::Outcome check(const FileURL& cwd, const std::optional<std::string>& commandLine, bool unread,
                                     const WillCheck& willCheck, const Extending& extending) = 0;
    // True when the user's trust in the shown version was recorded.
    virtual bool allow(const FileURL& cwd, const std::optional<std::string>& commandLine,
                       const std::optional<std::string>& shown) = 0;
    // True when the folder's cached entry carries the user's trust and is current.
    virtual bool trusted(const FileURL& top) = 0;
};

struct RepoServices {
    // Whether the cached entry of a folder withholds trust (its verdict must
    // read the workspace membership again); false when there is no entry.
    std::function<bool(const FileURL& folder)> trustWithheld;
    // Makes the cache's command-line copy (reading the gate token now) and
    // the gate check over it.
    std::function<std::unique_ptr<RepoGateCheck>()> makeCheck;
    // The hold answer of a check that did not finish in time.
    std::function<RepoCheck::Outcome(const FileURL& root, const std::optional<RepoTrigger>& trigger)> timedOut;
    // What the review pointer asks of the repository guard.
    RepoReviewGuard reviewGuard;
    // Why the shipped known-bad package tables cannot be used (the pack is
    // missing or refused); absent when they loaded.
    std::function<std::optional<std::string>()> knownBadUnavailable;
};

}  // namespace tarnu
