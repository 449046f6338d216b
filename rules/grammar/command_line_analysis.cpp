/*
 * Turns a scanned shell text into hits, each with a concept and a risk. analyze() judges the
 * pipelines one by one, then the text as a whole, then asks the cache recovery analysis, and
 * appends each stage's hits in that order. The stages share one Read, which carries the work
 * budget. Once that budget runs out, the hits found so far are returned with the reason
 * workBudget. runsTarget() and runsFromVolume() also answer false when the budget refuses them, so
 * a caller has to ask read.isStopped() before it relies on a false.
 */
#include "rules/grammar/command_line_analysis.h"

#include <algorithm>
#include <memory>
#include <set>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "core/base/text_units.h"
#include "core/base/unicode.h"
#include "rules/cache-recovery/cache_recovery_analysis.h"
#include "rules/engine/deadline_regex.h"
#include "rules/shell/command_word.h"
#include "rules/shell/disguised_commands.h"
#include "rules/shell/file_writes.h"
#include "rules/shell/grammar_text.h"
#include "rules/shell/pipeline_detector.h"
#include "rules/shell/risky_functions.h"

namespace tarnu::ShellGrammar {
namespace {

using shell_detail::regexFinds;

// A runner word right after "." is a file's extension ("install.sh"), not a
// program: without the look-behind, saving a script under its own name
// ("curl -o install.sh https://host/install.sh") would read as running it.
constexpr std::string_view kRunnerPattern =
    R"re((?<!\.)\b(sh|bash|zsh|dash|osascript|python[0-9.]*|perl|ruby|node|open|installer)\s)re";
// Lead of the search in runsFromVolume(), joined there to kVolumePattern: "cp -R
// /Volumes/App/App.app /Applications" matches, with " -R" taken by the gap between them.
constexpr std::string_view kCopyPattern = R"re(\b(open|installer|cp|ditto)\b)re";
// The white space in front is required, so "/Volumes/" in the middle of a longer path does not
// count; one opening quote may stand between.
constexpr std::string_view kVolumePattern = R"re(\s["']?/Volumes/)re";
constexpr std::string_view kLineGap = ".*";
// Stops at ";" and "|", so that a word of the next command is not taken for an operand of this
// one. It does cross "&" and line feeds, which kLineGap's "." does not do for line feeds.
constexpr std::string_view kCommandGap = "[^;|]*";
constexpr std::string_view kStagingPlaces[] = {"http://", "https://", "/tmp/", "/var/folders/"};
// Every match of downloadOutput() and of decodeOutput() begins with one of the
// command names of its leading alternation, matched case-sensitively; each
// name holds one of these words ("nscurl" holds "curl", "gunzip" and
// "bunzip2" hold "unzip"). A text without any of them has no match, and its
// search is skipped before the pattern is compiled.
constexpr std::string_view kDownloadOutputWords[] = {"curl", "wget", "fetch", "aria2c"};
constexpr std::string_view kDecodeOutputWords[] = {"base64", "openssl", "xxd",  "uudecode", "unzip",
                                                   "gzip",   "zcat",    "unxz", "zstd"};

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }
template <std::size_t N>
bool containsAnyOf(std::string_view text, const std::string_view (&needles)[N]) {
    return std::any_of(std::begin(needles), std::end(needles), [&](std::string_view n) { return contains(text, n); });
}
std::int64_t byteCount(std::string_view s) { return static_cast<std::int64_t>(s.size()); }

// Offsets a matcher reports on the result count UTF-16 units, not bytes of `text`, so they must
// not be used to cut the UTF-8 string.
icu::UnicodeString utf16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// A hit about the text as a whole: it has no range, unlike those of runHit().
PasteHit lineHit(RuleConcept concept_, RiskLevel risk, std::optional<std::string> command = std::nullopt) {
    return PasteHit{.concept_ = concept_, .risk = risk, .range = std::nullopt, .command = std::move(command)};
}

// A half-open run of Unicode scalars of the input.
struct ScalarRun {
    Scalars begin;
    Scalars end;
};

PasteHit runHit(RuleConcept concept_, const ScalarRun& run) {
    return PasteHit{.concept_ = concept_,
                    .risk = RiskLevel::medium,
                    .range = PasteHit::Range{run.begin.value, run.end.value},
                    .command = std::nullopt};
}

// Zero-width spaces and joiners, the bidirectional embeddings, overrides and isolates, the word
// joiner and the byte order mark: characters that change what is read without showing themselves.
bool isInvisible(char32_t c) {
    return c == 0x180E || (c >= 0x200B && c <= 0x200D) || (c >= 0x202A && c <= 0x202F) || c == 0x2060 ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}
// Tab, line feed and carriage return are left out because ordinary pasted text holds them. Escape
// (0x1B), delete and the range 0x80 to 0x9F count.
bool isControl(char32_t c) { return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0x7F && c <= 0x9F); }

