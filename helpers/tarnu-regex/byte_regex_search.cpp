// The automaton, the lazy deterministic automaton over it, the simulation
// and the searches with their work and clock rules.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "helpers/tarnu-regex/byte_regex.h"

namespace tarnu::regex {

// Nanoseconds on a clock that setting the wall time does not move, so deadlines formed by adding
// to it keep their meaning. The cast comes before the multiplication, which is then done in 64
// bits.
std::int64_t MonotonicClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::size_t stateCost(NfaState::Kind kind) {
    // A state record, and a byte step's 256-bit set besides.
    return sizeof(NfaState) + (kind == NfaState::Kind::bytes ? sizeof(ByteSet) : 0);
}

namespace {

// Builds the automaton from back to front: each piece is given the state that follows it and
// returns its own entry. States are named by index because the vector may move as it grows, so no
// reference to a state may be held across add.
class Builder {
public:
    Builder(Nfa& nfa, std::size_t limit) : nfa_(nfa), limit_(limit) {}

    // Leaves the recursion of compile at once; compileNfa catches it and returns nullopt, dropping
    // the partial automaton.
    struct TooBig {};

    // The cost is charged before anything is stored, so the vectors do not grow past the limit.
    // Each byte step gets its own entry in `sets`, even when an equal one exists, which matches
    // what stateCost charges.
    std::uint32_t add(NfaState s, const ByteSet* bytes = nullptr) {
        nfa_.bytesUsed += stateCost(s.kind);
        if (nfa_.bytesUsed > limit_) throw TooBig{};
        if (bytes) {
            s.set = static_cast<std::uint32_t>(nfa_.sets.size());
            nfa_.sets.push_back(*bytes);
        }
        nfa_.states.push_back(s);
        return static_cast<std::uint32_t>(nfa_.states.size() - 1);
    }
    std::uint32_t split(std::uint32_t a, std::uint32_t b) {
        NfaState s;
        s.kind = NfaState::Kind::split;
        s.out = a;
        s.out1 = b;
        return add(s);
    }

    // The entry state of `n` followed by `next`.
    std::uint32_t compile(const Node& n, std::uint32_t next) {
        switch (n.kind) {
            case Node::Kind::empty:
            case Node::Kind::flags: return next;
            case Node::Kind::set: {
                NfaState s;
                s.kind = NfaState::Kind::bytes;
                s.out = next;
                return add(s, &n.bytes);
            }
            case Node::Kind::assertion: {
                NfaState s;
                s.kind = NfaState::Kind::assertion;
                s.assertion = n.assertion;
                s.out = next;
                return add(s);
            }
            case Node::Kind::group: return compile(*n.children[0], next);
            case Node::Kind::concat: {
                std::uint32_t cur = next;
                // The last child is built first, since each child needs the entry of the one after
                // it. For "ab" the step for b is made first and the step for a points to it.
                for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) cur = compile(**it, cur);
                return cur;
            }
            case Node::Kind::alternation: {
                std::uint32_t cur = compile(*n.children.back(), next);
                // Starts with the last branch and puts a split in front for each earlier one, so n
                // branches take n - 1 splits. All of them lead on to the same `next`.
                for (std::size_t k = n.children.size() - 1; k-- > 0;) cur = split(compile(*n.children[k], next), cur);
                return cur;
            }
            // The child is compiled again for each copy, because its states have a fixed
            // successor. "x{2,4}" becomes x x (x (x)?)?, four copies in all, and "x{2,}" becomes x
            // x x*. Nested counts multiply: "(?:a{10}){10}" needs 100 byte steps, which is what
            // the limit in add guards against.
            case Node::Kind::repeat: {
                const Node& x = *n.children[0];
                std::uint32_t cur = next;
                if (n.max < 0) {
                    // x*: a split that either enters x (which returns to it) or leaves.
                    const std::uint32_t loop = split(0, next);
                    // compile may move the states vector. C++17 evaluates the right side of an
                    // assignment first, so the element is looked up only after the vector has
                    // settled.
                    nfa_.states[loop].out = compile(x, loop);
                    cur = loop;
                } else {
                    // Optional copies nest, and each split can leave straight to `next`. For
                    // "{2,4}" this runs twice, and the loop below adds the two required copies in
                    // front.
                    for (std::int64_t k = n.min; k < n.max; ++k) cur = split(compile(x, cur), next);
                }
                for (std::int64_t k = 0; k < n.min; ++k) cur = compile(x, cur);
                return cur;
            }
        }
        return next;
    }

private:
    Nfa& nfa_;
    std::size_t limit_;
};

// Sorts a byte by what an assertion may ask of it. Start and end are not bytes, so the callers
// supply those two themselves.
Context contextOf(unsigned b) {
    if (b == '\n') return Context::lineFeed;
    if (b == '\r') return Context::carriageReturn;
    if (b < 128 && (std::isalnum(static_cast<int>(b)) || b == '_')) return Context::word;
    return Context::other;
}

bool holds(Assertion a, Context prev, Context next) {
    auto word = [](Context c) { return c == Context::word; };
    switch (a) {
        case Assertion::startText: return prev == Context::start;
        case Assertion::endText: return next == Context::end;
        case Assertion::startLine: return prev == Context::start || prev == Context::lineFeed;
        case Assertion::endLine: return next == Context::end || next == Context::lineFeed;
        case Assertion::startLineCrlf:
            // After a carriage return the line starts only if no line feed follows. In "a\r\nb"
            // this holds after the "\n" but not between the two, and the end form below holds
            // before the "\r" only.
            return prev == Context::start || prev == Context::lineFeed ||
                   (prev == Context::carriageReturn && next != Context::lineFeed);
        case Assertion::endLineCrlf:
            return next == Context::end || next == Context::carriageReturn ||
                   (next == Context::lineFeed && prev != Context::carriageReturn);
        // The start and the end of the text count as non-word, so a word byte at either edge has a
        // boundary there.
        case Assertion::wordBoundary: return word(prev) != word(next);
        case Assertion::notWordBoundary: return word(prev) == word(next);
    }
    return false;
}

}  // namespace

