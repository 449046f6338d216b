#pragma once
// The texts a command line would run besides itself: shell programs given
// to -c, here-strings fed to a shell, text echoed into a pipe that ends in a
// shell, command substitutions, find actions, comment tails a shell without
// comment support would run, what eval, source or a command word runs when a
// printing command makes it, the values of aliases and the uses of aliases and
// functions the line defines; here-document bodies; and base64 payloads that
// the line decodes. Every extraction is charged to a work budget and says
// when it stopped short.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "rules/analysis/paste_hit.h"
#include "rules/engine/deadline_regex.h"
#include "rules/shell/paste_work_budget.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::PasteAnalyzer {

// The child budget of one extraction.
inline constexpr std::int64_t nestedBudgetBytes = 1048576;
inline constexpr std::int64_t nestedBudgetSteps = 16384;
// A scan with more statements is not examined.
inline constexpr std::size_t mostStatements = 16384;
// Base64 tokens decoded per text.
inline constexpr std::size_t mostEncodedTokens = 4;

struct NestedTexts {
    std::vector<std::string> texts;  // in order of collection, each once, none blank
    bool incomplete = false;         // the budget refused somewhere; the list may be short

    bool operator==(const NestedTexts&) const = default;
};

// The nested texts of a scan, charged to a child budget of `budget` (or a
// budget of its own when there is none).
NestedTexts nestedTexts(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& budget);

// One stage of a statement or pipeline with its parsed words.
struct ParsedStage {
    const ShellScan::Stage* stage;
    const PasteWorkBudget::Parsed* parsed;
};

// The stages already examined for piped payloads in one extraction: by
// identity under a budget, else by place in the scanned text.
class ExaminedStages {
public:
    // False when the stage was already there.
    bool insert(const ShellScan::Stage& stage);

private:
    std::set<std::tuple<const void*, std::int64_t, std::int64_t, std::int64_t>> seen_;
};

// What earlier stages print into the last shell stage of a pipeline: echoed
// text (escapes decoded) and here-strings. None when the budget refused.
std::optional<std::vector<std::string>> pipedPayloads(const std::vector<ParsedStage>& stages,
                                                      ExaminedStages& examined, PasteWorkBudget& budget);

// What printf prints for `args` (the format first): directives filled in
// from the arguments, the format reused while arguments remain, escapes of
// the format (and of %b arguments) decoded. None for printf -v (which
// prints nothing), without a format, or when the budget refused.
std::optional<std::string> printfOutput(const std::vector<std::string>& args, PasteWorkBudget& budget);

// What one printing command (echo, print, printf) prints; none for any other
// command or when the budget refused.
std::optional<std::string> printedBy(const PasteWorkBudget::Parsed& parsed, PasteWorkBudget& budget);

// What a command text prints when some of its statements are single printing
// commands: their outputs in order (statements of other commands print
// nothing known). None when nothing known is printed or the budget refused.
std::optional<std::string> printedOutput(std::string_view command, const std::shared_ptr<PasteWorkBudget>& budget);

// The text with every backslash escape decoded as the shell's $'...' does;
// a backslash at the very end stays.
std::string unescaped(std::string_view text);

// The analysed text's scalars, filled on first use.
using ScalarSlot = std::optional<std::u32string>;

// The body of the here-document that a stage opens, read from the analysed
// text after the line the stage ends on; none when the stage opens none.
std::optional<std::string> hereDocumentBody(const ShellScan::Stage& stage, std::string_view text, ScalarSlot& slot);

// For every UTF-16 unit of a text, and its end, the index of the scalar
// that holds it.
using ScalarOffsets = std::vector<std::uint32_t>;
ScalarOffsets scalarOffsets(std::string_view text);

// A UTF-16 range as a half-open range of scalar offsets (clamped to the text).
PasteHit::Range scalarRange(Utf16Range range, const ScalarOffsets& offsets);

struct EncodedPayload {
    PasteHit::Range range;  // the token, in scalar offsets
    std::string text;       // the decoded text

    bool operator==(const EncodedPayload&) const = default;
};

// The base64 tokens of a text that also names a decode command, decoded;
// at most the first four tokens are tried, and one that is not base64, not
// UTF-8 or holds a control character is skipped.
std::vector<EncodedPayload> encodedPayloads(std::string_view text, const ScalarOffsets& offsets);

// Standard base64 with "=" padding and no line breaks; none when malformed.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace tarnu::PasteAnalyzer
