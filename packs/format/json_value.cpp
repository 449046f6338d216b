/*
 * Builds, copies, compares, searches and frees JSON trees out of a two-word value: a header with
 * kind and size, and a payload that is either the data itself or the address of an owned block.
 * Containers are built by takeElements and takeMembers, which move the children into a fresh
 * block; larger objects also get the hash index that find() probes. Moving hands the block over
 * and clears the source, while copying builds new blocks. Accessors return views and pointers into
 * the value, so they must not be used after it is changed or destroyed.
 */
#include "packs/format/json_value.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "core/base/unicode.h"
#include "packs/format/keyed_hash.h"

namespace tarnu::StrictJSON {

// One block per object: this header, the members in order, and for more than
// kLinearMembers members an open addressing table of member positions plus
// one (0 is a free slot).
struct JSONValue::ObjectData {
    std::uint32_t* index = nullptr;
    std::size_t indexMask = 0;

    Member* members() { return reinterpret_cast<Member*>(this + 1); }
    const Member* members() const { return reinterpret_cast<const Member*>(this + 1); }

    // Lays out header, members and index slots in one allocation. With 64-bit pointers, 9 members
    // and 32 slots take 16 + 9 * 32 + 32 * 4 = 432 bytes. `slots` must be 0 or a power of two,
    // because indexMask is used as a bit mask.
    static ObjectData* make(std::size_t count, std::size_t slots) {
        // members() starts directly behind the header, so the header's size must keep Member
        // aligned.
        static_assert(sizeof(ObjectData) % alignof(Member) == 0);
        const std::size_t bytes = sizeof(ObjectData) + count * sizeof(Member) + slots * sizeof(std::uint32_t);
        auto* data = new (::operator new(bytes)) ObjectData();
        for (std::size_t i = 0; i < count; ++i) new (data->members() + i) Member();
        if (slots != 0) {
            data->index = reinterpret_cast<std::uint32_t*>(data->members() + count);
            std::fill_n(data->index, slots, 0u);
            data->indexMask = slots - 1;
        }
        return data;
    }
    // The members' values must have been detached or be leaves.
    static void destroy(ObjectData* data, std::size_t count) noexcept {
        for (std::size_t i = 0; i < count; ++i) data->members()[i].~Member();
        data->~ObjectData();
        ::operator delete(data);
    }
};

namespace {

// Up to this many members, a lookup compares keys in order.
constexpr std::size_t kLinearMembers = 8;

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII text is its own NFC form, so two ASCII strings with different bytes can't be equivalent
// and the costly normalization is skipped. A precomposed é and an e followed by U+0301 get past
// both shortcuts and compare equal.
bool equivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (isAscii(a) && isAscii(b)) return false;
    return unicode::nfc(a) == unicode::nfc(b);
}

}  // namespace

JSONValue JSONValue::boolean(bool value) {
    JSONValue v;
    v.header_ = header(Kind::bool_, 0);
    v.bits_ = value ? 1 : 0;
    return v;
}

JSONValue JSONValue::integer(std::int64_t value) {
    JSONValue v;
    v.header_ = header(Kind::integer, 0);
    v.bits_ = std::bit_cast<std::uint64_t>(value);
    return v;
}

JSONValue JSONValue::number(double value) {
    JSONValue v;
    v.header_ = header(Kind::number, 0);
    v.bits_ = std::bit_cast<std::uint64_t>(value);
    return v;
}

// The header of a 5-byte string is 5 << 8 | 3 = 1283. Its bytes go straight into bits_; from 9
// bytes on, bits_ holds the address of a block without a terminating zero.
JSONValue JSONValue::string(std::string_view utf8) {
    JSONValue v;
    v.header_ = header(Kind::string, utf8.size());
    if (utf8.size() <= kInlineBytes) {
        // An empty view may have a null data pointer, which memcpy must not be given.
        if (!utf8.empty()) std::memcpy(&v.bits_, utf8.data(), utf8.size());
    } else {
        char* block = new char[utf8.size()];
        std::memcpy(block, utf8.data(), utf8.size());
        v.bits_ = reinterpret_cast<std::uintptr_t>(block);
    }
    return v;
}

