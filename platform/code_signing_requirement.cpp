/*
 * Turns requirement text into a small tree and evaluates it against the facts of one signature.
 * compile() lexes the text, compares its raw bytes with the known forms, and only for a match runs
 * the recursive-descent Parser over the tokens; evaluate() walks the resulting tree with holds().
 * Text that fails the lexer gives no object at all, while sound text of another form gives an
 * object with a null tree. evaluate() reports that null as cannotTell, which is distinct from a
 * requirement that was tested and not met.
 */
#include "platform/code_signing_requirement.h"

#include <algorithm>
#include <utility>

namespace tarnu {

// One node of the parsed tree; the anchor kinds and notarized use neither value nor children. For
// example, anchor apple and identifier "B" becomes an and_ node with an anchorApple child and an
// identifier child whose value is B.
struct CompiledRequirement::Node {
    enum class Kind { and_, or_, anchorApple, anchorAppleGeneric, identifier, leafField, intermediateField, leafSubjectOU, notarized };
    Kind kind;
    std::string value{};          // the identifier, OID or unit
    std::vector<Node> children{};  // of and_ and or_
};

namespace {

using Node = CompiledRequirement::Node;
using Kind = Node::Kind;

// The type is kept beside the text so that a quoted "and" stays a string and is never taken for
// the keyword. Strings are stored without their quotes and with escapes resolved.
struct Token {
    enum class Type { word, string, punct };
    Type type;
    std::string text;
};

// The dot is a word byte, so field.1.2.3 and subject.OU each arrive as one token. So is a digit,
// which makes the 1 in certificate 1 a word.
bool isWordByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// The tokens of `text`, or absent when it is not lexically sound.
std::optional<std::vector<Token>> lex(std::string_view text) {
    std::vector<Token> tokens;
    int parens = 0;
    int brackets = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '"') {
            std::string value;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const auto s = static_cast<unsigned char>(text[i]);
                if (s == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (s < 0x20 || s == 0x7f) return std::nullopt;
                // The backslash is dropped and the byte after it taken as it stands, so an escaped
                // quote does not end the string.
                if (s == '\\') {
                    if (i + 1 >= text.size()) return std::nullopt;
                    ++i;
                }
                value.push_back(text[i]);
                ++i;
            }
            if (!closed) return std::nullopt;
            tokens.push_back({Token::Type::string, std::move(value)});
        } else if (isWordByte(c)) {
            const std::size_t start = i;
            while (i < text.size() && isWordByte(static_cast<unsigned char>(text[i]))) ++i;
            tokens.push_back({Token::Type::word, std::string(text.substr(start, i - start))});
        } else if (c > 0x20 && c < 0x7f) {
            if (c == '(') ++parens;
            // Stopping below zero rejects a closing sign that comes before its opening one: )(
            // would otherwise end with matching totals.
            if (c == ')' && --parens < 0) return std::nullopt;
            if (c == '[') ++brackets;
            if (c == ']' && --brackets < 0) return std::nullopt;
            tokens.push_back({Token::Type::punct, std::string(1, static_cast<char>(c))});
            ++i;
        } else {
            return std::nullopt;  // a control character or a byte outside ASCII
        }
    }
    if (tokens.empty() || parens != 0 || brackets != 0) return std::nullopt;
    return tokens;
}

// Accepts digit groups separated by single dots: 1.2.840 and 5 pass, while 1..2 and .1 do not.
bool isOid(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    bool lastDot = false;
    for (const char c : text) {
        if (c == '.') {
            if (lastDot) return false;
            lastDot = true;
        } else if (c >= '0' && c <= '9') {
            lastDot = false;
        } else {
            return false;
        }
    }
    return true;
}

// Recursive descent over the known forms; any other shape fails.
class Parser {
public:
    // Holds a reference, so the token vector must outlive the parser.
    explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

    std::optional<Node> parseAll() {
        auto node = expression(0);
        if (!node || at_ != tokens_.size()) return std::nullopt;
        return node;
    }

private:
    // Deep nesting is never one of the known forms; the bound keeps the
    // recursion small whatever the text.
    static constexpr int maxDepth = 16;

