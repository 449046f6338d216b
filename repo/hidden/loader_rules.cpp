/*
 * Builds the rule tables once, on first use, and runs them over one file's text to produce hits.
 * The path through apply goes from cheap to costly: an anchor substring must be present, two of
 * the rules also need a long blank run, and then the corroborating pattern and the rule's own
 * pattern are searched, with matches in comments (and, for some rule families, in string literals)
 * dropped. The first accepted match gives the line and column. Two pieces of state travel through
 * a run: the anchor answers cached in Text, and the `late` flag of Clock, which makes later
 * searches return empty and ends the rule loop.
 */
#include "repo/hidden/loader_rules.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/uchar.h>

#include "core/base/unicode.h"
#include "repo/hidden/decode_and_run.h"
#include "repo/hidden/hidden_files.h"
#include "repo/hidden/loader_patterns.h"
#include "repo/hidden/process_commands.h"
#include "rules/engine/jit_regex.h"

namespace tarnu::LoaderRules {
namespace {

using namespace Patterns;

constexpr std::string_view kSource = "repo/hidden/loader_rules";

// Multiline mode lets ^ and $ match at each line of the text; patterns compiled with `plain` see
// them at the ends of the whole text only.
CompiledRegex lines(std::string_view pattern) { return compileBuiltinRegex(pattern, UREGEX_MULTILINE, kSource); }
CompiledRegex plain(std::string_view pattern) { return compileBuiltinRegex(pattern, 0, kSource); }

// Public blockchain services whose answers a loader turns into code: each
// alternative of the blockchain rule, in order, with the word that stands
// for it among the rule's anchors (none where "eth_call" or "bsc-" already
// covers it).
struct HostRow {
    std::string_view pattern;
    // Must be a substring of any text the row's pattern can match, because apply skips a rule when
    // none of its anchors is present. An empty anchor is allowed only where the rule's fixed
    // anchors cover the row.
    std::string_view anchor;
};
constexpr std::array<HostRow, 11> kBlockchainHosts = {{
    {R"re(eth_call)re", ""},
    {R"re(api\.trongrid\.io)re", "trongrid"},                   // a public TRON node service
    {R"re(fullnode\.mainnet\.aptoslabs\.com)re", "aptoslabs"},  // the Aptos main-network full node
    {R"re(bsc-dataseed)re", ""},                                // the BNB chain's seed nodes
    {R"re(bsc-rpc\.publicnode\.com)re", "publicnode"},          // a public BNB-chain RPC node
    {R"re(api\.etherscan\.io/)re", "etherscan"},                // block explorers
    {R"re(api\.bscscan\.com/)re", "bscscan"},
    {R"re(api\.polygonscan\.com/)re", "polygonscan"},
    {R"re(api\.snowtrace\.io/[^'"`\s]*apikey=YourApiKeyToken)re", "snowtrace"},  // with its public free key
    {R"re(blockstream\.info/api)re", "blockstream"},
    {R"re(rpc\.ankr\.com/)re", "ankr"},  // an RPC aggregator
}};

// Storage and sharing services that second-stage loaders fetch from.
constexpr std::array<HostRow, 10> kStagingHosts = {{
    {R"re(jsonkeeper\.com/b/)re", "jsonkeeper"},  // JSON storage services
    {R"re(api\.npoint\.io/)re", "npoint"},
    {R"re(kvdb\.io/public/)re", "kvdb"},
    {R"re(api\.jsonbin\.io/v3/b/)re", "jsonbin"},
    {R"re(api\.jsonstorage\.net/v1/)re", "jsonstorage"},
    {R"re(/api/ip-?check)re", ""},
    {R"re(/api/service/token/)re", ""},
    {R"re(docs\.google\.com/document/d/[\w-]+/export)re", "docs.google"},  // a document service
    {R"re(drive\.google\.com/uc\?[^'"`\s]*export=download)re", "drive.google"},  // file sharing
    {R"re(pastebin\.com/raw/)re", "pastebin"},                              // a paste service
}};

// Joins the patterns into one expression, so rows "a" and "b" give "a|b". No group is put around a
// row, so a row that itself holds a top-level "|" simply adds alternatives.
template <std::size_t N>
std::string alternation(const std::array<HostRow, N>& rows) {
    std::string out;
    for (const HostRow& row : rows) {
        // An empty alternative would match at every position. Rows are empty when the array size
        // is larger than its list of initialisers.
        if (row.pattern.empty()) continue;
        if (!out.empty()) out.push_back('|');
        out += row.pattern;
    }
    return out;
}

// Appends the rows' anchors to the fixed ones. One present anchor is enough for a rule, so their
// order does not affect which rules run.
template <std::size_t N>
std::vector<std::string> anchorsOf(std::vector<std::string> first, const std::array<HostRow, N>& rows) {
    for (const HostRow& row : rows)
        if (!row.anchor.empty()) first.emplace_back(row.anchor);
    return first;
}

const CompiledRegex& runCode() {
    static const CompiledRegex r = plain(kRunCode);
    return r;
}

Rule rule(std::string id, FindingKind kind, RepoHit::Family family, RiskLevel risk, std::vector<std::string> anchors,
          CompiledRegex pattern, CompiledRegex with, std::string why) {
    return Rule{.id = std::move(id),
                .kind = kind,
                .family = family,
                .risk = risk,
                .anchors = std::move(anchors),
                .pattern = std::move(pattern),
                .with = std::move(with),
                .why = std::move(why)};
}

constexpr auto kRemote = FindingKind::repoRemoteLoader;
constexpr auto kHidden = FindingKind::repoHiddenCode;
constexpr auto kLoader = RepoHit::Family::loader;
constexpr auto kCorroboration = RepoHit::Family::corroboration;

// Kept as one static because both scriptRules and dependencyFileRules hold a copy; a change here
// reaches both lists under the same id.
const Rule& cacheRunRule() {
    static const Rule r = rule("L12/cache-run", kHidden, kLoader, RiskLevel::high, {".cache"}, lines(kL12CacheRun),
                               plain(kProcessStart), "starts code hidden in node_modules/.cache");
    return r;
}

// Shared in the same way by markerRules and dependencyFileRules. Its four anchors also open the
// anchor list of rule L5, so a new marker word has to be added in both places.
const Rule& markerRule() {
    static const Rule r = rule("L5/marker", kHidden, kLoader, RiskLevel::high, {"global[", "rmcej", "Cot%3t", "_$_1e42"},
                               lines(kL5Marker), nullptr, "carries a known hidden-loader marker");
    return r;
}

bool isBreak(char16_t c, Breaks breaks) {
    if (c == u'\r' || c == u'\n') return true;
    if (breaks == Breaks::lineBreaks) return false;
    // The range takes in vertical tab (0x0B) and form feed (0x0C) besides the two breaks tested
    // above.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The position of the last break in [from - window, from), or -1.
std::int32_t lookBack(std::u16string_view text, std::int32_t from, std::int32_t window, Breaks breaks) {
    // With from = 5000 and window = 4096 the units 904 to 4999 are tried, last first. A result of
    // -1 can mean that the text's start was reached or that the window ran out, so callers compare
    // `from` with the window to tell the two apart.
    const std::int32_t low = std::max<std::int32_t>(0, from - window);
    for (std::int32_t i = from - 1; i >= low; --i)
        if (isBreak(text[static_cast<std::size_t>(i)], breaks)) return i;
    return -1;
}

// Borrows the buffer of text.utf16, so the view is valid only while the Text lives and its utf16
// is unchanged.
std::u16string_view view(const Text& text) {
    return std::u16string_view(text.utf16.getBuffer(), static_cast<std::size_t>(text.utf16.length()));
}

// Testing single units is enough, since no white-space character needs a surrogate pair.
bool isSpace(char16_t c) { return u_isUWhiteSpace(c); }

// The own patterns of L1 and L9 start at a literal word or "." and rarely
// match, while their corroborating patterns are alternations that try
// most positions of a file (L1's costs a hundred times more on a large
// file): those run second, where the rule's answer is the same because both
// must match.
bool patternBeforeWith(const Rule& r) { return r.id == "L1" || r.id == "L9"; }

}  // namespace

// Ids are compared whole, so "L1/constructor" gets no start words although "L1" does. A pattern
// changed to begin with another word needs its entry here changed too, or the search by start
// words passes over the new matches.
const std::vector<std::u16string>& startWords(const Rule& r) {
    static const std::vector<std::u16string> none;
    static const std::vector<std::u16string> function = {u"Function"};
    static const std::vector<std::u16string> evalOrFunction = {u"eval", u"Function"};
    static const std::vector<std::u16string> eval = {u"eval"};
    if (r.id == "L1") return function;
    if (r.id == "L2/response") return evalOrFunction;
    if (r.id == "L2/await") return eval;
    return none;
}

namespace {

// The run of spaces and tabs a rule's pattern cannot match without: both
// alternatives of L4 and the pattern of L5/after-export need at least 80.
std::size_t blankRunNeeded(const Rule& r) { return r.id == "L4" || r.id == "L5/after-export" ? 80 : 0; }

// Every run of `needed` blanks covers exactly one of the bytes needed - 1,
// 2 × needed - 1, …: only those bytes are tested, and the run around a
// blank one is measured.
bool hasBlankRun(std::string_view text, std::size_t needed) {
    const auto blank = [&](std::size_t i) { return text[i] == ' ' || text[i] == '\t'; };
    // With needed = 80 the bytes 79, 159, 239 and so on are tested. A run over bytes 100 to 179 is
    // met at 159: `from` goes back to 100, `to` goes on to 180, and 180 - 100 = 80 is enough.
    for (std::size_t at = needed - 1; at < text.size(); at += needed) {
        if (!blank(at)) continue;
        // Both walks stop once `needed` blanks are counted, so a very long run is not measured to
        // its ends.
        std::size_t from = at;
        while (from > 0 && at - from + 1 < needed && blank(from - 1)) --from;
        std::size_t to = at + 1;
        while (to < text.size() && to - from < needed && blank(to)) ++to;
        if (to - from >= needed) return true;
    }
    return false;
}

// ASCII bytes to their UTF-16 units, sixteen at a time where the machine has
// the vector instructions.
void widen(const char* from, std::size_t count, char16_t* to) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // The bound keeps each 16-byte load inside the input. The loads and stores are the unaligned
    // kind, as neither pointer has a promised alignment.
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        // Interleaving with zero bytes turns 0x41 into the unit 0x0041; the low half gives the
        // first eight units and the high half the next eight.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    // Handles the tail, or the whole input without SSE2: of 35 bytes, 32 go through the vector
    // loop and 3 come here. The cast to unsigned char prevents sign extension.
    for (; i < count; ++i) to[i] = static_cast<char16_t>(static_cast<unsigned char>(from[i]));
}

std::u16string_view skipSpace(std::u16string_view s) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return s.substr(i);
}

}  // namespace

