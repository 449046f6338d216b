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
    std::size_t size() const { return (wide_.empty() ? ends_.size() : wide_.size()) - 1; }
    std::string_view operator[](std::size_t index) const {
        if (wide_.empty()) [[likely]]
            return {text_.data() + ends_[index], ends_[index + 1] - ends_[index]};
        return {text_.data() + wide_[index], wide_[index + 1] - wide_[index]};
    }

private:
    std::string_view text_;
    // Each cluster's end, after a leading 0 (the first one's start).
    std::vector<std::uint32_t> ends_;
    // The same, only for a text past four GiB.
    std::vector<std::size_t> wide_;
};

}  // namespace tarnu::unicode
