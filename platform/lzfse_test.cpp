/*
 * Tests the LZFSE decoder against streams whose output is known beforehand. Raw and LZVN streams
 * come from the library's own encoder or are spelled out byte by byte, while FSE blocks come from
 * a small encoder built here. That encoder counts symbols, scales the counts to a fixed number of
 * states, derives the decoder's state table and then codes from the last symbol to the first,
 * because a decoder starts from the state the encoder finishes in. The expected bytes of FSE
 * streams are built by a separate plain expansion of the same commands, so the two paths check
 * each other. Later tests cut, damage or under-size the same streams and look at the answered
 * count.
 */
#include "platform/lzfse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <random>
#include <string>
#include <vector>

namespace tarnu::lzfse {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Decodes into a buffer of `capacity`; the answer and the bytes written.
std::pair<std::size_t, Bytes> decode(const Bytes& stream, std::size_t capacity) {
    // The buffer has exactly the capacity under test, since the decoder takes its limit from the
    // span's size.
    Bytes out(capacity);
    Bytes scratch(decodeScratchSize());
    const std::size_t n = decodeBuffer(out, stream, scratch);
    // The minimum keeps a wrong, too large answer from growing the vector with zeros; the count
    // itself is returned unclipped so that a test can still see it.
    out.resize(std::min(n, capacity));
    return {n, out};
}

// The count is dropped, so a refused stream shows up as an empty vector.
Bytes decodeAll(const Bytes& stream, std::size_t capacity = 1 << 22) { return decode(stream, capacity).second; }

void put32(Bytes& out, std::uint32_t value) {
    // Lowest byte first, whatever the byte order of the host.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes sampleText(std::size_t size, unsigned seed) {
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes on each run and
    // platform.
    std::mt19937 random(seed);
    static const std::array<std::string_view, 6> words = {"left-pad", "\tversion", "1.0.0,", "evil",
                                                          "# advisory\n", "GHSA-xxxx"};
    Bytes out;
    while (out.size() < size) {
        // About one word in five is preceded by a random byte, which breaks up the repeats and
        // brings in byte values outside the words.
        if (random() % 5 == 0) out.push_back(static_cast<std::uint8_t>(random()));
        const auto word = words[random() % words.size()];
        out.insert(out.end(), word.begin(), word.end());
    }
    // The last word may overshoot the size; this cuts it so that the length is exact.
    out.resize(size);
    return out;
}

// --- A test encoder of FSE blocks (compact header form) ---------------------

struct Lmd {
    std::uint32_t l, m, d;  // d 0: the previous distance
};

// Extra bits of each L symbol. Values 0 to 15 have a symbol of their own; the last four start at
// 16, 20, 28 and 60, so the largest L is 60 + 255 = 315.
constexpr std::array<std::uint8_t, 20> lExtra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
// The same for M: the last four symbols start at 16, 24, 56 and 312, so the largest M is 312 +
// 2047 = 2359.
constexpr std::array<std::uint8_t, 20> mExtra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
std::vector<std::uint8_t> dExtraTable() {
    std::vector<std::uint8_t> out;
    // Four symbols without extra bits, then four for each width from 1 to 15. Symbol 4 covers 4
    // and 5, symbol 8 covers 12 to 15, and the last one ends at 262139.
    for (int i = 0; i < 64; ++i) out.push_back(static_cast<std::uint8_t>(i < 4 ? 0 : (i - 4) / 4 + 1));
    return out;
}
std::vector<std::uint32_t> bases(std::span<const std::uint8_t> extra) {
    std::vector<std::uint32_t> out;
    std::uint32_t value = 0;
    for (auto e : extra) {
        out.push_back(value);
        // A symbol with e extra bits covers 2^e values, so the next one starts right behind it and
        // the ranges leave no gap.
        value += 1u << e;
    }
    return out;
}

// Normalises counts to `states` (every used symbol at least 1).
std::vector<std::uint16_t> normalise(const std::vector<std::uint32_t>& counts, int states) {
    std::vector<std::uint16_t> freq(counts.size(), 0);
    std::uint64_t total = 0;
    for (auto c : counts) total += c;
    if (total == 0) return freq;
    int sum = 0;
    std::size_t largest = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0) continue;
        // Division rounds down, and a rare symbol is raised to 1 because a symbol without a state
        // could not be coded. With counts 1, 1, 998 and 64 states this gives 1, 1, 63, a sum of
        // 65, and the loop below then takes one from the 63.
        freq[i] = static_cast<std::uint16_t>(std::max<std::uint64_t>(1, counts[i] * static_cast<std::uint64_t>(states) / total));
        sum += freq[i];
        if (counts[i] > counts[largest]) largest = i;
    }
    // This needs no more used symbols than states; otherwise some would be pushed back to 0. The
    // largest tables here have 256 symbols for 1024 states and 64 for 256.
    while (sum > states) {  // take from the largest ones
        auto it = std::max_element(freq.begin(), freq.end());
        --*it;
        --sum;
    }
    // What rounding down left over goes to the most frequent symbol, so the frequencies add up to
    // exactly the number of states.
    freq[largest] = static_cast<std::uint16_t>(freq[largest] + (states - sum));
    return freq;
}