JSONValue JSONValue::array(std::vector<JSONValue> elements) {
    return takeElements(elements.data(), elements.size());
}

JSONValue JSONValue::object(std::vector<std::pair<std::string, JSONValue>> members) {
    std::vector<Member> list;
    list.reserve(members.size());
    for (auto& [key, value] : members) list.emplace_back(key, std::move(value));
    return takeMembers(list.data(), list.size());
}

// An empty array owns no block and keeps bits_ at 0, so readers must check size() before they
// follow items().
JSONValue JSONValue::takeElements(JSONValue* first, std::size_t count) {
    JSONValue v;
    v.header_ = header(Kind::array, count);
    if (count == 0) return v;
    auto* block = new JSONValue[count];
    for (std::size_t i = 0; i < count; ++i) block[i] = std::move(first[i]);
    v.bits_ = reinterpret_cast<std::uintptr_t>(block);
    return v;
}

JSONValue JSONValue::takeMembers(Member* first, std::size_t count) {
    JSONValue v;
    v.header_ = header(Kind::object, count);
    if (count == 0) return v;
    // Slots hold position + 1 in 32 bits, so an object too large for that goes without an index
    // and find() scans it.
    const bool indexed = count > kLinearMembers && count < std::numeric_limits<std::uint32_t>::max();
    // At least twice as many slots as members: 9 members give bit_ceil(18) = 32 slots and mask 31.
    // Half the table stays free, so a probe reaches a 0 slot and ends.
    auto* data = ObjectData::make(count, indexed ? std::bit_ceil(count * 2) : 0);
    v.bits_ = reinterpret_cast<std::uintptr_t>(data);
    Member* members = data->members();
    // Members take their final places before indexing, since the index refers to them by position.
    for (std::size_t i = 0; i < count; ++i) members[i] = std::move(first[i]);
    if (indexed) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view key = members[i].key();
            std::size_t slot = PackHash::of(key) & data->indexMask;
            bool repeated = false;
            // Linear probing: a slot taken by another key sends the search to the next one,
            // wrapping at the end. find() must step the same way.
            while (data->index[slot] != 0) {
                if (members[data->index[slot] - 1].key() == key) {
                    repeated = true;  // the first member keeps the key
                    break;
                }
                slot = (slot + 1) & data->indexMask;
            }
            if (!repeated) data->index[slot] = static_cast<std::uint32_t>(i + 1);
        }
    }
    return v;
}

// The initializers copy bits_ as it is, which is complete for scalars and inline strings. For an
// owned block it is the other value's address, so clear() must come before the assignment to
// *this; otherwise that assignment would release the block of `other`.
JSONValue::JSONValue(const JSONValue& other) : header_(other.header_), bits_(other.bits_) {
    switch (other.kind()) {
        case Kind::string:
            if (other.size() > kInlineBytes) {
                clear();
                *this = string(*other.asString());
            }
            break;
        case Kind::array: {
            clear();
            std::vector<JSONValue> copies(other.elements().begin(), other.elements().end());
            *this = takeElements(copies.data(), copies.size());
            break;
        }
        case Kind::object: {
            clear();
            std::vector<Member> copies(other.members().begin(), other.members().end());
            *this = takeMembers(copies.data(), copies.size());
            break;
        }
        default: break;
    }
}

JSONValue& JSONValue::operator=(const JSONValue& other) {
    // The copy is finished before the old content is released, so a failed copy leaves this value
    // unchanged, and assigning a value from inside its own tree works.
    if (this != &other) *this = JSONValue(other);
    return *this;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
    // Moving a value onto itself must do nothing; without this test it would end up null.
    if (this != &other) {
        release();
        header_ = other.header_;
        bits_ = other.bits_;
        other.clear();
    }
    return *this;
}