Text::Text(std::string text) : utf8(std::move(text)) {
    // Most files are ASCII, where each byte widens to its unit.
    ascii_ = unicode::isAscii(utf8) && utf8.size() <= static_cast<std::size_t>(INT32_MAX);
    // ICU lengths are 32-bit, so a longer text is cut at INT32_MAX bytes in its UTF-16 form while
    // utf8 keeps everything. Such a text also has ascii_ false.
    const auto size = static_cast<int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
    // Opens the string's own buffer for writing, which avoids a second copy. ICU returns null when
    // it cannot provide the buffer, and the general conversion below is then used for ASCII as
    // well.
    char16_t* units = ascii_ ? utf16.getBuffer(size) : nullptr;
    if (!units) {
        utf16 = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), size));
        return;
    }
    widen(utf8.data(), utf8.size(), units);
    // Closes the write access and sets the length; the string is not usable between getBuffer and
    // this call.
    utf16.releaseBuffer(size);
}

// An anchor in the known set is answered from one scan of the whole text, done at the first such
// question and cached; any other anchor costs a search of its own. The cache is not refreshed, so
// utf8 must not be changed after the first call.
bool Text::contains(std::string_view anchor) const {
    const AnchorScan& known = knownAnchors();
    if (const auto index = known.indexOf(anchor)) {
        if (!scanned_) {
            anchorsFound_ = known.found(utf8);
            scanned_ = true;
        }
        return AnchorScan::has(anchorsFound_, *index);
    }
    return utf8.find(anchor) != std::string::npos;
}

