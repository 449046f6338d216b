/*
 * Builds the parsed words, stage, lexical view and command record of a short text, so that single
 * steps can be tested without a full scan. commandOf ties the helpers together: it reads the text
 * once into words and once into a view and hands both to makeCommand.
 */
#pragma once
// Test helpers: the command record and lexical view of a one-stage text.
#include <ostream>
#include <string>
#include <string_view>

#include "rules/cache-recovery/cache_command.h"
#include "rules/cache-recovery/lexical_view.h"
#include "rules/shell/command_word.h"
#include "rules/shell/shell_scan.h"

namespace tarnu {

// Readable hits in test failures.
inline void PrintTo(const PasteHit& hit, std::ostream* os) {
    *os << toString(hit.concept_) << "/" << toString(hit.risk);
    if (hit.range) *os << " " << hit.range->lowerBound << "..<" << hit.range->upperBound;
    if (hit.command) *os << " '" << *hit.command << "'";
}

}  // namespace tarnu

namespace tarnu::CacheRecoveryAnalysis::testing {

inline PasteWorkBudget::Parsed parsedWords(std::string_view text) {
    PasteWorkBudget::Parsed parsed;
    parsed.words = CommandWord::words(text);
    CommandWord::Command c = CommandWord::command(parsed.words);
    parsed.word = c.word;
    parsed.typed = c.typed;
    parsed.args = c.args;
    return parsed;
}

// The range stays 0..<0 whatever the text is, so a check on positions needs a real scan.
inline ShellScan::Stage stageOf(std::string_view text) {
    ShellScan::Stage stage;
    stage.text = std::string(text);
    stage.range = ScalarRange{0, 0};
    stage.bytes = static_cast<std::int64_t>(text.size());
    return stage;
}

// The view of the whole text read as one stage.
inline Lexical lexicalOf(std::string_view text) {
    // The view is copied out while the local Read is still alive. The dereference relies on a
    // fresh Read not being stopped.
    Read read;
    return *lexical(stageOf(text), read);
}

inline Command commandOf(std::string_view text) { return makeCommand(parsedWords(text), lexicalOf(text)); }

// Starts with "~/" so that a test can swap the tilde for "$HOME" by dropping the first character.
inline const std::string kChromeEntry = "~/Library/Caches/Google/Chrome/Default/Cache/Cache_Data/0a1b2c3d4e5f_0";
inline const std::string kChromeFolder = "~/Library/Caches/Google/Chrome/Default/Cache/Cache_Data";
inline const std::string kFirefoxFolder = "~/Library/Caches/Firefox/Profiles/x.default/cache2/entries";

}  // namespace tarnu::CacheRecoveryAnalysis::testing
