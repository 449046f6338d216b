#pragma once
// The browser-cache recovery analysis over one scanned command line: it
// follows the data through every pipeline (which stream carries the content
// of a browser-cache entry or a list of entry paths, which files receive such
// content, which chmod makes them executable, which stage finally runs the
// content) and reports
//   cacheContentExecution (high): a stage runs content out of a browser cache;
//   cacheContentPreparation (medium): a file holding such content was made
//     executable and is not run anywhere on the line.
// Hit ranges are the stages' ranges, in Unicode scalars of the input.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rules/analysis/paste_hit.h"
#include "rules/cache-recovery/lexical_view.h"
#include "rules/shell/paste_work_budget.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::CacheRecoveryAnalysis {

// Hits and, when the budget ran out, the reason workBudget.
ShellGrammarResult analyze(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work = nullptr);

// Follows one pipeline from the flow into its first stage; returns the flow
// out of its last stage, or `stopped`. With `carry`, files that receive cache
// content become artifacts and the shared map survives into later pipelines.
Flow follow(std::span<const ShellScan::Stage> stages, ArtifactMap& artifacts, std::vector<PasteHit>& hits,
            Read& read, Flow flow, int depth, bool carry);

// The flow a nested command text (a substitution body, an eval or "sh -c"
// text) produces; followed four levels deep and no deeper. Hits inside it are
// never reported.
Flow nestedFlow(std::string_view text, Read& read, int depth);

}  // namespace tarnu::CacheRecoveryAnalysis
