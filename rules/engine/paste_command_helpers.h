#pragma once
// Helpers of the paste analysis that pull out of one stage's command words
// the texts the line hands to a shell (what a printing command prints, the
// commands a file search runs, the texts of here-strings), each paying for
// its work from the analysis's work budget; two text predicates; and the
// conversions of rule hits, stages and addresses.
//
// The budget helpers are templates over the budget type: any type with
// `bool spend(std::int64_t bytes, std::int64_t steps)` (the paste work
// budget, a test double). They charge UTF-8 byte counts and no steps, and
// spend(0, 0) asks only whether the budget is still alive.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/unicode.h"
#include "rules/analysis/paste_hit.h"
#include "rules/engine/text_rule.h"
#include "rules/shell/scan_stage.h"

namespace tarnu::PasteCommandHelpers {

namespace detail {

inline std::int64_t lengthOf(std::string_view word) { return static_cast<std::int64_t>(word.size()); }
inline std::int64_t atLeastOne(std::string_view word) { return std::max<std::int64_t>(lengthOf(word), 1); }

// The word wrapped in apostrophes, an apostrophe inside written as '\''.
std::string singleQuoted(std::string_view word);

bool isAsciiDigits(std::string_view text);

}  // namespace detail

// The printed text of a printing command's arguments: short options (a "-"
// and at most 3 characters in all) are dropped, the rest joined by spaces.
// None when the budget refuses.
template <typename Budget>
std::optional<std::string> printedText(const std::vector<std::string>& args, Budget& budget) {
    if (!budget.spend(0, 0)) return std::nullopt;
    std::string out;
    bool kept = false;
    for (const std::string& arg : args) {
        if (!budget.spend(detail::atLeastOne(arg), 0)) return std::nullopt;
        if (arg.starts_with('-') && unicode::characterCount(arg).value <= 3) continue;
        if (kept && !budget.spend(1, 0)) return std::nullopt;
        if (!budget.spend(detail::lengthOf(arg), 0)) return std::nullopt;
        if (kept) out += ' ';
        out += arg;
        kept = true;
    }
    return out;
}

// The commands that a file search runs with -exec, -execdir, -ok or -okdir,
// each as shell text of single-quoted words. A budget that runs out keeps the
// commands completed before it and no partial one.
template <typename Budget>
std::vector<std::string> findExecCommands(const std::vector<std::string>& words, Budget& budget) {
    std::vector<std::string> commands;
    if (!budget.spend(0, 0)) return commands;
    for (std::size_t i = 0; i < words.size();) {
        const std::string& word = words[i];
        if (!budget.spend(detail::atLeastOne(word), 0)) return commands;
        if (word != "-exec" && word != "-execdir" && word != "-ok" && word != "-okdir") {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < words.size() && words[end] != ";" && words[end] != "+") ++end;
        std::string command;
        for (std::size_t k = i + 1; k < end; ++k) {
            const std::string& part = words[k];
            const auto apostrophes = static_cast<std::int64_t>(std::count(part.begin(), part.end(), '\''));
            if (!budget.spend(detail::atLeastOne(part), 0)) return commands;
            if (k > i + 1 && !budget.spend(1, 0)) return commands;
            if (!budget.spend(2, 0) || !budget.spend(detail::lengthOf(part), 0) || !budget.spend(3 * apostrophes, 0))
                return commands;
            if (k > i + 1) command += ' ';
            command += detail::singleQuoted(part);
        }
        commands.push_back(std::move(command));
        i = end < words.size() ? end + 1 : end;
    }
    return commands;
}

// The texts given by here-strings: what follows "<<<" in a word (after an
// optional descriptor number), or the next word when nothing follows.
template <typename Budget>
std::vector<std::string> hereStringTexts(const std::vector<std::string>& words, Budget& budget) {
    std::vector<std::string> texts;
    if (!budget.spend(0, 0)) return texts;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!budget.spend(detail::atLeastOne(word), 0)) return texts;
        const auto at = word.find("<<<");
        if (at == std::string::npos) continue;
        if (at > 0 && !detail::isAsciiDigits(std::string_view(word).substr(0, at))) continue;
        std::string_view after = std::string_view(word).substr(at + 3);
        if (!after.empty()) {
            if (!budget.spend(detail::lengthOf(after), 0)) return texts;
            texts.emplace_back(after);
        } else if (i + 1 < words.size()) {
            if (!budget.spend(detail::lengthOf(words[i + 1]), 0)) return texts;
            texts.push_back(words[i + 1]);
        }
    }
    return texts;
}

// A double quote, an apostrophe or a backslash as a whole character (one
// that carries a combining mark does not count).
bool containsQuoting(std::string_view text);

// A scalar below U+0020 other than tab, line feed and carriage return.
bool containsControlCharacter(std::string_view text);

// The host of each address.
std::vector<std::string> hostsOf(const std::vector<std::string>& urls);

// Rule hits as paste hits, their UTF-16 ranges mapped through `offsets` (one
// entry per UTF-16 position of the searched text and one for its end; never
// empty).
std::vector<PasteHit> pasteHits(const std::vector<RuleHit>& hits, const std::vector<std::int64_t>& offsets);

// The text of each stage, in order.
std::vector<std::string> stageTexts(const std::vector<ShellScanStage>& stages);

// The same hits without ranges.
std::vector<PasteHit> withoutRanges(std::vector<PasteHit> hits);

}  // namespace tarnu::PasteCommandHelpers