// Gathers the anchors of every list and check so that Text::contains can answer them from one
// scan. A list left out here still gives right answers through the plain search, only more slowly.
// The list builders must not call Text::contains, since that would enter this static's
// initialisation again.
const AnchorScan& knownAnchors() {
    static const AnchorScan scan([] {
        std::vector<std::string> all;
        for (const RuleList* list : {&scriptRules(), &markerRules(), &buildConfigRules(), &dependencyFileRules(),
                                     &pythonInstallRules(), &pythonTestRules(), &buildScriptRules()})
            for (const Rule& r : *list) all.insert(all.end(), r.anchors.begin(), r.anchors.end());
        const std::vector<std::string>& checks = checkAnchors();
        all.insert(all.end(), checks.begin(), checks.end());
        all.emplace_back(webAddressAnchor);
        for (const CodeLanguage language : {CodeLanguage::javaScript, CodeLanguage::python, CodeLanguage::rust}) {
            const std::vector<std::string>& names = processCallNames(language);
            all.insert(all.end(), names.begin(), names.end());
        }
        return all;
    }());
    return scan;
}

// "L2/keys" gives "L2", and an id without a slash such as "L9" comes back whole, because find
// returns npos. The result points into `id` and must not outlive the rule.
std::string_view Rule::idFamily() const {
    const std::string_view v(id);
    return v.substr(0, v.find('/'));
}