    bool isWord(std::string_view w) const {
        return at_ < tokens_.size() && tokens_[at_].type == Token::Type::word && tokens_[at_].text == w;
    }
    bool isPunct(char p) const {
        return at_ < tokens_.size() && tokens_[at_].type == Token::Type::punct && tokens_[at_].text[0] == p;
    }
    bool acceptWord(std::string_view w) {
        if (!isWord(w)) return false;
        ++at_;
        return true;
    }
    bool acceptPunct(char p) {
        if (!isPunct(p)) return false;
        ++at_;
        return true;
    }
    std::optional<std::string> acceptString() {
        if (at_ >= tokens_.size() || tokens_[at_].type != Token::Type::string) return std::nullopt;
        return tokens_[at_++].text;
    }
    std::optional<std::string> acceptAnyWord() {
        if (at_ >= tokens_.size() || tokens_[at_].type != Token::Type::word) return std::nullopt;
        return tokens_[at_++].text;
    }

    // Handles or, the loosest binding, and gets its operands from term(), so a or b and c becomes
    // or_(a, and_(b, c)). A single operand is returned unwrapped, which means or_ and and_ nodes
    // have at least two children.
    std::optional<Node> expression(int depth) {
        // Depth grows by one for each open parenthesis: sixteen nested ones are accepted and the
        // seventeenth fails.
        if (depth > maxDepth) return std::nullopt;
        auto first = term(depth);
        if (!first) return std::nullopt;
        if (!isWord("or")) return first;
        Node node{Kind::or_};
        node.children.push_back(std::move(*first));
        while (acceptWord("or")) {
            auto next = term(depth);
            if (!next) return std::nullopt;
            node.children.push_back(std::move(*next));
        }
        return node;
    }

    std::optional<Node> term(int depth) {
        auto first = factor(depth);
        if (!first) return std::nullopt;
        if (!isWord("and")) return first;
        Node node{Kind::and_};
        node.children.push_back(std::move(*first));
        while (acceptWord("and")) {
            auto next = factor(depth);
            if (!next) return std::nullopt;
            node.children.push_back(std::move(*next));
        }
        return node;
    }

    // A failure here does not rewind at_. That works because the callers try no alternative after
    // an absent result; it passes straight up to parseAll().
    std::optional<Node> factor(int depth) {
        if (acceptPunct('(')) {
            auto inner = expression(depth + 1);
            if (!inner || !acceptPunct(')')) return std::nullopt;
            return inner;
        }
        return atom();
    }

    std::optional<Node> atom() {
        if (acceptWord("anchor")) {
            if (!acceptWord("apple")) return std::nullopt;
            // Tried before settling on plain apple; otherwise generic would be left over and fail
            // the parse.
            if (acceptWord("generic")) return Node{Kind::anchorAppleGeneric};
            return Node{Kind::anchorApple};
        }
        if (acceptWord("identifier")) {
            auto value = acceptString();
            if (!value) return std::nullopt;
            return Node{Kind::identifier, std::move(*value)};
        }
        if (acceptWord("notarized")) return Node{Kind::notarized};
        if (acceptWord("certificate")) {
            bool leaf = false;
            if (acceptWord("leaf")) {
                leaf = true;
            } else if (!acceptWord("1")) {
                return std::nullopt;
            }
            if (!acceptPunct('[')) return std::nullopt;
            auto key = acceptAnyWord();
            if (!key || !acceptPunct(']')) return std::nullopt;
            if (key->starts_with("field.") && isOid(std::string_view(*key).substr(6))) {
                acceptWord("exists");  // the field alone means the same
                return Node{leaf ? Kind::leafField : Kind::intermediateField, key->substr(6)};
            }
            if (leaf && *key == "subject.OU") {
                if (!acceptPunct('=')) return std::nullopt;
                auto value = acceptString();
                if (!value) return std::nullopt;
                return Node{Kind::leafSubjectOU, std::move(*value)};
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    const std::vector<Token>& tokens_;
    std::size_t at_ = 0;
};

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool holds(const Node& node, const SignatureFacts& facts) {
    switch (node.kind) {
    case Kind::and_:
        return std::all_of(node.children.begin(), node.children.end(),
                           [&](const Node& child) { return holds(child, facts); });
    case Kind::or_:
        return std::any_of(node.children.begin(), node.children.end(),
                           [&](const Node& child) { return holds(child, facts); });
    case Kind::anchorApple:
        return facts.anchor == SignatureFacts::Anchor::apple;
    case Kind::anchorAppleGeneric:
        // A signature by Apple itself also satisfies the generic form, but an appleGeneric one
        // does not satisfy plain anchor apple.
        return facts.anchor == SignatureFacts::Anchor::apple || facts.anchor == SignatureFacts::Anchor::appleGeneric;
    case Kind::identifier:
        return facts.identifier == node.value;
    case Kind::leafField:
        return contains(facts.leafFields, node.value);
    case Kind::intermediateField:
        return contains(facts.intermediateFields, node.value);
    case Kind::leafSubjectOU:
        // An absent unit compares unequal to every string, the empty one included.
        return facts.leafSubjectOU == node.value;
    case Kind::notarized:
        return facts.notarized;
    }
    return false;
}

// The texts this system writes, byte for byte; a value is one or more bytes
// without a quote, a backslash or a control character.
constexpr std::string_view appStoreForm =
    "anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.9] exists";
constexpr std::string_view developerIDForm =
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
    "certificate leaf[field.1.2.840.113635.100.6.1.13] exists";
// Ends at the quote that opens the team value; isKnownForm() supplies the closing quote and
// parenthesis as the tail.
constexpr std::string_view teamForm =
    "anchor apple generic and (certificate leaf[field.1.2.840.113635.100.6.1.9] or "
    "certificate leaf[field.1.2.840.113635.100.6.1.25.1] or certificate leaf[subject.OU] = \"";
constexpr std::string_view identifierPart = " and identifier \"";
constexpr std::string_view unitPart = "\" and certificate leaf[subject.OU] = \"";

// Barring quotes keeps a value from closing its string early and carrying further requirement
// text; barring backslashes means the lexer stores the same bytes that were compared.
bool isPlainValue(std::string_view value) {
    if (value.empty()) return false;
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || b < 0x20 || b == 0x7f) return false;
    }
    return true;
}

// Whether `text` is `head`, a plain value, then `tail`.
bool isValueBetween(std::string_view text, std::string_view head, std::string_view tail) {
    // The length test keeps one quote from serving both as the end of head and as the tail, and
    // keeps the subtraction below from wrapping.
    if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) return false;
    return isPlainValue(text.substr(head.size(), text.size() - head.size() - tail.size()));
}

