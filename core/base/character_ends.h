#pragma once
// The extended grapheme clusters of a text kept as their end offsets: four
// bytes a cluster where a view (unicode::characters) takes sixteen, for
// readers that walk a long text by index.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnu::unicode {

// The text must outlive it.
class CharacterEnds {
public:
    explicit CharacterEnds(std::string_view utf8);
    std::size_t size() const { return wide_.empty() ? ends_.size() : wide_.size(); }
    std::string_view operator[](std::size_t index) const {
        if (!wide_.empty()) {
            const std::size_t from = index == 0 ? 0 : wide_[index - 1];
            return text_.substr(from, wide_[index] - from);
        }
        const std::size_t from = index == 0 ? 0 : ends_[index - 1];
        return text_.substr(from, ends_[index] - from);
    }

private:
    std::string_view text_;
    std::vector<std::uint32_t> ends_;
    // Only for a text past four GiB.
    std::vector<std::size_t> wide_;
};

}  // namespace tarnu::unicode