// The order of the pushes is the order of the hits from apply. Anchors only decide whether a rule
// is tried, so a text with "Function.constructor" passes the anchor test of both L1 and
// L1/constructor, and each then decides by its own pattern.
const RuleList& scriptRules() {
    static const RuleList rules = [] {
        RuleList r;
        r.push_back(rule("L1", kRemote, kLoader, RiskLevel::high, {"Function"}, lines(kL1), plain(kNetworkOrDecoding),
                         "builds downloaded or decoded code that receives require"));
        r.push_back(rule("L1/constructor", kRemote, kLoader, RiskLevel::high, {"Function.constructor"},
                         lines(kL1Constructor), nullptr, "builds code through Function.constructor"));
        r.push_back(rule("L2/response", kRemote, kLoader, RiskLevel::high, {"eval", "Function"}, lines(kL2Response),
                         nullptr, "runs the body of a network response"));
        r.push_back(rule("L2/await", kRemote, kLoader, RiskLevel::high, {"eval"}, lines(kL2Await), nullptr,
                         "runs downloaded code"));
        r.push_back(rule("L2/error-body", kRemote, kLoader, RiskLevel::high, {"response.data", "response?.data"},
                         lines(kL2ErrorBody), runCode(), "runs code delivered in an HTTP error response"));
        r.push_back(rule("L2/keys", kRemote, kLoader, RiskLevel::high, {".data."}, lines(kL2Keys), runCode(),
                         "runs a field of downloaded JSON"));
        r.push_back(rule("L9", kRemote, kLoader, RiskLevel::medium, {"process.env"}, lines(kL9), plain(kNetworkCall),
                         "sends all environment variables over the network"));
        // Pattern and anchors come from the same table, so a new row extends both. "eth_call" and
        // "bsc-" stand for the rows that have no anchor.
        r.push_back(rule("L10", kRemote, kLoader, RiskLevel::high, anchorsOf({"eth_call", "bsc-"}, kBlockchainHosts),
                         lines(alternation(kBlockchainHosts)), plain(kL10With),
                         "reads code from a blockchain transaction and runs it"));
        r.push_back(cacheRunRule());
        // Ten spaces are only the first sieve: apply also asks hasBlankRun for 80 blanks in a row
        // before the pattern is run.
        r.push_back(rule("L4", kHidden, kLoader, RiskLevel::medium, {std::string(10, ' ')}, lines(kL4), nullptr,
                         "pushes code far to the right where an editor does not show it"));
        r.push_back(rule("L7/stage2", kRemote, kCorroboration, RiskLevel::medium,
                         {"pdown", "/client/", "/brow/", ".npl", ".n2/", "scoped_dir", "x-secret-header", "1224", "1244"},
                         lines(kL7Stage2), nullptr, "contains strings of a known malware family"));
        // The three fixed anchors cover the two rows without one: "ipcheck" and "ip-check" are the
        // two spellings that the optional hyphen allows.
        r.push_back(rule("L7/staging", kRemote, kCorroboration, RiskLevel::low,
                         anchorsOf({"ipcheck", "ip-check", "service/token"}, kStagingHosts),
                         lines(alternation(kStagingHosts)), nullptr, "fetches from a JSON storage service"));
        r.push_back(rule("L3/example-env", kRemote, kCorroboration, RiskLevel::low, {".example"}, lines(kL3ExampleEnv),
                         nullptr, "loads settings from an example file"));
        return r;
    }();
    return rules;
}

