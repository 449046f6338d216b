/*
 * Walks a scanned shell line stage by stage and records, per disguise concept, the command text
 * that gives it away. disguisedCommands seeds a table from the hits kept in Read, adds what each
 * stage shows, and holds a command whose variables are all quiet apart from the table.
 * disguiseHits then turns table and quiet command into hits, asking disguiseEscalates once about
 * the whole line, so that all hits share one risk. Work is paid from the budget in Read when there
 * is one. A refused charge ends the walk, and what was found up to then is still reported, with
 * workBudget as the reason.
 */
#include "rules/shell/disguised_commands.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/base/unicode.h"
#include "rules/engine/deadline_regex.h"
#include "rules/shell/grammar_text.h"
#include "rules/shell/pipeline_detector.h"
#include "rules/shell/variable_assignments.h"

namespace tarnu::ShellGrammar {
namespace {

using shell_detail::regexFinds;

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
std::int64_t byteCount(std::string_view s) { return static_cast<std::int64_t>(s.size()); }

// Counts without overlap, as each search resumes behind the last hit. The needle must not be
// empty, or the position would never advance.
std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

std::string replacedAll(std::string_view text, std::string_view needle, std::string_view replacement) {
    // An empty needle would match at the same place forever. It does occur: a "[[" test with
    // nothing between "=~" and "]]" gives an empty pattern.
    if (needle.empty()) return std::string(text);
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit = text.find(needle); hit != std::string_view::npos; hit = text.find(needle, at)) {
        out.append(text.substr(at, hit - at));
        out.append(replacement);
        at = hit + needle.size();
    }
    out.append(text.substr(at));
    return out;
}

// Trims Unicode white space and line breaks from both ends.
std::string_view trimmed(std::string_view text) { return unicode::trimWhitespace(text); }

// The text from its first non-white scalar.
std::string_view withoutLeadingWhitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const unicode::DecodedScalar d = unicode::decodeAt(text, begin);
        if (!unicode::isWhitespaceOrNewline(d.scalar)) break;
        begin += d.length;
    }
    return text.substr(begin);
}

// The text up to its first white scalar.
std::string_view firstToken(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size()) {
        const unicode::DecodedScalar d = unicode::decodeAt(text, end);
        if (unicode::isWhitespaceOrNewline(d.scalar)) break;
        end += d.length;
    }
    return text.substr(0, end);
}

// The command words of a stage, through the budget's stage memo when there
// is a budget; null when its charge is refused.
struct StageWords {
    // Filled only when there is no budget. The pointers below then point into this member, so a
    // filled StageWords must not be copied or moved; with a budget they point into the memo
    // instead.
    CommandWord::Command owned;
    const std::string* word = nullptr;
    const std::string* typed = nullptr;
    const std::vector<std::string>* args = nullptr;
};

// False means that the budget refused the stage. The pointers in `out` are then still null, so
// callers must leave before they read them.
bool stageWords(const ShellScan::Stage& stage, const std::shared_ptr<PasteWorkBudget>& work, StageWords& out) {
    if (work) {
        const PasteWorkBudget::Parsed* parsed = work->parsed(stage);
        if (!parsed) return false;
        out.word = &parsed->word;
        out.typed = &parsed->typed;
        out.args = &parsed->args;
        return true;
    }
    out.owned = CommandWord::command(CommandWord::words(stage.text));
    out.word = &out.owned.word;
    out.typed = &out.owned.typed;
    out.args = &out.owned.args;
    return true;
}

// A word with the bodies of its command substitutions ("$(...)", "`...`")
// left out; the quotes inside a body are those of the command it runs.
std::string withoutSubstitutions(std::string_view word) {
    if (!contains(word, "$(") && !contains(word, "`")) return std::string(word);
    std::string out;
    // Open parentheses of the current "$(" body. In "$(a $(b))c" the depth goes 1, 2, 1, 0 and
    // only "c" is kept.
    std::size_t depth = 0;
    bool backtick = false;
    char quote = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (depth > 0) {
            // A parenthesis in quotes does not count: in "$(echo ")")x" the quoted ")" leaves the
            // depth at 1, and the result is "x".
            if (quote != 0) {
                // A backslash escapes the next character in double quotes but is an ordinary
                // character in single quotes, so only the former skips one.
                if (c == '\\' && quote == '"') ++i;
                else if (c == quote) quote = 0;
            } else if (c == '\\') {
                ++i;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            }
            continue;
        }
        if (backtick) {
            if (c == '\\') ++i;
            else if (c == '`') backtick = false;
            continue;
        }
        // Sets the depth to 1 and steps over the "(", which would otherwise be counted a second
        // time by the branch above.
        if (c == '$' && i + 1 < word.size() && word[i + 1] == '(') {
            depth = 1;
            ++i;
            continue;
        }
        if (c == '`') {
            backtick = true;
            continue;
        }
        out += c;
    }
    return out;
}

