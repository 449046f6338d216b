#pragma once
// The decoded value of a JSON-like project file: null, boolean, number (always
// a double), string, array or object. Object members are keyed by their text
// under canonical equivalence: a precomposed and a decomposed spelling of the
// same key are one member. Member order is not kept; members iterate in the
// code-point order of their keys' NFC forms.
#include <cstddef>
#include <string>
#include <utility>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnu {

struct JSONValue;

class JSONObject {
public:
    // Keys in NFC form, each once, ordered by UTF-8 bytes (= code-point
    // order). One flat array: a member costs its key and value, no node.
    using Member = std::pair<std::string, JSONValue>;
    using Members = std::vector<Member>;

    JSONObject();
    JSONObject(const JSONObject&);
    JSONObject(JSONObject&&) noexcept;
    JSONObject& operator=(const JSONObject&);
    JSONObject& operator=(JSONObject&&) noexcept;
    ~JSONObject();

    // The member whose key is canonically equivalent to `key`, or null.
    const JSONValue* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Sets the member of `key` (replacing an equivalent one); answers whether
    // an equivalent key was already a member.
    bool set(std::string_view key, JSONValue value);
    // The object of `members`, whose keys are NFC forms, each once, in any
    // order (a reader that has already merged repeated keys).
    static JSONObject ofDistinct(Members members);

    std::size_t size() const;
    bool empty() const;
    const Members& members() const;

    bool operator==(const JSONObject& other) const;

private:
    // No larger than a string, so every decoded value stays as small as
    // one; an empty object allocates nothing.
    Members members_;
};

struct JSONValue {
    struct Null {
        bool operator==(const Null&) const = default;
    };
    using Array = std::vector<JSONValue>;
    using Storage = std::variant<Null, bool, double, std::string, Array, JSONObject>;

    Storage value;

    static JSONValue null() { return {Null{}}; }
    static JSONValue boolean(bool b) { return {b}; }
    static JSONValue number(double d) { return {d}; }
    static JSONValue string(std::string s) { return {std::move(s)}; }
    static JSONValue array(Array a) { return {std::move(a)}; }
    static JSONValue object(JSONObject o) { return {std::move(o)}; }

    bool isNull() const { return std::holds_alternative<Null>(value); }
    const bool* asBool() const { return std::get_if<bool>(&value); }
    const double* asNumber() const { return std::get_if<double>(&value); }
    const std::string* asString() const { return std::get_if<std::string>(&value); }
    const Array* asArray() const { return std::get_if<Array>(&value); }
    const JSONObject* asObject() const { return std::get_if<JSONObject>(&value); }

    bool operator==(const JSONValue&) const = default;
};

// The NFC form under which object keys and key slots are compared. ASCII and
// text already in NFC come back unchanged without a copy through ICU.
std::string canonicalKey(std::string_view key);

}  // namespace tarnu
