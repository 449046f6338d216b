/*
 * Turns one parsed pipeline stage into a Command record by comparing two views of it: the parsed
 * words and the lexical view, which knows what was quoted. Home references are rewritten first,
 * then the words are split around the command word with redirections taken out, and then wrappers,
 * xargs options and the file operands of dd and tee are read. A doubt does not end the work but
 * clears the supported flag, so callers still get a filled record. That flag is settled last,
 * because it depends on the complete list of writes and on the expanded tildes.
 */
#include "rules/cache-recovery/cache_command.h"

#include <algorithm>
#include <cstdint>

#include "rules/shell/command_word.h"
#include "rules/shell/variable_assignments.h"

namespace tarnu::CacheRecoveryAnalysis {
namespace {

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Lists descriptor and operator of each word that parses as a redirection, for example "2>" for
// "2>/dev/null". makeCommand compares the list with the operators the lexical view found; for echo
// ">" > f this gives two operators against one, which exposes the quoted word. The word at index
// skip is left out, and -1 leaves out none.
std::vector<std::string> redirectionOperators(const std::vector<std::string>& words, std::int64_t skip) {
    std::vector<std::string> operators;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (static_cast<std::int64_t>(i) == skip) continue;
        if (const std::optional<Redirection> r = parseRedirection(words[i])) operators.push_back(r->descriptor + r->operation);
    }
    return operators;
}

bool isDigits(std::string_view text) { return !text.empty() && !hasNonDigit(text); }

// The streams a redirection acts on.
bool onInput(const Redirection& r) { return r.descriptor.empty() || r.descriptor == "0"; }
// An empty descriptor passes both stream tests, so the operator's direction must be known before
// either is asked.
bool onOutput(const Redirection& r) { return r.descriptor.empty() || r.descriptor == "1"; }

// Called from left to right, so a later redirection of the same stream replaces an earlier one,
// while writes keeps each target: "> f >> g" ends with no output file but with f and g both
// written. The supported flag is only ever cleared here.
void applyRedirection(const Redirection& r, const std::string& target, Command& c, bool& supported) {
    const std::string& op = r.operation;
    if (op == "<") {
        if (onInput(r)) {
            c.replacesInput = true;
            c.input = target;
        }
    } else if (op == "<<" || op == "<<-" || op == "<<<" || op == "<&") {
        if (onInput(r)) {
            c.replacesInput = true;
            // These forms name no file to follow. An earlier "<" file is dropped too, yet the pipe
            // stays cut off.
            c.input.reset();
        }
    } else if (op == ">" || op == ">|") {
        // Recorded for any descriptor, since "2>" also overwrites its file; only standard output
        // changes where the stage's data goes.
        c.writes.push_back(target);
        if (onOutput(r)) {
            c.replacesOutput = true;
            c.output = target;
        }
    } else if (op == ">>") {
        c.writes.push_back(target);
        if (onOutput(r)) {
            c.replacesOutput = true;
            c.output.reset();
        }
    } else if (op == ">&") {
        // Digits or "-" duplicate or close a descriptor, as in ">&2", and write no file. Any other
        // target, as in ">&out.txt", is a file that takes more than one stream, which the record
        // cannot express.
        if (target.empty() || (hasNonDigit(target) && target != "-")) {
            c.writes.push_back(target);
            supported = false;
        } else if (onOutput(r)) {
            c.replacesOutput = true;
            c.output.reset();
        }
    } else {  // "<>", "&>", "&>>"
        c.writes.push_back(target);
        supported = false;
    }
}

}  // namespace

