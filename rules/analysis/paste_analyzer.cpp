#include "rules/analysis/paste_analyzer.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <memory>

#include "core/base/unicode.h"
#include "rules/analysis/guard_tampering.h"
#include "rules/analysis/nested_texts.h"
#include "rules/engine/rule_book.h"
#include "rules/engine/rule_engine.h"
#include "rules/engine/tampering_rules.h"
#include "rules/engine/url_trust.h"
#include "rules/grammar/command_line_analysis.h"
#include "rules/shell/command_word.h"
#include "rules/shell/pipeline_detector.h"

namespace tarnu::PasteAnalyzer {

namespace {

using Level = PasteVerdict::Level;
using Reason = AnalysisIncomplete::Reason;
using BudgetPtr = std::shared_ptr<PasteWorkBudget>;

// The first reason an analysis stopped short, with the least level every
// verdict assembled from then on has. Written only while unset.
struct Mark {
    std::optional<Reason> reason{};
    Level floor = Level::ok;

    bool isSet() const { return reason.has_value(); }
    void set(Reason r, Level f) {
        if (isSet()) return;
        reason = r;
        floor = f;
    }
};

const std::vector<TextRule>& pasteRules() {
    static const std::vector<TextRule> rules = RuleBook::rules(RuleScope::paste);
    return rules;
}

// Bytes charged per UTF-8 byte of a nested text before it is analysed.
std::int64_t nestedByteFactor() {
    static const std::int64_t factor =
        static_cast<std::int64_t>(pasteRules().size() + RuleBook::tamperingRuleCount) + 22;
    return factor;
}

BudgetPtr freshRoot() { return PasteWorkBudget::make(callBudgetBytes, callBudgetSteps); }

std::int64_t byteCount(std::string_view text) { return static_cast<std::int64_t>(text.size()); }

bool isBlank(std::string_view text) { return unicode::isBlank(text); }

// The byte length of the first `count` scalars, or none when the text has
// no more scalars than that.
std::optional<std::size_t> bytesOfFirstScalars(std::string_view text, std::int64_t count) {
    std::int64_t seen = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (seen == count) return i;
        i += unicode::decodeAt(text, i).length;
        ++seen;
    }
    return std::nullopt;
}

std::vector<PasteHit> withoutRanges(std::vector<PasteHit> hits) {
    for (PasteHit& hit : hits) hit.range.reset();
    return hits;
}

void append(std::vector<PasteHit>& to, const std::vector<PasteHit>& from) { to.insert(to.end(), from.begin(), from.end()); }

// The state of one pass.
struct Pass {
    std::vector<PasteHit> hits;
    std::vector<PasteHit> setAside;
    std::vector<std::string> hosts;
    bool allTrusted = false;
};

// Readings of one text share these with their caller.
struct Shared {
    Mark& mark;
    std::vector<PasteHit>& heldOut;
    bool& untrusted;
};

Level levelFor(const Mark& mark, const std::vector<PasteHit>& counted) {
    if (counted.empty()) return mark.isSet() ? mark.floor : Level::ok;
    const RiskLevel top = counted.front().risk;
    if ((mark.isSet() && mark.floor == Level::hold) || top == RiskLevel::high) return Level::hold;
    if (top == RiskLevel::medium) return Level::caution;
    if (mark.isSet() && mark.floor == Level::caution) return Level::caution;
    return Level::ok;
}

PasteVerdict assembleVerdict(Pass& pass, Shared shared) {
    std::optional<std::string> staging;
    for (const std::string& host : pass.hosts) {
        if (URLTrust::isStaging(host)) {
            staging = host;
            break;
        }
    }
    std::vector<PasteHit> counted = pass.hits;
    if (!shared.mark.isSet() && !shared.untrusted) {
        shared.heldOut = pass.setAside;
    } else {
        append(counted, pass.setAside);
        shared.heldOut.clear();
    }
    counted = collapsedHits(counted);

    if (!shared.mark.isSet() && !staging && pass.allTrusted && !counted.empty() &&
        std::all_of(counted.begin(), counted.end(), [](const PasteHit& h) { return waivable(h.concept_); })) {
        std::vector<PasteHit> held = counted;
        append(held, shared.heldOut);
        shared.heldOut = std::move(held);
        return PasteVerdict{.level = Level::ok, .hosts = pass.hosts};
    }

    const Level level = levelFor(shared.mark, counted);
    PasteVerdict verdict{.level = level, .hosts = pass.hosts, .stagingHost = staging};
    if (level != Level::ok) verdict.hits = std::move(counted);
    verdict.incompleteReason = shared.mark.reason;
    return verdict;
}

// The finish of steps 1 to 3: the mark's floor, nothing else.
PasteVerdict earlyFinish(Shared shared) {
    shared.heldOut.clear();
    return PasteVerdict{.level = levelFor(shared.mark, {}), .incompleteReason = shared.mark.reason};
}

// The answer of `cuttable`: whether a text longer than maxScalars is one
// long token that may be analysed in part.
bool cuttable(std::string_view text, PasteWorkBudget& budget) {
    if (!budget.spend(byteCount(text), 1)) return false;
    std::string_view rest = text;
    if (!rest.empty() && rest.back() == '\n') {
        rest.remove_suffix(1);
        if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    }
    const bool token = !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!token) budget.exhaust();
    return token;
}

