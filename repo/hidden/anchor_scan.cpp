#include "repo/hidden/anchor_scan.h"

#include <algorithm>
#include <limits>

namespace tarnu::LoaderRules {
namespace {

constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

}  // namespace

AnchorScan::AnchorScan(const std::vector<std::string>& anchors) {
    for (const std::string& a : anchors) {
        if (a.empty()) continue;
        bool seen = false;
        for (const std::string& kept : anchors_) seen = seen || kept == a;
        if (!seen) anchors_.push_back(a);
    }
    // The views below point into anchors_, which no longer grows.
    for (std::size_t i = 0; i < anchors_.size(); ++i) byText_.emplace(anchors_[i], i);
    for (const std::string& a : anchors_) {
        longest_ = std::max(longest_, a.size());
        for (const char c : a) {
            const auto b = static_cast<unsigned char>(c);
            if (classOf_[b] == 0) classOf_[b] = static_cast<std::uint16_t>(classes_++);
        }
    }
    std::size_t bytes = 0;
    for (const std::string& a : anchors_) bytes += a.size();
    next_.reserve((bytes + 1) * classes_);
    next_.assign(classes_, kAbsent);
    fail_.assign(1, 0);
    ends_.emplace_back();
    for (std::size_t i = 0; i < anchors_.size(); ++i) add(anchors_[i], i);
    link();
}

std::optional<std::size_t> AnchorScan::indexOf(std::string_view anchor) const {
    const auto found = byText_.find(anchor);
    if (found == byText_.end()) return std::nullopt;
    return found->second;
}

void AnchorScan::add(std::string_view anchor, std::size_t index) {
    std::uint32_t state = 0;
    for (const char c : anchor) {
        const std::size_t slot = state * classes_ + classOf_[static_cast<unsigned char>(c)];
        if (next_[slot] == kAbsent) {
            const auto created = static_cast<std::uint32_t>(fail_.size());
            next_[slot] = created;
            next_.resize(next_.size() + classes_, kAbsent);
            fail_.push_back(0);
            ends_.emplace_back();
        }
        state = next_[slot];
    }
    ends_[state].push_back(static_cast<std::uint32_t>(index));
}

// Failure links breadth first, turning the trie into a full automaton over
// the classes; each state inherits the anchors that end at its failure state.
void AnchorScan::link() {
    std::vector<std::uint32_t> queue;
    std::vector<std::uint32_t> target(next_.size(), 0);  // by slot, as states
    for (std::size_t c = 0; c < classes_; ++c) {
        if (next_[c] == kAbsent) continue;
        target[c] = next_[c];
        queue.push_back(next_[c]);
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::uint32_t at = queue[head];
        const std::uint32_t fail = fail_[at];
        ends_[at].insert(ends_[at].end(), ends_[fail].begin(), ends_[fail].end());
        for (std::size_t c = 0; c < classes_; ++c) {
            const std::size_t slot = at * classes_ + c;
            if (next_[slot] != kAbsent) {
                const std::uint32_t child = next_[slot];
                fail_[child] = target[fail * classes_ + c];
                target[slot] = child;
                queue.push_back(child);
            } else {
                target[slot] = target[fail * classes_ + c];
            }
        }
    }
    for (std::size_t slot = 0; slot < next_.size(); ++slot) {
        const std::uint32_t state = target[slot];
        next_[slot] = static_cast<std::uint32_t>(state * classes_) | (ends_[state].empty() ? 0u : kEnds);
    }
}

std::vector<std::uint64_t> AnchorScan::found(std::string_view text) const {
    std::vector<std::uint64_t> out((anchors_.size() + 63) / 64, 0);
    const std::uint32_t* next = next_.data();
    const std::uint16_t* classOf = classOf_.data();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const auto step = [&](std::uint32_t& slot, unsigned char byte) {
        const std::uint32_t to = next[slot + classOf[byte]];
        slot = to & ~kEnds;
        if (to & kEnds) [[unlikely]] {
            for (const std::uint32_t i : ends_[slot / classes_]) out[i / 64] |= std::uint64_t{1} << (i % 64);
        }
    };
    // One step waits for the one before, so a long text is cut into four
    // parts run side by side. Each part after the first starts at the root
    // as many bytes early as the longest anchor has, less one: an anchor
    // that ends in a part starts at or after that point, so every anchor is
    // found by the part it ends in. The parts overlap; the result is a set.
    constexpr std::size_t kParts = 4;
    const std::size_t size = text.size();
    const std::size_t quarter = size / kParts;
    if (quarter < 4 * longest_) {
        std::uint32_t slot = 0;
        for (std::size_t i = 0; i < size; ++i) step(slot, bytes[i]);
        return out;
    }
    std::array<std::size_t, kParts> begin{};
    std::array<std::size_t, kParts> end{};
    for (std::size_t k = 0; k < kParts; ++k) {
        begin[k] = k == 0 ? 0 : k * quarter - (longest_ - 1);
        end[k] = k + 1 == kParts ? size : (k + 1) * quarter;
    }
    std::array<std::uint32_t, kParts> slot{};
    // The first part is the shortest.
    for (std::size_t i = 0; i < quarter; ++i) {
        step(slot[0], bytes[begin[0] + i]);
        step(slot[1], bytes[begin[1] + i]);
        step(slot[2], bytes[begin[2] + i]);
        step(slot[3], bytes[begin[3] + i]);
    }
    for (std::size_t k = 1; k < kParts; ++k)
        for (std::size_t at = begin[k] + quarter; at < end[k]; ++at) step(slot[k], bytes[at]);
    return out;
}

}  // namespace tarnu::LoaderRules
