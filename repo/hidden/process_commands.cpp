/*
 * Finds the shell command lines that JavaScript, Python and Rust source hands to process-start
 * calls, by scanning tokens instead of parsing the language. processCommands() sends Rust text to
 * rustCommands(), which pulls tokens from a RustLexer and follows Command::new() with its chained
 * calls. The other two go through Scanner, whose step() feeds words, literals, brackets and
 * punctuation to handlers that keep a stack of open brackets. A call there is judged when its
 * bracket closes, since its arguments and shell option are known by then. Commands are recorded
 * with the offset of a literal, by which they are sorted at the end.
 */
#include "repo/hidden/process_commands.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tarnu::LoaderRules {
namespace {

enum class Call {
    none,
    shellString,  // the first argument is a shell command line
    spawnLike,    // a shell only with a shell option or `sh -c` arguments
    subprocess,   // a shell only with shell=True or a `[sh, "-c", …]` list
};

struct CallName {
    std::string_view name;
    Call call;
};

// Names are matched without the module or object before them, so child.exec( and exec( count
// alike.
constexpr std::array<CallName, 6> kJavaScriptCalls = {{
    {"exec", Call::shellString},
    {"execSync", Call::shellString},
    {"spawn", Call::spawnLike},
    {"spawnSync", Call::spawnLike},
    {"execFile", Call::spawnLike},
    {"execFileSync", Call::spawnLike},
}};

constexpr std::array<CallName, 9> kPythonCalls = {{
    {"system", Call::shellString},
    {"popen", Call::shellString},
    {"getoutput", Call::shellString},
    {"getstatusoutput", Call::shellString},
    {"run", Call::subprocess},
    {"call", Call::subprocess},
    {"check_call", Call::subprocess},
    {"check_output", Call::subprocess},
    {"Popen", Call::subprocess},
}};

template <std::size_t N>
Call lookUp(const std::array<CallName, N>& names, std::string_view name) {
    for (const CallName& c : names)
        if (c.name == name) return c.call;
    return Call::none;
}

Call callOf(std::string_view name, CodeLanguage language) {
    return language == CodeLanguage::javaScript ? lookUp(kJavaScriptCalls, name) : lookUp(kPythonCalls, name);
}

template <std::size_t N>
std::vector<std::string> namesOf(const std::array<CallName, N>& names) {
    std::vector<std::string> out;
    for (const CallName& c : names) out.emplace_back(c.name);
    return out;
}

// One string literal: where its content lies, how to read it, and whether
// it is a plain text (no template substitution).
struct Literal {
    // begin and end are offsets into the scanned text, end exclusive and the quotes left out: in
    // exec("ls") they are 6 and 8. The text has to stay alive for as long as a literal is to be
    // decoded.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::int64_t line = 1;
    bool raw = false;
    bool plain = true;
};

// One open bracket on the scanner's stack. Which fields count depends on its kind: a call mainly
// uses first, shell, elements and listArg, an options object shellKey and tokens, a collected list
// first, tokens and elements. Other brackets are there to keep the nesting right.
struct Frame {
    char open = '(';
    Call call = Call::none;
    int arg = 0;     // argument, element or member index
    int tokens = 0;  // tokens so far in the current argument, element or member
    std::optional<Literal> first{};  // a call's first argument; a list's current element
    bool shell = false;              // a call was given a shell option
    int shellKey = 0;                // 1 after the key `shell`, 2 after its ":" or "="
    bool options = false;            // an object given to a call
    bool collect = false;            // a list given to a call as its first or second argument
    // For a list, which argument of the call it is; finish() copies it to the call, where -1 means
    // that no list was collected.
    int listArg = -1;
    bool overlong = false;
    // An element that is not one lone literal is kept as none, so the positions of the others stay
    // right.
    std::vector<std::optional<Literal>> elements{};
};

bool isIdentifierByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' || c >= 0x80;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Accepts r, b, u and f in either case, each at most once. u stands alone and b does not go with
// f, so "rb" and "Fr" pass while "ur", "bf" and "rr" do not.
bool isPythonPrefix(std::string_view word) {
    if (word.empty() || word.size() > 2) return false;
    bool r = false, b = false, u = false, f = false;
    for (const char c : word) {
        switch (c) {
            case 'r': case 'R': if (r) return false; r = true; break;
            case 'b': case 'B': if (b) return false; b = true; break;
            case 'u': case 'U': if (u) return false; u = true; break;
            case 'f': case 'F': if (f) return false; f = true; break;
            default: return false;
        }
    }
    return !(u && word.size() > 1) && !(b && f);
}

// Judges the last part of a path: /bin/bash gives bash, and a path that ends in a slash gives an
// empty name, which is no shell.
bool isShellName(std::string_view word) {
    const std::size_t slash = word.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? word : word.substr(slash + 1);
    return name == "sh" || name == "bash" || name == "zsh";
}

// "-c", "-ec", "-lc": a shell option group that takes the command line.
bool isCommandOption(std::string_view word) {
    // A double dash is refused, since --check is a long option and no group of letters. One
    // character other than a letter refuses the word as well, and c may stand anywhere in the
    // group.
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
    bool c = false;
    for (const char ch : word.substr(1)) {
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) return false;
        if (ch == 'c') c = true;
    }
    return c;
}

