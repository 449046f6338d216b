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

// The variable that names the terminal: where it says WarpTerminal the
// integration does nothing in a shell started later.
constexpr std::string_view kTerminalName = "TERM_PROGRAM";

// Whether a value given to the terminal's name may say WarpTerminal: that
// word as zsh reads it, or a value made at run time.
bool mayNameQuietTerminal(std::string_view value) {
    if (value.find('$') != std::string_view::npos || value.find('`') != std::string_view::npos) return true;
    return value == "WarpTerminal";
}

// Whether a variable name is made at run time ("$n", "${a}NU_NO", "${(j::)a}"),
// from anything but a function's own arguments ("$1", "${2}", "$@"): a name
// passed as an argument is spelled where the function is called, and judged
// there.
bool builtName(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '`') return true;
        if (name[i] != '$') continue;
        std::size_t k = i + 1;
        const bool braced = k < name.size() && name[k] == '{';
        if (braced) ++k;
        const std::size_t from = k;
        while (k < name.size() && std::isdigit(static_cast<unsigned char>(name[k]))) ++k;
        if (k == from && k < name.size() && (name[k] == '@' || name[k] == '*')) ++k;
        if (k == from) return true;
        if (braced) {
            if (k >= name.size() || name[k] != '}') return true;
            ++k;
        }
        i = k - 1;
    }
    return false;
}

// Whether a setter's target is one a paste must not set: the terminal's
// name (with a value that may say WarpTerminal, `value` absent when it is
// read at run time) or a name made at run time.
bool forbiddenTarget(std::string_view name, std::optional<std::string_view> value) {
    if (name == kTerminalName) return !value || mayNameQuietTerminal(*value);
    return builtName(name);
}

// An assignment word "NAME=value" or "NAME+=value" split at its "=": the
// name may be made at run time ("${n}=x"); zsh's literal forms in it
// ("${:-FOO}_X") are read. Absent for other words.
std::optional<std::pair<std::string, std::string_view>> assignmentParts(std::string_view word) {
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    std::string_view typed = word.substr(0, eq);
    if (typed.ends_with('+')) typed.remove_suffix(1);
    std::string name = CommandWord::withZshLiterals(typed).value_or(std::string(typed));
    if (name.empty() || name.find_first_of(" \t[") != std::string::npos) return std::nullopt;
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return c == '_' || std::isalnum(static_cast<unsigned char>(c));
    });
    if (!plain && !builtName(name)) return std::nullopt;
    if (plain && std::isdigit(static_cast<unsigned char>(name[0]))) return std::nullopt;
    return std::pair{std::move(name), word.substr(eq + 1)};
}

bool isDeclarationWord(std::string_view word) {
    return word == "export" || word == "typeset" || word == "declare" || word == "local" || word == "readonly" ||
           word == "integer" || word == "float";
}

// The option words of a builtin, up to its first other word or "--": for
// each letter in `withArgument` that ends its option word, the next word is
// that option's argument; `onArgument` is called with the letter and the
// argument (the rest of the word when letters follow a letter of
// `attached`). Returns the index of the first operand.
template <typename OnArgument>
std::size_t optionWords(const std::vector<std::string>& args, std::string_view withArgument, std::string_view attached,
                        OnArgument onArgument) {
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") return i + 1;
        if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '+')) return i;
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const char letter = arg[k];
            if (attached.find(letter) != std::string_view::npos && k + 1 < arg.size()) {
                onArgument(letter, std::string_view(arg).substr(k + 1));
                break;
            }
            if (withArgument.find(letter) != std::string_view::npos && k + 1 == arg.size() && i + 1 < args.size()) {
                onArgument(letter, std::string_view(args[++i]));
                break;
            }
        }
    }
    return i;
}

bool isNumberLike(std::string_view word) {
    return !word.empty() && (word[0] == '$' || std::all_of(word.begin(), word.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
    }));
}

// The word of a here-string ("<<< word") among the raw arguments, when it
// is the command's only input and plain text.
std::optional<std::string> hereStringWord(const std::vector<std::string>& raw) {
    std::optional<std::string> word;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::optional<int> span = CommandWord::redirectionSpan(raw[i]);
        if (!span) continue;
        const std::size_t digits = raw[i].find_first_not_of("0123456789");
        const std::string_view op = std::string_view(raw[i]).substr(digits);
        if (op.starts_with(">") || op.starts_with("&>") || (digits > 0 && raw[i].substr(0, digits) != "0")) {
            i += static_cast<std::size_t>(*span) - 1;
            continue;
        }
        if (!op.starts_with("<<<") || word) return std::nullopt;
        if (*span == 2) {
            if (i + 1 >= raw.size()) return std::nullopt;
            word = raw[++i];
        } else {
            word = std::string(op.substr(3));
        }
    }
    if (word && (word->find('$') != std::string::npos || word->find('`') != std::string::npos)) return std::nullopt;
    return word;
}

