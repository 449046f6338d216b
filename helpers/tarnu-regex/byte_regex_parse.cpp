// The parser and the checks of one pattern.
#include <cctype>

#include "helpers/tarnu-regex/byte_regex.h"

namespace tarnu::regex {

// The switch has no default, so a compiler that checks enum switches can point at a new Reason
// that lacks a word. A value outside the enumerators falls through to the last return and reads as
// "parse".
std::string_view reasonWord(Reason reason) {
    switch (reason) {
        case Reason::tooManyPatterns: return "too-many-patterns";
        case Reason::aggregateTooLong: return "aggregate-too-long";
        case Reason::setTooBig: return "set-too-big";
        case Reason::patternTooLong: return "pattern-too-long";
        case Reason::nonAscii: return "non-ascii";
        case Reason::nestLimit: return "nest-limit";
        case Reason::parse: return "parse";
        case Reason::unicodeFlag: return "unicode-flag";
        case Reason::xFlag: return "x-flag";
        case Reason::unicodeClass: return "unicode-class";
        case Reason::captureGroup: return "capture-group";
        case Reason::repetitionTooLarge: return "repetition-too-large";
        case Reason::matchesEmpty: return "matches-empty";
        case Reason::nfaTooBig: return "nfa-too-big";
    }
    return "parse";
}

namespace {

// Thrown by Parser::fail from any depth of the recursion and caught in parse(), so the parsing
// methods need no error returns. Half-built nodes are freed by their unique_ptr owners as the
// stack unwinds.
struct Failure {
    Reason reason;
};

// The flags in force at one point of the pattern. i folds literals and bracketed classes, m and R
// choose the form of ^ and $, s and R decide what the dot leaves out, and x makes concat skip
// blanks and comments. U and u are stored but shape no node; walk finds u through the group's
// flagItems instead. Groups work on a copy, which is what limits a flag to its group.
struct Flags {
    bool i = false, m = false, s = false, U = false, R = false, x = false, u = false;
};

// Expects a character that std::isxdigit has accepted; any other would give a meaningless number.
// For 'B' the lower case 'b' is 98, and 98 - 97 + 10 gives 11.
std::uint32_t hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    return static_cast<std::uint32_t>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

// The test against 128 comes first, so that bytes above ASCII are not word bytes even under a
// locale that calls some of them letters.
bool isWordByte(unsigned c) { return c < 128 && (std::isalnum(static_cast<int>(c)) || c == '_'); }

// Both ends are included. When lo is above hi the set stays empty, which bracket relies on: a
// range from 0x100 to 0x200 arrives here as range(256, 255) and adds no bytes.
ByteSet range(unsigned lo, unsigned hi) {
    ByteSet s;
    for (unsigned c = lo; c <= hi && c < 256; ++c) s.set(c);
    return s;
}

// Adds the other case of each ASCII letter present and leaves other bytes alone. The distance
// between the cases is 32: 'a' is 97 and 'A' is 65. Folding a folded set changes nothing, so
// nested classes may be folded again.
ByteSet foldCase(ByteSet s) {
    for (unsigned c = 'a'; c <= 'z'; ++c) {
        if (s.test(c) || s.test(c - 32)) {
            s.set(c);
            s.set(c - 32);
        }
    }
    return s;
}

ByteSet digitSet() { return range('0', '9'); }
ByteSet spaceSet() {
    ByteSet s;
    for (unsigned c : {' ', '\t', '\n', '\r', '\f', '\v'}) s.set(c);
    return s;
}
ByteSet wordSet() {
    ByteSet s;
    for (unsigned c = 0; c < 128; ++c)
        if (isWordByte(c)) s.set(c);
    return s;
}

// Covers ASCII only, so the positive classes hold no byte from 128 up. An unknown or empty name
// gives nullopt, which bracket turns into a parse failure.
std::optional<ByteSet> posixClass(std::string_view name) {
    ByteSet s;
    auto add = [&](int (*f)(int)) {
        for (unsigned c = 0; c < 128; ++c)
            if (f(static_cast<int>(c))) s.set(c);
    };
    if (name == "alnum") add([](int c) { return std::isalnum(c); });
    else if (name == "alpha") add([](int c) { return std::isalpha(c); });
    else if (name == "ascii") s = range(0, 127);
    else if (name == "blank") { s.set(' '); s.set('\t'); }
    else if (name == "cntrl") add([](int c) { return std::iscntrl(c); });
    else if (name == "digit") s = digitSet();
    else if (name == "graph") add([](int c) { return std::isgraph(c); });
    else if (name == "lower") add([](int c) { return std::islower(c); });
    else if (name == "print") add([](int c) { return std::isprint(c); });
    else if (name == "punct") add([](int c) { return std::ispunct(c); });
    else if (name == "space") s = spaceSet();
    else if (name == "upper") add([](int c) { return std::isupper(c); });
    else if (name == "word") s = wordSet();
    else if (name == "xdigit") add([](int c) { return std::isxdigit(c); });
    else return std::nullopt;
    return s;
}

// The new node has its flags and height at their defaults; callers set unicodeClass, wide and
// height afterwards where these apply.
std::unique_ptr<Node> makeSet(ByteSet bytes) {
    auto n = std::make_unique<Node>();
    n->kind = Node::Kind::set;
    n->bytes = bytes;
    return n;
}

// Recursive descent over one pattern, with pos_ as the only cursor. alternation calls concat,
// concat calls atom and repetition, and atom reaches group, which calls alternation again. Flags
// travel down by reference, so that a bare flag group can change them for what follows. Constructs
// that are refused later, such as captures and Unicode classes, are still parsed and marked on
// their nodes, because checkParsed picks the reason from the finished tree.
class Parser {
public:
    explicit Parser(std::string_view text) : t_(text) {}