// One pass over JavaScript or Python text. The handlers work on the same state: onWord() sets
// pendingCall_, onOpen() turns it into a call frame, onLiteral() and onPunct() fill the top frame,
// and onClose() takes it off and has it judged. The scanner keeps a view, so the text has to
// outlive it.
class Scanner {
public:
    Scanner(std::string_view text, CodeLanguage language) : t_(text), language_(language) {}

    // Meant to run once, as it gives its results away. Each path through step() moves i_ forward,
    // which is what ends the loop. A call still open at the end of the text is not reported,
    // because judging happens at its closing bracket.
    std::vector<std::pair<std::size_t, ProcessCommand>> run() {
        while (i_ < t_.size()) step();
        return std::move(found_);
    }

private:
    std::string_view t_;
    CodeLanguage language_;
    std::size_t i_ = 0;
    std::int64_t line_ = 1;
    std::vector<Frame> stack_{};
    // Lets onClose() see without a walk through the stack whether a closing bracket has a partner.
    std::array<std::size_t, 3> open_{};  // open frames by kind: ( [ {
    std::size_t overflow_ = 0;           // openers past the nesting cap
    // Survives blanks, comments and dots, so a comment between exec and its bracket does not hide
    // the call; other tokens use it up, replace it or clear it.
    std::optional<Call> pendingCall_{};  // the last token was a process-start name
    std::vector<std::pair<std::size_t, ProcessCommand>> found_{};

    bool js() const { return language_ == CodeLanguage::javaScript; }

    static std::size_t kindIndex(char open) { return open == '(' ? 0 : open == '[' ? 1 : 2; }

    // Line ends are counted here, so a jump over text that can hold a line feed has to come
    // through this method. to must not lie beyond the end of the text, which is read unchecked.
    void advanceTo(std::size_t to) {
        for (; i_ < to; ++i_)
            if (t_[i_] == '\n') ++line_;
    }

    void skipToLineEnd() {
        const std::size_t end = t_.find('\n', i_);
        i_ = end == std::string_view::npos ? t_.size() : end;
    }

    bool thrice(std::size_t at, char q) const {
        return at + 2 < t_.size() && t_[at] == q && t_[at + 1] == q && t_[at + 2] == q;
    }

    // Scans a literal opened at i_ (after any prefix) and leaves i_ after
    // it; none when it is not closed.
    std::optional<Literal> literal(bool raw, bool formatted) {
        const char q = t_[i_];
        // Triple quotes exist in Python alone; in JavaScript three quotes are read as an empty
        // literal followed by an opening quote.
        const bool triple = !js() && thrice(i_, q);
        const bool multiLine = triple || (js() && q == '`');
        const std::size_t open = triple ? 3 : 1;
        Literal lit{.begin = i_ + open, .end = i_ + open, .line = line_, .raw = raw};
        std::size_t j = i_ + open;
        bool closed = false;
        while (j < t_.size()) {
            const char c = t_[j];
            // The character after a backslash is passed over unseen, so an escaped quote does not
            // close the literal and an escaped line end does not break it off. Raw strings need
            // this as well: in a Python raw string the backslash stays, but the quote after it
            // still does not close. j can end up past the end of the text, which the min() below
            // corrects.
            if (c == '\\') {
                j += 2;
                continue;
            }
            if (c == '\n' && !multiLine) break;
            if (c == q && (!triple || thrice(j, q))) {
                closed = true;
                break;
            }
            if (js() && q == '`' && c == '$' && j + 1 < t_.size() && t_[j + 1] == '{') lit.plain = false;
            if (formatted && c == '{') {
                // Doubled braces are a literal brace in an f-string: this step and the ++j below
                // pass both, so f"{{x" keeps plain true, while f"{x}" does not.
                if (j + 1 < t_.size() && t_[j + 1] == '{') {
                    ++j;
                } else {
                    lit.plain = false;
                }
            }
            ++j;
        }
        j = std::min(j, t_.size());
        // A quote without a partner gives no literal. A one-line literal breaks off at its line
        // feed, so scanning takes up again there; triple quotes and backticks use up the rest of
        // the text.
        if (!closed) {
            advanceTo(j);
            return std::nullopt;
        }
        lit.end = j;
        advanceTo(j + (triple ? 3 : 1));
        return lit;
    }