// One decoder state: it reads k bits, adds delta and so reaches a next state from delta to delta +
// 2^k - 1.
struct Entry {
    int state, k, delta;
};

// The decoder's states of each symbol.
std::vector<std::vector<Entry>> spread(const std::vector<std::uint16_t>& freq, int states) {
    std::vector<std::vector<Entry>> out(freq.size());
    const int clz = std::countl_zero(static_cast<std::uint32_t>(states));
    int at = 0;
    for (std::size_t s = 0; s < freq.size(); ++s) {
        const int f = freq[s];
        if (f == 0) continue;
        // The f states of a symbol must together reach each next state exactly once, so some read
        // k bits and the others k - 1. For f = 3 of 64 states, k is 5 and j0 is 1: the first state
        // reaches 32 to 63 with 5 bits, the other two reach 0 to 15 and 16 to 31 with 4 bits each.
        const int k = std::countl_zero(static_cast<std::uint32_t>(f)) - clz;
        const int j0 = ((2 * states) >> k) - f;
        // State numbers run on across symbols, so each symbol owns a contiguous run of them.
        for (int j = 0; j < f; ++j, ++at) {
            if (j < j0) out[s].push_back({at, k, ((f + j) << k) - states});
            else out[s].push_back({at, k - 1, (j - j0) << (k - 1)});
        }
    }
    return out;
}

struct Chunk {
    std::uint64_t value;
    int bits;
};

// Steps one state backwards: the state that decodes `symbol` and moves to
// `next`, and the bits that carry the move.
Chunk encodeState(const std::vector<std::vector<Entry>>& table, std::size_t symbol, int& state) {
    for (const Entry& e : table[symbol]) {
        // The ranges of one symbol's entries do not overlap and cover all states, so exactly one
        // entry matches if the symbol has a frequency above 0. For the symbol with f = 3 of 64,
        // next state 20 falls in 16 to 31 and is carried as the value 4 in 4 bits.
        if (state >= e.delta && state < e.delta + (1 << e.k)) {
            const Chunk chunk{static_cast<std::uint64_t>(state - e.delta), e.k};
            // The caller's state becomes the earlier one, ready for the symbol that comes before
            // this one in decode order.
            state = e.state;
            return chunk;
        }
    }
    // Reached when the symbol has no states, that is, when it was left out of the counts.
    ADD_FAILURE() << "no state";
    return {0, 0};
}

// Lays out groups of chunks (decode order) as the backward bit stream.
Bytes layOut(const std::vector<std::vector<Chunk>>& groups) {
    // Mirrors a reader that starts with 7 bytes loaded and refills before each group, because the
    // payload's length must match the bytes such a reader consumes.
    int available = 56;
    std::size_t bytes = 7;
    std::vector<int> bits;
    for (const auto& group : groups) {
        // Refills by whole bytes to between 56 and 63 bits. With 16 bits left, 47 rounds down to
        // 40 and 56 are available again.
        const int take = (63 - available) & -8;
        available += take;
        bytes += static_cast<std::size_t>(take / 8);
        for (const Chunk& c : group) {
            available -= c.bits;
            for (int b = c.bits - 1; b >= 0; --b) bits.push_back(static_cast<int>((c.value >> b) & 1));
        }
        // One refill has to last a whole group. Four literals take at most 4 * 10 = 40 bits, and a
        // command at most 14 + 17 + 23 = 54, state and extra bits together.
        EXPECT_GE(available, 0);
    }
    Bytes out(bytes, 0);
    const std::size_t total = bytes * 8;
    for (std::size_t t = 0; t < bits.size(); ++t) {
        // The first bit to be decoded is the top bit of the last byte, and reading goes down from
        // there. Bits that were loaded but not used stay zero at the front.
        const std::size_t v = total - 1 - t;
        if (bits[t]) out[v / 8] |= static_cast<std::uint8_t>(1u << (v % 8));
    }
    return out;
}

