#pragma once
// The JSON document for records whose keys must be written, and read back,
// in a fixed order: the JSON library's value type over an object that keeps
// its members in insertion order and finds them through a hash index.
//
// Order-keeping objects that find keys by walking their members make reading
// an object of n keys cost n² comparisons, which a stored or outside document
// of many keys turns into seconds; here finding, inserting and reading cost
// time linear in the keys. Objects of a few members (most records) are
// searched in order and carry no index; the index is built once an object
// grows past `IndexedOrderedMap::linearLimit` members.
//
// Behaviour is that of an insertion-ordered map: a new key goes last, setting
// an existing key keeps its place, a parsed document whose object repeats a
// key keeps the first place and the last value.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnu {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedOrderedMap {
public:
    using key_type = Key;
    using mapped_type = T;
    using value_type = std::pair<const Key, T>;
    using allocator_type = Allocator;
    using Container = std::vector<value_type, Allocator>;
    using iterator = typename Container::iterator;
    using const_iterator = typename Container::const_iterator;
    using size_type = typename Container::size_type;
    using difference_type = typename Container::difference_type;
    using reference = value_type&;
    using const_reference = const value_type&;
    using key_compare = std::equal_to<>;

    // Objects up to this many members are searched in order, without an index.
    static constexpr size_type linearLimit = 8;

    IndexedOrderedMap() noexcept(noexcept(Container())) = default;
    explicit IndexedOrderedMap(const Allocator& alloc) : items_(alloc) {}
    template <class It>
    IndexedOrderedMap(It first, It last, const Allocator& alloc = Allocator()) : items_(first, last, alloc) {
        reindex();
    }
    IndexedOrderedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
        : items_(init, alloc) {
        reindex();
    }

    iterator begin() noexcept { return items_.begin(); }
    iterator end() noexcept { return items_.end(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    const_iterator cbegin() const noexcept { return items_.cbegin(); }
    const_iterator cend() const noexcept { return items_.cend(); }

    size_type size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    size_type max_size() const noexcept { return items_.max_size(); }

    void clear() noexcept {
        items_.clear();
        slots_.clear();
    }

    template <class K>
    iterator find(const K& key) {
        const size_type at = locate(key, hashOf(key));
        return at == npos ? end() : begin() + static_cast<difference_type>(at);
    }
    template <class K>
    const_iterator find(const K& key) const {
        const size_type at = locate(key, hashOf(key));
        return at == npos ? end() : begin() + static_cast<difference_type>(at);
    }
    template <class K>
    size_type count(const K& key) const {
        return locate(key, hashOf(key)) == npos ? 0 : 1;
    }
    template <class K>
    bool contains(const K& key) const {
        return count(key) == 1;
    }

    // The member of `key`, made last from `args` when there is none.
    template <class K, class... Args>
    std::pair<iterator, bool> emplace(K&& key, Args&&... args) {
        const std::size_t hash = hashOf(key);
        if (const size_type at = locate(key, hash); at != npos) return {begin() + static_cast<difference_type>(at), false};
        items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                            std::forward_as_tuple(std::forward<Args>(args)...));
        noteAppended(hash);
        return {std::prev(end()), true};
    }

    std::pair<iterator, bool> insert(const value_type& value) { return emplace(value.first, value.second); }
    std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
    template <class InputIt,
              class = std::enable_if_t<std::is_convertible_v<typename std::iterator_traits<InputIt>::iterator_category,
                                                             std::input_iterator_tag>>>
    void insert(InputIt first, InputIt last) {
        for (; first != last; ++first) insert(*first);
    }

    template <class K>
    T& operator[](K&& key) {
        return emplace(std::forward<K>(key)).first->second;
    }
    template <class K>
    const T& operator[](const K& key) const {
        return at(key);
    }

    template <class K>
    T& at(const K& key) {
        const auto it = find(key);
        if (it == end()) throw std::out_of_range("key not found");
        return it->second;
    }
    template <class K>
    const T& at(const K& key) const {
        const auto it = find(key);
        if (it == end()) throw std::out_of_range("key not found");
        return it->second;
    }

    // Erasing moves the members after the erased ones and rebuilds the index:
    // time linear in the members, as erasing from the middle of a list is.
    iterator erase(const_iterator first, const_iterator last) {
        const auto offset = first - cbegin();
        if (first == last) return begin() + offset;
        const auto stop = last - cbegin();
        Container kept(items_.get_allocator());
        kept.reserve(items_.size() - static_cast<size_type>(stop - offset));
        for (difference_type k = 0; k < static_cast<difference_type>(items_.size()); ++k) {
            if (k < offset || k >= stop) kept.emplace_back(std::move(items_[static_cast<size_type>(k)]));
        }
        items_.swap(kept);
        reindex();
        return begin() + offset;
    }
    iterator erase(const_iterator pos) { return erase(pos, std::next(pos)); }
    template <class K, class = std::enable_if_t<!std::is_convertible_v<const K&, const_iterator>>>
    size_type erase(const K& key) {
        const auto it = find(key);
        if (it == end()) return 0;
        erase(const_iterator(it));
        return 1;
    }

    friend bool operator==(const IndexedOrderedMap& a, const IndexedOrderedMap& b) { return a.items_ == b.items_; }
    friend auto operator<=>(const IndexedOrderedMap& a, const IndexedOrderedMap& b) { return a.items_ <=> b.items_; }

private:
    static constexpr size_type npos = static_cast<size_type>(-1);

    template <class K>
    static std::size_t hashOf(const K& key) {
        return std::hash<std::string_view>{}(std::string_view(key));
    }
    static std::size_t hashOf(const Key& key) { return std::hash<std::string_view>{}(std::string_view(key)); }

    template <class K>
    size_type locate(const K& key, std::size_t hash) const {
        if (slots_.empty()) {
            for (size_type k = 0; k < items_.size(); ++k)
                if (items_[k].first == key) return k;
            return npos;
        }
        const size_type mask = slots_.size() - 1;
        for (size_type s = hash & mask;; s = (s + 1) & mask) {
            const size_type slot = slots_[s];
            if (slot == 0) return npos;
            if (items_[slot - 1].first == key) return slot - 1;
        }
    }

    // Records the member just appended, whose key hashes to `hash`.
    void noteAppended(std::size_t hash) {
        if (items_.size() <= linearLimit) return;
        if (slots_.empty() || items_.size() * 2 > slots_.size()) {
            reindex();
            return;
        }
        place(hash, items_.size());
    }

    void place(std::size_t hash, size_type slotValue) {
        const size_type mask = slots_.size() - 1;
        size_type s = hash & mask;
        while (slots_[s] != 0) s = (s + 1) & mask;
        slots_[s] = slotValue;
    }

    // The index of every member, at most half full; none for small objects.
    // A repeated key (possible only through the list constructors) keeps
    // its first member findable.
    void reindex() {
        slots_.clear();
        if (items_.size() <= linearLimit) return;
        size_type capacity = 16;
        while (capacity < items_.size() * 4) capacity *= 2;
        slots_.assign(capacity, 0);
        for (size_type k = 0; k < items_.size(); ++k) {
            const std::size_t hash = hashOf(items_[k].first);
            if (locate(items_[k].first, hash) == npos) place(hash, k + 1);
        }
    }

    Container items_;
    std::vector<size_type> slots_;  // member index + 1, 0 for an empty slot
};

using OrderedJson = nlohmann::basic_json<IndexedOrderedMap>;

}  // namespace tarnu