    std::string decode(const Literal& lit) const {
        const std::string_view s = t_.substr(lit.begin, lit.end - lit.begin);
        if (lit.raw) return std::string(s);
        std::string out;
        out.reserve(s.size());
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (s[k] != '\\' || k + 1 >= s.size()) {
                out.push_back(s[k]);
                continue;
            }
            const char e = s[++k];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case '\n': break;  // a continued line
                case '\r':
                    if (k + 1 < s.size() && s[k + 1] == '\n') ++k;
                    break;
                case '\\': case '\'': case '"': case '`': out.push_back(e); break;
                case 'x':
                    // Just values below 0x80 are decoded, hence the test that the first digit is
                    // under 8: they are one byte in UTF-8. "\x6c" gives 6 * 16 + 12 = 108, the
                    // letter l; higher values and broken escapes keep their backslash.
                    if (k + 2 < s.size() && isHex(s[k + 1]) && isHex(s[k + 2]) && hexValue(s[k + 1]) < 8) {
                        out.push_back(static_cast<char>(hexValue(s[k + 1]) * 16 + hexValue(s[k + 2])));
                        k += 2;
                        break;
                    }
                    out.push_back('\\');
                    out.push_back(e);
                    break;
                case 'u':
                    if (k + 4 < s.size() && s[k + 1] == '0' && s[k + 2] == '0' && isHex(s[k + 3]) && isHex(s[k + 4]) &&
                        hexValue(s[k + 3]) < 8) {
                        out.push_back(static_cast<char>(hexValue(s[k + 3]) * 16 + hexValue(s[k + 4])));
                        k += 4;
                        break;
                    }
                    out.push_back('\\');
                    out.push_back(e);
                    break;
                default:
                    // Python keeps an unknown escape as written; JavaScript
                    // drops its backslash.
                    if (!js()) out.push_back('\\');
                    out.push_back(e);
            }
        }
        return out;
    }

    Frame* top() { return stack_.empty() ? nullptr : &stack_.back(); }
    Frame* parent() { return stack_.size() < 2 ? nullptr : &stack_[stack_.size() - 2]; }

    void onLiteral(const Literal& lit) {
        pendingCall_.reset();
        Frame* f = top();
        if (!f) return;
        // The first literal of an element is kept, and the count tells later whether it stood
        // alone: 'a' + b makes three tokens and so becomes none.
        if (f->collect) {
            if (f->tokens == 0) f->first = lit;
            ++f->tokens;
        } else if (f->options) {
            // A shell option may name the shell, as in shell: '/bin/bash'; an empty string is
            // false in JavaScript and sets nothing.
            if (f->shellKey == 2) {
                if (Frame* call = parent(); call && lit.end > lit.begin) call->shell = true;
                f->shellKey = 0;
            } else {
                f->shellKey = (f->tokens == 0 && decode(lit) == "shell") ? 1 : 0;
            }
            ++f->tokens;
        } else if (f->call != Call::none) {
            // First token of the first argument. What follows does not take it back: exec('curl '
            // + url) keeps 'curl ' and reports that known beginning.
            if (f->arg == 0 && f->tokens == 0) f->first = lit;
            f->shellKey = 0;
            ++f->tokens;
        }
    }

    void onWord(std::string_view word) {
        Frame* f = top();
        if (f) {
            if (f->options) {
                if (f->shellKey == 2) {
                    if (word == "true")
                        if (Frame* call = parent()) call->shell = true;
                    f->shellKey = 0;
                } else {
                    // The key counts only as the first token of its member, so { x: shell } does
                    // not pass for the option.
                    f->shellKey = (f->tokens == 0 && word == "shell") ? 1 : 0;
                }
            } else if (f->call != Call::none && !js()) {
                // Python gives the option as a keyword argument of the call itself, so the call's
                // own frame follows shell, = and True.
                if (f->shellKey == 2) {
                    if (word == "True") f->shell = true;
                    f->shellKey = 0;
                } else {
                    f->shellKey = (f->tokens == 0 && word == "shell") ? 1 : 0;
                }
            }
            ++f->tokens;
        }
        // The name alone is no call yet; an opening parenthesis after it makes it one.
        pendingCall_ = callOf(word, language_);
        if (*pendingCall_ == Call::none) pendingCall_.reset();
    }

    void onPunct(char c, bool doubled) {
        pendingCall_.reset();
        Frame* f = top();
        if (!f) return;
        if (c == ',') {
            // A comma ends an element. It is a literal just when a single token was counted; a
            // lone word also counts one but leaves first empty, so it is none too.
            if (f->collect) {
                if (f->elements.size() < processCommandListElements) {
                    f->elements.push_back(f->tokens == 1 ? f->first : std::nullopt);
                } else {
                    f->overlong = true;
                }
            }
            ++f->arg;
            f->tokens = 0;
            if (f->collect) f->first.reset();  // a call keeps its first argument
            f->shellKey = 0;
            return;
        }
        // A lone = ends a key in Python and == does not, which keeps a comparison such as shell ==
        // True from setting the option.
        const bool keyEnd = (f->options && c == ':') || (f->call != Call::none && !js() && c == '=' && !doubled);
        f->shellKey = (keyEnd && f->shellKey == 1) ? 2 : 0;
        ++f->tokens;
    }

    void onOpen(char c) {
        const std::optional<Call> call = c == '(' ? pendingCall_ : std::nullopt;
        pendingCall_.reset();
        Frame next{.open = c, .call = call.value_or(Call::none)};
        if (Frame* f = top()) {
            // The bracket has to start its argument, which keeps out the index in run(x[0]), and a
            // parenthesis after a call name opens a nested call, no tuple.
            if (f->call != Call::none && f->tokens == 0 && !call) {
                // A list as the first or second argument of a call; a tuple
                // counts as a list in Python.
                if ((c == '[' || (c == '(' && !js())) && (f->arg == 0 || f->arg == 1)) {
                    next.collect = true;
                    next.listArg = f->arg;
                }
            }
            if (f->call != Call::none && c == '{' && js()) next.options = true;
            f->shellKey = 0;
            ++f->tokens;
        }
        // Past the cap brackets are just counted. onClose() takes the same number off again, so
        // the frames below stay matched.
        if (stack_.size() >= processCommandNesting) {
            ++overflow_;
            return;
        }
        ++open_[kindIndex(c)];
        stack_.push_back(std::move(next));
    }

    void onClose(char c) {
        pendingCall_.reset();
        const char open = c == ')' ? '(' : c == ']' ? '[' : '{';
        if (overflow_ > 0) {
            --overflow_;
            return;
        }
        // A closing bracket without a partner is ignored; this also means that the loop below
        // finds its frame before the stack runs empty.
        if (open_[kindIndex(open)] == 0) return;
        for (;;) {
            Frame f = std::move(stack_.back());
            stack_.pop_back();
            --open_[kindIndex(f.open)];
            // Frames of another kind above the partner were left unclosed, like the [ in ( [ ),
            // and are dropped without being judged.
            if (f.open != open) continue;
            // The frame is off the stack by now, so top() in finish() is the one around it.
            finish(f);
            return;
        }
    }

    void finish(Frame& f) {
        if (f.collect) {
            // The last element has no comma after it. Zero tokens mean an empty list or a trailing
            // comma, which add nothing.
            if (f.tokens > 0) {
                if (f.elements.size() < processCommandListElements) {
                    f.elements.push_back(f.tokens == 1 ? f.first : std::nullopt);
                } else {
                    f.overlong = true;
                }
            }
            if (Frame* call = top(); call && call->call != Call::none && !f.overlong) {
                call->elements = std::move(f.elements);
                call->listArg = f.listArg;
            }
            return;
        }
        if (f.call != Call::none) decide(f);
    }

    void emit(const Literal& lit) {
        if (!lit.plain) return;
        found_.emplace_back(lit.begin, ProcessCommand{.command = decode(lit), .line = lit.line});
    }

    // The element after a `-c` option group among the options that follow
    // the shell's name at `from`.
    std::optional<Literal> afterCommandOption(const std::vector<std::optional<Literal>>& list, std::size_t from) const {
        // from is 0 for spawn('sh', ['-c', x]), whose list holds just the arguments, and 1 for
        // run(['sh', '-c', x]), whose list starts with the shell.
        for (std::size_t k = from; k < list.size(); ++k) {
            if (!list[k] || !list[k]->plain) return std::nullopt;
            const std::string word = decode(*list[k]);
            if (isCommandOption(word)) {
                if (k + 1 < list.size() && list[k + 1]) return list[k + 1];
                return std::nullopt;
            }
            // A word without a dash is taken as a script for the shell to run, and what comes
            // after belongs to that script.
            if (!word.starts_with('-')) return std::nullopt;
        }
        return std::nullopt;
    }

    void decide(const Frame& f) {
        switch (f.call) {
            case Call::none: return;
            case Call::shellString:
                if (f.first) emit(*f.first);
                return;
            case Call::spawnLike: {
                if (!f.first || !f.first->plain) return;
                if (f.shell) {
                    // The shell runs the command and its arguments joined by
                    // spaces.
                    std::string line = decode(*f.first);
                    if (f.listArg == 1) {
                        // spawn('ls', ['-l', '/tmp'], {shell: true}) gives ls -l /tmp. With one
                        // unknown argument the whole list is left off and the program alone is
                        // reported.
                        const bool plain = std::all_of(f.elements.begin(), f.elements.end(),
                                                       [](const auto& e) { return e && e->plain; });
                        if (plain)
                            for (const auto& e : f.elements) line.append(" ").append(decode(*e));
                    }
                    found_.emplace_back(f.first->begin, ProcessCommand{.command = std::move(line), .line = f.first->line});
                    return;
                }
                // Without the option the program is started directly, so a command line exists
                // only when that program is itself a shell given -c.
                if (f.listArg == 1 && isShellName(decode(*f.first)))
                    if (const auto command = afterCommandOption(f.elements, 0)) emit(*command);
                return;
            }
            case Call::subprocess:
                if (f.shell) {
                    if (f.first) {
                        emit(*f.first);
                    } else if (f.listArg == 0 && !f.elements.empty() && f.elements.front()) {
                        emit(*f.elements.front());
                    }
                    return;
                }
                if (f.listArg == 0 && !f.elements.empty() && f.elements.front() && f.elements.front()->plain &&
                    isShellName(decode(*f.elements.front())))
                    if (const auto command = afterCommandOption(f.elements, 1)) emit(*command);
                return;
        }
    }

    void step() {
        const auto c = static_cast<unsigned char>(t_[i_]);
        if (c == '\n') {
            ++line_;
            ++i_;
            return;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i_;
            return;
        }
        if (js() && c == '/' && i_ + 1 < t_.size() && t_[i_ + 1] == '/') {
            skipToLineEnd();
            return;
        }
        if (js() && c == '/' && i_ + 1 < t_.size() && t_[i_ + 1] == '*') {
            // The search starts behind the opening sign, so its own star cannot help to close the
            // comment. An unclosed comment takes the rest of the text.
            const std::size_t end = t_.find("*/", i_ + 2);
            advanceTo(end == std::string_view::npos ? t_.size() : end + 2);
            return;
        }
        if (!js() && c == '#') {
            skipToLineEnd();
            return;
        }
        if (c == '"' || c == '\'' || (js() && c == '`')) {
            if (const auto lit = literal(false, false)) onLiteral(*lit);
            else pendingCall_.reset();
            return;
        }
        if (isIdentifierByte(c) && !(c >= '0' && c <= '9')) {
            std::size_t j = i_;
            while (j < t_.size() && isIdentifierByte(static_cast<unsigned char>(t_[j]))) ++j;
            const std::string_view word = t_.substr(i_, j - i_);
            // A word counts as a prefix just when the quote follows without a blank. i_ then moves
            // to the quote, where literal() expects it.
            if (!js() && j < t_.size() && (t_[j] == '"' || t_[j] == '\'') && isPythonPrefix(word)) {
                const bool raw = word.find_first_of("rR") != std::string_view::npos;
                const bool formatted = word.find_first_of("fF") != std::string_view::npos;
                i_ = j;
                if (const auto lit = literal(raw, formatted)) onLiteral(*lit);
                else pendingCall_.reset();
                return;
            }
            i_ = j;
            onWord(word);
            return;
        }
        if (c >= '0' && c <= '9') {
            std::size_t j = i_;
            while (j < t_.size() && isIdentifierByte(static_cast<unsigned char>(t_[j]))) ++j;
            i_ = j;
            onPunct('0', false);
            return;
        }
        if (c == '(' || c == '[' || c == '{') {
            ++i_;
            onOpen(static_cast<char>(c));
            return;
        }
        if (c == ')' || c == ']' || c == '}') {
            ++i_;
            onClose(static_cast<char>(c));
            return;
        }
        if (c == '.') {
            // A member access keeps the name that follows it a call name.
            ++i_;
            return;
        }
        // == is taken as one token. In != the ! has already reset shellKey, so the = that comes
        // next cannot pass for the sign after a key.
        const bool doubled = i_ + 1 < t_.size() && t_[i_ + 1] == '=';
        ++i_;
        if (c == '=' && doubled) ++i_;
        onPunct(static_cast<char>(c), doubled);
    }
};

