#include "rules/engine/rule_engine.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <unicode/regex.h>

namespace tarnu {
namespace {

using Deadline = ThreadDeadline<RuleDeadlineTag>;
thread_local std::shared_ptr<RuleEngine::Unjudged> tUnjudgedLog;
thread_local const RuleEngine::ScopedCancellation* tCancellation = nullptr;
thread_local const RuleEngine::TestHooks* tHooks = nullptr;

// Sizes of the fallback: chunks of lines, and the window of text searched
// past each chunk's end.
constexpr std::int64_t kChunkUnits = 4096;
// Re-searches of the keychain exception before a result is taken as is.
constexpr int kRaiseMessageSkips = 8;
constexpr std::int64_t kRaiseLineLimit = 256;

bool deadlinePassed() { return Deadline::hasPassed(); }

struct Outcome {
    std::optional<Utf16Range> match;
    bool cut = false;
};

// The clock checks of one single search: every 16th progress call back,
// starting with the first, compares the clock with the deadline.
struct SearchProgress {
    const Clock* clock;
    Instant deadline;
    std::uint64_t counter = 0;
    bool stop = false;

    bool tick() {
        if (counter % 16 == 0 && clock->now() >= deadline) stop = true;
        ++counter;
        return !stop;
    }
};

UBool U_CALLCONV onFindProgress(const void* context, int64_t) {
    return static_cast<SearchProgress*>(const_cast<void*>(context))->tick();
}

UBool U_CALLCONV onMatchProgress(const void* context, int32_t) {
    return static_cast<SearchProgress*>(const_cast<void*>(context))->tick();
}

// Matchers of the built-in patterns, kept per thread and re-pointed at each
// new text: creating a matcher costs more than a search of a short paste.
// An entry holds its pattern, so an address is never reused for another
// pattern while cached; the cache is dropped whole if it grows past a bound
// (rules made on the fly, as in tests).
class MatcherCache {
public:
    // A matcher of `pattern` over `text`, or null when ICU refuses one.
    // While `release` has not been called the matcher is not handed out
    // again, so a nested search gets its own.
    icu::RegexMatcher* acquire(const CompiledRegex& pattern, const icu::UnicodeString& text) {
        Entry& entry = entries_[pattern.get()];
        if (entry.busy || !entry.matcher) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexMatcher> fresh(pattern->matcher(text, status));
            if (U_FAILURE(status) || !fresh) return nullptr;
            if (entry.busy) {
                spares_.push_back(std::move(fresh));
                return spares_.back().get();
            }
            entry.pattern = pattern;
            entry.matcher = std::move(fresh);
        } else {
            entry.matcher->reset(text);
        }
        entry.busy = true;
        return entry.matcher.get();
    }

    // Hands a matcher back; it no longer refers to the searched text.
    void release(const CompiledRegex& pattern, icu::RegexMatcher* matcher) {
        static const icu::UnicodeString empty;
        auto it = entries_.find(pattern.get());
        if (it != entries_.end() && it->second.matcher.get() == matcher) {
            matcher->reset(empty);
            it->second.busy = false;
        } else {
            std::erase_if(spares_, [&](const auto& spare) { return spare.get() == matcher; });
        }
        if (entries_.size() > kMaxEntries && !anyBusy()) entries_.clear();
    }

private:
    static constexpr std::size_t kMaxEntries = 256;
    struct Entry {
        CompiledRegex pattern;
        std::unique_ptr<icu::RegexMatcher> matcher;
        bool busy = false;
    };

    bool anyBusy() const {
        return std::any_of(entries_.begin(), entries_.end(), [](const auto& e) { return e.second.busy; });
    }

    std::unordered_map<const icu::RegexPattern*, Entry> entries_;
    std::vector<std::unique_ptr<icu::RegexMatcher>> spares_;
};

MatcherCache& matcherCache() {
    thread_local MatcherCache cache;
    return cache;
}

// The words that the search hints of a rule list require, looked for once
// per search in the case-folded text: lower-case for an ASCII text (what
// case-insensitive matching compares there), full case folding otherwise
// (which is what ICU compares case-insensitive literals under).
class RequiredWords {
public:
    RequiredWords(const std::vector<TextRule>& rules, const icu::UnicodeString& text) : text_(text) {
        for (const TextRule& rule : rules)
            for (const std::string& word : rule.hints.requiredWords)
                if (std::find(words_.begin(), words_.end(), word) == words_.end()) words_.push_back(word);
    }

