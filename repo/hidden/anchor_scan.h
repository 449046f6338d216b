#pragma once
// A fixed set of byte strings (the anchors that gate the loader rules and
// checks) searched for all at once: one pass over a text's bytes tells
// which of them it holds. Built once; its searches share nothing mutable,
// so one set serves every thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnu::LoaderRules {

class AnchorScan {
public:
    // Empty strings and repeats are kept out; each distinct anchor gets one
    // index, in the order first given.
    explicit AnchorScan(const std::vector<std::string>& anchors);

    std::size_t size() const { return anchors_.size(); }
    std::optional<std::size_t> indexOf(std::string_view anchor) const;

    // One bit per anchor (bit i of word i / 64): whether `text` holds it.
    std::vector<std::uint64_t> found(std::string_view text) const;

    static bool has(const std::vector<std::uint64_t>& found, std::size_t index) {
        return (found[index / 64] >> (index % 64)) & 1u;
    }

private:
    // The automaton runs on byte classes: one class for each byte that
    // occurs in an anchor and class 0 for every other byte. A transition
    // holds the target state's first slot (state × classes), with the top
    // bit set where the target ends an anchor.
    static constexpr std::uint32_t kEnds = 0x8000'0000u;

    void add(std::string_view anchor, std::size_t index);
    void link();

    std::vector<std::string> anchors_;
    std::unordered_map<std::string_view, std::size_t> byText_;
    std::array<std::uint16_t, 256> classOf_{};
    std::size_t classes_ = 1;
    std::size_t longest_ = 1;  // the length of the longest anchor
    // Built as a trie first, then linked into the automaton.
    std::vector<std::uint32_t> next_;  // states × classes, by slot
    std::vector<std::uint32_t> fail_;  // by state
    std::vector<std::vector<std::uint32_t>> ends_;  // anchors ending at each state, by state
};

}  // namespace tarnu::LoaderRules
