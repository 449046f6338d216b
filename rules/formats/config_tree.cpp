#include "rules/formats/config_tree.h"

#include <yaml.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

// Under the fuzzers the library's own assumptions about what its parser
// meets are checked, so a text the guard lets through that breaks one is
// found (elsewhere they compile to nothing or to optimiser hints).
#ifdef TARNU_CHECK_LIBRARY_ASSUMPTIONS
#undef NDEBUG
#include <cassert>
#endif
#include <toml++/toml.h>

#include "core/base/base64.h"
#include "rules/formats/toml_guard.h"
#include "rules/project-files/jsonc.h"

namespace tarnu::ConfigTree {
namespace {

// Where a node starts, as its parser tells it, until the byte offsets are
// worked out for all nodes in one pass over the text.
struct Mark {
    std::uint32_t node = 0;
    // toml++: a line and a column in code points, both from 1.
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// A value of a text under 4 GiB (the parse refuses longer ones).
std::uint32_t narrow(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); }

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t bomLength(std::string_view text) { return text.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

// Byte offsets of libyaml's marks (code points from the start of the
// stream, a byte-order mark not counted). The parser hands its events in
// text order, so one cursor sweeps the text once; a mark behind the cursor
// is counted again from the start.
class IndexPlacer {
public:
    explicit IndexPlacer(std::string_view text) : text_(text) { rewind(); }

    std::uint32_t byteAt(std::size_t index) {
        if (index < index_) rewind();
        while (index_ < index && byte_ < text_.size()) {
            ++byte_;
            while (byte_ < text_.size() && continuation(static_cast<unsigned char>(text_[byte_]))) ++byte_;
            ++index_;
        }
        return narrow(byte_);
    }

private:
    std::string_view text_;
    std::size_t byte_ = 0;
    std::size_t index_ = 0;
    void rewind() {
        byte_ = bomLength(text_);
        index_ = 0;
    }
};

void placeByLine(Tree& tree, std::vector<Mark>& marks, std::string_view text) {
    std::sort(marks.begin(), marks.end(),
              [](const Mark& a, const Mark& b) { return std::pair(a.line, a.column) < std::pair(b.line, b.column); });
    std::size_t byte = bomLength(text);
    std::size_t line = 1;
    std::size_t column = 1;
    for (const Mark& m : marks) {
        while (line < m.line && byte < text.size()) {
            const std::size_t next = text.find('\n', byte);
            if (next == std::string_view::npos) {
                byte = text.size();
                break;
            }
            byte = next + 1;
            ++line;
            column = 1;
        }
        while (line == m.line && column < m.column && byte < text.size() && text[byte] != '\n') {
            ++byte;
            while (byte < text.size() && continuation(static_cast<unsigned char>(text[byte]))) ++byte;
            ++column;
        }
        tree.nodes[m.node].offset = narrow(byte);
    }
}

// Byte offsets of toml++'s marks (a line and a column in code points), most
// of them at once: where the part of the line before the mark's column is
// ASCII, the column is a count of bytes from the line's start. A mark past
// a line's first other byte is left to `placeByLine`, which walks the code
// points of its line once for all such marks in text order. The lines are
// found in one pass over the text; the library hands its marks in key
// order, not text order, which a sweep would have to sort first.
class LinePlacer {
public:
    // 8 bytes a line: made only for a text of not many more lines than
    // nodes (`worthIt`), so that a text of empty lines costs no more than
    // its marks would.
    static bool worthIt(std::string_view text, std::size_t nodes) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) <= 4 * nodes + 64;
    }

    explicit LinePlacer(std::string_view text) : text_(text) {
        lines_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        // The library's first column follows a byte-order mark.
        std::size_t start = bomLength(text);
        while (true) {
            const std::size_t feed = text.find('\n', start);
            const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
            std::size_t plain = start;
            while (plain < end && static_cast<unsigned char>(text[plain]) < 0x80) ++plain;
            lines_.push_back({narrow(start), narrow(plain)});
            if (feed == std::string_view::npos) break;
            start = feed + 1;
        }
    }

