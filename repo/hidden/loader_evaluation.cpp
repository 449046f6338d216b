/*
 * Judges the files that a project's triggers reach and gathers the hits. For each entry, evaluate
 * reads the file under a size cap and a shared run deadline, and examine chooses the rule lists
 * and script checks by the file's extension, its "#!" line and how it is run. Shell text and
 * command lines found in code go through the caller's judgeScript, whose verdicts scriptHit turns
 * into hits. An entry that time leaves unread or half searched is recorded in the snapshot. The
 * editor task, environment file and disguised file checks follow, whatever the entries were.
 */
#include "repo/hidden/loader_evaluation.h"

#include <algorithm>
#include <unordered_set>

#include "core/base/ascii_case.h"
#include "core/repo-state/repo_finding_evidence.h"
#include "repo/hidden/decode_and_run.h"
#include "repo/hidden/hidden_files.h"
#include "repo/hidden/process_commands.h"

namespace tarnu::LoaderRules {
namespace {

constexpr std::string_view kSource = "repo/hidden/loader_evaluation";

// Signs that Python code starts processes or runs code. When one is present, maskPythonDecoders
// leaves the decoders inside json.loads visible to the rules.
const icu::RegexPattern& processPattern() {
    static const CompiledRegex r = compileBuiltinRegex(
        R"re(\bsubprocess\b|create_subprocess_|\bpty\b|\bos\.(?:exec|spawn|posix_spawn|system|popen)|\bfrom\s+os\s+import\b|\brunpy\b|\bexec_module\b|\bimportlib\b|\b(?:exec|eval|compile)\s*\()re",
        0, kSource);
    return *r;
}

// Group 1 holds only the decoder's name, so only that name is blanked. In
// "json.loads(base64.b64decode(s))" it is "b64decode".
const icu::RegexPattern& jsonDecodePattern() {
    static const CompiledRegex r = compileBuiltinRegex(
        R"re(json\.loads\(\s*(?:\w+\.)?\w*?(b64decode|b32decode|b85decode|a85decode|decodebytes|a2b_base64|unhexlify))re",
        0, kSource);
    return *r;
}

// The lookbehind accepts the start of the text or the place after a line break, so a match begins
// at a line's start. It ends at a semicolon or the end of the line.
const icu::RegexPattern& importLinePattern() {
    static const CompiledRegex r =
        compileBuiltinRegex(R"re((?<![^\r\n])[ \t]*(?:from[ \t]+[\w.]+[ \t]+)?import[ \t][^;\r\n]*)re", 0, kSource);
    return *r;
}

const icu::RegexPattern& pythonDecoderPattern() {
    static const CompiledRegex r = compileBuiltinRegex(
        R"re(b64decode|b32decode|b85decode|a85decode|decodebytes|a2b_base64|unhexlify)re", 0, kSource);
    return *r;
}

// Finds an "as", an opening parenthesis or a backslash, that is, an import that renames something
// or may continue on further lines.
const icu::RegexPattern& aliasTest() {
    static const CompiledRegex r = compileBuiltinRegex(R"re(\bas\b|[(\\])re", 0, kSource);
    return *r;
}

// Copies the L4 rules out of the script rules once, so the task files are judged by the same
// patterns as scripts.
const RuleList& editorTaskRules() {
    static const RuleList rules = [] {
        RuleList r;
        for (const Rule& rule : scriptRules())
            if (rule.id == "L4") r.push_back(rule);
        return r;
    }();
    return rules;
}

std::string lastComponent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The caller may leave isScriptFile unset; then only entries run through a shell count as scripts.
bool isScript(const LoaderEntry& entry, const EvaluationInputs& inputs) {
    return entry.shellRun || (inputs.isScriptFile && inputs.isScriptFile(entry.file));
}

void append(std::vector<RepoHit>& to, std::vector<RepoHit> from) {
    for (RepoHit& h : from) to.push_back(std::move(h));
}

bool isModuleExtension(std::string_view extension) {
    for (const char* e : {"js", "cjs", "mjs", "jsx", "ts", "cts", "mts", "tsx"})
        if (extension == e) return true;
    return false;
}

// Without a judge this adds nothing. The incomplete flag is only ever raised, so one unfinished
// judgement marks the whole evaluation.
void judgeAsScript(const LoaderEntry& entry, const std::string& content, const EvaluationInputs& inputs,
                   bool& incomplete, std::vector<RepoHit>& hits) {
    if (!inputs.judgeScript) return;
    const ScriptJudgement judgement = inputs.judgeScript(content);
    if (judgement.incompleteReason) incomplete = true;
    if (auto hit = scriptHit(entry, judgement)) hits.push_back(std::move(*hit));
}

// Every command line the code hands to a shell as a string literal, judged
// as a trigger command; each raises its hit at the line of its literal,
// once per rule and risk in a file (the first such line), so a file of many
// alike commands costs one hit, not one per command.
void judgeProcessCommands(const LoaderEntry& entry, const Text& text, CodeLanguage language, Clock& clock,
                          const EvaluationInputs& inputs, bool& incomplete, std::vector<RepoHit>& hits) {
    if (!inputs.judgeScript) return;
    // Setting late lets evaluate record the file as not fully checked, instead of passing it off
    // as having no commands.
    if (clock.passed()) {
        clock.late = true;
        return;
    }
    // Most files name no process start at all; they need no scan.
    const std::vector<std::string>& names = processCallNames(language);
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return text.contains(n); })) return;
    const std::vector<ProcessCommand> commands = processCommands(text.utf8, language);
    // The views point into commands, which is constant and outlives this set.
    std::unordered_set<std::string_view> judged;
    std::set<std::pair<std::string, RiskLevel>> raised;
    for (const ProcessCommand& c : commands) {
        // The same command text is judged once, and its first line is the one reported.
        if (!judged.insert(c.command).second) continue;
        if (clock.passed()) {
            clock.late = true;
            return;
        }
        const ScriptJudgement judgement = inputs.judgeScript(c.command);
        if (judgement.incompleteReason) incomplete = true;
        if (auto hit = scriptHit(entry, judgement)) {
            // Ten commands with the same rule and risk give one hit; an eleventh with that rule
            // but a higher risk gives a second.
            if (!raised.emplace(hit->rule, hit->risk).second) continue;
            hit->line = c.line;
            hits.push_back(std::move(*hit));
        }
    }
}