// The space and tab anchors of L5/after-export are alternatives; whichever is found, the run of 80
// blanks is still required before the pattern is searched.
const RuleList& markerRules() {
    static const RuleList rules = {
        markerRule(),
        rule("L5/after-export", kHidden, kLoader, RiskLevel::high, {std::string(40, ' '), std::string(16, '\t')},
             lines(kL5AfterExport), nullptr, "hides code far to the right after its export"),
    };
    return rules;
}

// This rule needs no corroboration, so one accepted match of its own pattern makes a hit. Its id
// has no suffix, and idFamily gives "L5" for it as for L5/marker.
const RuleList& buildConfigRules() {
    static const RuleList rules = {
        rule("L5", kHidden, kLoader, RiskLevel::high,
             {"global[", "rmcej", "Cot%3t", "_$_1e42", "eval", "Function", "fromCharCode", "\\x"}, lines(kL5), nullptr,
             "a build config runs hidden code"),
    };
    return rules;
}

const RuleList& dependencyFileRules() {
    static const RuleList rules = {cacheRunRule(), markerRule()};
    return rules;
}

const std::vector<std::string>& pythonAnchors() {
    static const std::vector<std::string> anchors = [] {
        std::vector<std::string> a = {"exec",  "eval",       "compile", "__import__", "system",
                                      "popen", "loads",      "subprocess", "os.exec", "os.spawn"};
        std::string_view decoders = "b64decode|b32decode|b85decode|a85decode|decodebytes|a2b_base64|unhexlify";
        while (!decoders.empty()) {
            // The first pass finds the bar at 9 and adds "b64decode". For the last name `bar` is
            // npos, so substr takes the whole rest and the emptied view ends the loop. The seven
            // decoders join the ten names above, giving 17 anchors.
            const std::size_t bar = decoders.find('|');
            a.emplace_back(decoders.substr(0, bar));
            decoders = bar == std::string_view::npos ? std::string_view() : decoders.substr(bar + 1);
        }
        return a;
    }();
    return anchors;
}

const RuleList& pythonInstallRules() {
    static const RuleList rules = {rule("L2/python", kRemote, kLoader, RiskLevel::high, pythonAnchors(),
                                        lines(kPython), plain(kPythonNetwork),
                                        "downloads and runs code while installing")};
    return rules;
}

// Shares anchors and both patterns with the install rule and differs in id and reason, so a change
// to kPython affects both. The "L2" in their ids also puts both under the string-literal filter.
const RuleList& pythonTestRules() {
    static const RuleList rules = {rule("L2/python-tests", kRemote, kLoader, RiskLevel::high, pythonAnchors(),
                                        lines(kPython), plain(kPythonNetwork),
                                        "downloads and runs code when its tests run")};
    return rules;
}

const RuleList& buildScriptRules() {
    static const RuleList rules = {
        rule("T8/build-rs", FindingKind::repoInstallScript, kLoader, RiskLevel::medium,
             {"Command::new", "reqwest", "ureq", "TcpStream"}, lines(kBuildRs), nullptr,
             "build.rs downloads or runs a shell when the project builds or the editor opens it"),
    };
    return rules;
}

