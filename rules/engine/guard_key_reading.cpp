/*
 * Tells whether zsh text could bind or remove a guarded key, by imitating how zsh splits lines
 * into words. explore reads from the start of the text and from later places where a line may
 * begin; LineReader turns one line into its examined commands and the inner texts zsh would run;
 * judgeLine checks these and sends inner texts back to explore through readNested. One ReadWork
 * serves the whole call and carries the memo, the shared reading cap and the limited flag, which
 * is never cleared once set. The two entry points differ in how they report a limited reading.
 */
#include "rules/engine/guard_key_reading.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/unicode.h"
#include "rules/engine/bindkey_rebinding.h"

namespace tarnu::RuleBook {
namespace {

// zsh reads a command line scalar by scalar: a combining mark after a quote
// does not make the quote an ordinary letter, so the reading works on
// scalars, and every position, count and budget below is in scalars.
using Text = std::u32string;

// Nested texts are read down to this depth.
constexpr int kMaxNestedDepth = 3;

struct ReadWork {
    std::int64_t steps = 0;  // counted, never limited
    // Set when something could not be followed or a budget ran out. A search that then finds no
    // binding must not be reported as clear.
    bool limited = false;
    std::unordered_map<std::string, bool> known;  // memo of nested texts
    // Characters read by all explorations of the call, nested ones included,
    // and their cap: each exploration has a budget of its own, and nested
    // texts taken from many guessed starts could otherwise multiply it.
    std::int64_t readInAll = 0;
    // Has to be set by workFor: left at 0, it would stop the exploration after the first reading
    // that consumed anything.
    std::int64_t readCap = 0;
};

// The cap of one call: this many times the text's length, plus a constant.
constexpr std::int64_t kOverallReadFactor = 16;
constexpr std::int64_t kOverallReadSlack = 65536;

// One line's reading. Reused from state to state of one exploration, so its
// buffers keep their capacity.
struct LineReading {
    // The examined simple commands (bindkey, eval, emulate, trap), each
    // from its command word on, with leading prefix words and assignments
    // left out; command k spans the words from commandEnds[k - 1] (0 for
    // the first) to commandEnds[k].
    std::vector<std::string> words;
    std::vector<std::size_t> commandEnds;
    std::vector<std::string> hereStrings;
    // Texts zsh runs that sit inside a word: command substitutions inside
    // double quotes and process substitutions.
    std::vector<std::string> substitutions;
    // Start of the following line; it has a meaning only while atEnd is false.
    std::size_t next = 0;
    bool atEnd = false;
    // Positions just after a newline that the reading took as part of a quote, a substitution or a
    // continued line. explore tries them as line starts as well, so that a command standing there
    // is judged too.
    std::vector<std::size_t> breaks;
    // Where the reading ended. Its distance from the start is what explore charges to the budgets.
    std::size_t stop = 0;

