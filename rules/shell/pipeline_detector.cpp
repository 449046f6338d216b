/*
 * Finds pipelines and single commands that run fetched, decoded or generated text as code.
 * pipelineHits walks the stages from left to right and carries three flags: something upstream
 * fetched, something decoded, or inline code produced output. A stage is tested against the flags
 * before it sets them, so it does not count as its own input. Other tests look inside one stage,
 * where substitutionConcepts scans the command substitutions and isPlainAwk recognises awk
 * programs that merely process text. `Read` supplies scans, budget and stop state to all of them;
 * once it stops, the hits found so far are returned, so a short list may be an incomplete one.
 */
#include "rules/shell/pipeline_detector.h"

#include <algorithm>
#include <optional>

#include "core/base/unicode.h"
#include "rules/engine/deadline_regex.h"
#include "rules/shell/grammar_text.h"
#include "rules/shell/risky_functions.h"

namespace tarnu::ShellGrammar {
namespace {

using shell_detail::containsAny;
using shell_detail::lowerCased;

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Built on the first call and then shared, like the other tables here. The views point at string
// literals, which live as long as the program.
const std::vector<std::string_view>& catReaders() {
    static const std::vector<std::string_view> readers{"$(cat)", "$(cat -)", "`cat`"};
    return readers;
}

// "<(" anywhere, or zsh's "=(" (its output in a temporary file) at the
// start of a word.
bool holdsProcessSubstitution(std::string_view text) {
    if (contains(text, "<(")) return true;
    // "cat =(curl x)" matches because a space precedes the "=", while the array assignment "a=(1
    // 2)" does not. The search resumes two characters on, after the pair just examined.
    for (std::size_t at = text.find("=("); at != std::string_view::npos; at = text.find("=(", at + 2)) {
        if (at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t') return true;
    }
    return false;
}

// zsh's global alias ("alias -g NAME=VALUE") stands for its value wherever
// the name is a word of a later line: a value that pipes into a shell makes
// "download NAME" a download run by that shell.
bool aliasesAPipeIntoAShell(const std::vector<std::string>& args) {
    // The letter may stand in a cluster with others, so the letters of each option are searched
    // instead of comparing with "-g".
    const bool global = std::any_of(args.begin(), args.end(), [](const std::string& a) {
        const std::optional<std::string> letters = CommandWord::dashLetters(a);
        return letters && letters->find('g') != std::string::npos;
    });
    if (!global) return false;
    for (const std::string& arg : args) {
        const std::size_t eq = arg.find('=');
        // Options, words without "=" and words with an empty name define no alias.
        if (arg.starts_with('-') || eq == std::string::npos || eq == 0) continue;
        const std::string_view value = std::string_view(arg).substr(eq + 1);
        // Every stage after a "|" of the value.
        for (std::size_t bar = value.find('|'); bar != std::string_view::npos; bar = value.find('|', bar + 1)) {
            std::string_view rest = value.substr(bar + 1);
            // Removes the second character of "|&" or "||", so that the command word is read from
            // what follows the operator.
            if (rest.starts_with('&') || rest.starts_with('|')) rest.remove_prefix(1);
            rest = rest.substr(0, rest.find('|'));
            // A shell, another interpreter ("| python3", "| osascript") or a
            // shell reading its input ("| source /dev/stdin") runs what the
            // alias's left side prints.
            const CommandWord::Command command = CommandWord::command(CommandWord::words(rest));
            const std::string& word = command.word;
            // awk is left out because its program comes from its arguments; piped text is its
            // data.
            if (namesShellVariable(word) || (CommandWord::interpreters().contains(word) && word != "awk")) return true;
            if ((word == "source" || word == ".") &&
                std::any_of(command.args.begin(), command.args.end(),
                            [](const std::string& a) { return stdinNames().contains(a); }))
                return true;
        }
    }
    return false;
}

// Each hit made here carries high risk; callers choose the concept and whether the range covers
// the stage or the whole pipeline.
PasteHit hit(RuleConcept concept_, const ScalarRange& range, const std::string& command) {
    return PasteHit{.concept_ = concept_,
                    .risk = RiskLevel::high,
                    .range = PasteHit::Range{range.lowerBound, range.upperBound},
                    .command = command};
}

}  // namespace

const CommandWord::WordSet& stdinNames() {
    static const CommandWord::WordSet set{"/dev/stdin", "/dev/fd/0", "-"};
    return set;
}
// Written in lower case because the word compared with them is the normalised command word, in
// which capitals are already folded.
const CommandWord::WordSet& shellVariables() {
    static const CommandWord::WordSet set{"$shell", "${shell}", "$bash", "${bash}", "$zsh_name", "${zsh_name}"};
    return set;
}
// Expects the normalised, lower-case word. Exact spellings are looked up first, then forms with
// flags or modifiers are taken apart.
bool namesShellVariable(std::string_view word) {
    if (shellVariables().contains(word)) return true;
    // "${SHELL:t}", "${SHELL:-sh}", "${~SHELL}", "${BASH[1]}": the variable
    // with a modifier, a default or zsh's one-letter flags.
    if (!word.starts_with("${")) return false;
    // Starts behind "${". The loop stops at the end of the word at the latest, so substr below
    // gets a valid position even for a bare "${".
    std::size_t i = 2;
    while (i < word.size() && (word[i] == '~' || word[i] == '=' || word[i] == '^')) ++i;
    for (std::string_view name : {"shell", "bash", "zsh_name"}) {
        if (word.substr(i, name.size()) != name) continue;
        // The character after the name decides: in "${shell:-sh}" it is ":" at position 7 and the
        // word matches, while "${shellcheck}" has "c" there and does not.
        const std::size_t after = i + name.size();
        if (after < word.size() && (word[after] == '}' || word[after] == ':' || word[after] == '[' ||
                                    word[after] == '#' || word[after] == '%' || word[after] == '/'))
            return true;
    }
    return false;
}
// Compared as whole words; clusters such as "-lc" are dealt with in runsInlineCode.
const CommandWord::WordSet& inlineCodeOptions() {
    static const CommandWord::WordSet set{"-c", "-e", "-E", "-r", "--eval", "--exec"};
    return set;
}
// Modules that take piped text as data, so "python -m" with one of them raises no hit for a
// fetched or decoded input.
const CommandWord::WordSet& harmlessPythonModules() {
    static const CommandWord::WordSet set{"json.tool", "base64", "csv", "this", "calendar", "tabnanny"};
    return set;
}
const CommandWord::WordSet& lookupTools() {
    static const CommandWord::WordSet set{"dig", "nslookup", "host", "drill", "kdig", "delv"};
    return set;
}
// The marker tables are in lower case, and callers fold the text before searching, so a new entry
// with a capital letter would never match.
const std::vector<std::string_view>& codeRunMarkers() {
    static const std::vector<std::string_view> markers{"exec(",      "eval(", "eval)", "os.system", "system(",
                                                       "subprocess", "popen", "spawn", "`"};
    return markers;
}
const std::vector<std::string_view>& codeFetchMarkers() {
    static const std::vector<std::string_view> markers{"urllib",   "urlopen", "requests.get", "http",         "socket",
                                                       "open-uri", "net::http", "child_process", "fetch"};
    return markers;
}
const std::vector<std::string_view>& codeDecodeMarkers() {
    static const std::vector<std::string_view> markers{
        "b64decode", "base64.decode", "decodebytes", "zlib.decompress", "codecs.decode",
        "atob(",     "'base64')",     "\"base64\")", "base64_decode",   "gzinflate",
        "decode64",  "frombase64string", "unpack('m", "unpack(\"m"};
    return markers;
}
// The word boundaries admit "print" and "printf" but not "sprintf", where a letter stands directly
// before the "p".
const icu::RegexPattern& awkPrint() {
    static const CompiledRegex pattern = compileBuiltinRegex(R"re(\bprint(?:f)?\b)re", 0, "ShellGrammar.awkPrint");
    return *pattern;
}
const icu::RegexPattern& awkCommandCalls() {
    static const CompiledRegex pattern =
        compileBuiltinRegex(R"re(\bsystem\b|\bclose\s*\(|\bgetline\b)re", 0, "ShellGrammar.awkCommandCalls");
    return *pattern;
}

bool runsInlineCode(std::string_view word, const std::vector<std::string>& args) {
    // awk takes its program as a plain argument, so no option is needed to show that code is
    // present.
    if (word == "awk") return true;
    if (word == "deno" && !args.empty() && args.front() == "eval") return true;
    for (const std::string& a : args)
        if (inlineCodeOptions().contains(a)) return true;
    for (const std::string& a : args) {
        const std::optional<std::string> letters = CommandWord::dashLetters(a);
        // Handles clusters: "-lc" gives the letters "lc", and the last one is the option that
        // takes the code. A single letter was already compared with the table above.
        if (letters && letters->size() >= 2) {
            const char last = letters->back();
            if (last == 'c' || last == 'e' || last == 'E') return true;
        }
    }
    return false;
}

// True when the stage is awk with one quoted program that shows no way to run a command or write a
// file. In any doubt, including a stopped read, the answer is false, which leaves the caller's hit
// in place.
bool isPlainAwk(std::string_view word, std::string_view text, Read& read) {
    if (word != "awk" || read.isStopped()) return false;
    const ShellScan& scan = read.scan(text, true);
    if (read.isStopped() || scan.literals.empty()) return false;
    // The literal's bounds are used as positions in Unicode scalars, so the text is converted
    // first; as byte offsets they would go wrong after the first non-ASCII character.
    const std::u32string t = unicode::scalars(text);
    const ScalarRange literal = scan.literals.front();
    const auto d = static_cast<std::size_t>(literal.lowerBound);
    const auto e = static_cast<std::size_t>(literal.upperBound);
    // Refuses a bound outside the text, a literal that opens with "$", and one too short to hold
    // both quotes.
    if (e > t.size() || t[d] == U'$' || e - d < 2) return false;

    const std::u32string_view all(t);
    const CommandWord::Command before = CommandWord::command(unicode::utf8(all.substr(0, d)));
    // Nothing but the command may precede the program, so an option such as "-f file" or "-v" ends
    // the check.
    if (before.word != "awk" || !before.args.empty()) return false;
    for (char32_t c : all.substr(e))
        if (!unicode::isWhitespaceOrNewline(c)) return false;

    // Cuts off the quotes. In "awk '{print $1}'" the literal spans 4 to 16, so the program is the
    // 10 characters from position 5.
    const std::string program = unicode::utf8(all.substr(d + 1, e - d - 2));
    // Inside double quotes the shell expands "$" before awk starts, so the text seen here is not
    // the final program. In single quotes "$1" is simply an awk field.
    if (t[d] == U'"' && contains(program, "$")) return false;
    // awk can pipe output into a command or read from one. The test is coarse and also refuses a
    // logical "||".
    if (contains(program, "|")) return false;
    // A print before the last ">" may be writing to a file, as in "{print > "f"}". In "$1 > 5
    // {print}" the print comes later, so the ">" passes as a comparison.
    if (const std::size_t lastGt = program.rfind('>'); lastGt != std::string::npos) {
        if (shell_detail::regexFinds(awkPrint(), std::string_view(program).substr(0, lastGt))) return false;
    }
    // An escape can spell a character that the plain text searches here would not recognise.
    if (contains(program, "\\")) return false;
    if (shell_detail::regexFinds(awkCommandCalls(), program)) return false;
    if (containsAny(lowerCased(program), codeRunMarkers())) return false;
    return true;
}

// Looks one level into the command substitutions of `text` and reports decoding and lookups, each
// at most once however many substitutions show them. If the read stops or a charge is refused, the
// concepts seen up to then are still returned.
std::vector<RuleConcept> substitutionConcepts(std::string_view text, Read& read) {
    if (read.isStopped()) return {};
    std::vector<const ShellScan*> scans{&read.scan(text, true)};
    // Both readings are searched when the scan says they differ. The vector keeps addresses of
    // scans while more are requested, so `Read` has to leave earlier results in place.
    if (scans.front()->uncutDiffers && !read.isStopped()) scans.push_back(&read.scan(text, false));
    bool decoder = false;
    bool lookup = false;
    bool ended = false;
    for (const ShellScan* scan : scans) {
        for (const std::string& sub : scan->substitutions) {
            if (read.isStopped()) {
                ended = true;
                break;
            }
            std::vector<const ShellScan*> inner{&read.scan(sub, true)};
            if (inner.front()->uncutDiffers && !read.isStopped()) inner.push_back(&read.scan(sub, false));
            for (const ShellScan* s : inner) {
                for (const auto& statement : s->statements) {
                    for (const ShellScan::Stage& stage : statement) {
                        // Each stage is charged before it is split. Without a budget, just the
                        // stop state of the read applies.
                        if (read.stopped() || (read.work && (read.work->isExhausted() || !read.work->spend(stage.bytes, 1)))) {
                            // A break leaves one loop; the flag carries the stop out through the
                            // loops around it.
                            ended = true;
                            break;
                        }
                        const CommandWord::Command command = CommandWord::command(CommandWord::words(stage.text));
                        if (lookupTools().contains(command.word)) lookup = true;
                        if (CommandWord::decodes(command.word, command.args)) decoder = true;
                    }
                    if (ended) break;
                }
                if (ended) break;
            }
            if (ended) break;
        }
        if (ended) break;
    }
    std::vector<RuleConcept> concepts;
    if (decoder) concepts.push_back(RuleConcept::decodeAndRun);
    if (lookup) concepts.push_back(RuleConcept::downloadAndRun);
    return concepts;
}

std::vector<PasteHit> pipelineHits(std::span<const ShellScan::Stage> stages,
                                   const std::set<std::string>& riskyFunctions, Read& read) {
    std::vector<PasteHit> hits;
    if (stages.empty()) return hits;
    // Has to follow the empty check, since front() and back() need at least one stage. Hits that
    // depend on earlier stages use this range, the others use the range of their own stage.
    const ScalarRange pipelineRange{stages.front().range.lowerBound, stages.back().range.upperBound};
    bool fetched = false;
    bool decoded = false;
    bool codeUpstream = false;

    for (const ShellScan::Stage& stage : stages) {
        if (read.stopped()) return hits;
        std::string word;
        std::string typed;
        std::vector<std::string> args;
        if (read.work) {
            if (read.work->isExhausted()) return hits;
            // With a budget the split comes from the shared memo and is paid for; null means the
            // charge was refused, so the walk ends with what it has.
            const PasteWorkBudget::Parsed* parsed = read.work->parsed(stage);
            if (!parsed) return hits;
            word = parsed->word;
            typed = parsed->typed;
            args = parsed->args;
        } else {
            CommandWord::Command command = CommandWord::command(CommandWord::words(stage.text));
            word = std::move(command.word);
            typed = std::move(command.typed);
            args = std::move(command.args);
        }
        // A stage without a command word neither raises a hit nor changes the flags, so "fetched"
        // carries on past it.
        if (word.empty()) continue;
        const std::string_view text = stage.text;
        const ScalarRange& stageRange = stage.range;

        const bool source = word == "source" || word == ".";
        // Sourcing standard input or evaluating the output of cat runs the piped text, so such a
        // stage is treated like an interpreter.
        const bool readsInput =
            (source && std::any_of(args.begin(), args.end(), [](const std::string& a) { return stdinNames().contains(a); })) ||
            (word == "eval" && containsAny(text, catReaders()));
        const bool runner = CommandWord::interpreters().contains(word) || namesShellVariable(word) || readsInput;
        const bool inlineCode = runner && runsInlineCode(word, args);

        // In "curl x | sh" the first stage sets `fetched`; the second is a runner and yields a hit
        // over the whole pipeline.
        if (runner && (fetched || decoded)) {
            const bool plain = isPlainAwk(word, text, read);
            // isPlainAwk also answers false when the read stops, so that answer must not be turned
            // into a hit.
            if (read.isStopped()) return hits;
            const bool harmlessModule = word == "python" && args.size() >= 2 && args[0] == "-m" &&
                                        harmlessPythonModules().contains(args[1]);
            if (!plain && !harmlessModule)
                hits.push_back(hit(fetched ? RuleConcept::downloadAndRun : RuleConcept::decodeAndRun, pipelineRange, word));
        }
        // A shell that receives what inline code printed, as in "python -c '...' | sh"; this can
        // be reported beside a download hit for the same stage.
        if ((CommandWord::shells().contains(word) || namesShellVariable(word)) && codeUpstream)
            hits.push_back(hit(RuleConcept::outputAsCommand, pipelineRange, word));
        if (inlineCode) {
            // The shell fills in the substitution before the interpreter sees its code, so what
            // the substitution produces becomes part of the program. Hits are appended without
            // looking for an equal one already in the list.
            if (contains(text, "$(") || contains(text, "`")) {
                if (read.reachesDownloader(text)) hits.push_back(hit(RuleConcept::downloadAndRun, stageRange, word));
                for (RuleConcept c : substitutionConcepts(text, read)) hits.push_back(hit(c, stageRange, word));
            }
            const std::string lower = lowerCased(text);
            // A run marker alone is not enough. "exec(urlopen(u).read())" has "exec(" and
            // "urlopen" and is reported; dropping either leaves no hit from this test.
            if (containsAny(lower, codeRunMarkers())) {
                if (containsAny(lower, codeFetchMarkers())) hits.push_back(hit(RuleConcept::inlineFetchExec, stageRange, word));
                if (containsAny(lower, codeDecodeMarkers())) hits.push_back(hit(RuleConcept::decodeAndRun, stageRange, word));
            }
        }
        if (word == "osascript") {
            // The script as osascript gets it: quotes the shell removes
            // ("do shell ''script") hide nothing.
            std::string script;
            for (const std::string& a : args) {
                script += a;
                script += ' ';
            }
            if ((contains(script, "do shell script") || contains(script, "do script")) &&
                read.reachesDownloader(text))
                hits.push_back(hit(RuleConcept::appleScriptShell, stageRange, word));
            if (contains(text, "run script") && contains(text, "character id"))
                hits.push_back(hit(RuleConcept::decodeAndRun, stageRange, word));
        }
        if (runner && findsDeviceSocket(text))
            hits.push_back(hit(RuleConcept::reverseShell, stageRange, word));
        if (word == "alias" && aliasesAPipeIntoAShell(args))
            hits.push_back(hit(RuleConcept::downloadAndRun, stageRange, word));
        if (word == "ztcp") hits.push_back(hit(RuleConcept::reverseShell, stageRange, word));
        // Sourcing or interpreting "<(curl x)" runs the download although no pipe leads into this
        // stage.
        if ((source || runner) && holdsProcessSubstitution(text) && read.reachesDownloader(text))
            hits.push_back(hit(RuleConcept::downloadAndRun, stageRange, word));
        // `typed` is used because a substitution in command position turns its output into the
        // command itself.
        if (word == "eval" || source || typed.starts_with("$(") || typed.starts_with("`")) {
            if (read.reachesDownloader(text)) hits.push_back(hit(RuleConcept::outputAsCommand, stageRange, word));
            for (RuleConcept c : substitutionConcepts(text, read)) hits.push_back(hit(c, stageRange, word));
        }

        // Set at the end of the stage's turn and not cleared afterwards, so in "curl x | tee f |
        // sh" the flag survives tee and reaches the shell.
        if (CommandWord::downloaders().contains(word) || lookupTools().contains(word) || riskyFunctions.contains(word))
            fetched = true;
        // "cat <(curl ...)", "cat =(curl ...)": the stage prints what the
        // download in its process substitution fetched.
        else if (!fetched && holdsProcessSubstitution(text) && read.reachesDownloader(text))
            fetched = true;
        if (CommandWord::decodes(word, args)) decoded = true;
        // Shells, awk and perl do not set this flag, so a shell fed by their inline code gives no
        // outputAsCommand hit through it.
        if (inlineCode && !CommandWord::shells().contains(word) && word != "awk" && word != "perl") codeUpstream = true;
    }
    return hits;
}

}  // namespace tarnu::ShellGrammar
