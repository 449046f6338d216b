/*
 * Decodes a stream of raw, LZVN and entropy-coded blocks into a caller's buffer, and encodes data
 * into raw or LZVN blocks that this decoder reads back. Decoding goes block by block: a four-byte
 * magic picks the form, and each form appends to one shared Output, so a match can reach back into
 * the output of earlier blocks. The two entropy-coded forms are brought to one FseHeader, from
 * which the state tables are rebuilt before the literals and then the length and distance triples
 * are read. Both encoders close the stream with the end magic that the decoder looks for.
 */
#include "platform/lzfse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace tarnu::lzfse {
namespace {

// Compared with load32, which puts the first byte of the stream lowest: the bytes 62 76 78 2d load
// as 0x2d787662.
constexpr std::uint32_t magicRaw = 0x2d787662;   // "bvx-"
constexpr std::uint32_t magicV1 = 0x31787662;    // "bvx1"
constexpr std::uint32_t magicV2 = 0x32787662;    // "bvx2"
constexpr std::uint32_t magicLZVN = 0x6e787662;  // "bvxn"
constexpr std::uint32_t magicEnd = 0x24787662;   // "bvx$"

constexpr int lSymbols = 20, mSymbols = 20, dSymbols = 64, literalSymbols = 256;
// Each count must be a power of two, or the ranges of next states that spreadStates hands out
// would not fit the table exactly.
constexpr int lStates = 64, mStates = 64, dStates = 256, literalStates = 1024;
constexpr std::size_t v1HeaderSize = 772;
constexpr std::size_t v2FixedSize = 32;

// Symbols 0 to 15 stand for themselves; from 16 on the value is the base plus the extra bits.
// Symbol 17 has base 20 and 3 extra bits, so it covers 20 to 27, and symbol 18 goes on at 28. Base
// and extra bits must change together to leave no gap.
constexpr std::array<std::uint8_t, lSymbols> lExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<std::int32_t, lSymbols> lBaseValue = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                           10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
// The last symbol has 11 extra bits, so one triple can carry a match of at most 312 + 2047 = 2359
// bytes.
constexpr std::array<std::uint8_t, mSymbols> mExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::array<std::int32_t, mSymbols> mBaseValue = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                           10, 11, 12, 13, 14, 15, 16, 24, 56, 312};
constexpr std::array<std::uint8_t, dSymbols> dExtraBits = {
    0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7,
    8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15};
// Each base is the one before plus the number of values that symbol covers: symbols 4 and 5 have
// one extra bit each, so they start at 4 and 6, and symbol 6 at 8. The largest distance comes to
// 262139.
constexpr std::array<std::int32_t, dSymbols> dBaseValue = [] {
    std::array<std::int32_t, dSymbols> base{};
    std::int32_t value = 0;
    for (int i = 0; i < dSymbols; ++i) {
        base[static_cast<std::size_t>(i)] = value;
        value += 1 << dExtraBits[static_cast<std::size_t>(i)];
    }
    return base;
}();

std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
// Little-endian for up to 8 bytes: it starts from the last byte, which ends up highest. BitIn
// relies on this to meet the end of the stream first.
std::uint64_t loadBytes(const std::uint8_t* p, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}
// The case of 64 or more is apart because shifting a 64-bit value by 64 is undefined.
std::uint64_t maskLow(std::uint64_t value, int bits) {
    return bits >= 64 ? value : value & ((std::uint64_t{1} << bits) - 1);
}

// A bit stream read backwards from its end, most significant bits first.
struct BitIn {
    std::uint64_t accum = 0;
    int bits = 0;
    const std::uint8_t* start = nullptr;
    const std::uint8_t* at = nullptr;  // the next byte to take is at[-1]

