/*
 * Keeps a body in a file behind an HMAC-SHA256 tag, and hands it back only when the tag recomputed
 * under the caller's key matches. The stored form is the tag in hex, one line feed, then the body
 * unchanged. The JSON overloads put an encoder before the raw write and a decoder after the
 * verified read, so a decoder never sees an unverified body. `readPrivate` stands apart: it takes
 * no key and checks no tag.
 */
#include "core/foundation/sealed_file.h"

#include <array>
#include <exception>
#include <memory>

#include <openssl/crypto.h>

#include "core/foundation/json_encoding.h"
#include "core/base/private_files.h"
#include "core/foundation/hex_text.h"
#include "core/base/sha256.h"

namespace tarnu::SealedFile {

namespace {

// A SHA-256 digest has 32 bytes, written as two hex digits each.
constexpr std::size_t tagLength = 64;

}  // namespace

std::string tag(std::string_view body, std::span<const std::uint8_t> key) {
    HmacSha256 mac(key);
    mac.update(body);
    const Sha256::Digest digest = mac.finish();
    return HexText::lowercase(std::span<const std::uint8_t>(digest));
}

bool write(std::string_view body, const std::filesystem::path& file, std::span<const std::uint8_t> key) {
    // Leaves room for the 65 bytes before the body, so the finished file stays within the
    // `maxSize` that `read` passes on. Subtracting from the constant avoids an overflow that
    // adding to the body size could cause.
    if (body.size() > maxSize - tagLength - 1) return false;
    try {
        const std::string t = tag(body, key);
        if (t.size() != tagLength) return false;
        std::string bytes;
        bytes.reserve(tagLength + 1 + body.size());
        bytes += t;
        bytes.push_back('\n');
        bytes += body;
        PrivatePublisher::publish(bytes, file,
                                  {.mode = PrivatePublisher::FinalMode::privateFile(),
                                   .durability = PrivatePublisher::Durability::fsync,
                                   .makeDirectory = 0700,
                                   .tempPrefix = std::nullopt});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool write(const nlohmann::json& value, const std::filesystem::path& file, std::span<const std::uint8_t> key,
           const Encoder& encoder) {
    std::optional<std::string> body;
    try {
        if (encoder) body = encoder(value);
    } catch (const std::exception&) {
        return false;
    }
    // Tests the optional, not the string: an empty encoded body is still written, while a missing
    // encoder writes nothing.
    return body && write(*body, file, key);
}

Read read(const std::filesystem::path& file, std::span<const std::uint8_t> key) {
    const auto contents = PrivateReader::read(file.string(), maxSize);
    if (contents.isAbsent()) return Read::absent();
    const std::string* bytes = contents.bytesIfRead();
    if (bytes == nullptr) return Read::unverified();

    // The hex tag holds no line feed, so the first one is the divider and later ones belong to the
    // body.
    const auto lineFeed = bytes->find('\n');
    if (lineFeed == std::string::npos) return Read::unverified();
    const std::string_view stored(bytes->data(), lineFeed);
    const std::string_view body = std::string_view(*bytes).substr(lineFeed + 1);

    const std::string expected = tag(body, key);
    // The sizes must match first, because the comparison below reads the full tag length from both
    // sides.
    if (expected.size() != tagLength || stored.size() != expected.size()) return Read::unverified();
    // Every byte is compared, however early a difference shows.
    if (CRYPTO_memcmp(stored.data(), expected.data(), expected.size()) != 0) return Read::unverified();
    return Read::body(std::string(body));
}

// Absent, unverified and undecodable files all give nullopt; the raw overload tells the first two
// apart.
std::optional<nlohmann::json> read(const std::filesystem::path& file, std::span<const std::uint8_t> key,
                                   const Decoder& decoder) {
    const Read result = read(file, key);
    const std::string* body = result.bodyIfVerified();
    if (body == nullptr || !decoder) return std::nullopt;
    try {
        return decoder(*body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Encoder sortedEncoder() {
    return [](const nlohmann::json& value) { return JsonEncoding::sorted(value); };
}

Decoder jsonDecoder() {
    return [](std::string_view body) -> std::optional<nlohmann::json> {
        auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
        // Only a failed parse is discarded. The body "null" parses, and gives a present value
        // holding JSON null.
        if (value.is_discarded()) return std::nullopt;
        return value;
    };
}

std::optional<std::string> readPrivate(const std::string& path) {
    auto contents = PrivateReader::read(path, maxSize);
    if (auto* b = std::get_if<PrivateReader::Result::Bytes>(&contents.value)) return std::move(b->bytes);
    return std::nullopt;
}

}  // namespace tarnu::SealedFile