    void clear() {
        words.clear();
        commandEnds.clear();
        hereStrings.clear();
        substitutions.clear();
        breaks.clear();
        next = stop = 0;
        atEnd = false;
    }
};

bool isBlank(char32_t c) { return c == ' ' || c == '\t'; }

// Characters that end a simple command when unquoted. Braces and backticks count even in the
// middle of a word: in a{bindkey the brace ends the command "a", and bindkey becomes a command
// word.
bool isSeparator(char32_t c) {
    switch (c) {
        case ';': case '&': case '|': case '(': case ')': case '{': case '}': case '`': case '\n': return true;
        default: return false;
    }
}

// Characters that can make up one redirection operator, so that runs such as >&, >|, >! and <<<
// are taken whole.
bool isRedirectionChar(char32_t c) { return c == '<' || c == '>' || c == '&' || c == '|' || c == '!'; }

int digitValue(char32_t c, int radix) {
    int v = -1;
    if (c >= '0' && c <= '9') v = static_cast<int>(c - '0');
    else if (c >= 'a' && c <= 'f') v = static_cast<int>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = static_cast<int>(c - 'A' + 10);
    // '8' is a digit in radix 16 but gives -1 in radix 8, which is how an octal escape finds its
    // end.
    return v < radix ? v : -1;
}

// Words that may come before a command word without being one. After any of them the search goes
// on, so in "then noglob bindkey" the command is bindkey.
const std::unordered_set<std::string>& prefixWords() {
    static const std::unordered_set<std::string> words = {
        "noglob", "nocorrect", "builtin", "command", "exec", "-", "time", "!",
        "if", "then", "else", "elif", "while", "until", "do",
    };
    return words;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts name=, name+= and name[subscript]= forms. For a[1]+=x the name part is "a[1]+"; the plus
// sign goes first, then everything from the bracket, which leaves "a". The order matters, because
// the bracket is only seen at the end once the plus sign is gone. An empty name or one that starts
// with a digit is no assignment.
bool isAssignment(const std::string& w) {
    const auto eq = w.find('=');
    if (eq == std::string::npos) return false;
    std::string name = w.substr(0, eq);
    if (name.ends_with('+')) name.pop_back();
    if (name.ends_with(']')) {
        if (const auto open = name.find('['); open != std::string::npos) name.erase(open);
    }
    if (name.empty() || isAsciiDigit(name.front())) return false;
    for (char c : name)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '_') return false;
    return true;
}

// The commands whose reading matters; all others are not kept.
bool isExamined(const std::string& word) {
    return word == "bindkey" || word == "eval" || word == "emulate" || word == "trap";
}

// Reads one line into `out`. Quote, word and command state are set up at construction and not
// reset by read, so each reading needs a new object. With `single` the reading ends at the first
// newline, whatever quote or substitution is open; without it such a newline belongs to the line
// and is noted in `breaks`.
class LineReader {
public:
    LineReader(const Text& text, bool comments, bool single, ReadWork& work, LineReading& out)
        : t_(text), n_(text.size()), comments_(comments), single_(single), work_(work), out_(out) {
        out_.clear();
    }

