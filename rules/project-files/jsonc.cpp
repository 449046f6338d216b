#include "rules/project-files/jsonc.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <locale.h>

#include "core/foundation/byte_reading.h"
#include "core/base/unicode.h"
#include "rules/project-files/shell_words.h"

namespace tarnu::JSONC {
namespace {

constexpr unsigned char kQuote = 0x22;

constexpr bool isWhite(unsigned char b) { return b == 0x20 || b == 0x09 || b == 0x0A || b == 0x0D; }

constexpr std::array<bool, 256> makeTerminators() {
    std::array<bool, 256> table{};
    for (unsigned char b : {' ', '\t', '\r', '\n', ',', ':', '{', '}', '[', ']', '"', '/'})
        table[b] = true;
    return table;
}
constexpr std::array<bool, 256> kTerminators = makeTerminators();

int hexDigit(unsigned char b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

// strtod in the C locale, whatever the process locale is.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// A container's elements gather in a vector kept for its depth, reused by
// the containers after it. A closed container gets a vector of its own of
// exactly its size; one gathered in a block this large takes the block
// itself: its untouched room is never resident, and a copy would hold the
// elements twice.
constexpr std::size_t kKeptBlock = 1 << 20;

template <typename Elements>
Elements settled(Elements& gathered, Elements& spare) {
    if (gathered.capacity() * sizeof(typename Elements::value_type) >= kKeptBlock) return std::move(gathered);
    Elements exact;
    exact.reserve(gathered.size());
    std::move(gathered.begin(), gathered.end(), std::back_inserter(exact));
    gathered.clear();
    spare = std::move(gathered);
    return exact;
}

std::string decodedText(std::string bytes) {
    if (unicode::isValidUtf8(bytes)) return bytes;
    return unicode::repairUtf8(bytes);
}

// Positions in a sequence of texts, found by their text in constant time
// (open addressing; a slot holds a position + 1, 0 when free, and 32 bits
// of its text's hash, which place it and tell most other texts apart
// without reading them). A sequence holds fewer than 2^32 texts: each
// takes three bytes of the text or more.
class PositionTable {
public:
    bool empty() const { return slots_.empty(); }

    // The position among those added whose text (`textAt(position)`) is `text`.
    template <typename TextAt>
    std::optional<std::size_t> find(std::string_view text, const TextAt& textAt) const {
        if (slots_.empty()) return std::nullopt;
        const Slot& slot = slots_[slotOf(text, hashOf(text), textAt)];
        if (slot.position == 0) return std::nullopt;
        return slot.position - 1;
    }

    // Adds a position whose text is not in the table yet.
    template <typename TextAt>
    void add(std::size_t position, const TextAt& textAt) {
        if (2 * (used_ + 1) > slots_.size()) {
            std::vector<Slot> old = std::move(slots_);
            slots_.assign(std::max<std::size_t>(32, 2 * old.size()), Slot{});
            for (const Slot& slot : old)
                if (slot.position != 0) slots_[freeSlot(slot.hash)] = slot;
        }
        const std::string_view text = textAt(position);
        const std::uint32_t hash = hashOf(text);
        slots_[slotOf(text, hash, textAt)] = Slot{static_cast<std::uint32_t>(position + 1), hash};
        ++used_;
    }

private:
    struct Slot {
        std::uint32_t position = 0;
        std::uint32_t hash = 0;
    };

    static std::uint32_t hashOf(std::string_view text) {
        return static_cast<std::uint32_t>(std::hash<std::string_view>{}(text));
    }

    // The slot of `text`, or the free slot where it goes.
    template <typename TextAt>
    std::size_t slotOf(std::string_view text, std::uint32_t hash, const TextAt& textAt) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t p = hash & mask;; p = (p + 1) & mask) {
            const Slot& slot = slots_[p];
            if (slot.position == 0 || (slot.hash == hash && textAt(slot.position - 1) == text)) return p;
        }
    }