// The first run of scalars of one kind.
template <typename Test>
std::optional<ScalarRun> firstRun(const std::u32string& scalars, Test test) {
    // The end is one past the last scalar of the run: for "a", U+200B, U+200B, "b" and isInvisible
    // the answer is {1, 3}. Later runs are not looked for.
    std::size_t i = 0;
    while (i < scalars.size() && !test(scalars[i])) ++i;
    if (i == scalars.size()) return std::nullopt;
    std::size_t j = i;
    while (j < scalars.size() && test(scalars[j])) ++j;
    return ScalarRun{Scalars(static_cast<std::int64_t>(i)), Scalars(static_cast<std::int64_t>(j))};
}

// The typed command word of a stage; false when the budget refused it.
bool typedWord(const ShellScan::Stage& stage, const std::shared_ptr<PasteWorkBudget>& work, std::string& typed) {
    if (work) {
        const PasteWorkBudget::Parsed* parsed = work->parsed(stage);
        // On a refusal `typed` is left as it was, so the caller must not read it.
        if (!parsed) return false;
        typed = parsed->typed;
        return true;
    }
    typed = CommandWord::command(CommandWord::words(stage.text)).typed;
    return true;
}

// The command of a stage; false when the budget refused the parse.
bool stageCommand(const ShellScan::Stage& stage, const std::shared_ptr<PasteWorkBudget>& work,
                  CommandWord::Command& command) {
    if (work) {
        const PasteWorkBudget::Parsed* parsed = work->parsed(stage);
        if (!parsed) return false;
        // Filled by position: word, typed, args. The order has to follow the members of
        // CommandWord::Command.
        command = CommandWord::Command{parsed->word, parsed->typed, parsed->args};
        return true;
    }
    command = CommandWord::command(CommandWord::words(stage.text));
    return true;
}

// The walk of pushedOutOfView over one character.
struct BlankCounts {
    // Blanks since the last line feed or visible character.
    int spaces = 0;
    // Line feeds since the last visible character. Blanks between them do not reset the count, so
    // lines holding nothing but spaces add up.
    int lineFeeds = 0;

    // True when the walk ends with the answer true.
    bool step(std::string_view character, char32_t first) {
        if (character == " " || character == "\t") {
            ++spaces;
        } else if (character == "\n") {
            // The blanks start again on each line, so the indentation of several short lines does
            // not sum up to 40.
            ++lineFeeds;
            spaces = 0;
        } else if (unicode::isWhitespaceOrNewline(first)) {
            spaces = lineFeeds = 0;
        } else {
            // The answer comes at a visible character, when something really stands behind the
            // gap: 40 spaces and then "x" give true, 39 do not, and blanks at the end of the text
            // give nothing.
            if (spaces >= 40 || lineFeeds >= 6) return true;
            spaces = lineFeeds = 0;
        }
        return false;
    }
};

}  // namespace

const icu::RegexPattern& downloadOutput() {
    static const CompiledRegex pattern = compileBuiltinRegex(
        R"re(\b(curl|wget|fetch|nscurl|aria2c)\b(?:(?!\b(?:curl|wget|fetch|nscurl|aria2c)\b)[^;|])*?(\s(-[a-zA-Z]*[oO]|--output-document|--output)[\s=]*|(?<![=-])>(?:>?[|!]?|&(?!\s*[0-9-](?:[\s;|&)]|$)))\s*)([^\s;|&]+))re",
        0, "ShellGrammar.downloadOutput");
    return *pattern;
}