    // Goes on until an unquoted newline or the end of the text. An open quote is handled first,
    // because inside it blanks, separators and redirections are plain characters; the code after
    // the switch sees unquoted text only.
    void read(std::size_t start) {
        std::size_t i = start;
        while (i < n_) {
            const char32_t c = t_[i];
            ++work_.steps;
            if (single_ && c == '\n') return finishAtEnd(i);
            if (quote_ != Quote::none && c == '\n') {
                out_.breaks.push_back(i + 1);
                add(c);
                ++i;
                continue;
            }
            switch (quote_) {
                case Quote::single:
                    if (c == '\'') quote_ = Quote::none;
                    else add(c);
                    ++i;
                    continue;
                case Quote::ansi:
                    if (c == '\'') {
                        quote_ = Quote::none;
                        ++i;
                    } else if (c == '\\' && i + 1 < n_) {
                        if (single_ && t_[i + 1] == '\n') return finishAtEnd(i + 1);
                        i = ansiEscape(i + 1);
                    } else {
                        add(c);
                        ++i;
                    }
                    continue;
                case Quote::dbl:
                    if (c == '\\' && i + 1 < n_) {
                        const char32_t e = t_[i + 1];
                        if (e == '\n') {
                            if (single_) return finishAtEnd(i + 1);
                            out_.breaks.push_back(i + 2);
                        } else if (e == '$' || e == '`' || e == '"' || e == '\\') {
                            add(e);
                        } else {
                            add(c);
                            add(e);
                        }
                        quoted_ = true;
                        i += 2;
                    } else if (c == '"') {
                        quote_ = Quote::none;
                        // quoted_ stays true after the closing quote, so that "" still counts as a
                        // word, though an empty one.
                        ++i;
                    } else if (c == '`' || (c == '$' && i + 1 < n_ && (t_[i + 1] == '(' || t_[i + 1] == '{'))) {
                        i = substitution(i);
                    } else {
                        add(c);
                        ++i;
                    }
                    continue;
                case Quote::none: break;
            }

            if (c == '\\') {
                if (i + 1 >= n_) {
                    add(c);
                    ++i;
                    continue;
                }
                const char32_t e = t_[i + 1];
                if (e == '\n') {
                    // A continued line: zsh removes both characters.
                    if (single_) return finishAtEnd(i + 1);
                    out_.breaks.push_back(i + 2);
                } else {
                    add(e);
                    // An escaped character marks the word as quoted: \2 before > is then an
                    // argument, not a descriptor number.
                    quoted_ = true;
                }
                i += 2;
                continue;
            }
            if (c == '$' && i + 1 < n_ && t_[i + 1] == '\'') {
                quote_ = Quote::ansi;
                quoted_ = true;
                i += 2;
                continue;
            }
            if (c == '\'' || c == '"') {
                quote_ = c == '\'' ? Quote::single : Quote::dbl;
                quoted_ = true;
                ++i;
                continue;
            }
            // The loop stops in front of the newline, which then ends the command in the usual
            // way.
            if (comments_ && c == '#' && word_.empty() && !quoted_ && startsComment(i)) {
                while (i < n_ && t_[i] != '\n') {
                    ++i;
                    ++work_.steps;
                }
                continue;
            }
            if ((c == '<' || c == '>') && word_.empty() && !quoted_ && i + 1 < n_ && t_[i + 1] == '(') {
                i = processSubstitution(i);
                // Stands in for the path zsh would put here, so the command keeps its number of
                // words. Only the inner text, saved by processSubstitution, is judged.
                word_ = "/dev/fd/0";
                quoted_ = true;
                continue;
            }
            // &> is left to the redirection code below. Without that exception its & would end the
            // command, and the words after the file name would start a new one.
            if (isSeparator(c) && !(c == '&' && i + 1 < n_ && t_[i + 1] == '>')) {
                endCommand();
                if (c == '\n') {
                    out_.next = i + 1;
                    out_.atEnd = false;
                    out_.stop = i + 1;
                    return;
                }
                // A redirection without a target ends with its command; the next command's first
                // word must not be swallowed as a file name.
                target_ = hereString_ = false;
                ++i;
                continue;
            }
            if (c == '<' || c == '>' || c == '&') {
                if (pending()) {
                    // Unquoted digits right before the operator are a descriptor number, not an
                    // argument. In "bindkey ^M x 2>/dev/null" the 2 is dropped here and /dev/null
                    // becomes the target, which leaves ^M and x.
                    if (!quoted_ && isAllDigits(word_)) word_.clear();
                    else endWord();
                }
                std::size_t j = i;
                while (j < n_ && isRedirectionChar(t_[j])) ++j;
                target_ = true;
                // Exactly three characters: only then is the next word a here-string, whose text
                // is kept for a nested reading. Other targets are dropped by endWord.
                hereString_ = j - i == 3 && t_.compare(i, 3, U"<<<") == 0;
                i = j;
                continue;
            }
            if (isBlank(c)) {
                // Blanks between an operator and its target leave the flags alone, so "> file"
                // works like ">file"; they are cleared once a word has ended.
                if (pending()) {
                    endWord();
                    target_ = hereString_ = false;
                }
                ++i;
                continue;
            }
            add(c);
            ++i;
        }
        // A quote still open at the end of the text does not lose its word: what was gathered is
        // kept as the last argument.
        endCommand();
        out_.atEnd = true;
        out_.stop = n_;
    }

private:
    enum class Quote { none, single, dbl, ansi };
    enum class CommandState { seeking, skippingOne, keeping, ignoring };
    // Constructs that can be open inside a substitution. substitution keeps a stack of them, as
    // each has its own closer and its own rules for quotes.
    enum class Context { dquote, squote, ansi, backtick, paren, dollarParen, plainBrace, paramBrace };

    // Words are built as UTF-8, the form rebindsGuardKey and the nested readings take, although
    // the line is read scalar by scalar.
    void add(char32_t c) {
        if (c < 0x80) word_.push_back(static_cast<char>(c));
        else unicode::appendUtf8(word_, c);
    }

    static bool isAllDigits(const std::string& w) {
        if (w.empty()) return false;
        for (char32_t c : w)
            if (c < '0' || c > '9') return false;
        return true;
    }

    // Whether a word has begun. The text alone cannot tell, since a quoted word may be empty.
    bool pending() const { return !word_.empty() || quoted_; }

    // Looks at the character itself, since an empty word is not enough: after > or } the word is
    // empty too, but # does not start a comment there. A reading that begins after a newline finds
    // that newline here.
    bool startsComment(std::size_t i) const {
        if (i == 0) return true;
        const char32_t p = t_[i - 1];
        return isBlank(p) || p == ';' || p == '&' || p == '|' || p == '(' || p == ')' || p == '\n';
    }

