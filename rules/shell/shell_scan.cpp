/*
 * Turns a shell text into a ShellScan. The scan is paid for first, then the text becomes Unicode
 * scalars, and one walk over them writes its texts and ranges straight into the result. Grouped
 * commands are projected into extra pipelines after the walk, and the comment starts it collected
 * are used to cut the stage ranges.
 */
#include "rules/shell/shell_scan.h"

#include <algorithm>
#include <string_view>

#include "core/base/unicode.h"
#include "rules/shell/group_projection.h"
#include "rules/shell/paste_work_budget.h"
#include "rules/shell/shell_walk.h"

namespace tarnu {
namespace {

using shell_detail::cutAndTrim;
using shell_detail::isBlankText;
using shell_detail::Stage;
using shell_detail::Walker;

// Drops blank stages and empty statements, cuts ranges before comments and
// trims them of white space.
ShellScan::StageLists postProcess(std::vector<std::vector<Stage>> list, const std::u32string& s,
                                  const std::vector<std::int64_t>& commentStarts, std::int64_t& searchSteps) {
    ShellScan::StageLists::Builder kept;
    for (std::vector<Stage>& statement : list) {
        for (Stage& stage : statement) {
            // Blank stages go before the cut, so no comment search is spent on them.
            if (isBlankText(stage.text)) continue;
            cutAndTrim(stage, std::u32string_view(s), commentStarts, searchSteps);
            kept.add(std::move(stage));
        }
        kept.endList();
    }
    return kept.finish();
}

}  // namespace

ShellScan::ShellScan(std::string_view text, std::optional<std::int64_t> maxStages)
    : ShellScan(scan(text, Options{.maxStages = maxStages})) {}

ShellScan ShellScan::scan(std::string_view text, const Options& options) {
    ShellScan out;
    out.input = std::string(text);
    std::optional<std::int64_t> stageLimit = options.maxStages;
    std::shared_ptr<const ScanToken> token;
    if (options.budget) {
        // A caller can lower the limit under a budget but not raise it: 100 stays 100, while
        // 20,000 becomes 12,288.
        stageLimit = std::min(kBudgetedStageLimit, options.maxStages.value_or(kBudgetedStageLimit));
        // If the charge fails, the result holds only the input and the limited flag, and the
        // budget is exhausted for all who share it.
        if (!options.budget->spendScan(static_cast<std::int64_t>(text.size()), options.steps)) {
            out.projectionLimited = true;
            options.budget->exhaust();
            return out;
        }
        token = std::make_shared<const ScanToken>();
    }

    const std::u32string s = unicode::scalars(text);
    out.clean.reserve(text.size());
    out.unquoted.reserve(text.size());
    Walker<true> walker(s, options.honourComments, stageLimit, token, options.budget != nullptr, out);
    walker.run();

    shell_detail::GroupProjection projected = shell_detail::projectGroups(
        walker.statements, walker.closedGroups(), walker.cut, walker.stagesCreated, options.budget);
    // Swapping with an empty vector frees the memory, which clear would not do, before the final
    // lists are built.
    std::vector<std::vector<Stage>>().swap(walker.statements);

    walker.kept.forEachStage(
        [&](Stage& stage) { cutAndTrim(stage, std::u32string_view(s), walker.commentStarts, out.commentSearchSteps); });
    out.statements = walker.kept.finish();
    // Needs the finished statements, which come first in the joined list.
    out.pipelines = ShellScan::StageLists::joined(
        out.statements, postProcess(std::move(projected.pipelines), s, walker.commentStarts, out.commentSearchSteps));
    out.projectionLimited = walker.cut || projected.limited;
    out.projectionCloseParses = projected.closeParses;
    out.uncutDiffers = !walker.commentStarts.empty() || walker.dollarPair;
    if (out.projectionLimited && options.budget) options.budget->exhaust();
    return out;
}

}  // namespace tarnu