    // False only when the text holds none of the rule's required words.
    bool mayMatch(const TextRule& rule) {
        if (rule.hints.requiredWords.empty()) return true;
        if (!scanned_) scan();
        for (const std::string& word : rule.hints.requiredWords)
            if (last_[indexOf(word)] >= 0) return true;
        return false;
    }

    // A position past which no match of the rule can begin: a match holds
    // one of its words, so it begins at or before the last place where one
    // starts. Known only for an ASCII text, whose folded form keeps the
    // positions of the text.
    std::optional<std::int64_t> lastMatchStart(const TextRule& rule) {
        if (rule.hints.requiredWords.empty()) return std::nullopt;
        if (!scanned_) scan();
        if (!ascii_) return std::nullopt;
        std::int64_t last = -1;
        for (const std::string& word : rule.hints.requiredWords) last = std::max(last, last_[indexOf(word)]);
        return last;
    }

private:
    std::size_t indexOf(const std::string& word) const {
        return static_cast<std::size_t>(std::find(words_.begin(), words_.end(), word) - words_.begin());
    }

    // One pass over the folded text that notes where each word last starts.
    void scan() {
        scanned_ = true;
        last_.assign(words_.size(), -1);
        const std::u16string folded = foldedText();
        std::vector<std::size_t> byFirst[128];
        for (std::size_t i = 0; i < words_.size(); ++i)
            if (!words_[i].empty()) byFirst[static_cast<unsigned char>(words_[i][0]) & 0x7F].push_back(i);
        bool starts[128] = {};
        for (std::size_t c = 0; c < 128; ++c) starts[c] = !byFirst[c].empty();
        for (std::size_t at = 0; at < folded.size(); ++at) {
            const char16_t c = folded[at];
            if (c >= 128 || !starts[c]) continue;
            for (std::size_t i : byFirst[c]) {
                const std::string& word = words_[i];
                if (folded.size() - at < word.size()) continue;
                bool same = true;
                for (std::size_t k = 1; k < word.size() && same; ++k)
                    same = folded[at + k] == static_cast<char16_t>(static_cast<unsigned char>(word[k]));
                if (same) last_[i] = static_cast<std::int64_t>(at);
            }
        }
    }

    std::u16string foldedText() {
        const char16_t* units = text_.getBuffer();
        const std::size_t length = static_cast<std::size_t>(text_.length());
        ascii_ = std::all_of(units, units + length, [](char16_t c) { return c < 0x80; });
        if (ascii_) {
            std::u16string lowered(units, length);
            for (char16_t& c : lowered)
                if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
            return lowered;
        }
        icu::UnicodeString folded(text_);
        folded.foldCase(U_FOLD_CASE_DEFAULT);
        return std::u16string(folded.getBuffer(), static_cast<std::size_t>(folded.length()));
    }

    const icu::UnicodeString& text_;
    std::vector<std::string> words_;
    std::vector<std::int64_t> last_;
    bool scanned_ = false;
    bool ascii_ = false;
};

// Whether a rule's search tries only the positions its hints allow.
bool startHinted(const TextRule& rule) {
    return rule.hints.mayStartAt || rule.hints.nextStart || !rule.hints.branches.empty();
}

// Skipped positions of a start-hinted search between two progress reports.
constexpr std::int64_t kSkipsPerProgressReport = 256;

// One rule's pattern over one UTF-16 buffer: a matcher reused for every
// single search of the rule, and the rule's anchor words compiled on the
// first anchor test.
class RuleSearcher {
public:
    // `lastStart`: no match begins after it (absent: unknown).
    RuleSearcher(const TextRule& rule, const icu::UnicodeString& text,
                 std::optional<std::int64_t> lastStart = std::nullopt, StartView* view = nullptr)
        : rule_(rule), text_(text), lastStart_(lastStart), sharedView_(view) {}
    ~RuleSearcher() {
        if (matcher_ && cached_) matcherCache().release(rule_.pattern.compiled(), matcher_);
        if (cached_)
            for (std::size_t i = 0; i < branchMatchers_.size(); ++i)
                if (branchMatchers_[i]) matcherCache().release(rule_.hints.branches[i].pattern.compiled(), branchMatchers_[i]);
    }
    RuleSearcher(const RuleSearcher&) = delete;
    RuleSearcher& operator=(const RuleSearcher&) = delete;