    std::unique_ptr<Node> run() {
        Flags flags;
        auto root = alternation(flags, 0);
        // alternation returns only at the end of the text or at a ')' that no open group claims,
        // so leftover text here means an unmatched parenthesis.
        if (pos_ < t_.size()) fail(Reason::parse);  // a stray ')'
        return root;
    }

private:
    // Marked noreturn, so code after a call may rely on the tested condition, as flagList does
    // with its target pointer.
    [[noreturn]] void fail(Reason r) { throw Failure{r}; }
    bool atEnd() const { return pos_ >= t_.size(); }
    char peek() const { return t_[pos_]; }

    // Called only between the items of a concat, so under x the pattern "a +" repeats a, while
    // blanks inside brackets or counts are not skipped. A comment stops before its line feed, and
    // the next turn of the loop takes that. Patterns that switch x on are refused by walk, but
    // they must be read by these rules to get that far.
    void skipSpace(const Flags& f) {
        if (!f.x) return;
        while (!atEnd()) {
            if (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r' || peek() == '\f' ||
                peek() == '\v') {
                ++pos_;
            } else if (peek() == '#') {
                while (!atEnd() && peek() != '\n') ++pos_;
            } else {
                break;
            }
        }
    }

    // depth: the groups and classes open around this point.
    std::unique_ptr<Node> alternation(Flags& flags, std::size_t depth) {
        std::vector<std::unique_ptr<Node>> alts;
        // The same flags object goes to each branch in turn, so a change in one branch reaches the
        // later ones: in "a(?i)b|c" the c is folded too.
        alts.push_back(concat(flags, depth));
        while (!atEnd() && peek() == '|') {
            ++pos_;
            alts.push_back(concat(flags, depth));
        }
        // A single branch is returned as it is, so an alternation node has at least two children.
        if (alts.size() == 1) return std::move(alts[0]);
        auto n = std::make_unique<Node>();
        n->kind = Node::Kind::alternation;
        // Alternations and concatenations pass on the greatest height below them without adding a
        // level; only groups, brackets and repetitions add one.
        for (auto& a : alts) n->height = std::max(n->height, a->height);
        n->children = std::move(alts);
        return n;
    }