void JSONValue::releaseTree() noexcept {
    // Containers whose children are still to be released; a child container
    // is detached onto this list instead of being released from inside its
    // parent, so no tree depth reaches the call stack.
    std::vector<JSONValue> pending;
    auto detach = [&pending](JSONValue& child) {
        if (child.kind() == Kind::array || child.kind() == Kind::object) {
            if (child.size() != 0) pending.push_back(std::move(child));
        }
    };
    // The content moves to a local by hand and this value becomes null at once, so a later release
    // finds nothing to free.
    JSONValue self;
    self.header_ = header_;
    self.bits_ = bits_;
    clear();
    if (self.kind() == Kind::string) {
        if (self.size() > kInlineBytes) delete[] reinterpret_cast<char*>(static_cast<std::uintptr_t>(self.bits_));
        self.clear();
        return;
    }
    pending.push_back(std::move(self));
    while (!pending.empty()) {
        // The node leaves the list before its children are detached, because push_back may
        // reallocate `pending`.
        JSONValue node = std::move(pending.back());
        pending.pop_back();
        const std::size_t count = node.size();
        if (node.kind() == Kind::array) {
            JSONValue* block = node.items();
            // Detached children are null by the time the block is deleted. Long strings stay in
            // place and are freed by their own destructors.
            for (std::size_t i = 0; i < count; ++i) detach(block[i]);
            delete[] block;
        } else if (node.kind() == Kind::object) {
            ObjectData* data = node.objectData();
            for (std::size_t i = 0; i < count; ++i) detach(data->members()[i].value_);
            ObjectData::destroy(data, count);
        }
        // The block is gone but the node still holds its address; clearing it keeps the node's
        // destructor from freeing it again.
        node.clear();
    }
}

// For a short string the pointer leads into this object itself, so even moving the value leaves
// the old view behind.
const char* JSONValue::stringBytes() const {
    if (size() <= kInlineBytes) return reinterpret_cast<const char*>(&bits_);
    return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(bits_));
}

std::optional<bool> JSONValue::asBool() const {
    if (!isBool()) return std::nullopt;
    return bits_ != 0;
}

// There is no conversion between the numeric kinds: a value made by number(1.0) gives nullopt
// here.
std::optional<std::int64_t> JSONValue::asInteger() const {
    if (!isInteger()) return std::nullopt;
    return std::bit_cast<std::int64_t>(bits_);
}

std::optional<double> JSONValue::asNumber() const {
    if (!isNumber()) return std::nullopt;
    return std::bit_cast<double>(bits_);
}

std::optional<std::string_view> JSONValue::asString() const {
    if (!isString()) return std::nullopt;
    return std::string_view(stringBytes(), size());
}

std::span<const JSONValue> JSONValue::elements() const {
    if (!isArray() || size() == 0) return {};
    return {items(), size()};
}

std::span<const JSONValue::Member> JSONValue::members() const {
    if (!isObject() || size() == 0) return {};
    return {objectData()->members(), size()};
}

// Without an index the keys are compared in order. With one, the key's hash picks the first slot
// and probing goes on until the key or a free slot turns up; both ways find the first of repeated
// keys.
const JSONValue* JSONValue::find(std::string_view key) const {
    if (!isObject() || size() == 0) return nullptr;
    const ObjectData* data = objectData();
    if (data->index == nullptr) {
        for (std::size_t i = 0; i < size(); ++i)
            if (data->members()[i].key() == key) return &data->members()[i].value_;
        return nullptr;
    }
    std::size_t slot = PackHash::of(key) & data->indexMask;
    while (data->index[slot] != 0) {
        const Member& member = data->members()[data->index[slot] - 1];
        if (member.key() == key) return &member.value_;
        slot = (slot + 1) & data->indexMask;
    }
    return nullptr;
}

bool JSONValue::operator==(const JSONValue& other) const {
    if (kind() != other.kind()) return false;
    switch (kind()) {
        case Kind::null: return true;
        case Kind::bool_:
        case Kind::integer: return bits_ == other.bits_;
        case Kind::number: return *asNumber() == *other.asNumber();
        case Kind::string: return equivalent(*asString(), *other.asString());
        case Kind::array: {
            if (size() != other.size()) return false;
            const auto a = elements(), b = other.elements();
            return std::equal(a.begin(), a.end(), b.begin());
        }
        // Members are compared pairwise in document order, so {"a":1,"b":2} and {"b":2,"a":1} are
        // unequal. Keys go through equivalent() as strings do, unlike in find().
        case Kind::object: {
            if (size() != other.size()) return false;
            const auto a = members(), b = other.members();
            return std::equal(a.begin(), a.end(), b.begin());
        }
    }
    return false;
}

}  // namespace tarnu::StrictJSON
