#pragma once
// The strict JSON reader of the plug-in host and its compact writer. Every
// text that enters the host is read into a `Json` tree first: the reader
// refuses nesting deeper than eight levels, duplicate keys (compared after
// escapes are resolved), invalid UTF-8, lone surrogates and anything but
// whitespace after the top value. Integers are kept exactly over the range
// -2^63 to 2^64 - 1; every other number is a floating value.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnu::pluginhost {

struct Json;
using JsonArray = std::vector<Json>;
using JsonObject = std::vector<std::pair<std::string, Json>>;  // in the order written

struct Json {
  enum class Kind : std::uint8_t { null, boolean, unsignedInt, negativeInt, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  union {
    std::uint64_t unsignedValue = 0;  // unsignedInt
    std::int64_t negativeValue;       // negativeInt: always below 0
    double floating;
  };
  // The text, elements or members, whichever the kind says: one slot for the
  // three keeps a value at 56 bytes, so that a frame of many small values
  // stays small in memory.
  std::variant<std::monostate, std::string, JsonArray, JsonObject> payload;

  // Defined where Json is complete, so that no compiler instantiates the
  // members of JsonObject's pair while that pair is still being declared.
  Json();
  Json(const Json&);
  Json(Json&&) noexcept;
  Json& operator=(const Json&);
  Json& operator=(Json&&) noexcept;
  ~Json();

  // Empty when the value is of another kind.
  const std::string& string() const;
  const JsonArray& array() const;
  const JsonObject& object() const;
};

static_assert(sizeof(Json) <= 56, "a frame of many small values must stay small in memory");

inline constexpr int maxDepth = 8;

// Reads the whole of `text`; the error text is "nested too deep",
// "duplicate key" or the reader's own wording.
std::expected<Json, std::string> readJson(std::string_view text);

// The structural pass alone.
std::expected<void, std::string> checkStructure(std::string_view text);

// Compact text; object members in their stored order.
void writeJson(std::string& out, const Json& value);
void writeString(std::string& out, std::string_view bytes);
std::string toText(const Json& value);

}  // namespace tarnu::pluginhost