std::optional<Nfa> compileNfa(const std::vector<const Node*>& patterns, std::size_t limit) {
    Nfa nfa;
    nfa.patterns = patterns.size();
    // With no patterns there is not a single state. The methods of CompiledSet test for that
    // before they use `start`.
    if (patterns.empty()) return nfa;
    Builder b(nfa, limit);
    try {
        // The start: a split between the patterns and a step over any byte
        // that comes back to the start.
        const std::uint32_t root = b.split(0, 0);
        ByteSet any;
        any.set();
        NfaState loop;
        loop.kind = NfaState::Kind::bytes;
        loop.out = root;
        const std::uint32_t anyStep = b.add(loop, &any);
        std::uint32_t alts = 0;
        // Goes from the last pattern to the first. Each pattern has its own match state carrying
        // its index, so one scan can tell which of them matched. The last one needs no split, as
        // nothing stands behind it yet.
        for (std::size_t p = patterns.size(); p-- > 0;) {
            NfaState m;
            m.kind = NfaState::Kind::match;
            m.pattern = static_cast<std::uint32_t>(p);
            const std::uint32_t entry = b.compile(*patterns[p], b.add(m));
            alts = p + 1 == patterns.size() ? entry : b.split(entry, alts);
        }
        nfa.states[root].out = alts;
        nfa.states[root].out1 = anyStep;
        nfa.start = root;
    } catch (const Builder::TooBig&) {
        return std::nullopt;
    }
    return nfa;
}

// Scratch space of the closure: generation marks per automaton state.
struct ClosureScratch {
    std::vector<std::uint32_t> mark;
    std::vector<std::uint32_t> stepMark;
    std::uint32_t generation = 0;
    std::vector<std::uint32_t> stack;
    std::vector<std::uint32_t> steps;  // byte steps reached by the closure
    // The start's closure for each (before, after) context pair.
    struct Fixed {
        std::vector<std::uint32_t> steps;
        std::vector<std::uint32_t> matches;
    };
    std::vector<Fixed> fixed;
    // The start's targets per (before context, byte class), when they fit
    // in a small table; the closure then leaves the start's steps out and
    // `step` adds these.
    std::vector<std::vector<std::uint32_t>> startTargets;
    std::uint8_t classes[256] = {};
    std::size_t classCount = 0;
    // These two are a message from closure to step: the start was in the kernel, and this context
    // selects its row in startTargets. step must therefore follow the closure on the same scratch.
    bool startPending = false;
    Context startPrev = Context::start;

    void reset(std::size_t states) {
        mark.assign(states, 0);
        stepMark.assign(states, 0);
        generation = 0;
    }
    void next() {
        // When the counter wraps to 0, marks left from long ago could look current, so both
        // vectors are cleared and counting restarts at 1. Zero stays the value for "unmarked".
        if (++generation == 0) {
            std::fill(mark.begin(), mark.end(), 0);
            std::fill(stepMark.begin(), stepMark.end(), 0);
            generation = 1;
        }
    }
};