    // Sends the finished word where it belongs: here-string text is kept, other redirection
    // targets are dropped, and the rest go to the command.
    void endWord() {
        if (!pending()) return;
        if (hereString_) out_.hereStrings.push_back(word_);
        else if (!target_) commandWord();
        word_.clear();
        quoted_ = false;
    }

    // One word of the current simple command. Prefix words, assignments and
    // "repeat"/"sched" with their count are skipped before the command word;
    // only the words of an examined command are kept.
    void commandWord() {
        ++work_.steps;
        // For "repeat 3 bindkey ^M x": repeat leads to skippingOne, 3 leads back to seeking,
        // bindkey starts keeping, and ^M and x are stored after it.
        switch (command_) {
            case CommandState::seeking:
                if (prefixWords().contains(word_) || isAssignment(word_)) return;
                if (word_ == "repeat" || word_ == "sched") {
                    command_ = CommandState::skippingOne;
                } else if (isExamined(word_)) {
                    command_ = CommandState::keeping;
                    out_.words.push_back(word_);
                } else {
                    command_ = CommandState::ignoring;
                }
                return;
            case CommandState::skippingOne: command_ = CommandState::seeking; return;
            case CommandState::keeping: out_.words.push_back(word_); return;
            case CommandState::ignoring: return;
        }
    }

    void endCommand() {
        // The last word must be stored before the count is taken, or it would fall into the next
        // command's span.
        endWord();
        if (command_ == CommandState::keeping) out_.commandEnds.push_back(out_.words.size());
        command_ = CommandState::seeking;
    }

    // Ends a single reading at the newline `at`. atEnd is set even when more text follows, so
    // explore does not continue from here.
    void finishAtEnd(std::size_t at) {
        endCommand();
        out_.atEnd = true;
        out_.stop = at;
    }

    void addScalar(std::uint32_t value) {
        // Surrogates and values above 0x10FFFF have no UTF-8 form and become the replacement
        // character.
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = unicode::kReplacement;
        add(static_cast<char32_t>(value));
    }

    // Decodes the escape whose letter is at `i` inside $'...'; returns the
    // position after it.
    std::size_t ansiEscape(std::size_t i) {
        const char32_t e = t_[i];
        ++i;
        // Reads up to maxDigits digits on top of `value` and leaves `i` after them. With no digit
        // at all the value goes in as it is, so \x alone gives a NUL. Eight hexadecimal digits
        // just fit the 32 bits.
        auto number = [&](int radix, int maxDigits, std::uint32_t value) {
            for (int k = 0; k < maxDigits && i < n_ && digitValue(t_[i], radix) >= 0; ++k, ++i)
                value = value * static_cast<std::uint32_t>(radix) + static_cast<std::uint32_t>(digitValue(t_[i], radix));
            addScalar(value);
        };
        switch (e) {
            case 'x': number(16, 2, 0); break;
            case 'u': number(16, 4, 0); break;
            case 'U': number(16, 8, 0); break;
            case 'n': add(U'\n'); break;
            case 't': add(U'\t'); break;
            case 'r': add(U'\r'); break;
            case 'e':
            case 'E': add(U'\x1B'); break;
            default:
                // The first octal digit is `e` itself, so two more may follow: \015 goes 0, 1, 1 *
                // 8 + 5 = 13, a carriage return.
                if (e >= '0' && e <= '7') number(8, 2, static_cast<std::uint32_t>(e - '0'));
                else add(e);
        }
        return i;
    }

