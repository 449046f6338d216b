#include "repo/hidden/anchor_scan.h"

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
    for (const std::string& a : anchors_)
        for (const char c : a) {
            const auto b = static_cast<unsigned char>(c);
            if (classOf_[b] == 0) classOf_[b] = static_cast<std::uint8_t>(classes_++);
        }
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
    const std::uint8_t* classOf = classOf_.data();
    std::uint32_t slot = 0;
    for (const char c : text) {
        const std::uint32_t to = next[slot + classOf[static_cast<unsigned char>(c)]];
        slot = to & ~kEnds;
        if (to & kEnds) [[unlikely]] {
            for (const std::uint32_t i : ends_[slot / classes_]) out[i / 64] |= std::uint64_t{1} << (i % 64);
        }
    }
    return out;
}

}  // namespace tarnu::LoaderRules
