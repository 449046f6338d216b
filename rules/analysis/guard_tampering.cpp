#include "rules/analysis/guard_tampering.h"

#include <algorithm>

#include "core/base/identity.h"
#include "rules/analysis/paste_analyzer.h"
#include "rules/engine/guard_key_reading.h"
#include "rules/engine/rule_engine.h"
#include "rules/engine/tampering_rules.h"
#include "rules/shell/command_word.h"

namespace tarnu::PasteAnalyzer {

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lowerForm(std::string_view text) {
    if (!isAscii(text)) return lowercased(text);
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string withoutLineContinuations(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string withoutQuoting(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '"' && c != '\'' && c != '\\') out += c;
    return out;
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += separator;
        out += words[i];
    }
    return out;
}

// Looks through "noglob" and "nocorrect" prefixes.
void skipPrefixes(CommandWord::Command& command) {
    while (command.word == "noglob" || command.word == "nocorrect") command = CommandWord::command(command.args);
}

PasteHit tamperingHit(std::optional<PasteHit::Range> range) {
    return PasteHit{.concept_ = RuleConcept::guardTampering, .risk = RiskLevel::high, .range = range};
}

// Commands that rebind keys or change the line editor's widgets and hooks:
// a name made to stand for one of them can tamper with any arguments.
bool isKeyTamperingWord(std::string_view word) {
    return word == "bindkey" || word == "bind" || word == "zle" || word == "unfunction" || word == "add-zsh-hook";
}

// Whether an alias command gives a name to a key tampering command.
bool aliasesKeyTampering(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        const std::size_t eq = arg.find('=');
        if (arg.starts_with('-') || arg.starts_with('+') || eq == std::string::npos || eq == 0) continue;
        CommandWord::Command value = CommandWord::command(CommandWord::words(std::string_view(arg).substr(eq + 1)));
        skipPrefixes(value);
        if (isKeyTamperingWord(value.word)) return true;
    }
    return false;
}

// Brace expansion ("T{A,}RNU" gives "TARNU TRNU") of every word of the
// text, as the shell makes it before a command sees its words. A group is
// at most 256 bytes without blanks; absent when the text has no group or
// its expansion would pass `limit` bytes.
class BraceExpansion {
public:
    explicit BraceExpansion(std::size_t limit) : limit_(limit) {}

    std::optional<std::string> of(std::string_view text) {
        bool expanded = false;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && !isWordEnd(text[i])) continue;
            const std::string_view word = text.substr(start, i - start);
            if (group(word)) {
                expanded = true;
                if (!expand(std::string(word), 0)) return std::nullopt;
            } else if (!append(word)) {
                return std::nullopt;
            }
            if (i < text.size() && !append(text.substr(i, 1))) return std::nullopt;
            start = i + 1;
        }
        if (!expanded) return std::nullopt;
        return std::move(out_);
    }

private:
    struct Group {
        std::size_t open;
        std::size_t close;
        std::vector<std::size_t> commas;
    };

    static bool isWordEnd(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' ||
               c == '(' || c == ')';
    }

    // The first "{...}" of the word with a comma at its own level.
    static std::optional<Group> group(std::string_view word) {
        for (std::size_t open = word.find('{'); open != std::string_view::npos; open = word.find('{', open + 1)) {
            if (open > 0 && word[open - 1] == '$') continue;
            Group g{.open = open, .close = 0, .commas = {}};
            int depth = 0;
            for (std::size_t k = open + 1; k < word.size() && k <= open + 256; ++k) {
                if (word[k] == '{') ++depth;
                if (word[k] == '}') {
                    if (depth == 0) {
                        g.close = k;
                        break;
                    }
                    --depth;
                }
                if (word[k] == ',' && depth == 0) g.commas.push_back(k);
            }
            if (g.close != 0 && !g.commas.empty()) return g;
        }
        return std::nullopt;
    }

    bool append(std::string_view piece) {
        if (out_.size() + piece.size() > limit_) return false;
        out_ += piece;
        return true;
    }

    bool expand(const std::string& word, int depth) {
        const std::optional<Group> g = depth < 8 ? group(word) : std::nullopt;
        if (!g) return append(word) && append(" ");
        const std::string head = word.substr(0, g->open);
        const std::string tail = word.substr(g->close + 1);
        std::size_t from = g->open + 1;
        std::vector<std::size_t> ends = g->commas;
        ends.push_back(g->close);
        for (std::size_t end : ends) {
            if (!expand(head + word.substr(from, end - from) + tail, depth + 1)) return false;
            from = end + 1;
        }
        return true;
    }

    std::size_t limit_;
    std::string out_;
};