    // The offset of a mark, none when its line's code points must be walked.
    std::optional<std::uint32_t> place(std::size_t line, std::size_t column) const {
        if (line == 0) line = 1;
        if (line > lines_.size()) return narrow(text_.size());
        const Line& l = lines_[line - 1];
        const std::size_t end = line < lines_.size() ? lines_[line].start - 1 : text_.size();
        const std::size_t steps = column == 0 ? 0 : column - 1;
        if (steps <= l.plain - l.start) return narrow(l.start + steps);
        if (l.plain == end) return narrow(end);  // past the end of an ASCII line: its end
        return std::nullopt;
    }

private:
    struct Line {
        std::uint32_t start;
        std::uint32_t plain;  // the first byte of another script, or the line's end
    };
    std::string_view text_;
    std::vector<Line> lines_{};
};

// The elements of the collections being built, until each is closed and
// its run is moved to the tree's links: every collection's elements end up
// side by side there, and no node holds a vector of its own.
class Pending {
public:
    std::size_t start() const { return elements_.size(); }
    void add(std::uint32_t element) { elements_.push_back(element); }
    // Closes `node`, whose elements were added from `start` on.
    void close(Tree& tree, std::uint32_t node, std::size_t start) {
        Node& n = tree.nodes[node];
        n.first = narrow(tree.links.size());
        n.count = narrow(elements_.size() - start);
        tree.links.insert(tree.links.end(), elements_.begin() + static_cast<std::ptrdiff_t>(start), elements_.end());
        elements_.resize(start);
    }

private:
    std::vector<std::uint32_t> elements_{};
};

// No format makes much more than one node of a byte of text: the tree's
// arrays are made that large at once, so that they never grow by copying
// (which would hold the old array and the new one at the same time). Room
// never written costs no memory; a tree whose arrays are small gives back
// what it does not use (past a quarter more) when it is built (a tree kept
// for a scan costs what it holds),
// a large one keeps it rather than copy itself again.
std::size_t nodesFor(std::string_view text) { return text.size() + 64; }
void reserve(Tree& tree, std::size_t nodes) {
    tree.nodes.reserve(nodes);
    tree.links.reserve(nodes);
}
constexpr std::size_t copiedWhole = 4u << 20;
template <typename T>
void trim(std::vector<T>& v) {
    // A few spare elements are kept rather than copy the array for them.
    if (v.capacity() - v.size() > v.size() / 4 && v.size() * sizeof(T) <= copiedWhole) v.shrink_to_fit();
}
void trim(Tree& tree) {
    trim(tree.nodes);
    trim(tree.links);
}

// ---- YAML ----

// Puts every mapping's entries in the order the file gives them, by where
// each entry's key or value stands (readers that keep a table sorted).
enum class Placed { byKey, byValue };
void inFileOrder(Tree& tree, Placed placed) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (Node& node : tree.nodes) {
        if (node.kind != Node::Kind::mapping || node.count < 4) continue;
        std::uint32_t* run = tree.links.data() + node.first;
        pairs.clear();
        for (std::uint32_t k = 0; k + 1 < node.count; k += 2) pairs.emplace_back(run[k], run[k + 1]);
        const auto at = [&](const std::pair<std::uint32_t, std::uint32_t>& entry) {
            return tree.nodes[placed == Placed::byKey ? entry.first : entry.second].offset;
        };
        const auto before = [&](const auto& a, const auto& b) { return at(a) < at(b); };
        if (std::is_sorted(pairs.begin(), pairs.end(), before)) continue;
        if (pairs.size() <= 16) {
            // A short table: sorted in place (stable), with no buffer of its own.
            for (std::size_t i = 1; i < pairs.size(); ++i)
                for (std::size_t j = i; j > 0 && before(pairs[j], pairs[j - 1]); --j) std::swap(pairs[j], pairs[j - 1]);
        } else {
            std::stable_sort(pairs.begin(), pairs.end(), before);
        }
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            run[2 * i] = pairs[i].first;
            run[2 * i + 1] = pairs[i].second;
        }
    }
}

constexpr std::string_view mergeTag = "tag:yaml.org,2002:merge";
constexpr std::string_view binaryTag = "tag:yaml.org,2002:binary";