    // `extra` in -7..0: how many of the top bits of the last byte are padding.
    bool init(int extra, const std::uint8_t* begin, const std::uint8_t* end) {
        start = begin;
        at = end;
        if (extra < -7 || extra > 0) return false;
        // With no padding only 7 bytes are loaded: 8 would make `bits` 64, and a pull of 0 bits
        // would then shift by 64. With `extra` at -3, 8 bytes are loaded and 61 bits count.
        const int count = extra == 0 ? 7 : 8;
        if (at - start < count) return false;
        at -= count;
        accum = loadBytes(at, count);
        bits = extra + (extra == 0 ? 56 : 64);
        if (bits < 56 || bits >= 64) return false;
        // The padding bits must be zero. This also sets up the rule pull depends on, that `accum`
        // holds nothing above its lowest `bits` bits.
        return (accum >> bits) == 0;
    }
    // Tops the accumulator up to between 56 and 63 bits, in whole bytes. With 41 bits held, (63 -
    // 41) & -8 gives 16, so two bytes come in and 57 bits are held. It fails rather than step back
    // past `start`.
    bool refill() {
        const int take = (63 - bits) & -8;
        if (at - start < take / 8) return false;
        at -= take / 8;
        if (take > 0) {
            accum = accum << take | loadBytes(at, take / 8);
            bits += take;
        }
        return true;
    }
    // Takes the highest `count` bits held. It does not check the supply, so the caller must refill
    // first. A count of 0 gives 0 and changes nothing, which suits a state that needs no bits.
    std::uint64_t pull(int count) {
        bits -= count;
        const std::uint64_t result = accum >> bits;
        accum = maskLow(accum, bits);
        return result;
    }
};

// One decoder state: it yields `symbol`, and the next state is `delta` plus the next `k` bits of
// the stream.
struct SymbolEntry {
    std::uint8_t k = 0;
    std::uint8_t symbol = 0;
    std::int16_t delta = 0;
};
// Like SymbolEntry, but a single pull of `totalBits` serves two ends: the low `valueBits` are
// added to `base`, and the bits above them are added to `delta` for the next state.
struct ValueEntry {
    std::uint8_t totalBits = 0;
    std::uint8_t valueBits = 0;
    std::int16_t delta = 0;
    std::int32_t base = 0;
};

// Walks the states of every symbol the way the encoder spreads them. False
// when the frequencies add up to more than the states.
template <typename Make>
bool spreadStates(int states, std::span<const std::uint16_t> freq, Make&& make) {
    const int statesClz = std::countl_zero(static_cast<std::uint32_t>(states));
    int sum = 0;
    int at = 0;
    for (std::size_t symbol = 0; symbol < freq.size(); ++symbol) {
        const int f = freq[symbol];
        if (f == 0) continue;
        sum += f;
        if (sum > states) return false;
        // A symbol with f states needs k or k - 1 bits to reach its next state, and the ranges
        // together cover the whole table once. With 64 states and f = 3, k is 5 and j0 is 1: the
        // first state reads 5 bits and goes to 32..63, the other two read 4 bits and go to 0..15
        // and 16..31. So a next state is always a valid index. k - 1 cannot be negative, since k
        // is 0 only when f equals `states`, and then j0 equals f.
        const int k = std::countl_zero(static_cast<std::uint32_t>(f)) - statesClz;
        const int j0 = ((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j, ++at) {
            if (j < j0) make(at, symbol, k, ((f + j) << k) - states);
            else make(at, symbol, k - 1, (j - j0) << (k - 1));
        }
    }
    return true;
}

template <std::size_t N>
bool buildSymbolTable(std::array<SymbolEntry, N>& table, std::span<const std::uint16_t> freq) {
    // When the frequencies add up to less than N, the states left over keep this zero entry, which
    // reads no bits and leads to state 0. Clearing also removes the entries of the block before.
    table.fill(SymbolEntry{});
    return spreadStates(static_cast<int>(N), freq, [&](int at, std::size_t symbol, int k, int delta) {
        table[static_cast<std::size_t>(at)] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(symbol),
                                               static_cast<std::int16_t>(delta)};
    });
}

template <std::size_t N, std::size_t S>
bool buildValueTable(std::array<ValueEntry, N>& table, std::span<const std::uint16_t> freq,
                     const std::array<std::uint8_t, S>& extra, const std::array<std::int32_t, S>& base) {
    table.fill(ValueEntry{});
    return spreadStates(static_cast<int>(N), freq, [&](int at, std::size_t symbol, int k, int delta) {
        table[static_cast<std::size_t>(at)] = {static_cast<std::uint8_t>(k + extra[symbol]), extra[symbol],
                                               static_cast<std::int16_t>(delta), base[symbol]};
    });
}