// `read` (zsh's and bash's options) and `vared` set the names they are given
// to text read at run time (a plain here-string's word when that is read).
bool readSetsForbidden(std::string_view word, const std::vector<std::string>& args,
                       const std::vector<std::string>& raw) {
    if (word == "vared") {
        std::vector<std::string_view> names;
        const std::size_t first = optionWords(args, "pPrRMmift", "", [](char, std::string_view) {});
        for (std::size_t i = first; i < args.size(); ++i) names.push_back(args[i]);
        return std::any_of(names.begin(), names.end(), [](std::string_view n) { return forbiddenTarget(n, {}); });
    }
    if (word != "read") return false;
    bool forbidden = false;
    // bash's "-a NAME" names an array; the other letters take a prompt, a
    // delimiter, a count, a time or a descriptor.
    std::vector<std::string> rest(args);
    std::size_t i = 0;
    while (i < rest.size()) {
        const std::string& arg = rest[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') break;
        const char last = arg.back();
        if (last == 'a' && i + 1 < rest.size()) {
            forbidden = forbidden || forbiddenTarget(rest[i + 1], std::nullopt);
            i += 2;
            continue;
        }
        if ((last == 'd' || last == 'i' || last == 'p' || last == 'N') && i + 1 < rest.size()) {
            i += 2;
            continue;
        }
        if ((last == 'n' || last == 't' || last == 'u' || last == 'k') && i + 1 < rest.size() &&
            isNumberLike(rest[i + 1])) {
            i += 2;
            continue;
        }
        ++i;
    }
    // One name takes the whole line read.
    const std::optional<std::string> line = rest.size() == i + 1 ? hereStringWord(raw) : std::nullopt;
    for (; i < rest.size() && !forbidden; ++i) {
        // zsh's "name?prompt".
        const std::string_view name = std::string_view(rest[i]).substr(0, rest[i].find('?'));
        forbidden = line ? forbiddenTarget(name, std::string_view(*line)) : forbiddenTarget(name, std::nullopt);
    }
    return forbidden;
}

// `print -v NAME` and `printf -v NAME` set NAME to what they would print.
// The value is read only where it is plain words (print without other
// options, printf with a format of no directive or escape and no
// arguments); any other is made at run time.
bool printSetsForbidden(std::string_view word, const std::vector<std::string>& args) {
    if (word != "print" && word != "printf") return false;
    std::optional<std::string_view> target;
    bool otherOption = false;
    const std::string_view withArgument = word == "print" ? "vfCu" : "v";
    std::size_t first = 0;
    for (; first < args.size(); ++first) {
        const std::string& arg = args[first];
        if (arg == "--") {
            ++first;
            break;
        }
        if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '+')) break;
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const char letter = arg[k];
            if (letter == 'v' && k + 1 < arg.size()) {
                target = std::string_view(arg).substr(k + 1);
                break;
            }
            if (withArgument.find(letter) != std::string_view::npos && k + 1 == arg.size()) {
                if (first + 1 < args.size()) {
                    ++first;
                    if (letter == 'v') target = args[first];
                }
                if (letter != 'v') otherOption = true;
                break;
            }
            if (letter != 'r' && letter != 'n' && letter != 'R') otherOption = true;
        }
    }
    if (!target) return false;
    if (*target != kTerminalName) return builtName(*target);
    std::vector<std::string> values(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
    const std::string value = joined(values, " ");
    if (otherOption || value.find('\\') != std::string::npos) return true;
    if (word == "printf" && (values.size() != 1 || value.find('%') != std::string::npos)) return true;
    return mayNameQuietTerminal(value);
}