// The hit carries the command text and no range, as the table keeps only texts.
PasteHit disguiseHit(RuleConcept concept_, RiskLevel risk, const std::string& command) {
    return PasteHit{.concept_ = concept_, .risk = risk, .range = std::nullopt, .command = command};
}

// Arguments that count as a sign that the command behind a variable may take code from elsewhere;
// see readsCode in disguisedCommands.
const std::vector<std::string_view>& codeReadingArguments() {
    static const std::vector<std::string_view> arguments{"-", "-p", "--print"};
    return arguments;
}

// Expansions that keep an echo or printf from counting as a plain message, because they can run
// something or build text. A bare "$NAME" is not among them.
const std::vector<std::string_view>& messageBreakers() {
    static const std::vector<std::string_view> breakers{"$(", "`", "${", "<(", ">(", "$(("};
    return breakers;
}

}  // namespace

// The decoders plus the commands that just print their arguments: inside a substitution, either
// kind can produce the real command word.
const CommandWord::WordSet& encoderWords() {
    static const CommandWord::WordSet set = [] {
        CommandWord::WordSet words = CommandWord::decoders();
        words.insert({"printf", "echo", "print"});
        return words;
    }();
    return set;
}
const CommandWord::WordSet& printers() {
    static const CommandWord::WordSet set{"echo", "printf", "print"};
    return set;
}
const CommandWord::WordSet& searchTools() {
    static const CommandWord::WordSet set{"grep", "egrep", "fgrep", "rg", "ag", "ack"};
    return set;
}
// Matches a backslash before "x", "u" or an octal digit. Common escapes such as "\n" or "\t" do
// not match, so a quoted string that holds only those is not reported.
const icu::RegexPattern& ansiCEscapePattern() {
    static const CompiledRegex pattern = compileBuiltinRegex(R"re(\\(x|u|[0-7]))re", 0, "ShellGrammar.ansiCEscape");
    return *pattern;
}
// Stricter than ansiCEscapePattern, since it is searched in the whole clean text: it wants two hex
// digits, as in "\x63", or three octal digits up to 377, as in "\143".
const icu::RegexPattern& escapedBytes() {
    static const CompiledRegex pattern =
        compileBuiltinRegex(R"re(\\x[0-9a-fA-F]{2}|\\[0-3][0-7]{2})re", 0, "ShellGrammar.escapedBytes");
    return *pattern;
}
// Constructs elsewhere on the line that could send a message somewhere other than standard error
// or change what a name or "$_" stands for. ">&2" and "> /dev/null" are let through by the
// lookahead. The possessive quantifiers matter there: with a plain "\s*" the match of ">
// /dev/null" could give back the space, and the lookahead would then see " " and accept.
const icu::RegexPattern& redirectionTricks() {
    static const CompiledRegex pattern = compileBuiltinRegex(
        R"re((?:[});]|\b(?:fi|done|esac))\s*+(?:[0-9&]*>|\|)|\bexec\b[^;\n]*>|>>?+\|?+\s*+(?!&[0-9-]|/dev/null\b)|\(\s*\)|\bfunction\s|\balias\b|\$(?:_(?!\w)|\{_\})|\bBASH_COMMAND\b)re",
        0, "ShellGrammar.redirectionTricks");
    return *pattern;
}

void prepareDisguises(const ShellScan& scan, Read& read) {
    if (read.preparedDisguises || read.isStopped()) return;
    read.preparedDisguises = true;
    read.hasDollar = contains(scan.input, "$");
    // The missing "}" in the second search is deliberate in effect: it also finds forms such as
    // "${IFS%?}". The reported text is "$IFS" whichever form was written.
    if (read.hasDollar && (contains(scan.input, "$IFS") || contains(scan.input, "${IFS")))
        read.rawDisguises = {disguiseHit(RuleConcept::ifsSpacing, RiskLevel::medium, "$IFS")};
}