// Chooses the analysis for one file. The order of the branches matters: vendored files leave
// first, running through a shell outranks the extension, and a file that fits no earlier branch is
// treated as JavaScript.
std::vector<RepoHit> examine(const LoaderEntry& entry, std::string read, Clock& clock,
                             const EvaluationInputs& inputs, bool& incomplete) {
    std::vector<RepoHit> hits;
    const std::string name = lastComponent(entry.file);
    const std::string extension = extensionOf(name);
    // Takes over the bytes; content below refers into this object, so it must live until the last
    // check.
    const Text text(std::move(read));
    const std::string& content = text.utf8;
    // Vendored files get only the dependency rules, without script judgement or the search for
    // hidden addresses.
    if (entry.vendored) return apply(dependencyFileRules(), text, entry.file, clock);
    // A file run through a shell is a shell script whatever its name; so is
    // one that names a shell on its "#!" line, unless its name makes it a
    // module, which then gets both analyses.
    const bool shellLine = !entry.shellRun && startsWithShellLine(content);
    if (entry.shellRun || extension == "sh" || extension == "bash" || extension == "zsh") {
        judgeAsScript(entry, content, inputs, incomplete, hits);
    } else if (extension == "py") {
        const RuleList& rules = name == "conftest.py" ? pythonTestRules() : pythonInstallRules();
        // Only the rules see the masked copy. The command scan below works on the original text,
        // and the line numbers of both agree because masking keeps every line break.
        append(hits, apply(rules, Text(maskPythonDecoders(content)), entry.file, clock));
        judgeProcessCommands(entry, text, CodeLanguage::python, clock, inputs, incomplete, hits);
    } else if (extension == "rs") {
        append(hits, apply(buildScriptRules(), text, entry.file, clock));
        judgeProcessCommands(entry, text, CodeLanguage::rust, clock, inputs, incomplete, hits);
    } else if (shellLine && !isModuleExtension(extension)) {
        judgeAsScript(entry, content, inputs, incomplete, hits);
    } else {
        append(hits, apply(scriptRules(), text, entry.file, clock));
        append(hits, apply(markerRules(), text, entry.file, clock));
        if (auto hit = decodeAndRun(text, entry.file, clock)) hits.push_back(std::move(*hit));
        if (auto line = obfuscationLine(text, clock)) hits.push_back(obfuscationHit(entry.file, *line));
        judgeProcessCommands(entry, text, CodeLanguage::javaScript, clock, inputs, incomplete, hits);
        if (shellLine) judgeAsScript(entry, content, inputs, incomplete, hits);
        if (entry.trigger.fromToolConfig && entry.depth == 0) {
            append(hits, apply(buildConfigRules(), text, entry.file, clock));
            if (auto line = longLine(content, buildConfigLineLimit)) {
                hits.push_back(RepoHit{.rule = std::string(RepoFindingEvidence::longLineRule),
                                       .kind = FindingKind::repoHiddenCode,
                                       .family = RepoHit::Family::corroboration,
                                       .risk = RiskLevel::low,
                                       .file = entry.file,
                                       .line = *line,
                                       .why = "a build config has a line over 1,000 bytes"});
            }
            // Comes after the rule lists, so it also raises L4 hits that the general script rules
            // found in this config.
            for (RepoHit& h : hits)
                if (h.rule == "L4") h.risk = RiskLevel::high;
        }
    }
    if (auto hit = hiddenWebAddress(text, entry.file, clock)) hits.push_back(std::move(*hit));
    return hits;
}

}  // namespace

