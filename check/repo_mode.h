#pragma once
// Repository mode ("tarnu-check repo …"): the questions the shell integration
// and the git hooks ask about the project folder the user is in. A typed
// command is judged by the gate check (`--command` with the line on standard
// input); `--say-checking`, `--say-not-allowed` and `--say-scoped` print a
// line and nothing else;
// `--allow` records the user's trust, `--trusted` asks for it; `--hook` is the
// background run after a clone, which always exits 0 and writes its clone
// note on standard error.
//
// The watchdog answers a check that is recorded (between the gate's
// `willCheck` and the end of the check) with the timed-out hold; before that
// it ends the process silently: with 5 ("not checked") while the line of a
// check is still being read, with 1 after `--trusted` or `--allow` (not
// trusted, nothing recorded), otherwise with 0.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/arguments.h"
#include "check/check_environment.h"
#include "core/foundation/language.h"

namespace tarnu::RepoMode {

// The last argument that does not begin with "-" and is not the value right
// after a "--lang" ("--" is no end of options).
std::optional<std::string> directoryArgument(const std::vector<std::string>& arguments);

// The text after the first argument that begins with "--shown=" (empty for
// "--shown=" alone); absent when none does.
std::optional<std::string> shownText(const std::vector<std::string>& arguments);

// The line printed while a slow check is still running, with its line feed.
std::string_view checkingLine(Language language);

// The line the shell prints when a run it was asked to trust (`--allow`)
// could not be recorded, with its line feed.
std::string_view notAllowedLine(Language language);

// Runs repository mode over the arguments after "repo" to its exit.
void run(const CheckArguments& repoArguments, CheckEnvironment& env);

}  // namespace tarnu::RepoMode
