#pragma once
// What the guard host's benchmarks share: a fixed instant, notice ids and
// 64-digit tags numbered from an integer.
#include <chrono>
#include <cstdint>
#include <string>

#include "core/findings/json_coding.h"
#include "core/base/uuid.h"

namespace tarnu::host_bench {

inline const Date T = Date{} + std::chrono::seconds(1'800'000'000);

inline Uuid uuid(int n) {
    Uuid id;
    id.bytes[6] = 0x40;
    id.bytes[8] = 0x80;
    id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
    id.bytes[15] = static_cast<std::uint8_t>(n);
    return id;
}

inline std::string hexTag(int n) {
    std::string tag(64, '0');
    const std::string digits = std::to_string(n);
    tag.replace(64 - digits.size(), digits.size(), digits);
    return tag;
}

}  // namespace tarnu::host_bench