// Built like downloadOutput(), with the target in group 4 as well, since outputTarget() serves
// both. In "base64 -d a.txt > x.sh" group 4 is "x.sh".
const icu::RegexPattern& decodeOutput() {
    static const CompiledRegex pattern = compileBuiltinRegex(
        R"re(\b(base64|openssl|xxd|uudecode|gunzip|gzip|zcat|bunzip2|unxz|zstd)\b(?:(?!\b(?:base64|openssl|xxd|uudecode|gunzip|gzip|zcat|bunzip2|unxz|zstd)\b)[^;|])*?(\s(-o|--output)[\s=]*|(?<![=-])>(?:>?[|!]?|&(?!\s*[0-9-](?:[\s;|&)]|$)))\s*)([^\s;|&]+))re",
        0, "ShellGrammar.decodeOutput");
    return *pattern;
}

ShellGrammarResult analyze(const ShellScan& scan) { return analyze(scan, nullptr); }

// Drops the incomplete reason: an empty list may also mean that the scan was limited and nothing
// was judged. A caller who must tell the two apart uses analyze().
std::vector<PasteHit> hits(const ShellScan& scan) { return analyze(scan).hits; }

ShellGrammarResult analyze(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work) {
    // Nothing is judged on a limited projection. The reason, not the empty list, tells the caller
    // so.
    if (scan.projectionLimited) return {.hits = {}, .incompleteReason = AnalysisIncomplete::Reason::workBudget};
    Read read(work);
    if (!work) prepareDisguises(scan, read);
    // Gathered from the whole scan before the first pipeline is judged, so that pipelineHits()
    // gets the full set of names wherever a definition stands.
    const std::set<std::string> riskyFunctions = riskyFunctionNames(scan, read);

    ShellGrammarResult result;
    for (const auto& pipeline : scan.pipelines) {
        if (read.isStopped()) break;
        std::vector<PasteHit> found = pipelineHits(pipeline, riskyFunctions, read);
        result.hits.insert(result.hits.end(), found.begin(), found.end());
    }
    if (read.isStopped()) {
        // wholeLineHits() does not run on this path, so the disguises `read` holds are added here
        // to keep them in the answer.
        result.hits.insert(result.hits.end(), read.rawDisguises.begin(), read.rawDisguises.end());
        result.incompleteReason = AnalysisIncomplete::Reason::workBudget;
        return result;
    }

    ShellGrammarResult whole = wholeLineHits(scan, read);
    // Appended before the reason is looked at, so a pass that stopped halfway still hands over
    // what it found.
    result.hits.insert(result.hits.end(), whole.hits.begin(), whole.hits.end());
    if (whole.incompleteReason) {
        result.incompleteReason = whole.incompleteReason;
        return result;
    }
    ShellGrammarResult cache = CacheRecoveryAnalysis::analyze(scan, work);
    result.hits.insert(result.hits.end(), cache.hits.begin(), cache.hits.end());
    result.incompleteReason = cache.incompleteReason;
    return result;
}