ShellGrammarResult disguisedCommands(const ShellScan& scan, Read& read) {
    const std::shared_ptr<PasteWorkBudget>& work = read.work;
    prepareDisguises(scan, read);
    DisguiseTable table;
    // Only concept and text are taken over. The medium risk of a raw hit is dropped, because
    // disguiseHits sets one risk for the whole table.
    for (const PasteHit& hit : read.rawDisguises) {
        if (hit.command) table[hit.concept_] = *hit.command;
        else table.erase(hit.concept_);
    }
    const bool hasDollar = read.hasDollar;

    // The first command whose assigned variables are all quiet. It is no hit by itself;
    // disguiseHits reports it only if the rest of the line escalates.
    std::optional<std::string> quiet;
    // Verdicts per variable name, so that a variable used in several stages is judged once.
    std::unordered_map<std::string, bool> verdicts;
    AssignmentTables tables;
    bool stopped = false;

    for (const auto& statement : scan.statements) {
        for (std::size_t s = 0; s < statement.size() && !stopped; ++s) {
            const ShellScan::Stage& stage = statement[s];
            // Any stage but the first of its statement receives the output of the one before it.
            const bool fed = s > 0;
            if (read.isStopped()) {
                stopped = true;
                break;
            }
            StageWords words;
            if (!stageWords(stage, work, words)) {
                stopped = true;
                break;
            }
            const std::string typed = *words.typed;  // the memo may grow below
            const std::vector<std::string> args = *words.args;
            // A URL as command word is skipped before the glob check, since its "?" would
            // otherwise look like a pattern.
            if (typed.empty() || hasURLScheme(typed)) continue;

            // "[" and "[[" are test commands, although they hold a glob character.
            if (hasGlobCharacter(typed) && typed != "[" && typed != "[[") {
                // What a substitution runs is no part of the pattern.
                const std::string pattern = withoutSubstitutions(typed);
                // Braces count only together with a comma: "/usr/bin/{curl,wget}" is a pattern
                // command, "/usr/bin/{ls}" is not.
                if (pattern.find_first_of("?*[") != std::string::npos ||
                    (contains(pattern, "{") && contains(pattern, ",")))
                    table[RuleConcept::patternCommand] = typed;
            }

            if (startsWith(typed, "$(") || startsWith(typed, "`")) {
                const ShellScan& nested = read.scan(stage.text, true);
                if (read.isStopped()) {
                    stopped = true;
                    break;
                }
                if (!nested.substitutions.empty()) {
                    // Only the first substitution is judged. For "$(echo cu)rl" its command word
                    // is "echo", which encoderWords holds, so the typed word is recorded;
                    // "$(pwd)/x" gives "pwd" and is not.
                    const std::string& sub = nested.substitutions.front();
                    std::string word;
                    if (work) {
                        const PasteWorkBudget::Parsed* parsed = work->spendAndParse(sub);
                        if (!parsed) {
                            stopped = true;
                            break;
                        }
                        word = parsed->word;
                    } else {
                        word = CommandWord::command(CommandWord::words(sub)).word;
                    }
                    if (encoderWords().contains(word)) table[RuleConcept::encodedCommand] = typed;
                }
            }

            // Works on the stage text rather than on the parsed word, because the test needs the
            // "$'" and the backslashes as they were written. The text up to the first white space
            // is what gets reported.
            const std::string_view lead = withoutLeadingWhitespace(stage.text);
            if (startsWith(lead, "$'")) {
                const std::string_view token = firstToken(lead);
                if (regexFinds(ansiCEscapePattern(), token)) table[RuleConcept::encodedCommand] = std::string(token);
            }

            // The cheap tests come first, so that the assignment tables are consulted only for a
            // word that holds "$" and no "/". A word such as "$DIR/tool" ends here.
            if (!hasDollar || !contains(typed, "$") || contains(typed, "/")) continue;
            const AssignmentCounts& counts = tables.counts(scan, work);
            std::vector<std::string> names = variableNames(typed);
            // A name that the line never assigns hides nothing that can be judged: in "Y=1; $X a"
            // no name is left and the stage is passed over.
            std::erase_if(names, [&](const std::string& n) { return !counts.contains(n); });
            if (names.empty()) continue;

            // Whether the command may take code from a pipe, an inline argument, one of the
            // codeReadingArguments or a "<<" in its text. variableIsQuiet gets this flag, so the
            // same variable can be quiet in one stage and not in another.
            const bool readsCode =
                fed || runsInlineCode("", args) ||
                std::any_of(args.begin(), args.end(),
                            [](const std::string& a) {
                                const auto& code = codeReadingArguments();
                                return std::find(code.begin(), code.end(), a) != code.end();
                            }) ||
                contains(stage.text, "<<");
            bool allQuiet = true;
            for (const std::string& name : names) {
                // The verdict depends on readsCode, so the two cases need separate keys: "X" and
                // "X" followed by a NUL character, which no variable name can contain.
                const std::string key = readsCode ? name + '\0' : name;
                bool verdict;
                if (const auto known = verdicts.find(key); known != verdicts.end()) {
                    verdict = known->second;
                } else {
                    const Quietness q = variableIsQuiet(name, readsCode, scan, read, tables);
                    // A stop is no verdict and is not stored in the memo.
                    if (q == Quietness::stop) {
                        stopped = true;
                        break;
                    }
                    verdict = q == Quietness::quiet;
                    verdicts.emplace(key, verdict);
                }
                // One variable that is not quiet settles the command, so the remaining names are
                // not judged. A later stage overwrites the text recorded here.
                if (!verdict) {
                    table[RuleConcept::variableCommand] = typed;
                    allQuiet = false;
                    break;
                }
            }
            // Must come before the quiet check: after a stop allQuiet is still true, and an
            // unfinished command would pass for a quiet one.
            if (stopped) break;
            if (allQuiet && !quiet) quiet = typed;
        }
        if (stopped) break;
    }
    return disguiseHits(scan, read, std::move(table), quiet, stopped);
}

