/*
 * Finds places where a script hands decoded or fetched data to an evaluator, using word searches
 * and regular expressions over the text. interpreterFlows drives the work: for each language in
 * the table it looks for a call inside an evaluator's argument, then for a name assigned from such
 * a call that a later evaluator takes. After the table it runs the shell step if the text has eval
 * and the name of a shell tool. Results pass through recordFlow, which merges them by concept.
 * Pattern searches pass through firstMatch and eachMatch, so an expired deadline looks the same as
 * a text without matches.
 */
#include "rules/analysis/script_detectors.h"

#include <map>
#include <string>
#include <unordered_set>
#include <utility>

namespace tarnu::ScriptAnalyzer {

namespace {

CompiledRegex builtin(std::string_view pattern) {
    return compileBuiltinRegex(pattern, 0, "script detectors");
}

// An evaluator form: S with its parenthesis, B the bare form (if any), and the
// opening of the sink-argument pattern.
struct Evaluator {
    std::string call;
    std::optional<std::string> bare;
    // Ends inside an open capture group that holds an open non-capturing group, so it is no valid
    // pattern alone; sinkArgumentPattern closes both.
    std::string opening;
};

// Matches NAME = ... call, with NAME in capture 1. The lookbehind refuses an attribute such as
// self.code, and (?!=) refuses a comparison. The call is wrapped in a group because callers pass
// alternations, which would otherwise split the whole pattern.
std::string assigned(const std::string& call) {
    return R"re((?<![\w.])(\$?[A-Za-z_]\w*)\s*=(?!=)\s*[^\n]{0,300}?(?:)re" + call + ")";
}

// Capture 1 holds a parenthesised argument, capture 2 a bare one, which stays on its line. No unit
// takes an unmatched closing parenthesis, so the greedy run ends there: for eval(r.text) the match
// is eval(r.text and the capture r.text.
std::string sinkArgumentPattern(const Evaluator& e) {
    std::string p = e.opening + argumentUnit(std::nullopt, false) + "){0,300})";
    if (e.bare) p += "|" + *e.bare + "((?:" + argumentUnit(std::nullopt, true) + "){0,300})";
    return p;
}

Language language(std::vector<std::u16string> sinkWords, std::vector<std::u16string> decoderWords,
                  std::vector<std::u16string> fetcherWords, const std::string& decoder, const std::string& fetcher,
                  const Evaluator& e) {
    return Language{
        .sinkWords = std::move(sinkWords),
        .decoderWords = std::move(decoderWords),
        .fetcherWords = std::move(fetcherWords),
        .decoder = builtin(decoder),
        .executor = builtin(e.bare ? e.call + "|" + *e.bare : e.call),
        .decoderInSink = builtin(inSinkPattern(decoder, e.call, e.bare)),
        .fetcherInSink = builtin(inSinkPattern(fetcher, e.call, e.bare)),
        .decoderAssigned = builtin(assigned(decoder)),
        .fetcherAssigned = builtin(assigned(fetcher)),
        .sinkArgument = builtin(sinkArgumentPattern(e)),
    };
}

// Keeps a leading $ in the match, as the assignment pattern does, because the two names are
// compared as map keys. Names after a dot are refused, so r.text yields r and not text.
const icu::RegexPattern& identifier() {
    static const CompiledRegex p = builtin(R"re((?<![\w.@%])\$?[A-Za-z_]\w*)re");
    return *p;
}
const icu::RegexPattern& fetchWord() {
    static const CompiledRegex p = builtin(R"re(\b(?:curl|wget)\b)re");
    return *p;
}

// The alternation has no outer group, so embedding it in a larger pattern needs one, as in
// evalDecode. Tools such as rev and gunzip count only after a pipe.
constexpr std::string_view kShellDecoder =
    R"re(base64\s+(?:-[A-Za-z]+\s+)*(?:-[a-zA-Z]*[dD]\b|--decode)|\bopenssl\s+enc\s[^|\n]{0,80}-d\b|\|\s*(?:rev|gunzip|zcat|xxd\s+-r|gzip\s+-d|openssl\s+\S+\s+-d)\b)re";
// Stops at the first closing parenthesis, backquote or line break, which keeps the tool that
// follows in the same substitution.
constexpr std::string_view kEvalSubstitution = R"re(\beval\s*(?:["'(]\s*)?(?:\$\(|`)[^)\n`]{0,300}?)re";

const icu::RegexPattern& shellDecoder() {
    static const CompiledRegex p = builtin(kShellDecoder);
    return *p;
}
const icu::RegexPattern& evalFetch() {
    static const CompiledRegex p = builtin(std::string(kEvalSubstitution) + R"re(\b(?:curl|wget)\b)re");
    return *p;
}
const icu::RegexPattern& evalDecode() {
    static const CompiledRegex p = builtin(std::string(kEvalSubstitution) + "(?:" + std::string(kShellDecoder) + ")");
    return *p;
}
// Capture 1 is the name, capture 2 up to 300 characters of the substitution's body. No multiline
// flag is set, so ^ means only the start of the text; a name on a later line is reached through
// the \s before it.
const icu::RegexPattern& substitutionAssignment() {
    static const CompiledRegex p = builtin(
        R"re((?:^|[;&|\s(])(?:(?:export|local|declare|typeset|readonly)\s+(?:-\w+\s+)?)?([A-Za-z_]\w*)=["']?(?:\$\(|`)([^)\n`]{0,300}))re");
    return *p;
}
// Captures the name without $ or brace, the same spelling that substitutionAssignment captures, so
// eval "${x}" can be looked up as x.
const icu::RegexPattern& evalVariable() {
    static const CompiledRegex p = builtin(R"re(\beval\s*(?:-{1,2}\s+)?["']?\$\{?([A-Za-z_]\w*))re");
    return *p;
}
const icu::RegexPattern& base64Literal() {
    static const CompiledRegex p = builtin(R"re(['"][A-Za-z0-9+/]{150,}={0,2})re");
    return *p;
}

icu::UnicodeString sub(const icu::UnicodeString& text, Utf16Range r) {
    return icu::UnicodeString(text, static_cast<int32_t>(r.location.value), static_cast<int32_t>(r.length.value));
}

bool anyOccurs(const icu::UnicodeString& text, const std::vector<std::u16string>& words) {
    for (const auto& w : words)
        if (occurs(text, w)) return true;
    return false;
}

// False also when the deadline has passed.
bool hasMatch(const icu::RegexPattern& p, const icu::UnicodeString& text, Utf16Range range) {
    return firstMatch(p, text, range).has_value();
}

// Sink names: each identifier inside an evaluator's argument, mapped to the
// range of the whole evaluator match (the last such call wins).
using SinkNames = std::map<icu::UnicodeString, Utf16Range>;

SinkNames sinkNames(const Language& lang, const icu::UnicodeString& text) {
    SinkNames names;
    eachMatch(*lang.sinkArgument, text, wholeRange(text), [&](const RegexMatch& m, bool&) {
        // Which capture is set depends on the form of the evaluator that matched.
        Utf16Range argument = m.group(1) ? *m.group(1) : m.group(2) ? *m.group(2) : m.range;
        eachMatch(identifier(), text, argument, [&](const RegexMatch& id, bool&) {
            // Overwriting keeps the last evaluator call for a name, so eval(x), then x =
            // b64decode(y), then eval(x) still has a sink after the assignment.
            names.insert_or_assign(sub(text, id.range), m.range);
        });
    });
    return names;
}

// Steps 1 and 2 of the decoder and fetcher steps: a call inside a sink, or an
// assigned name that a later sink takes. True when a flow was recorded.
bool sinkStep(const icu::RegexPattern& inSink, const icu::RegexPattern& assignedPattern, RuleConcept concept_,
              const Language& lang, const icu::UnicodeString& text, std::optional<SinkNames>& names,
              std::vector<Flow>& flows) {
    const Utf16Range whole = wholeRange(text);
    // A direct call settles the step. The range runs from the evaluator to the end of the matched
    // decoder or fetcher pattern.
    if (auto m = firstMatch(inSink, text, whole)) {
        recordFlow(concept_, RiskLevel::high, m->range, flows);
        return true;
    }
    std::map<icu::UnicodeString, Utf16Units> assignedNames;
    eachMatch(assignedPattern, text, whole, [&](const RegexMatch& m, bool&) {
        // emplace leaves an existing entry alone, so the earliest assignment of a name counts.
        if (auto g = m.group(1)) assignedNames.emplace(sub(text, *g), m.range.location);
    });
    if (assignedNames.empty()) return false;
    // Filled at most once for a language and shared by its decoder and fetcher steps.
    if (!names) names = sinkNames(lang, text);
    std::optional<Utf16Range> best;
    for (const auto& [name, start] : assignedNames) {
        auto it = names->find(name);
        // The assignment must start before the sink. With exec(code) on the first line and code =
        // base64.b64decode(blob) on the second, the assignment starts at 11 and the sink at 0, so
        // the name is passed over.
        if (it == names->end() || !(start < it->second.location)) continue;
        // The map runs in name order, so the earliest sink has to be picked by position.
        if (!best || it->second.location < best->location) best = it->second;
    }
    if (!best) return false;
    recordFlow(concept_, RiskLevel::high, *best, flows);
    return true;
}

}  // namespace

// The three alternatives exclude each other at any position, which leaves one way to split an
// argument into units. The excluded pattern is refused only inside the groups: in
// eval(foo(Base64.decode64 s)) the inner group can't be taken whole, so its parenthesis is taken
// alone and the search reaches the decoder.
std::string argumentUnit(const std::optional<std::string>& excluding, bool singleLine) {
    const std::string c = singleLine ? R"re([^()\n])re" : "[^()]";
    const std::string f = excluding ? "(?:(?!(?:" + *excluding + "))" + c + ")" : c;
    return R"re(\()re" + f + R"re({0,60}\)|\((?!)re" + f + R"re({0,60}\))|)re" + c;
}

// The lazy count ends the match at the nearest call. An unmatched closing parenthesis is no unit,
// so without a bare form exec(a); base64.b64decode(b) does not match.
std::string inSinkPattern(const std::string& call, const std::string& sink, const std::optional<std::string>& bareSink) {
    const std::string g = sink + "(?:" + argumentUnit(call, false) + "){0,300}?";
    const std::string r = bareSink ? "|" + *bareSink + "(?:" + argumentUnit(call, true) + "){0,300}?" : "";
    return "(?:" + g + r + ")(?:" + call + ")";
}

const std::vector<Language>& languages() {
    static const std::vector<Language> table = [] {
        // In each entry the opening repeats the call pattern, and the two must change together.
        const Evaluator python{R"re((?<![.\w])(?:exec|eval)\s*\()re", std::nullopt,
                               R"re((?<![.\w])(?:exec|eval)\s*\(((?:)re"};
        const Evaluator ruby{R"re((?<![.\w])eval\s*\()re", R"re((?<![.\w])eval\b)re",
                             R"re((?<![.\w])eval\s*\(((?:)re"};
        // The lookahead keeps eval { ... }, which is a block, from being read as the bare form;
        // the lookbehind refuses variables named eval.
        const Evaluator perl{R"re((?<![.\w$@%])eval\s*\()re", R"re((?<![.\w$@%])eval\b(?!\s*\{))re",
                             R"re((?<![.\w$@%])eval\s*\(((?:)re"};
        std::vector<Language> t;
        // The words are gates: an alternative added to a pattern needs a word that occurs in its
        // matches, or the step is skipped before the pattern runs.
        t.push_back(language({u"exec", u"eval"}, {u"b64decode", u"decodebytes"},
                             {u"urlopen", u"requests.", u"urllib.request", u".recv"},
                             R"re(base64\.(?:b64decode|decodebytes|standard_b64decode|urlsafe_b64decode)\s*\()re",
                             R"re(\burlopen\s*\(|\brequests\.(?:get|post)\s*\(|\burllib\.request\.\w+\s*\(|\.recv\s*\()re",
                             python));
        t.push_back(language({u"eval"}, {u"decode64"}, {u"Net::HTTP", u"URI.", u"open-uri", u"open("},
                             R"re(\bBase64\.(?:strict_|urlsafe_)?decode64\b)re",
                             R"re(\bNet::HTTP\b|\bURI\.(?:open|parse)\b|\bopen-uri\b|\bopen\(\s*["']https?:)re", ruby));
        t.push_back(language({u"eval"}, {u"decode_base64"}, {u"LWP", u"IO::Socket", u"HTTP::Tiny", u"get("},
                             R"re(\bdecode_base64\s*\()re",
                             R"re(\bLWP\b|\bIO::Socket\b|\bHTTP::Tiny\b|(?<![>\w])get\s*\(\s*\$)re", perl));
        return t;
    }();
    return table;
}

std::optional<RegexMatch> firstMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                     Utf16Range range) {
    if (RegexDeadline::hasPassed()) return std::nullopt;
    return firstMatchBeforeDeadline(pattern, text, range);
}

void eachMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& text, Utf16Range range,
               const RegexMatchBody& body) {
    if (RegexDeadline::hasPassed()) return;
    enumerateMatchesBeforeDeadline(pattern, text, range, body);
}

bool occurs(const icu::UnicodeString& text, std::u16string_view word) {
    return text.indexOf(word.data(), static_cast<int32_t>(word.size()), 0) >= 0;
}

void recordFlow(RuleConcept concept_, RiskLevel risk, Utf16Range range, std::vector<Flow>& flows) {
    for (Flow& f : flows) {
        if (f.concept_ != concept_) continue;
        // Equal risk keeps the first range. The comparison relies on the order of RiskLevel.
        if (f.risk < risk) {
            f.risk = risk;
            f.range = range;
        }
        return;
    }
    flows.push_back(Flow{.concept_ = concept_, .risk = risk, .range = range});
}

std::vector<Flow> interpreterFlows(const icu::UnicodeString& text) {
    std::vector<Flow> flows;
    const bool hasEval = occurs(text, u"eval");
    // These two words cover the sink words of every table entry and the shell step.
    if (!hasEval && !occurs(text, u"exec")) return flows;
    const Utf16Range whole = wholeRange(text);
    for (const Language& lang : languages()) {
        if (!anyOccurs(text, lang.sinkWords)) continue;
        std::optional<SinkNames> names;
        // sinkStep records a high flow itself; the weaker test below runs only if it found none.
        if (anyOccurs(text, lang.decoderWords) &&
            !sinkStep(*lang.decoderInSink, *lang.decoderAssigned, RuleConcept::decodeHidden, lang, text, names,
                      flows)) {
            // Decoder and evaluator may stand in any order and need no link between them, hence
            // the medium risk. The range is the decoder's.
            if (auto d = firstMatch(*lang.decoder, text, whole); d && hasMatch(*lang.executor, text, whole))
                recordFlow(RuleConcept::decodeHidden, RiskLevel::medium, d->range, flows);
        }
        // The result is not used, because fetchers have no weaker test to fall back on.
        if (anyOccurs(text, lang.fetcherWords))
            sinkStep(*lang.fetcherInSink, *lang.fetcherAssigned, RuleConcept::downloadAndRun, lang, text, names, flows);
    }
    // Runs after the table, so it can raise a medium decodeHidden flow to high.
    if (hasEval) {
        static constexpr std::u16string_view shellWords[] = {u"curl", u"wget", u"base64", u"rev",    u"gunzip",
                                                             u"zcat", u"xxd",  u"gzip",   u"openssl"};
        for (auto w : shellWords) {
            if (!occurs(text, w)) continue;
            shellEvalFlows(text, flows);
            // One word is enough; going on would repeat the same step for the next one.
            break;
        }
    }
    return flows;
}

// Looks first at a substitution that is evaluated directly, then at variables assigned from one
// and evaluated later. The two direct tests are independent: eval "$(curl a | base64 -d)" gives
// both a download and a decode flow.
void shellEvalFlows(const icu::UnicodeString& text, std::vector<Flow>& flows) {
    const Utf16Range whole = wholeRange(text);
    if (auto m = firstMatch(evalFetch(), text, whole))
        recordFlow(RuleConcept::downloadAndRun, RiskLevel::high, m->range, flows);
    if (auto m = firstMatch(evalDecode(), text, whole))
        recordFlow(RuleConcept::decodeHidden, RiskLevel::high, m->range, flows);

    struct Noted {
        icu::UnicodeString name;
        Utf16Units start;
        bool fetches;
        bool decodes;
    };
    std::vector<Noted> noted;  // in text order: the earliest assignment is visited first
    // The names noted so far, hashed: a script of many assignments costs time
    // linear in their number, not quadratic.
    std::unordered_set<std::u16string> seen;
    eachMatch(substitutionAssignment(), text, whole, [&](const RegexMatch& m, bool&) {
        const auto nameRange = m.group(1);
        const auto bodyRange = m.group(2);
        if (!nameRange || !bodyRange) return;
        const bool fetches = hasMatch(fetchWord(), text, *bodyRange);
        const bool decodes = hasMatch(shellDecoder(), text, *bodyRange);
        // Leaves before the name is noted, so x=$(date) does not stop a later x=$(curl a) from
        // counting.
        if (!fetches && !decodes) return;
        icu::UnicodeString name = sub(text, *nameRange);
        // The set copies the characters, so name can still be moved into noted.
        if (!seen.emplace(name.getBuffer(), static_cast<std::size_t>(name.length())).second) return;
        noted.push_back(Noted{std::move(name), m.range.location, fetches, decodes});
    });
    if (noted.empty()) return;
    std::map<icu::UnicodeString, Utf16Range> evals;
    eachMatch(evalVariable(), text, whole, [&](const RegexMatch& m, bool&) {
        // The last eval of a name wins, so an eval before the assignment does not hide one after
        // it.
        if (auto g = m.group(1)) evals.insert_or_assign(sub(text, *g), m.range);
    });
    for (const Noted& n : noted) {
        auto it = evals.find(n.name);
        if (it == evals.end() || !(n.start < it->second.location)) continue;
        // Equal risk never moves a range, so a direct match above, or else the earliest noted name
        // with a later eval, decides where the flow points.
        if (n.fetches) recordFlow(RuleConcept::downloadAndRun, RiskLevel::high, it->second, flows);
        if (n.decodes) recordFlow(RuleConcept::decodeHidden, RiskLevel::high, it->second, flows);
    }
}

std::optional<Utf16Range> base64Blob(const icu::UnicodeString& text) {
    std::optional<Utf16Range> first;
    int count = 0;
    // Stops at the third literal, since later ones change neither the threshold test nor the
    // range.
    eachMatch(base64Literal(), text, wholeRange(text), [&](const RegexMatch& m, bool& stop) {
        if (!first) first = m.range;
        if (++count >= 3) stop = true;
    });
    return count >= 3 ? first : std::nullopt;
}

}  // namespace tarnu::ScriptAnalyzer