Command makeCommand(const PasteWorkBudget::Parsed& parsed, const Lexical& lexical) {
    Command c;
    const std::vector<std::string>& words = parsed.words;
    const auto n = static_cast<std::int64_t>(words.size());
    // The arguments are the tail of the words, so the command word stands just before them: "sudo
    // cmd x" has 3 words and 1 argument, hence k = 1. The result is negative when there are more
    // arguments than words or no words at all, which is why the arithmetic is signed.
    const std::int64_t k = n - static_cast<std::int64_t>(parsed.args.size()) - 1;
    const bool typedMatches = k >= 0 && parsed.typed == words[static_cast<std::size_t>(k)];

    // When the lexical view has no operators, the words are not compared, so a lone quoted ">"
    // stays an ordinary argument. Parentheses are accepted only if the whole stage is one command
    // substitution.
    bool supported = typedMatches &&
                     (lexical.operators.empty() || lexical.operators == redirectionOperators(words, k)) &&
                     !lexical.processSubstitution && (!lexical.parentheses || lexical.commandBody.has_value());

    // The rewritten list has the same length as the original, so k still points at the command
    // word.
    ExpandedWords expanded = expandTildes(words, lexical.homeWords, parsed.word == "dd");
    const bool parseRedirections = !lexical.operators.empty() && supported;
    std::vector<std::string> leading;
    std::vector<std::string> trailing;
    for (std::int64_t i = 0; i < n;) {
        if (i == k) {
            ++i;
            continue;
        }
        const std::string& w = expanded.words[static_cast<std::size_t>(i)];
        if (parseRedirections) {
            if (const std::optional<Redirection> r = parseRedirection(w)) {
                std::string target;
                // A count of 2 means the target is the next word. The command word is never taken
                // as a target; in that case, or at the end of the words as in "cmd >", the target
                // stays empty and the stage becomes unsupported.
                if (r->used == 2) {
                    if (i + 1 < n && i + 1 != k) target = expanded.words[static_cast<std::size_t>(i + 1)];
                } else {
                    target = r->attached;
                }
                if (target.empty()) supported = false;
                applyRedirection(*r, target, c, supported);
                i += r->used;
                continue;
            }
        }
        (i < k ? leading : trailing).push_back(w);
        ++i;
    }

    // Here k does not point at the command word, so the split by position means nothing and the
    // parsed arguments are used instead. The loop above applied no redirections, because supported
    // was already false. Input redirections are recorded again from the arguments; output ones are
    // only removed from them.
    if (!typedMatches) {
        trailing = parsed.args;
        if (!lexical.operators.empty() && redirectionOperators(parsed.args, -1) == lexical.operators) {
            trailing.clear();
            const std::vector<std::string>& args = parsed.args;
            for (std::size_t i = 0; i < args.size();) {
                const std::optional<Redirection> r = parseRedirection(args[i]);
                if (!r) {
                    trailing.push_back(args[i]);
                    ++i;
                    continue;
                }
                std::string target = r->attached;
                if (r->used == 2) target = i + 1 < args.size() ? args[i + 1] : std::string();
                if (onInput(*r) && startsWith(r->operation, "<")) {
                    c.replacesInput = true;
                    if (r->operation == "<" && !target.empty()) c.input = target;
                    else c.input.reset();
                }
                i += static_cast<std::size_t>(r->used);
            }
        }
    }

    std::vector<std::string> wrappers;
    for (const std::string& w : leading) {
        // Shell syntax, not a program, so neither word counts as a wrapper. Both must also be
        // visible words in the lexical view.
        if (w == "{" || w == "!") {
            if (!lexical.visibleWords.contains(w)) supported = false;
            continue;
        }
        if (ShellGrammar::isAssignmentWord(w)) c.assignments.push_back(w);
        else wrappers.push_back(w);
    }
    // The limit of 16 counts options and their values as well: "sudo -u root cmd" uses three. Only
    // the first word is looked up among the known runners.
    const bool wrappersUnderstood = supported && wrappers.size() <= 16 &&
                                    (wrappers.empty() || commandRunners().contains(CommandWord::programName(wrappers.front())));

    for (std::size_t i = 0; i < wrappers.size(); ++i) {
        // Takes the first xargs, wherever it stands among the wrappers, and treats everything from
        // there to the command word as its options. "sudo xargs -0 -n 1 sh" yields "-0", "-n" and
        // "1".
        if (CommandWord::programName(wrappers[i]) != "xargs") continue;
        const std::vector<std::string> options(wrappers.begin() + static_cast<std::ptrdiff_t>(i) + 1, wrappers.end());
        c.xargs = true;
        c.nul = std::find(options.begin(), options.end(), "-0") != options.end();
        c.xargsReads = xargsOptionsUnderstood(options);
        c.xargsReplace = xargsReplacement(options);
        break;
    }

    // Both programs name their files as arguments, so no redirection has recorded them. This must
    // come before the arguments are moved into the record.
    if (parsed.word == "dd") {
        if (const std::optional<std::string> of = ddOutput(trailing)) c.writes.push_back(*of);
    } else if (parsed.word == "tee") {
        if (const auto targets = teeTargets(trailing)) c.writes.insert(c.writes.end(), targets->begin(), targets->end());
    }

    c.word = parsed.word;
    c.typed = k >= 0 && k < n ? expanded.words[static_cast<std::size_t>(k)] : parsed.typed;
    c.args = std::move(trailing);
    c.expandedTildes = std::move(expanded.expanded);
    c.commandBody = lexical.commandBody;
    // isUsable reads expandedTildes from the record, so that field must be filled before this
    // test. One unusable target, such as "a/../b" or a quoted "~/x", makes the whole stage
    // unsupported.
    c.supported = wrappersUnderstood && std::all_of(c.writes.begin(), c.writes.end(), [&](const std::string& w) {
                      return w == "/dev/null" || isUsable(w, c);
                  });
    return c;
}