PasteVerdict bothReadings(std::string_view text, int depth, const BudgetPtr& budget, Shared shared,
                          std::optional<bool> comments, bool script);

// --- The line rebuilt from the words after quote removal -------------------
//
// Quoting that the shell removes before it runs a command ("secu''rity",
// "Login\ Data") hides a command from rules that read the text as typed. The
// rules are run once more over the text with each such stage replaced by its
// words after quote removal, a word that holds white space or a shell
// operator quoted once so that a quoted string stays one string.

bool holdsQuoting(std::string_view text) { return text.find_first_of("\"'\\") != std::string_view::npos; }

bool isWhiteByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string requoted(const std::string& word) {
    if (word.empty()) return "''";
    const bool white = std::any_of(word.begin(), word.end(), isWhiteByte);
    const bool operators = word.find_first_of(";&|<>()`") != std::string::npos;
    if (!white && (!operators || CommandWord::redirectionSpan(word))) return word;
    const char quote = word.find('\'') != std::string::npos && word.find('"') == std::string::npos ? '"' : '\'';
    return quote + word + quote;
}

// Whether each word stands in the stage's text as it is, apart from blanks
// between the words and quotes wrapped around a whole word that must stay
// quoted to stay one word. Quotes around a word that needs none hide it from
// the rules as surely as quotes inside it.
bool wordsStandAsTyped(std::string_view text, const std::vector<std::string>& words) {
    std::size_t at = 0;
    for (const std::string& word : words) {
        while (at < text.size() && isWhiteByte(text[at])) ++at;
        char quote = 0;
        if (at < text.size() && (text[at] == '"' || text[at] == '\'')) quote = text[at++];
        if (quote && requoted(word) == word) return false;
        if (text.compare(at, word.size(), word) != 0) return false;
        at += word.size();
        if (quote) {
            if (at >= text.size() || text[at] != quote) return false;
            ++at;
        }
        if (at < text.size() && !isWhiteByte(text[at])) return false;
    }
    return true;
}

