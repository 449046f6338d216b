#pragma once
// A configuration file's values as one small tree, whatever its format:
// YAML (read with libyaml's event parser, as the tools' own YAML loaders
// read it: flow and block collections, every scalar style, anchors,
// aliases and merge keys), TOML (toml++) and JSON with comments (the
// project's JSONC reader). Every node keeps the byte offset where it
// starts, so a finding names its line.
//
// Tags are read as the managers' loaders read them: "!!merge" makes a merge
// key, a "!!binary" scalar is the bytes its base64 text decodes to (as a Go
// loader hands it to a string), the core schema's scalar and collection
// tags and the non-specific "!" change nothing, and any other tag leaves
// its node unread: a walk that meets one says so.
//
// An alias is one node that points at the anchored node; nothing is
// copied, so the tree costs memory linear in the text. A walk over the
// tree goes through `Walk`, which charges every node it visits (and the
// length of every scalar it hands out) against a budget proportional to
// the tree's size: a file of nested aliases ("billion laughs") runs the
// budget out instead of multiplying time or memory, and the walk then
// says so, as it says when the text could not be parsed at all.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnu::ConfigTree {

enum class Format { yaml, toml, json };

struct Node {
    enum class Kind : std::uint8_t { scalar, sequence, mapping, alias };
    Kind kind = Kind::scalar;
    bool merge = false;  // a YAML merge key ("<<" written plain, or tagged !!merge)
    // A YAML tag the loaders resolve to something other than the text read
    // here (a local tag, a type of their own): the node is not read.
    bool unreadTag = false;
    // A TOML or JSON scalar of a type other than text (a boolean, number,
    // date or null), whose text is its value written out.
    bool typed = false;
    // Byte offset in the text where the node starts.
    std::uint32_t offset = 0;
    // A collection's elements (or keys and values, alternating): `count`
    // node numbers in the tree's `links` from `first`. An alias: `first` is
    // the anchored node. Kept in one array for the whole tree, so a node
    // owns no allocation of its own but a long scalar's text.
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::string text{};  // a scalar's value
};

// Nesting deeper than this is not read: no configuration goes beyond a
// dozen levels, and a deeper one is a file built to exhaust a reader.
inline constexpr std::size_t maxDepth = 200;

// A text whose tree has (or, for TOML, could have) more nodes than this is
// not read ("tooLarge"). A node is 48 bytes and a link 4, so a text of tiny
// values ("[1,1,…]", "- 1" lines, "{a: 1,…}": a node every two bytes) would
// cost some 25 times its length in the tree alone; toml++ holds about 100
// bytes more for each value, key and table, some 70 times. At this many the
// tree (with the library's own, for TOML) stays near 50 MiB. The settings
// and hook-manager files of real projects hold a few thousand at most; a
// YAML text is counted as its parser's events arrive and stops there; a
// JSON text (`jsonCount`) and a TOML text are counted before their reader
// decodes them, whose values cost more than the tree's nodes.
inline constexpr std::size_t maxNodes = 1u << 18;

struct Tree {
    std::vector<Node> nodes{};
    // The collections' elements, each collection's in one run (`Node::first`).
    std::vector<std::uint32_t> links{};
    // Why the text could not be read as its tool reads it: "unparsed" (a
    // syntax error), "tooDeep", "tooLarge" (past 4 GiB, which node offsets
    // do not reach, or a tree of more than `maxNodes`); empty when
    // it was. Nothing is read then.
    std::string unread{};
    // The length of the text the tree was read from.
    std::size_t textSize = 0;
    bool empty() const { return nodes.empty(); }
};

Tree parse(std::string_view text, Format format);

// What a JSON text's tree can hold, counted before it is decoded and up to
// just past `limit` nodes: `nodes`, never fewer than the tree's, one for
// each bracket that opens a collection, each string (a key or a value) and
// each run of other bytes (a number, a word), outside comments (commas and
// colons count nothing, since the reader accepts them missing; a repeated
// key, which the tree holds once, is counted each time); `depth`, the
// deepest nesting of brackets.
struct JsonCount {
    std::size_t nodes = 0;
    std::size_t depth = 0;
};
JsonCount jsonCount(std::string_view text, std::size_t limit);