    std::size_t freeSlot(std::uint32_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t p = hash & mask;
        while (slots_[p].position != 0) p = (p + 1) & mask;
        return p;
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

class Parser {
public:
    Parser(std::string_view text, bool wantMap) : bytes_(text), n_(text.size()) {
        if (hasUTF8BOM(text)) i_ = UTF8BOM::count;
        if (wantMap) source_ = SourceMap{.byteCount = Bytes(static_cast<std::int64_t>(n_)), .nodes = {}, .strings = {}, .comments = {}};
    }

    struct Result {
        Parsed parsed;
        std::optional<JSONValue> top;
    };

    Result run() {
        while (true) {
            skip();
            if (i_ >= n_) break;
            if (empty() && top_) break;
            const unsigned char b = at(i_);
            if (empty()) {
                readValue(b);
            } else if (topIsObject() && topHasKey()) {
                if (b == ':') {
                    ++i_;
                    skip();
                    if (i_ >= n_) break;
                    readValue(at(i_));
                } else {
                    malformed_ = true;
                    readValue(b);
                }
            } else if (topIsObject()) {
                if (b == kQuote) {
                    std::string key = readString(At::key);
                    setTopKey(std::move(key));
                } else {
                    ++i_;
                    if (b == '}') closeFrame();
                    else if (b != ',') malformed_ = true;
                }
            } else {
                if (b == ']') {
                    ++i_;
                    closeFrame();
                } else if (b == ',') {
                    ++i_;
                } else {
                    readValue(b);
                }
            }
        }

        if (!empty()) {
            malformed_ = true;
            i_ = n_;
            while (!empty()) closeFrame();
        } else if (i_ < n_) {
            malformed_ = true;
        }

        Result result;
        result.parsed.issues = std::move(issues_);
        result.parsed.malformed = malformed_;
        if (!malformed_) result.parsed.sourceMap = std::move(source_);
        result.top = std::move(top_);
        return result;
    }

private:
    // A container whose content is kept (at most 64 of them, the bottom of
    // the stack).
    struct Frame {
        bool isObject = false;
        // An object's members in the order their keys came, each key once
        // (sorted when the object closes), and past a few of them a table
        // of their positions by key.
        JSONObject::Members members;
        PositionTable byKey;
        JSONValue::Array array;
        std::optional<std::string> key;
        // The path of the last key a path below needed (an issue under it,
        // or a container opened with it), kept while later keys repeat its
        // text: the members of one key share one label and one path.
        Path keyPath;
        Path path;
        std::size_t nextIndex = 0;
        std::optional<std::size_t> sourceID;
        // Whether the room for every element still ahead has been reserved.
        bool counted = false;
    };
    // Whose issue path a read wants: a key's (its object's path) or a value's
    // (its frame's path plus its own label).
    enum class At { key, value };
    // A container below the depth limit: read to its end, content dropped.
    // Its path is that of the deepest kept frame (which has 4 labels), and
    // the map is gone, so only its kind and a pending key matter.
    struct DeepFrame {
        bool isObject = false;
        bool hasKey = false;
    };

    unsigned char at(std::size_t p) const { return static_cast<unsigned char>(bytes_[p]); }

    bool empty() const { return frames_.empty(); }
    bool topIsObject() const { return deep_.empty() ? frames_.back().isObject : deep_.back().isObject; }
    bool topHasKey() const { return deep_.empty() ? frames_.back().key.has_value() : deep_.back().hasKey; }
    void setTopKey(std::string key) {
        if (deep_.empty()) {
            frames_.back().key = std::move(key);
        } else {
            deep_.back().hasKey = true;
        }
    }
    void dropTopKey() {
        if (deep_.empty()) {
            frames_.back().key.reset();
        } else {
            deep_.back().hasKey = false;
        }
    }

    // The issue path of what is read now, built only when asked for: when an
    // issue is recorded or a stored container opens. Labels are shared, so
    // no read copies key texts, and a frame's own path is sealed once, the
    // first time a path below it is asked for.
    Path pathAt(At at) {
        if (empty()) return {};
        Frame& f = frames_.back();
        if (!deep_.empty() || at == At::key || f.path.size() >= pathLimit) return f.path;
        if (!f.isObject) {
            f.path = f.path.sealed();
            return f.path.child(f.nextIndex);
        }
        if (!f.key) return f.path;
        if (f.keyPath.size() != f.path.size() + 1 || f.keyPath[f.path.size()] != *f.key) {
            // Objects of one shape (many elements with the same keys) share
            // the label of each key.
            if (!lastKeyLabel_ || *lastKeyLabel_ != *f.key) lastKeyLabel_ = std::make_shared<const std::string>(*f.key);
            f.keyPath = f.path.child(lastKeyLabel_);
        }
        return f.keyPath;
    }

    void addIssue(Issue::Kind kind, At at, std::optional<std::int64_t> count = std::nullopt) {
        Path path = pathAt(at);
        if (issues_.size() >= issueLimit) {
            addCoarse(kind, std::move(path), count);
            return;
        }
        issues_.push_back({.kind = kind, .path = std::move(path), .count = count});
    }

    // An issue past the limit, kept with its path cut to the first label
    // when no issue of its kind was kept under that label yet (under a
    // top-level array: of its kind at all).
    void addCoarse(Issue::Kind kind, Path path, std::optional<std::int64_t> count) {
        Coarse& seen = coarse_[static_cast<std::size_t>(kind)];
        if (path.empty() || !frames_.front().isObject) {
            bool& kept = path.empty() ? seen.top : seen.element;
            if (kept) return;
            kept = true;
            if (path.size() > 1) path = Path().child(path.label(0));
            issues_.push_back({.kind = kind, .path = std::move(path), .count = count});
            return;
        }
        // The issues below one key share its label: only a label not met
        // just before is looked up by its text.
        Path::Label label = path.label(0);
        if (label == seen.last) return;
        seen.last = label;
        const auto firstLabelAt = [this](std::size_t k) { return std::string_view(issues_[k].path[0]); };
        if (seen.keys.find(*label, firstLabelAt)) return;
        // Its own copy of a key of a few bytes costs less than the list the
        // key's path was built with; a key is copied at most once per kind.
        issues_.push_back({.kind = kind, .path = Path::single(*label), .count = count});
        seen.keys.add(issues_.size() - 1, firstLabelAt);
    }

    // --- source map -------------------------------------------------------

    bool admitEntry() {
        if (!source_) return false;
        if (source_->nodes.size() + source_->strings.size() + source_->comments.size() >= SourceMap::entryCap) {
            source_.reset();
            return false;
        }
        return true;
    }

    std::optional<std::size_t> openNode(std::size_t at) {
        if (!admitEntry()) return std::nullopt;
        std::optional<SourceMap::Slot> slot;
        std::optional<std::size_t> parent;
        if (!empty()) {
            // Nodes exist only while no deep frame is open (the map is
            // given up when the first one opens).
            const Frame& f = frames_.back();
            if (f.isObject) {
                if (f.key) slot = SourceMap::Slot::key(*f.key);
            } else {
                slot = SourceMap::Slot::index(static_cast<std::int64_t>(f.nextIndex));
            }
            parent = f.sourceID;
        }
        const std::size_t id = source_->nodes.size();
        const Bytes p(static_cast<std::int64_t>(at));
        source_->nodes.push_back(SourceMap::Node{.slot = slot, .range = {p, p}, .children = {}});
        if (parent && slot) source_->nodes[*parent].children.insert_or_assign(*slot, id);
        return id;
    }

    void closeNode(std::optional<std::size_t> id) {
        if (!source_ || !id) return;
        source_->nodes[*id].range.end = Bytes(static_cast<std::int64_t>(i_));
    }

    void offerComment(std::size_t start, std::size_t end) {
        if (!admitEntry()) return;
        source_->comments.push_back({Bytes(static_cast<std::int64_t>(start)), Bytes(static_cast<std::int64_t>(end))});
    }

    void offerString(std::size_t start, const std::string& decoded) {
        if (!admitEntry()) return;
        source_->strings.push_back(
            {.range = {Bytes(static_cast<std::int64_t>(start)), Bytes(static_cast<std::int64_t>(i_))}, .decoded = decoded});
    }

    // --- lexical ----------------------------------------------------------

    void skip() {
        while (i_ < n_) {
            const unsigned char b = at(i_);
            if (b >= '0') return;
            if (isWhite(b)) {
                ++i_;
                continue;
            }
            if (b != '/' || i_ + 1 >= n_) return;
            const unsigned char next = at(i_ + 1);
            const std::size_t start = i_;
            if (next == '*') {
                const std::size_t close = i_ + 2 < n_ ? bytes_.find("*/", i_ + 2) : std::string_view::npos;
                if (close == std::string_view::npos) {
                    i_ = n_;
                    malformed_ = true;
                } else {
                    i_ = close + 2;
                }
                offerComment(start, i_);
            } else if (next == '/') {
                const std::size_t lf = bytes_.find('\n', i_ + 2);
                i_ = lf == std::string_view::npos ? n_ : lf;
                offerComment(start, i_);
            } else {
                return;
            }
        }
    }

    // Reads the string whose quote is at i_; issues go under the path `pathOf`.
    std::string readString(At pathOf) {
        const std::size_t start = i_;
        ++i_;
        std::string buffer;
        bool closed = false;
        bool lone = false;
        while (i_ < n_) {
            const unsigned char b = at(i_);
            if (b == kQuote) {
                ++i_;
                closed = true;
                break;
            }
            if (b == '\\' && i_ + 1 < n_) {
                readEscape(buffer, lone);
                continue;
            }
            if (b == '\\' || b < 0x20) {
                source_.reset();
                buffer.push_back(static_cast<char>(b));
                ++i_;
                continue;
            }
            // A run of ordinary bytes in one append.
            std::size_t end = i_ + 1;
            while (end < n_) {
                const unsigned char c = at(end);
                if (c == kQuote || c == '\\' || c < 0x20) break;
                ++end;
            }
            buffer.append(bytes_.substr(i_, end - i_));
            i_ = end;
        }
        if (!closed) source_.reset();
        if (lone) {
            addIssue(Issue::Kind::loneSurrogate, pathOf);
            source_.reset();
        }
        std::string decoded = decodedText(std::move(buffer));
        offerString(start, decoded);
        return decoded;
    }

    std::optional<unsigned> hex4(std::size_t p) const {
        if (p + 4 > n_) return std::nullopt;
        unsigned value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int d = hexDigit(at(p + k));
            if (d < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(d);
        }
        return value;
    }

    // The backslash at i_ has a byte after it.
    void readEscape(std::string& buffer, bool& lone) {
        const unsigned char e = at(i_ + 1);
        i_ += 2;
        switch (e) {
            case 'b': buffer.push_back('\b'); return;
            case 'f': buffer.push_back('\f'); return;
            case 'n': buffer.push_back('\n'); return;
            case 'r': buffer.push_back('\r'); return;
            case 't': buffer.push_back('\t'); return;
            case '"': case '/': case '\\': buffer.push_back(static_cast<char>(e)); return;
            case 'u': break;
            default:
                source_.reset();
                buffer.push_back(static_cast<char>(e));
                return;
        }
        const std::optional<unsigned> unit = hex4(i_);
        if (!unit) {
            source_.reset();
            buffer.append("\\u");
            return;
        }
        i_ += 4;
        char32_t scalar = *unit;
        if (*unit >= 0xD800 && *unit <= 0xDBFF && i_ + 1 < n_ && at(i_) == '\\' && at(i_ + 1) == 'u') {
            const std::optional<unsigned> low = hex4(i_ + 2);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                i_ += 6;
                scalar = 0x10000 + (*unit - 0xD800) * 0x400 + (*low - 0xDC00);
            }
        }
        if (scalar >= 0xD800 && scalar <= 0xDFFF) {
            lone = true;
            scalar = unicode::kReplacement;
        }
        unicode::appendUtf8(buffer, scalar);
    }

    // Reads the bare token at i_; the value it gives, if any.
    std::optional<JSONValue> readToken() {
        const std::size_t start = i_;
        while (i_ < n_ && !kTerminators[at(i_)]) ++i_;
        if (i_ == start) {
            ++i_;
            malformed_ = true;
            return std::nullopt;
        }
        const std::string_view token = bytes_.substr(start, i_ - start);
        if (token == "true") return JSONValue::boolean(true);
        if (token == "false") return JSONValue::boolean(false);
        if (token == "null") return JSONValue::null();
        const unsigned char first = static_cast<unsigned char>(token.front());
        if (first != 0x00 && !(first >= 0x09 && first <= 0x0D) && first != 0x20) {
            const std::string copy(token);  // NUL-terminated; an inner NUL stops the conversion short
            char* end = nullptr;
            const double number = strtod_l(copy.c_str(), &end, cLocale());
            if (end == copy.c_str() + copy.size()) {
                if (!std::isfinite(number)) addIssue(Issue::Kind::numberOverflow, At::value);
                return JSONValue::number(number);
            }
        }
        malformed_ = true;
        return std::nullopt;
    }

    // --- structure --------------------------------------------------------

    void readValue(unsigned char b) {
        if (b == '{' || b == '[') {
            openContainer(b == '{');
            return;
        }
        if (b == kQuote) {
            const auto id = openNode(i_);
            std::string text = readString(At::value);
            closeNode(id);
            give(JSONValue::string(std::move(text)));
            return;
        }
        if (b == '}' || b == ']') {
            malformed_ = true;
            if (empty() || !topIsObject()) ++i_;
            else dropTopKey();
            return;
        }
        const auto id = openNode(i_);
        std::optional<JSONValue> value = readToken();
        closeNode(id);
        if (value) give(std::move(*value));
    }

    void openContainer(bool isObject) {
        const bool parentStored = deep_.empty();
        const bool stored = parentStored && frames_.size() < depthLimit;
        const auto id = openNode(i_);
        ++i_;
        if (stored) {
            Path path = pathAt(At::value);
            Spare& spare = spares_[frames_.size()];
            frames_.push_back(Frame{.isObject = isObject,
                                    .members = isObject ? std::move(spare.members) : JSONObject::Members{},
                                    .byKey = {},
                                    .array = isObject ? JSONValue::Array{} : std::move(spare.array),
                                    .key = std::nullopt,
                                    .keyPath = {},
                                    .path = std::move(path),
                                    .nextIndex = 0,
                                    .sourceID = id,
                                    .counted = false});
            return;
        }
        if (parentStored) addIssue(Issue::Kind::tooDeep, At::value, static_cast<std::int64_t>(depthLimit));
        source_.reset();
        deep_.push_back(DeepFrame{.isObject = isObject, .hasKey = false});
    }

    // The bracket that ends the top frame has just been passed.
    void closeFrame() {
        if (!deep_.empty()) {
            deep_.pop_back();
            give(JSONValue::null());
            return;
        }
        Frame& frame = frames_.back();
        closeNode(frame.sourceID);
        Spare& spare = spares_[frames_.size() - 1];
        JSONValue value = frame.isObject ? JSONValue::object(JSONObject::ofDistinct(settled(frame.members, spare.members)))
                                         : JSONValue::array(settled(frame.array, spare.array));
        frames_.pop_back();
        give(std::move(value));
    }

    // --- room for large containers ---------------------------------------

    // A container about to outgrow a large block gets, once, room for every
    // element it can still have, counted ahead in the text: growing again
    // would hold its elements twice while they move. The room not used is
    // never touched, so never resident.
    template <typename Elements>
    void roomAhead(Frame& f, Elements& elements) {
        if (f.counted || elements.size() < elements.capacity() ||
            (elements.size() + 1) * sizeof(typename Elements::value_type) < kKeptBlock)
            return;
        f.counted = true;
        elements.reserve(elements.size() + 1 + valuesAhead(f.isObject));
    }

    // How many values can still be given to the open container whose
    // content continues at i_: the values that begin directly inside it
    // before the bracket that closes it (for an object the strings, as
    // each member takes a key), lexed as the reader lexes them (comments,
    // strings, tokens; a bracket of the other kind closes nothing). At
    // least as many as it will be given.
    std::size_t valuesAhead(bool isObject) const {
        std::vector<bool> open;  // the kinds of the containers opened ahead, objects true
        bool inObject = isObject;
        std::size_t count = 0;
        std::size_t p = i_;
        while (p < n_) {
            const unsigned char b = at(p);
            if (isWhite(b) || b == ',' || b == ':') {
                ++p;
            } else if (b == '/') {
                const unsigned char next = p + 1 < n_ ? at(p + 1) : 0;
                if (next == '*') {
                    const std::size_t close = p + 2 < n_ ? bytes_.find("*/", p + 2) : std::string_view::npos;
                    p = close == std::string_view::npos ? n_ : close + 2;
                } else if (next == '/') {
                    const std::size_t lf = bytes_.find('\n', p + 2);
                    p = lf == std::string_view::npos ? n_ : lf;
                } else {
                    ++p;
                }
            } else if (b == kQuote) {
                if (open.empty()) ++count;
                ++p;
                while (p < n_ && at(p) != kQuote) p += at(p) == '\\' && p + 1 < n_ ? 2 : 1;
                ++p;
            } else if (b == '{' || b == '[') {
                if (open.empty() && !isObject) ++count;
                open.push_back(inObject);
                inObject = b == '{';
                ++p;
            } else if (b == '}' || b == ']') {
                ++p;
                if ((b == '}') != inObject) continue;
                if (open.empty()) break;
                inObject = open.back();
                open.pop_back();
            } else {
                if (open.empty() && !isObject) ++count;
                while (p < n_ && !kTerminators[at(p)]) ++p;
            }
        }
        return count;
    }

    // --- members of an open object --------------------------------------

    // An object of a few members is searched by a scan.
    static constexpr std::size_t kScannedMembers = 8;

    // Sets the member of `key` (an NFC form); answers whether it was one.
    static bool put(Frame& f, std::string key, JSONValue value) {
        const auto keyAt = [&f](std::size_t k) { return std::string_view(f.members[k].first); };
        std::optional<std::size_t> at;
        if (f.byKey.empty()) {
            for (std::size_t k = 0; k < f.members.size() && !at; ++k)
                if (f.members[k].first == key) at = k;
        } else {
            at = f.byKey.find(key, keyAt);
        }
        if (at) {
            f.members[*at].second = std::move(value);
            return true;
        }
        f.members.emplace_back(std::move(key), std::move(value));
        if (!f.byKey.empty()) {
            f.byKey.add(f.members.size() - 1, keyAt);
        } else if (f.members.size() > kScannedMembers) {
            for (std::size_t k = 0; k < f.members.size(); ++k) f.byKey.add(k, keyAt);
        }
        return false;
    }

    void give(JSONValue value) {
        if (empty()) {
            top_ = std::move(value);
            return;
        }
        if (!deep_.empty()) {
            DeepFrame& d = deep_.back();
            if (d.isObject) {
                if (!d.hasKey) malformed_ = true;
                d.hasKey = false;
            }
            return;
        }
        Frame& f = frames_.back();
        if (f.isObject) {
            if (!f.key) {
                malformed_ = true;
                return;
            }
            // The last value wins; the repeat is reported.
            roomAhead(f, f.members);
            if (put(f, canonicalKey(*f.key), std::move(value))) addIssue(Issue::Kind::duplicateKey, At::value);
            f.key.reset();
        } else {
            roomAhead(f, f.array);
            f.array.push_back(std::move(value));
            ++f.nextIndex;
        }
    }

    std::string_view bytes_;
    std::size_t n_;
    std::size_t i_ = 0;
    std::vector<Frame> frames_;
    // The vectors each depth gathers its elements in, between containers.
    struct Spare {
        JSONObject::Members members;
        JSONValue::Array array;
    };
    std::array<Spare, depthLimit> spares_;
    std::vector<DeepFrame> deep_;
    std::vector<Issue> issues_;
    // Per kind, what the issues past the limit were kept under.
    struct Coarse {
        bool top = false;      // the top-level value
        bool element = false;  // an element of a top-level array
        PositionTable keys;  // the kept issues under each top-level key
        Path::Label last;
    };
    std::array<Coarse, 4> coarse_;
    Path::Label lastKeyLabel_;
    bool malformed_ = false;
    std::optional<SourceMap> source_;
    std::optional<JSONValue> top_;
};

}  // namespace

std::string_view toString(Issue::Kind kind) {
    switch (kind) {
        case Issue::Kind::duplicateKey: return "duplicateKey";
        case Issue::Kind::loneSurrogate: return "loneSurrogate";
        case Issue::Kind::tooDeep: return "tooDeep";
        case Issue::Kind::numberOverflow: return "numberOverflow";
    }
    return "";
}

std::optional<Issue::Kind> parseIssueKind(std::string_view raw) {
    for (Issue::Kind kind : {Issue::Kind::duplicateKey, Issue::Kind::loneSurrogate, Issue::Kind::tooDeep,
                             Issue::Kind::numberOverflow}) {
        if (toString(kind) == raw) return kind;
    }
    return std::nullopt;
}

namespace {

std::shared_ptr<const std::vector<Path::Label>> sharedLabels(const std::vector<std::string>& texts) {
    if (texts.empty()) return nullptr;
    auto labels = std::make_shared<std::vector<Path::Label>>();
    labels->reserve(texts.size());
    for (const std::string& text : texts) labels->push_back(std::make_shared<const std::string>(text));
    return labels;
}

}  // namespace

Path::Path(std::initializer_list<std::string> labels) : head_(sharedLabels(std::vector<std::string>(labels))) {}

Path::Path(const std::vector<std::string>& labels) : head_(sharedLabels(labels)) {}

Path Path::child(Label label) const {
    if (size() >= pathLimit) return *this;
    auto labels = std::make_shared<std::vector<Label>>();
    labels->reserve(size() + 1);
    if (head_) labels->insert(labels->end(), head_->begin(), head_->end());
    if (!index_.empty()) labels->push_back(std::make_shared<const std::string>(index_));
    labels->push_back(std::move(label));
    return Path(std::move(labels), {});
}

Path Path::child(std::size_t index) const {
    if (size() >= pathLimit) return *this;
    if (!index_.empty()) return sealed().child(index);
    return Path(head_, std::to_string(index));
}

Path Path::single(const std::string& label) {
    if (label.empty()) return Path().child(std::make_shared<const std::string>());
    return Path(nullptr, label);
}

Path Path::sealed() const {
    if (index_.empty()) return *this;
    auto labels = std::make_shared<std::vector<Label>>();
    labels->reserve(size());
    if (head_) labels->insert(labels->end(), head_->begin(), head_->end());
    labels->push_back(std::make_shared<const std::string>(index_));
    return Path(std::move(labels), {});
}

const std::string& Path::operator[](std::size_t k) const {
    if (k < headSize()) return *(*head_)[k];
    return index_;
}

Path::Label Path::label(std::size_t k) const {
    if (k < headSize()) return (*head_)[k];
    return std::make_shared<const std::string>(index_);
}

bool Path::operator==(const Path& other) const {
    if (size() != other.size()) return false;
    for (std::size_t k = 0; k < size(); ++k) {
        const std::string& mine = (*this)[k];
        const std::string& theirs = other[k];
        if (&mine != &theirs && mine != theirs) return false;
    }
    return true;
}

bool Path::operator==(const std::vector<std::string>& texts) const {
    return std::equal(begin(), end(), texts.begin(), texts.end());
}

SourceMap::Slot SourceMap::Slot::key(std::string_view text) { return Slot{Key{canonicalKey(text)}}; }

std::size_t SourceMap::SlotHash::operator()(const Slot& slot) const noexcept {
    if (const auto* key = std::get_if<Slot::Key>(&slot.value)) return std::hash<std::string>{}(key->text) * 2;
    return std::hash<std::int64_t>{}(std::get<Slot::Index>(slot.value).value) * 2 + 1;
}

std::optional<ByteRange> SourceMap::range(const std::vector<Slot>& path) const {
    if (nodes.empty()) return std::nullopt;
    std::size_t current = 0;
    for (const Slot& slot : path) {
        auto it = nodes[current].children.find(slot);
        if (it == nodes[current].children.end()) return std::nullopt;
        current = it->second;
    }
    return nodes[current].range;
}

Parsed parse(std::string_view text, bool sourceMap) {
    auto result = Parser(text, sourceMap).run();
    if (result.top) {
        if (auto* top = std::get_if<JSONObject>(&result.top->value)) result.parsed.object = std::move(*top);
    }
    return std::move(result.parsed);
}

std::optional<JSONValue> topLevelValue(std::string_view text) { return Parser(text, false).run().top; }

std::optional<JSONObject> object(std::string_view text) { return parse(text, false).object; }

std::vector<std::string> commands(const JSONValue* value) {
    std::vector<std::string> out;
    // Objects nest to any depth: walk them with an explicit stack of member
    // cursors, in key order.
    struct Cursor {
        JSONObject::Members::const_iterator next;
        JSONObject::Members::const_iterator end;
    };
    std::vector<Cursor> stack;
    auto visit = [&](const JSONValue* v) {
        if (v == nullptr) return;
        if (const std::string* s = v->asString()) {
            out.push_back(*s);
        } else if (const JSONValue::Array* a = v->asArray()) {
            // A list of words runs as those words: each keeps its spaces and
            // shell characters, as a shell would need them quoted.
            // Joined as they come: a long list holds no copy of its words.
            std::string line;
            bool named = false;
            for (const JSONValue& element : *a) {
                if (const std::string* s = element.asString()) {
                    ShellWords::appendJoined(line, *s);
                    named = named || !s->empty();
                }
            }
            if (named) out.push_back(std::move(line));
        } else if (const JSONObject* o = v->asObject()) {
            stack.push_back({o->members().begin(), o->members().end()});
        }
    };
    visit(value);
    while (!stack.empty()) {
        Cursor& top = stack.back();
        if (top.next == top.end) {
            stack.pop_back();
            continue;
        }
        const JSONValue* member = &top.next->second;
        ++top.next;
        visit(member);
    }
    return out;
}

}  // namespace tarnu::JSONC

std::size_t std::hash<tarnu::JSONC::Issue>::operator()(const tarnu::JSONC::Issue& issue) const noexcept {
    std::size_t h = static_cast<std::size_t>(issue.kind);
    for (const std::string& label : issue.path) h = h * 1'000'003 ^ std::hash<std::string>{}(label);
    h = h * 31 + (issue.count ? static_cast<std::size_t>(*issue.count) + 1 : 0);
    return h;
}