    // The single search over [start, end): transparent bounds, no anchoring
    // bounds, and progress reports only while a deadline is bound. The cut
    // mark stands only when no match was kept.
    Outcome single(std::int64_t start, std::int64_t end) {
        if (tHooks && tHooks->failRegion && tHooks->failRegion(start, end)) return {std::nullopt, true};
        UErrorCode status = U_ZERO_ERROR;
        if (!prepared_) {
            if (unprepared_) return {std::nullopt, true};
            prepared_ = makeMatcher();
            unprepared_ = !prepared_;
            if (unprepared_) return {std::nullopt, true};
        }
        std::optional<SearchProgress> progress;
        if (const auto deadline = Deadline::current()) {
            progress.emplace(SearchProgress{.clock = Deadline::clock(), .deadline = *deadline});
            for (icu::RegexMatcher* m : allMatchers()) {
                m->setFindProgressCallback(onFindProgress, &*progress, status);
                m->setMatchCallback(onMatchProgress, &*progress, status);
            }
        }
        if (U_FAILURE(status)) return {std::nullopt, true};
        Outcome outcome = startHinted(rule_) ? findFromHintedStarts(start, end, progress ? &*progress : nullptr)
                                             : findIn(start, end);
        if (progress) {
            UErrorCode ignored = U_ZERO_ERROR;
            for (icu::RegexMatcher* m : allMatchers()) {
                m->setFindProgressCallback(nullptr, nullptr, ignored);
                m->setMatchCallback(nullptr, nullptr, ignored);
            }
        }
        return outcome;
    }

    // The rule search with fallback: the whole text; then chunks of lines
    // with an overlap window; then single lines; then the anchor words.
    Outcome withFallback() {
        const std::int64_t length = text_.length();
        Outcome whole = single(0, length);
        if (!whole.cut) return whole;
        if (deadlinePassed()) return {std::nullopt, true};

        bool cutSeen = false;
        for (const auto& [chunkStart, chunkEnd] : chunks()) {
            const Outcome inChunk = single(chunkStart, std::min(chunkEnd + kChunkUnits, length));
            if (inChunk.match) return {inChunk.match, cutSeen};
            if (!inChunk.cut) continue;
            std::int64_t lineStart = chunkStart;
            while (true) {
                const std::int64_t newline = indexOfNewline(lineStart, chunkEnd);
                const std::int64_t lineEnd = newline < 0 ? chunkEnd : newline;
                const Outcome inLine = single(lineStart, lineEnd);
                if (inLine.match) return {inLine.match, cutSeen};
                if (inLine.cut) {
                    if (auto anchored = anchorTest(lineStart, lineEnd)) return {anchored, cutSeen};
                    cutSeen = true;
                }
                if (newline < 0) break;
                lineStart = newline + 1;
            }
        }
        return {std::nullopt, true};
    }

private:
    std::vector<icu::RegexMatcher*> allMatchers() const {
        if (!matcher_) return branchMatchers_;
        std::vector<icu::RegexMatcher*> out{matcher_};
        out.insert(out.end(), branchMatchers_.begin(), branchMatchers_.end());
        return out;
    }

    // A matcher of `pattern` over the text: the thread's cached one, or one
    // of this search's own under a test's stack limit.
    icu::RegexMatcher* matcherOf(const CompiledRegex& pattern) {
        if (cached_) return matcherCache().acquire(pattern, text_);
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> own(pattern->matcher(text_, status));
        if (U_FAILURE(status) || !own) return nullptr;
        own->setStackLimit(*tHooks->stackLimit, status);
        own_.push_back(std::move(own));
        return own_.back().get();
    }

    // The branches' first units as tables over ASCII.
    struct BranchFirsts {
        std::vector<std::array<bool, 128>> branch;
        std::array<bool, 128> anyBranch{};

        explicit BranchFirsts(const std::vector<TextRule::Branch>& branches) {
            for (const TextRule::Branch& b : branches) {
                std::array<bool, 128> table{};
                if (b.firsts.empty()) table.fill(true);
                for (const char c : b.firsts) {
                    const auto u = static_cast<unsigned char>(c) & 0x7F;
                    table[u] = true;
                    if (c >= 'a' && c <= 'z') table[u - ('a' - 'A')] = true;
                }
                for (std::size_t k = 0; k < 128; ++k) anyBranch[k] = anyBranch[k] || table[k];
                branch.push_back(table);
            }
        }
    };

