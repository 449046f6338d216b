#pragma once
// A byte regular-expression engine for a pack's patterns: a parser of the
// common expression syntax (with the checks a pack's pattern must pass), a
// translation to byte sets, a Thompson automaton with its own size count, a
// multi-pattern lazily built deterministic automaton with a bounded cache,
// and a plain simulation of the automaton. Patterns and searched bytes are
// hostile: every size is checked while it grows, never after.
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnu::regex {

// Why a pattern (or the set) was refused; each has its reply word.
enum class Reason {
    tooManyPatterns,
    aggregateTooLong,
    setTooBig,
    patternTooLong,
    nonAscii,
    nestLimit,
    parse,
    unicodeFlag,
    xFlag,
    unicodeClass,
    captureGroup,
    repetitionTooLarge,
    matchesEmpty,
    nfaTooBig,
};
std::string_view reasonWord(Reason reason);

inline constexpr std::size_t maxNesting = 32;
inline constexpr std::uint32_t maxRepetition = 1000;
inline constexpr std::size_t patternAutomatonLimit = 262'144;
inline constexpr std::size_t setAutomatonLimit = 1'048'576;
inline constexpr std::size_t cacheCapacity = 1'048'576;
inline constexpr int cacheClearsAllowed = 2;

using ByteSet = std::bitset<256>;

// Where a position stands relative to its neighbours, for the assertions.
enum class Context : std::uint8_t { start, lineFeed, carriageReturn, word, other, end };

enum class Assertion : std::uint8_t {
    startText, endText, startLine, endLine, startLineCrlf, endLineCrlf, wordBoundary, notWordBoundary
};

// The parsed expression. Literals, the dot and bracketed classes are all
// byte sets; a code point above 0xFF is kept as `wide` and refused when the
// expression is translated to bytes.
struct Node {
    enum class Kind : std::uint8_t { empty, set, concat, alternation, repeat, group, flags, assertion };
    Kind kind = Kind::empty;
    ByteSet bytes;
    bool wide = false;
    bool unicodeClass = false;
    // Repetition: max < 0 for no upper bound; `counted` for the {..} forms,
    // `largestBound` the largest number written in them.
    std::int64_t min = 0;
    std::int64_t max = 0;
    bool counted = false;
    std::int64_t largestBound = 0;
    // Group: capturing or not; group and flag items: the written flag list,
    // each letter with whether it stood after the negation sign.
    bool capture = false;
    std::vector<std::pair<char, bool>> flagItems;
    Assertion assertion = Assertion::startText;
    std::vector<std::unique_ptr<Node>> children;
    std::size_t height = 0;
};

// Parses `text` with octal escapes and the whitespace mode off; the failure
// is `nestLimit` or `parse`.
struct ParseOutcome {
    std::unique_ptr<Node> root;
    std::optional<Reason> failure;
};
ParseOutcome parse(std::string_view text);

// The checks of one pattern after its parse, in order: the walk (flags,
// Unicode classes, repetition bounds, captures), the byte translation, the
// empty match and the pattern's own automaton size. Absent when it passes.
std::optional<Reason> checkParsed(const Node& root);

// The automaton. State kinds: a byte set step, a two-way split, an empty
// step, an assertion and a pattern's match.
struct NfaState {
    enum class Kind : std::uint8_t { bytes, split, epsilon, assertion, match };
    Kind kind = Kind::epsilon;
    Assertion assertion = Assertion::startText;
    std::uint32_t pattern = 0;
    std::uint32_t out = 0;
    std::uint32_t out1 = 0;
    std::uint32_t set = 0;  // index into Nfa::sets for `bytes`
};

struct Nfa {
    std::vector<NfaState> states;
    std::vector<ByteSet> sets;
    std::uint32_t start = 0;
    std::size_t patterns = 0;
    std::size_t bytesUsed = 0;  // our own count of the automaton's memory
};

// Thompson's construction of the patterns as one automaton whose start
// state also loops over every byte, so a search finds a pattern anywhere.
// Absent when the count would pass `limit` (checked as states are added).
std::optional<Nfa> compileNfa(const std::vector<const Node*>& patterns, std::size_t limit);

// The bytes that the size count charges for one state of `kind`.
std::size_t stateCost(NfaState::Kind kind);

class Clock {
public:
    virtual ~Clock() = default;
    // Nanoseconds on a clock that does not advance while the machine sleeps.
    virtual std::int64_t now() const = 0;
};
class MonotonicClock final : public Clock {
public:
    std::int64_t now() const override;
};

struct ClosureScratch;

// A loaded set: the automaton, its byte classes and the lazy automaton's
// cache, which each search resets.
class CompiledSet {
public:
    static std::optional<CompiledSet> build(Nfa nfa);
    CompiledSet(CompiledSet&&) noexcept;
    CompiledSet& operator=(CompiledSet&&) noexcept;
    ~CompiledSet();

    const Nfa& nfa() const { return nfa_; }
    std::size_t patternCount() const { return nfa_.patterns; }
    std::size_t stateCount() const { return nfa_.states.size(); }
    std::size_t classCount() const { return classCount_; }

    // How one pass of the lazy automaton over a view ended.
    enum class LazyEnd { finished, fallback };
    struct LazyResult {
        LazyEnd end = LazyEnd::finished;
        std::vector<std::uint32_t> hits;
        int clears = 0;
    };
    // The lazy automaton alone, with the work and clock rules of a search.
    LazyResult lazyScan(std::string_view bytes, std::int64_t deadline, const Clock& clock);
    // The simulation of the automaton, finding every pattern that matches.
    std::vector<std::uint32_t> simulate(std::string_view bytes);
    // The same without the start's precomputed steps: the plain walk of
    // the automaton, for comparing answers.
    std::vector<std::uint32_t> simulatePlain(std::string_view bytes) const;

private:
    CompiledSet() = default;
    struct Cache;
    std::int32_t addState(std::string key, Context prev, std::vector<std::uint32_t> matches, bool empty);
    std::int32_t computeTransition(std::int32_t from, unsigned cls, int byteOrEnd);
    std::vector<std::uint32_t> simulateWith(std::string_view bytes, ClosureScratch& scratch) const;

    Nfa nfa_;
    std::uint8_t classes_[256] = {};
    std::vector<std::uint8_t> classRepresentative_;
    std::size_t classCount_ = 0;
    std::unique_ptr<Cache> cache_;
    std::unique_ptr<ClosureScratch> scratch_;
};

// The answer of a search: the ascending matching patterns, or absent when
// the search did not finish.
std::optional<std::vector<std::uint32_t>> scanView(CompiledSet& set, std::string_view bytes, std::int64_t deadline,
                                                   const Clock& clock);

struct CompileResult {
    std::vector<std::pair<std::size_t, Reason>> failures;
    std::optional<Reason> setReason;
    bool ok = false;
    std::optional<CompiledSet> set;
};
CompileResult compileSet(const std::vector<std::string>& patterns);

struct MatchReply {
    std::vector<std::vector<std::uint32_t>> hits;
    bool incomplete = false;
};
MatchReply matchViews(CompiledSet& set, const std::vector<std::string>& views, const Clock& clock);

inline constexpr std::size_t maxViews = 256;
inline constexpr std::size_t maxViewBytes = 65'536;
inline constexpr std::size_t matchByteBudget = 262'144;
inline constexpr std::int64_t matchDeadlineNs = 400'000'000;
inline constexpr std::int64_t viewDeadlineNs = 50'000'000;
inline constexpr std::uint64_t workLimit = 16'777'216;
inline constexpr std::uint64_t simulationLimit = 8'388'608;

}  // namespace tarnu::regex
