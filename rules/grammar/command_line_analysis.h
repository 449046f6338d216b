#pragma once
// The data-flow grammar of one command line, end to end: the risky-function
// and pipeline passes, the disguised command words, the whole-line checks
// (reverse-shell device, mounted image, download then run, decode then run,
// text shape) and, last, the browser-cache recovery analysis, all on one scan
// and one work budget.
//
// This entry lives apart from the shell passes because it also drives the
// browser-cache analysis, which itself builds on the shell passes.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>

#include "rules/analysis/paste_hit.h"
#include "rules/shell/paste_work_budget.h"
#include "rules/shell/shell_grammar.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::ShellGrammar {

// Hits in the order of the passes and, when the work ran out (or the scan was
// cut short), the reason workBudget.
ShellGrammarResult analyze(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work);
// Without a budget.
ShellGrammarResult analyze(const ShellScan& scan);
// The hits of `analyze(scan)`.
std::vector<PasteHit> hits(const ShellScan& scan);

// The disguise pass, then the whole-line checks and the text-shape hits.
ShellGrammarResult wholeLineHits(const ShellScan& scan, Read& read);

// Whether `lead`, then `gap`, then `then` (pattern texts) match in `text`
// starting at some match of `lead`; the gap ".*" keeps them on one line,
// "[^;|]*" within one command.
bool lineHas(std::string_view lead, std::string_view gap, std::string_view then, std::string_view text);

struct OutputTarget {
    std::string path;  // as written, without surrounding quotes
    std::string name;  // its last "/" piece

    bool operator==(const OutputTarget&) const = default;
};
// The file the first match of an output pattern writes; none for "-" or a
// folder.
std::optional<OutputTarget> outputTarget(const icu::RegexPattern& pattern, std::string_view text);

// Whether the line later runs the file: a shell, interpreter, open or
// installer names it in the same command, or a stage's command word is it.
bool runsTarget(const ShellScan& scan, std::string_view path, std::string_view name,
                const std::shared_ptr<PasteWorkBudget>& work);

// Whether the line uses a mounted volume: a command word under "/Volumes/",
// or open, installer, cp or ditto with a "/Volumes/" operand.
bool runsFromVolume(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work);

// Invisible and control characters (first run of each, scalar ranges of the
// input), look-alike letters and text pushed out of view.
std::vector<PasteHit> textShapeHits(const ShellScan& scan);

// Whether a visible character follows 40 or more blanks on its line, or 6 or
// more line feeds with nothing but blanks between them.
bool pushedOutOfView(std::string_view text);

const icu::RegexPattern& downloadOutput();
const icu::RegexPattern& decodeOutput();

// False only for a text that no match of downloadOutput() or decodeOutput()
// can be in: one without ">" and without an option of ASCII letters holding
// "o" or "O" after a "-" ("-o", "-fsSLo", "--output"). Such a text is not
// searched, and the patterns are not compiled for it.
bool mayNameOutput(std::string_view text);

}  // namespace tarnu::ShellGrammar