// Works on raw bytes, so a doubled space or a different order of parts makes a text unknown even
// if the Parser could read it.
bool isKnownForm(std::string_view text) {
    if (text == appStoreForm || text == developerIDForm || text == "notarized") return true;
    if (isValueBetween(text, teamForm, "\")")) return true;
    if (isValueBetween(text, "anchor apple and identifier \"", "\"")) return true;
    const std::string appStoreIdentifier = std::string(appStoreForm) + std::string(identifierPart);
    if (isValueBetween(text, appStoreIdentifier, "\"")) return true;
    const std::string developerIDIdentifier = std::string(developerIDForm) + std::string(identifierPart);
    if (text.starts_with(developerIDIdentifier) && text.ends_with("\"")) {
        const std::string_view values = text.substr(developerIDIdentifier.size());
        // A plain first value has no quote and unitPart begins with one, so the first match is the
        // only possible split. For com.a" and certificate leaf[subject.OU] = "T1" the position is
        // 5: com.a is tested alone, and the rest from there must be unitPart, T1 and a quote.
        const std::size_t at = values.find(unitPart);
        if (at == std::string_view::npos) return false;
        return isPlainValue(values.substr(0, at)) &&
               isValueBetween(values.substr(at), unitPart, "\"");
    }
    return false;
}

}  // namespace

std::optional<CompiledRequirement> CompiledRequirement::compile(std::string_view text) {
    const auto tokens = lex(text);
    if (!tokens) return std::nullopt;
    // A lone identifier "a" would parse, yet it is not a known form and so gets a null tree.
    if (!isKnownForm(text)) return CompiledRequirement(std::string(text), nullptr);
    auto root = Parser(*tokens).parseAll();
    std::shared_ptr<const Node> shared;
    // A failed parse leaves the pointer null, the same state as an unknown form. The tree is const
    // and shared, so copies of a CompiledRequirement use one tree.
    if (root) shared = std::make_shared<const Node>(std::move(*root));
    return CompiledRequirement(std::string(text), std::move(shared));
}

RequirementVerdict CompiledRequirement::evaluate(const SignatureFacts& facts) const {
    // Has to precede holds(), which needs a tree to walk.
    if (!root_) return RequirementVerdict::cannotTell;
    return holds(*root_, facts) ? RequirementVerdict::met : RequirementVerdict::notMet;
}

}  // namespace tarnu