namespace {

// Follows every empty step from `kernel` with the context on both sides;
// collects the byte steps and the matched patterns (ascending, in `matches`).
void closure(const Nfa& nfa, const std::vector<std::uint32_t>& kernel, Context prev, Context next, ClosureScratch& s,
             std::vector<std::uint32_t>& matches) {
    s.next();
    s.steps.clear();
    s.startPending = false;
    matches.clear();
    // Every kernel holds the start, whose closure depends on the context
    // only: it is computed once per context pair and appended.
    const ClosureScratch::Fixed* fixed =
        s.fixed.empty() ? nullptr : &s.fixed[static_cast<std::size_t>(prev) * 6 + static_cast<std::size_t>(next)];
    for (std::uint32_t k : kernel) {
        if (fixed && k == nfa.start) continue;
        if (s.mark[k] == s.generation) continue;
        s.mark[k] = s.generation;
        s.stack.push_back(k);
        while (!s.stack.empty()) {
            const std::uint32_t id = s.stack.back();
            s.stack.pop_back();
            const NfaState& st = nfa.states[id];
            auto push = [&](std::uint32_t to) {
                // Marking on push puts a state on the stack at most once per closure. This also
                // ends the cycles of empty steps that a pattern like "(?:a*)*" makes.
                if (s.mark[to] != s.generation) {
                    s.mark[to] = s.generation;
                    s.stack.push_back(to);
                }
            };
            switch (st.kind) {
                case NfaState::Kind::bytes: s.steps.push_back(id); break;
                case NfaState::Kind::split:
                    push(st.out1);
                    push(st.out);
                    break;
                case NfaState::Kind::epsilon: push(st.out); break;
                case NfaState::Kind::assertion:
                    // A failed assertion simply drops the path. That is final for this closure,
                    // since both contexts are the same for all of it.
                    if (holds(st.assertion, prev, next)) push(st.out);
                    break;
                case NfaState::Kind::match: matches.push_back(st.pattern); break;
            }
        }
    }
    if (fixed && std::find(kernel.begin(), kernel.end(), nfa.start) != kernel.end()) {
        // Steps found twice are harmless: `step` takes each target once.
        if (s.startTargets.empty()) {
            s.steps.insert(s.steps.end(), fixed->steps.begin(), fixed->steps.end());
        } else {
            s.startPending = true;
            s.startPrev = prev;
        }
        matches.insert(matches.end(), fixed->matches.begin(), fixed->matches.end());
    }
    // The start's stored matches may repeat those just found. Sorting and removing doubles also
    // makes equal match sets give equal state keys.
    std::sort(matches.begin(), matches.end());
    matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
}

// The states after stepping over byte `b` from the closure's byte steps.
void step(const Nfa& nfa, ClosureScratch& s, unsigned b, std::vector<std::uint32_t>& out) {
    out.clear();
    for (std::uint32_t id : s.steps) {
        const NfaState& st = nfa.states[id];
        if (nfa.sets[st.set].test(b) && s.stepMark[st.out] != s.generation) {
            s.stepMark[st.out] = s.generation;
            out.push_back(st.out);
        }
    }
    if (s.startPending) {
        for (std::uint32_t to : s.startTargets[static_cast<std::size_t>(s.startPrev) * s.classCount + s.classes[b]]) {
            if (s.stepMark[to] != s.generation) {
                s.stepMark[to] = s.generation;
                out.push_back(to);
            }
        }
    }
}

}  // namespace

// The lazy automaton's cache: states keyed by their context, their matches
// and their sorted kernel of automaton states; a flat transition table with
// one column per byte class and one for the end of the text.
struct CompiledSet::Cache {
    // `kernel` holds the states before their empty steps are followed, since those depend on the
    // next byte. For the same reason `matches` belongs to the position before the byte that led
    // here: a match shows one transition late, and the end of the text needs a transition of its
    // own.
    struct State {
        std::string key;
        std::vector<std::uint32_t> kernel;
        std::vector<std::uint32_t> matches;
        Context prev = Context::start;
    };
    std::vector<State> states;
    // Row `id`, column `cls` sits at id * (classCount_ + 1) + cls; the last column is the end of
    // the text. -1 means not computed yet.
    std::vector<std::int32_t> table;
    // Per transition: charged already while the search stood in that match
    // state. Emptied with the cache, as the states it names go with it.
    std::vector<std::uint8_t> charged;
    std::vector<std::uint8_t> isMatch;
    std::vector<std::uint8_t> isDead;
    std::unordered_map<std::string, std::int32_t> index;
    std::size_t bytesUsed = 0;
    int clears = 0;
    bool gaveUp = false;