void putFreqs(Bytes& out, const std::vector<std::uint16_t>& all) {
    std::uint64_t accum = 0;
    int n = 0;
    for (auto v : all) {
        std::uint32_t code;
        int bits;
        static constexpr std::array<std::uint8_t, 8> small = {0, 2, 1, 5, 3, 11, 19, 27};
        static constexpr std::array<int, 8> smallBits = {2, 2, 3, 3, 5, 5, 5, 5};
        // Small frequencies get the short codes of 2, 3 or 5 bits. From 8 to 23 a code takes 8
        // bits, and above that 14 bits, which reach 24 + 1023 = 1047 and so cover the largest
        // possible frequency, 1024.
        if (v < 8) {
            code = small[v];
            bits = smallBits[v];
        } else if (v < 24) {
            code = 7 | (std::uint32_t(v) - 8) << 4;
            bits = 8;
        } else {
            code = 15 | (std::uint32_t(v) - 24) << 4;
            bits = 14;
        }
        // Codes are packed from the low bit up. At most 7 bits wait here, so a code of 14 bits
        // fits easily.
        accum |= std::uint64_t{code} << n;
        n += bits;
        while (n >= 8) {
            out.push_back(static_cast<std::uint8_t>(accum));
            accum >>= 8;
            n -= 8;
        }
    }
    if (n > 0) out.push_back(static_cast<std::uint8_t>(accum));
}

std::size_t symbolOf(std::uint32_t value, const std::vector<std::uint32_t>& base, std::span<const std::uint8_t> extra) {
    // Finds the last symbol whose base does not exceed the value; base 0 is 0, so the search
    // succeeds. For M = 400 that is symbol 19 with base 312, leaving 88 for its 11 extra bits. The
    // check catches values beyond the last symbol's range.
    for (std::size_t i = base.size(); i-- > 0;)
        if (value >= base[i]) {
            EXPECT_LT(value - base[i], 1u << extra[i]);
            return i;
        }
    return 0;
}