// The format of a configuration file by its name's extension: ".toml",
// ".json" and ".jsonc", YAML otherwise.
Format formatOf(std::string_view path);

// The lines (from 1) of byte offsets in one text, such as the offsets of
// its tree's nodes: one more than the line feeds before each. The feeds are
// found once, on the first question, so a reader naming the lines of many
// nodes reads the text once instead of once per node.
class LineOf {
public:
    explicit LineOf(std::string_view text) : text_(text) {}
    std::int64_t operator()(std::size_t offset);

private:
    std::string_view text_;
    std::vector<std::size_t> feeds_{};
    bool found_ = false;
};

// The trees of one scan, so that a file two readers read is parsed once:
// a tree is handed out again for the same path, format and text (compared
// whole, so a file read again with other bytes is parsed again). It keeps a
// copy of each text it parsed, as the scan's own read cache does. Belongs to
// the one task that runs the scan; no lock.
class TreeCache {
public:
    std::shared_ptr<const Tree> get(std::string_view path, std::string_view text, Format format);

private:
    struct Entry {
        Format format = Format::yaml;
        std::string text{};
        std::shared_ptr<const Tree> tree{};
    };
    std::unordered_map<std::string, Entry> entries_{};
};

// A bounded walk over one tree. Every node visited costs one unit of a
// budget of a few units per node; every byte of a scalar handed out (or of
// a key a reader copies, through `spend`) costs one of a budget of a few
// times the text's length. Past either budget every question answers
// nothing and `exhausted` is true.
class Walk {
public:
    explicit Walk(const Tree& tree);

    // The root node, none for an empty or unread tree.
    const Node* root();
    // The node an alias points at, the node itself otherwise.
    const Node* resolve(const Node* node);
    // A mapping's entries with merge keys ("<<") expanded: every explicit
    // entry, then every merged one, in file order, a repeated key at each
    // place it stands. Loaders differ on which of them wins (a Go loader
    // refuses a repeated key and lets an explicit key win over a merged
    // one; pre-commit's lets the later of two merged ones win), so a reader
    // that judges what runs judges each. Nothing for a node that is no
    // mapping; keys that are no scalar are left out.
    std::vector<std::pair<std::string_view, const Node*>> entries(const Node* node);
    // The value of the last explicit entry `key` (as YAML loaders take a
    // repeated key), else of the first merged one: one value, for a reader
    // that needs no more.
    const Node* get(const Node* node, std::string_view key);
    // A sequence's elements, each resolved; nothing for any other node.
    std::vector<const Node*> items(const Node* node);
    // A scalar's text, none for any other node.
    const std::string* scalar(const Node* node);
    // A scalar's text, or a sequence's scalar elements: the forms a list
    // of names takes.
    std::vector<std::string> strings(const Node* node);

    // Charges `bytes` a reader copies out of the tree; false once past the
    // budget.
    bool spend(std::size_t bytes);

    bool exhausted() const { return left_ < 0 || bytesLeft_ < 0; }
    // Records that a walk went deeper than it follows.
    void tooDeep() { deep_ = true; }
    bool deep() const { return deep_; }
    // Whether a node asked for carried a tag that is not read.
    bool tagged() const { return tagged_; }

private:
    const Tree& tree_;
    std::int64_t left_;
    std::int64_t bytesLeft_;
    bool deep_ = false;
    bool tagged_ = false;
    bool charge(std::int64_t units);
    // The node when it is read; none, noting the tag, when it is not.
    const Node* untagged(const Node* node);
    using Entries = std::vector<std::pair<std::string_view, const Node*>>;
    void mergeInto(const Node* node, std::size_t depth, Entries& out);
};

}  // namespace tarnu::ConfigTree