// With a variableCommand entry, or without a quiet command, the table alone decides. Otherwise the
// quiet command joins the table only if the line escalates: "X=/usr/bin/ls; $X -la" yields
// nothing, while the same command with a URL argument yields "$X" at high.
ShellGrammarResult disguiseHits(const ShellScan& scan, Read& read, DisguiseTable table,
                                const std::optional<std::string>& quiet, bool stopped) {
    const bool incomplete = stopped || read.isStopped();
    RiskLevel risk = RiskLevel::medium;
    if (!table.contains(RuleConcept::variableCommand) && quiet) {
        if (incomplete && table.empty()) return {.hits = {}, .incompleteReason = AnalysisIncomplete::Reason::workBudget};
        // The URL exemption for plain messages applies only if the quiet command is all there is;
        // any other entry makes every URL count. An incomplete pass never escalates, so its hits
        // stay at medium.
        if (!incomplete && disguiseEscalates(scan, read, table.empty())) {
            table[RuleConcept::variableCommand] = *quiet;
            risk = RiskLevel::high;
        }
    } else {
        if (table.empty()) {
            ShellGrammarResult none;
            if (incomplete) none.incompleteReason = AnalysisIncomplete::Reason::workBudget;
            return none;
        }
        if (!incomplete && disguiseEscalates(scan, read, false)) risk = RiskLevel::high;
    }

    ShellGrammarResult result;
    // This fixed list sets the order of the hits, not the key order of the map.
    for (RuleConcept c : {RuleConcept::variableCommand, RuleConcept::encodedCommand, RuleConcept::patternCommand,
                          RuleConcept::ifsSpacing}) {
        if (const auto entry = table.find(c); entry != table.end()) result.hits.push_back(disguiseHit(c, risk, entry->second));
    }
    // Asked again because disguiseEscalates spends from the same Read and may have stopped it
    // after `incomplete` was computed.
    if (stopped || read.isStopped()) result.incompleteReason = AnalysisIncomplete::Reason::workBudget;
    return result;
}

