#pragma once
// A strict JSON value: bool, integer (signed 64-bit), number (finite
// binary64), string (valid UTF-8), array, object or null. Object members keep
// their document order and their keys exactly as written; beside the ordered
// members a larger object keeps a hashed index, so looking a key up never
// scans. An integer never equals a number, even 1 and 1.0; strings and keys
// compare under canonical equivalence (equal NFC forms).
//
// The value is 16 bytes: short strings (up to 8 bytes) sit inside it, longer
// ones and the elements and members of containers in exact-size blocks of
// their own, so a tree costs memory in proportion to its text. Values are
// immutable once built; a tree owns its children and is freed without
// recursion. Copying and comparing recurse, as deep as the tree is nested
// (which the reader bounds by its caller's depth limit).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnu::StrictJSON {

class Reader;

class JSONValue {
public:
    enum class Kind : std::uint8_t { bool_, integer, number, string, array, object, null };
    class Member;

    JSONValue() noexcept : header_(static_cast<std::uint64_t>(Kind::null)), bits_(0) {}
    static JSONValue null() { return {}; }
    static JSONValue boolean(bool value);
    static JSONValue integer(std::int64_t value);
    // `value` must be finite.
    static JSONValue number(double value);
    // `utf8` must be valid UTF-8.
    static JSONValue string(std::string_view utf8);
    static JSONValue array(std::vector<JSONValue> elements);
    // Members in the given order; with repeated keys, lookups find the first.
    static JSONValue object(std::vector<std::pair<std::string, JSONValue>> members);

    JSONValue(const JSONValue& other);
    JSONValue(JSONValue&& other) noexcept : header_(other.header_), bits_(other.bits_) { other.clear(); }
    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue() { release(); }

    Kind kind() const { return static_cast<Kind>(header_ & 0xff); }
    bool isNull() const { return kind() == Kind::null; }
    bool isBool() const { return kind() == Kind::bool_; }
    bool isInteger() const { return kind() == Kind::integer; }
    bool isNumber() const { return kind() == Kind::number; }
    bool isString() const { return kind() == Kind::string; }
    bool isArray() const { return kind() == Kind::array; }
    bool isObject() const { return kind() == Kind::object; }

    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInteger() const;
    std::optional<double> asNumber() const;
    std::optional<std::string_view> asString() const;
    // Elements of an array, members of an object; empty for other kinds.
    std::span<const JSONValue> elements() const;
    std::span<const Member> members() const;
    // Elements of an array, members of an object, bytes of a string; 0 else.
    std::size_t size() const { return static_cast<std::size_t>(header_ >> 8); }

    // The value of the first member whose key is exactly `key` (bytes, not
    // canonical equivalence), or null; null for every value but an object.
    const JSONValue* find(std::string_view key) const;

    bool operator==(const JSONValue& other) const;

private:
    friend class Reader;
    struct ObjectData;
    static constexpr std::size_t kInlineBytes = 8;

    static std::uint64_t header(Kind kind, std::size_t size) {
        return static_cast<std::uint64_t>(kind) | (static_cast<std::uint64_t>(size) << 8);
    }
    // Takes the `count` values from `first` (left null).
    static JSONValue takeElements(JSONValue* first, std::size_t count);
    static JSONValue takeMembers(Member* first, std::size_t count);

    void clear() noexcept {
        header_ = static_cast<std::uint64_t>(Kind::null);
        bits_ = 0;
    }
    void release() noexcept {
        if (kind() == Kind::string || kind() == Kind::array || kind() == Kind::object) releaseTree();
    }
    void releaseTree() noexcept;
    const char* stringBytes() const;
    JSONValue* items() const { return reinterpret_cast<JSONValue*>(static_cast<std::uintptr_t>(bits_)); }
    ObjectData* objectData() const { return reinterpret_cast<ObjectData*>(static_cast<std::uintptr_t>(bits_)); }

    // Kind in the low byte, size above it.
    std::uint64_t header_;
    // The payload: a bool, an integer, a double's bits, up to 8 string bytes,
    // or a pointer to the block of a long string, an array or an object.
    std::uint64_t bits_;
};

class JSONValue::Member {
public:
    Member() = default;
    Member(std::string_view key, JSONValue value) : key_(JSONValue::string(key)), value_(std::move(value)) {}

    std::string_view key() const { return *key_.asString(); }
    const JSONValue& value() const { return value_; }

    bool operator==(const Member&) const = default;

private:
    friend class JSONValue;
    friend class Reader;
    JSONValue key_;
    JSONValue value_;
};

}  // namespace tarnu::StrictJSON
