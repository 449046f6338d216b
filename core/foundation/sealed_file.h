#pragma once
// Sealed files: private files whose body carries an HMAC-SHA256 tag under a
// key only the product holds, so a file planted or edited by anything else
// reads as unverified.
//
// Layout, with nothing before or after:
//   64 bytes  lowercase hexadecimal HMAC-SHA256 of the body under the key
//    1 byte   line feed (0x0A)
//   the rest  the body, exactly as the writer passed it (possibly empty)
// The whole file is at most `maxSize` bytes. It is a regular file of the
// real user, mode 0600, in a folder created with mode 0700 when missing.
//
// Nothing here throws, keeps state or stores the key.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace tarnu::SealedFile {

inline constexpr std::size_t maxSize = 8'388'608;

// The result of reading a sealed file.
struct Read {
    // The file passed every check and its tag matches.
    struct Body {
        std::string bytes;
        bool operator==(const Body&) const = default;
    };
    // Nothing exists at the path (also when its folder is missing).
    struct Absent {
        bool operator==(const Absent&) const = default;
    };
    // Anything else: a link, not a regular file, another owner, a group or
    // other permission bit, over `maxSize`, a read error, no line feed, or a
    // tag of the wrong length or value. Present, but not to be trusted.
    struct Unverified {
        bool operator==(const Unverified&) const = default;
    };

    std::variant<Body, Absent, Unverified> value;

    static Read body(std::string bytes) { return Read{Body{std::move(bytes)}}; }
    static Read absent() { return Read{Absent{}}; }
    static Read unverified() { return Read{Unverified{}}; }

    // The body when the file verified, else null.
    const std::string* bodyIfVerified() const {
        const auto* b = std::get_if<Body>(&value);
        return b ? &b->bytes : nullptr;
    }
    bool isAbsent() const { return std::holds_alternative<Absent>(value); }
    bool isUnverified() const { return std::holds_alternative<Unverified>(value); }

    bool operator==(const Read&) const = default;
};

// Turns a value into the body bytes; no value when it cannot be encoded.
using Encoder = std::function<std::optional<std::string>(const nlohmann::json&)>;
// Turns body bytes into a value; no value when they do not decode.
using Decoder = std::function<std::optional<nlohmann::json>(std::string_view)>;

// The 64-character lowercase hexadecimal HMAC-SHA256 of `body` under `key`.
std::string tag(std::string_view body, std::span<const std::uint8_t> key);

// Seals `body` into `file`: true when it was published, false otherwise
// (also when the file would exceed `maxSize`; then nothing is written and
// an existing file stays).
bool write(std::string_view body, const std::filesystem::path& file, std::span<const std::uint8_t> key);

// Encodes `value` with `encoder` and seals the result; false when encoding
// fails (or throws) or the write fails.
bool write(const nlohmann::json& value, const std::filesystem::path& file, std::span<const std::uint8_t> key,
           const Encoder& encoder);

Read read(const std::filesystem::path& file, std::span<const std::uint8_t> key);

// Reads and verifies `file`, then decodes its body with `decoder`; no value
// when the file is absent or unverified or its body does not decode.
std::optional<nlohmann::json> read(const std::filesystem::path& file, std::span<const std::uint8_t> key,
                                   const Decoder& decoder);

// The sorted-key encoder (`JsonEncoding::sorted`): compact output with the
// keys of every object in ascending order.
Encoder sortedEncoder();

// A decoder that parses the body as one JSON document (strictly: nothing but
// whitespace may follow it).
Decoder jsonDecoder();

// The bytes of the file at `path` after the private checks of `read` (a
// regular file of the real user, no group or other bit, at most `maxSize`
// bytes); no value for a missing file and for every refusal alike.
std::optional<std::string> readPrivate(const std::string& path);

}  // namespace tarnu::SealedFile
