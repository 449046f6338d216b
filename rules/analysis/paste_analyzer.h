#pragma once
// The paste analyzer: turns one pasted text or typed command line into a
// verdict. It runs the paste rules, the shell grammar, the web-address trust
// tests and the guard tampering test over the text, descends into the texts
// the text would run (substitutions, shell programs, here-strings, echoed
// pipes, decoded base64), and folds everything into one level. All work is
// charged to a work budget; whatever is left unfinished within it, or within
// the rule deadline bound to the calling thread, ends as an incomplete
// reason that can only raise the level.
//
// Every call is synchronous, never throws and keeps no state between calls.
#include <cstdint>
#include <optional>
#include <string_view>

#include "rules/analysis/paste_verdict.h"

namespace tarnu::PasteAnalyzer {

// Most Unicode scalars of a text that one pass analyses.
inline constexpr std::int64_t maxScalars = 262144;
// A text of more UTF-8 bytes than this is held unread.
inline constexpr std::int64_t largestText = 1048576;
// The root work budget of one call.
inline constexpr std::int64_t callBudgetBytes = 8388608;
inline constexpr std::int64_t callBudgetSteps = 32768;
// Depth at which a pass no longer descends into nested texts.
inline constexpr int deepestPass = 4;
inline constexpr int ruleSearchLimit = 8;
inline constexpr int tamperingSearchLimit = 1;

// Analyses `text` (UTF-8; ill-formed bytes read as U+FFFD).
// `comments`: whether the shell that will run the text treats "#" as a
// comment (true, false, or not known). `script`: the text comes from a
// script file or project configuration, so the reading that ignores
// comments can give caution at most.
PasteVerdict analyze(std::string_view text, std::optional<bool> comments = std::nullopt, bool script = false);

// `analyze(text)`.
PasteVerdict verdict(std::string_view text);

}  // namespace tarnu::PasteAnalyzer