// ---- Rust ----

struct RustToken {
    // other covers numbers, characters and lifetimes: they count as tokens and are not looked
    // into. A default token is end.
    enum class Kind { end, identifier, string, punct, other };
    Kind kind = Kind::end;
    std::string_view text{};
    // For strings: the content and how to read it.
    Literal literal{};
};

// Hands out Rust tokens one at a time, with comments and blanks dropped. After the last token
// next() keeps giving end, so loops may ask again.
class RustLexer {
public:
    explicit RustLexer(std::string_view text) : t_(text) {}

    RustToken next() {
        if (pushed_) {
            RustToken token = std::move(*pushed_);
            pushed_.reset();
            return token;
        }
        for (;;) {
            skipSpaceAndComments();
            if (i_ >= t_.size()) return {};
            const auto c = static_cast<unsigned char>(t_[i_]);
            const bool rawAfter = i_ + 2 < t_.size() && t_[i_ + 1] == 'r' && (t_[i_ + 2] == '"' || t_[i_ + 2] == '#');
            if (c == 'b' && i_ + 1 < t_.size() && (t_[i_ + 1] == '"' || t_[i_ + 1] == '\'' || rawAfter)) {
                // A byte string reads as a string; a byte character as another token.
                if (t_[i_ + 1] == '\'') {
                    ++i_;
                    character();
                    return {RustToken::Kind::other};
                }
                ++i_;
                if (auto s = stringAt()) return *s;
                continue;
            }
            if (c == 'r' && i_ + 1 < t_.size() && (t_[i_ + 1] == '"' || t_[i_ + 1] == '#')) {
                if (auto s = stringAt()) return *s;
                continue;
            }
            if (c == '"') {
                if (auto s = stringAt()) return *s;
                continue;
            }
            if (c == '\'') {
                character();
                return {RustToken::Kind::other};
            }
            if (isIdentifierByte(c) && !(c >= '0' && c <= '9')) {
                const std::size_t start = i_;
                while (i_ < t_.size() && isIdentifierByte(static_cast<unsigned char>(t_[i_]))) ++i_;
                return {RustToken::Kind::identifier, t_.substr(start, i_ - start)};
            }
            if (c >= '0' && c <= '9') {
                while (i_ < t_.size() && isIdentifierByte(static_cast<unsigned char>(t_[i_]))) ++i_;
                return {RustToken::Kind::other};
            }
            if (c == ':' && i_ + 1 < t_.size() && t_[i_ + 1] == ':') {
                i_ += 2;
                return {RustToken::Kind::punct, "::"};
            }
            ++i_;
            return {RustToken::Kind::punct, t_.substr(i_ - 1, 1)};
        }
    }

