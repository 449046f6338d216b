#pragma once
// The reading tools a pasted line passes browser-cache data through (cat,
// grep, head, sed, dd, base64 and xxd in their decoding modes, find, tee):
// whether a stage is such a tool with every argument understood, and which
// flow it passes on. The option parsers accept only the forms listed and
// refuse everything else, so an unexpected option never lets content pass
// unnoticed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/cache-recovery/cache_command.h"
#include "rules/cache-recovery/lexical_view.h"

namespace tarnu::CacheRecoveryAnalysis {

// The operands of a command whose options are flag letters (`flags`, which
// may be combined after one dash) and options with a value
// (`valueOptions`); absent when an option or value is refused.
std::optional<std::vector<std::string>> operands(const std::vector<std::string>& args, std::string_view flags,
                                                 const std::vector<std::string_view>& valueOptions,
                                                 bool numericValues);

// The file operands of a grep-like command (none: standard input).
std::optional<std::vector<std::string>> grepFiles(const std::vector<std::string>& args);

// The file operands of sed used as a line printer («sed -n 1,40p f»).
std::optional<std::vector<std::string>> sedPrintFiles(const std::vector<std::string>& args);

struct DdOperands {
    std::optional<std::string> input;  // the "if" value
    bool understood = false;

    bool operator==(const DdOperands&) const = default;
};
DdOperands ddOperands(const std::vector<std::string>& args);

// The flow a find over a browser-cache folder starts.
Flow findFlow(const Command& command);

// Whether the stage is a modelled reading tool with every argument understood.
bool isModeledReader(const Command& command);

// The flow a stage passes on; `argumentsArePaths` when the command runs under
// xargs over a stream of cache paths (the paths become its operands).
Flow outputFlow(const Command& command, Flow flow, bool argumentsArePaths);

}  // namespace tarnu::CacheRecoveryAnalysis