// The text as zsh expands its literal forms and brace groups, when either
// changes it.
std::optional<std::string> zshExpandedForm(std::string_view text) {
    const bool literals = text.find("${") != std::string_view::npos;
    const bool braces = text.find('{') != std::string_view::npos && text.find(',') != std::string_view::npos;
    if (!literals && !braces) return std::nullopt;
    std::optional<std::string> expanded = literals ? CommandWord::withZshLiterals(text) : std::nullopt;
    const std::string_view base = expanded ? std::string_view(*expanded) : text;
    if (braces) {
        if (auto withBraces = BraceExpansion(2 * text.size() + 65536).of(base)) return withBraces;
    }
    return expanded;
}

bool holdsGlob(std::string_view word) { return word.find_first_of("*?[") != std::string_view::npos; }

// The arguments as the command gets them after zsh's literal forms, with a
// glob that names one of the product's own files replaced by that file.
std::vector<std::string> expandedArguments(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (const std::string& arg : args) {
        std::string word = CommandWord::withZshLiterals(arg).value_or(arg);
        if (holdsGlob(word)) {
            if (const std::optional<std::string> file = RuleBook::productFileMatching(word)) word = *file;
        }
        out.push_back(std::move(word));
    }
    return out;
}

bool isTamperInterpreter(std::string_view word) {
    const auto& list = tamperInterpreters();
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Step 3: the stage walk.
// With `namesOnly`, only the files that commands change are judged.
GuardTamperingOutcome walkStages(std::string_view text, const ShellScan& scan, PasteWorkBudget& budget,
                                 bool namesOnly) {
    ScalarSlot slot;
    for (const auto& statement : scan.statements) {
        bool interpreterJudged = false;
        for (const ShellScan::Stage& stage : statement) {
            const PasteWorkBudget::Parsed* parsed = budget.parsed(stage);
            if (!parsed) return {.refused = true};
            CommandWord::Command command{parsed->word, parsed->typed, parsed->args};
            skipPrefixes(command);
            if (command.word == "eval") {
                command = CommandWord::command(CommandWord::words(joined(command.args, " ")));
                skipPrefixes(command);
            }
            const PasteHit::Range range{stage.range.lowerBound, stage.range.upperBound};
            if (RuleBook::writesTarnuFiles(command.word, command.args)) return {.hit = tamperingHit(range)};
            const bool spelled = std::any_of(command.args.begin(), command.args.end(), [](const std::string& a) {
                return holdsGlob(a) || a.find("${") != std::string::npos;
            });
            if (spelled && RuleBook::writesTarnuFiles(command.word, expandedArguments(command.args)))
                return {.hit = tamperingHit(range)};
            if (namesOnly) continue;
            if (command.word == "alias" && aliasesKeyTampering(command.args)) return {.hit = tamperingHit(range)};
            if (interpreterJudged) continue;
            if (!isTamperInterpreter(command.word)) continue;
            std::vector<std::string> texts;
            texts.reserve(statement.size());
            for (const ShellScan::Stage& s : statement) texts.push_back(s.text);
            std::string program = joined(texts, " | ");
            for (const ShellScan::Stage& s : statement) {
                if (const auto body = hereDocumentBody(s, text, slot)) {
                    program += '\n';
                    program += *body;
                }
            }
            if (RuleBook::interpreterTampers(command.word, program)) return {.hit = tamperingHit(range)};
            interpreterJudged = true;
        }
    }
    return {};
}

}  // namespace

const std::vector<std::string_view>& guardWords() {
    static const std::vector<std::string_view> words = {"tarnu",      "bind",     "zle",     "_functions",
                                                        "add-zsh-hook", "fish_paste", "ledger.key", "paste.on",
                                                        "repo.on",    "paste-guard"};
    return words;
}

const std::vector<std::string_view>& tamperInterpreters() {
    static const std::vector<std::string_view> words = {"python", "osascript", "ruby",  "node", "perl",
                                                        "php",    "swift",     "tclsh", "lua"};
    return words;
}