    // Room for one token: a second pushBack() before next() would overwrite the first.
    void pushBack(RustToken token) { pushed_ = std::move(token); }

    std::string decode(const Literal& lit) const {
        const std::string_view s = t_.substr(lit.begin, lit.end - lit.begin);
        if (lit.raw) return std::string(s);
        std::string out;
        out.reserve(s.size());
        for (std::size_t k = 0; k < s.size(); ++k) {
            if (s[k] != '\\' || k + 1 >= s.size()) {
                out.push_back(s[k]);
                continue;
            }
            const char e = s[++k];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case '0': out.push_back('\0'); break;
                case '\n':
                    // A continued line: the break and the next line's leading blanks go.
                    while (k + 1 < s.size() && (s[k + 1] == ' ' || s[k + 1] == '\t' || s[k + 1] == '\n' || s[k + 1] == '\r'))
                        ++k;
                    break;
                case 'x':
                    if (k + 2 < s.size() && isHex(s[k + 1]) && isHex(s[k + 2]) && hexValue(s[k + 1]) < 8) {
                        out.push_back(static_cast<char>(hexValue(s[k + 1]) * 16 + hexValue(s[k + 2])));
                        k += 2;
                        break;
                    }
                    out.push_back('\\');
                    out.push_back(e);
                    break;
                default: out.push_back(e);
            }
        }
        return out;
    }