    std::unique_ptr<Node> concat(Flags& flags, std::size_t depth) {
        std::vector<std::unique_ptr<Node>> items;
        for (;;) {
            skipSpace(flags);
            // The stopping character is left for the caller: alternation takes '|', and group or
            // run deals with ')'.
            if (atEnd() || peek() == '|' || peek() == ')') break;
            const char c = peek();
            if (c == '*' || c == '+' || c == '?' || c == '{') {
                // An operator needs something to repeat. "*a", "a|*" and "(?i)*" fail here, the
                // last because a flags node stands for no text.
                if (items.empty() || items.back()->kind == Node::Kind::flags) fail(Reason::parse);
                // The operator binds to the last item only, so "ab*" repeats just b. A further
                // operator wraps the repetition just built, one level higher.
                items.back() = repetition(std::move(items.back()), depth);
                continue;
            }
            items.push_back(atom(flags, depth));
        }
        if (items.size() == 1) return std::move(items[0]);
        auto n = std::make_unique<Node>();
        // No items at all, as in "()" or after the bar in "a|", gives an empty node, which matches
        // without taking a byte.
        n->kind = items.empty() ? Node::Kind::empty : Node::Kind::concat;
        for (auto& a : items) n->height = std::max(n->height, a->height);
        n->children = std::move(items);
        return n;
    }

    // Returns -1 when there is no digit at the cursor, which repetition reads as a missing bound.
    // The cap is tested after each digit, so v stays far below the 64-bit limit however long the
    // digits run.
    std::int64_t number() {
        const std::size_t begin = pos_;
        std::int64_t v = 0;
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(peek()))) {
            v = v * 10 + (peek() - '0');
            if (v > 1'000'000'000) fail(Reason::parse);
            ++pos_;
        }
        if (pos_ == begin) return -1;
        return v;
    }

    // Wraps `child` in a repeat node, starting at the operator character. A max of -1 means no
    // upper bound. `counted` and `largestBound` are set for the brace form only, as the size check
    // in walk is meant for written bounds: "{2,5}" gives 5, "{2,}" gives 2.
    std::unique_ptr<Node> repetition(std::unique_ptr<Node> child, std::size_t depth) {
        auto n = std::make_unique<Node>();
        n->kind = Node::Kind::repeat;
        const char c = t_[pos_++];
        if (c == '*') { n->min = 0; n->max = -1; }
        else if (c == '+') { n->min = 1; n->max = -1; }
        else if (c == '?') { n->min = 0; n->max = 1; }
        else {
            n->counted = true;
            const std::int64_t lo = number();
            // The lower bound is required, so "{,3}" and "{}" are parse failures and a '{' is not
            // taken as a literal here.
            if (lo < 0) fail(Reason::parse);
            n->min = lo;
            n->largestBound = lo;
            if (!atEnd() && peek() == ',') {
                ++pos_;
                const std::int64_t hi = number();
                // In "{2,}" number() returns -1, which is already the mark for an unbounded
                // repetition.
                n->max = hi;
                if (hi >= 0) {
                    if (hi < lo) fail(Reason::parse);
                    n->largestBound = hi;
                }
            } else {
                n->max = lo;
            }
            if (atEnd() || peek() != '}') fail(Reason::parse);
            ++pos_;
        }
        // The lazy form (and the swapped greed of U) changes which match
        // is preferred, never whether a pattern matches: nothing to keep.
        if (!atEnd() && peek() == '?') ++pos_;
        n->height = child->height + 1;
        // Groups and brackets check the limit on the way down, but a repetition is only known once
        // its child is built. It therefore adds the child's height to the groups open around it.
        // Without this, a long run of operators on one item could build a tree too deep for the
        // recursive walks.
        if (depth + n->height > maxNesting) fail(Reason::nestLimit);
        n->children.push_back(std::move(child));
        return n;
    }

