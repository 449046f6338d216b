#pragma once
// The script analyzer: turns the text of a script into findings of the kind
// scriptSuspicious. The scope says what the text is: a script file, a text
// pasted into a terminal, or a git hook or a command a project runs. It runs
// the rule engine's text rules and, when asked, the shell grammar's
// data-flow analysis, adds the interpreter and eval detectors' flows, raises
// or lowers risks with the script risk checks, keeps at most four flows and
// shows each finding with an excerpt (and, for script files, with bounded
// evidence).
//
// Stateless and never failing: work cut short by the regular-expression
// deadline, an unjudged rule search or a limited scan makes the result
// incomplete. Text is UTF-8 (ill-formed bytes read as U+FFFD); ranges count
// UTF-16 units.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/findings/finding.h"
#include "core/base/clock.h"
#include "rules/analysis/script_detectors.h"
#include "rules/analysis/script_risk_checks.h"
#include "rules/engine/rule_concept.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::ScriptAnalyzer {

inline constexpr std::size_t maxFlows = 4;
inline constexpr int ruleSearchLimit = 4;
inline constexpr int narrowSearchLimit = 1;
inline constexpr std::int64_t longLineLimit = 2000;  // UTF-16 units, line break included
inline constexpr std::int64_t snippetLength = 60;    // characters

struct Result {
    std::vector<Finding> findings;  // at most four flow findings, or one long-line finding
    bool incomplete = false;        // some part of the analysis did not run to its end

    bool operator==(const Result&) const = default;
};

// The findings of `evaluate`, under whatever deadlines are bound.
std::vector<Finding> findings(std::string_view text, bool shellGrammar, RuleScope scope, bool complete);

// `evaluate` with the rule and regular-expression deadlines bound, for this
// evaluation only, to the earlier of `deadline` and the ones in force.
Result analyze(std::string_view text, bool shellGrammar, RuleScope scope, bool complete,
               std::optional<Instant> deadline, const Clock& clock = Clock::system());

// The whole pipeline. `shellGrammar` asks for the shell scan and grammar
// flows; `complete` says the text is a whole script file.
Result evaluate(std::string_view text, bool shellGrammar, RuleScope scope, bool complete);

// The text with the given ranges (UTF-16, ascending, not overlapping)
// blanked: every scalar but a line feed becomes one space per UTF-16 unit,
// so lengths and lines stay.
std::string masked(std::string_view text, const std::vector<Utf16Range>& ranges);

// One line: whitespace runs as one space, ends trimmed, at most 60
// characters (57 and "…" when longer).
std::string snippet(std::string_view text);

// The first download-and-run of the shell grammar that no inline program
// excuses, as a UTF-16 range of `text` (the scan's input); incomplete when
// the scan was limited, a statement was cut short or the deadline passed.
struct DownloadRun {
    std::optional<Utf16Range> range;
    bool incomplete = false;

    bool operator==(const DownloadRun&) const = default;
};
DownloadRun grammarDownloadRun(const ShellScan& scan);

// The quoted literals of one-stage print commands that write to no file,
// as ascending UTF-16 ranges of the scan's input.
std::vector<Utf16Range> printedLiteralRanges(const ShellScan& scan);

// Whether a stage's redirections write to a file (not /dev/null, the
// standard streams, the terminal or a descriptor).
bool redirectsToFile(std::string_view stageText);
// printf -v NAME ...
bool isPrintfToVariable(std::string_view stageText);

// Binds, for its life on this thread, a callback that the analyzer calls
// right before the narrowed re-search of a fetch-pipe hit.
class ScopedBeforeNarrowSearch {
public:
    explicit ScopedBeforeNarrowSearch(std::function<void()> callback);
    ~ScopedBeforeNarrowSearch();
    ScopedBeforeNarrowSearch(const ScopedBeforeNarrowSearch&) = delete;
    ScopedBeforeNarrowSearch& operator=(const ScopedBeforeNarrowSearch&) = delete;

private:
    std::function<void()> callback_;
    const ScopedBeforeNarrowSearch* outer_;
    friend void callBeforeNarrowSearch();
};
void callBeforeNarrowSearch();

}  // namespace tarnu::ScriptAnalyzer
