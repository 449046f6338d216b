#pragma once
// The gate check's answer to one typed command. The gate check itself
// (repogate/check) names it `RepoCheck::Outcome`; the texts and the
// notification here read it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/findings/finding.h"
#include "repo/scan/repo_verdict.h"
#include "rules/analysis/paste_verdict.h"
#include "rules/project-files/repo_trigger.h"

namespace tarnu {

struct RepoCheckOutcome {
    PasteVerdict::Level level = PasteVerdict::Level::ok;
    std::optional<RepoTrigger> trigger{};
    std::optional<RepoVerdict> verdict{};
    bool allowed = false;
    bool scanned = false;
    bool timedOut = false;
    bool unread = false;
    bool terminalOnly = false;
    // The user's trust could not be recorded now (no sealing key, or the
    // gate is off): running the command anyway cannot trust this version.
    bool trustUnrecordable = false;
    std::vector<Finding> earlierFindings{};

    // The reply line's second field, handed back by the shell with an
    // approval. For a hold: "run-once" when the hold cannot be trusted for
    // later runs (no verdict, an unstable verdict, a terminal-only,
    // timed-out or unread answer, a refused workspace listing or git link,
    // or trust that cannot be recorded);
    // else the verdict's git approval identifier, whatever the trigger, so
    // that an approval names the version the user was shown. Empty for
    // every answer that is not a hold.
    std::string sourceTag() const;

    // The shared ok answer: no trigger, no verdict, every flag false.
    static const RepoCheckOutcome& nothingToCheck();

    bool operator==(const RepoCheckOutcome&) const = default;
};

inline constexpr std::string_view runOnceTag = "run-once";

}  // namespace tarnu