// One FSE block of literals and commands; the expected output beside it.
Bytes fseBlock(Bytes literals, const std::vector<Lmd>& lmds, std::uint32_t rawBytes) {
    // Taken before the padding; literals are coded in groups of four, so the header below rounds
    // the count up again, for example 41 to 44.
    const std::uint32_t literalCount = static_cast<std::uint32_t>(literals.size());
    while (literals.size() % 4) literals.push_back(0);
    const auto dExtra = dExtraTable();
    const auto lBase = bases(lExtra), mBase = bases(mExtra), dBase = bases(dExtra);

    std::vector<std::uint32_t> litCounts(256), lCounts(20), mCounts(20), dCounts(64);
    // The padding zeros are counted too, since they are coded like other literals and need states
    // of their own.
    for (auto b : literals) ++litCounts[b];
    for (const Lmd& x : lmds) {
        ++lCounts[symbolOf(x.l, lBase, lExtra)];
        ++mCounts[symbolOf(x.m, mBase, mExtra)];
        ++dCounts[symbolOf(x.d, dBase, dExtra)];
    }
    const auto litFreq = normalise(litCounts, 1024), lFreq = normalise(lCounts, 64), mFreq = normalise(mCounts, 64),
               dFreq = normalise(dCounts, 256);
    const auto litTable = spread(litFreq, 1024), lTable = spread(lFreq, 64), mTable = spread(mFreq, 64),
               dTable = spread(dFreq, 256);

    // Four interleaved states share one table, each coding every fourth literal.
    std::array<int, 4> litState{};
    std::vector<std::vector<Chunk>> litGroups(literals.size() / 4);
    // Groups and lanes are walked backwards because each step yields the state before it. What
    // remains in litState after the loop is where the decoder starts, and it goes into the header.
    for (std::size_t g = litGroups.size(); g-- > 0;) {
        std::array<Chunk, 4> chunks{};
        for (std::size_t lane = 4; lane-- > 0;) chunks[lane] = encodeState(litTable, literals[4 * g + lane], litState[lane]);
        litGroups[g].assign(chunks.begin(), chunks.end());
    }
    int ls = 0, ms = 0, ds = 0;
    std::vector<std::vector<Chunk>> lmdGroups(lmds.size());
    for (std::size_t i = lmds.size(); i-- > 0;) {
        auto valueChunk = [&](const auto& table, std::uint32_t value, const std::vector<std::uint32_t>& base,
                              std::span<const std::uint8_t> extra, int& state) {
            const std::size_t s = symbolOf(value, base, extra);
            const Chunk c = encodeState(table, s, state);
            // The state's bits come first and the extra bits follow as the low part, so one chunk
            // carries both.
            return Chunk{c.value << extra[s] | (value - base[s]), c.bits + extra[s]};
        };
        const Chunk d = valueChunk(dTable, lmds[i].d, dBase, dExtra, ds);
        const Chunk m = valueChunk(mTable, lmds[i].m, mBase, mExtra, ms);
        const Chunk l = valueChunk(lTable, lmds[i].l, lBase, lExtra, ls);
        lmdGroups[i] = {l, m, d};
    }
    const Bytes litPayload = layOut(litGroups), lmdPayload = layOut(lmdGroups);

    Bytes freqs;
    std::vector<std::uint16_t> all;
    // The order is part of the format: L, M, D, then literals, 20 + 20 + 64 + 256 = 360
    // frequencies in one bit stream.
    for (const auto* list : {&lFreq, &mFreq, &dFreq, &litFreq}) all.insert(all.end(), list->begin(), list->end());
    putFreqs(freqs, all);

    Bytes out;
    put32(out, 0x32787662);
    put32(out, rawBytes);
    const std::uint64_t f0 = std::uint64_t{literalCount + (4 - literalCount % 4) % 4} | std::uint64_t{litPayload.size()} << 20 |
                             std::uint64_t{lmds.size()} << 40 | std::uint64_t{7} << 60;
    const std::uint64_t f1 = std::uint64_t(litState[0]) | std::uint64_t(litState[1]) << 10 |
                             std::uint64_t(litState[2]) << 20 | std::uint64_t(litState[3]) << 30 |
                             std::uint64_t{lmdPayload.size()} << 40 | std::uint64_t{7} << 60;
    // The low half holds the header's full size: 8 bytes for the two words above, 24 for f0 to f2,
    // and the packed frequencies.
    const std::uint64_t f2 = std::uint64_t{32 + freqs.size()} | std::uint64_t(ls) << 32 | std::uint64_t(ms) << 42 |
                             std::uint64_t(ds) << 52;
    for (auto f : {f0, f1, f2})
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(f >> (8 * i)));
    out.insert(out.end(), freqs.begin(), freqs.end());
    out.insert(out.end(), litPayload.begin(), litPayload.end());
    out.insert(out.end(), lmdPayload.begin(), lmdPayload.end());
    return out;
}

// What a list of commands produces, written plainly.
Bytes expand(const Bytes& literals, const std::vector<Lmd>& lmds, Bytes before = {}) {
    Bytes out = std::move(before);
    std::size_t at = 0, distance = 0;
    for (const Lmd& x : lmds) {
        out.insert(out.end(), literals.begin() + static_cast<std::ptrdiff_t>(at),
                   literals.begin() + static_cast<std::ptrdiff_t>(at + x.l));
        at += x.l;
        if (x.d) distance = x.d;
        // Copies byte by byte, since a match may overlap its own output: distance 2 and length 30
        // repeats the last two bytes 15 times. The distance must not exceed what has been written,
        // so the first command with a match has to set one.
        for (std::uint32_t i = 0; i < x.m; ++i) out.push_back(out[out.size() - distance]);
    }
    return out;
}

struct FseCase {
    Bytes stream;
    Bytes expected;
};