    // Skips "<(" or ">(" to its matching ")" and keeps the inner text for a
    // nested reading; returns the position after it.
    std::size_t processSubstitution(std::size_t i) {
        const std::size_t innerStart = i + 2;
        std::size_t j = innerStart;
        int depth = 1;
        Quote q = Quote::none;
        // Counts parentheses outside quotes, so a ")" in a quoted string does not close the
        // substitution. If the text ends first, this stays npos and nothing is kept for a nested
        // reading.
        std::size_t innerEnd = Text::npos;  // set once the closer is met
        while (j < n_) {
            const char32_t c = t_[j];
            ++work_.steps;
            if (c == '\n') {
                if (single_) break;
                out_.breaks.push_back(j + 1);
                ++j;
                continue;
            }
            if (q == Quote::single) {
                if (c == '\'') q = Quote::none;
                ++j;
                continue;
            }
            if (c == '\\' && q != Quote::single) {
                if (j + 1 < n_ && t_[j + 1] == '\n') {
                    if (single_) {
                        // Leaves `j` on the newline, so that read meets it next and ends the
                        // single reading there.
                        j = j + 1;
                        break;
                    }
                    out_.breaks.push_back(j + 2);
                }
                // May step past the end when the backslash is the last character; the clamp after
                // the loop corrects it.
                j += 2;
                continue;
            }
            if (q == Quote::ansi) {
                if (c == '\'') q = Quote::none;
                ++j;
                continue;
            }
            if (q == Quote::dbl) {
                if (c == '"') q = Quote::none;
                ++j;
                continue;
            }
            if (c == '$' && j + 1 < n_ && t_[j + 1] == '\'') {
                q = Quote::ansi;
                j += 2;
                continue;
            }
            if (c == '\'') q = Quote::single;
            else if (c == '"') q = Quote::dbl;
            else if (c == '(') ++depth;
            else if (c == ')' && --depth == 0) {
                innerEnd = j;
                ++j;
                break;
            }
            ++j;
        }
        if (j > n_) j = n_;
        // zsh runs no text of a substitution left open.
        if (innerEnd != Text::npos) out_.substitutions.push_back(unicode::utf8(t_.substr(innerStart, innerEnd - innerStart)));
        return j;
    }

    // Used to tell a comment sign or a "case" at the start of a command from the same characters
    // inside a word or among arguments.
    bool commandStartBefore(std::size_t j, std::size_t openerEnd) const {
        // Skips blanks backwards; a command starts after the opener or a separator.
        std::size_t k = j;
        while (k > openerEnd && isBlank(t_[k - 1])) --k;
        if (k == openerEnd) return true;
        const char32_t p = t_[k - 1];
        return p == ';' || p == '&' || p == '|' || p == '(' || p == '\n';
    }