// `for NAME in words` (zsh's "for NAME (words)" too, several names at once)
// and `select` set each name to each word in turn; without a list, to the
// arguments of the shell.
bool loopSetsForbidden(std::string_view word, const std::vector<std::string>& args) {
    if (word != "for" && word != "select" && word != "foreach") return false;
    std::size_t i = 0;
    bool terminal = false;
    for (; i < args.size() && args[i] != "in" && !args[i].starts_with('('); ++i) {
        if (args[i] == kTerminalName) terminal = true;
        if (args[i] == "do" || args[i] == "{" || args[i].starts_with("((")) return false;
    }
    if (!terminal) return false;
    if (i == args.size()) return true;
    if (args[i] == "in") ++i;
    for (; i < args.size() && args[i] != "do"; ++i) {
        std::string_view value = args[i];
        if (value.starts_with('(')) value.remove_prefix(1);
        const bool last = value.ends_with(')');
        if (last) value.remove_suffix(1);
        if (mayNameQuietTerminal(value)) return true;
        if (last) break;
    }
    return false;
}

// The arguments a command gets: redirections ("<<< $x", "> file", "2>&1")
// and their targets are the shell's.
std::vector<std::string> withoutRedirections(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (const std::optional<int> span = CommandWord::redirectionSpan(args[i])) {
            i += static_cast<std::size_t>(*span) - 1;
            continue;
        }
        out.push_back(args[i]);
    }
    return out;
}

bool isWrapperWord(std::string_view word) {
    return word == "builtin" || word == "command" || word == "noglob" || word == "nocorrect" || word == "exec" ||
           word == "env" || word == "sudo" || word == "nohup" || word == "nice" || word == "time";
}

// Assignment words where they assign: before the command word (past
// wrappers and their options), and every one after a declaration command
// (export, typeset ...). A word whose name is made at run time assigns
// after a declaration and in a text that eval reads ("$n=x", expanded
// before eval reads it); elsewhere it is a command word.
bool assignsForbidden(const std::vector<std::string>& words, bool evaluated) {
    bool declaration = false;
    for (const std::string& w : words) {
        const auto parts = assignmentParts(w);
        if (parts && (declaration || evaluated || !builtName(parts->first))) {
            if (forbiddenTarget(parts->first, parts->second)) return true;
            continue;
        }
        // An unquoted ")" in a word is a syntax error: nothing runs.
        if (w.find(')') != std::string::npos && w.find('(') == std::string::npos) return false;
        if (declaration) continue;
        const std::string name = CommandWord::programName(w);
        if (isDeclarationWord(name)) {
            declaration = true;
            continue;
        }
        if (!isWrapperWord(name) && !w.starts_with('-')) return false;
    }
    return false;
}

// zsh's assigning expansions "${NAME::=word}", "${NAME:=word}" and
// "${NAME=word}" (with flags; "(P)" names the variable through the value
// of NAME) outside single quotes in the command's text.
bool expansionAssignsForbidden(std::string_view text) {
    bool single = false;
    bool dquote = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (single) {
            if (c == '\'') single = false;
            continue;
        }
        if (c == '\\') {
            ++i;
            continue;
        }
        if (c == '\'' && !dquote) {
            single = true;
            continue;
        }
        if (c == '"') dquote = !dquote;
        if (c != '$' || i + 1 >= text.size() || text[i + 1] != '{') continue;
        std::size_t k = i + 2;
        bool indirect = false;
        if (k < text.size() && text[k] == '(') {
            const std::size_t close = text.find(')', k);
            if (close == std::string_view::npos) return false;
            indirect = text.substr(k, close - k).find('P') != std::string_view::npos;
            k = close + 1;
        }
        const std::size_t nameStart = k;
        while (k < text.size() && (text[k] == '_' || std::isalnum(static_cast<unsigned char>(text[k])))) ++k;
        const std::string_view name = text.substr(nameStart, k - nameStart);
        // Each character is looked at once: the walk goes on after the name
        // (flags and names hold no quote).
        i = k - 1;
        if (name.empty()) continue;
        std::size_t op = k;
        while (op < text.size() && text[op] == ':' && op < k + 2) ++op;
        if (op >= text.size() || text[op] != '=') continue;
        if (indirect) return true;
        if (name != kTerminalName) continue;
        // The value runs to the "}" that closes the form.
        std::size_t end = op + 1;
        for (int depth = 0; end < text.size(); ++end) {
            if (text[end] == '{') ++depth;
            if (text[end] == '}' && depth-- == 0) break;
        }
        const std::string value = withoutQuoting(text.substr(op + 1, end - op - 1));
        if (mayNameQuietTerminal(value)) return true;
        i = end;
    }
    return false;
}