    bool makeMatcher() {
        // A stack limit set for a test stays with its own matcher.
        cached_ = !(tHooks && tHooks->stackLimit);
        // A rule searched by its alternatives never needs the whole pattern,
        // nor its compilation.
        if (!rule_.hints.branches.empty()) {
            for (const TextRule::Branch& branch : rule_.hints.branches) {
                branchMatchers_.push_back(matcherOf(branch.pattern.compiled()));
                if (!branchMatchers_.back()) return false;
            }
            return true;
        }
        matcher_ = matcherOf(rule_.pattern.compiled());
        return matcher_ != nullptr;
    }

    void setRegion(std::int64_t start, std::int64_t end, UErrorCode& status) { setRegion(*matcher_, start, end, status); }
    static void setRegion(icu::RegexMatcher& matcher, std::int64_t start, std::int64_t end, UErrorCode& status) {
        matcher.region(start, end, status);
        matcher.useTransparentBounds(true);
        matcher.useAnchoringBounds(false);
    }

    static Outcome matchOutcome(icu::RegexMatcher& matcher) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t from = matcher.start(status);
        const int32_t to = matcher.end(status);
        return {Utf16Range{Utf16Units(from), Utf16Units(to - from)}, false};
    }

    // The engine's own search for the leftmost match in [start, end).
    Outcome findIn(std::int64_t start, std::int64_t end) {
        UErrorCode status = U_ZERO_ERROR;
        setRegion(start, end, status);
        if (U_FAILURE(status)) return {std::nullopt, true};
        if (matcher_->find(status)) return matchOutcome(*matcher_);
        // The engine's internal error, or our own stop at the deadline.
        return {std::nullopt, U_FAILURE(status) != 0};
    }

    // The same leftmost match, found by trying the pattern anchored at each
    // position where the rule's hint allows a match to begin, in text order:
    // what the engine's search does at every position, minus the positions
    // where no match can begin. The region keeps its end and transparent
    // bounds, so look-around and anchors see what they see in `findIn`. Each
    // attempt and every run of skipped positions count as a progress report.
    Outcome findFromHintedStarts(std::int64_t start, std::int64_t end, SearchProgress* progress) {
        const std::u16string_view units(text_.getBuffer(), static_cast<std::size_t>(text_.length()));
        std::int64_t skipped = 0;
        std::optional<StartView> ownView;
        if (!sharedView_) ownView.emplace(units);
        StartView& view = sharedView_ ? *sharedView_ : *ownView;
        const std::int64_t stop = lastStart_ ? std::min(end, *lastStart_ + 1) : end;
        for (std::int64_t pos = start; pos < stop; ++pos) {
            if (rule_.hints.nextStart) {
                const auto next = static_cast<std::int64_t>(
                    rule_.hints.nextStart(units, static_cast<std::size_t>(pos), static_cast<std::size_t>(end)));
                const std::int64_t landed = std::min(next, stop);
                if (progress && landed > pos) {
                    const std::int64_t reports = (skipped + landed - pos) / kSkipsPerProgressReport -
                                                 skipped / kSkipsPerProgressReport;
                    skipped += landed - pos;
                    for (std::int64_t k = 0; k < reports; ++k)
                        if (!progress->tick()) return {std::nullopt, true};
                }
                pos = landed;
                if (pos >= stop) break;
            } else if (branchMatchers_.empty() && rule_.hints.mayStartAt &&
                       !rule_.hints.mayStartAt(units, static_cast<std::size_t>(pos), static_cast<std::size_t>(end))) {
                if (progress && ++skipped % kSkipsPerProgressReport == 0 && !progress->tick())
                    return {std::nullopt, true};
                continue;
            }
            if (!branchMatchers_.empty()) {
                bool tried = false;
                const char16_t unit = units[static_cast<std::size_t>(pos)];
                const bool gated = pos > 0 && unit < 0x80;
                if (gated && !branchFirsts_.anyBranch[unit]) {
                    if (progress && ++skipped % kSkipsPerProgressReport == 0 && !progress->tick())
                        return {std::nullopt, true};
                    continue;
                }
                for (std::size_t i = 0; i < branchMatchers_.size(); ++i) {
                    if (gated && !branchFirsts_.branch[i][unit]) continue;
                    const auto filter = rule_.hints.branches[i].mayStartAt;
                    if (filter && !filter(view, static_cast<std::size_t>(pos))) continue;
                    tried = true;
                    icu::RegexMatcher& branch = *branchMatchers_[i];
                    UErrorCode status = U_ZERO_ERROR;
                    setRegion(branch, pos, end, status);
                    if (U_FAILURE(status)) return {std::nullopt, true};
                    if (branch.lookingAt(status)) return matchOutcome(branch);
                    if (U_FAILURE(status)) return {std::nullopt, true};
                    if (progress && !progress->tick()) return {std::nullopt, true};
                }
                if (!tried && progress && ++skipped % kSkipsPerProgressReport == 0 && !progress->tick())
                    return {std::nullopt, true};
                continue;
            }
            UErrorCode status = U_ZERO_ERROR;
            setRegion(pos, end, status);
            if (U_FAILURE(status)) return {std::nullopt, true};
            if (matcher_->lookingAt(status)) return matchOutcome(*matcher_);
            if (U_FAILURE(status)) return {std::nullopt, true};
            if (progress && !progress->tick()) return {std::nullopt, true};
        }
        return {};
    }