// Both header forms are read into this one, so decodeFse need not know which it was. `literalBits`
// and `lmdBits` are the `extra` values for BitIn::init.
struct FseHeader {
    std::uint32_t rawBytes = 0;
    std::uint32_t literals = 0;
    std::uint32_t matches = 0;
    std::uint32_t literalPayload = 0;
    std::uint32_t lmdPayload = 0;
    int literalBits = 0;
    std::array<std::uint16_t, 4> literalState{};
    int lmdBits = 0;
    std::uint16_t lState = 0, mState = 0, dState = 0;
    std::array<std::uint16_t, lSymbols> lFreq{};
    std::array<std::uint16_t, mSymbols> mFreq{};
    std::array<std::uint16_t, dSymbols> dFreq{};
    std::array<std::uint16_t, literalSymbols> literalFreq{};
};

struct Tables {
    std::array<SymbolEntry, literalStates> literal;
    std::array<ValueEntry, lStates> l;
    std::array<ValueEntry, mStates> m;
    std::array<ValueEntry, dStates> d;
};

std::uint64_t field(std::uint64_t word, int offset, int width) { return (word >> offset) & ((std::uint64_t{1} << width) - 1); }

// One frequency of the compact header form; answers the bits it took.
int freqValue(std::uint32_t bits, int& value) {
    static constexpr std::array<std::int8_t, 32> nbits = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                                          2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
    static constexpr std::array<std::int8_t, 32> values = {0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                                           0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};
    const std::uint32_t low = bits & 31;
    const int n = nbits[low];
    value = values[low];
    if (n == 8) value = 8 + static_cast<int>((bits >> 4) & 0xf);
    else if (n == 14) value = 24 + static_cast<int>((bits >> 4) & 0x3ff);
    return n;
}

