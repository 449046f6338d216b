/*
 * Reads cargo settings from TOML text: the programs they name, where a toolchain's `path` stands,
 * and the command aliases. The search for programs goes through the whole tree and picks up its
 * keys at any level, while the other two look up one named table through a shared helper. Each
 * result has an `unread` field, set when the parse fails or the walk runs out, and callers should
 * look at it before they take an empty result to mean that nothing is set.
 */
#include "repo/collectors/cargo_config.h"

#include <algorithm>

#include "rules/formats/config_tree.h"

namespace tarnu::CargoConfig {
namespace {

using ConfigTree::Node;

// Splits at runs of white space and knows no quoting: "a  'b c'" gives a, 'b and c'. An empty or
// blank text gives no words.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
        const std::size_t start = at;
        while (at < text.size() && !(text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
        // White space at the end of the text leaves an empty range here, which is not a word.
        if (at > start) out.emplace_back(text.substr(start, at - start));
    }
    return out;
}

// Serves one run, which moves the gathered programs out. The tree given to `run` must be the one
// given to the constructor, because the parse result is taken from the former and the nodes from
// the latter.
class Reader {
public:
    Reader(const ConfigTree::Tree& tree) : walk_(tree) {}

    Read run(const ConfigTree::Tree& tree) {
        Read out;
        if (!tree.unread.empty()) {
            out.unread = tree.unread;
            return out;
        }
        visit(walk_.root(), 0);
        // Known only after the visit; the programs found so far are then left behind instead of
        // being returned as the full set.
        if (walk_.exhausted()) {
            out.unread = "unparsed";
            return out;
        }
        // Linkers taken from the same `rustflags` value share one offset, so the sort must be
        // stable to keep them in the order of the flags.
        std::stable_sort(programs_.begin(), programs_.end(),
                         [](const Program& a, const Program& b) { return a.offset < b.offset; });
        out.programs = std::move(programs_);
        return out;
    }

private:
    ConfigTree::Walk walk_;
    std::vector<Program> programs_{};

    // A string, or the strings of an array: the forms a program and its
    // arguments take.
    std::optional<std::vector<std::string>> parts(const Node* value) {
        value = walk_.resolve(value);
        if (!value) return std::nullopt;
        if (value->kind == Node::Kind::scalar) {
            if (value->typed) return std::nullopt;
            const std::string* text = walk_.scalar(value);
            if (!text) return std::nullopt;
            return std::vector<std::string>{*text};
        }
        if (value->kind != Node::Kind::sequence) return std::nullopt;
        std::vector<std::string> out;
        // Items that are not strings are left out, and the others keep their order.
        for (const Node* item : walk_.items(value))
            if (const std::string* text = item->typed ? nullptr : walk_.scalar(item)) out.push_back(*text);
        return out;
    }

    static std::string joined(const std::vector<std::string>& parts) {
        std::string out;
        for (const std::string& part : parts) {
            if (!out.empty()) out += ' ';
            out += part;
        }
        return out;
    }

    void program(std::string_view key, const Node* value) {
        std::optional<std::vector<std::string>> p = parts(value);
        if (!p) return;
        // An empty array still gives an entry, with an empty program.
        std::string first = p->empty() ? std::string() : p->front();
        // cargo splits a runner written as one string at white space; the
        // other keys take a string as one path.
        if (key == "runner" && p->size() == 1) {
            const std::vector<std::string> w = words(first);
            first = w.empty() ? std::string() : w.front();
        }
        // For `runner = "qemu -L /x"` the value keeps the whole text and the program is "qemu".
        // The resolved node cannot be null here, as `parts` has already read it.
        programs_.push_back(Program{.key = std::string(key), .value = joined(*p), .program = std::move(first),
                                    .offset = walk_.resolve(value)->offset});
    }

    // A linker given as a code-generation flag: "-C linker=X", "-Clinker=X".
    void flags(const Node* value) {
        std::optional<std::vector<std::string>> p = parts(value);
        if (!p) return;
        std::vector<std::string> all;
        for (const std::string& part : *p) {
            // A single part is split, so "-C linker=ld" becomes two flags; several parts are taken
            // as they stand, and a path with a space in it stays whole.
            if (p->size() == 1) all = words(part);
            else all.push_back(part);
        }
        for (std::size_t k = 0; k < all.size(); ++k) {
            std::string_view flag = all[k];
            if (flag == "-C" || flag == "--codegen") {
                if (k + 1 >= all.size()) break;
                // The setting is the next item, and stepping `k` keeps the loop from reading it
                // again as a flag. A "-C" at the very end has no setting and ends the search.
                flag = all[++k];
            } else if (flag.starts_with("-C")) {
                flag.remove_prefix(2);
            } else if (flag.starts_with("--codegen=")) {
                // 10 is the length of "--codegen=". "--codegen=linker=ld" leaves "linker=ld", the
                // same form that the other spellings come down to.
                flag.remove_prefix(10);
            } else {
                continue;
            }
            if (!flag.starts_with("linker=")) continue;
            const std::string linker(flag.substr(7));
            // Filed under "linker", like the key of that name, but with the offset of the
            // `rustflags` value as a whole.
            programs_.push_back(Program{
                .key = "linker", .value = linker, .program = linker, .offset = walk_.resolve(value)->offset});
        }
    }