// Lower-cases what follows the last dot: "a.tar.GZ" gives "gz". A name whose only dot comes first,
// such as ".env", gives an empty string, as does one that ends in a dot.
std::string extensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return asciiLower(name.substr(dot + 1));
}

const std::vector<std::string>& editorTaskFiles() {
    static const std::vector<std::string> files = {".vscode/tasks.json", ".cursor/tasks.json"};
    return files;
}

// Gives "title · file", or the title alone where the trigger is the file itself, so the path is
// not repeated.
std::string label(const LoaderEntry& entry) {
    if (entry.trigger.title == entry.file) return entry.trigger.title;
    return entry.trigger.title + " \u00B7 " + entry.file;
}

// Records an entry that was not fully checked, in one of three ways. A required script gets an
// unchecked record and a gap of its own. A file that is not a script, or whose trigger is not
// outside run and test, gets the general "reachable" gap. Any other script gets just the unchecked
// record. Vendored entries leave no trace.
void noteUnread(const LoaderEntry& entry, RepoSnapshot& snapshot, const EvaluationInputs& inputs) {
    if (entry.vendored) return;
    const bool script = isScript(entry, inputs);
    const RepoSnapshot::Unchecked record{
        .file = entry.file, .reason = "budget", .trigger = label(entry), .moment = entry.trigger.moment};
    if (entry.trigger.required && script) {
        snapshot.noteUnchecked(record);
        snapshot.noteGap("run-input:" + entry.file);
        return;
    }
    if (!entry.trigger.outsideRunAndTest || !script) {
        snapshot.noteGap("reachable");
        return;
    }
    snapshot.noteUnchecked(record);
}

// Only a clock that ran out during the file's checks counts; a file finished in time is not
// recorded even if the deadline has passed since.
void noteLate(const Clock& clock, const LoaderEntry& entry, RepoSnapshot& snapshot, const EvaluationInputs& inputs) {
    if (!clock.late || entry.vendored) return;
    noteUnread(entry, snapshot, inputs);
}