    // concat has already ruled out the end of the text, '|', ')' and the repetition operators, so
    // the character here starts an item. An unescaped ']' or '}' falls to the default case and is
    // a literal.
    std::unique_ptr<Node> atom(Flags& flags, std::size_t depth) {
        const char c = t_[pos_];
        switch (c) {
            case '(': return group(flags, depth);
            case '[': {
                ++pos_;
                bool unicode = false, wide = false;
                std::size_t height = 0;
                // `depth + 1` counts this bracket as open. The flags and the height come back
                // through the references, since bracket itself returns only the bytes.
                ByteSet s = bracket(flags, depth + 1, unicode, wide, height);
                auto n = makeSet(s);
                n->unicodeClass = unicode;
                n->wide = wide;
                n->height = height;
                return n;
            }
            case '.': {
                ++pos_;
                ByteSet s;
                // The dot starts as all 256 bytes, high ones included. Without s the line feed is
                // taken out, and under R the carriage return as well, so that the dot stops at
                // either half of a CRLF.
                s.set();
                if (!flags.s) {
                    s.reset('\n');
                    if (flags.R) s.reset('\r');
                }
                return makeSet(s);
            }
            case '^':
            case '$': {
                ++pos_;
                auto n = std::make_unique<Node>();
                n->kind = Node::Kind::assertion;
                // Without m the anchors mean the ends of the text and R has no effect on them;
                // with m, R chooses the forms that treat CRLF as one line end.
                if (c == '^') n->assertion = !flags.m ? Assertion::startText : flags.R ? Assertion::startLineCrlf : Assertion::startLine;
                else n->assertion = !flags.m ? Assertion::endText : flags.R ? Assertion::endLineCrlf : Assertion::endLine;
                return n;
            }
            case '\\': return escape(flags);
            default: {
                ++pos_;
                ByteSet s;
                s.set(static_cast<unsigned char>(c));
                // Folding puts both cases in one set, so a folded literal still costs a single
                // byte step in the automaton.
                return makeSet(flags.i ? foldCase(s) : s);
            }
        }
    }

    // Reads the letters after "(?" and stops before the ')' or ':' without taking it, since group
    // decides by that character. Letters after a '-' are switched off: "i-s" sets i and clears s.
    // Each letter is also recorded in `items` with its sign, because walk judges what was written
    // and not the flags that result.
    void flagList(std::vector<std::pair<char, bool>>& items, Flags& flags) {
        bool negated = false, any = false, dangling = false;
        std::string seen;
        for (;;) {
            if (atEnd()) fail(Reason::parse);
            const char c = peek();
            if (c == ')' || c == ':') break;
            ++pos_;
            if (c == '-') {
                // One '-' at most. `dangling` stays true until a letter follows, so "(?-)" and
                // "(?i-)" fail at the end.
                if (negated) fail(Reason::parse);
                negated = true;
                dangling = true;
                continue;
            }
            bool* target = nullptr;
            switch (c) {
                case 'i': target = &flags.i; break;
                case 'm': target = &flags.m; break;
                case 's': target = &flags.s; break;
                case 'U': target = &flags.U; break;
                case 'R': target = &flags.R; break;
                case 'x': target = &flags.x; break;
                case 'u': target = &flags.u; break;
                default: fail(Reason::parse);
            }
            // A letter may appear once in the whole list, on either side of the '-', so "(?i-i)"
            // fails like "(?ii)".
            if (seen.find(c) != std::string::npos) fail(Reason::parse);
            seen.push_back(c);
            *target = !negated;
            items.emplace_back(c, negated);
            any = true;
            dangling = false;
        }
        if (!any || dangling) fail(Reason::parse);
    }