    std::int64_t indexOfNewline(std::int64_t from, std::int64_t limit) const {
        if (from >= limit) return -1;
        const int32_t at = text_.indexOf(char16_t(u'\n'), static_cast<int32_t>(from),
                                         static_cast<int32_t>(limit - from));
        return at;
    }

    // Lines end at a line feed; a new chunk starts before a line when the
    // chunk would otherwise reach past kChunkUnits from its start to that
    // line's end. A single longer line stays one chunk. The line feed
    // between two chunks belongs to neither.
    std::vector<std::pair<std::int64_t, std::int64_t>> chunks() const {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        const std::int64_t length = text_.length();
        std::int64_t chunkStart = 0;
        std::int64_t chunkEnd = -1;  // no line yet
        std::int64_t lineStart = 0;
        while (true) {
            const std::int64_t newline = indexOfNewline(lineStart, length);
            const std::int64_t lineEnd = newline < 0 ? length : newline;
            if (chunkEnd >= 0 && lineEnd - chunkStart > kChunkUnits) {
                out.emplace_back(chunkStart, chunkEnd);
                chunkStart = lineStart;
            }
            chunkEnd = lineEnd;
            if (newline < 0) break;
            lineStart = newline + 1;
        }
        out.emplace_back(chunkStart, chunkEnd);
        return out;
    }

    // The first anchor group whose words all occur in the range (literally,
    // ignoring case) gives a hit at its first word.
    std::optional<Utf16Range> anchorTest(std::int64_t start, std::int64_t end) {
        if (!anchorsCompiled_) {
            anchorsCompiled_ = true;
            for (const auto& group : rule_.anchors) {
                std::vector<CompiledRegex> compiled;
                for (const auto& word : group)
                    compiled.push_back(compileBuiltinRegex(word, UREGEX_LITERAL | UREGEX_CASE_INSENSITIVE,
                                                           "anchor of rule " + rule_.id));
                anchorPatterns_.push_back(std::move(compiled));
            }
        }
        for (const auto& group : anchorPatterns_) {
            if (group.empty()) continue;
            std::optional<Utf16Range> first;
            bool all = true;
            for (std::size_t i = 0; i < group.size() && all; ++i) {
                UErrorCode status = U_ZERO_ERROR;
                std::unique_ptr<icu::RegexMatcher> m(group[i]->matcher(text_, status));
                if (U_FAILURE(status) || !m) {
                    all = false;
                    break;
                }
                m->region(start, end, status);
                if (U_FAILURE(status) || !m->find(status)) {
                    all = false;
                    break;
                }
                if (i == 0) {
                    const int32_t from = m->start(status);
                    first = Utf16Range{Utf16Units(from), Utf16Units(m->end(status) - from)};
                }
            }
            if (all && first) return first;
        }
        return std::nullopt;
    }