private:
    std::string_view t_;
    std::size_t i_ = 0;
    std::int64_t line_ = 1;
    std::optional<RustToken> pushed_{};

    void advanceTo(std::size_t to) {
        for (; i_ < to && i_ < t_.size(); ++i_)
            if (t_[i_] == '\n') ++line_;
    }

    void skipSpaceAndComments() {
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c == '\n' || c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                advanceTo(i_ + 1);
            } else if (c == '/' && i_ + 1 < t_.size() && t_[i_ + 1] == '/') {
                const std::size_t end = t_.find('\n', i_);
                i_ = end == std::string_view::npos ? t_.size() : end;
            } else if (c == '/' && i_ + 1 < t_.size() && t_[i_ + 1] == '*') {
                // Block comments nest in Rust.
                std::size_t depth = 0;
                std::size_t j = i_;
                // depth rises to 1 on the opening sign that led here, so --depth cannot go below
                // 0. A comment with one more inside it counts 1, 2, 1, 0 and ends at the second
                // closing sign.
                while (j < t_.size()) {
                    if (t_[j] == '/' && j + 1 < t_.size() && t_[j + 1] == '*') {
                        ++depth;
                        j += 2;
                    } else if (t_[j] == '*' && j + 1 < t_.size() && t_[j + 1] == '/') {
                        j += 2;
                        if (--depth == 0) break;
                    } else {
                        ++j;
                    }
                }
                advanceTo(j);
            } else {
                return;
            }
        }
    }

    // A character literal or a lifetime at i_ (a quote); leaves i_ after it.
    void character() {
        ++i_;
        if (i_ < t_.size() && t_[i_] == '\\') {
            const std::size_t close = t_.find('\'', i_ + 2);
            advanceTo(close == std::string_view::npos ? t_.size() : close + 1);
            return;
        }
        // 'x' closes after one character; a lifetime ('a) does not close.
        std::size_t j = i_;
        if (j < t_.size()) {
            const auto lead = static_cast<unsigned char>(t_[j]);
            j += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        }
        // For a lifetime i_ stays behind the quote, and its name comes next as an identifier.
        if (j < t_.size() && t_[j] == '\'') advanceTo(j + 1);
    }

    // A string literal at i_ ("…", r"…", r#"…"#); none when it is not
    // closed, with i_ at the end of the text.
    std::optional<RustToken> stringAt() {
        bool raw = false;
        std::size_t hashes = 0;
        std::size_t j = i_;
        if (t_[j] == 'r') {
            raw = true;
            ++j;
            while (j < t_.size() && t_[j] == '#') {
                ++hashes;
                ++j;
            }
            if (j >= t_.size() || t_[j] != '"') {
                // Not a raw string after all: an identifier "r".
                advanceTo(i_ + 1);
                return RustToken{RustToken::Kind::identifier, "r"};
            }
        }
        const std::int64_t line = line_;
        const std::size_t begin = j + 1;
        std::size_t k = begin;
        while (k < t_.size()) {
            if (!raw && t_[k] == '\\') {
                k += 2;
                continue;
            }
            if (t_[k] == '"') {
                // A raw string closes at a quote with as many # as it opened with: in r#"a "b" c"#
                // the inner quotes have none behind them and are content.
                std::size_t h = 0;
                while (h < hashes && k + 1 + h < t_.size() && t_[k + 1 + h] == '#') ++h;
                if (h == hashes) break;
            }
            ++k;
        }
        if (k >= t_.size()) {
            advanceTo(t_.size());
            return std::nullopt;
        }
        RustToken token{RustToken::Kind::string, t_.substr(i_, k + 1 + hashes - i_),
                        Literal{.begin = begin, .end = k, .line = line, .raw = raw}};
        advanceTo(k + 1 + hashes);
        return token;
    }
};