// Tags that leave a node as the text or collection it is read as: the
// non-specific tag and the core schema's own.
bool readAsText(std::string_view tag) {
    static constexpr std::string_view kept[] = {
        "!", "tag:yaml.org,2002:str", "tag:yaml.org,2002:int", "tag:yaml.org,2002:float", "tag:yaml.org,2002:bool",
        "tag:yaml.org,2002:null", "tag:yaml.org,2002:map", "tag:yaml.org,2002:seq"};
    return std::ranges::find(kept, tag) != std::end(kept);
}

class YamlBuilder {
public:
    explicit YamlBuilder(std::string_view text) : text_(text), placer_(text) {}

    Tree run() {
        yaml_parser_t parser;
        if (!yaml_parser_initialize(&parser)) {
            tree_.unread = "unparsed";
            return std::move(tree_);
        }
        // A YAML tree never holds more than the budget.
        reserve(tree_, std::min(nodesFor(text_), maxNodes));
        // libyaml refuses a null buffer, which an empty view may have.
        const char* input = text_.empty() ? "" : text_.data();
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(input), text_.size());
        bool done = false;
        while (!done) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser, &event)) {
                tree_.unread = "unparsed";
                break;
            }
            done = take(event);
            yaml_event_delete(&event);
        }
        yaml_parser_delete(&parser);
        if (!tree_.unread.empty()) {
            tree_.nodes.clear();
            tree_.links.clear();
            return std::move(tree_);
        }
        trim(tree_);
        return std::move(tree_);
    }

private:
    std::string_view text_;
    IndexPlacer placer_;
    Tree tree_{};
    Pending pending_{};
    // The open collections, with where their elements start in `pending_`.
    std::vector<std::pair<std::uint32_t, std::size_t>> open_{};
    std::unordered_map<std::string, std::uint32_t> anchors_{};

    // A new node under the open collection, anchored when it has an anchor.
    // Past the node budget nothing is added and the reading stops
    // ("tooLarge"): the nodes are counted as the events arrive, so a text
    // of tiny values costs no more than the budget's worth of them.
    std::uint32_t add(Node node, const yaml_mark_t& mark, const yaml_char_t* anchor) {
        const auto index = static_cast<std::uint32_t>(tree_.nodes.size());
        if (tree_.nodes.size() >= maxNodes) {
            tree_.unread = "tooLarge";
            return index;
        }
        node.offset = placer_.byteAt(mark.index);
        tree_.nodes.push_back(std::move(node));
        if (!open_.empty()) pending_.add(index);
        if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = index;
        return index;
    }

    void open(Node::Kind kind, const yaml_event_t& event, const yaml_char_t* anchor, const yaml_char_t* tag) {
        if (open_.size() >= maxDepth) {
            tree_.unread = "tooDeep";
            return;
        }
        Node node{.kind = kind};
        if (tag) node.unreadTag = !readAsText(reinterpret_cast<const char*>(tag));
        const std::uint32_t index = add(std::move(node), event.start_mark, anchor);
        if (!tree_.unread.empty()) return;
        open_.emplace_back(index, pending_.start());
    }

    // Takes one event; true once the first document is complete or the
    // reading stopped.
    bool take(const yaml_event_t& event) {
        switch (event.type) {
            case YAML_STREAM_END_EVENT:
            case YAML_DOCUMENT_END_EVENT:
                // The loaders read one document.
                return true;
            case YAML_SCALAR_EVENT: {
                const auto& s = event.data.scalar;
                Node node{.kind = Node::Kind::scalar};
                node.text.assign(reinterpret_cast<const char*>(s.value), s.length);
                const std::string_view tag = s.tag ? reinterpret_cast<const char*>(s.tag) : "";
                if (tag.empty()) {
                    // A plain "<<" is the merge key; quoted, it is a key like others.
                    if (s.plain_implicit && s.style == YAML_PLAIN_SCALAR_STYLE && node.text == "<<") node.merge = true;
                } else if (tag == mergeTag) {
                    node.merge = true;
                } else if (tag == binaryTag) {
                    std::string packed;
                    for (const char c : node.text)
                        if (c != '\n' && c != '\r') packed.push_back(c);
                    if (auto bytes = Base64::decodeToString(packed)) node.text = std::move(*bytes);
                    else node.unreadTag = true;
                } else if (!readAsText(tag)) {
                    node.unreadTag = true;
                }
                add(std::move(node), event.start_mark, s.anchor);
                return !tree_.unread.empty();
            }
            case YAML_ALIAS_EVENT: {
                const auto found = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
                if (found == anchors_.end()) {
                    tree_.unread = "unparsed";
                    return true;
                }
                add(Node{.kind = Node::Kind::alias, .first = found->second}, event.start_mark, nullptr);
                return !tree_.unread.empty();
            }
            case YAML_SEQUENCE_START_EVENT:
                open(Node::Kind::sequence, event, event.data.sequence_start.anchor, event.data.sequence_start.tag);
                return !tree_.unread.empty();
            case YAML_MAPPING_START_EVENT:
                open(Node::Kind::mapping, event, event.data.mapping_start.anchor, event.data.mapping_start.tag);
                return !tree_.unread.empty();
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                if (!open_.empty()) {
                    pending_.close(tree_, open_.back().first, open_.back().second);
                    open_.pop_back();
                }
                return false;
            default:
                return false;
        }
    }
};