// Reads a compact header at `p` (at least 32 bytes remain); sets `size`.
bool readV2(const std::uint8_t* p, std::size_t available, FseHeader& h, std::size_t& size) {
    const std::uint64_t f0 = loadBytes(p + 8, 8), f1 = loadBytes(p + 16, 8), f2 = loadBytes(p + 24, 8);
    h.rawBytes = load32(p + 4);
    h.literals = static_cast<std::uint32_t>(field(f0, 0, 20));
    h.literalPayload = static_cast<std::uint32_t>(field(f0, 20, 20));
    h.matches = static_cast<std::uint32_t>(field(f0, 40, 20));
    // Three bits hold 0 to 7, so the result is in the range -7..0 that BitIn::init accepts.
    h.literalBits = static_cast<int>(field(f0, 60, 3)) - 7;
    for (int i = 0; i < 4; ++i) h.literalState[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(field(f1, 10 * i, 10));
    h.lmdPayload = static_cast<std::uint32_t>(field(f1, 40, 20));
    h.lmdBits = static_cast<int>(field(f1, 60, 3)) - 7;
    size = static_cast<std::size_t>(field(f2, 0, 32));
    h.lState = static_cast<std::uint16_t>(field(f2, 32, 10));
    h.mState = static_cast<std::uint16_t>(field(f2, 42, 10));
    h.dState = static_cast<std::uint16_t>(field(f2, 52, 10));
    // The size comes from the input. It must cover the fixed part and stay within what remains, or
    // `srcEnd` would lie outside the source.
    if (size < v2FixedSize || size > available) return false;

    std::array<std::uint16_t*, 4> lists = {h.lFreq.data(), h.mFreq.data(), h.dFreq.data(), h.literalFreq.data()};
    std::array<int, 4> counts = {lSymbols, mSymbols, dSymbols, literalSymbols};
    const std::uint8_t* src = p + v2FixedSize;
    const std::uint8_t* srcEnd = p + size;
    std::uint32_t accum = 0;
    int accumBits = 0;
    for (std::size_t list = 0; list < 4; ++list) {
        for (int i = 0; i < counts[list]; ++i) {
            // While bytes remain this leaves at least 25 bits, more than the longest code of 14.
            while (src < srcEnd && accumBits + 8 <= 32) {
                accum |= std::uint32_t(*src++) << accumBits;
                accumBits += 8;
            }
            int value = 0;
            const int n = freqValue(accum, value);
            // The code would run past the end of the header: the missing bits were only zeros in
            // `accum`.
            if (n > accumBits) return false;
            lists[list][i] = static_cast<std::uint16_t>(value);
            accum >>= n;
            accumBits -= n;
        }
    }
    // The codes must use up the header exactly, with less than one byte of padding left over.
    return accumBits < 8 && src == srcEnd;
}

// Reads fixed offsets without checks, so the caller must have made sure that v1HeaderSize bytes
// remain. Unlike the compact form, the counts here are full 32-bit values and are limited only
// later, in decodeFse.
void readV1(const std::uint8_t* p, FseHeader& h) {
    h.rawBytes = load32(p + 4);
    h.literals = load32(p + 12);
    h.matches = load32(p + 16);
    h.literalPayload = load32(p + 20);
    h.lmdPayload = load32(p + 24);
    h.literalBits = static_cast<std::int32_t>(load32(p + 28));
    for (std::size_t i = 0; i < 4; ++i) h.literalState[i] = static_cast<std::uint16_t>(loadBytes(p + 32 + 2 * i, 2));
    h.lmdBits = static_cast<std::int32_t>(load32(p + 40));
    h.lState = static_cast<std::uint16_t>(loadBytes(p + 44, 2));
    h.mState = static_cast<std::uint16_t>(loadBytes(p + 46, 2));
    h.dState = static_cast<std::uint16_t>(loadBytes(p + 48, 2));
    // The four lists hold 360 two-byte frequencies, so reading ends at 50 + 720 = 770, within the
    // 772 bytes of the header. The order of the take calls is the order in the stream.
    std::size_t at = 50;
    auto take = [&](auto& list) {
        for (auto& f : list) {
            f = static_cast<std::uint16_t>(loadBytes(p + at, 2));
            at += 2;
        }
    };
    take(h.lFreq);
    take(h.mFreq);
    take(h.dFreq);
    take(h.literalFreq);
}

// The output so far: [begin, at) written, `end` the buffer's end. `full` is
// set when a write was cut at the end of the buffer.
struct Output {
    std::uint8_t* begin;
    std::uint8_t* at;
    std::uint8_t* end;
    bool full = false;

    // Copies n bytes (n may exceed the room; the rest is dropped).
    void put(const std::uint8_t* from, std::size_t n) {
        const std::size_t room = static_cast<std::size_t>(end - at);
        // Filling the buffer exactly does not set `full`; decodeBuffer handles that case itself.
        if (n > room) {
            n = room;
            full = true;
        }
        std::memcpy(at, from, n);
        at += n;
    }
    // A match: distance already checked against what was written.
    void match(std::size_t distance, std::size_t n) {
        const std::size_t room = static_cast<std::size_t>(end - at);
        if (n > room) {
            n = room;
            full = true;
        }
        const std::uint8_t* from = at - distance;
        // Copied byte by byte in rising order because source and target may overlap: at distance 1
        // each byte copied is the source of the next, which repeats one byte n times. memcpy or
        // memmove would not give that result.
        for (std::size_t i = 0; i < n; ++i) at[i] = from[i];
        at += n;
    }
    std::size_t written() const { return static_cast<std::size_t>(at - begin); }
};

// What a block decoder reports to decodeBuffer: `ok` goes on to the next block, `full` ends with
// the destination's size, and `bad` makes the whole call answer 0.
enum class Step { ok, full, bad };

Step decodeFse(const FseHeader& h, const std::uint8_t* payload, std::size_t payloadSize, Output& out,
               Tables& t) {
    // Added in 64 bits, because two 32-bit sizes could wrap to a small sum and pass.
    if (std::uint64_t{h.literalPayload} + h.lmdPayload > payloadSize) return Step::bad;
    // Bounds the allocation and the loops below before they start.
    if (h.literals > (1u << 20) || h.matches > (1u << 20)) return Step::bad;
    // The starting states come from the input and index the tables directly. Later states need no
    // check, as the tables only lead to valid ones.
    for (auto s : h.literalState)
        if (s >= literalStates) return Step::bad;
    if (h.lState >= lStates || h.mState >= mStates || h.dState >= dStates) return Step::bad;
    if (!buildSymbolTable(t.literal, h.literalFreq) || !buildValueTable(t.l, h.lFreq, lExtraBits, lBaseValue) ||
        !buildValueTable(t.m, h.mFreq, mExtraBits, mBaseValue) || !buildValueTable(t.d, h.dFreq, dExtraBits, dBaseValue))
        return Step::bad;

    // Literals are coded in groups of four, so 5 literals decode as 8. The surplus is never copied
    // out, because the match loop counts against `h.literals`.
    const std::size_t literalCount = (std::size_t{h.literals} + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> literals(literalCount);
    {
        BitIn in;
        if (!in.init(h.literalBits, payload, payload + h.literalPayload)) return Step::bad;
        std::array<std::uint32_t, 4> state = {h.literalState[0], h.literalState[1], h.literalState[2], h.literalState[3]};
        // Four states take turns on one bit stream, so the order of the lanes matters. One refill
        // is enough for a round: it leaves at least 56 bits and the lanes take at most 4 * 10.
        for (std::size_t i = 0; i < literalCount; i += 4) {
            if (!in.refill()) return Step::bad;
            for (std::size_t lane = 0; lane < 4; ++lane) {
                const SymbolEntry e = t.literal[state[lane]];
                literals[i + lane] = e.symbol;
                state[lane] = static_cast<std::uint32_t>(e.delta + static_cast<std::int64_t>(in.pull(e.k)));
            }
        }
    }

    BitIn in;
    const std::uint8_t* lmd = payload + h.literalPayload;
    if (!in.init(h.lmdBits, lmd, lmd + h.lmdPayload)) return Step::bad;
    std::uint32_t ls = h.lState, ms = h.mState, ds = h.dState;
    // With 3 value bits, base 20 and a pull of 10110101, the upper 10110 adds 22 to `delta` for
    // the next state and the lower 101 gives the value 20 + 5 = 25.
    auto value = [&](const auto& table, std::uint32_t& state) {
        const ValueEntry e = table[state];
        const std::uint64_t bits = in.pull(e.totalBits);
        state = static_cast<std::uint32_t>(e.delta + static_cast<std::int64_t>(bits >> e.valueBits));
        return e.base + static_cast<std::int64_t>(maskLow(bits, e.valueBits));
    };
    const std::size_t blockStart = out.written();
    std::size_t literalAt = 0;
    std::int64_t distance = 0;
    for (std::uint32_t i = 0; i < h.matches; ++i) {
        // One refill covers the whole triple: at most 14 bits for the literal count, 17 for the
        // match length and 23 for the distance, 54 in all. The three must be read in this order.
        if (!in.refill()) return Step::bad;
        const std::int64_t l = value(t.l, ls);
        const std::int64_t m = value(t.m, ms);
        const std::int64_t d = value(t.d, ds);
        // A distance of 0 means the one before again. It starts at 0 in each block, so a first
        // match without its own distance is refused below.
        if (d != 0) distance = d;
        if (static_cast<std::size_t>(l) > h.literals - literalAt) return Step::bad;
        // Checked before writing, so a block that promises too little is told apart from a
        // destination that is too small.
        if (out.written() - blockStart + static_cast<std::size_t>(l + m) > h.rawBytes) return Step::bad;
        out.put(literals.data() + literalAt, static_cast<std::size_t>(l));
        literalAt += static_cast<std::size_t>(l);
        if (out.full) return Step::full;
        if (m > 0) {
            // Measured against the whole output and not just this block, which lets a match refer
            // to earlier blocks.
            if (distance <= 0 || static_cast<std::size_t>(distance) > out.written()) return Step::bad;
            out.match(static_cast<std::size_t>(distance), static_cast<std::size_t>(m));
            if (out.full) return Step::full;
        }
    }
    return out.written() - blockStart == h.rawBytes ? Step::ok : Step::bad;
}

// Each opcode gives up to three things: literals that follow it, a match length and a distance.
// Only the end opcode can finish the block with `ok`, and only when exactly `rawBytes` were
// produced; running out of input before it is an error.
Step decodeLZVN(const std::uint8_t* p, std::size_t size, std::size_t rawBytes, Output& out) {
    const std::uint8_t* end = p + size;
    const std::size_t blockStart = out.written();
    std::size_t distance = 0;
    auto produced = [&] { return out.written() - blockStart; };
    while (true) {
        if (p >= end) return Step::bad;
        const std::uint8_t op = *p;
        std::size_t literals = 0, length = 0, opBytes = 1;
        bool hasMatch = true;
        std::size_t newDistance = 0;
        if (op == 0x06) {  // end of stream: the opcode and seven zero bytes
            if (end - p < 8) return Step::bad;
            return produced() == rawBytes ? Step::ok : Step::bad;
        }
        if (op == 0x0e || op == 0x16) {  // no operation
            ++p;
            continue;
        }
        // Opcodes without a meaning here. The test must come after those for 0x06, 0x0e and 0x16,
        // which the last condition would also catch.
        if ((op & 0xf0) == 0x70 || (op & 0xf0) == 0xd0 || (op < 0x40 && (op & 7) == 6)) return Step::bad;
        if ((op & 0xf0) == 0xf0) {  // match at the previous distance
            hasMatch = true;
            if (op == 0xf0) {
                if (end - p < 2) return Step::bad;
                length = 16 + std::size_t{p[1]};
                opBytes = 2;
            } else {
                length = op & 0x0f;
            }
        } else if ((op & 0xf0) == 0xe0) {  // literals alone
            hasMatch = false;
            if (op == 0xe0) {
                if (end - p < 2) return Step::bad;
                literals = 16 + std::size_t{p[1]};
                opBytes = 2;
            } else {
                literals = op & 0x0f;
            }
        } else if ((op & 0xe0) == 0xa0) {  // medium distance
            if (end - p < 3) return Step::bad;
            // The two low bits of the word extend the length and the other 14 are the distance.
            // The bytes ab 92 01 give 1 literal, length ((3 << 2) | 2) + 3 = 17 and distance 402
            // >> 2 = 100.
            const std::uint32_t word = std::uint32_t{p[1]} | std::uint32_t{p[2]} << 8;
            literals = (op >> 3) & 3;
            length = (((op & 7u) << 2) | (word & 3)) + 3;
            newDistance = word >> 2;
            opBytes = 3;
        } else {
            // Two bits of literal count, three of length and three that choose the distance form.
            // The bytes 4a 05 give 1 literal, length 4 and distance (2 << 8) | 5 = 517. The small
            // form ends at 0x5ff, since 6 and 7 in the low bits mean other forms.
            literals = op >> 6;
            length = ((op >> 3) & 7) + 3;
            switch (op & 7) {
            case 6:  // previous distance
                break;
            case 7:  // large distance
                if (end - p < 3) return Step::bad;
                newDistance = std::size_t{p[1]} | std::size_t{p[2]} << 8;
                opBytes = 3;
                break;
            default:  // small distance
                if (end - p < 2) return Step::bad;
                newDistance = (std::size_t{op & 7u} << 8) | p[1];
                opBytes = 2;
                break;
            }
        }
        // Covers the opcode and its literals together, so the copy below stays inside the payload.
        if (static_cast<std::size_t>(end - p) < opBytes + literals) return Step::bad;
        if (produced() + literals + (hasMatch ? length : 0) > rawBytes) return Step::bad;
        out.put(p + opBytes, literals);
        if (out.full) return Step::full;
        p += opBytes + literals;
        if (!hasMatch) continue;
        // A zero here has two causes: the opcode reuses the previous distance, which is allowed,
        // or it spelled out a distance of 0, which is refused.
        if (newDistance != 0) distance = newDistance;
        else if ((op & 0xe0) == 0xa0 || ((op & 0xf0) != 0xf0 && (op & 7) != 6)) return Step::bad;
        if (distance == 0 || distance > out.written()) return Step::bad;
        out.match(distance, length);
        if (out.full) return Step::full;
    }
}

}  // namespace

std::size_t decodeScratchSize() { return sizeof(Tables); }

// Answers the number of bytes written, the destination's size when the output was cut, or 0 on an
// error. An empty source and a stream that holds no data also give 0. After an error the
// destination may already hold the output of earlier blocks.
std::size_t decodeBuffer(std::span<std::uint8_t> destination, std::span<const std::uint8_t> source,
                         std::span<std::uint8_t> scratch) {
    if (scratch.size() < decodeScratchSize() || source.empty()) return 0;
    // One set of tables serves the whole call; decodeFse fills it anew for each block.
    auto tables = std::make_unique<Tables>();
    Output out{destination.data(), destination.data(), destination.data() + destination.size()};
    const std::uint8_t* p = source.data();
    const std::uint8_t* end = p + source.size();
    while (true) {
        if (end - p < 4) return 0;
        const std::uint32_t magic = load32(p);
        const std::size_t left = static_cast<std::size_t>(end - p);
        // Stays `bad` when no branch below knows the magic.
        Step step = Step::bad;
        if (magic == magicEnd) {
            return out.written();
        } else if (magic == magicRaw) {
            if (left < 8) return 0;
            const std::size_t n = load32(p + 4);
            if (left - 8 < n) return 0;
            out.put(p + 8, n);
            step = out.full ? Step::full : Step::ok;
            p += 8 + n;
        } else if (magic == magicLZVN) {
            if (left < 12) return 0;
            const std::size_t raw = load32(p + 4);
            const std::size_t payload = load32(p + 8);
            if (left - 12 < payload) return 0;
            step = decodeLZVN(p + 12, payload, raw, out);
            p += 12 + payload;
        } else if (magic == magicV1 || magic == magicV2) {
            FseHeader h;
            std::size_t headerSize = 0;
            if (magic == magicV1) {
                if (left < v1HeaderSize) return 0;
                readV1(p, h);
                headerSize = v1HeaderSize;
            } else {
                if (left < v2FixedSize || !readV2(p, left, h, headerSize)) return 0;
            }
            const std::size_t payload = std::size_t{h.literalPayload} + h.lmdPayload;
            // `headerSize` cannot exceed `left`, as both header forms were checked against it, so
            // the subtraction does not wrap.
            if (left - headerSize < payload) return 0;
            step = decodeFse(h, p + headerSize, payload, out, *tables);
            p += headerSize + payload;
        }
        if (step == Step::bad) return 0;
        if (step == Step::full) return destination.size();
        // Exactly full and more blocks follow: it may have been cut short.
        if (out.written() == destination.size() && end - p >= 4 && load32(p) != magicEnd) return destination.size();
    }
}

// --- Encoding -----------------------------------------------------------

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Splits the run into pieces of at most 271, the most one opcode can count. 5 literals get the
// opcode e5; 300 become e0 ff with 271 bytes and then e0 0d with 29. A count of 0 writes nothing.
void emitLiterals(std::vector<std::uint8_t>& out, const std::uint8_t* from, std::size_t n) {
    while (n > 0) {
        const std::size_t take = std::min<std::size_t>(n, 16 + 255);
        if (take < 16) {
            out.push_back(static_cast<std::uint8_t>(0xe0 | take));
        } else {
            out.push_back(0xe0);
            out.push_back(static_cast<std::uint8_t>(take - 16));
        }
        out.insert(out.end(), from, from + take);
        from += take;
        n -= take;
    }
}

// A match of `length` (at least 3) at `distance` (1 to 65535), after no
// pending literals; longer matches continue at the previous distance.
void emitMatch(std::vector<std::uint8_t>& out, std::size_t distance, std::size_t length) {
    const std::size_t first = std::min<std::size_t>(length, 10);
    const auto m = static_cast<std::uint8_t>((first - 3) << 3);
    // Below 0x600 the high part of the distance is 0 to 5, which keeps clear of the low-bit values
    // 6 and 7 that the decoder reads as other forms.
    if (distance < 0x600) {
        out.push_back(static_cast<std::uint8_t>(m | (distance >> 8)));
        out.push_back(static_cast<std::uint8_t>(distance & 0xff));
    } else {
        out.push_back(static_cast<std::uint8_t>(m | 7));
        out.push_back(static_cast<std::uint8_t>(distance & 0xff));
        out.push_back(static_cast<std::uint8_t>(distance >> 8));
    }
    length -= first;
    while (length > 0) {
        const std::size_t take = std::min<std::size_t>(length, 16 + 255);
        if (take < 16) {
            out.push_back(static_cast<std::uint8_t>(0xf0 | take));
        } else {
            out.push_back(0xf0);
            out.push_back(static_cast<std::uint8_t>(take - 16));
        }
        length -= take;
    }
}

}  // namespace