    // Leaves `clears` and `gaveUp` alone, because they count over a whole scan and lazyScan resets
    // them itself.
    void clear() {
        states.clear();
        table.clear();
        charged.clear();
        isMatch.clear();
        isDead.clear();
        index.clear();
        bytesUsed = 0;
    }
};

namespace {

// Layout: one context byte, the number of matches, the matches, then the kernel, four bytes for
// each number. The count keeps matches {1} with kernel {2,3} apart from matches {1,2} with kernel
// {3}; both keys have 17 bytes. addState reads the kernel back from this layout, so the two must
// change together.
std::string stateKey(Context prev, const std::vector<std::uint32_t>& matches, const std::vector<std::uint32_t>& kernel) {
    std::string key;
    key.reserve(1 + 4 * (matches.size() + kernel.size() + 1));
    key.push_back(static_cast<char>(prev));
    auto put = [&](std::uint32_t v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(static_cast<std::uint32_t>(matches.size()));
    for (auto m : matches) put(m);
    for (auto k : kernel) put(k);
    return key;
}

std::size_t stateBytes(std::size_t keySize, std::size_t stride) {
    // The key twice (state and index), the kernel and matches again, the
    // row of transitions, and the bookkeeping around them.
    return 2 * keySize + keySize + stride * (sizeof(std::int32_t) + 1) + 96;
}

}  // namespace

// Defaulted here and not in the class, because destroying or moving the owned cache and scratch
// needs their complete types, which exist only from this point on.
CompiledSet::CompiledSet(CompiledSet&&) noexcept = default;
CompiledSet& CompiledSet::operator=(CompiledSet&&) noexcept = default;
CompiledSet::~CompiledSet() = default;

// Takes over the automaton and prepares what scans share: the byte classes, the start's closures
// and its targets. Returns nullopt when the cache could not hold the few states a scan needs at
// once.
std::optional<CompiledSet> CompiledSet::build(Nfa nfa) {
    CompiledSet set;
    set.nfa_ = std::move(nfa);
    // Byte classes: bytes that no set, no line terminator and no word test
    // tells apart share one class.
    std::vector<ByteSet> distinct;
    {
        std::unordered_set<std::string> seen;
        auto addSet = [&](const ByteSet& s) {
            if (seen.insert(s.to_string()).second) distinct.push_back(s);
        };
        for (const auto& s : set.nfa_.sets) addSet(s);
        ByteSet lf, cr, word;
        lf.set('\n');
        cr.set('\r');
        for (unsigned c = 0; c < 256; ++c)
            if (contextOf(c) == Context::word) word.set(c);
        // The line terminators and word bytes are split off even if no pattern names them. Each
        // class then has a single context, so any byte of it can stand for the others in
        // assertions too.
        addSet(lf);
        addSet(cr);
        addSet(word);
    }
    std::uint16_t cls[256] = {};
    std::size_t count = 1;
    for (const auto& s : distinct) {
        // Each class is split by membership in `s`, and the new classes are numbered by first
        // appearance. With the letters a-z as the first set, byte 0 gets class 0 and 'a' class 1;
        // splitting off the line feed then gives byte 0 class 0, the line feed 1 and 'a' 2.
        std::vector<std::int32_t> remap(2 * count, -1);
        std::size_t fresh = 0;
        std::uint16_t next[256];
        for (unsigned c = 0; c < 256; ++c) {
            auto& slot = remap[2 * cls[c] + (s.test(c) ? 1 : 0)];
            if (slot < 0) slot = static_cast<std::int32_t>(fresh++);
            next[c] = static_cast<std::uint16_t>(slot);
        }
        std::copy(std::begin(next), std::end(next), std::begin(cls));
        count = fresh;
    }
    set.classCount_ = count;
    set.classRepresentative_.assign(count, 0);
    for (unsigned c = 256; c-- > 0;) {
        // There are at most 256 classes, one for each byte, so a class number fits in eight bits.
        // Counting down leaves the lowest byte of each class as its representative.
        set.classes_[c] = static_cast<std::uint8_t>(cls[c]);
        set.classRepresentative_[cls[c]] = static_cast<std::uint8_t>(c);
    }
    // The least cache the automaton needs: the start state, the state being
    // left and the one being entered, each with every automaton state in
    // its kernel and every pattern matched.
    const std::size_t largestKey = 1 + 4 * (set.nfa_.states.size() + set.nfa_.patterns + 1);
    // This bound also lets computeTransition count on room for the state being left and the one
    // being entered right after a clear.
    if (3 * stateBytes(largestKey, count + 1) > cacheCapacity) return std::nullopt;
    set.cache_ = std::make_unique<Cache>();
    set.scratch_ = std::make_unique<ClosureScratch>();
    set.scratch_->reset(set.nfa_.states.size());
    if (!set.nfa_.states.empty()) {
        std::vector<ClosureScratch::Fixed> fixed(36);
        const std::vector<std::uint32_t> start{set.nfa_.start};
        for (std::size_t prev = 0; prev < 6; ++prev) {
            for (std::size_t next = 0; next < 6; ++next) {
                auto& f = fixed[prev * 6 + next];
                // Must run while the scratch's `fixed` is still empty, or closure would skip the
                // start and store nothing. That is why the table is moved in only at the end.
                closure(set.nfa_, start, static_cast<Context>(prev), static_cast<Context>(next), *set.scratch_,
                        f.matches);
                f.steps = set.scratch_->steps;
            }
        }
        // The start's targets by context and class, when the table stays
        // within a quarter of the cache's size.
        std::vector<std::vector<std::uint32_t>> targets(5 * count);
        std::vector<std::uint32_t> seen(set.nfa_.states.size(), 0);
        std::uint32_t stamp = 0;
        std::size_t entries = 0;
        // An entry takes four bytes, hence the factor. Once the limit is passed both loops stop
        // and the partial table is dropped; closure then appends the start's byte steps itself,
        // with the same result but more work per step.
        for (std::size_t prev = 0; prev < 5 && entries * 4 <= cacheCapacity / 4; ++prev) {
            for (std::size_t cls = 0; cls < count && entries * 4 <= cacheCapacity / 4; ++cls) {
                const unsigned b = set.classRepresentative_[cls];
                const auto& f = fixed[prev * 6 + static_cast<std::size_t>(contextOf(b))];
                auto& t = targets[prev * count + cls];
                ++stamp;
                for (std::uint32_t id : f.steps) {
                    const NfaState& st = set.nfa_.states[id];
                    if (set.nfa_.sets[st.set].test(b) && seen[st.out] != stamp) {
                        seen[st.out] = stamp;
                        t.push_back(st.out);
                    }
                }
                entries += t.size();
            }
        }
        set.scratch_->fixed = std::move(fixed);
        if (entries * 4 <= cacheCapacity / 4) {
            set.scratch_->startTargets = std::move(targets);
            set.scratch_->classCount = count;
            std::copy(std::begin(set.classes_), std::end(set.classes_), std::begin(set.scratch_->classes));
        }
    }
    return set;
}

// Returns the id of an equal state if there is one, else adds it. -1 means that it does not fit,
// and then the cache is unchanged. `empty` says that the kernel has no states.
std::int32_t CompiledSet::addState(std::string key, Context prev, std::vector<std::uint32_t> matches, bool empty) {
    Cache& c = *cache_;
    if (auto it = c.index.find(key); it != c.index.end()) return it->second;
    const std::size_t stride = classCount_ + 1;
    const std::size_t cost = stateBytes(key.size(), stride);
    if (c.bytesUsed + cost > cacheCapacity) return -1;
    Cache::State st;
    st.prev = prev;
    st.matches = std::move(matches);
    // The kernel is the tail of the key.
    const std::size_t kernelAt = 1 + 4 * (1 + st.matches.size());
    st.kernel.resize((key.size() - kernelAt) / 4);
    // Copied bytewise because the kernel sits at an odd offset in the key, after the context byte,
    // where reading it as integers would be misaligned.
    if (!st.kernel.empty()) std::memcpy(st.kernel.data(), key.data() + kernelAt, st.kernel.size() * 4);
    const auto id = static_cast<std::int32_t>(c.states.size());
    c.isMatch.push_back(st.matches.empty() ? 0 : 1);
    // A dead state has nothing left to follow and nothing to report, so a scan may stop there.
    c.isDead.push_back(empty && st.matches.empty() ? 1 : 0);
    // The index takes its copy before the next line moves the key away.
    c.index.emplace(key, id);
    st.key = std::move(key);
    c.states.push_back(std::move(st));
    // A new row begins with all cells not computed, and `charged` grows by the same amount so that
    // one offset serves both.
    c.table.resize(c.table.size() + stride, -1);
    c.charged.resize(c.charged.size() + stride, 0);
    c.bytesUsed += cost;
    return id;
}

// The transition of state `from` on class `cls` (the end of the text when
// `byteOrEnd` is negative); -1 when the lazy automaton gives up.
std::int32_t CompiledSet::computeTransition(std::int32_t from, unsigned cls, int byteOrEnd) {
    Cache& c = *cache_;
    // This reference is good only until addState, which may grow or clear `states`. Nothing reads
    // `src` after that call.
    const Cache::State& src = c.states[static_cast<std::size_t>(from)];
    const Context next = byteOrEnd < 0 ? Context::end : contextOf(static_cast<unsigned>(byteOrEnd));
    std::vector<std::uint32_t> matches, kernel;
    closure(nfa_, src.kernel, src.prev, next, *scratch_, matches);
    if (byteOrEnd >= 0) {
        // At the end of the text there is no byte to step over, so the kernel stays empty and the
        // new state carries only the matches.
        step(nfa_, *scratch_, static_cast<unsigned>(byteOrEnd), kernel);
        std::sort(kernel.begin(), kernel.end());
    }
    const bool empty = kernel.empty();
    std::string key = stateKey(next == Context::end ? Context::end : next, matches, kernel);
    // Key and matches are passed as copies, since both are needed again if the cache turns out to
    // be full.
    std::int32_t to = addState(key, next, matches, empty);
    if (to < 0) {
        // Full: clear the cache, keep the state being left, then add.
        if (c.clears >= cacheClearsAllowed) {
            c.gaveUp = true;
            return -1;
        }
        // A full copy, because clear destroys the state. Ids start again from zero afterwards, so
        // `from` is replaced by its new id and the caller must go on with the returned one.
        Cache::State keep = c.states[static_cast<std::size_t>(from)];
        c.clear();
        ++c.clears;
        from = addState(keep.key, keep.prev, keep.matches, keep.kernel.empty());
        to = addState(std::move(key), next, std::move(matches), empty);
        if (from < 0 || to < 0) {
            c.gaveUp = true;
            return -1;
        }
    }
    c.table[static_cast<std::size_t>(from) * (classCount_ + 1) + cls] = to;
    return to;
}

// Runs the text through the table and fills in missing transitions as they are met. The result
// stays `fallback`, with no hits, unless the whole text was handled within the work limit, the
// deadline and the allowed clears. The cache is emptied first, so the work counted for a text does
// not depend on earlier scans.
CompiledSet::LazyResult CompiledSet::lazyScan(std::string_view bytes, std::int64_t deadline, const Clock& clock) {
    LazyResult result;
    result.end = LazyEnd::fallback;
    Cache& c = *cache_;
    c.clear();
    c.clears = 0;
    c.gaveUp = false;
    const std::uint64_t S = nfa_.states.size();
    std::uint64_t work = S;
    // Stops at the largest value instead of wrapping, so work that is over the limit cannot appear
    // small again.
    auto charge = [&](std::uint64_t n) { work = work > UINT64_MAX - n ? UINT64_MAX : work + n; };
    std::vector<std::uint8_t> hit(nfa_.patterns, 0);
    auto setHits = [&](std::int32_t st) {
        for (auto p : c.states[static_cast<std::size_t>(st)].matches) hit[p] = 1;
    };

    std::vector<std::uint32_t> startKernel;
    if (!nfa_.states.empty()) startKernel.push_back(nfa_.start);
    std::int32_t cur = addState(stateKey(Context::start, {}, startKernel), Context::start, {}, startKernel.empty());
    if (cur < 0) return result;
    const std::size_t stride = classCount_ + 1;
    // The start state is dead when the set has no patterns. Both the loop and the end step are
    // then skipped, and the scan finishes without hits.
    bool dead = c.isDead[static_cast<std::size_t>(cur)] != 0;
    for (std::size_t i = 0; i < bytes.size() && !dead; ++i) {
        const unsigned b = static_cast<unsigned char>(bytes[i]);
        const unsigned cls = classes_[b];
        bool check = false;
        // Leaving a match state is charged once per byte class, even if the transition is already
        // in the table. Other states are charged only when the transition has to be computed.
        if (c.isMatch[static_cast<std::size_t>(cur)]) {
            auto& pair = c.charged[static_cast<std::size_t>(cur) * stride + cls];
            if (!pair) {
                pair = 1;
                charge(S);
                check = true;
            } else {
                // On known transitions the clock is read only at every 4096th byte, as reading it
                // for each one would outweigh the table lookup.
                check = i % 4096 == 0;
            }
        } else if (c.table[static_cast<std::size_t>(cur) * stride + cls] < 0) {
            charge(S);
            check = true;
        } else {
            check = i % 4096 == 0;
        }
        if (check && (work > workLimit || clock.now() >= deadline)) return result;
        std::int32_t to = c.table[static_cast<std::size_t>(cur) * stride + cls];
        if (to < 0) {
            to = computeTransition(cur, cls, static_cast<int>(b));
            if (to < 0) {
                result.clears = c.clears;
                return result;
            }
        }
        cur = to;
        // The matches of the new state were found at the position before this byte, so they are
        // recorded after the transition and not before.
        if (c.isMatch[static_cast<std::size_t>(cur)]) setHits(cur);
        dead = c.isDead[static_cast<std::size_t>(cur)] != 0;
    }
    if (!dead) {
        // The end step is weighed in advance. Subtracting S from the limit avoids overflow, and
        // the min keeps the subtraction from going below zero: with a limit of 100 and 30 states,
        // work above 70 is refused.
        if (work > workLimit - std::min<std::uint64_t>(S, workLimit) || clock.now() >= deadline) return result;
        std::int32_t to = c.table[static_cast<std::size_t>(cur) * stride + classCount_];
        if (to < 0) to = computeTransition(cur, static_cast<unsigned>(classCount_), -1);
        if (to < 0) {
            result.clears = c.clears;
            return result;
        }
        if (c.isMatch[static_cast<std::size_t>(to)]) setHits(to);
    }
    result.end = LazyEnd::finished;
    result.clears = c.clears;
    for (std::uint32_t p = 0; p < hit.size(); ++p)
        if (hit[p]) result.hits.push_back(p);
    return result;
}

std::vector<std::uint32_t> CompiledSet::simulate(std::string_view bytes) { return simulateWith(bytes, *scratch_); }

// Works on a fresh scratch without the precomputed start tables, so closure follows the start in
// full each time. It is slower, leaves the shared scratch untouched, and must agree with simulate.
std::vector<std::uint32_t> CompiledSet::simulatePlain(std::string_view bytes) const {
    ClosureScratch plain;
    plain.reset(nfa_.states.size());
    return simulateWith(bytes, plain);
}

std::vector<std::uint32_t> CompiledSet::simulateWith(std::string_view bytes, ClosureScratch& scratch) const {
    std::vector<std::uint32_t> hits;
    if (nfa_.states.empty()) return hits;
    std::vector<std::uint8_t> hit(nfa_.patterns, 0);
    std::size_t found = 0;
    std::vector<std::uint32_t> kernel{nfa_.start}, next, matches;
    Context prev = Context::start;
    auto record = [&]() {
        for (auto p : matches)
            if (!hit[p]) {
                hit[p] = 1;
                ++found;
            }
    };
    // Runs one round more than there are bytes, because matches appear only in the next closure.
    // For "ab" on the text "ab", rounds 0 and 1 step over the bytes and round 2, at the end,
    // records the match. The loop stops early once each pattern has been found.
    for (std::size_t i = 0; i <= bytes.size() && found < nfa_.patterns; ++i) {
        const bool atEnd = i == bytes.size();
        const unsigned b = atEnd ? 0 : static_cast<unsigned char>(bytes[i]);
        const Context nextContext = atEnd ? Context::end : contextOf(b);
        closure(nfa_, kernel, prev, nextContext, scratch, matches);
        record();
        if (atEnd) break;
        step(nfa_, scratch, b, next);
        kernel.swap(next);
        prev = nextContext;
    }
    for (std::uint32_t p = 0; p < hit.size(); ++p)
        if (hit[p]) hits.push_back(p);
    return hits;
}

// nullopt means undecided, not "no match"; an empty list is the answer for no match. The lazy scan
// goes first, and the simulation takes over if that scan gives up while time remains.
std::optional<std::vector<std::uint32_t>> scanView(CompiledSet& set, std::string_view bytes, std::int64_t deadline,
                                                   const Clock& clock) {
    if (clock.now() >= deadline) return std::nullopt;
    auto lazy = set.lazyScan(bytes, deadline, clock);
    if (lazy.end == CompiledSet::LazyEnd::finished) {
        // The scan may have passed thousands of bytes since it last read the clock, so a late
        // result is dropped here.
        if (clock.now() >= deadline) return std::nullopt;
        return std::move(lazy.hits);
    }
    const std::uint64_t S = set.stateCount();
    // The simulation does not look at the clock, so its size is bounded beforehand. Dividing
    // avoids overflow in bytes times states: with a limit of 1000 and 30 states, 33 bytes are
    // allowed and 34 are not.
    if (S != 0 && bytes.size() > simulationLimit / S) return std::nullopt;
    if (clock.now() >= deadline) return std::nullopt;
    auto hits = set.simulate(bytes);
    if (clock.now() >= deadline) return std::nullopt;
    return hits;
}

// Length limits are tested for the whole list before any parsing. After that each pattern is
// checked even if an earlier one failed, so the caller gets all failures at once, each with its
// index. `ok` and `set` are filled only when every step has succeeded.
CompileResult compileSet(const std::vector<std::string>& patterns) {
    CompileResult r;
    if (patterns.size() > 64) {
        r.setReason = Reason::tooManyPatterns;
        return r;
    }
    std::size_t total = 0;
    bool tooLong = false;
    for (std::size_t k = 0; k < patterns.size(); ++k) {
        total += patterns[k].size();
        if (patterns[k].size() > 2048) {
            r.failures.emplace_back(k, Reason::patternTooLong);
            tooLong = true;
        }
    }
    // Needed besides the limit per pattern: 64 patterns of 2048 bytes pass that one but add up to
    // 131072. Exactly 65536 is still allowed.
    if (total > 65'536) r.setReason = Reason::aggregateTooLong;
    if (tooLong || r.setReason) return r;
    std::vector<std::unique_ptr<Node>> parsed;
    for (std::size_t k = 0; k < patterns.size(); ++k) {
        const std::string& text = patterns[k];
        if (std::any_of(text.begin(), text.end(), [](char ch) {
                // char may be signed, so the cast is needed for bytes from 128 up to compare as
                // large. Tabs and line feeds are refused too; a pattern writes them as escapes.
                const auto b = static_cast<unsigned char>(ch);
                return b < 0x20 || b > 0x7E;
            })) {
            r.failures.emplace_back(k, Reason::nonAscii);
            continue;
        }
        auto outcome = parse(text);
        if (outcome.failure) {
            r.failures.emplace_back(k, *outcome.failure);
            continue;
        }
        if (auto failure = checkParsed(*outcome.root)) {
            r.failures.emplace_back(k, *failure);
            continue;
        }
        parsed.push_back(std::move(outcome.root));
    }
    // From here on `parsed` has one tree per pattern in the given order, so the pattern numbers in
    // the automaton equal the caller's indexes.
    if (!r.failures.empty()) return r;
    std::vector<const Node*> roots;
    for (const auto& p : parsed) roots.push_back(p.get());
    // Patterns that each fit their own limit can still be too big together, so the joined
    // automaton has a limit of its own. `roots` only borrows the trees, and `parsed` must outlive
    // this call.
    auto nfa = compileNfa(roots, setAutomatonLimit);
    if (!nfa) {
        r.setReason = Reason::setTooBig;
        return r;
    }
    auto set = CompiledSet::build(std::move(*nfa));
    if (!set) {
        r.setReason = Reason::setTooBig;
        return r;
    }
    r.ok = true;
    r.set = std::move(set);
    return r;
}

// Gives one entry in `hits` for each handled view, in order. A view that was skipped or left
// undecided gets an empty entry and sets `incomplete`, so an empty entry alone does not prove that
// nothing matched. Views beyond maxViews get no entry at all.
MatchReply matchViews(CompiledSet& set, const std::vector<std::string>& views, const Clock& clock) {
    MatchReply reply;
    const std::int64_t requestDeadline = clock.now() + matchDeadlineNs;
    reply.incomplete = views.size() > maxViews;
    std::size_t budget = matchByteBudget;
    const std::size_t handled = std::min(views.size(), maxViews);
    for (std::size_t k = 0; k < handled; ++k) {
        const std::string& v = views[k];
        const std::int64_t now = clock.now();
        // A skipped view does not end the loop or use up budget, so smaller ones after it may
        // still run. With a budget of 100 and views of 60, 50 and 30 bytes, the first and the
        // third are scanned.
        if (v.size() > maxViewBytes || v.size() > budget || now >= requestDeadline) {
            reply.hits.emplace_back();
            reply.incomplete = true;
            continue;
        }
        // Each view gets its own time slice, cut short by the deadline of the whole request.
        const std::int64_t deadline = std::min(now + viewDeadlineNs, requestDeadline);
        auto hits = scanView(set, v, deadline, clock);
        if (hits) {
            reply.hits.push_back(std::move(*hits));
        } else {
            reply.hits.emplace_back();
            reply.incomplete = true;
        }
        // Charged even when the scan was undecided, since the work was done. The size test above
        // keeps this from going below zero.
        budget -= v.size();
    }
    return reply;
}

}  // namespace tarnu::regex