// ---- TOML ----

class TomlBuilder {
public:
    explicit TomlBuilder(std::string_view text) : text_(text) {}

    Tree run() {
        // Nothing the library cannot read safely reaches it: a text it
        // would meet undefined behaviour in is not read, nor one nested
        // deeper than the tree is read (its recursion would run out of
        // stack first), nor one of more nodes than a reader holds.
        const TomlGuard::Check guard = TomlGuard::check(text_, maxDepth, maxNodes);
        if (!guard.safe || guard.depth > maxDepth || guard.nodes > maxNodes) {
            tree_.unread = !guard.safe ? "unparsed" : guard.depth > maxDepth ? "tooDeep" : "tooLarge";
            return std::move(tree_);
        }
        try {
            const toml::table table = toml::parse(text_);
            // The guard's count is never below the tree's.
            tree_.nodes.reserve(guard.nodes);
            tree_.links.reserve(guard.nodes - 1);  // every node but the root
            if (LinePlacer::worthIt(text_, guard.nodes)) placer_.emplace(text_);
            else marks_.reserve(guard.nodes);
            add(table, 0);
        } catch (const toml::parse_error&) {
            tree_.unread = "unparsed";
        }
        if (!tree_.unread.empty()) {
            tree_.nodes.clear();
            tree_.links.clear();
            return std::move(tree_);
        }
        if (!marks_.empty()) placeByLine(tree_, marks_, text_);
        std::vector<Mark>().swap(marks_);
        // Keys in the order the file gives them: toml++ keeps a table sorted.
        inFileOrder(tree_, Placed::byKey);
        trim(tree_);
        return std::move(tree_);
    }

private:
    std::string_view text_;
    Tree tree_{};
    std::optional<LinePlacer> placer_{};
    std::vector<Mark> marks_{};  // the nodes `placer_` leaves to a walk, or all without one
    Pending pending_{};

    std::uint32_t make(Node node, const toml::source_region& source) {
        const auto index = static_cast<std::uint32_t>(tree_.nodes.size());
        const std::optional<std::uint32_t> offset =
            placer_ ? placer_->place(source.begin.line, source.begin.column) : std::nullopt;
        if (offset) node.offset = *offset;
        tree_.nodes.push_back(std::move(node));
        if (!offset)
            marks_.push_back(Mark{.node = index, .line = narrow(source.begin.line), .column = narrow(source.begin.column)});
        return index;
    }