// Returns the first rule with this exact id, or null. Rules held by two lists are copies of one
// static, so it does not matter which is found. The pointer stays valid because the lists are
// never changed after they are built.
const Rule* ruleWithID(std::string_view id) {
    for (const RuleList* list : {&scriptRules(), &markerRules(), &buildConfigRules(), &dependencyFileRules(),
                                 &pythonInstallRules(), &pythonTestRules(), &buildScriptRules()})
        for (const Rule& r : *list)
            if (r.id == id) return &r;
    return nullptr;
}

// Expects the part of an id before the slash: "L2/keys" would give false. Whole-word comparison
// keeps "L10" from being taken for "L1".
bool isStringFiltered(std::string_view family) {
    return family == "L1" || family == "L2" || family == "L9" || family == "L11";
}

const icu::RegexPattern& patternSourceMarkers() {
    static const CompiledRegex r = plain(kPatternSourceMarkers);
    return *r;
}

std::vector<RegexMatch> collectMatches(const icu::RegexPattern& pattern, const Text& text, Utf16Range range,
                                       const MatchFilter& filter, std::size_t limit, Clock& clock) {
    static const std::vector<std::u16string> none;
    return collectMatches(pattern, text, range, filter, limit, clock, none);
}

std::vector<RegexMatch> collectMatches(const icu::RegexPattern& pattern, const Text& text, Utf16Range range,
                                       const MatchFilter& filter, std::size_t limit, Clock& clock,
                                       const std::vector<std::u16string>& starts) {
    std::vector<RegexMatch> found;
    // An empty result is therefore not proof that nothing matches; callers have to look at
    // clock.late as well.
    if (clock.late) return found;
    // The file's deadline joins the one bound to the running thread; the
    // earlier of the two, on the clock of the outermost binding, cuts.
    const ThreadDeadline<RegexDeadlineTag>::Scoped bound(clock.until, *clock.source);
    const RegexSearchEnd end =
        enumerateMatchesFast(pattern, text.utf16, range, [&](const RegexMatch& match, bool& stop) {
            // A rejected match does not count towards the limit and the search goes on. A null
            // filter accepts everything.
            if (filter && !filter(match)) return;
            found.push_back(match);
            if (found.size() >= limit) stop = true;
        }, text.ascii(), starts);
    // The search ended because enough matches were found, so the answer is complete and `late`
    // stays unset even if the deadline passed meanwhile.
    if (end == RegexSearchEnd::stopped) return found;
    // Stopped by the deadline, or given up by the engine (its backtracking
    // stack): the text was not searched to its end.
    if (end != RegexSearchEnd::finished || clock.passed()) clock.late = true;
    return found;
}

std::vector<RegexMatch> collectMatches(const icu::RegexPattern& pattern, const Text& text, std::size_t limit,
                                       Clock& clock) {
    return collectMatches(pattern, text, Utf16Range{Utf16Units(0), Utf16Units(text.length())}, nullptr, limit, clock);
}

bool isCommentText(std::u16string_view text, bool complete) {
    std::u16string_view rest = skipSpace(text);
    bool first = true;
    while (true) {
        if (rest.empty()) return complete;
        if (rest.starts_with(u"//")) return true;
        // Only the first piece may be "# " or a leading "*", the usual look of a line inside a
        // block comment. After a closed block, only another comment opener keeps the answer open.
        if (first) {
            if (rest.starts_with(u"# ")) return true;
            if (!rest.starts_with(u"/*") && !rest.starts_with(u"*")) return false;
        } else if (!rest.starts_with(u"/*")) {
            return false;
        }
        if (rest.starts_with(u"/*")) {
            rest.remove_prefix(2);
        } else if (!rest.starts_with(u"*/")) {
            rest.remove_prefix(1);
        }
        const std::size_t close = rest.find(u"*/");
        if (close == std::u16string_view::npos) return complete;
        rest = skipSpace(rest.substr(close + 2));
        first = false;
    }
}