    // Handles plain, named, non-capturing and flag groups, starting at '('. Plain and named groups
    // are marked as captures, which walk refuses later.
    std::unique_ptr<Node> group(Flags& flags, std::size_t depth) {
        ++pos_;
        if (depth + 1 > maxNesting) fail(Reason::nestLimit);
        auto n = std::make_unique<Node>();
        n->kind = Node::Kind::group;
        // A copy, so flags changed inside the parentheses end with them: in "(?:(?i)a)b" only the
        // a is folded.
        Flags inner = flags;
        if (!atEnd() && peek() == '?') {
            ++pos_;
            if (atEnd()) fail(Reason::parse);
            if (peek() == ':') {
                ++pos_;
            } else if (peek() == 'P' || peek() == '<') {
                if (peek() == 'P') {
                    ++pos_;
                    if (atEnd() || peek() != '<') fail(Reason::parse);
                }
                ++pos_;
                const std::size_t begin = pos_;
                // A name runs over word bytes, dots and square brackets and must end in '>'. An
                // empty name, or one that starts with a digit, is a parse failure.
                while (!atEnd() && (isWordByte(static_cast<unsigned char>(peek())) || peek() == '.' || peek() == '[' ||
                                    peek() == ']'))
                    ++pos_;
                if (pos_ == begin || atEnd() || peek() != '>' || std::isdigit(static_cast<unsigned char>(t_[begin])))
                    fail(Reason::parse);
                ++pos_;
                n->capture = true;
            } else {
                flagList(n->flagItems, inner);
                // peek() needs no test for the end here, as flagList returns only when it stands
                // on ')' or ':'.
                if (peek() == ')') {
                    // Flags for the rest of the enclosing group.
                    ++pos_;
                    n->kind = Node::Kind::flags;
                    // Writing through the reference is what carries "(?i)" on to the items after
                    // it. The node has no child, so code that follows children[0] must treat the
                    // flags kind apart from the group kind.
                    flags = inner;
                    return n;
                }
                ++pos_;  // ':'
            }
        } else {
            n->capture = true;
        }
        // An empty body is allowed and gives an empty node, so a node of the group kind has
        // exactly one child.
        auto child = alternation(inner, depth + 1);
        if (atEnd() || peek() != ')') fail(Reason::parse);
        ++pos_;
        n->height = child->height + 1;
        n->children.push_back(std::move(child));
        return n;
    }

