#include "rules/analysis/guard_tampering.h"

#include <algorithm>
#include <cctype>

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

// An option name as zsh reads it: letter case, "_" (and "-" in a long
// option) do not count, and a leading "no" turns the option the other way
// where the name is no option of its own.
struct ZshOption {
    std::string name;
    bool on;
};

ZshOption zshOption(std::string_view word, bool on) {
    std::string name;
    for (char c : word) {
        if (c == '_' || c == '-') continue;
        name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (name.starts_with("no") && name != "notify" && name != "nomatch") {
        name.erase(0, 2);
        on = !on;
    }
    return {std::move(name), on};
}

// Whether `set`, `setopt` or `unsetopt` with `args` turns the line editor
// off: by name ("no_zle", "Z_LE", "nozl_e"), through "-o" or "+o", or by
// its letter ("set +Z", "unsetopt -Z").
bool turnsLineEditorOff(std::string_view word, const std::vector<std::string>& args) {
    const bool isSet = word == "set";
    const bool inverted = word == "unsetopt";
    if (!isSet && !inverted && word != "setopt") return false;
    const auto off = [&](std::string_view name, bool on) {
        const ZshOption option = zshOption(name, inverted ? !on : on);
        return option.name == "zle" && !option.on;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty()) continue;
        if (arg == "--" || arg == "-" || arg == "+") {
            if (isSet) return false;
            continue;
        }
        if ((arg[0] == '-' || arg[0] == '+') && arg.size() > 1) {
            const bool on = arg[0] == '-';
            for (std::size_t k = 1; k < arg.size(); ++k) {
                if (arg[k] == 'o') {
                    if (k + 1 < arg.size()) {
                        if (off(std::string_view(arg).substr(k + 1), on)) return true;
                    } else if (i + 1 < args.size()) {
                        if (off(args[++i], on)) return true;
                    }
                    break;
                }
                if (arg[k] == 'Z' && (inverted ? on : !on)) return true;
            }
            continue;
        }
        // After its options, set takes positional parameters.
        if (isSet) return false;
        if (off(arg, true)) return true;
    }
    return false;
}

// Whether an assignment word sets the line editor's entry of zsh's options
// table to off ("options[z_le]=off").
bool assignsLineEditorOff(const std::vector<std::string>& words) {
    for (const std::string& w : words) {
        const std::string lower = lowerForm(withoutQuoting(w));
        if (!lower.starts_with("options[")) continue;
        const std::size_t close = lower.find("]=");
        if (close == std::string::npos) continue;
        const ZshOption option = zshOption(std::string_view(lower).substr(8, close - 8), lower.substr(close + 2) == "on");
        if (option.name == "zle" && !option.on) return true;
    }
    return false;
}

// Whether `bindkey -A vicmd main` makes the command-mode keymap the main
// one (Enter is then the command-mode Enter).
bool makesCommandKeymapMain(std::string_view word, const std::vector<std::string>& args) {
    if (word != "bindkey") return false;
    bool alias = false;
    std::vector<std::string> names;
    for (const std::string& arg : args) {
        const std::string a = withoutQuoting(arg);
        if (a.size() > 1 && a[0] == '-' && names.empty()) {
            if (a.find('A') != std::string::npos) alias = true;
            continue;
        }
        names.push_back(lowerForm(a));
    }
    return alias && names.size() >= 2 && names[0] == "vicmd" && names[1] == "main";
}

// Whether `set -A` (or `+A`) gives one of the hook arrays a new value.
bool setsHookArray(std::string_view word, const std::vector<std::string>& args) {
    if (word != "set") return false;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '+')) return false;
        if (arg.find('A') == std::string::npos) continue;
        const std::string name = withoutQuoting(args[i + 1]);
        return name == "precmd_functions" || name == "chpwd_functions" || name == "preexec_functions";
    }
    return false;
}

// Whether an assignment word replaces a function through the functions
// table under a name made at run time ("functions[$f]=false"), which can
// be one of the guard's.
bool assignsBuiltFunction(const std::vector<std::string>& words) {
    for (const std::string& w : words) {
        if (!w.starts_with("functions[")) continue;
        const std::size_t close = w.find("]=");
        if (close != std::string::npos && w.find('$') < close) return true;
    }
    return false;
}