// Blanks decoder names where they say little on their own, so the rules do not count them. "from
// base64 import b64decode" has its last word replaced by nine spaces, while a call such as
// "b64decode(x)" elsewhere keeps its name. Each UTF-16 unit becomes one space, so offsets and line
// numbers stay the same.
std::string maskPythonDecoders(const std::string& content) {
    const Text text(content);
    std::vector<Utf16Range> ranges;
    Clock unbounded;  // these searches run without the file's deadline
    const Utf16Range whole{Utf16Units(0), Utf16Units(text.length())};
    // One match is enough to know, hence the limit of 1.
    if (collectMatches(processPattern(), text, 1, unbounded).empty()) {
        for (const RegexMatch& m : collectMatches(jsonDecodePattern(), text, whole, nullptr, SIZE_MAX, unbounded))
            if (const auto g = m.group(1)) ranges.push_back(*g);
    }
    for (const RegexMatch& line : collectMatches(importLinePattern(), text, whole, nullptr, SIZE_MAX, unbounded)) {
        // "from base64 import b64decode as d" keeps the decoder's name, because later calls would
        // show only "d".
        if (!collectMatches(aliasTest(), text, line.range, nullptr, 1, unbounded).empty()) continue;
        for (const RegexMatch& m : collectMatches(pythonDecoderPattern(), text, line.range, nullptr, SIZE_MAX, unbounded))
            ranges.push_back(m.range);
    }
    if (ranges.empty()) return content;
    // The names are plain ASCII, so replacing single units cannot split a surrogate pair.
    icu::UnicodeString masked(text.utf16);
    for (const Utf16Range& r : ranges)
        for (std::int64_t i = r.location.value; i < r.end().value; ++i)
            masked.setCharAt(static_cast<int32_t>(i), u' ');
    std::string out;
    masked.toUTF8String(out);
    return out;
}

// Returns the number, counted from 1, of the first line longer than the limit in bytes; a line of
// exactly the limit passes. With a limit of 3, "ab\r\nabcd" gives 2. Line breaks do not count
// towards the length.
std::optional<std::int64_t> longLine(std::string_view text, std::int64_t limit) {
    std::int64_t line = 1;
    std::int64_t length = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t breakLength = 0;
        if (c == '\n' || c == 0x0B || c == 0x0C) {
            breakLength = 1;
        } else if (c == '\r') {
            // "\r\n" is one break; counted as two, it would push every later line number up by
            // one.
            breakLength = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            // U+0085, the next-line character, as its two UTF-8 bytes.
            breakLength = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // U+2028 and U+2029, the line and paragraph separators, three bytes each.
            breakLength = 3;
        }
        if (breakLength > 0) {
            if (length > limit) return line;
            ++line;
            length = 0;
            i += breakLength;
            continue;
        }
        ++length;
        ++i;
    }
    // The last line may end without a break, so it is measured here.
    if (length > limit) return line;
    return std::nullopt;
}

// Tells whether the "#!" line names sh, bash or zsh, by the last part of the program's path. For
// "#!/usr/bin/env -S A=1 bash -e" the first word gives "env", "-S" and "A=1" are passed over, and
// "bash" decides.
bool startsWithShellLine(std::string_view text) {
    if (!text.starts_with("#!")) return false;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    // Each call removes the word it returns from the line. A carriage return counts as a blank, so
    // "#!/bin/sh\r\n" still gives "sh". An empty word means that the line is used up.
    const auto nextWord = [&]() -> std::string_view {
        std::size_t start = 0;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t' || line[start] == '\r')) ++start;
        std::size_t end = start;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
        const std::string_view word = line.substr(start, end - start);
        line.remove_prefix(end);
        return word;
    };
    const auto name = [](std::string_view word) {
        const std::size_t slash = word.rfind('/');
        return slash == std::string_view::npos ? word : word.substr(slash + 1);
    };
    std::string_view program = name(nextWord());
    if (program == "env") {
        // env's options ("-S") and assignments come before the program.
        for (std::string_view word = nextWord(); !word.empty(); word = nextWord()) {
            if (word.starts_with('-') || word.find('=') != std::string_view::npos) continue;
            program = name(word);
            break;
        }
    }
    return program == "sh" || program == "bash" || program == "zsh";
}