// Rebuilds the text from the start of the match's line to one unit past the match and lets
// isCommentText judge it. A match at 5000 to 5040 on a line starting at 4990 gives the units 4990
// to 5040.
bool inComment(const RegexMatch& match, const Text& text, Breaks breaks) {
    const std::u16string_view t = view(text);
    const std::int32_t start = static_cast<std::int32_t>(match.range.location.value);
    std::int32_t lineStart = 0;
    if (const std::int32_t b = lookBack(t, start, 4096, breaks); b >= 0) {
        lineStart = b + 1;
    } else if (start - 4096 > 0) {
        // No break within 4096 units and the text's start is further back: the line start is
        // unknown, so the match is not treated as a comment.
        return false;
    }
    const std::int32_t end =
        std::min<std::int32_t>(text.length(), static_cast<std::int32_t>(match.range.end().value) + 1);
    // At most 8192 units are judged. When more would be needed, the cut text can still be
    // recognised by a leading "//" or "# ", but not by a block comment that stays open.
    const bool complete = end - lineStart <= 8192;
    const std::int32_t cut = std::min(end, lineStart + 8192);
    return isCommentText(t.substr(static_cast<std::size_t>(lineStart), static_cast<std::size_t>(cut - lineStart)),
                         complete);
}

// Walks the line up to the match and remembers which quote is open. Other quote characters inside
// it are ignored, so the prefix a = "it's leaves the double quote open and gives true.
bool insideStringLiteral(std::u16string_view prefix) {
    char16_t open = 0;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char16_t c = prefix[i];
        // Jumps over the escaped character, so that \" neither opens nor closes a literal.
        if (c == u'\\') {
            ++i;
            continue;
        }
        if (open == 0) {
            if (c == u'\'' || c == u'"' || c == u'`') open = c;
        } else if (c == open) {
            open = 0;
        }
    }
    return open != 0;
}

// True when the match should not count under this view of lines. Comments are dropped for every
// rule; the tests for pattern source and string literals apply only to the families of
// isStringFiltered. Where the line is too long to judge, the answer is false and the match counts.
bool skipsMatch(const RegexMatch& match, const Text& text, std::string_view ruleID, Breaks breaks) {
    if (inComment(match, text, breaks)) return true;
    if (!isStringFiltered(ruleID.substr(0, ruleID.find('/')))) return false;
    const std::u16string_view t = view(text);
    const std::int32_t length = text.length();
    const std::int32_t start = static_cast<std::int32_t>(match.range.location.value);
    std::int32_t lineStart = 0;
    if (const std::int32_t b = lookBack(t, start, 1000, breaks); b >= 0) {
        lineStart = b + 1;
    } else if (start > 1000) {
        return false;
    }
    // The search for the line's end starts at the match but is bounded from the line start, so a
    // line may hold 999 units and its break, within the 1000 looked at.
    const std::int32_t limit = std::min(lineStart + 1000, length);
    std::int32_t lineEnd = -1;
    for (std::int32_t i = start; i < limit; ++i) {
        if (isBreak(t[static_cast<std::size_t>(i)], breaks)) {
            lineEnd = i + 1;
            break;
        }
    }
    // No break was found. If the window ended before the text did, the line is too long; if the
    // text ended first, its last line may have up to 999 units, the same bound as for a line with
    // a break.
    if (lineEnd < 0) {
        if (limit != length) return false;
        if (length - lineStart > 999) return false;
        lineEnd = length;
    }
    std::int32_t a = lineStart;
    std::int32_t z = lineEnd;
    // Blanks to trim exclude every break of the wider view, whichever view the caller asked for.
    const auto horizontal = [&](std::int32_t i) {
        const char16_t c = t[static_cast<std::size_t>(i)];
        return c == u' ' || c == u'\t' || (u_isUWhiteSpace(c) && !isBreak(c, Breaks::newlines));
    };
    while (a < z && horizontal(a)) ++a;
    while (z > a && horizontal(z - 1)) --z;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher keeps a reference to its input, so this copy has to be declared before the
    // matcher and outlive it.
    const icu::UnicodeString line(text.utf16, a, z - a);
    std::unique_ptr<icu::RegexMatcher> m(patternSourceMarkers().matcher(line, status));
    // If ICU reports an error, the match is not dropped here and the string-literal test decides.
    if (U_SUCCESS(status) && m && m->find(status)) return true;
    return insideStringLiteral(t.substr(static_cast<std::size_t>(lineStart), static_cast<std::size_t>(start - lineStart)));
}