    // A backtick, "$(" or "${" inside double quotes, at `i`: finds its end,
    // adds the whole substitution to the word unchanged and keeps the inner
    // text of a command substitution for a nested reading.
    std::size_t substitution(std::size_t i) {
        std::vector<std::pair<Context, std::size_t>> stack;  // context and where its text starts
        std::size_t j;
        if (t_[i] == '`') {
            stack.push_back({Context::backtick, i + 1});
            j = i + 1;
        } else if (t_[i + 1] == '(') {
            stack.push_back({Context::dollarParen, i + 2});
            j = i + 2;
        } else {
            stack.push_back({Context::paramBrace, i + 2});
            j = i + 2;
        }
        const Context opener = stack.front().first;
        const std::size_t innerStart = stack.front().second;
        std::size_t innerEnd = Text::npos;  // set once the closer is met
        // Closes the innermost context. Only when that empties the stack was it the outermost one,
        // and its closer marks the end of the inner text.
        auto popOuter = [&](std::size_t closeAt) {
            stack.pop_back();
            if (stack.empty()) innerEnd = closeAt;
        };
        while (j < n_ && !stack.empty()) {
            const char32_t c = t_[j];
            ++work_.steps;
            const Context top = stack.back().first;
            if (c == '\n') {
                if (single_) break;
                out_.breaks.push_back(j + 1);
                ++j;
                continue;
            }
            // In single quotes a backslash is a plain character and must not hide the closing
            // quote.
            const bool escapes = top != Context::squote;
            if (c == '\\' && escapes) {
                if (j + 1 < n_ && t_[j + 1] == '\n') {
                    if (single_) {
                        j = j + 1;
                        break;
                    }
                    out_.breaks.push_back(j + 2);
                }
                j = std::min(j + 2, n_);
                continue;
            }
            const bool next = j + 1 < n_;
            switch (top) {
                case Context::squote:
                case Context::ansi:
                    if (c == '\'') popOuter(j);
                    ++j;
                    continue;
                // Inside backticks only the next unescaped backtick counts; quotes and parentheses
                // there are passed over.
                case Context::backtick:
                    if (c == '`') popOuter(j);
                    ++j;
                    continue;
                case Context::dquote:
                    if (c == '"') {
                        popOuter(j);
                        ++j;
                    } else if (c == '`') {
                        stack.push_back({Context::backtick, j + 1});
                        ++j;
                    } else if (c == '$' && next && t_[j + 1] == '(') {
                        stack.push_back({Context::dollarParen, j + 2});
                        j += 2;
                    } else if (c == '$' && next && t_[j + 1] == '{') {
                        stack.push_back({Context::paramBrace, j + 2});
                        j += 2;
                    } else {
                        ++j;
                    }
                    continue;
                default: break;
            }
            // Inside "$(", "(", "{" or "${".
            const bool readsCommands = top == Context::paren || top == Context::dollarParen || top == Context::plainBrace;
            if (top == Context::dollarParen) {
                const std::size_t openerEnd = stack.back().second;
                const bool atCommand = commandStartBefore(j, openerEnd);
                // The comment is skipped whole, so that a quote or ")" in it neither opens nor
                // closes anything.
                if (comments_ && c == '#' && atCommand) {
                    while (j < n_ && t_[j] != '\n') {
                        ++j;
                        ++work_.steps;
                    }
                    continue;
                }
                // The ")" after a case pattern would be taken for the closer of the substitution,
                // so its extent is uncertain and the reading is marked as limited.
                if (atCommand && t_.compare(j, 4, U"case") == 0 && j + 4 < n_ && isBlank(t_[j + 4]))
                    work_.limited = true;
                // Matches << but not <<<: the third character rules out the first position of a
                // here-string and the previous one rules out the second. A here-document's body is
                // plain text, yet its quotes and parentheses would be counted here, so the reading
                // is limited.
                if (c == '<' && next && t_[j + 1] == '<' && (j + 2 >= n_ || t_[j + 2] != '<') &&
                    (j == 0 || t_[j - 1] != '<'))
                    work_.limited = true;
            }
            if (c == '"') {
                stack.push_back({Context::dquote, j + 1});
                ++j;
            } else if (c == '$' && next && t_[j + 1] == '\'') {
                stack.push_back({Context::ansi, j + 2});
                j += 2;
            } else if (c == '`') {
                stack.push_back({Context::backtick, j + 1});
                ++j;
            } else if (c == '$' && next && t_[j + 1] == '(') {
                stack.push_back({Context::dollarParen, j + 2});
                j += 2;
            } else if (c == '$' && next && t_[j + 1] == '{') {
                stack.push_back({Context::paramBrace, j + 2});
                j += 2;
            } else if (c == '\'' && readsCommands) {
                stack.push_back({Context::squote, j + 1});
                ++j;
            } else if (c == '(') {
                stack.push_back({Context::paren, j + 1});
                ++j;
            } else if (c == '{' && readsCommands) {
                stack.push_back({Context::plainBrace, j + 1});
                ++j;
            } else if (c == ')') {
                // A brace group left open inside the parentheses ends with them.
                while (!stack.empty() && stack.back().first == Context::plainBrace) stack.pop_back();
                if (!stack.empty() &&
                    (stack.back().first == Context::paren || stack.back().first == Context::dollarParen))
                    popOuter(j);
                ++j;
            } else if (c == '}') {
                if (top == Context::plainBrace || top == Context::paramBrace) popOuter(j);
                ++j;
            } else {
                ++j;
            }
        }
        if (j > n_) j = n_;
        // The word gets the source text, not the output of the command, which cannot be known
        // here.
        for (std::size_t k = i; k < j; ++k) add(t_[k]);
        // The inside of ${...} is an expansion rather than a command, so it is not kept.
        if (opener == Context::backtick || opener == Context::dollarParen)
            // zsh runs no text of a substitution left open.
        if (innerEnd != Text::npos) out_.substitutions.push_back(unicode::utf8(t_.substr(innerStart, innerEnd - innerStart)));
        return j;
    }

    const Text& t_;
    const std::size_t n_;
    const bool comments_;
    const bool single_;
    ReadWork& work_;