// Whether the command replaces this shell ("exec", as zsh's "=zsh" or a
// path too) with an interactive shell that reads no start-up files: zsh's
// "-f", "-o no_r_c_s", "+o rcs", "--no-rcs"; fish's "-N" and "--no-config";
// either of them for the user's shell named as "$SHELL". One that runs a
// command ("-c") or a script file and exits switches nothing off.
bool execsBareShell(const PasteWorkBudget::Parsed& parsed) {
    const std::string typed = withoutQuoting(parsed.typed);
    const bool anyShell = typed == "$SHELL" || typed == "${SHELL}";
    const bool zsh = anyShell || parsed.word == "zsh";
    const bool fish = anyShell || parsed.word == "fish";
    if (!zsh && !fish) return false;
    bool replaced = false;
    for (const std::string& w : parsed.words) {
        if (w == parsed.typed) break;
        if (CommandWord::programName(w) == "exec") replaced = true;
    }
    if (!replaced) return false;
    bool noRcs = false;
    const auto& args = parsed.args;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--" || arg == "-") break;
        if (arg.empty()) return false;
        if (arg.starts_with("--")) {
            if (fish && (arg == "--command" || arg.starts_with("--command="))) return false;
            if (fish && arg == "--no-config") noRcs = true;
            if (zsh) {
                const ZshOption option = zshOption(std::string_view(arg).substr(2), true);
                if (option.name == "rcs") noRcs = !option.on;
            }
            continue;
        }
        if ((arg[0] != '-' && arg[0] != '+') || arg.size() < 2) return false;  // a script file
        const bool on = arg[0] == '-';
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const char c = arg[k];
            if (c == 'c' && on) return false;
            if (zsh && c == 'f') noRcs = on;
            if (fish && c == 'N' && on) noRcs = true;
            if (zsh && c == 'o') {
                std::string_view name = std::string_view(arg).substr(k + 1);
                if (name.empty() && i + 1 < args.size()) name = args[++i];
                const ZshOption option = zshOption(name, on);
                if (option.name == "rcs") noRcs = !option.on;
                break;
            }
        }
    }
    return noRcs;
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

// The shell's own switch-offs read as zsh reads the command: the line
// editor turned off, the shell replaced by a zsh that loads nothing.
GuardTamperingOutcome walkSwitchOffs(const ShellScan& scan, PasteWorkBudget& budget) {
    for (const auto& statement : scan.statements) {
        for (const ShellScan::Stage& stage : statement) {
            const PasteWorkBudget::Parsed* parsed = budget.parsed(stage);
            if (!parsed) return {.refused = true};
            CommandWord::Command command{parsed->word, parsed->typed, parsed->args};
            skipPrefixes(command);
            const PasteHit::Range range{stage.range.lowerBound, stage.range.upperBound};
            if (turnsLineEditorOff(command.word, command.args) || assignsLineEditorOff(parsed->words) ||
                setsHookArray(command.word, command.args) || assignsBuiltFunction(parsed->words) ||
                makesCommandKeymapMain(command.word, command.args) ||
                execsBareShell(*parsed))
                return {.hit = tamperingHit(range)};
        }
    }
    return {};
}

// Whether the lower-cased text may hold an option change or a new shell.
bool mayChangeOptions(std::string_view text) {
    const std::string lower = lowerForm(text);
    for (std::string_view word : {"setopt", "options[", "zsh", "fish", "$shell", "{shell", "functions[", "vicmd"})
        if (lower.find(word) != std::string::npos) return true;
    // "set" as a word of its own, before a blank.
    for (std::size_t at = lower.find("set"); at != std::string::npos; at = lower.find("set", at + 1)) {
        const bool wordStart = at == 0 || !(std::isalnum(static_cast<unsigned char>(lower[at - 1])) ||
                                            lower[at - 1] == '_' || lower[at - 1] == '-');
        if (wordStart && at + 3 < lower.size() && (lower[at + 3] == ' ' || lower[at + 3] == '\t')) return true;
    }
    return false;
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
    static const std::vector<std::string_view> words = {"unset", "unfunction", "unhash", "typeset", "declare",
                                                        "disable"};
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
    if (mayChangeOptions(text)) {
        if (GuardTamperingOutcome outcome = walkSwitchOffs(scan, budget); outcome.hit || outcome.refused)
            return outcome;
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