// A match is dropped only when both views of a line call it a comment. In "// note", U+2028,
// "fetch()" the wider view starts a new line at U+2028 and sees code, so the match is accepted.
bool acceptsWithMatch(const RegexMatch& match, const Text& text) {
    return !(inComment(match, text, Breaks::newlines) && inComment(match, text, Breaks::lineBreaks));
}

// The two views need not skip for the same reason: one may see a comment and the other a string
// literal. If either view lets the match count, it is accepted.
bool acceptsPatternMatch(const RegexMatch& match, const Text& text, std::string_view ruleID) {
    return !(skipsMatch(match, text, ruleID, Breaks::newlines) && skipsMatch(match, text, ruleID, Breaks::lineBreaks));
}

std::int64_t lineNumber(const Text& text, std::int32_t offset) {
    const std::u16string_view t = view(text);
    const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(std::max(offset, 0)), t.size());
    return 1 + std::count(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(end), u'\n');
}

RepoHit hitFor(const Rule& r, const std::string& path) {
    return RepoHit{.rule = r.id, .kind = r.kind, .family = r.family, .risk = r.risk, .file = path, .why = r.why};
}

std::vector<RepoHit> apply(const RuleList& rules, const Text& text, const std::string& path, Clock& clock) {
    std::vector<RepoHit> hits;
    const Utf16Range whole{Utf16Units(0), Utf16Units(text.length())};
    for (const Rule& r : rules) {
        // Hits found so far are kept; the caller can see from clock.late that later rules were not
        // tried.
        if (clock.late) break;
        // none_of is true for an empty list, so a rule without any anchors would never run.
        if (std::none_of(r.anchors.begin(), r.anchors.end(), [&](const std::string& a) { return text.contains(a); }))
            continue;
        if (const std::size_t run = blankRunNeeded(r); run > 0 && !hasBlankRun(text.utf8, run)) continue;
        // A rule without a second pattern counts as corroborated. Otherwise one accepted match
        // anywhere in the file is enough, however far from the rule's own match.
        const auto corroborated = [&] {
            return !r.with ||
                   !collectMatches(*r.with, text, whole, [&](const RegexMatch& m) { return acceptsWithMatch(m, text); },
                                   1, clock)
                        .empty();
        };
        const bool patternFirst = patternBeforeWith(r);
        if (!patternFirst && !corroborated()) continue;
        // A limit of 1 stops at the first accepted match, so a rule gives at most one hit per
        // file, at its earliest accepted place.
        const auto found = collectMatches(
            *r.pattern, text, whole, [&](const RegexMatch& m) { return acceptsPatternMatch(m, text, r.id); }, 1, clock,
            startWords(r));
        if (found.empty()) continue;
        if (patternFirst && !corroborated()) continue;
        const std::int32_t start = static_cast<std::int32_t>(found.front().range.location.value);
        const std::u16string_view t = view(text);
        // Uses line feeds only, as lineNumber does, so that line and column agree. With a match at
        // 25 and the last feed at 19, the line starts at 20 and the column is 6, counted from 1 in
        // UTF-16 units.
        const std::size_t lastFeed = t.substr(0, static_cast<std::size_t>(start)).rfind(u'\n');
        const std::int64_t lineStart = lastFeed == std::u16string_view::npos ? 0 : static_cast<std::int64_t>(lastFeed) + 1;
        RepoHit hit = hitFor(r, path);
        hit.line = lineNumber(text, start);
        hit.column = start - lineStart + 1;
        hits.push_back(std::move(hit));
    }
    return hits;
}

}  // namespace tarnu::LoaderRules