    std::uint32_t add(const toml::node& value, std::size_t depth) {
        if (depth >= maxDepth) {
            tree_.unread = "tooDeep";
            return make(Node{}, value.source());
        }
        if (const auto* table = value.as_table()) {
            const std::uint32_t index = make(Node{.kind = Node::Kind::mapping}, value.source());
            const std::size_t start = pending_.start();
            for (const auto& [key, member] : *table) {
                const std::uint32_t k = make(Node{.text = std::string(key.str())}, key.source());
                const std::uint32_t v = add(member, depth + 1);
                pending_.add(k);
                pending_.add(v);
            }
            pending_.close(tree_, index, start);
            return index;
        }
        if (const auto* array = value.as_array()) {
            const std::uint32_t index = make(Node{.kind = Node::Kind::sequence}, value.source());
            const std::size_t start = pending_.start();
            for (const auto& element : *array) pending_.add(add(element, depth + 1));
            pending_.close(tree_, index, start);
            return index;
        }
        Node node{.typed = !value.is_string()};
        if (const auto* s = value.as_string()) {
            node.text = s->get();
        } else if (const auto* i = value.as_integer()) {
            node.text = std::to_string(i->get());
        } else if (const auto* b = value.as_boolean()) {
            node.text = b->get() ? "true" : "false";
        } else if (const auto* f = value.as_floating_point()) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.17g", f->get());
            node.text = buffer;
        }
        return make(std::move(node), value.source());
    }
};

// ---- JSON ----

class JsonBuilder {
public:
    explicit JsonBuilder(std::string_view text) : text_(text) {}

    Tree run() {
        // A text nested deeper than a tree is read, or of more values than
        // a tree holds, is not decoded: the reader's values cost more than
        // the tree's nodes.
        const JsonCount count = jsonCount(text_, maxNodes);
        if (count.depth > maxDepth || count.nodes > maxNodes) {
            tree_.unread = count.depth > maxDepth ? "tooDeep" : "tooLarge";
            return std::move(tree_);
        }
        JSONC::Parsed parsed = JSONC::parse(text_, true);
        if (parsed.malformed || !parsed.object) {
            tree_.unread = "unparsed";
            return std::move(tree_);
        }
        for (const auto& issue : parsed.issues)
            if (issue.kind == JSONC::Issue::Kind::tooDeep) tree_.unread = "tooDeep";
        if (!tree_.unread.empty()) return std::move(tree_);
        map_ = parsed.sourceMap ? &*parsed.sourceMap : nullptr;
        reserve(tree_, count.nodes);  // never fewer than the tree's
        // Moved, not copied: the decoded values are held once beside the tree.
        const JSONValue top{std::move(*parsed.object)};
        add(top, map_ ? std::optional<std::size_t>(0) : std::nullopt);
        inFileOrder(tree_, Placed::byValue);
        trim(tree_);
        return std::move(tree_);
    }

private:
    std::string_view text_;
    Tree tree_{};
    const JSONC::SourceMap* map_ = nullptr;
    Pending pending_{};

    std::optional<std::size_t> child(std::optional<std::size_t> at, const JSONC::SourceMap::Slot& slot) const {
        if (!map_ || !at) return std::nullopt;
        const auto& children = map_->nodes[*at].children;
        const auto found = children.find(slot);
        if (found == children.end()) return std::nullopt;
        return found->second;
    }

    std::uint32_t make(Node node, std::optional<std::size_t> at) {
        if (map_ && at) node.offset = narrow(static_cast<std::size_t>(map_->nodes[*at].range.start.value));
        const auto index = static_cast<std::uint32_t>(tree_.nodes.size());
        tree_.nodes.push_back(std::move(node));
        return index;
    }

    std::uint32_t add(const JSONValue& value, std::optional<std::size_t> at) {
        if (const auto* object = value.asObject()) {
            const std::uint32_t index = make(Node{.kind = Node::Kind::mapping}, at);
            const std::size_t start = pending_.start();
            for (const auto& [key, member] : object->members()) {
                const auto memberAt = child(at, JSONC::SourceMap::Slot::key(key));
                const std::uint32_t k = make(Node{.text = key}, memberAt);
                const std::uint32_t v = add(member, memberAt);
                pending_.add(k);
                pending_.add(v);
            }
            pending_.close(tree_, index, start);
            return index;
        }
        if (const auto* array = value.asArray()) {
            const std::uint32_t index = make(Node{.kind = Node::Kind::sequence}, at);
            const std::size_t start = pending_.start();
            for (std::size_t i = 0; i < array->size(); ++i)
                pending_.add(add((*array)[i], child(at, JSONC::SourceMap::Slot::index(static_cast<std::int64_t>(i)))));
            pending_.close(tree_, index, start);
            return index;
        }
        Node node{.typed = value.asString() == nullptr};
        if (const auto* s = value.asString()) {
            node.text = *s;
        } else if (const auto* b = value.asBool()) {
            node.text = *b ? "true" : "false";
        } else if (const auto* n = value.asNumber()) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.17g", *n);
            node.text = buffer;
        } else {
            node.text = "null";
        }
        return make(std::move(node), at);
    }
};

