#pragma once
// Combining hashes of the fields of a record, in field order.
#include <cstddef>
#include <functional>

namespace tarnu {

class HashMix {
public:
    HashMix& add(std::size_t value) {
        state_ ^= value + 0x9e3779b97f4a7c15ULL + (state_ << 6) + (state_ >> 2);
        return *this;
    }
    template <typename T>
    HashMix& of(const T& value) {
        return add(std::hash<T>{}(value));
    }
    std::size_t value() const { return state_; }

private:
    std::size_t state_ = 0x2545f4914f6cdd1dULL;
};

}  // namespace tarnu
