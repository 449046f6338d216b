#pragma once
// The statements or pipelines of a shell scan: an immutable list of stage
// lists, each a contiguous run of stages. A scan can hold hundreds of
// thousands of statements, so the stages are kept in one shared store of
// fixed-size chunks instead of one heap vector per list, and a list of lists
// can present the lists of two stores one after the other without copying
// either (a scan's pipelines are its statements followed by the projected
// pipelines of groups). Copies share the stores.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "rules/shell/scan_stage.h"

namespace tarnu {

class ShellScanStageLists {
    // Stages in chunks that never grow past their reserved capacity, so
    // stages never move once their list is closed; a list never straddles two
    // chunks. A list costs four bytes of its own: its end within its chunk.
    struct Chunk {
        std::vector<ShellScanStage> stages;
        std::vector<std::uint32_t> ends;  // of the chunk's lists, in order
    };
    struct Store {
        std::vector<Chunk> chunks;
        std::vector<std::size_t> firstList;  // per chunk, the index of its first list
        std::size_t lists = 0;

        std::span<const ShellScanStage> list(std::size_t i) const;
    };

public:
    using Stage = ShellScanStage;
    using value_type = std::span<const Stage>;
    using size_type = std::size_t;

    class const_iterator {
    public:
        using iterator_concept = std::random_access_iterator_tag;
        using iterator_category = std::input_iterator_tag;
        using value_type = std::span<const Stage>;
        using difference_type = std::ptrdiff_t;
        using reference = value_type;

        const_iterator() = default;
        const_iterator(const ShellScanStageLists* lists, std::size_t index) : lists_(lists), index_(index) {}

        value_type operator*() const { return (*lists_)[index_]; }
        value_type operator[](difference_type n) const { return (*lists_)[index_ + static_cast<std::size_t>(n)]; }
        const_iterator& operator++() { ++index_; return *this; }
        const_iterator operator++(int) { const_iterator old = *this; ++index_; return old; }
        const_iterator& operator--() { --index_; return *this; }
        const_iterator operator--(int) { const_iterator old = *this; --index_; return old; }
        const_iterator& operator+=(difference_type n) { index_ += static_cast<std::size_t>(n); return *this; }
        const_iterator& operator-=(difference_type n) { index_ -= static_cast<std::size_t>(n); return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }
        std::strong_ordering operator<=>(const const_iterator& other) const { return index_ <=> other.index_; }

    private:
        const ShellScanStageLists* lists_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;

    // Collects stages list by list: stages are added to an open list, which
    // `endList` closes.
    class Builder {
    public:
        Builder();
        void add(Stage stage);
        // Closes the open list; an open list without stages is no list.
        void endList();
        // Every stage added so far, for changes in place before `finish`.
        template <class F>
        void forEachStage(F&& f) {
            for (Chunk& chunk : store_->chunks)
                for (Stage& stage : chunk.stages) f(stage);
        }
        // Closes the open list and gives the lists; the builder is then empty.
        ShellScanStageLists finish();

    private:
        std::shared_ptr<Store> store_;
        std::size_t open_ = 0;  // stages of the open list, at the end of the last chunk
    };

    ShellScanStageLists() = default;
    // The lists of `head`, then those of `tail`; shares the stores of both.
    static ShellScanStageLists joined(const ShellScanStageLists& head, const ShellScanStageLists& tail);

    std::size_t size() const { return headSize() + tailSize(); }
    bool empty() const { return size() == 0; }
    std::span<const Stage> operator[](std::size_t i) const {
        const std::size_t h = headSize();
        return i < h ? head_->list(i) : tail_->list(i - h);
    }
    // Like [], but throws std::out_of_range past the end.
    std::span<const Stage> at(std::size_t i) const;
    std::span<const Stage> front() const { return (*this)[0]; }
    std::span<const Stage> back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // The same lists of equal stages.
    bool operator==(const ShellScanStageLists& other) const;

private:
    std::size_t headSize() const { return head_ ? head_->lists : 0; }
    std::size_t tailSize() const { return tail_ ? tail_->lists : 0; }

    std::shared_ptr<const Store> head_;
    std::shared_ptr<const Store> tail_;
};

}  // namespace tarnu
