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

// The labels of an issue path, from the top-level value down: member keys,
// element indices in decimal; at most 4 (deeper values share their 4-label
// ancestor's path). A label's text is shared by every path that holds it, so
// a long key costs its bytes once however many issues lie under it; paths
// compare (and hash) by their texts.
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
        explicit const_iterator(std::vector<Label>::const_iterator at) : at_(at) {}
        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        difference_type operator-(const const_iterator& other) const { return at_ - other.at_; }
        bool operator==(const const_iterator&) const = default;

    private:
        std::vector<Label>::const_iterator at_{};
    };
    using iterator = const_iterator;
    using value_type = std::string;

    Path() = default;
    Path(std::initializer_list<std::string> labels);
    Path(const std::vector<std::string>& labels);

    // This path with `label` added when it has room (fewer than 4 labels),
    // else this path unchanged.
    Path child(Label label) const;

    std::size_t size() const { return labels_.size(); }
    bool empty() const { return labels_.empty(); }
    const std::string& operator[](std::size_t k) const { return *labels_[k]; }
    const_iterator begin() const { return const_iterator(labels_.begin()); }
    const_iterator end() const { return const_iterator(labels_.end()); }
    // The shared text of label `k` (paths under one key share one text).
    const Label& label(std::size_t k) const { return labels_[k]; }
    std::vector<std::string> texts() const { return {begin(), end()}; }

    bool operator==(const Path& other) const;
    bool operator==(const std::vector<std::string>& texts) const;

private:
    std::vector<Label> labels_;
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