bool mentionsGuard(std::string_view text) {
    const std::string lower = lowerForm(text);
    for (std::string_view word : guardWords())
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

const std::vector<std::string_view>& patternRemovalWords() {
    static const std::vector<std::string_view> words = {"unset", "unfunction", "unhash", "typeset", "declare"};
    return words;
}

bool mayRemoveByPattern(std::string_view text) {
    const std::string lower = lowerForm(text);
    for (std::string_view word : patternRemovalWords())
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

const std::vector<std::string_view>& switchOffWords() {
    static const std::vector<std::string_view> words = {"term_program", "exec"};
    return words;
}

bool maySwitchOff(std::string_view text) {
    const std::string lower = lowerForm(text);
    for (std::string_view word : switchOffWords())
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

bool maySpellFileNames(std::string_view text) {
    // Every path the spelled forms can name has a "/".
    if (text.find('/') == std::string_view::npos) return false;
    return text.find_first_of("*?[") != std::string_view::npos || text.find("${") != std::string_view::npos;
}

std::optional<std::string> renderedWords(const ShellScan& scan, PasteWorkBudget& budget) {
    std::string out;
    for (std::size_t s = 0; s < scan.statements.size(); ++s) {
        if (s > 0) out += '\n';
        const auto& statement = scan.statements[s];
        for (std::size_t i = 0; i < statement.size(); ++i) {
            const PasteWorkBudget::Parsed* parsed = budget.parsed(statement[i]);
            if (!parsed) return std::nullopt;
            if (i > 0) out += " | ";
            out += joined(parsed->words, " ");
        }
    }
    return out;
}

GuardTamperingOutcome guardTampering(std::string_view text, const ShellScan& scan, const ScalarOffsets& offsets,
                                     PasteWorkBudget& budget, int depth, std::optional<bool> comments) {
    static const std::vector<TextRule>& rules = RuleBook::tampering();

    // The candidates are built lazily, in order: the text, its quote-stripped
    // form, and its words as the shell renders them.
    bool anyMentions = false;
    auto tryCandidate = [&](std::string_view candidate, bool isText) -> std::optional<PasteHit> {
        // A pattern of unset or typeset can name the guard's names without
        // any guard word; the rules alone judge those texts.
        if (mentionsGuard(candidate)) {
            anyMentions = true;
        } else if (!mayRemoveByPattern(candidate) && !maySwitchOff(candidate)) {
            return std::nullopt;
        }
        const RuleEngine::Search search =
            RuleEngine::search(candidate, rules, RuleScope::paste, tamperingSearchLimit);
        if (search.hits.empty()) return std::nullopt;
        const RuleHit& hit = search.hits.front();
        std::optional<PasteHit::Range> range;
        if (isText) range = scalarRange(hit.range, offsets);
        return PasteHit{.concept_ = hit.rule.concept_, .risk = hit.risk, .range = range};
    };

    if (auto hit = tryCandidate(text, true)) return {.hit = hit};
    const bool quoted = text.find_first_of("\"'\\") != std::string_view::npos;
    const std::string continued = quoted ? withoutLineContinuations(text) : std::string();
    if (quoted) {
        if (auto hit = tryCandidate(withoutQuoting(continued), false)) return {.hit = hit};
    }
    // ANSI-C quoting ("$'") always holds a quote, so only quoted text has it.
    if (quoted && continued.find("$'") != std::string::npos) {
        const std::optional<std::string> rendered = renderedWords(scan, budget);
        if (!rendered) return {.refused = true};
        if (auto hit = tryCandidate(*rendered, false)) return {.hit = hit};
    }
    // zsh's literal forms and brace groups can spell a guard word.
    if (const std::optional<std::string> expanded = zshExpandedForm(quoted ? withoutQuoting(continued) : text)) {
        if (auto hit = tryCandidate(*expanded, false)) return {.hit = hit};
    }
    // A glob or a literal form can name the guard's files without a guard word.
    if (!anyMentions) return maySpellFileNames(text) ? walkStages(text, scan, budget, true) : GuardTamperingOutcome{};

    const std::optional<bool> readingComments = depth == 0 ? comments : std::nullopt;
    switch (RuleBook::guardKeyReading(text, 0, readingComments)) {
        case RuleBook::GuardKeyReading::binds: return {.hit = tamperingHit(std::nullopt)};
        case RuleBook::GuardKeyReading::limited: return {.refused = true};
        case RuleBook::GuardKeyReading::clear: break;
    }
    return walkStages(text, scan, budget, false);
}

}  // namespace tarnu::PasteAnalyzer