    // Fails on fewer than `count` digits. For the two digits of "\x41" the value is 4 * 16 + 1 =
    // 65.
    std::uint32_t hexDigits(std::size_t count) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < count; ++k) {
            if (atEnd() || !std::isxdigit(static_cast<unsigned char>(peek()))) fail(Reason::parse);
            v = v * 16 + hexValue(peek());
            ++pos_;
        }
        return v;
    }

    // After "\x": two digits or a braced code point.
    std::uint32_t hexEscape() {
        if (!atEnd() && peek() == '{') {
            ++pos_;
            std::uint32_t v = 0;
            std::size_t digits = 0;
            while (!atEnd() && peek() != '}') {
                // Eight hex digits are just what 32 bits hold, so v cannot wrap before it is
                // compared with 0x10FFFF.
                if (!std::isxdigit(static_cast<unsigned char>(peek())) || ++digits > 8) fail(Reason::parse);
                v = v * 16 + hexValue(peek());
                ++pos_;
            }
            // Refuses a missing '}', empty braces and values beyond the last Unicode code point. A
            // value above 0xFF passes, and the caller marks it as wide.
            if (atEnd() || digits == 0 || v > 0x10FFFF) fail(Reason::parse);
            ++pos_;
            return v;
        }
        return hexDigits(2);
    }

    // Skips "\pL" or "\p{...}" without checking the name, since walk refuses each such class. The
    // last step takes either the single letter or the closing brace.
    void unicodeProperty() {
        if (atEnd()) fail(Reason::parse);
        if (peek() == '{') {
            while (!atEnd() && peek() != '}') ++pos_;
            if (atEnd()) fail(Reason::parse);
        }
        ++pos_;
    }

    // One escape that stands for bytes (literal or class) or nothing. Sets
    // `code` to the code point of a literal.
    enum class EscapeKind { bytes, literal, property, assertion };
    // Starts on the backslash and fills only the output that belongs to the returned kind: `out`
    // for bytes, `code` for a literal, `assertion` for an assertion. The other outputs keep what
    // the caller put there.
    EscapeKind classEscape(ByteSet& out, std::uint32_t& code, Assertion& assertion, bool inClass) {
        ++pos_;  // '\'
        if (atEnd()) fail(Reason::parse);
        const char c = t_[pos_++];
        switch (c) {
            case 'a': code = 7; return EscapeKind::literal;
            case 'f': code = 12; return EscapeKind::literal;
            case 't': code = 9; return EscapeKind::literal;
            case 'n': code = 10; return EscapeKind::literal;
            case 'r': code = 13; return EscapeKind::literal;
            case 'v': code = 11; return EscapeKind::literal;
            case 'x': code = hexEscape(); return EscapeKind::literal;
            case 'd': out = digitSet(); return EscapeKind::bytes;
            // The complement is taken over all 256 bytes, so \D, \S and \W also match the bytes
            // from 128 up.
            case 'D': out = ~digitSet(); return EscapeKind::bytes;
            case 's': out = spaceSet(); return EscapeKind::bytes;
            case 'S': out = ~spaceSet(); return EscapeKind::bytes;
            case 'w': out = wordSet(); return EscapeKind::bytes;
            case 'W': out = ~wordSet(); return EscapeKind::bytes;
            case 'p':
            case 'P': unicodeProperty(); return EscapeKind::property;
            case 'A': case 'z': case 'b': case 'B':
                // A position test has no meaning as a member of a set, so \b and its kin are
                // refused between brackets.
                if (inClass) fail(Reason::parse);
                assertion = c == 'A' ? Assertion::startText : c == 'z' ? Assertion::endText
                          : c == 'b' ? Assertion::wordBoundary : Assertion::notWordBoundary;
                return EscapeKind::assertion;
            default:
                if (std::isalnum(static_cast<unsigned char>(c))) fail(Reason::parse);  // octal and the unknown
                code = static_cast<unsigned char>(c);
                return EscapeKind::literal;
        }
    }

    std::unique_ptr<Node> escape(const Flags& flags) {
        ByteSet s;
        std::uint32_t code = 0;
        Assertion a = Assertion::startText;
        switch (classEscape(s, code, a, false)) {
            case EscapeKind::bytes: return makeSet(s);
            case EscapeKind::literal: {
                auto n = makeSet({});
                // A code point above 0xFF has no single byte. The set stays empty and `wide` makes
                // translates refuse the pattern, so the empty set is not taken for a class that
                // cannot match.
                if (code > 0xFF) n->wide = true;
                else n->bytes.set(code);
                if (flags.i) n->bytes = foldCase(n->bytes);
                return n;
            }
            case EscapeKind::property: {
                auto n = makeSet({});
                n->unicodeClass = true;
                return n;
            }
            case EscapeKind::assertion: {
                auto n = std::make_unique<Node>();
                n->kind = Node::Kind::assertion;
                n->assertion = a;
                return n;
            }
        }
        // The switch returns for each kind; this call ends the function for the compiler, as fail
        // does not return.
        fail(Reason::parse);
    }

    // A bracketed class after its '['; `height` the nesting of brackets.
    ByteSet bracket(const Flags& flags, std::size_t depth, bool& unicode, bool& wide, std::size_t& height) {
        if (depth > maxNesting) fail(Reason::nestLimit);
        height = 1;
        bool negate = false;
        if (!atEnd() && peek() == '^') {
            ++pos_;
            negate = true;
        }
        ByteSet result;
        bool first = true;
        enum class Op { none, intersect, subtract, symmetric } op = Op::none;
        ByteSet acc;
        auto combine = [&]() {
            // Folding comes before the operator and before the final negation. Under i, "[^a]"
            // must exclude A as well; folding after the negation would find A in the set and bring
            // a back.
            ByteSet u = flags.i ? foldCase(acc) : acc;
            switch (op) {
                case Op::none: result = u; break;
                case Op::intersect: result &= u; break;
                case Op::subtract: result &= ~u; break;
                case Op::symmetric: result ^= u; break;
            }
            acc.reset();
        };
        bool itemsInOperand = false;
        for (;;) {
            if (atEnd()) fail(Reason::parse);
            const char c = peek();
            // A ']' directly after "[" or "[^" is a literal, so "[]a]" holds ']' and 'a'. After
            // any item or operator it closes the class.
            if (c == ']' && !(first && op == Op::none)) {
                ++pos_;
                break;
            }
            if (pos_ + 1 < t_.size() && ((c == '&' && t_[pos_ + 1] == '&') || (c == '-' && t_[pos_ + 1] == '-') ||
                                         (c == '~' && t_[pos_ + 1] == '~'))) {
                // An operator needs a left operand, so "[&&a]" fails.
                if (!itemsInOperand && op == Op::none && first) fail(Reason::parse);
                pos_ += 2;
                combine();
                op = c == '&' ? Op::intersect : c == '-' ? Op::subtract : Op::symmetric;
                itemsInOperand = false;
                first = false;
                continue;
            }
            first = false;
            itemsInOperand = true;
            if (c == '[') {
                if (pos_ + 1 < t_.size() && t_[pos_ + 1] == ':') {
                    const auto close = t_.find(":]", pos_ + 2);
                    // With no ":]" further on, the "[:" is read as a nested class whose first
                    // member is ':'.
                    if (close != std::string_view::npos) {
                        std::string_view name = t_.substr(pos_ + 2, close - pos_ - 2);
                        bool neg = false;
                        if (!name.empty() && name[0] == '^') {
                            neg = true;
                            name.remove_prefix(1);
                        }
                        auto s = posixClass(name);
                        if (!s) fail(Reason::parse);
                        // "[:^digit:]" is complemented over all 256 bytes, like \D, and not just
                        // over ASCII.
                        acc |= neg ? ~*s : *s;
                        pos_ = close + 2;
                        continue;
                    }
                }
                ++pos_;
                std::size_t inner = 0;
                acc |= bracket(flags, depth + 1, unicode, wide, inner);
                // Nested brackets count one level each, so "[a[b]]" has height 2 and a repetition
                // around it is measured from there.
                height = std::max(height, inner + 1);
                continue;
            }
            // One item, perhaps the start of a range.
            auto single = [&](std::uint32_t& code) -> bool {  // true: a literal in `code`
                if (peek() == '\\') {
                    ByteSet s;
                    Assertion a;
                    switch (classEscape(s, code, a, true)) {
                        case EscapeKind::literal: return true;
                        case EscapeKind::bytes: acc |= s; return false;
                        case EscapeKind::property: unicode = true; return false;
                        case EscapeKind::assertion: fail(Reason::parse);
                    }
                }
                code = static_cast<unsigned char>(t_[pos_++]);
                return true;
            };
            std::uint32_t lo = 0;
            if (!single(lo)) continue;
            // A '-' before ']' is left to be read as a literal, as in "[a-]", and one before
            // another '-' is left for the subtraction operator, as in "[a--b]".
            if (pos_ + 1 < t_.size() && peek() == '-' && t_[pos_ + 1] != ']' && t_[pos_ + 1] != '-') {
                ++pos_;
                std::uint32_t hi = 0;
                if (!single(hi)) fail(Reason::parse);
                if (hi < lo) fail(Reason::parse);
                if (hi > 0xFF) wide = true;
                // The part of the range that fits in a byte is still added, but `wide` already
                // dooms the pattern in translates.
                acc |= range(lo, std::min<std::uint32_t>(hi, 0xFF));
            } else {
                if (lo > 0xFF) wide = true;
                else acc.set(lo);
            }
        }
        // The last operator needs a right operand, so "[a&&]" fails.
        if (op != Op::none && !itemsInOperand) fail(Reason::parse);
        combine();
        // Negation covers the result of all operators: "[^a-z&&b]" is every byte but b.
        return negate ? ~result : result;
    }

    std::string_view t_;
    std::size_t pos_ = 0;
};