    const TextRule& rule_;
    const icu::UnicodeString& text_;
    std::optional<std::int64_t> lastStart_;
    StartView* sharedView_;
    icu::RegexMatcher* matcher_ = nullptr;
    bool prepared_ = false;    // every matcher the search needs is at hand
    bool unprepared_ = false;  // ICU refused one
    bool cached_ = false;
    std::vector<std::unique_ptr<icu::RegexMatcher>> own_;
    std::vector<icu::RegexMatcher*> branchMatchers_;
    BranchFirsts branchFirsts_{rule_.hints.branches};
    bool anchorsCompiled_ = false;
    std::vector<std::vector<CompiledRegex>> anchorPatterns_;
};

// Whether a match of "keychain-store" lies inside the message of a raise
// statement on its own line, which names the file without touching it.
bool insideRaiseMessage(const icu::UnicodeString& text, Utf16Range match) {
    if (match.length.value != 10) return false;
    const int32_t from = static_cast<int32_t>(match.location.value);
    if (text.caseCompare(from, 10, icu::UnicodeString(u"Login Data"), U_FOLD_CASE_DEFAULT) != 0) return false;
    const int32_t lineStart = from == 0 ? 0 : text.lastIndexOf(char16_t(u'\n'), 0, from) + 1;
    const int32_t matchEnd = static_cast<int32_t>(match.end().value);
    const int32_t newline = text.indexOf(char16_t(u'\n'), matchEnd);
    const int32_t lineEnd = newline < 0 ? text.length() : newline + 1;
    if (lineEnd - lineStart > kRaiseLineLimit) return false;
    const icu::UnicodeString line(text, lineStart, lineEnd - lineStart);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(raiseMessagePattern().matcher(line, status));
    if (U_FAILURE(status) || !m || !m->find(status)) return false;
    const int32_t messageStart = m->start(2, status);
    const int32_t messageEnd = m->end(2, status);
    if (U_FAILURE(status) || messageStart < 0) return false;
    if (messageEnd - messageStart <= 10) return false;
    return lineStart + messageStart <= from && matchEnd <= lineStart + messageEnd;
}

// The raise-message exception of "keychain-store" in the script scope:
// matches inside raise messages are skipped, up to eight times.
Outcome applyRaiseMessageException(RuleSearcher& searcher, const icu::UnicodeString& text, Outcome current,
                                   bool& unjudged) {
    for (int skips = 0;; ++skips) {
        if (!current.match) return current;
        if (skips == kRaiseMessageSkips) return current;
        if (!insideRaiseMessage(text, *current.match)) return current;
        const Outcome next = searcher.single(current.match->end().value, text.length());
        if (next.cut) {
            unjudged = true;
            return current;
        }
        if (deadlinePassed() || RuleEngine::isCancelled()) {
            unjudged = true;
            if (next.match && !insideRaiseMessage(text, *next.match)) return next;
            return current;
        }
        current = next;
    }
}

}  // namespace

bool RuleEngine::Unjudged::any() const {
    std::lock_guard guard(lock_);
    return marked_;
}

void RuleEngine::Unjudged::mark() {
    std::lock_guard guard(lock_);
    marked_ = true;
}

RuleEngine::Search RuleEngine::search(std::string_view text, const std::vector<TextRule>& rules, RuleScope scope,
                                      int limit) {
    Search result;
    if (rules.empty()) return result;
    const icu::UnicodeString buffer =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const std::size_t wanted = limit <= 0 ? 1 : static_cast<std::size_t>(limit);
    std::unordered_set<RuleConcept> hitConcepts;
    RequiredWords required(rules, buffer);
    StartView view(std::u16string_view(buffer.getBuffer(), static_cast<std::size_t>(buffer.length())));

    for (const TextRule& rule : rules) {
        if (hitConcepts.contains(rule.concept_)) continue;
        if (isCancelled()) {
            if (scope == RuleScope::script) {
                if (!rule.riskFor(scope)) continue;
                result.unjudged = true;
            }
            break;
        }
        if (deadlinePassed()) {
            result.unjudged = true;
            break;
        }
        const auto risk = rule.riskFor(scope);
        if (!risk) continue;
        if (scope == RuleScope::script) {
            if (const icu::RegexPattern* literal = RuleLiterals::pattern(rule.id)) {
                UErrorCode status = U_ZERO_ERROR;
                std::unique_ptr<icu::RegexMatcher> m(literal->matcher(buffer, status));
                if (U_FAILURE(status) || !m || !m->find(status)) continue;
            }
        }
        // A rule whose required words are absent cannot match anywhere in
        // the text, so neither the search nor its fallback could find one.
        if (!required.mayMatch(rule)) continue;
        RuleSearcher searcher(rule, buffer, startHinted(rule) ? required.lastMatchStart(rule) : std::nullopt, &view);
        Outcome outcome = searcher.withFallback();
        if (outcome.cut) result.unjudged = true;
        if (scope == RuleScope::script && rule.id == "keychain-store" && !outcome.cut)
            outcome = applyRaiseMessageException(searcher, buffer, outcome, result.unjudged);
        if (outcome.match) {
            hitConcepts.insert(rule.concept_);
            result.hits.push_back(RuleHit{.rule = rule, .risk = *risk, .range = *outcome.match});
            if (result.hits.size() >= wanted) break;
        }
    }
    if (result.unjudged && tUnjudgedLog) tUnjudgedLog->mark();
    return result;
}

