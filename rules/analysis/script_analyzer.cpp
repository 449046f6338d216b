/*
 * Judges a text with regex rules and shell-grammar checks and turns what they report into
 * findings. The main path, evaluate, repairs the text, blanks literals that are merely printed,
 * picks a rule list, gathers flows from several sources and adjusts their risks, then cuts each
 * flow's text from the unmasked original. That works because masking keeps UTF-16 offsets, the
 * unit of a flow's range; the shell scan counts scalars, so its ranges are converted first.
 * Running out of time gives a result marked incomplete. The deadlines themselves are set by
 * analyze, around evaluate.
 */
#include "rules/analysis/script_analyzer.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/base/unicode.h"
#include "rules/analysis/script_evidence.h"
#include "rules/engine/rule_book.h"
#include "rules/engine/rule_engine.h"
#include "rules/engine/url_trust.h"
#include "rules/shell/command_word.h"
#include "rules/shell/file_writes.h"
#include "rules/shell/pipeline_detector.h"
#include "rules/shell/script_data_flow.h"
#include "rules/shell/shell_grammar.h"
#include "rules/text/line_index.h"
#include "rules/text/redaction.h"

namespace tarnu::ScriptAnalyzer {

namespace {

thread_local const ScopedBeforeNarrowSearch* tBeforeNarrowSearch = nullptr;

const std::vector<TextRule>& scriptRules() {
    static const std::vector<TextRule> rules = RuleBook::rules(RuleScope::script);
    return rules;
}
const std::vector<TextRule>& hookRules() {
    static const std::vector<TextRule> rules = RuleBook::rules(RuleScope::hook);
    return rules;
}

// Details and excerpts of the paste and hook scopes are stored with their
// findings (a verdict cache, notices) like those of the script scope, whose
// evidence redacts them: they pass through a redactor of the same patterns.
const Redaction& shownRedaction() {
    static const Redaction redaction{nullptr};
    return redaction;
}

// A flow's text as a one-line detail, its secrets masked before it is cut so
// that no part of a secret outlives the cut.
std::string redactedDetail(std::string_view flowText) {
    return snippet(shownRedaction().text(flowText, 4 * snippetLength));
}

// The same lines, each redacted: line numbers and highlighted lines stay.
Excerpt redactedExcerpt(Excerpt excerpt) {
    excerpt.lines = shownRedaction().code(excerpt.lines);
    return excerpt;
}

bool isPrintCommand(std::string_view word) {
    return word == "echo" || word == "printf" || word == "print" || word == "logger";
}
bool isQuietTarget(std::string_view target) {
    return target == "/dev/null" || target == "/dev/stderr" || target == "/dev/stdout" || target == "/dev/tty";
}
// "&[0-9]+-?|&-", wholly.
bool isFdDuplication(std::string_view t) {
    if (t == "&-") return true;
    if (t.size() < 2 || t.front() != '&') return false;
    t.remove_prefix(1);
    if (!t.empty() && t.back() == '-') t.remove_suffix(1);
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

icu::UnicodeString fromUtf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// UTF-16 offset of each scalar position of a UTF-8 text (one entry more than
// there are scalars).
std::vector<std::int64_t> scalarOffsets(std::string_view utf8) {
    // For an "a", a scalar above U+FFFF and a "b" the entries are 0, 1, 3 and 4: the middle scalar
    // takes two units, and the last entry is the total length, so an exclusive upper bound at the
    // end of the text can be converted too.
    std::vector<std::int64_t> offsets;
    offsets.reserve(utf8.size() + 1);
    std::int64_t units = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        offsets.push_back(units);
        const auto d = unicode::decodeAt(utf8, i);
        units += d.scalar > 0xFFFF ? 2 : 1;
        i += d.length;
    }
    offsets.push_back(units);
    return offsets;
}

std::int64_t toUtf16(const std::vector<std::int64_t>& offsets, std::int64_t scalar) {
    if (scalar <= 0) return 0;
    const auto last = static_cast<std::int64_t>(offsets.size()) - 1;
    return offsets[static_cast<std::size_t>(std::min(scalar, last))];
}

// Merges one flow: a known concept keeps the higher risk in place; a new one
// is appended while there is room, or replaces the lowest-risk flow (the last
// of several equally low) when its risk is higher.
void mergeFlow(const Flow& flow, std::vector<Flow>& flows) {
    for (Flow& f : flows) {
        if (f.concept_ != flow.concept_) continue;
        // On equal risk the earlier flow stays with its range, so the order in which evaluate
        // merges its sources matters: rule hits come first, then interpreter flows, then grammar
        // flows.
        if (flow.risk > f.risk) f = flow;
        return;
    }
    if (flows.size() < maxFlows) {
        flows.push_back(flow);
        return;
    }
    auto lowest = flows.begin();
    for (auto it = flows.begin(); it != flows.end(); ++it)
        if (it->risk <= lowest->risk) lowest = it;
    if (flow.risk <= lowest->risk) return;
    flows.erase(lowest);
    flows.push_back(flow);
}

// The grammar's script flows, each located in the masked text by the write
// it names.
std::vector<Flow> locatedGrammarFlows(const ShellScan& scan, const icu::UnicodeString& masked) {
    std::vector<Flow> flows;
    for (const ShellGrammar::ScriptFlow& candidate : ShellGrammar::scriptFlows(scan)) {
        const auto& locators = candidate.hit.concept_ == RuleConcept::splitDownloadRun ? ShellGrammar::downloadWrites()
                                                                                      : ShellGrammar::decodeWrites();
        // Takes the first match whose write targets include the path the grammar reported; a match
        // that writes some other file is passed over.
        std::optional<Utf16Range> located;
        for (const CompiledRegex& locator : locators) {
            eachMatch(*locator, masked, wholeRange(masked), [&](const RegexMatch& m, bool& stop) {
                const auto names = ShellGrammar::writeTargets(m, masked);
                if (std::find(names.begin(), names.end(), candidate.path) == names.end()) return;
                located = m.range;
                stop = true;
            });
            if (located) break;
        }
        // A write that no pattern locates still yields a flow, with an empty range at the start of
        // the text.
        flows.push_back(Flow{.concept_ = candidate.hit.concept_,
                             .risk = candidate.hit.risk,
                             .range = located.value_or(Utf16Range{Utf16Units(0), Utf16Units(0)})});
    }
    return flows;
}

Finding makeFinding(RiskLevel risk, std::string title, RuleConcept concept_, std::optional<std::string> host) {
    Finding f;
    f.kind = FindingKind::scriptSuspicious;
    f.risk = risk;
    f.title = std::move(title);
    f.facts.concept_ = std::string(toString(concept_));
    f.facts.host = std::move(host);
    return f;
}

std::optional<std::string> defangedHost(std::string_view flowText) {
    const auto urls = URLTrust::wordUrls(flowText);
    if (urls.empty()) return std::nullopt;
    return URLTrust::defanged(URLTrust::hostPath(urls.front()).host);
}

}  // namespace

// Guards form a stack for each thread: the destructor puts back the guard that was active before,
// so they must end in reverse order of creation and on the thread that made them.
ScopedBeforeNarrowSearch::ScopedBeforeNarrowSearch(std::function<void()> callback)
    : callback_(std::move(callback)), outer_(tBeforeNarrowSearch) {
    tBeforeNarrowSearch = this;
}
ScopedBeforeNarrowSearch::~ScopedBeforeNarrowSearch() { tBeforeNarrowSearch = outer_; }

void callBeforeNarrowSearch() {
    if (tBeforeNarrowSearch && tBeforeNarrowSearch->callback_) tBeforeNarrowSearch->callback_();
}

// Walks the text once while index only moves forward, so the ranges must be in ascending order.
// They count UTF-16 units but the text is UTF-8, hence offset advances by units and i by bytes.
std::string masked(std::string_view text, const std::vector<Utf16Range>& ranges) {
    if (ranges.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t index = 0;
    std::int64_t offset = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto d = unicode::decodeAt(text, i);
        const std::int64_t units = d.scalar > 0xFFFF ? 2 : 1;
        while (index < ranges.size() && ranges[index].end().value <= offset) ++index;
        const bool inside = index < ranges.size() && ranges[index].location.value <= offset;
        if (inside && d.scalar != U'\n') {
            // One blank per UTF-16 unit keeps the offsets of everything behind it: a two-byte "é"
            // becomes one blank and a four-byte emoji two, so the byte length may shrink while the
            // UTF-16 length stays. Line feeds are exempt so that line numbers stay too.
            out.append(static_cast<std::size_t>(units), ' ');
        } else {
            out.append(text.substr(i, d.length));
        }
        offset += units;
        i += d.length;
    }
    return out;
}

std::string snippet(std::string_view text) {
    std::string collapsed;
    collapsed.reserve(text.size());
    bool inRun = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto d = unicode::decodeAt(text, i);
        if (unicode::isWhitespaceOrNewline(d.scalar)) {
            if (!inRun) collapsed += ' ';
            inRun = true;
        } else {
            collapsed.append(text.substr(i, d.length));
            inRun = false;
        }
        i += d.length;
    }
    std::string_view trimmed(collapsed);
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
    if (unicode::characterCount(trimmed).value <= snippetLength) return std::string(trimmed);
    std::string out(trimmed.substr(0, unicode::prefixBytes(trimmed, Characters(snippetLength - 3))));
    out += "\u2026";
    return out;
}

