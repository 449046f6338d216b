/*
 * Holds sixteen bytes and converts them to and from dashed hexadecimal text; parsing what text()
 * wrote gives the same value back. Equality and the hash both cover all sixteen bytes, so equal
 * values hash alike.
 */
#pragma once
// A 128-bit UUID; its text is the usual 8-4-4-4-12 hexadecimal form, written
// in upper case and read in either case.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static std::optional<Uuid> parse(std::string_view text) {
        if (text.size() != 36) return std::nullopt;
        Uuid out;
        std::size_t at = 0;
        for (std::size_t i = 0; i < 36; ++i) {
            const char c = text[i];
            // Dashes must stand at exactly these places; braces or undashed text are refused.
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (c != '-') return std::nullopt;
                continue;
            }
            int v;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            else return std::nullopt;
            // `at` counts hex digits without the dashes. An even one fills the high half of its
            // byte and the next one the low half: "A7" gives A0, then A7.
            out.bytes[at / 2] = static_cast<std::uint8_t>(out.bytes[at / 2] | (at % 2 == 0 ? v << 4 : v));
            ++at;
        }
        return out;
    }

    std::string text() const {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::string out;
        out.reserve(36);
        for (std::size_t i = 0; i < 16; ++i) {
            // Dashes before these bytes land at text positions 8, 13, 18 and 23, where parse looks
            // for them.
            if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
            out += digits[bytes[i] >> 4];
            out += digits[bytes[i] & 0xF];
        }
        return out;
    }

    bool operator==(const Uuid&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::Uuid> {
    std::size_t operator()(const tarnu::Uuid& u) const noexcept {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(u.bytes.data()), u.bytes.size()));
    }
};