// A stream of two FSE blocks, the second matching into the first, and a raw
// block between them.
FseCase fseSample() {
    const Bytes literals = sampleText(700, 3);
    std::vector<Lmd> lmds = {{20, 0, 1}, {3, 4, 2}, {0, 30, 0}, {60, 400, 17}, {100, 12, 150},
                             {300, 3, 310}, {17, 2000, 0}, {200, 5, 900}};
    std::uint32_t used = 0;
    for (auto& x : lmds) used += x.l;
    // Closes the block with whatever literals are left. The lengths above already add up to 700,
    // so here it is an empty command; a larger sum would wrap around.
    lmds.push_back({static_cast<std::uint32_t>(literals.size()) - used, 0, 0});
    const Bytes first = expand(literals, lmds);

    const Bytes raw = bytesOf("a raw block in the middle");
    const Bytes literals2 = sampleText(41, 9);
    // The first match reaches back over the raw block: 5 literals after it, the distance lands on
    // byte 8 of the whole output. The second uses distance 1001 and also starts inside the first
    // block's output.
    const std::vector<Lmd> lmds2 = {{5, 300, static_cast<std::uint32_t>(first.size() + raw.size() - 3)}, {36, 7, 40000 % 3000 + 1}};
    Bytes before = first;
    before.insert(before.end(), raw.begin(), raw.end());
    const Bytes all = expand(literals2, lmds2, before);

    FseCase c;
    c.expected = all;
    auto append = [&](const Bytes& b) { c.stream.insert(c.stream.end(), b.begin(), b.end()); };
    append(fseBlock(literals, lmds, static_cast<std::uint32_t>(first.size())));
    put32(c.stream, 0x2d787662);
    put32(c.stream, static_cast<std::uint32_t>(raw.size()));
    append(raw);
    // The block declares only the bytes it adds, not the history it copies from.
    append(fseBlock(literals2, lmds2, static_cast<std::uint32_t>(all.size() - before.size())));
    put32(c.stream, 0x24787662);
    return c;
}

// --- Vectors ----------------------------------------------------------------

TEST(Lzfse, RoundTripsRawAndLzvnStreams) {
    const std::vector<Bytes> inputs = {bytesOf("x"), bytesOf("abcabcabcabcabcabcabcabc"), sampleText(5000, 1),
                                       sampleText(3 << 20, 2), Bytes(70000, 'z')};
    for (const Bytes& input : inputs) {
        // The spare byte lets an output that is too long show up as a difference instead of being
        // cut to the right length.
        EXPECT_EQ(decodeAll(encodeRaw(input), input.size() + 1), input);
        const Bytes lzvn = encodeLZVN(input);
        EXPECT_EQ(decodeAll(lzvn, input.size() + 1), input) << input.size();
        if (input.size() > 1000) {
            EXPECT_LT(lzvn.size(), input.size());
        }
    }
}

TEST(Lzfse, KnownLzvnOpcodes) {
    // Literals "abc"; a small-distance match of 3 at distance 3; a
    // previous-distance match of 2; a medium-distance match (3 literals,
    // length 3, distance 6); a large-distance match of 4 at distance 1;
    // no-ops; the end.
    Bytes payload = {0xe3, 'a', 'b', 'c', 0x00, 0x03, 0xf2, 0x0e, 0xb8, 0x18, 0x00, 'x', 'y', 'z',
                     0x0f, 0x01, 0x00, 0x16, 0x06, 0, 0, 0, 0, 0, 0, 0};
    // Traced: after abcabcabxyz, 11 bytes, distance 6 starts at index 5 and gives cab; distance 1
    // then repeats the b four times, 18 bytes in all.
    const Bytes want = bytesOf("abcabcabxyzcabbbbb");
    Bytes stream;
    put32(stream, 0x6e787662);
    put32(stream, static_cast<std::uint32_t>(want.size()));
    put32(stream, static_cast<std::uint32_t>(payload.size()));
    stream.insert(stream.end(), payload.begin(), payload.end());
    put32(stream, 0x24787662);
    EXPECT_EQ(decodeAll(stream), want);
}

TEST(Lzfse, DecodesFseBlocksWithMatchesAcrossBlocks) {
    const FseCase c = fseSample();
    const auto [n, out] = decode(c.stream, c.expected.size() + 10);
    EXPECT_EQ(n, c.expected.size());
    EXPECT_EQ(out, c.expected);
}

TEST(Lzfse, AnswersTheCapacityWhenTheOutputDoesNotFit) {
    const Bytes input = sampleText(10000, 4);
    for (const Bytes& stream : {encodeRaw(input), encodeLZVN(input), fseSample().stream}) {
        const auto [n, out] = decode(stream, 1000);
        EXPECT_EQ(n, 1000u);
    }
    // An exact fit is the whole output.
    EXPECT_EQ(decode(encodeLZVN(input), input.size()).first, input.size());
}

