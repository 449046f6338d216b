#include "core/foundation/sealed_file.h"

#include <array>
#include <exception>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "core/foundation/json_encoding.h"
#include "core/foundation/private_files.h"
#include "core/foundation/hex_text.h"

namespace tarnu::SealedFile {

namespace {

constexpr std::size_t tagLength = 64;

struct ContextDeleter {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// Fetched once: a fetched algorithm is immutable and may be shared by
// threads; each tag makes a context of its own.
EVP_MAC* hmacAlgorithm() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    return mac;
}

// The raw HMAC-SHA256, or no value when the library fails (out of memory).
std::optional<std::array<std::uint8_t, 32>> hmacSha256(std::string_view body, std::span<const std::uint8_t> key) {
    EVP_MAC* const mac = hmacAlgorithm();
    if (mac == nullptr) return std::nullopt;
    std::unique_ptr<EVP_MAC_CTX, ContextDeleter> ctx(EVP_MAC_CTX_new(mac));
    if (!ctx) return std::nullopt;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // A null key pointer means "keep the previous key" to EVP_MAC_init, so
    // the empty key is passed as a valid pointer of length zero.
    static const std::uint8_t noKey = 0;
    const std::uint8_t* keyData = key.empty() ? &noKey : key.data();
    if (EVP_MAC_init(ctx.get(), keyData, key.size(), params) != 1) return std::nullopt;
    if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(body.data()), body.size()) != 1)
        return std::nullopt;
    std::array<std::uint8_t, 32> out{};
    std::size_t outLength = 0;
    if (EVP_MAC_final(ctx.get(), out.data(), &outLength, out.size()) != 1 || outLength != out.size())
        return std::nullopt;
    return out;
}

}  // namespace

std::string tag(std::string_view body, std::span<const std::uint8_t> key) {
    // Should the library ever fail, the empty text is no valid tag: a write
    // refuses it and a read never matches it.
    const auto mac = hmacSha256(body, key);
    if (!mac) return {};
    return HexText::lowercase(std::span<const std::uint8_t>(*mac));
}

bool write(std::string_view body, const std::filesystem::path& file, std::span<const std::uint8_t> key) {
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
    return body && write(*body, file, key);
}

Read read(const std::filesystem::path& file, std::span<const std::uint8_t> key) {
    const auto contents = PrivateReader::read(file.string(), maxSize);
    if (contents.isAbsent()) return Read::absent();
    const std::string* bytes = contents.bytesIfRead();
    if (bytes == nullptr) return Read::unverified();

    const auto lineFeed = bytes->find('\n');
    if (lineFeed == std::string::npos) return Read::unverified();
    const std::string_view stored(bytes->data(), lineFeed);
    const std::string_view body = std::string_view(*bytes).substr(lineFeed + 1);

    const std::string expected = tag(body, key);
    if (expected.size() != tagLength || stored.size() != expected.size()) return Read::unverified();
    // Every byte is compared, however early a difference shows.
    if (CRYPTO_memcmp(stored.data(), expected.data(), expected.size()) != 0) return Read::unverified();
    return Read::body(std::string(body));
}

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