    LineReading& out_;
    std::string word_;
    // Set by any quote or escape in the current word. It keeps an empty word alive and stops
    // digits from being read as a descriptor number.
    bool quoted_ = false;
    // Whether the next word is the target of a redirection and so no argument; hereString_ narrows
    // this to the text after <<<.
    bool target_ = false;
    bool hereString_ = false;
    Quote quote_ = Quote::none;
    CommandState command_ = CommandState::seeking;
};

bool explore(std::string_view text, int depth, ReadWork& work, std::optional<bool> comments);

// Explores a text that zsh would run from inside another one, once for each depth. Starting from
// depth 0, three levels of nesting are read; a fourth only sets `limited`. Comments are passed as
// unknown, so a nested text with a # is tried both ways.
bool readNested(const std::string& text, int depth, ReadWork& work) {
    if (depth >= kMaxNestedDepth) {
        // Too deep to follow: what it runs stays unknown.
        work.limited = true;
        return false;
    }
    // The depth belongs to the key because the same text may be read in full near the top and hit
    // the nesting limit further down. A remembered false loses nothing: if that reading was
    // limited, the flag is still set in `work`.
    std::string key = "r" + std::to_string(depth);
    key += '\0';
    key += text;
    if (const auto it = work.known.find(key); it != work.known.end()) return it->second;
    const bool binds = explore(text, depth + 1, work, std::nullopt);
    work.known[key] = binds;
    return binds;
}

// With no words from `from` on, the result is an empty text, which explores to no binding.
std::string joinedWithBlanks(const std::vector<std::string>& words, std::size_t from) {
    std::string out;
    for (std::size_t k = from; k < words.size(); ++k) {
        if (k > from) out += ' ';
        out += words[k];
    }
    return out;
}

// True as soon as one command or inner text binds a guarded key. Inner texts are tried whatever
// command they belong to, even one whose own words were not kept.
bool judgeLine(const LineReading& line, int depth, ReadWork& work) {
    // A text equal to the one just read gives the same answer: no binding.
    const std::string* previous = nullptr;
    for (const auto* texts : {&line.hereStrings, &line.substitutions}) {
        for (const auto& text : *texts) {
            if (previous && *previous == text) continue;
            if (readNested(text, depth, work)) return true;
            previous = &text;
        }
    }
    // With commandEnds 3 and 5, the first command is words 0 to 2 and the second words 3 and 4. A
    // kept command holds at least its command word, so `k` is always a valid index.
    std::size_t begin = 0;
    for (const std::size_t end : line.commandEnds) {
        const std::size_t k = begin;
        begin = end;
        const std::string& word = line.words[k];
        const std::vector<std::string> args(line.words.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                            line.words.begin() + static_cast<std::ptrdiff_t>(end));
        if (word == "bindkey") {
            if (rebindsGuardKey(word, args)) return true;
        } else if (word == "eval") {
            // eval joins its arguments with blanks before running them, so a command split over
            // several arguments is seen whole.
            if (readNested(joinedWithBlanks(args, 0), depth, work)) return true;
        } else if (word == "emulate") {
            for (std::size_t a = 0; a < args.size(); ++a) {
                // Takes -c as well as option groups that end in c, such as -Lc; the argument after
                // it is the text to run. Only the first such option is followed.
                if (args[a].starts_with('-') && args[a].ends_with('c')) {
                    if (a + 1 < args.size() && readNested(args[a + 1], depth, work)) return true;
                    break;
                }
            }
        } else if (word == "trap") {
            for (const auto& a : args) {
                // The first argument without a leading dash is taken as the text to run; the
                // arguments after it are not read.
                if (!a.starts_with('-')) {
                    if (readNested(a, depth, work)) return true;
                    break;
                }
            }
        }
    }
    return false;
}

// A depth-first search over guessed line starts. Each state is a position, whether # starts
// comments, and whether to stop at the first newline. It ends with true at the first binding;
// false means none was found, which is conclusive only if `limited` is not set.
bool explore(std::string_view utf8Text, int depth, ReadWork& work, std::optional<bool> comments) {
    const Text text = unicode::scalars(utf8Text);
    const std::size_t n = text.size();
    const bool hasHash = text.find(U'#') != Text::npos;
    std::vector<bool> startModes;
    std::vector<bool> laterModes;
    // Without a # both comment modes read the same, so one is enough and the work is halved.
    if (!hasHash) {
        startModes = {false};
        laterModes = {false};
    } else {
        // The caller's mode holds for the first line only. Later lines are tried both ways,
        // because an earlier line can switch zsh's option for interactive comments.
        startModes = comments ? std::vector<bool>{*comments} : std::vector<bool>{false, true};
        laterModes = {false, true};
    }

    struct State {
        std::size_t position;
        bool comments;
        bool single;
    };
    // Visited states: one bit per position, comment mode and kind.
    std::vector<std::uint8_t> visited(n + 1, 0);
    const auto bitOf = [](bool mode, bool single) -> std::uint8_t {
        // Four states share a byte: with comments on and single set, the shift is 2 + 1 = 3 and
        // the bit is 8.
        return static_cast<std::uint8_t>(1u << ((mode ? 2 : 0) + (single ? 1 : 0)));
    };
    const auto visit = [&](std::size_t position, bool mode, bool single) {
        const std::uint8_t bit = bitOf(mode, single);
        const bool fresh = (visited[position] & bit) == 0;
        visited[position] |= bit;
        return fresh;
    };
    std::vector<State> stack;
    for (bool mode : startModes) stack.push_back({0, mode, false});
    // A text of 100 scalars may have 8 * 100 + 4096 = 4896 of them read here, counting repeats.
    const std::int64_t budget = 8 * static_cast<std::int64_t>(n) + 4096;
    LineReading line;
    std::int64_t total = 0;

    while (!stack.empty()) {
        const State state = stack.back();
        stack.pop_back();
        // Marked when taken off the stack, not when pushed, so a state can be on the stack twice
        // but is read once.
        if (!visit(state.position, state.comments, state.single)) continue;
        // Tested before a line is read, so the last reading may pass a budget by its own length.
        // The states left on the stack are given up, which is why the result is limited.
        if (total > budget || work.readInAll > work.readCap) {
            work.limited = true;
            return false;
        }
        LineReader(text, state.comments, state.single, work, line).read(state.position);
        total += static_cast<std::int64_t>(line.stop - state.position);
        // Nested explorations add to this same sum while judgeLine runs, so they can use up the
        // cap of the outer one.
        work.readInAll += static_cast<std::int64_t>(line.stop - state.position);
        if (judgeLine(line, depth, work)) return true;
        if (state.single) {
            for (std::size_t b : line.breaks) visit(b, state.comments, true);
        } else {
            // Pushed from last to first, so the earliest break is taken off first.
            for (auto it = line.breaks.rbegin(); it != line.breaks.rend(); ++it)
                for (bool mode : laterModes) stack.push_back({*it, mode, true});
        }
        // Pushed after the breaks and therefore read before them: the text is first followed line
        // by line as zsh would take it, and the guessed starts come later.
        if (!line.atEnd)
            for (bool mode : laterModes) stack.push_back({line.next, mode, false});
    }
    return false;
}

}  // namespace

std::string_view toString(GuardKeyReading reading) {
    switch (reading) {
        case GuardKeyReading::binds: return "binds";
        case GuardKeyReading::clear: return "clear";
        case GuardKeyReading::limited: return "limited";
    }
    // Reached only by a value outside the enumeration, which then reads as the cautious "limited"
    // rather than "clear".
    return "limited";
}

namespace {

ReadWork workFor(std::string_view text) {
    ReadWork work;
    // Sized by UTF-8 bytes, which are never fewer than the scalars counted against it: 1000 bytes
    // give 16 * 1000 + 65536 = 81536.
    work.readCap = kOverallReadFactor * static_cast<std::int64_t>(text.size()) + kOverallReadSlack;
    return work;
}

}  // namespace

// A binding that was found outweighs `limited`, since it stands however much was left unread.
// "clear" needs both no binding and a complete reading.
GuardKeyReading guardKeyReading(std::string_view text, int depth, std::optional<bool> comments) {
    ReadWork work = workFor(text);
    if (explore(text, depth, work, comments)) return GuardKeyReading::binds;
    return work.limited ? GuardKeyReading::limited : GuardKeyReading::clear;
}

// The yes-or-no form counts a limited reading as binding, so false means that the whole reading
// finished and found nothing. Callers that must tell the two apart need guardKeyReading.
bool bindsGuardKey(std::string_view text, int depth, std::optional<bool> comments) {
    ReadWork work = workFor(text);
    return explore(text, depth, work, comments) || work.limited;
}

}  // namespace tarnu::RuleBook
