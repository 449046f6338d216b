#pragma once
// Shell functions whose bodies reach a downloader: a command line can hide a
// download behind "f(){ curl ...; }; f". Also the memoised body test the
// whole-line and disguise passes use.
#include <set>
#include <string>
#include <string_view>

#include <unicode/regex.h>

#include "rules/shell/shell_grammar.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::ShellGrammar {

// "function name [()] { body }" or "name() { body }"; capture 1 or 2 is the
// name, capture 3 the body up to the first "}".
inline constexpr std::string_view kFunctionDefinitionPattern =
    R"re((?:\bfunction\s+([A-Za-z_][\w-]*)(?:\s*\(\s*\))?|(?<![\w-])(?>[\w-]*?\b(?=[A-Za-z_]))([A-Za-z_][\w-]*)\s*\(\s*\))\s*\{([^}]*)\})re";
const icu::RegexPattern& functionDefinition();

// The lower-cased names of the functions defined in the scan's `clean` text
// whose bodies reach a downloader.
std::set<std::string> riskyFunctionNames(const ShellScan& scan, Read& read);

// The unmemoised body test behind Read::reachesDownloader.
bool bodyReachesDownloader(std::string_view body, Read& read);

// Whether one of the text's tokens (runs of letters, digits, "_" and "-",
// compared without case) is a downloader word; "http" and "https" do not count.
bool mentionsDownloader(std::string_view text);

}  // namespace tarnu::ShellGrammar
