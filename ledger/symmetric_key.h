#pragma once
// A 256-bit symmetric key. Compared in constant time, wiped when it goes away,
// and never printed: there is deliberately no conversion to text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarnu {

class SymmetricKey {
public:
    static constexpr std::size_t size = 32;

    // The key of exactly 32 bytes; absent for any other length.
    static std::optional<SymmetricKey> make(std::span<const std::uint8_t> bytes);
    static std::optional<SymmetricKey> make(std::string_view bytes);
    explicit SymmetricKey(const std::array<std::uint8_t, size>& bytes) : bytes_(bytes) {}

    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey&) = default;
    ~SymmetricKey();

    std::span<const std::uint8_t, size> bytes() const { return bytes_; }

    // Constant-time comparison.
    bool operator==(const SymmetricKey& other) const;

private:
    std::array<std::uint8_t, size> bytes_;
};

}  // namespace tarnu