bool endsWith(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

}  // namespace

Tree parse(std::string_view text, Format format) {
    Tree tree;
    if (text.size() >= UINT32_MAX) {
        tree.unread = "tooLarge";
        tree.textSize = text.size();
        return tree;
    }
    switch (format) {
        case Format::toml: tree = TomlBuilder(text).run(); break;
        case Format::json: tree = JsonBuilder(text).run(); break;
        case Format::yaml: tree = YamlBuilder(text).run(); break;
    }
    tree.textSize = text.size();
    return tree;
}

Format formatOf(std::string_view path) {
    if (endsWith(path, ".toml")) return Format::toml;
    if (endsWith(path, ".json") || endsWith(path, ".jsonc")) return Format::json;
    return Format::yaml;
}

JsonCount jsonCount(std::string_view text, std::size_t limit) {
    JsonCount count;
    std::size_t open = 0;
    std::size_t i = 0;
    const auto delimiter = [&](std::size_t at) {
        const char c = text[at];
        if (c == '/' && at + 1 < text.size() && (text[at + 1] == '/' || text[at + 1] == '*')) return true;
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == '{' || c == '}' ||
               c == '[' || c == ']' || c == '"';
    };
    while (i < text.size() && count.nodes <= limit) {
        const char c = text[i];
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            const std::size_t end = text.find('\n', i + 2);
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else if (c == '"') {
            ++count.nodes;
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
        } else if (c == '{' || c == '[') {
            ++count.nodes;
            count.depth = std::max(count.depth, ++open);
            ++i;
        } else if (c == '}' || c == ']') {
            if (open > 0) --open;
            ++i;
        } else if (delimiter(i)) {
            ++i;
        } else {
            ++count.nodes;
            while (i < text.size() && !delimiter(i)) ++i;
        }
    }
    return count;
}

std::int64_t LineOf::operator()(std::size_t offset) {
    if (!found_) {
        found_ = true;
        for (std::size_t at = text_.find('\n'); at != std::string_view::npos; at = text_.find('\n', at + 1))
            feeds_.push_back(at);
    }
    return 1 + static_cast<std::int64_t>(std::lower_bound(feeds_.begin(), feeds_.end(), offset) - feeds_.begin());
}

std::shared_ptr<const Tree> TreeCache::get(std::string_view path, std::string_view text, Format format) {
    const auto found = entries_.find(std::string(path));
    if (found != entries_.end() && found->second.format == format && found->second.text == text) return found->second.tree;
    auto tree = std::make_shared<const Tree>(parse(text, format));
    entries_.insert_or_assign(std::string(path), Entry{.format = format, .text = std::string(text), .tree = tree});
    return tree;
}

// ---- the bounded walk ----

namespace {
constexpr std::int64_t unitsPerNode = 8;
constexpr std::int64_t baseUnits = 4096;
constexpr std::int64_t bytesPerTextByte = 8;
constexpr std::int64_t baseBytes = 1 << 20;
constexpr std::size_t maxMergeDepth = 32;
}  // namespace

Walk::Walk(const Tree& tree)
    : tree_(tree),
      left_(static_cast<std::int64_t>(tree.nodes.size()) * unitsPerNode + baseUnits),
      bytesLeft_(static_cast<std::int64_t>(tree.textSize) * bytesPerTextByte + baseBytes) {}

bool Walk::charge(std::int64_t units) {
    if (exhausted()) return false;
    left_ -= units;
    return left_ >= 0;
}