// A false can also mean that the budget ran out, so the caller has to check Read afterwards. The
// plain URL search runs first, and each charged step is paid before it starts.
bool disguiseEscalates(const ShellScan& scan, Read& read, bool onlyQuiet) {
    const std::string& clean = scan.clean;
    if (read.isStopped()) return false;
    if (contains(clean, "://")) {
        if (!onlyQuiet) return true;
        if (!urlsOnlyInMessages(scan, read.work)) return true;
    }
    if (read.isStopped() || !read.spend(byteCount(clean), 1)) return false;
    if (findsDeviceSocket(clean)) return true;
    // Search patterns are blanked first, so that "grep curl f" does not count as reaching a
    // downloader.
    const std::string withoutPatterns = cleanWithoutSearchPatterns(scan, read.work);
    if (read.isStopped()) return false;
    if (read.reachesDownloader(withoutPatterns)) return true;
    if (read.isStopped() || !read.spend(byteCount(clean), 1)) return false;
    if (regexFinds(escapedBytes(), clean)) return true;
    for (const auto& statement : scan.statements) {
        for (const ShellScan::Stage& stage : statement) {
            StageWords words;
            if (!stageWords(stage, read.work, words)) return false;
            if (CommandWord::decodes(*words.word, *words.args) || lookupTools().contains(*words.word)) return true;
        }
    }
    return false;
}

// Compares two counts: the "://" found in stages that pass as plain messages, and those in the
// clean text. Any stage with a URL that fails a test ends the check with false, as does a refused
// charge.
bool urlsOnlyInMessages(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work) {
    std::size_t counted = 0;
    for (const auto& statement : scan.statements) {
        for (const ShellScan::Stage& stage : statement) {
            if (!contains(stage.text, "://")) continue;
            // In a pipeline the message could be passed on to another command.
            if (statement.size() != 1) return false;
            const std::string_view t = trimmed(stage.text);
            if (!(startsWith(t, "echo ") || startsWith(t, "printf ")) || !endsWith(t, ">&2")) return false;
            if (std::count(t.begin(), t.end(), '>') != 1) return false;
            for (std::string_view breaker : messageBreakers())
                if (contains(t, breaker)) return false;
            StageWords words;
            if (!stageWords(stage, work, words)) return false;
            if (!printers().contains(*words.word)) return false;
            // "printf -v x" stores its text in a variable instead of writing it; the prefix test
            // also covers "-vx".
            for (const std::string& a : *words.args)
                if (startsWith(a, "-v")) return false;
            counted += occurrences(t, "://");
        }
    }
    const std::string& clean = scan.clean;
    // A difference means that some URL stands where no accepted stage accounts for it.
    if (occurrences(clean, "://") != counted) return false;
    if (work && !work->spend(byteCount(clean), 1)) return false;
    return !regexFinds(redirectionTricks(), clean);
}

std::string cleanWithoutSearchPatterns(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work) {
    std::string c = scan.clean;
    for (const auto& statement : scan.statements) {
        for (const ShellScan::Stage& stage : statement) {
            const std::string& g = stage.text;
            // A stage that runs something of its own stays whole, or blanking it would hide that
            // command from the downloader check.
            if (contains(g, "$(") || contains(g, "`") || contains(g, "<(")) continue;
            // A cheap substring test that saves parsing most stages. It may let too much through,
            // such as "grepx curl"; the comparison of the parsed word below decides.
            const bool mentionsTool = std::any_of(searchTools().begin(), searchTools().end(),
                                                  [&](const std::string& tool) { return contains(g, tool); });
            if (!contains(g, "=~") && !mentionsTool) continue;
            StageWords words;
            // When a charge is refused the full clean text is returned, dropping blanks already
            // made, so running out of budget never hides anything from the caller.
            if (!stageWords(stage, work, words)) return scan.clean;
            if (searchTools().contains(*words.word)) {
                if (work && !work->spend(byteCount(c), 1)) return scan.clean;
                c = replacedAll(c, g, " ");
            } else if (*words.word == "[[") {
                const std::size_t match = g.find("=~");
                const std::size_t close = g.rfind("]]");
                // The last condition keeps the length below from wrapping around when the last
                // "]]" stands before the end of "=~".
                if (match == std::string::npos || close == std::string::npos || close < match + 2) continue;
                // In "[[ $x =~ curl ]]" match is 6 and close is 14, so the pattern is the 6
                // characters " curl " from position 8, and the stage becomes "[[ $x =~ ]]".
                const std::string_view pattern = std::string_view(g).substr(match + 2, close - match - 2);
                if (work && !work->spend(byteCount(c), 1)) return scan.clean;
                c = replacedAll(c, g, replacedAll(g, pattern, " "));
            }
        }
    }
    return c;
}

bool hasURLScheme(std::string_view word) {
    if (!contains(word, ":")) return false;
    const std::size_t at = word.find("://");
    if (at == std::string_view::npos || at == 0) return false;
    return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(at), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
               c == '-';
    });
}

}  // namespace tarnu::ShellGrammar