std::vector<RuleHit> RuleEngine::hits(std::string_view text, const std::vector<TextRule>& rules, RuleScope scope,
                                      int limit) {
    return search(text, rules, scope, limit).hits;
}

std::optional<Instant> RuleEngine::deadline() { return Deadline::current(); }

bool RuleEngine::deadlineHasPassed() { return deadlinePassed(); }

std::shared_ptr<RuleEngine::Unjudged> RuleEngine::unjudgedLog() { return tUnjudgedLog; }

bool RuleEngine::isCancelled() { return tCancellation && tCancellation->cancelled(); }

RuleEngine::ScopedUnjudgedLog::ScopedUnjudgedLog(std::shared_ptr<Unjudged> marker) : saved_(std::move(tUnjudgedLog)) {
    tUnjudgedLog = std::move(marker);
}

RuleEngine::ScopedUnjudgedLog::~ScopedUnjudgedLog() { tUnjudgedLog = std::move(saved_); }

RuleEngine::ScopedCancellation::ScopedCancellation(const std::atomic<bool>& cancelled)
    : flag_(&cancelled), outer_(tCancellation) {
    tCancellation = this;
}

RuleEngine::ScopedCancellation::~ScopedCancellation() { tCancellation = outer_; }

bool RuleEngine::ScopedCancellation::cancelled() const {
    return flag_->load(std::memory_order_acquire) || (outer_ && outer_->cancelled());
}

RuleEngine::ScopedTestHooks::ScopedTestHooks(TestHooks hooks) : hooks_(std::move(hooks)), saved_(tHooks) {
    tHooks = &hooks_;
}

RuleEngine::ScopedTestHooks::~ScopedTestHooks() { tHooks = saved_; }

namespace RuleLiterals {

const std::vector<std::pair<std::string, std::vector<std::string>>>& words() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {"cron-item", {"crontab", "/tabs/"}},
        {"base64-decode", {"base64"}},
        {"openssl-decrypt-shell", {"openssl"}},
        {"openssl-decrypt", {"openssl"}},
        {"keychain-dump", {"security"}},
        {"keychain-store", {"login", "binarycookies", "/library/keychains/"}},
        {"keychain-store-copy", {"login", "binarycookies", "/library/keychains/"}},
    };
    return table;
}

const icu::RegexPattern* pattern(std::string_view ruleId) {
    static const std::vector<std::pair<std::string, CompiledRegex>> compiled = [] {
        std::vector<std::pair<std::string, CompiledRegex>> out;
        for (const auto& [id, list] : words()) {
            std::string text;
            for (const auto& word : list) {
                if (!text.empty()) text += '|';
                text += escapeRegex(word);
            }
            out.emplace_back(id, compileBuiltinRegex(text, UREGEX_CASE_INSENSITIVE, "literal prefilter of " + id));
        }
        return out;
    }();
    for (const auto& [id, regex] : compiled)
        if (id == ruleId) return regex.get();
    return nullptr;
}

}  // namespace RuleLiterals

std::string_view raiseMessagePatternText() {
    static constexpr std::string_view text =
        R"re(\A[ \t]*raise[ \t]+(?:[A-Z][A-Za-z0-9_]*\.new[ \t]*,[ \t]*)?(["'])([A-Za-z]+(?: [A-Za-z]+)+)\1[ \t]*\r?\n\z)re";
    return text;
}

const icu::RegexPattern& raiseMessagePattern() {
    static const CompiledRegex pattern = compileBuiltinRegex(raiseMessagePatternText(), 0, "raise message");
    return *pattern;
}

}  // namespace tarnu