// Starts from the result of disguisedCommands() and adds to its hits. Each early return keeps the
// hits gathered up to that point.
ShellGrammarResult wholeLineHits(const ShellScan& scan, Read& read) {
    ShellGrammarResult result = disguisedCommands(scan, read);
    if (result.incompleteReason) return result;
    auto stopped = [&] {
        result.incompleteReason = AnalysisIncomplete::Reason::workBudget;
        return result;
    };
    if (read.isStopped()) return stopped();
    std::vector<PasteHit>& hits = result.hits;
    const std::string& clean = scan.clean;

    if (findsDeviceSocket(scan.unquoted)) hits.push_back(lineHit(RuleConcept::reverseShell, RiskLevel::high));

    // The plain substring test comes first, so a text without "hdiutil" costs no regex. "attach"
    // must follow on the same line, while the staging place may stand anywhere in the text.
    if (contains(clean, "hdiutil") && lineHas(R"re(hdiutil\b)re", kLineGap, R"re(\battach\b)re", clean) &&
        std::any_of(std::begin(kStagingPlaces), std::end(kStagingPlaces),
                    [&](std::string_view place) { return contains(clean, place); })) {
        const bool fromVolume = runsFromVolume(scan, read.work);
        // A false from runsFromVolume() may be a refusal; without this test it would be reported
        // as a finished medium hit.
        if (read.isStopped()) return stopped();
        const bool high = fromVolume && read.reachesDownloader(clean);
        hits.push_back(lineHit(RuleConcept::mountsImage, high ? RiskLevel::high : RiskLevel::medium, "hdiutil"));
    }

    // Both output patterns need a ">" or an option with an "o" in it, so a false here rules out
    // both searches at once.
    const bool namesOutput = mayNameOutput(clean);
    std::optional<OutputTarget> downloaded =
        namesOutput && containsAnyOf(clean, kDownloadOutputWords) ? outputTarget(downloadOutput(), clean) : std::nullopt;
    if (!downloaded && namesOutput && clean.find_first_of("'\"") != std::string::npos) {
        // A downloader split by quotes ("c\"u\"rl", "c''url") is still that
        // downloader: the text is read once more with its quotes removed.
        std::string unquoted;
        unquoted.reserve(clean.size());
        for (char c : clean)
            if (c != '\'' && c != '"') unquoted += c;
        // The second search reads up to the whole text again, so it is paid for before it starts.
        if (!read.spend(static_cast<std::int64_t>(clean.size()), 1)) return stopped();
        if (containsAnyOf(unquoted, kDownloadOutputWords)) downloaded = outputTarget(downloadOutput(), unquoted);
    }
    if (const std::optional<OutputTarget> target = downloaded) {
        const bool runs = runsTarget(scan, target->path, target->name, read.work);
        if (read.isStopped()) return stopped();
        // A download written into a start-up file runs in every new shell.
        if (runs || isShellStartupFile(target->path))
            hits.push_back(lineHit(RuleConcept::splitDownloadRun, RiskLevel::high));
        else if (lineHas("chmod", kLineGap, escapeRegex(target->name), clean))
            hits.push_back(lineHit(RuleConcept::splitDownloadRun, RiskLevel::medium));
    }

    if (const std::optional<OutputTarget> target = namesOutput && containsAnyOf(clean, kDecodeOutputWords)
                                                       ? outputTarget(decodeOutput(), clean)
                                                       : std::nullopt) {
        // A refusal reads as false here and adds no hit; the stop test below the block then
        // reports it.
        if (runsTarget(scan, target->path, target->name, read.work))
            hits.push_back(lineHit(RuleConcept::decodeAndRun, RiskLevel::high));
    }

    if (read.isStopped()) return stopped();
    std::vector<PasteHit> shape = textShapeHits(scan);
    hits.insert(hits.end(), shape.begin(), shape.end());
    return result;
}

// Whether `lead`, `gap` and `then` match in a row, found without trying every lead. When the whole
// fails at one lead, a later lead inside the same gap fails too, since the first gap already
// reached all that the later one could. The search therefore goes on at the gap's end. In "cp a cp
// b cp c; cp /Volumes/x" the lead at 0 fails, its gap ends at 14, and the next lead tried is the
// one at 16. This holds for a greedy gap that repeats one character class, as both gap constants
// do.
bool lineHas(std::string_view lead, std::string_view gap, std::string_view then, std::string_view text) {
    const std::string leadGap = std::string(lead) + std::string(gap);
    const std::string whole = leadGap + std::string(then);
    const auto first = compileRegex(lead, 0);
    const auto partial = compileRegex(leadGap, 0);
    const auto full = compileRegex(whole, 0);
    // A pattern that does not compile counts as no match.
    if (!first || !partial || !full) return false;

    const icu::UnicodeString u = utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> leadMatcher((*first)->matcher(u, status));
    std::unique_ptr<icu::RegexMatcher> gapMatcher((*partial)->matcher(u, status));
    std::unique_ptr<icu::RegexMatcher> fullMatcher((*full)->matcher(u, status));
    if (U_FAILURE(status)) return false;
    // Anchored at a match of the lead, but seeing the text around it, so
    // that "\b" and look-behinds work as in a search over the whole text.
    auto anchoredEnd = [&](icu::RegexMatcher& m, int64_t start) -> std::optional<int64_t> {
        m.region(start, u.length(), status);
        m.useTransparentBounds(true).useAnchoringBounds(false);
        if (U_FAILURE(status) || !m.lookingAt(status) || U_FAILURE(status)) return std::nullopt;
        return m.end64(status);
    };

    int64_t p = 0;
    while (p <= u.length()) {
        // find(p) starts at p but keeps the whole text in view, so the look-behind of
        // kRunnerPattern still sees the character before p.
        if (!leadMatcher->find(p, status) || U_FAILURE(status)) return false;
        const int64_t start = leadMatcher->start64(status);
        if (anchoredEnd(*fullMatcher, start)) return true;
        const std::optional<int64_t> end = anchoredEnd(*gapMatcher, start);
        // Without progress past p the loop would search the same place for ever, as it could with
        // a lead that matches nothing.
        if (!end || *end <= p) return false;
        p = *end;
    }
    return false;
}