bool isPunct(const RustToken& token, std::string_view text) {
    return token.kind == RustToken::Kind::punct && token.text == text;
}

// The tokens up to the bracket that closes one already opened; false at the
// end of the text.
bool skipToClose(RustLexer& lexer) {
    // Starts at 1 for the bracket already read. The kinds of bracket are counted together, and
    // those in strings and comments do not appear, as the lexer has swallowed them.
    std::size_t depth = 1;
    for (;;) {
        const RustToken token = lexer.next();
        if (token.kind == RustToken::Kind::end) return false;
        if (token.kind != RustToken::Kind::punct) continue;
        if (token.text == "(" || token.text == "[" || token.text == "{") ++depth;
        if ((token.text == ")" || token.text == "]" || token.text == "}") && --depth == 0) return true;
    }
}

// One argument up to its closing bracket: a string literal alone, or
// anything else (none).
std::optional<Literal> oneArgument(RustLexer& lexer, std::string_view close, bool& closed, bool& ended) {
    // Three ways out: closed is set when the closing bracket was read, ended when the text ran
    // out, and neither when a comma stopped it. The flags are not cleared here, so callers pass
    // them in as false.
    std::optional<Literal> only;
    std::size_t tokens = 0;
    for (;;) {
        RustToken token = lexer.next();
        if (token.kind == RustToken::Kind::end) {
            ended = true;
            return std::nullopt;
        }
        if (isPunct(token, close)) {
            closed = true;
            break;
        }
        if (isPunct(token, ",")) break;
        if (token.kind == RustToken::Kind::punct &&
            (token.text == "(" || token.text == "[" || token.text == "{")) {
            if (!skipToClose(lexer)) {
                ended = true;
                return std::nullopt;
            }
            ++tokens;
            continue;
        }
        if (token.kind == RustToken::Kind::string && tokens == 0) only = token.literal;
        ++tokens;
    }
    // "sh".to_string() is a string, a dot, a name and a bracket group, four tokens, and so gives
    // none.
    return tokens == 1 ? only : std::nullopt;
}