bool Walk::spend(std::size_t bytes) {
    if (exhausted()) return false;
    bytesLeft_ -= static_cast<std::int64_t>(bytes);
    return bytesLeft_ >= 0;
}

const Node* Walk::root() {
    if (tree_.nodes.empty() || !tree_.unread.empty()) return nullptr;
    return resolve(&tree_.nodes[0]);
}

const Node* Walk::resolve(const Node* node) {
    if (!node || !charge(1)) return nullptr;
    if (node->kind == Node::Kind::alias) return &tree_.nodes[node->first];
    return node;
}

const Node* Walk::untagged(const Node* node) {
    if (!node || !node->unreadTag) return node;
    tagged_ = true;
    return nullptr;
}

void Walk::mergeInto(const Node* node, std::size_t depth, Entries& out) {
    node = untagged(resolve(node));
    if (!node || node->kind != Node::Kind::mapping) return;
    if (depth > maxMergeDepth) {
        tooDeep();
        return;
    }
    std::vector<const Node*> merges;
    out.reserve(out.size() + node->count / 2);
    const std::uint32_t* run = tree_.links.data() + node->first;
    for (std::uint32_t k = 0; k + 1 < node->count; k += 2) {
        const Node* key = resolve(&tree_.nodes[run[k]]);
        if (!key) return;
        if (key->kind != Node::Kind::scalar) continue;
        const Node* value = &tree_.nodes[run[k + 1]];
        if (key->merge) merges.push_back(value);
        else if (untagged(key)) out.emplace_back(key->text, value);
    }
    for (const Node* merge : merges) {
        const Node* m = untagged(resolve(merge));
        if (!m) return;
        if (m->kind == Node::Kind::sequence) {
            for (std::uint32_t e = 0; e < m->count; ++e)
                mergeInto(&tree_.nodes[tree_.links[m->first + e]], depth + 1, out);
        } else {
            mergeInto(m, depth + 1, out);
        }
    }
}

std::vector<std::pair<std::string_view, const Node*>> Walk::entries(const Node* node) {
    Entries out;
    mergeInto(node, 0, out);
    if (exhausted()) out.clear();
    return out;
}

const Node* Walk::get(const Node* node, std::string_view key) {
    node = untagged(resolve(node));
    if (!node || node->kind != Node::Kind::mapping) return nullptr;
    const Node* found = nullptr;
    bool merges = false;
    const std::uint32_t* run = tree_.links.data() + node->first;
    for (std::uint32_t k = 0; k + 1 < node->count; k += 2) {
        const Node* name = resolve(&tree_.nodes[run[k]]);
        if (!name || name->kind != Node::Kind::scalar) continue;
        if (name->merge) merges = true;
        else if (name->text == key && untagged(name)) found = &tree_.nodes[run[k + 1]];
    }
    if (!found && merges) {
        for (const auto& [name, value] : entries(node)) {
            if (name == key) {
                found = value;
                break;
            }
        }
    }
    return resolve(found);
}

std::vector<const Node*> Walk::items(const Node* node) {
    std::vector<const Node*> out;
    node = untagged(resolve(node));
    if (!node || node->kind != Node::Kind::sequence) return out;
    out.reserve(node->count);
    for (std::uint32_t e = 0; e < node->count; ++e) {
        const Node* item = resolve(&tree_.nodes[tree_.links[node->first + e]]);
        if (!item) return {};
        out.push_back(item);
    }
    return out;
}

const std::string* Walk::scalar(const Node* node) {
    node = untagged(resolve(node));
    if (!node || node->kind != Node::Kind::scalar) return nullptr;
    if (!spend(node->text.size())) return nullptr;
    return &node->text;
}

std::vector<std::string> Walk::strings(const Node* node) {
    node = resolve(node);
    if (!node) return {};
    if (const std::string* one = scalar(node)) return {*one};
    std::vector<std::string> out;
    for (const Node* item : items(node))
        if (const std::string* s = scalar(item)) out.push_back(*s);
    return out;
}

}  // namespace tarnu::ConfigTree