std::int64_t scalarCount(std::string_view utf8) {
    return std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Whether `text` ends in a backslash that escapes nothing before it: with a
// line feed after it, a line continuation.
bool endsInContinuation(std::string_view text) {
    std::size_t run = 0;
    while (run < text.size() && text[text.size() - 1 - run] == '\\') ++run;
    return run % 2 == 1;
}

struct RebuiltLine {
    std::string text;
    // Per statement: its span in the rebuilt text and its range in the
    // analysed text, both in scalars.
    std::vector<std::pair<PasteHit::Range, PasteHit::Range>> statements;
};

// The rebuilt line, or none when no stage's words differ from its text.
// `refused` is set when the budget refused a parse.
std::optional<RebuiltLine> rebuiltLine(std::string_view text, const ShellScan& scan, PasteWorkBudget& budget,
                                       bool& refused) {
    if (!holdsQuoting(text)) return std::nullopt;
    RebuiltLine out;
    out.text.reserve(text.size());
    bool changed = false;
    std::size_t byte = 0;         // copied up to here
    std::int64_t scalar = 0;      // the scalar at `byte`
    std::int64_t rebuiltAt = 0;   // scalars written
    auto advanceTo = [&](std::int64_t target) {
        const std::size_t from = byte;
        while (scalar < target && byte < text.size()) {
            byte += unicode::decodeAt(text, byte).length;
            ++scalar;
        }
        return text.substr(from, byte - from);
    };
    auto write = [&](std::string_view piece) {
        out.text += piece;
        rebuiltAt += scalarCount(piece);
    };
    for (const auto& statement : scan.statements) {
        std::optional<PasteHit::Range> span;
        std::optional<PasteHit::Range> range;
        for (const ShellScan::Stage& stage : statement) {
            if (stage.range.lowerBound < scalar) continue;
            write(advanceTo(stage.range.lowerBound));
            const std::int64_t start = rebuiltAt;
            std::string_view typed = advanceTo(stage.range.upperBound);
            // A stage that ends in a line continuation's backslash leaves its
            // line feed outside; the shell takes both out, so neither may end
            // the line for the rules ("rl\<newline>; $c … | sh" is "rl; $c").
            if (endsInContinuation(typed) && byte < text.size() && text[byte] == '\n') {
                typed.remove_suffix(1);
                ++byte;
                ++scalar;
                changed = true;
            }
            // The stage's text has its line continuations taken out; the
            // text as typed still holds them, and they split words for the
            // rules as quotes do.
            const bool quoting = holdsQuoting(typed);
            const PasteWorkBudget::Parsed* parsed = quoting ? budget.parsed(stage) : nullptr;
            if (quoting && !parsed) {
                refused = true;
                return std::nullopt;
            }
            if (parsed && !wordsStandAsTyped(typed, parsed->words)) {
                changed = true;
                for (std::size_t i = 0; i < parsed->words.size(); ++i) {
                    if (i > 0) write(" ");
                    write(requoted(parsed->words[i]));
                }
            } else {
                write(typed);
            }
            span = PasteHit::Range{span ? span->lowerBound : start, rebuiltAt};
            range = PasteHit::Range{range ? range->lowerBound : stage.range.lowerBound, stage.range.upperBound};
        }
        if (span) out.statements.emplace_back(*span, *range);
    }
    if (!changed) return std::nullopt;
    write(text.substr(byte));
    return out;
}

// The paste rules over the rebuilt line: the hits of concepts the text's own
// search did not find at that risk, each over the range of the statements
// it lies in (the whole text when it lies in none).
std::vector<PasteHit> rebuiltLineHits(const RebuiltLine& line, const RuleEngine::Search& own, std::int64_t textScalars,
                                      bool& unjudged) {
    std::vector<PasteHit> out;
    const RuleEngine::Search search = RuleEngine::search(line.text, pasteRules(), RuleScope::paste, ruleSearchLimit);
    unjudged = search.unjudged;
    if (search.hits.empty()) return out;
    const ScalarOffsets offsets = scalarOffsets(line.text);
    for (const RuleHit& hit : search.hits) {
        const bool known = std::any_of(own.hits.begin(), own.hits.end(), [&](const RuleHit& mine) {
            return mine.rule.concept_ == hit.rule.concept_ && rawValue(mine.risk) >= rawValue(hit.risk);
        });
        if (known) continue;
        const PasteHit::Range at = scalarRange(hit.range, offsets);
        std::optional<PasteHit::Range> range;
        for (const auto& [span, statement] : line.statements) {
            if (span.lowerBound >= std::max(at.upperBound, at.lowerBound + 1) || at.lowerBound >= span.upperBound) continue;
            range = PasteHit::Range{range ? range->lowerBound : statement.lowerBound, statement.upperBound};
        }
        out.push_back(PasteHit{.concept_ = hit.rule.concept_,
                               .risk = hit.risk,
                               .range = range.value_or(PasteHit::Range{0, textScalars})});
    }
    return out;
}

// --- Printed text piped into a shell, begun inside a quoted string ---------
//
// The rule for printed text piped into a shell begins at "echo" or "printf"
// and reads quotes from there. Begun inside a quoted string ("echo "curl … |
// sh" >> f" inside `sh -c "…"`), it takes the string's closing quote for an
// opening one and the real pipe after it for text. The rule is searched once
// more over the text with the closing quote of each string that the scanner
// found holding one of the words taken out of its way (a joiner, a word
// character that is neither a quote nor a blank, of one UTF-16 unit as the
// quote is, so every offset stays), and a match that begins inside such a
// string counts. Only a string that closes inside a word is taken, as the
// writer's inner quotes do; one whose word ends at its quote ("x="echo hi" |
// sh") keeps the text's own answer.

const std::vector<TextRule>& printedIntoShellRule() {
    static const std::vector<TextRule> rule = [] {
        std::vector<TextRule> out;
        for (const TextRule& candidate : pasteRules())
            if (candidate.id == "echo-pipe-shell") out.push_back(candidate);
        return out;
    }();
    return rule;
}

// Whether `inside` holds "echo" or "printf" after its first byte, in any case.
bool holdsPrinterWord(std::string_view inside) {
    for (std::string_view word : {std::string_view("echo"), std::string_view("printf")}) {
        const auto at = std::search(inside.begin() + 1, inside.end(), word.begin(), word.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
        if (at != inside.end()) return true;
    }
    return false;
}

// The hits of the rule so found, unless a hit of its concept at its risk is
// already among `found`.
std::vector<PasteHit> quotedStartHits(std::string_view text, const ShellScan& scan, const std::vector<PasteHit>& found,
                                      const ScalarOffsets& offsets, PasteWorkBudget& budget, bool& refused,
                                      bool& unjudged) {
    std::vector<PasteHit> out;
    if (printedIntoShellRule().empty() || text.find('|') == std::string_view::npos || scan.literals.empty())
        return out;
    const TextRule& rule = printedIntoShellRule().front();
    const std::optional<RiskLevel> risk = rule.riskFor(RuleScope::paste);
    const bool known = std::any_of(found.begin(), found.end(), [&](const PasteHit& mine) {
        return mine.concept_ == rule.concept_ && (!risk || rawValue(mine.risk) >= rawValue(*risk));
    });
    if (known) return out;
    // The byte of every scalar, and of the text's end.
    std::vector<std::size_t> bytes;
    bytes.reserve(text.size() + 1);
    for (std::size_t at = 0; at < text.size(); at += unicode::decodeAt(text, at).length) bytes.push_back(at);
    bytes.push_back(text.size());
    const auto scalars = static_cast<std::int64_t>(bytes.size()) - 1;
    const std::size_t lastPipe = text.rfind('|');
    std::vector<std::pair<std::size_t, std::size_t>> taken;  // bytes of the opening and the closing quote
    for (const ScalarRange& literal : scan.literals) {
        if (literal.count() < 2 || literal.upperBound > scalars) continue;
        const std::size_t open = bytes[static_cast<std::size_t>(literal.lowerBound)];
        const std::size_t close = bytes[static_cast<std::size_t>(literal.upperBound - 1)];
        if (close >= lastPipe || (text[close] != '"' && text[close] != '\'')) continue;
        // Line continuations after the quote are taken out by the shell.
        std::size_t next = close + 1;
        while (next + 1 < text.size() && text[next] == '\\' &&
               (text[next + 1] == '\n' || (text[next + 1] == '\r' && next + 2 < text.size() && text[next + 2] == '\n')))
            next += text[next + 1] == '\n' ? 2 : 3;
        if (next >= text.size() || isWhiteByte(text[next]) ||
            std::string_view(";&|<>()").find(text[next]) != std::string_view::npos)
            continue;
        if (!holdsPrinterWord(text.substr(open, close - open))) continue;
        taken.emplace_back(open, close);
    }
    if (taken.empty()) return out;
    std::sort(taken.begin(), taken.end());
    std::string moved;
    moved.reserve(text.size() + 2 * taken.size());
    std::size_t copied = 0;
    for (const auto& [open, close] : taken) {
        moved.append(text.substr(copied, close - copied));
        moved.append("\u200D");
        copied = close + 1;
    }
    moved.append(text.substr(copied));
    if (!budget.spend(byteCount(moved), 1)) {
        refused = true;
        return out;
    }
    const RuleEngine::Search search = RuleEngine::search(moved, printedIntoShellRule(), RuleScope::paste, ruleSearchLimit);
    if (search.unjudged) unjudged = true;
    for (const RuleHit& hit : search.hits) {
        const PasteHit::Range at = scalarRange(hit.range, offsets);
        const bool inside = std::any_of(taken.begin(), taken.end(), [&](const auto& quotes) {
            const auto byte = bytes[static_cast<std::size_t>(std::min(at.lowerBound, scalars))];
            return byte > quotes.first && byte < quotes.second;
        });
        if (!inside) continue;
        out.push_back(PasteHit{.concept_ = hit.rule.concept_, .risk = hit.risk, .range = at});
        break;
    }
    return out;
}

// Whether a downloader's options take it somewhere other than the addresses
// on its command line: curl connecting to or resolving another server, or
// reading its options (and so its address) from a file or standard input;
// wget reading its addresses from a file or running settings that can name
// them. Long options count when abbreviated, as both tools accept; a run of
// short options counts up to the first letter that takes a value.
bool fetchesElsewhere(std::string_view word, const std::vector<std::string>& args) {
    struct Options {
        std::string_view longNames[3];
        std::string_view shortLetters;  // the letters that redirect
        std::string_view valueLetters;  // every letter that takes a value
    };
    static constexpr Options kCurl{{"connect-to", "resolve", "config"}, "K", "bcdeEFHKmoOQrtTuUwxXyYzACDP"};
    static constexpr Options kWget{{"input-file", "execute", "config"}, "ie", "aABdDeiIlOoPQRtTUwX"};
    const Options* options = word == "curl" ? &kCurl : word == "wget" ? &kWget : nullptr;
    if (!options) return false;
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg.starts_with("--")) {
            std::string_view name = std::string_view(arg).substr(2);
            name = name.substr(0, name.find('='));
            if (name.size() < 2) continue;
            for (std::string_view known : options->longNames)
                if (known.starts_with(name)) return true;
            continue;
        }
        if (arg.size() < 2 || arg[0] != '-') continue;
        for (std::size_t i = 1; i < arg.size(); ++i) {
            if (options->shortLetters.find(arg[i]) != std::string_view::npos) return true;
            if (options->valueLetters.find(arg[i]) != std::string_view::npos) break;
        }
    }
    return false;
}