// Lists the high verdicts that are not vendor-eligible, without duplicates. Devcontainer entries
// get none, in keeping with scriptHit, which never leaves their risk at high.
std::set<std::string> scriptHighIDs(const std::vector<ScriptVerdict>& verdicts, bool fromDevcontainer) {
    std::set<std::string> ids;
    if (fromDevcontainer) return ids;
    for (const ScriptVerdict& v : verdicts)
        if (v.risk == RiskLevel::high && !v.vendorEligible) ids.insert("repoInstallScript/T2/" + v.rule);
    return ids;
}

// Turns the strongest verdict into a hit, or gives none if there is no such verdict. For a
// devcontainer, a T3 verdict is held to medium at most, and another rule's verdict above clean
// becomes low. These comparisons need RiskLevel to be ordered from clean upwards.
std::optional<RepoHit> scriptHit(const LoaderEntry& entry, const ScriptJudgement& judgement) {
    if (!judgement.strongest) return std::nullopt;
    const ScriptVerdict& v = *judgement.strongest;
    RiskLevel risk = v.risk;
    if (entry.trigger.fromDevcontainer) {
        if (v.rule == "T3") {
            risk = std::min(risk, RiskLevel::medium);
        } else if (risk > RiskLevel::clean) {
            risk = RiskLevel::low;
        }
    }
    // No line is set here; judgeProcessCommands adds one for a command found inside a file.
    return RepoHit{.rule = "T2/" + v.rule,
                   .kind = FindingKind::repoInstallScript,
                   .family = (v.commentOnly || v.unread) ? RepoHit::Family::unchecked : RepoHit::Family::loader,
                   .risk = risk,
                   .file = entry.file,
                   .why = "a script run by " + label(entry) + " " + v.why,
                   .host = v.host,
                   .incompleteReason = judgement.incompleteReason,
                   .highIDs = scriptHighIDs(judgement.verdicts, entry.trigger.fromDevcontainer)};
}

EvaluationResult evaluate(const std::vector<LoaderEntry>& entries, RepoSnapshot& snapshot,
                          const EvaluationInputs& inputs) {
    EvaluationResult result;
    for (const LoaderEntry& entry : entries) {
        // Goes on through the list instead of stopping, so that every remaining entry is recorded
        // as unread.
        if (snapshot.clock.now() >= snapshot.runDeadline) {
            noteUnread(entry, snapshot, inputs);
            continue;
        }
        const std::int64_t limit = entry.vendored ? snapshot.caps.perFile : snapshot.caps.runPathFile;
        auto content = snapshot.read(entry.file, limit, true);
        if (!content) continue;
        // Ties the file's searches to the run deadline that all entries share.
        Clock clock{.until = snapshot.runDeadline, .source = &snapshot.clock};
        std::vector<RepoHit> hits = examine(entry, std::move(*content), clock, inputs, result.incomplete);
        for (RepoHit& h : hits) {
            // Fills in the trigger only where the hit has none yet.
            if (!h.trigger) {
                h.trigger = entry.trigger.title;
                h.moment = entry.trigger.moment;
            }
            result.hits.push_back(std::move(h));
        }
        // Must follow examine, which is where the clock is marked late.
        noteLate(clock, entry, snapshot, inputs);
    }
    // These files are read even if no entry names them. Their L4 hits are always high, with the
    // file itself as the trigger and the opening of the folder as the moment.
    for (const std::string& path : editorTaskFiles()) {
        const auto content = snapshot.read(path, snapshot.caps.perFile);
        if (!content) continue;
        Clock clock;
        for (RepoHit& h : apply(editorTaskRules(), Text(*content), path, clock)) {
            h.risk = RiskLevel::high;
            h.trigger = path;
            h.moment = RepoMoment::folderOpen;
            result.hits.push_back(std::move(h));
        }
    }
    // These two passes cover the whole project, so their hits are added as they come, with no
    // entry's trigger.
    append(result.hits, environmentFileHits(snapshot));
    append(result.hits, disguisedFileHits(snapshot));
    return result;
}

}  // namespace tarnu::LoaderRules