std::vector<std::pair<std::size_t, ProcessCommand>> rustCommands(std::string_view text) {
    std::vector<std::pair<std::size_t, ProcessCommand>> found;
    RustLexer lexer(text);
    // The last two tokens, so std::process::Command::new is found by its end, whatever path comes
    // before.
    RustToken before2{}, before1{};
    for (;;) {
        RustToken token = lexer.next();
        if (token.kind == RustToken::Kind::end) break;
        const bool isNew = token.kind == RustToken::Kind::identifier && token.text == "new" && isPunct(before1, "::") &&
                           before2.kind == RustToken::Kind::identifier && before2.text == "Command";
        before2 = std::move(before1);
        before1 = std::move(token);
        if (!isNew) continue;
        RustToken open = lexer.next();
        if (!isPunct(open, "(")) {
            lexer.pushBack(std::move(open));
            continue;
        }
        bool closed = false, ended = false;
        const std::optional<Literal> program = oneArgument(lexer, ")", closed, ended);
        if (ended) break;
        if (!closed) {
            if (!skipToClose(lexer)) break;
            continue;
        }
        // The chain of calls on the command: arguments in order, a
        // non-literal one as none.
        std::vector<std::optional<Literal>> arguments;
        bool overlong = false;
        for (;;) {
            // A chain is .name(...) over and over; the first token that does not fit goes back and
            // ends it. Calls on a variable in a later statement are not followed.
            RustToken dot = lexer.next();
            if (!isPunct(dot, ".")) {
                lexer.pushBack(std::move(dot));
                break;
            }
            RustToken method = lexer.next();
            if (method.kind != RustToken::Kind::identifier) {
                lexer.pushBack(std::move(method));
                break;
            }
            RustToken call = lexer.next();
            if (!isPunct(call, "(")) {
                lexer.pushBack(std::move(call));
                break;
            }
            if (method.text == "arg") {
                bool argClosed = false;
                arguments.push_back(oneArgument(lexer, ")", argClosed, ended));
                if (ended) break;
                if (!argClosed && !skipToClose(lexer)) {
                    ended = true;
                    break;
                }
            } else if (method.text == "args") {
                // `[…]`, `&[…]` or `vec![…]`; any other argument hides the list.
                RustToken first = lexer.next();
                if (isPunct(first, "&")) first = lexer.next();
                if (first.kind == RustToken::Kind::identifier && first.text == "vec") {
                    RustToken bang = lexer.next();
                    first = isPunct(bang, "!") ? lexer.next() : RustToken{};
                }
                if (!isPunct(first, "[")) {
                    // One none stands for the whole unknown list. The walk below stops there, but
                    // a -c and a command given before it still count.
                    arguments.push_back(std::nullopt);
                    if (first.kind == RustToken::Kind::end || (!isPunct(first, ")") && !skipToClose(lexer))) {
                        ended = true;
                        break;
                    }
                    continue;
                }
                bool listClosed = false;
                while (!listClosed && !ended) {
                    std::optional<Literal> element = oneArgument(lexer, "]", listClosed, ended);
                    if (arguments.size() < processCommandListElements) arguments.push_back(std::move(element));
                    else overlong = true;
                }
                // oneArgument() has read the closing square bracket; the parenthesis that ends
                // args( is still to come.
                if (ended || !skipToClose(lexer)) {
                    ended = true;
                    break;
                }
            } else if (!skipToClose(lexer)) {
                ended = true;
                break;
            }
        }
        if (program && !overlong && isShellName(lexer.decode(*program))) {
            for (std::size_t k = 0; k < arguments.size(); ++k) {
                if (!arguments[k]) break;
                const std::string word = lexer.decode(*arguments[k]);
                if (isCommandOption(word)) {
                    if (k + 1 < arguments.size() && arguments[k + 1])
                        found.emplace_back(arguments[k + 1]->begin,
                                           ProcessCommand{.command = lexer.decode(*arguments[k + 1]),
                                                          .line = arguments[k + 1]->line});
                    break;
                }
                if (!word.starts_with('-')) break;
            }
        }
        // Comes after the report, so a chain that the end of the text cuts off is still judged by
        // what was read.
        if (ended) break;
        // Tokens from before the chain must not combine with those after it.
        before1 = {};
        before2 = {};
    }
    return found;
}

}  // namespace

const std::vector<std::string>& processCallNames(CodeLanguage language) {
    // Built once on the first call and kept for the life of the program, so the references given
    // out stay good.
    static const std::vector<std::string> javaScript = namesOf(kJavaScriptCalls);
    static const std::vector<std::string> python = namesOf(kPythonCalls);
    static const std::vector<std::string> rust = {"Command"};
    switch (language) {
        case CodeLanguage::javaScript: return javaScript;
        case CodeLanguage::python: return python;
        case CodeLanguage::rust: return rust;
    }
    return rust;
}

std::vector<ProcessCommand> processCommands(std::string_view text, CodeLanguage language) {
    auto found = language == CodeLanguage::rust ? rustCommands(text) : Scanner(text, language).run();
    // Calls are reported when they close, so an inner one comes first: exec('a', () => exec('b'))
    // finds b before a. Sorting by offset brings back the order of the text.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ProcessCommand> out;
    out.reserve(found.size());
    for (auto& [at, command] : found) out.push_back(std::move(command));
    return out;
}

}  // namespace tarnu::LoaderRules