// Steps 13 and 14 share how a nested reading folds into its parent.
struct NestedOutcome {
    PasteVerdict verdict;
    std::vector<PasteHit> heldOut;
    bool untrusted = false;
};

NestedOutcome readNested(std::string_view text, int depth, const BudgetPtr& budget, Mark& mark) {
    NestedOutcome out;
    out.verdict = bothReadings(text, depth + 1, budget, Shared{mark, out.heldOut, out.untrusted}, std::nullopt, false);
    return out;
}

PasteVerdict analysisPass(std::string_view input, int depth, const BudgetPtr& budget, Shared shared,
                          std::optional<bool> comments, bool honourComments, bool& uncutDiffers) {
    Mark& mark = shared.mark;
    // 1. Size.
    if (byteCount(input) > largestText) {
        mark.set(Reason::inputSize, Level::hold);
        return earlyFinish(shared);
    }
    // 2. Nested charge.
    if (depth >= 1 && !budget->spend(byteCount(input) * nestedByteFactor(), 1)) {
        mark.set(Reason::workBudget, Level::hold);
        return earlyFinish(shared);
    }
    // 3. Own charge.
    if (!budget->spend(byteCount(input), 1)) {
        mark.set(Reason::workBudget, Level::hold);
        return earlyFinish(shared);
    }
    Pass pass;
    // 4. Blank text.
    if (isBlank(input)) return assembleVerdict(pass, shared);
    // 5. Length.
    std::string_view text = input;
    if (const auto cut = bytesOfFirstScalars(input, maxScalars)) {
        if (*cut < input.size()) {
            if (!cuttable(input, *budget)) {
                mark.set(Reason::inputSize, Level::hold);
                return assembleVerdict(pass, shared);
            }
            mark.set(Reason::inputSize, Level::caution);
            text = input.substr(0, *cut);
        }
    }
    // 6. Scan.
    const ShellScan scan = ShellScan::scan(
        text, ShellScan::Options{.budget = budget, .steps = depth == 0 ? 1 : 0, .honourComments = honourComments});
    uncutDiffers = scan.uncutDiffers;
    if (scan.projectionLimited) {
        mark.set(Reason::workBudget, Level::hold);
        return assembleVerdict(pass, shared);
    }
    // 7. Nested texts.
    const NestedTexts nested = nestedTexts(scan, budget);
    if (nested.incomplete) {
        mark.set(Reason::workBudget, Level::hold);
        return assembleVerdict(pass, shared);
    }
    // 8. Grammar.
    const ShellGrammarResult grammar = ShellGrammar::analyze(scan, budget);
    append(pass.hits, grammar.hits);
    if (grammar.incompleteReason) {
        mark.set(*grammar.incompleteReason, Level::hold);
        return assembleVerdict(pass, shared);
    }
    // 9. Rules.
    const ScalarOffsets offsets = scalarOffsets(text);
    const RuleEngine::Search search = RuleEngine::search(text, pasteRules(), RuleScope::paste, ruleSearchLimit);
    for (const RuleHit& hit : search.hits)
        pass.hits.push_back(
            PasteHit{.concept_ = hit.rule.concept_, .risk = hit.risk, .range = scalarRange(hit.range, offsets)});
    if (search.unjudged) mark.set(Reason::workBudget, Level::hold);
    bool rebuiltRefused = false;
    if (const auto rebuilt = rebuiltLine(text, scan, *budget, rebuiltRefused)) {
        if (budget->spend(byteCount(rebuilt->text), 1)) {
            bool unjudged = false;
            append(pass.hits, rebuiltLineHits(*rebuilt, search, static_cast<std::int64_t>(offsets.back()), unjudged));
            if (unjudged) mark.set(Reason::workBudget, Level::hold);
        } else {
            rebuiltRefused = true;
        }
    }
    if (!rebuiltRefused) {
        bool unjudged = false;
        append(pass.hits, quotedStartHits(text, scan, pass.hits, offsets, *budget, rebuiltRefused, unjudged));
        if (unjudged) mark.set(Reason::workBudget, Level::hold);
    }
    if (rebuiltRefused) mark.set(Reason::workBudget, Level::hold);
    // 10. Guard tampering.
    const GuardTamperingOutcome tampering = guardTampering(text, scan, offsets, *budget, depth, comments);
    if (tampering.hit) pass.hits.push_back(*tampering.hit);
    if (tampering.refused) {
        mark.set(Reason::workBudget, Level::hold);
        return assembleVerdict(pass, shared);
    }
    // 11. Web addresses, each read as the shell reads its word: an address
    // that runs into a quote is the host the shell contacts, not the text
    // before the quote. The comment tails are read one by one, so that a
    // quote left open in one does not carry into the next.
    std::vector<std::string> urls = URLTrust::wordUrls(scan.clean);
    for (const std::string& tail : scan.commentTails) {
        std::vector<std::string> more = URLTrust::wordUrls(tail);
        urls.insert(urls.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    bool everyTrusted = true;
    for (const std::string& url : urls) {
        pass.hosts.push_back(URLTrust::hostPath(url).host);
        if (!URLTrust::isTrusted(url)) everyTrusted = false;
    }
    pass.allTrusted = !urls.empty() && everyTrusted;
    if (!everyTrusted) shared.untrusted = true;
    // 12. Fetching stages.
    for (const auto& statement : scan.statements) {
        if (shared.untrusted) break;
        for (const ShellScan::Stage& stage : statement) {
            if (shared.untrusted) break;
            const PasteWorkBudget::Parsed* parsed = budget->parsed(stage);
            if (!parsed) {
                mark.set(Reason::workBudget, Level::hold);
                return assembleVerdict(pass, shared);
            }
            const bool fetches = CommandWord::downloaders().contains(parsed->word) ||
                                 ShellGrammar::lookupTools().contains(parsed->word) ||
                                 stage.text.find("<(") != std::string::npos;
            if (!fetches) continue;
            std::string words;
            for (std::size_t i = 0; i < parsed->words.size(); ++i) {
                if (i > 0) words += ' ';
                words += parsed->words[i];
            }
            const std::vector<std::string> fetched = URLTrust::urls(words);
            const bool trusted = !fetched.empty() && !fetchesElsewhere(parsed->word, parsed->args) &&
                                 std::all_of(fetched.begin(), fetched.end(),
                                             [](const auto& url) { return URLTrust::isTrusted(url); });
            if (!trusted) {
                shared.untrusted = true;
                pass.allTrusted = false;
            }
        }
    }
    // 13. Nested passes.
    if (depth >= deepestPass) {
        if (depth == deepestPass && !nested.texts.empty()) mark.set(Reason::nestingDepth, Level::caution);
        return assembleVerdict(pass, shared);
    }
    for (const std::string& nestedText : nested.texts) {
        NestedOutcome child = readNested(nestedText, depth, budget, mark);
        if (child.untrusted) {
            shared.untrusted = true;
            pass.allTrusted = false;
        }
        append(pass.hits, withoutRanges(child.verdict.hits));
        append(pass.setAside, withoutRanges(child.heldOut));
        pass.setAside = collapsedHits(pass.setAside);
        pass.hosts.insert(pass.hosts.end(), child.verdict.hosts.begin(), child.verdict.hosts.end());
        if (child.verdict.incompleteReason) return assembleVerdict(pass, shared);
    }
    // 14. Decoded payloads.
    for (const EncodedPayload& payload : encodedPayloads(text, offsets)) {
        NestedOutcome child = readNested(payload.text, depth, budget, mark);
        if (child.untrusted) {
            shared.untrusted = true;
            pass.allTrusted = false;
        }
        if (!child.verdict.hits.empty())
            pass.hits.push_back(PasteHit{
                .concept_ = RuleConcept::encodedPayload, .risk = child.verdict.hits.front().risk, .range = payload.range});
        if (!child.verdict.hosts.empty()) {
            pass.hosts.insert(pass.hosts.end(), child.verdict.hosts.begin(), child.verdict.hosts.end());
            pass.allTrusted = false;
        }
        if (!child.heldOut.empty()) {
            pass.setAside.push_back(PasteHit{
                .concept_ = RuleConcept::encodedPayload, .risk = child.heldOut.front().risk, .range = payload.range});
            pass.setAside = collapsedHits(pass.setAside);
        }
        if (child.verdict.incompleteReason) return assembleVerdict(pass, shared);
    }
    // 15. Assemble.
    return assembleVerdict(pass, shared);
}

// Hold becomes caution and every hit is capped at medium.
void lowerForScript(PasteVerdict& verdict) {
    if (verdict.level == Level::hold) verdict.level = Level::caution;
    for (PasteHit& hit : verdict.hits)
        if (rawValue(hit.risk) > rawValue(RiskLevel::medium)) hit.risk = RiskLevel::medium;
}

PasteVerdict bothReadings(std::string_view text, int depth, const BudgetPtr& budget, Shared shared,
                          std::optional<bool> comments, bool script) {
    const Mark remembered = shared.mark;
    bool uncutDiffers = false;
    PasteVerdict first = analysisPass(text, depth, budget, shared, comments, true, uncutDiffers);
    if (!uncutDiffers) return first;

    Mark secondMark = remembered;
    std::vector<PasteHit> secondHeldOut;
    bool secondUntrusted = false;
    bool ignored = false;
    const BudgetPtr secondBudget = depth == 0 ? freshRoot() : budget;
    PasteVerdict second = analysisPass(text, depth, secondBudget, Shared{secondMark, secondHeldOut, secondUntrusted},
                                       comments, false, ignored);
    if (script) lowerForScript(second);

    std::vector<PasteHit> joinedHeldOut = shared.heldOut;
    append(joinedHeldOut, secondHeldOut);
    if (depth == 0) {
        shared.heldOut.clear();
    } else {
        shared.heldOut = collapsedHits(joinedHeldOut);
        if (secondUntrusted) shared.untrusted = true;
    }
    if (!shared.mark.isSet()) shared.mark = secondMark;

    const Level level = moreSevere(first.level, second.level);
    if (level == Level::ok) return first;
    PasteVerdict merged{.level = level, .hosts = first.hosts};
    for (const std::string& host : second.hosts)
        if (std::find(merged.hosts.begin(), merged.hosts.end(), host) == merged.hosts.end())
            merged.hosts.push_back(host);
    std::vector<PasteHit> hits = first.hits;
    append(hits, second.hits);
    merged.hits = collapsedHits(hits);
    merged.stagingHost = first.stagingHost ? first.stagingHost : second.stagingHost;
    merged.incompleteReason = first.incompleteReason ? first.incompleteReason : second.incompleteReason;
    return merged;
}

}  // namespace

PasteVerdict analyze(std::string_view text, std::optional<bool> comments, bool script) {
    const std::string repaired = unicode::isValidUtf8(text) ? std::string() : unicode::repairUtf8(text);
    const std::string_view input = repaired.empty() ? text : std::string_view(repaired);
    Mark mark;
    std::vector<PasteHit> heldOut;
    bool untrusted = false;
    return bothReadings(input, 0, freshRoot(), Shared{mark, heldOut, untrusted}, comments, script);
}

PasteVerdict verdict(std::string_view text) { return analyze(text); }

}  // namespace tarnu::PasteAnalyzer
