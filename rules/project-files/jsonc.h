#pragma once
// The one reader of JSON-like files found inside projects (task and settings
// files, manifests, lockfiles, tool configurations). Those files are often
// hand-edited and may be built to confuse a reader, so the reader never fails:
// one forward pass over the bytes builds what value tree it can and reports
//   - tolerated problems as issues (duplicate keys, lone surrogates, nesting
//     beyond 64 stored containers, non-finite numbers),
//   - structural damage as one `malformed` flag (the tree is then a salvage),
//   - on request, a source map of byte ranges (absent whenever `malformed`).
//
// Accepted beyond strict JSON: // and /* */ comments, missing, repeated,
// leading and trailing commas, a leading byte-order mark, and every number
// spelling the C locale's strtod accepts as a whole token (leading "+", hex
// floats, inf, nan). Nesting costs an explicit stack, never recursion;
// containers beyond the depth limit are read and discarded.
//
// Offsets are UTF-8 byte offsets into the whole text passed in, a byte-order
// mark included; ranges are half-open. The text is taken as bytes: invalid
// UTF-8 inside strings and tokens decodes to U+FFFD, positions stay exact.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/base/text_units.h"
#include "rules/project-files/json_value.h"

namespace tarnu::JSONC {

inline constexpr std::size_t depthLimit = 64;
inline constexpr std::size_t pathLimit = 4;
// Issues kept with their whole path. Past them an issue is kept under its
// first label only, once per kind and first label (once per kind under a
// top-level array, whose first labels are element indices): a reader that
// judges issues by the top-level key they lie under still sees every key
// that holds one, and a text of an issue every few bytes costs no more
// than its values.
inline constexpr std::size_t issueLimit = 16'384;

// The labels of an issue path, from the top-level value down: member keys,
// element indices in decimal; at most 4 (deeper values share their 4-label
// ancestor's path). A key label's text is shared by every path that holds
// it, so a long key costs its bytes once however many issues lie under it.
// Key labels are held in a list shared by the paths that extend it; a last
// element index is held in the path itself, so an issue under an element
// costs no allocation of its own. Paths compare (and hash) by their texts.
class Path {
public:
    using Label = std::shared_ptr<const std::string>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string*;
        using reference = const std::string&;

        const_iterator() = default;
        const_iterator(const Path* path, std::size_t k) : path_(path), k_(k) {}
        reference operator*() const { return (*path_)[k_]; }
        pointer operator->() const { return &(*path_)[k_]; }
        const_iterator& operator++() {
            ++k_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++k_;
            return before;
        }
        difference_type operator-(const const_iterator& other) const {
            return static_cast<difference_type>(k_) - static_cast<difference_type>(other.k_);
        }
        bool operator==(const const_iterator&) const = default;

    private:
        const Path* path_ = nullptr;
        std::size_t k_ = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string;

    Path() = default;
    Path(std::initializer_list<std::string> labels);
    Path(const std::vector<std::string>& labels);

    // This path with a key or an element index added when it has room
    // (fewer than 4 labels), else this path unchanged.
    Path child(Label label) const;
    Path child(std::size_t index) const;
    // The same path with every label in its shared list: its children then
    // add their label without copying the ones before it.
    Path sealed() const;
    // The path of one label, held in the path itself when not empty (no
    // list to allocate; the text is the path's own).
    static Path single(const std::string& label);

    std::size_t size() const { return headSize() + (index_.empty() ? 0 : 1); }
    bool empty() const { return size() == 0; }
    const std::string& operator[](std::size_t k) const;
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    // The text of label `k` as a shared label (paths under one key share
    // one text; an index label is made afresh).
    Label label(std::size_t k) const;
    std::vector<std::string> texts() const { return {begin(), end()}; }

    bool operator==(const Path& other) const;
    bool operator==(const std::vector<std::string>& texts) const;

private:
    Path(std::shared_ptr<const std::vector<Label>> head, std::string index)
        : head_(std::move(head)), index_(std::move(index)) {}
    std::size_t headSize() const { return head_ ? head_->size() : 0; }

    std::shared_ptr<const std::vector<Label>> head_;  // the labels shared with other paths
    std::string index_;                               // a last index label (empty for none)
};

struct Issue {
    enum class Kind { duplicateKey, loneSurrogate, tooDeep, numberOverflow };

    Kind kind;
    Path path;
    // The depth limit, for tooDeep only.
    std::optional<std::int64_t> count;

    bool operator==(const Issue&) const = default;
};

std::string_view toString(Issue::Kind kind);
std::optional<Issue::Kind> parseIssueKind(std::string_view raw);

// A half-open range of byte offsets.
struct ByteRange {
    Bytes start;
    Bytes end;
    bool operator==(const ByteRange&) const = default;
};

struct SourceMap {
    // One step of a path: an object member by key, or an array element by
    // its index. Keys compare (and hash) by their NFC form, which `key` keeps.
    struct Slot {
        struct Key {
            std::string text;
            bool operator==(const Key&) const = default;
        };
        struct Index {
            std::int64_t value;
            bool operator==(const Index&) const = default;
        };
        std::variant<Key, Index> value;

        static Slot key(std::string_view text);
        static Slot index(std::int64_t i) { return Slot{Index{i}}; }
        bool operator==(const Slot&) const = default;
    };

    struct SlotHash {
        std::size_t operator()(const Slot& slot) const noexcept;
    };

    struct Node {
        std::optional<Slot> slot;  // absent for the top-level value
        ByteRange range;
        std::unordered_map<Slot, std::size_t, SlotHash> children;  // slot -> node index
        bool operator==(const Node&) const = default;
    };

    struct Text {
        ByteRange range;      // opening quote to just past the closing quote
        std::string decoded;  // escapes resolved
        bool operator==(const Text&) const = default;
    };

    // nodes + strings + comments together never exceed this.
    static constexpr std::size_t entryCap = 32'768;

    Bytes byteCount;
    std::vector<Node> nodes;  // in the order values begin; node 0 is the top-level value
    std::vector<Text> strings;
    std::vector<ByteRange> comments;

    // The range of the value reached by following `path` from node 0.
    std::optional<ByteRange> range(const std::vector<Slot>& path) const;

    bool operator==(const SourceMap&) const = default;
};

struct Parsed {
    std::optional<JSONObject> object;  // the top-level value, when an object
    std::vector<Issue> issues;
    bool malformed = false;
    std::optional<SourceMap> sourceMap;
};

Parsed parse(std::string_view text, bool sourceMap);
std::optional<JSONObject> object(std::string_view text);
// The top-level value of any kind, read as `parse` reads it (absent when the
// text holds none); for tools and tests that look at non-object documents.
std::optional<JSONValue> topLevelValue(std::string_view text);

// Command texts of a decoded value: a string as itself, an array as its
// string elements joined as shell words (`ShellWords::joined`), none when it
// holds no string, an object as the commands of its values in key order,
// anything else as nothing.
std::vector<std::string> commands(const JSONValue* value);

}  // namespace tarnu::JSONC

template <>
struct std::hash<tarnu::JSONC::Issue> {
    std::size_t operator()(const tarnu::JSONC::Issue& issue) const noexcept;
};
