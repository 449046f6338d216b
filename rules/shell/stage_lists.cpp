/*
 * Packs many short stage lists into a few large chunks and serves each list as a span into its
 * chunk. A builder appends stages to the last chunk and closes a list by noting where it ends.
 * Finishing hands the store over, and from then on lists are read by index and copies share the
 * store. A span owns nothing, so some owner must keep the store alive while it is used.
 */
#include "rules/shell/stage_lists.h"

#include <algorithm>
#include <stdexcept>

namespace tarnu {
namespace {

// Stages per chunk; a longer list gets a chunk of its own, grown by doubling.
constexpr std::size_t kChunkStages = 1024;

}  // namespace

// The last chunk whose first list is not after `i` holds it: with firstList {0, 3}, list 4 is in
// chunk 1 at j = 1 and runs from ends[0] to ends[1]. The index is not checked here.
std::span<const ShellScanStage> ShellScanStageLists::Store::list(std::size_t i) const {
    const auto after = std::upper_bound(firstList.begin(), firstList.end(), i);
    const Chunk& chunk = chunks[static_cast<std::size_t>(after - firstList.begin()) - 1];
    const std::size_t j = i - *(after - 1);
    const std::size_t from = j == 0 ? 0 : chunk.ends[j - 1];
    return {chunk.stages.data() + from, chunk.ends[j] - from};
}

ShellScanStageLists::Builder::Builder() : store_(std::make_shared<Store>()) {}

void ShellScanStageLists::Builder::add(Stage stage) {
    std::vector<Chunk>& chunks = store_->chunks;
    if (chunks.empty() || chunks.back().stages.size() == chunks.back().stages.capacity()) {
        // Doubling keeps the moves of one long list few: 1,024 open stages ask for room for 2,050.
        const std::size_t capacity = std::max(kChunkStages, 2 * (open_ + 1));
        if (!chunks.empty() && chunks.back().ends.empty()) {
            // Only the open list lives here: let the chunk grow.
            chunks.back().stages.reserve(capacity);
        } else {
            // The open list moves along into a new chunk.
            Chunk next;
            next.stages.reserve(capacity);
            // Closed lists stay put, as only the stages past the last recorded end are moved and
            // cut off.
            if (open_ > 0) {
                std::vector<Stage>& last = chunks.back().stages;
                const auto from = last.end() - static_cast<std::ptrdiff_t>(open_);
                next.stages.insert(next.stages.end(), std::make_move_iterator(from), std::make_move_iterator(last.end()));
                last.erase(from, last.end());
            }
            store_->firstList.push_back(store_->lists);
            chunks.push_back(std::move(next));
        }
    }
    chunks.back().stages.push_back(std::move(stage));
    ++open_;
}

void ShellScanStageLists::Builder::endList() {
    if (open_ == 0) return;
    Chunk& last = store_->chunks.back();
    last.ends.push_back(static_cast<std::uint32_t>(last.stages.size()));
    ++store_->lists;
    open_ = 0;
}

ShellScanStageLists ShellScanStageLists::Builder::finish() {
    endList();
    ShellScanStageLists out;
    // With no lists `head_` stays null, which reads as size zero.
    if (store_->lists > 0) out.head_ = std::move(store_);
    store_ = std::make_shared<Store>();
    return out;
}

ShellScanStageLists ShellScanStageLists::joined(const ShellScanStageLists& head, const ShellScanStageLists& tail) {
    if (head.tail_ || tail.tail_) {
        // Not needed by the scan; copy rather than nest.
        Builder builder;
        for (const auto* part : {&head, &tail})
            for (const std::span<const Stage> list : *part) {
                for (const Stage& stage : list) builder.add(stage);
                builder.endList();
            }
        return builder.finish();
    }
    ShellScanStageLists out;
    out.head_ = head.head_;
    out.tail_ = tail.head_;
    // A lone store must sit in `head_`, because a set `tail_` makes a later join copy.
    if (!out.head_) std::swap(out.head_, out.tail_);
    return out;
}

std::span<const ShellScanStage> ShellScanStageLists::at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("stage list index out of range");
    return (*this)[i];
}

// Compares contents, so how the lists fall into chunks or stores does not matter.
bool ShellScanStageLists::operator==(const ShellScanStageLists& other) const {
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i)
        if (!std::ranges::equal((*this)[i], other[i])) return false;
    return true;
}

}  // namespace tarnu