// Whether the stage sets the terminal's name so that it may say
// WarpTerminal (a shell started later then loads no integration), or sets
// a variable whose name is made at run time (which can be one of the
// guard's own, such as the path of its checker), by any setter zsh has.
bool setsForbidden(std::string_view text, const PasteWorkBudget::Parsed& parsed, bool evaluated) {
    CommandWord::Command command{parsed.word, parsed.typed, withoutRedirections(parsed.args)};
    skipPrefixes(command);
    return assignsForbidden(withoutRedirections(parsed.words), evaluated) || readSetsForbidden(command.word, command.args, parsed.args) ||
           printSetsForbidden(command.word, command.args) || loopSetsForbidden(command.word, command.args) ||
           expansionAssignsForbidden(text);
}

// The text eval reads when the stage is an eval command: its arguments
// joined by blanks.
std::optional<std::string> evaluatedText(const PasteWorkBudget::Parsed& parsed) {
    CommandWord::Command command{parsed.word, parsed.typed, parsed.args};
    skipPrefixes(command);
    if (command.word != "eval") return std::nullopt;
    return joined(command.args, " ");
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

// Walks every command of the scan, and what each eval runs as the commands
// it reads (to a depth of four), until `hits(stage, parsed, depth)` says
// one is forbidden: that command's range is the hit.
template <typename Hits>
GuardTamperingOutcome walkCommands(const ShellScan& scan, PasteWorkBudget& budget, const Hits& hits, int depth = 0) {
    for (const auto& statement : scan.statements) {
        for (const ShellScan::Stage& stage : statement) {
            const PasteWorkBudget::Parsed* parsed = budget.parsed(stage);
            if (!parsed) return {.refused = true};
            const PasteHit::Range range{stage.range.lowerBound, stage.range.upperBound};
            if (const std::optional<std::string> inner = evaluatedText(*parsed); inner && depth < 4) {
                const GuardTamperingOutcome outcome =
                    walkCommands(ShellScan::scan(*inner, ShellScan::Options{}), budget, hits, depth + 1);
                if (outcome.refused) return outcome;
                if (outcome.hit) return {.hit = tamperingHit(range)};
                continue;
            }
            if (hits(stage, *parsed, depth)) return {.hit = tamperingHit(range)};
        }
    }
    return {};
}

// The shell's own switch-offs read as zsh reads the command: the line
// editor turned off, the shell replaced by a zsh that loads nothing.
GuardTamperingOutcome walkSwitchOffs(const ShellScan& scan, PasteWorkBudget& budget) {
    return walkCommands(scan, budget, [](const ShellScan::Stage&, const PasteWorkBudget::Parsed& parsed, int) {
        CommandWord::Command command{parsed.word, parsed.typed, parsed.args};
        skipPrefixes(command);
        return turnsLineEditorOff(command.word, command.args) || assignsLineEditorOff(parsed.words) ||
               setsHookArray(command.word, command.args) || assignsBuiltFunction(parsed.words) ||
               makesCommandKeymapMain(command.word, command.args) || execsBareShell(parsed);
    });
}

// The setters of zsh (assignment words, declarations, read, vared, print
// -v, printf -v, for, the assigning expansions, through eval) that give the
// terminal's name a value that may say WarpTerminal, or set a variable
// whose name is made at run time.
GuardTamperingOutcome walkSetters(const ShellScan& scan, PasteWorkBudget& budget) {
    return walkCommands(scan, budget, [](const ShellScan::Stage& stage, const PasteWorkBudget::Parsed& parsed,
                                         int depth) { return setsForbidden(stage.text, parsed, depth > 0); });
}

// Whether the text may hold such a setter: it names the terminal's
// variable, or holds an expansion and a setter's word.
bool maySetForbidden(std::string_view text) {
    const std::string lower = lowerForm(text);
    if (lower.find("term_program") != std::string::npos) return true;
    if (lower.find('$') == std::string::npos && lower.find('`') == std::string::npos) return false;
    for (std::string_view word : {"read", "vared", "print", "typeset", "declare", "export", "local", "readonly",
                                  "integer", "float", "${(", "eval"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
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
        // The rules are built on first use: most texts reach none of them.
        const RuleEngine::Search search =
            RuleEngine::search(candidate, RuleBook::tampering(), RuleScope::paste, tamperingSearchLimit);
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
    if (maySetForbidden(text)) {
        if (GuardTamperingOutcome outcome = walkSetters(scan, budget); outcome.hit || outcome.refused) return outcome;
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