TEST(Lzfse, RefusesEmptyUnknownAndTruncatedStreams) {
    EXPECT_EQ(decode({}, 100).first, 0u);
    EXPECT_EQ(decode(bytesOf("bvx?xxxxxxxx"), 100).first, 0u);
    EXPECT_EQ(decode(encodeRaw({}), 100).first, 0u);  // nothing decoded
    Bytes scratch(1);
    Bytes out(10);
    const Bytes stream = encodeRaw(bytesOf("abc"));
    EXPECT_EQ(decodeBuffer(out, stream, scratch), 0u) << "a short scratch buffer";
    const std::vector<Bytes> streams = {encodeRaw(sampleText(300, 5)), encodeLZVN(sampleText(3000, 6)), fseSample().stream};
    for (const Bytes& full : streams) {
        for (std::size_t cut = 0; cut < full.size(); ++cut) {
            const Bytes head(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
            // The capacity is well above the outputs of these streams, so a 0 cannot be confused
            // with a full buffer. The longest prefixes lack only part of the end marker and must
            // be refused as well.
            ASSERT_EQ(decode(head, 1 << 16).first, 0u) << cut;
        }
    }
}

TEST(Lzfse, RefusesCorruptCommands) {
    auto lzvn = [](Bytes payload, std::uint32_t raw) {
        Bytes stream;
        put32(stream, 0x6e787662);
        put32(stream, raw);
        put32(stream, static_cast<std::uint32_t>(payload.size()));
        stream.insert(stream.end(), payload.begin(), payload.end());
        put32(stream, 0x24787662);
        return stream;
    };
    // An end-of-stream opcode is eight bytes long, the opcode and seven zeros.
    const Bytes end = {0x06, 0, 0, 0, 0, 0, 0, 0};
    auto with = [&](Bytes head) {
        head.insert(head.end(), end.begin(), end.end());
        return head;
    };
    // In the first four cases the declared size is what the command would have produced, 3 or 1 +
    // 3 = 4 bytes, so a size check alone would not refuse them.
    const std::vector<std::pair<Bytes, std::uint32_t>> cases = {
        {with({0x00, 0x01}), 3},              // a match before any output
        {with({0xe1, 'a', 0x00, 0x05}), 4},   // distance beyond the output
        {with({0xe1, 'a', 0x00, 0x00}), 4},   // distance 0
        {with({0xe1, 'a', 0xf3}), 4},         // previous distance never set
        {with({0x70}), 1},                    // undefined opcode
        {with({0xd5}), 1},                    // undefined opcode
        {with({0x1e}), 1},                    // undefined opcode
        {with({0xe2, 'a', 'b'}), 3},          // more bytes declared than made
        {with({0xe3, 'a', 'b', 'c'}), 2},     // more bytes made than declared
        {{0xe3, 'a', 'b', 'c'}, 3},           // no end of stream
    };
    for (const auto& [payload, raw] : cases) EXPECT_EQ(decode(lzvn(payload, raw), 100).first, 0u);

    // An FSE block whose literal table holds more than its states.
    FseCase c = fseSample();
    Bytes bad = c.stream;
    // The fixed header fields take 4 + 4 + 24 = 32 bytes, so these are the first bytes of the
    // packed frequencies. They now read as a 14-bit code for 1047, far more than the 64 states of
    // the table that comes first.
    bad[32] = 0xff;
    bad[33] = 0xff;
    EXPECT_EQ(decode(bad, 1 << 16).first, 0u);
}

TEST(Lzfse, SurvivesRandomisedCorruption) {
    std::mt19937 random(12345);
    const std::vector<Bytes> seeds = {encodeRaw(sampleText(200, 7)), encodeLZVN(sampleText(4000, 8)), fseSample().stream};
    Bytes scratch(decodeScratchSize());
    for (int round = 0; round < 6000; ++round) {
        Bytes stream = seeds[static_cast<std::size_t>(round) % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % stream.size();
            switch (random() % 4) {
            case 0: stream[at] = static_cast<std::uint8_t>(random()); break;
            case 1: stream[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
            // Keeps at least one byte, so the next edit's modulo never divides by zero.
            case 2: stream.resize(at + 1); break;
            default: stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random())); break;
            }
        }
        const std::size_t capacity = 1 + random() % 20000;
        // Exactly sized buffers, so that a write past the end is caught.
        std::vector<std::uint8_t> out(capacity);
        const std::size_t n = decodeBuffer(out, stream, scratch);
        // Only the bound is checked, since a damaged stream may still decode to something, for
        // example when a literal byte was changed.
        ASSERT_LE(n, capacity);
    }
}

}  // namespace
}  // namespace tarnu::lzfse