    void visit(const Node* node, std::size_t depth) {
        node = walk_.resolve(node);
        // The depth bound ends the recursion on a tree that leads back into itself or nests too
        // far.
        if (!node || depth > ConfigTree::maxDepth) return;
        if (node->kind == Node::Kind::sequence) {
            for (const Node* item : walk_.items(node)) visit(item, depth + 1);
            return;
        }
        if (node->kind != Node::Kind::mapping) return;
        for (const auto& [key, value] : walk_.entries(node)) {
            const auto& keys = programKeys();
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) program(key, value);
            else if (key == "rustflags") flags(value);
            // A matched key is entered as well, since its value may be a table or an array with
            // more keys inside; a scalar ends at the kind check above.
            visit(value, depth + 1);
        }
    }
};

}  // namespace

const std::vector<std::string_view>& programKeys() {
    // The views point at string literals and the vector is built once, so the returned reference
    // stays valid for the whole run.
    static const std::vector<std::string_view> keys{"runner", "rustc-wrapper", "rustc", "linker",
                                                    "rustc-workspace-wrapper"};
    return keys;
}

Read programs(std::string_view text) {
    const ConfigTree::Tree tree = ConfigTree::parse(text, ConfigTree::Format::toml);
    return Reader(tree).run(tree);
}

// Reads the TOML text's tree into `Out` through `read(walk, out)`; a text
// that does not parse is unread.
template <typename Out, typename Read>
Out readTree(std::string_view text, const Read& read) {
    // The tree is local, so `read` must copy what it keeps. Running out during the walk is not
    // checked here; each callback has to do that itself.
    const ConfigTree::Tree tree = ConfigTree::parse(text, ConfigTree::Format::toml);
    Out out;
    if (!tree.unread.empty()) {
        out.unread = tree.unread;
        return out;
    }
    ConfigTree::Walk walk(tree);
    read(walk, out);
    return out;
}

Toolchain toolchain(std::string_view text) {
    return readTree<Toolchain>(text, [](ConfigTree::Walk& walk, Toolchain& out) {
        const Node* table = walk.get(walk.root(), "toolchain");
        const Node* path = table && table->kind == Node::Kind::mapping ? walk.get(table, "path") : nullptr;
        // Tested before the path, because a walk that ran out may have missed the key. Just the
        // offset is kept, not the path's text.
        if (walk.exhausted()) out.unread = "unparsed";
        else if (path) out.pathOffset = path->offset;
    });
}

Aliases aliases(std::string_view text) {
    return readTree<Aliases>(text, [](ConfigTree::Walk& walk, Aliases& out) {
        const Node* root = walk.root();
        const Node* table = root ? walk.resolve(walk.get(root, "alias")) : nullptr;
        // An `alias` that is not a table makes the text unread, while a text without the key is
        // read and simply has no aliases.
        if (table && table->kind != Node::Kind::mapping) {
            out.unread = "unparsed";
            return;
        }
        if (table) {
            for (const auto& [name, value] : walk.entries(table)) {
                Alias alias{.name = std::string(name)};
                const Node* v = walk.resolve(value);
                if (v && v->kind == Node::Kind::scalar && !v->typed) {
                    // A string is split, so "build --release" gives two words. In the array form
                    // below each item is one word, spaces included.
                    if (const std::string* text = walk.scalar(v)) alias.words = words(*text);
                    else alias.unread = true;
                } else if (v && v->kind == Node::Kind::sequence) {
                    alias.array = true;
                    for (const Node* item : walk.items(v)) {
                        const std::string* text = item->typed ? nullptr : walk.scalar(item);
                        if (!text) {
                            // Words read before the bad item stay in the alias, so `unread` has to
                            // be checked before they are used.
                            alias.unread = true;
                            break;
                        }
                        alias.words.push_back(*text);
                    }
                } else {
                    alias.unread = true;
                }
                // An alias whose value cannot be used is listed too, so its name is still known to
                // the caller.
                out.aliases.push_back(std::move(alias));
            }
        }
        if (walk.exhausted()) {
            // The list may be short at this point, so it is emptied rather than passed on as
            // complete.
            out.aliases.clear();
            out.unread = "unparsed";
        }
    });
}

}  // namespace tarnu::CargoConfig
