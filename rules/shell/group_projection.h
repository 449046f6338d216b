#pragma once
// The last phase of a shell scan: the pipelines that grouped commands hide.
// A subshell "( ... )", a brace group "{ ...; }" or a compound command
// ("if ...; fi", "for ...; done", "case ... esac") is cut into statements by
// the walk; this rebuilds "what feeds the group, each body statement, what
// the group feeds" as extra pipelines, under a work budget of its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "rules/shell/scan_stage.h"

namespace tarnu {

class PasteWorkBudget;

namespace shell_detail {

// One grouped command as the walk saw it.
struct ScanGroup {
    bool brace = false;                 // "{ ...; }" or a compound command rather than "( ... )"
    bool compound = false;              // if, for, while, until, select or case, closed by fi, done or esac
    std::int64_t first = 0;             // statement index where the body starts
    std::optional<std::int64_t> fed{};  // statement whose last stage pipes into a subshell
    std::int64_t fedStages = 0;         // stages of statement `first` that pipe into a brace group
    std::optional<std::int64_t> close{};// statement in which the group closes

    bool operator==(const ScanGroup&) const = default;
};

struct GroupProjection {
    std::vector<std::vector<ShellScanStage>> pipelines{};  // raw stages, before post-processing
    bool limited = false;
    std::int64_t closeParses = 0;
};

// The projection's own allowance, drawn also from the scan's budget.
inline constexpr std::int64_t kProjectionBytes = 262'144;
inline constexpr std::int64_t kProjectionSteps = 4'096;

// Whether a projection can start after a walk that created this many stages:
// without a scan budget it first charges them as steps to its own allowance.
inline bool projectionMayRun(bool budgeted, std::int64_t stagesCreated) {
    return budgeted || stagesCreated <= kProjectionSteps;
}

GroupProjection projectGroups(const std::vector<std::vector<ShellScanStage>>& statements,
                              const std::vector<ScanGroup>& groups, bool walkCut, std::int64_t stagesCreated,
                              const std::shared_ptr<PasteWorkBudget>& budget);

}  // namespace shell_detail
}  // namespace tarnu