ExpandedWords expandTildes(const std::vector<std::string>& words,
                           const std::optional<std::vector<std::string>>& homeWords, bool dd) {
    ExpandedWords out{.words = words, .expanded = {}};
    if (!homeWords || homeWords->size() != words.size()) return out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The home words must equal the plain words once the \x01 marks are removed. This is
        // checked for the whole list before anything is rewritten, so a mismatch returns the words
        // untouched and never half expanded.
        std::string plain = (*homeWords)[i];
        std::erase(plain, '\x01');
        if (plain != words[i]) return out;
    }

    std::set<std::string, std::less<>> quoted;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        const std::string& h = (*homeWords)[i];
        std::string prefix;
        bool ddOperand = false;
        if (dd && (startsWith(w, "if=") || startsWith(w, "of="))) {
            prefix = w.substr(0, 3);
            ddOperand = true;
        } else if (const std::optional<Redirection> r = parseRedirection(w); r && r->used == 1) {
            prefix = r->descriptor + r->operation;
        }
        // Both views are cut after the prefix, so the mark is expected right behind it. For
        // ">$HOME/z" the prefix is ">", m starts with the mark, and dropping the 6 characters of
        // "$HOME/" from p leaves "z", which becomes "~/z".
        const std::string_view m = std::string_view(h).substr(std::min(prefix.size(), h.size()));
        const std::string_view p = std::string_view(w).substr(prefix.size());
        std::optional<std::string> operand;
        // A marked tilde directly after "if=" or "of=" is not counted as expanded; a home variable
        // in the same place is.
        if (startsWith(m, "\x01~/") && !ddOperand) operand = std::string(p);
        else if (startsWith(m, "\x01$HOME/")) operand = "~/" + std::string(p.substr(std::min<std::size_t>(6, p.size())));
        else if (startsWith(m, "\x01${HOME}/")) operand = "~/" + std::string(p.substr(std::min<std::size_t>(8, p.size())));
        if (operand) {
            out.words[i] = prefix + *operand;
            out.expanded.insert(*operand);
        } else if (startsWith(p, "~/")) {
            quoted.insert(std::string(p));
        }
    }
    // Done after the loop because the quoted and the live form may come in either order. The
    // record keeps only text, so it could not tell the two apart later.
    for (const std::string& q : quoted) out.expanded.erase(q);
    return out;
}

std::optional<std::string> ddOutput(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (startsWith(a, "of=")) return a.substr(3);
    return std::nullopt;
}

std::optional<std::vector<std::string>> teeTargets(const std::vector<std::string>& args) {
    std::vector<std::string> targets;
    for (const std::string& a : args) {
        if (a == "--") continue;
        if (startsWith(a, "-")) return std::nullopt;
        targets.push_back(a);
    }
    // One target without a normalised path discards the whole list, so callers never see a partial
    // one.
    for (const std::string& t : targets)
        if (!normalizedPath(t)) return std::nullopt;
    return targets;
}

// Accepts bare flags and counted options in both spellings, "-n 1" and "-n1". Replacement options
// are in neither set, so "-I{}" makes this false even though xargsReplacement reads it.
bool xargsOptionsUnderstood(const std::vector<std::string>& options) {
    static const WordSet flags{"-0", "-r", "-t", "-x", "-o"};
    static const WordSet counted{"-n", "-L", "-P", "-s"};
    for (std::size_t i = 0; i < options.size();) {
        const std::string& o = options[i];
        if (flags.contains(o)) {
            i += 1;
        } else if (counted.contains(o) && i + 1 < options.size() && isDigits(options[i + 1])) {
            i += 2;
        } else if (o.size() > 2 && counted.contains(std::string_view(o).substr(0, 2)) && isDigits(std::string_view(o).substr(2))) {
            i += 1;
        } else {
            return false;
        }
    }
    return true;
}

// The first "-I" or "-J" decides: "-J%" followed by "-I X" gives "%". One that ends the list has
// no value and gives nothing.
std::optional<std::string> xargsReplacement(const std::vector<std::string>& options) {
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string& o = options[i];
        if (o == "-I" || o == "-J") {
            if (i + 1 < options.size()) return options[i + 1];
            return std::nullopt;
        }
        if (o.size() > 2 && (startsWith(o, "-I") || startsWith(o, "-J"))) return o.substr(2);
    }
    return std::nullopt;
}

bool isUsable(std::string_view path, const Command& command) {
    // A tilde the shell does not expand names a directory literally called "~", not the home
    // directory.
    if (startsWith(path, "~/") && !command.expandedTildes.contains(path)) return false;
    return normalizedPath(path).has_value();
}

}  // namespace tarnu::CacheRecoveryAnalysis