std::vector<std::uint8_t> encodeRaw(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    // Twelve bytes of framing: magic and size before the data, and the end magic after it.
    out.reserve(data.size() + 12);
    if (!data.empty()) {
        put32(out, magicRaw);
        put32(out, static_cast<std::uint32_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }
    put32(out, magicEnd);
    return out;
}

// Greedy search with one remembered position per key: at each place the latest earlier candidate
// is taken if it matches at least 3 bytes. Empty input yields only the end magic.
std::vector<std::uint8_t> encodeLZVN(std::span<const std::uint8_t> data) {
    constexpr std::size_t blockSize = 1 << 20;
    constexpr std::size_t window = 0xffff;
    std::vector<std::uint8_t> out;
    // Positions are offsets into all of `data` and are kept from block to block, so a match may
    // start in an earlier block. -1 marks a key not seen yet.
    std::vector<std::int64_t> lastAt(1 << 16, -1);
    for (std::size_t blockStart = 0; blockStart < data.size(); blockStart += blockSize) {
        const std::size_t blockEnd = std::min(data.size(), blockStart + blockSize);
        std::vector<std::uint8_t> payload;
        std::size_t pending = blockStart;
        std::size_t i = blockStart;
        while (i + 3 <= blockEnd) {
            // Different bytes can share a key: 00 01 00 and 00 00 10 both give 0x10. That is why
            // the three bytes are compared before a match is accepted.
            const std::uint32_t key = (std::uint32_t{data[i]} << 8 ^ std::uint32_t{data[i + 1]} << 4 ^ data[i + 2]) & 0xffff;
            const std::int64_t candidate = lastAt[key];
            // Stored only after the old entry was read, or the candidate would be `i` itself at
            // distance 0.
            lastAt[key] = static_cast<std::int64_t>(i);
            if (candidate >= 0 && i - static_cast<std::size_t>(candidate) <= window &&
                std::memcmp(&data[static_cast<std::size_t>(candidate)], &data[i], 3) == 0) {
                // The match may run on past `i` into its own bytes, which the decoder's bytewise
                // copy reproduces. It stops at the block's end because the block states its own
                // raw size.
                std::size_t length = 3;
                while (i + length < blockEnd && data[static_cast<std::size_t>(candidate) + length] == data[i + length]) ++length;
                emitLiterals(payload, data.data() + pending, i - pending);
                emitMatch(payload, i - static_cast<std::size_t>(candidate), length);
                // Positions inside the match are skipped and not entered in `lastAt`.
                i += length;
                pending = i;
            } else {
                ++i;
            }
        }
        // Whatever follows the last match, including the final one or two bytes, where no search
        // is made.
        emitLiterals(payload, data.data() + pending, blockEnd - pending);
        // The end opcode and its seven zero bytes belong to the payload, so they count in the
        // payload size written below.
        payload.push_back(0x06);
        payload.insert(payload.end(), 7, 0);
        put32(out, magicLZVN);
        put32(out, static_cast<std::uint32_t>(blockEnd - blockStart));
        put32(out, static_cast<std::uint32_t>(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
    }
    put32(out, magicEnd);
    return out;
}

}  // namespace tarnu::lzfse
