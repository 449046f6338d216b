#pragma once
// A script that splits an attack over several lines: one line downloads or
// decodes a file, a later one runs it, sources it or makes it executable.
// The flows found in one scanned script: at most one download flow
// (splitDownloadRun) and at most one decode flow (decodeAndRun).
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rules/analysis/paste_hit.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::ShellGrammar {

struct ScriptFlow {
    PasteHit hit;      // concept and risk; no range, no command
    std::string path;  // the written path, as the write target gave it
    bool operator==(const ScriptFlow&) const = default;
};

// The download flow, if any, then the decode flow, if any.
std::vector<ScriptFlow> scriptFlows(const ShellScan& scan);

// Interpreters that run a script operand.
const std::unordered_set<std::string>& scriptRunners();
// Per interpreter, the options whose next argument is a value.
const std::unordered_map<std::string, std::vector<std::string>>& valueOptions();
// Extensions that `open` runs; names ending ".app.zip" count too.
const std::unordered_set<std::string>& openableExtensions();

}  // namespace tarnu::ShellGrammar
