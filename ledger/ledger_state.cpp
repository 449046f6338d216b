#include "ledger/ledger_state.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tarnu {
namespace Base64 {
namespace {
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return std::nullopt;  // data after padding
            v[k] = valueOf(c);
            if (v[k] < 0) return std::nullopt;
        }
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}
}  // namespace Base64

namespace {

using nlohmann::json;

std::optional<std::uint64_t> unsignedNumber(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) return std::nullopt;  // negative
    if (it->is_number_float()) {
        // Written as, say, 1e3: whole and in range reads as that integer.
        const double d = it->get<double>();
        if (!std::isfinite(d) || d < 0 || d != std::floor(d) || d >= 18446744073709551616.0) return std::nullopt;
        return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> bytesField(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return Base64::decode(it->get_ref<const std::string&>());
}

}  // namespace

std::optional<std::string> LedgerState::encode() const {
    json entryArray = json::array();
    for (const auto& e : entries) {
        entryArray.push_back({{"snapshot", Base64::encode(e.snapshot)},
                              {"publisher", Base64::encode(e.publisher)},
                              {"at", e.at}});
    }
    const json body = {{"boot", boot}, {"uptime", uptime}, {"age", age}, {"generation", generation},
                       {"entries", std::move(entryArray)}};
    try {
        return body.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<LedgerState> LedgerState::decode(std::string_view body) {
    const json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    LedgerState state;
    auto boot = doc.find("boot");
    if (boot == doc.end() || !boot->is_string()) return std::nullopt;
    state.boot = boot->get<std::string>();
    auto uptime = unsignedNumber(doc, "uptime");
    auto age = unsignedNumber(doc, "age");
    auto generation = unsignedNumber(doc, "generation");
    if (!uptime || !age || !generation) return std::nullopt;
    state.uptime = *uptime;
    state.age = *age;
    state.generation = *generation;
    auto entries = doc.find("entries");
    if (entries == doc.end() || !entries->is_array()) return std::nullopt;
    for (const auto& item : *entries) {
        if (!item.is_object()) return std::nullopt;
        auto snapshot = bytesField(item, "snapshot");
        auto publisher = bytesField(item, "publisher");
        auto at = unsignedNumber(item, "at");
        if (!snapshot || !publisher || !at) return std::nullopt;
        state.entries.push_back(Entry{std::move(*snapshot), std::move(*publisher), *at});
    }
    return state;
}

}  // namespace tarnu
