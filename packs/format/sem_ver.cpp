/*
 * Reads a version by cutting the text at its dots, writes it back in the same form, and hashes the
 * three numbers in major, minor, patch order.
 */
#include "packs/format/sem_ver.h"

#include <array>

#include "core/findings/hash_mix.h"

namespace tarnu {

std::optional<SemVer> SemVer::make(std::string_view text) {
    std::array<std::int64_t, 3> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        // The count is tested before anything is stored, so a fourth piece can't write past the
        // array. An empty piece covers "1..2" and a trailing dot.
        if (count == 3 || piece.empty() || piece.size() > 5) return std::nullopt;
        if (piece.size() > 1 && piece.front() == '0') return std::nullopt;
        std::int64_t value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        parts[count++] = value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // "1.2" leaves the loop with two pieces and is refused here.
    if (count != 3) return std::nullopt;
    return SemVer{parts[0], parts[1], parts[2]};
}

std::string SemVer::description() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace tarnu

std::size_t std::hash<tarnu::SemVer>::operator()(const tarnu::SemVer& v) const noexcept {
    return tarnu::HashMix().of(v.major).of(v.minor).of(v.patch).value();
}