// A cheap necessary test, not an answer: it may be true for a word such as "foo-bold", which costs
// one search, but a false has to mean that neither output pattern can match.
bool mayNameOutput(std::string_view text) {
    if (contains(text, ">")) return true;
    auto isAsciiLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (std::size_t dash = text.find('-'); dash != std::string_view::npos; dash = text.find('-', dash + 1)) {
        // Reads the letters right after the dash: "-fsSLo" is found at its last letter. In
        // "--output" the first dash is followed by no letter and the second finds the "o".
        for (std::size_t i = dash + 1; i < text.size() && isAsciiLetter(text[i]); ++i)
            if (text[i] == 'o' || text[i] == 'O') return true;
    }
    return false;
}

std::optional<OutputTarget> outputTarget(const icu::RegexPattern& pattern, std::string_view text) {
    const icu::UnicodeString u = utf16(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(u, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    if (matcher->start(4, status) < 0 || U_FAILURE(status)) return std::nullopt;
    std::string t;
    matcher->group(4, status).toUTF8String(t);
    if (U_FAILURE(status)) return std::nullopt;

    const std::size_t begin = t.find_first_not_of("\"'");
    // A target made of nothing but quotes names no file.
    if (begin == std::string::npos) return std::nullopt;
    t = t.substr(begin, t.find_last_not_of("\"'") - begin + 1);
    std::string last;
    std::size_t at = 0;
    while (at <= t.size()) {
        std::size_t end = t.find('/', at);
        if (end == std::string::npos) end = t.size();
        // Empty components are passed over, so "/tmp/x/" gives "x".
        if (end > at) last = t.substr(at, end - at);
        at = end + 1;
    }
    // "-" stands for standard output, so no file is written that could be run later.
    if (last.empty() || last == "-") return std::nullopt;
    return OutputTarget{.path = t, .name = last};
}

namespace {

// A function body that runs its operands as a script: a shell, "source" or
// "." given "$@", "$*" or a numbered parameter.
const icu::RegexPattern& runsOperands() {
    // Options before the parameter are stepped over, as in "bash -x "$1"". "$0" is left out
    // because it is no operand.
    static const CompiledRegex pattern = compileBuiltinRegex(
        R"re((?:\b(?:sh|bash|zsh|dash|ksh|source)|(?:^|[\s;&|{])\.)\s+(?:-\S+\s+)*["']?\$(?:@|\*|\{?[1-9]))re", 0,
        "ShellGrammar.runsOperands");
    return *pattern;
}

// The names of the functions the text defines that run their operands.
std::set<std::string> operandRunners(const std::string& clean) {
    std::set<std::string> names;
    // A definition's body closes with a brace, so the text after the last one is not searched, and
    // a text without any is not converted at all.
    const std::size_t lastBrace = clean.rfind('}');
    if (lastBrace == std::string::npos) return names;
    const icu::UnicodeString u = utf16(std::string_view(clean).substr(0, lastBrace + 1));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(functionDefinition().matcher(u, status));
    if (U_FAILURE(status)) return names;
    while (matcher->find(status) && U_SUCCESS(status)) {
        std::string body;
        matcher->group(3, status).toUTF8String(body);
        if (!regexFinds(runsOperands(), body)) continue;
        std::string name;
        // The name is in group 1 or group 2, depending on the form of the definition; start() is
        // negative for a group that took no part in the match.
        matcher->group(matcher->start(1, status) >= 0 ? 1 : 2, status).toUTF8String(name);
        names.insert(std::move(name));
    }
    return names;
}

}  // namespace

// Whether the text runs the file: given to a runner program, handed to a function that runs its
// operands, typed as the command itself, sourced, or read by eval. A false also stands for a
// refused budget.
bool runsTarget(const ShellScan& scan, std::string_view path, std::string_view name,
                const std::shared_ptr<PasteWorkBudget>& work) {
    const std::string& clean = scan.clean;
    if (work && !work->spend(byteCount(clean), 1)) return false;
    if (lineHas(kRunnerPattern, kCommandGap, escapeRegex(name), clean)) return true;
    // "rr() { sh "$@" }; rr x.txt": a function the text defines runs it.
    const std::set<std::string> runners = operandRunners(clean);
    const std::string local = "./" + std::string(name);
    // The slash keeps whole components apart: for "x.sh" the word "/tmp/x.sh" matches and "ax.sh"
    // does not.
    const std::string suffix = "/" + std::string(name);
    auto names = [&](std::string_view word) {
        return word == path || word == name || word == local || word.ends_with(suffix);
    };
    for (const auto& statement : scan.statements) {
        for (const ShellScan::Stage& stage : statement) {
            CommandWord::Command command;
            if (!stageCommand(stage, work, command)) return false;
            if (command.typed == path || command.typed == local || command.typed.ends_with(suffix)) return true;
            if (runners.contains(command.typed) && std::any_of(command.args.begin(), command.args.end(), names))
                return true;
            // Sourcing runs the file in the shell itself, and eval runs what
            // "$(<file)" or "$(cat file)" reads from it.
            if (command.word == "source" || command.word == ".") {
                // The first argument that is no option is the file; those after it are parameters
                // passed to the script.
                const auto operand = std::find_if(command.args.begin(), command.args.end(),
                                                  [](const std::string& a) { return !a.starts_with('-'); });
                if (operand != command.args.end() && names(*operand)) return true;
            }
            if (command.word == "eval" &&
                (contains(stage.text, "$(<") || contains(stage.text, "$(cat ") || contains(stage.text, "`cat ")) &&
                contains(stage.text, name))
                return true;
        }
    }
    return false;
}

// True when a command is typed with a path under /Volumes/, or when one of the kCopyPattern
// commands is given such a path. A refusal gives false, as in runsTarget().
bool runsFromVolume(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& work) {
    for (const auto& statement : scan.statements) {
        for (const ShellScan::Stage& stage : statement) {
            std::string typed;
            if (!typedWord(stage, work, typed)) return false;
            if (typed.starts_with("/Volumes/")) return true;
        }
    }
    if (work && !work->spend(byteCount(scan.clean), 1)) return false;
    return lineHas(kCopyPattern, kCommandGap, kVolumePattern, scan.clean);
}

std::vector<PasteHit> textShapeHits(const ShellScan& scan) {
    std::vector<PasteHit> out;
    // Taken from the input itself and not from the cleaned text, because the ranges of the two
    // hits below count scalars of the input.
    const std::u32string scalars = unicode::scalars(scan.input);
    if (const auto run = firstRun(scalars, isInvisible)) out.push_back(runHit(RuleConcept::invisibleCharacters, *run));
    if (const auto run = firstRun(scalars, isControl)) out.push_back(runHit(RuleConcept::controlCharacters, *run));
    if (hasGreekOrCyrillic(scan.unquoted)) out.push_back(lineHit(RuleConcept::lookalikeLetters, RiskLevel::medium));
    // The first test is the cheap one: without blanks or line feeds there is nothing for the walk
    // to count.
    if (hasBlankOrNewline(scan.input) && pushedOutOfView(scan.input))
        out.push_back(lineHit(RuleConcept::pushedOutOfView, RiskLevel::medium));
    return out;
}

// Feeds the text to BlankCounts one user-visible character at a time. Pure ASCII takes a loop over
// bytes; other text needs ICU's character boundaries, so that a letter with its combining marks is
// one step. A failure in ICU gives false.
bool pushedOutOfView(std::string_view text) {
    BlankCounts counts;
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // Every ASCII character is one byte, except CR LF, which is one
        // white-space character.
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::size_t length = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            if (counts.step(text.substr(i, length), static_cast<char32_t>(text[i]))) return true;
            // The loop adds one itself, so this skips just the line feed of a CR LF.
            i += length - 1;
        }
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    // Set up before the status is tested, so the UText is closed on every return below. It is also
    // declared before `breaks`, and so outlives the iterator that reads from it.
    std::unique_ptr<UText, decltype(&utext_close)> guard(utext, &utext_close);
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return false;
    breaks->setText(utext, status);
    if (U_FAILURE(status)) return false;
    // Offsets of a UTF-8 UText are byte offsets.
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        const std::string_view character = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        if (counts.step(character, unicode::decodeAt(text, static_cast<std::size_t>(start)).scalar)) return true;
    }
    return false;
}

}  // namespace tarnu::ShellGrammar