// Works in two passes: it copies the stage without its quotes, replacing quoted or escaped '>',
// then checks the word after each '>' that is left. In "echo hi >/dev/null 2>&1" the targets are
// "/dev/null" and "&1" and neither counts; in "echo hi > out" the target "out" does.
bool redirectsToFile(std::string_view stage) {
    std::string copy;
    copy.reserve(stage.size());
    char quote = 0;
    for (std::size_t i = 0; i < stage.size(); ++i) {
        const char c = stage[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\') {
                continue;
            } else if (c == '>' || std::isspace(static_cast<unsigned char>(c))) {
                // A blank in a quoted file name must not end the target, so > "my file" becomes >
                // my_file. A quoted '>' is plain text and must not look like a redirection.
                copy += '_';
            } else {
                copy += c;
            }
        } else if (c == '\\') {
            if (i + 1 < stage.size()) {
                ++i;
                copy += stage[i] == '>' ? ' ' : stage[i];
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else {
            copy += c;
        }
    }
    std::size_t at = copy.find('>');
    while (at != std::string::npos) {
        // A piece ends at the next '>', so for ">>" the first piece is empty and the second holds
        // the target.
        const std::size_t next = copy.find('>', at + 1);
        std::string_view piece = std::string_view(copy).substr(at + 1, next == std::string::npos ? std::string::npos
                                                                                                : next - at - 1);
        while (!piece.empty() && (piece.front() == '|' || std::isspace(static_cast<unsigned char>(piece.front()))))
            piece.remove_prefix(1);
        std::size_t end = 0;
        while (end < piece.size() && !std::isspace(static_cast<unsigned char>(piece[end])) && piece[end] != ';' &&
               piece[end] != ')' && piece[end] != '|')
            ++end;
        const std::string_view target = piece.substr(0, end);
        if (!target.empty() && !isQuietTarget(target) && !isFdDuplication(target)) return true;
        at = next;
    }
    return false;
}

// Tells a printf that stores its text in a variable from one that prints it. Only the first
// argument is looked at: a bare "-v" is enough, while an attached name must be well formed, so
// "-vout[3]" is cut to "out" and accepted, but "-v1x" is refused for its leading digit.
bool isPrintfToVariable(std::string_view stage) {
    const CommandWord::Command command = CommandWord::command(stage);
    if (command.word != "printf" || command.args.empty()) return false;
    std::string_view first = command.args.front();
    if (!first.starts_with("-v")) return false;
    first.remove_prefix(2);
    if (first.empty()) return true;
    if (const auto bracket = first.find('['); bracket != std::string_view::npos) first = first.substr(0, bracket);
    if (first.empty() || (first.front() >= '0' && first.front() <= '9')) return false;
    return std::all_of(first.begin(), first.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Returns at most one range, converted to UTF-16 units of the scan's input, and tells whether
// something went unread through the scan's own limit, the deadline or a stopped read.
DownloadRun grammarDownloadRun(const ShellScan& scan) {
    DownloadRun result{.range = std::nullopt, .incomplete = scan.projectionLimited};
    if (scan.statements.empty()) return result;
    // Built on the first hit only: a scan of many statements is common, a hit rare.
    std::optional<std::vector<std::int64_t>> offsets;
    const std::set<std::string> noMentions;
    for (const auto& statement : scan.statements) {
        if (RegexDeadline::hasPassed()) {
            result.incomplete = true;
            return result;
        }
        ShellGrammar::Read read;
        const std::vector<PasteHit> hits = ShellGrammar::pipelineHits(statement, noMentions, read);
        if (read.isStopped()) result.incomplete = true;
        // The loop goes on after a range is found, because a later statement whose reading stops
        // must still mark the result incomplete.
        if (result.range) continue;
        for (const PasteHit& hit : hits) {
            if (hit.concept_ != RuleConcept::downloadAndRun || hit.risk != RiskLevel::high) continue;
            // A hit is excused when a stage of its statement has the same command and runs inline
            // code, since the download is then input to that code and not the program. A stage
            // with a substitution cannot excuse it: the substitution may put downloaded text into
            // the inline code, as in sh -c "$(curl ...)".
            const bool excused = hit.command && std::any_of(statement.begin(), statement.end(), [&](const auto& stage) {
                if (stage.text.find("$(") != std::string::npos || stage.text.find('`') != std::string::npos)
                    return false;
                const CommandWord::Command c = CommandWord::command(CommandWord::words(stage.text));
                return c.word == *hit.command && ShellGrammar::runsInlineCode(c.word, c.args);
            });
            if (excused) continue;
            if (hit.range) {
                if (!offsets) offsets = scalarOffsets(scan.input);
                const std::int64_t from = toUtf16(*offsets, hit.range->lowerBound);
                const std::int64_t to = toUtf16(*offsets, hit.range->upperBound);
                result.range = Utf16Range{Utf16Units(from), Utf16Units(std::max<std::int64_t>(0, to - from))};
            }
            break;
        }
    }
    return result;
}

// Collects the literals that a command merely prints, for evaluate to blank before the rules run.
// A statement of several stages is left alone, because in echo "..." | sh the printed text is
// input to the next command. Text sent to a file or a variable stays visible too, as it can be
// used later.
std::vector<Utf16Range> printedLiteralRanges(const ShellScan& scan) {
    std::vector<Utf16Range> ranges;
    if (scan.literals.empty()) return ranges;
    const std::vector<std::int64_t> offsets = scalarOffsets(scan.input);
    for (std::size_t i = 0; i < scan.statements.size(); ++i) {
        // Passing the deadline returns a partial list; evaluate asks for the deadline again right
        // afterwards and then drops the whole masked text.
        if (i % 64 == 0 && RegexDeadline::hasPassed()) return ranges;
        const auto& statement = scan.statements[i];
        if (statement.size() != 1) continue;
        const ShellScan::Stage& stage = statement.front();
        if (!isPrintCommand(CommandWord::of(stage.text))) continue;
        if (redirectsToFile(stage.text) || isPrintfToVariable(stage.text)) continue;
        // The binary search needs the literals sorted by start. The loop below then takes those
        // that start inside the stage.
        auto it = std::lower_bound(scan.literals.begin(), scan.literals.end(), stage.range.lowerBound,
                                   [](const ScalarRange& r, std::int64_t v) { return r.lowerBound < v; });
        for (; it != scan.literals.end() && it->lowerBound < stage.range.upperBound; ++it) {
            const std::int64_t from = toUtf16(offsets, it->lowerBound);
            const std::int64_t to = toUtf16(offsets, it->upperBound);
            ranges.push_back(Utf16Range{Utf16Units(from), Utf16Units(std::max<std::int64_t>(0, to - from))});
        }
    }
    return ranges;
}

Result evaluate(std::string_view input, bool shellGrammar, RuleScope scope, bool complete) {
    if (RegexDeadline::hasPassed()) return Result{.findings = {}, .incomplete = true};
    const std::string text = unicode::isValidUtf8(input) ? std::string(input) : unicode::repairUtf8(input);
    const LineIndex lines(text);
    bool incomplete = false;

    // Shell scan and masking.
    std::optional<ShellScan> scan;
    std::optional<Utf16Range> downloadRun;
    std::string maskedText = text;
    if (shellGrammar) {
        scan.emplace(text);
        const DownloadRun run = grammarDownloadRun(*scan);
        downloadRun = run.range;
        incomplete |= run.incomplete;
        const std::vector<Utf16Range> literals = printedLiteralRanges(*scan);
        // Once time is up the literals may be only partly known, so the masked text is emptied
        // rather than searched with printed text still in it. The deadline test at the end of this
        // function then marks the result incomplete.
        maskedText = RegexDeadline::hasPassed() ? std::string() : masked(text, literals);
    } else if (RegexDeadline::hasPassed()) {
        maskedText.clear();
    }
    const icu::UnicodeString maskedU16 = fromUtf8(maskedText);
    // This ICU constructor refers to the buffer of lines without copying it, so lines must outlive
    // the string and stay unchanged.
    const icu::UnicodeString unmaskedU16(false, lines.text().data(), static_cast<int32_t>(lines.text().size()));

    // Scope, grammar flows and file writing.
    const std::vector<TextRule>* rules = &hookRules();
    // The hook rules are the starting choice. Any other scope switches to the script rules and its
    // own scope below, unless the text writes a file; then it is searched with the hook rules as
    // well.
    RuleScope searchScope = RuleScope::hook;
    bool demotion = false;
    std::vector<Flow> grammarFlows;
    if (scope != RuleScope::hook) {
        std::optional<ShellScan> rescan;
        const ShellScan* inUse = nullptr;
        if (scan && !RegexDeadline::hasPassed()) {
            if (maskedText != text) {
                // The first scan still contains the printed literals, so a text changed by masking
                // is scanned anew.
                rescan.emplace(maskedText);
                inUse = &*rescan;
            } else {
                inUse = &*scan;
            }
        }
        const bool limited = inUse && inUse->projectionLimited;
        incomplete |= limited;
        // A scan that hit its limit gives no grammar flows. It counts as escalated below, so their
        // absence does not lead to a milder reading.
        if (inUse && !limited) grammarFlows = locatedGrammarFlows(*inUse, maskedU16);
        const std::string& fileTest = inUse ? inUse->clean : maskedText;
        if (!ShellGrammar::writesAFile(fileTest)) {
            rules = &scriptRules();
            searchScope = scope;
        } else {
            // Signs that the written file is put to use, or that this could not be settled. The
            // deadline is asked last, so time running out during the checks before it counts as
            // well.
            const bool escalated =
                ShellGrammar::writesADecodedFile(fileTest) ||
                std::any_of(grammarFlows.begin(), grammarFlows.end(),
                            [](const Flow& f) { return f.risk == RiskLevel::high; }) ||
                limited || runsOrPersists(maskedU16) || RegexDeadline::hasPassed();
            if (!escalated) {
                // With no such sign, the split download is reported as a download marked
                // executable, without the claim that it runs. The demotion flag does the same to
                // makeExecutable hits further down.
                for (Flow& f : grammarFlows)
                    if (f.concept_ == RuleConcept::splitDownloadRun) f.concept_ = RuleConcept::downloadMarkedExecutable;
                demotion = true;
            }
        }
    }

    // The scan is done with; a script of many lines makes it large.
    scan.reset();

    // Rule search; the cancellation of a script check always leaves it unjudged.
    auto search = [&](const std::vector<TextRule>& list, int limit) {
        RuleEngine::Search s = RuleEngine::search(maskedText, list, searchScope, limit);
        if (scope == RuleScope::script && searchScope != RuleScope::script && RuleEngine::isCancelled())
            s.unjudged = true;
        return s;
    };
    const RuleEngine::Search found = search(*rules, ruleSearchLimit);
    incomplete |= found.unjudged;

    std::optional<bool> sendsDataMatch;
    std::vector<Flow> flows;
    for (const RuleHit& hit : found.hits) {
        Flow flow{.concept_ = hit.rule.concept_, .risk = hit.risk, .range = hit.range};
        bool replaced = false;
        if (hit.rule.id == "keychain-store" && flow.risk < RiskLevel::high) {
            if (!sendsDataMatch) {
                // Continued lines are joined first so that a command split over several lines is
                // matched as one. The answer is kept, so the pattern runs at most once per text.
                const icu::UnicodeString joined = joinedContinuations(maskedU16);
                sendsDataMatch = firstMatch(sendsData(), joined, wholeRange(joined)).has_value();
            }
            if (*sendsDataMatch) flow.risk = RiskLevel::high;
        }
        if (hit.rule.id == "fetch-pipe-interpreter" && scope != RuleScope::hook) {
            bool any = false;
            bool allDataOnly = true;
            // Tests the places where the pattern matches until one turns up whose pipe is not
            // data-only; a single such place keeps the hit as it is.
            eachMatch(*hit.rule.pattern, maskedU16, wholeRange(maskedU16),
                                           [&](const RegexMatch& m, bool& stop) {
                                               any = true;
                                               if (!isDataOnlyPipe(maskedU16, m.range)) {
                                                   allDataOnly = false;
                                                   stop = true;
                                               }
                                           });
            // Without any, a pattern that matched nothing here would pass as data-only; the
            // deadline test does the same job for a matching that was cut short.
            if (any && allDataOnly && !RegexDeadline::hasPassed()) {
                const auto& pool = searchScope == RuleScope::hook ? hookRules() : scriptRules();
                // With all matches data-only, the other download-and-run rules are asked. A hit of
                // theirs replaces the flow, and no hit lowers it to medium. A search that could
                // not finish leaves the risk alone, since finding nothing then proves nothing.
                std::vector<TextRule> narrowed;
                for (const TextRule& r : pool)
                    if (r.concept_ == RuleConcept::downloadAndRun && r.id != hit.rule.id) narrowed.push_back(r);
                callBeforeNarrowSearch();
                const RuleEngine::Search again = search(narrowed, narrowSearchLimit);
                incomplete |= again.unjudged;
                if (!again.hits.empty()) {
                    const RuleHit& h = again.hits.front();
                    flow = Flow{.concept_ = h.rule.concept_, .risk = h.risk, .range = h.range};
                    replaced = true;
                } else if (!again.unjudged) {
                    flow.risk = RiskLevel::medium;
                }
            }
        }
        if (!replaced && demotion && flow.concept_ == RuleConcept::makeExecutable) {
            flow.concept_ = RuleConcept::downloadMarkedExecutable;
            flow.risk = RiskLevel::medium;
        }
        flows.push_back(flow);
    }

    // The grammar's download-and-run.
    if (downloadRun) {
        const Flow run{.concept_ = RuleConcept::downloadAndRun, .risk = RiskLevel::high, .range = *downloadRun};
        auto existing = std::find_if(flows.begin(), flows.end(),
                                     [](const Flow& f) { return f.concept_ == RuleConcept::downloadAndRun; });
        // An existing flow of this concept keeps its place and is overwritten only when its risk
        // is below high. Otherwise the run goes to the front; a full list gives up its lowest-risk
        // flow for it, unless even that one is high, and then the list stays as it is.
        if (existing != flows.end()) {
            if (existing->risk < RiskLevel::high) *existing = run;
        } else if (flows.size() < maxFlows) {
            flows.insert(flows.begin(), run);
        } else {
            auto lowest = flows.begin();
            for (auto it = flows.begin(); it != flows.end(); ++it)
                if (it->risk <= lowest->risk) lowest = it;
            if (lowest->risk != RiskLevel::high) {
                flows.erase(lowest);
                flows.insert(flows.begin(), run);
            }
        }
    }

    for (const Flow& f : interpreterFlows(maskedU16)) mergeFlow(f, flows);
    for (const Flow& f : grammarFlows) mergeFlow(f, flows);

    if (flows.size() <= 3 && std::none_of(flows.begin(), flows.end(), [](const Flow& f) {
            return f.concept_ == RuleConcept::obfuscated;
        })) {
        if (auto blob = base64Blob(unmaskedU16))
            flows.push_back(Flow{.concept_ = RuleConcept::obfuscated, .risk = RiskLevel::low, .range = *blob});
    }

    if (scope == RuleScope::script && complete) {
        // The risk is lowered only when the whole text is at hand: a check of a partial text could
        // not speak for the rest.
        auto run = std::find_if(flows.begin(), flows.end(), [](const Flow& f) {
            return f.concept_ == RuleConcept::downloadAndRun && f.risk == RiskLevel::high;
        });
        if (run != flows.end() && isTrustedInstallerScript(unmaskedU16, shellGrammar)) run->risk = RiskLevel::medium;
    }

    // Gathered before any finding is built, so that each excerpt can mark the lines of all flows
    // and not just its own.
    std::set<std::int64_t> hitLines;
    for (const Flow& f : flows) hitLines.insert(lines.line(f.range.location));

    Result result;
    for (const Flow& f : flows) {
        // The range comes from the masked text but is cut from the original, so a blanked literal
        // inside it appears with its real content.
        const icu::UnicodeString flowU16(unmaskedU16, static_cast<int32_t>(f.range.location.value),
                                         static_cast<int32_t>(f.range.length.value));
        const std::string flowText = toUtf8(flowU16);
        Finding finding = makeFinding(f.risk, std::string(scriptTitle(f.concept_)), f.concept_, defangedHost(flowText));
        if (scope == RuleScope::script) {
            ScriptEvidence::Shown shown = ScriptEvidence::shown(lines, f.range.location, f.range.length, hitLines);
            finding.detail = std::move(shown.detail);
            finding.excerpt = std::move(shown.excerpt);
            finding.evidence = std::move(shown.evidence);
        } else {
            finding.detail = redactedDetail(flowText);
            finding.excerpt = redactedExcerpt(lines.excerpt(lines.line(f.range.location), hitLines, std::nullopt));
        }
        result.findings.push_back(std::move(finding));
    }

    if (result.findings.empty()) {
        if (const auto longLine = lines.firstLine(Utf16Units(longLineLimit))) {
            Finding finding = makeFinding(RiskLevel::low, "Script contains obfuscated code", RuleConcept::obfuscated,
                                          std::nullopt);
            finding.detail = "One line is " + std::to_string(longLine->length.value) + " characters long";
            const std::set<std::int64_t> only = {longLine->number};
            if (scope == RuleScope::script) {
                const Utf16Units start(lines.starts()[static_cast<std::size_t>(longLine->number - 1)]);
                ScriptEvidence::Shown shown = ScriptEvidence::shown(lines, start, Utf16Units(0), only);
                finding.excerpt = std::move(shown.excerpt);
                finding.evidence = std::move(shown.evidence);
            } else {
                finding.excerpt = redactedExcerpt(lines.excerpt(longLine->number, only, std::nullopt));
            }
            result.findings.push_back(std::move(finding));
        }
    }

    // Asked once more at the end, so that time running out in an earlier step, which may have cost
    // hits, is reported.
    result.incomplete = incomplete || RegexDeadline::hasPassed();
    return result;
}

std::vector<Finding> findings(std::string_view text, bool shellGrammar, RuleScope scope, bool complete) {
    return evaluate(text, shellGrammar, scope, complete).findings;
}

Result analyze(std::string_view text, bool shellGrammar, RuleScope scope, bool complete,
               std::optional<Instant> deadline, const Clock& clock) {
    if (!deadline) return evaluate(text, shellGrammar, scope, complete);
    // The rule engine and the regex searches each have a deadline of their own, so both are set.
    // They last until this function returns, and evaluate runs entirely under them.
    const RuleEngine::ScopedDeadline rule(deadline, clock);
    const RegexDeadline::ScopedDeadline regex(deadline, clock);
    return evaluate(text, shellGrammar, scope, complete);
}

}  // namespace tarnu::ScriptAnalyzer