// The walk of the checks: each node before its children, children left to
// right; the first offending node decides.
std::optional<Reason> walk(const Node& n) {
    if (n.kind == Node::Kind::group || n.kind == Node::Kind::flags) {
        for (const auto& [letter, negated] : n.flagItems) {
            // Only switching a flag on is refused; "(?-u)" passes.
            if (negated) continue;
            if (letter == 'u') return Reason::unicodeFlag;
            if (letter == 'x') return Reason::xFlag;
        }
    }
    if (n.kind == Node::Kind::set && n.unicodeClass) return Reason::unicodeClass;
    if (n.kind == Node::Kind::repeat && n.counted && n.largestBound > maxRepetition) return Reason::repetitionTooLarge;
    if (n.kind == Node::Kind::group && n.capture) return Reason::captureGroup;
    for (const auto& c : n.children)
        if (auto r = walk(*c)) return r;
    return std::nullopt;
}

// Looks for literals and ranges beyond 0xFF. It is a pass of its own so that a reason from
// anywhere in the tree wins over the plain "parse" that this one leads to.
bool translates(const Node& n) {
    if (n.kind == Node::Kind::set && n.wide) return false;
    for (const auto& c : n.children)
        if (!translates(*c)) return false;
    return true;
}

// The shortest match, or absent when the expression can never match.
std::optional<std::int64_t> shortest(const Node& n) {
    switch (n.kind) {
        case Node::Kind::empty:
        case Node::Kind::flags:
        case Node::Kind::assertion: return 0;
        case Node::Kind::set:
            // An empty set, such as "[a&&b]", can take no byte, so whatever requires it cannot
            // match.
            if (n.bytes.none()) return std::nullopt;
            return 1;
        case Node::Kind::group: return shortest(*n.children[0]);
        case Node::Kind::concat: {
            std::int64_t sum = 0;
            for (const auto& c : n.children) {
                auto s = shortest(*c);
                if (!s) return std::nullopt;
                // Sums are capped at one billion. Only zero, non-zero and absent matter to
                // checkParsed, and the cap rules out overflow.
                sum = std::min<std::int64_t>(sum + *s, 1'000'000'000);
            }
            return sum;
        }
        case Node::Kind::alternation: {
            std::optional<std::int64_t> best;
            for (const auto& c : n.children)
                if (auto s = shortest(*c); s && (!best || *s < *best)) best = s;
            return best;
        }
        case Node::Kind::repeat: {
            // Zero rounds are allowed, so the child is not asked: "[a&&b]*" has length 0 although
            // its child can never match.
            if (n.min == 0) return 0;
            auto s = shortest(*n.children[0]);
            if (!s) return std::nullopt;
            // Both factors are at most one billion, so the product fits in 64 bits before it is
            // capped. "(?:ab|c){3}" gives 1 * 3 = 3.
            return std::min<std::int64_t>(*s * n.min, 1'000'000'000);
        }
    }
    return std::nullopt;
}

}  // namespace

// On failure `root` stays null and `failure` is set, so callers must look at `failure` before
// using the tree.
ParseOutcome parse(std::string_view text) {
    ParseOutcome out;
    try {
        out.root = Parser(text).run();
    } catch (const Failure& f) {
        out.failure = f.reason;
    }
    return out;
}

// The order decides which reason is given, and it puts the cheap tree walks before the trial build
// of the automaton. A pattern that can never match has no shortest length and passes, while "^$"
// and "a*" are refused because their length is 0.
std::optional<Reason> checkParsed(const Node& root) {
    if (auto r = walk(root)) return r;
    if (!translates(root)) return Reason::parse;
    if (auto s = shortest(root); s && *s == 0) return Reason::matchesEmpty;
    if (!compileNfa({&root}, patternAutomatonLimit)) return Reason::nfaTooBig;
    return std::nullopt;
}

}  // namespace tarnu::regex
