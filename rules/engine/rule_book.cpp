#include "rules/engine/rule_book.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnu::RuleBook {
namespace {

// Shared fragments of the patterns below. Each is written character for
// character; the rule patterns are put together from them in a fixed order.

// A shell or interpreter name that receives piped text.
constexpr std::string_view kRunnerWord =
    R"re((?:(?:(?:ba|z|da|k|c|tc|fi)?sh|\$\{?SHELL\}?)(?![\w])|(?:python[0-9.]*|perl|ruby|node|php|osascript)(?=[ \t]*(?:[\r\n;&|)`]|\d?>&\d|\z|-(?:\s|\z)))))re";

// One part of a word given to env.
constexpr std::string_view kEnvWordPart =
    R"re((?:\\[^|]|`(?:\\[^|]|[^`\\|\n])*+`|'[^'|\n]*+'|"(?:\\[^|]|[^"\\|\n])*+"|\$(?!'(?:\\[^'|]|[^'\\|\n])*+\\')|[^\s|'"\\$]))re";

// One part of an option or assignment word.
constexpr std::string_view kQuotedWordPart =
    R"re((?:\\[^|]|'[^'|\n]*+'|"(?:\\[^|]|[^"\\|\n])*+"|[^\s|'"\\]))re";

// One blank or one escaped line break.
constexpr std::string_view kShellWord =
    R"re((?:[ \t]|\\\r?\n))re";

// One argument word of crontab.
constexpr std::string_view kCronWord =
    R"re((?!#)(?:"(?:[^"\\\n]|\\.){0,1024}+"|'[^'\n]{0,1024}+'|\$\([^()\n]{0,1024}+\)|`[^`\n]{0,1024}+`|\$\{(?:\$\{[^{}\n]{0,255}+\}|[^{}\n]){0,255}+\}|\\.|(?:[^\s"'`;&|()<>\\${]|\$(?![({])){1,255}+){1,16}+)re";

// The system's per-user cron table folder.
constexpr std::string_view kCronTabsDir =
    R"re((?:/private)?/(?:usr/lib/cron|var/at)/tabs/)re";

// A base64 command that decodes.
constexpr std::string_view kBase64Decode =
    R"re(base64\s+(?:(?:-[A-Za-z]+|\d+|-)\s+){0,4}(?:-[a-zA-Z]*[dD]\b|--decode))re";

// An openssl command that decrypts.
constexpr std::string_view kOpensslDecrypt =
    R"re(openssl\s+enc\s(?:(?!\bopenssl\s+enc\s)[^|\n]){0,80}-d\b)re";

// One option of read, with its argument word if it has one. The shell
// takes any number of options, letters and blanks before the silent one, so
// none of them is bounded (only the argument words are).
constexpr std::string_view kReadOptionWord =
    R"re((?>-(?!read\s)[a-zA-Z]++\s++(?:(?:'(?:(?!\bread\s+-)[^'\n;|]){0,200}'|"(?:(?!\bread\s+-)[^"\n;|]){0,200}"|(?!read\s+-)[^\s;|'"\-](?:(?!\bread\s+-)[^\s;|]){0,200})\s++)?))re";

// The units "\s" takes among the ASCII ones.
constexpr std::u16string_view kWhiteUnits = u" \t\n\v\f\r";

// "-" and ASCII letters of which one is `lower` in either case; a non-ASCII
// unit counts as that letter.
bool optionWithLetterAt(std::u16string_view text, std::size_t pos, char16_t lower) {
    if (text[pos] != u'-') return false;
    const char16_t upper = static_cast<char16_t>(lower - u'a' + u'A');
    for (std::size_t k = 1; pos + k < text.size(); ++k) {
        const char16_t c = text[pos + k];
        if (c == lower || c == upper || c >= 0x80) return true;
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
    }
    return false;
}
// Where a silent option of read may stand at `pos`: "-" and letters of
// which one is an "s" (the look "(?=[a-zA-Z]*s)" before "[a-zA-Z]+"). Case folding lets non-ASCII letters (the long s, the
// Kelvin sign) stand for ASCII ones, so a non-ASCII unit counts as both.
bool silentOptionAt(std::u16string_view text, std::size_t pos) { return optionWithLetterAt(text, pos, u's'); }

// The option words of a read command as the read-secret rule reads them:
// "read" (a word of its own), blanks, then option words (each
// kReadOptionWord), after any of which the silent option may stand. Every
// part takes what it can, in one way (an option word is atomic, and taking
// fewer letters or blanks leaves a unit the next part cannot begin with),
// so the places where an option word may begin are found by walking them.
// A non-ASCII unit, which case folding or "\s" may read otherwise, leaves
// the walk undecided, and undecided counts as reaching.
class ReadOptions {
public:
    explicit ReadOptions(std::u16string_view text) : text_(text) {}

    // Whether from the "read" at `pos` the walk reaches a place where an
    // option word may begin for which `accept` holds.
    template <typename Accept>
    bool reachOption(std::size_t pos, Accept accept) {
        std::size_t k = pos + 4;
        if (!plain(pos, k)) return true;
        // "\b" before "read".
        if (pos > 0 && text_[pos - 1] >= 0x80) return true;
        if (pos > 0 && isWordUnit(text_[pos - 1])) return false;
        const Step first = blanks(k);
        if (first != Step::yes) return first == Step::undecided;
        while (true) {
            if (k < text_.size() && text_[k] >= 0x80) return true;
            if (k < text_.size() && accept(k)) return true;
            const Step next = optionWord(k);
            if (next != Step::yes) return next == Step::undecided;
        }
    }

private:
    enum class Step { no, yes, undecided };

    static bool isWhite(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
    static bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
    static bool isWordUnit(char16_t c) { return isLetter(c) || (c >= u'0' && c <= u'9') || c == u'_'; }

    // Whether [from, to) is all ASCII.
    bool plain(std::size_t from, std::size_t to) const {
        for (std::size_t i = from; i < to && i < text_.size(); ++i)
            if (text_[i] >= 0x80) return false;
        return true;
    }

    // "\s++" at k; k moves past what it takes.
    Step blanks(std::size_t& k) const {
        const std::size_t from = k;
        while (k < text_.size() && isWhite(text_[k])) ++k;
        if (k < text_.size() && text_[k] >= 0x80) return Step::undecided;
        return k > from ? Step::yes : Step::no;
    }

    // Whether "read\s+-" begins at i (the look "(?!read\s+-)"), with "\b"
    // before it when `boundary` is set.
    Step readOptionAt(std::size_t i, bool boundary) const {
        if (boundary && i > 0) {
            if (text_[i - 1] >= 0x80) return Step::undecided;
            if (isWordUnit(text_[i - 1])) return Step::no;
        }
        static constexpr std::u16string_view kRead = u"read";
        for (std::size_t j = 0; j < 4; ++j) {
            if (i + j >= text_.size()) return Step::no;
            const char16_t c = text_[i + j];
            if (c >= 0x80) return Step::undecided;
            if ((c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c) != kRead[j]) return Step::no;
        }
        std::size_t k = i + 4;
        const std::size_t from = k;
        while (k < text_.size() && isWhite(text_[k])) ++k;
        if (k < text_.size() && text_[k] >= 0x80) return Step::undecided;
        return k > from && k < text_.size() && text_[k] == u'-' ? Step::yes : Step::no;
    }

    // One kReadOptionWord at k; k moves past it.
    Step optionWord(std::size_t& k) const {
        if (k >= text_.size() || text_[k] != u'-') return Step::no;
        // "(?!read\s)": "read" and a blank right after the dash.
        if (!plain(k + 1, k + 6)) return Step::undecided;
        if (text_.substr(k + 1).size() >= 5) {
            std::u16string lowered(text_.substr(k + 1, 4));
            for (char16_t& c : lowered)
                if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
            if (lowered == u"read" && isWhite(text_[k + 5])) return Step::no;
        }
        std::size_t i = k + 1;
        while (i < text_.size() && isLetter(text_[i])) ++i;
        if (i < text_.size() && text_[i] >= 0x80) return Step::undecided;
        if (i == k + 1) return Step::no;
        const Step gap = blanks(i);
        if (gap != Step::yes) return gap;
        k = i;
        // The argument word and its blanks, when they match; else the
        // option word ends after its blanks.
        std::size_t a = k;
        const Step argument = argumentWord(a);
        if (argument == Step::undecided) return Step::undecided;
        if (argument == Step::yes) {
            const Step after = blanks(a);
            if (after == Step::undecided) return Step::undecided;
            if (after == Step::yes) k = a;
        }
        return Step::yes;
    }

    // The argument of an option word at a: a quoted word of at most 200
    // characters, or a bare word of at most 201 that does not begin with a
    // dash; neither runs into "read -".
    Step argumentWord(std::size_t& a) const {
        if (a >= text_.size()) return Step::no;
        const char16_t open = text_[a];
        if (open == u'\'' || open == u'"') {
            std::size_t i = a + 1;
            for (std::size_t n = 0; n < 200 && i < text_.size(); ++n, ++i) {
                const char16_t c = text_[i];
                if (c >= 0x80) return Step::undecided;
                if (c == open || c == u'\n' || c == u';' || c == u'|') break;
                const Step look = readOptionAt(i, true);
                if (look == Step::undecided) return Step::undecided;
                if (look == Step::yes) break;
            }
            if (i >= text_.size() || text_[i] != open) return Step::no;
            a = i + 1;
            return Step::yes;
        }
        if (open >= 0x80) return Step::undecided;
        if (isWhite(open) || open == u';' || open == u'|' || open == u'-') return Step::no;
        const Step first = readOptionAt(a, false);
        if (first != Step::no) return first == Step::yes ? Step::no : Step::undecided;
        std::size_t i = a + 1;
        for (std::size_t n = 0; n < 200 && i < text_.size(); ++n, ++i) {
            const char16_t c = text_[i];
            if (c >= 0x80) return Step::undecided;
            if (isWhite(c) || c == u';' || c == u'|') break;
            const Step look = readOptionAt(i, true);
            if (look == Step::undecided) return Step::undecided;
            if (look == Step::yes) return Step::no;
        }
        // The blanks that must follow begin here.
        if (i >= text_.size() || !isWhite(text_[i])) return i < text_.size() && text_[i] >= 0x80 ? Step::undecided : Step::no;
        a = i;
        return Step::yes;
    }

    std::u16string_view text_;
};

// Each branch of the read-secret rule begins with the word "read" and goes,
// through blanks and option words, to a silent option, and holds "pass";
// neither ";" nor "|" stands anywhere from the "read" to the silent option or
// to "pass" (no part of the option words, blanks, the look after the silent
// option or the prompt's words holds one), so both stand before the next ";"
// or "|".
bool silentReadMayStartAt(StartView& view, std::size_t pos) {
    if (!view.at(pos, "read")) return false;
    const std::size_t stop = view.nextOf(u";|", pos);
    return view.nextWhere(silentOptionAt, pos) < stop && view.before("pass", pos, stop) &&
           ReadOptions(view.text()).reachOption(pos, [&](std::size_t k) { return silentOptionAt(view.text(), k); });
}

bool nonAsciiAt(std::u16string_view text, std::size_t pos) { return text[pos] >= 0x80; }

// Where the prompt option may stand: "-", at most 32 letters other than
// "p", then "p" (non-ASCII units count as any letter).
bool promptOptionAt(std::u16string_view text, std::size_t pos) { return optionWithLetterAt(text, pos, u'p'); }

// An ASCII unit that "\s" does not take.
bool asciiNotWhiteAt(std::u16string_view text, std::size_t pos) {
    return text[pos] < 0x80 && kWhiteUnits.find(text[pos]) == std::u16string_view::npos;
}

// The second branch: its look needs the prompt option among the option
// words, with "pass" after it: past the option's letters and its blanks (as
// many as there are; a non-ASCII unit may be one), within a quote and 200
// characters, fewer than 512 units.
bool silentReadPromptMayStartAt(StartView& view, std::size_t pos) {
    if (!silentReadMayStartAt(view, pos)) return false;
    return ReadOptions(view.text()).reachOption(pos, [&](std::size_t option) {
        if (!promptOptionAt(view.text(), option)) return false;
        const std::size_t letters = view.nextNotOf(u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", option + 1);
        return view.before("pass", option, view.nextWhere(asciiNotWhiteAt, letters) + 512);
    });
}

// The first branch: "pass" follows its silent option's letters within a
// look of 120 characters: 120 units of ASCII text, or twice that where a
// character may take two.
bool silentReadThenPassMayStartAt(StartView& view, std::size_t pos) {
    if (!silentReadMayStartAt(view, pos)) return false;
    return ReadOptions(view.text()).reachOption(pos, [&](std::size_t option) {
        if (!silentOptionAt(view.text(), option)) return false;
        const std::size_t letters = view.nextNotOf(u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", option + 1);
        if (view.before("pass", option, letters + 121)) return true;
        return view.nextWhere(nonAsciiAt, option) < letters + 242 && view.before("pass", option, letters + 242);
    });
}

// Where a match of the cron rule can begin. Its pattern has two top-level
// branches. The second begins with ">". The first begins with the command
// start: the start of the text (zero width), one of ; & | ( {, a line feed,
// or "$(", then possessive white space; what follows that white space is a
// wrapper word, an assignment, a path piece or the command word ("crontab",
// optionally quoted, "tee", "cp" ...), and none of these can begin with
// < > ; & | ( ) or a backtick, nor past the end of the searched range. So a
// match may begin at `pos` only at a ">", or where such a start is followed,
// after blanks and tabs, by a character that is not one of those.
bool cronItemMayStartAt(std::u16string_view text, std::size_t pos, std::size_t end) {
    const auto commandMayFollow = [&](std::size_t next) {
        while (next < end && (text[next] == u' ' || text[next] == u'\t')) ++next;
        if (next >= end) return false;
        switch (text[next]) {
            case u'<': case u'>': case u';': case u'&': case u'|': case u'(': case u')': case u'`':
                return false;
            default:
                return true;
        }
    };
    const char16_t c = text[pos];
    if (c == u'>') return true;
    if (pos == 0 && commandMayFollow(0)) return true;
    switch (c) {
        case u';': case u'&': case u'|': case u'(': case u'{': case u'\n':
            return commandMayFollow(pos + 1);
        case u'$':
            return pos + 1 < end && text[pos + 1] == u'(' && commandMayFollow(pos + 2);
        default:
            return false;
    }
}

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) out += part;
    return out;
}

// A pipe into a shell or interpreter, through an optional sudo, a path and env with
// its options and assignments.
const std::string& pipeToRunner() {
    static const std::string text = cat({
        R"re(\|&?\s*(?:sudo\s+(?:-[A-Za-z]+\s+(?:[a-z]+\s+)?)*)?(?:[\w.\-/]*/)?(?:env\s+(?:(?:(?:-)re",
        kEnvWordPart,
        R"re(++|\w++=)re",
        kEnvWordPart,
        R"re(*+)\s+)*(?:(?:-|\w++=))re",
        kEnvWordPart,
        R"re(*+(?:\\?\||['"$])|(?:[\w.\-/]*/)?)re",
        kRunnerWord,
        R"re()|(?:(?:-[^\s|]++|\w++=[^\s|]*+)\s+)*(?:(?:-|\w++=)[^\s|]*+\||(?:[\w.\-/]*/)?)re",
        kRunnerWord,
        R"re()|(?:(?:-)re",
        kQuotedWordPart,
        R"re(++|\w++=)re",
        kQuotedWordPart,
        R"re(*+)\s+)*(?:[\w.\-/]*/)?)re",
        kRunnerWord,
        R"re()|)re",
        kRunnerWord,
        R"re())re",
    });
    return text;
}

// The start of a command (start of text, a separator, an unescaped line break or
// "$("), then wrapper commands with their options and variable assignments,
// then an optional path. Options of sudo, env, nice and exec that take a
// separate argument are matched case-sensitively.
const std::string& commandStart() {
    static const std::string text = cat({
        R"re((?:^|[;&|({]|(?<!\\)(?<!\\\r)\n|\$\()\s*+(?:)re",
        R"re(sudo)re",
        kShellWord,
        R"re(++(?:(?-i:-[ugCDhpRrTU])[ \t]*+[^\s-][^\s]{0,63}+\s++|-[^\s]{1,255}+\s++)*+)re",
        R"re(|env)re",
        kShellWord,
        R"re(++(?:(?-i:-[uPS])[ \t]*+[^\s-][^\s]{0,63}+\s++|-[^\s]{1,255}+\s++)*+)re",
        R"re(|nice)re",
        kShellWord,
        R"re(++(?:(?-i:-[n])[ \t]*+[^\s-][^\s]{0,63}+\s++|-[^\s]{1,255}+\s++)*+)re",
        R"re(|exec)re",
        kShellWord,
        R"re(++(?:(?-i:-[a])[ \t]*+[^\s-][^\s]{0,63}+\s++|-[^\s]{1,255}+\s++)*+)re",
        R"re(|(?:command|builtin|noglob|nocorrect|nohup|time|eval|then|do|else|elif|if|while|until|!)\s++(?:-[^\s]{1,255}+\s++)*+|\w{1,255}+=\S*+\s++)*+(?:[^\s/<>;&|()`]{0,255}+/)*+)re",
    });
    return text;
}

}  // namespace

const std::vector<TextRule>& all() {
    static const std::vector<TextRule> book = [] {
        using enum RiskLevel;
        using Risks = TextRule::Risks;
        using Anchors = TextRule::Anchors;
        // Hints never change a result (see TextRule::SearchHints): a word is
        // listed only where every branch of the pattern holds it as plain
        // text outside any look-around.
        using Hints = TextRule::SearchHints;
        const Anchors fetchAnchors = {{"curl", "|"}, {"wget", "|"}};
        std::vector<TextRule> rules;
        rules.reserve(29);

        // 1
        rules.emplace_back("fetch-pipe-shell", RuleConcept::downloadAndRun,
                           R"re(\b(curl|wget)\b(?:(?!\b(?:curl|wget)\b)[^|\n]){0,300}+\|\s*(?:sudo\s+(?:-[^\s|]++\s+)*+(?:-[^\s|]*+\||(?:ba|z|k|da)?sh\b)|(?:ba|z|k|da)?sh\b))re",
                           Risks{.script = high, .hook = high}, fetchAnchors);
        // 2
        rules.emplace_back("fetch-pipe-interpreter", RuleConcept::downloadAndRun,
                           R"re(\b(curl|wget)\b(?:(?!\b(?:curl|wget)\b)[^|\n]){0,300}+\|\s*(sudo\s+)?(python[23]?|perl|ruby|osascript)\b)re",
                           Risks{.script = high, .hook = high}, fetchAnchors);
        // 3
        rules.emplace_back("osascript-fetch", RuleConcept::downloadAndRun,
                           R"re(\bosascript\s+-e\s+["']?.{0,200}(curl|wget))re",
                           Risks{.script = high, .hook = high});
        // 4
        rules.emplace_back("osascript-shell", RuleConcept::downloadAndRun,
                           R"re(\bosascript\s+-e\s+["']?.{0,200}do shell script)re",
                           Risks{.script = high, .hook = high});
        // 5
        rules.emplace_back("base64-decode", RuleConcept::decodeHidden,
                           cat({
                               R"re((?>\b)re",
                               kBase64Decode,
                               R"re()(?:(?!\b)re",
                               kBase64Decode,
                               R"re()(?:[^\n;&|]|&(?!&)|\|(?!\|))){0,20000})re",
                               pipeToRunner(),
                               R"re(|\beval\s+"?\$\((?:(?!\beval\b)[^\n]){0,20000})re",
                               kBase64Decode,
                               R"re(|\b(?:(?:ba|z|da|k)?sh|source)[ \t]+(?:-[a-z]*c[ \t]+|<<<[ \t]*)?(?:["'][ \t]*)?(?:\$\(|<\()(?:(?!\$\(|<\()[^\n)]){0,20000})re",
                               kBase64Decode,
                           }),
                           Risks{.script = high, .hook = high}, Anchors{{"base64", "-d", "|"}});
        // 6
        rules.emplace_back("openssl-decrypt-shell", RuleConcept::decodeHidden,
                           cat({
                               R"re((?:(?>\b)re",
                               kOpensslDecrypt,
                               R"re()(?:(?!\b)re",
                               kOpensslDecrypt,
                               R"re()(?:[^\n;&|]|&(?!&)|\|(?!\|))){0,300}?)re",
                               pipeToRunner(),
                               R"re()|\beval\s+"?\$\((?:(?!\beval\b)[^\n]){0,300}?\bopenssl\s+enc\s[^\n)]{0,80}-d\b)re",
                               R"re(|\b(?:(?:ba|z|da|k)?sh|source)[ \t]+(?:-[a-z]*c[ \t]+|<<<[ \t]*)?(?:["'][ \t]*)?(?:\$\(|<\()(?:(?!\$\(|<\()[^\n)]){0,300}?\bopenssl\s+enc\s[^\n)]{0,80}-d\b)re",
                           }),
                           Risks{.script = high, .hook = high}, Anchors{{"openssl", "|"}});
        // 7
        rules.emplace_back("openssl-decrypt", RuleConcept::decodeHidden,
                           R"re(\bopenssl\s+enc\s+.{0,80}-d\b)re",
                           Risks{.script = medium, .hook = high});
        // 8
        rules.emplace_back("echo-pipe-shell", RuleConcept::decodeHidden,
                           // A pipe inside a quoted word is text: quoted words (an ANSI-C
                           // one ends at its first unescaped quote), escaped characters
                           // and continued lines are passed over whole. An escaped word
                           // is still that word ("\echo"): the stretch stops before it,
                           // where a match of its own begins.
                           R"re(\b(echo|printf)\b(?:"(?:[^"\\\n]|\\.){0,400}+"|\$'(?:[^'\\\n]|\\.){0,400}+'|'[^'\n]{0,400}+'|\\\r?\n|\\(?!(?:echo|printf)\b).|(?!\b(?:echo|printf)\b)[^|\n"'\\]){0,400}+\|\s*(sudo\s+)?(ba|z)?sh\b)re",
                           Risks{.script = medium, .paste = medium, .hook = high}, Anchors{{"echo", "|"}, {"printf", "|"}},
                           // Every match begins with "echo" or "printf".
                           Hints{.requiredWords = {"echo", "printf"}});
        // 9
        rules.emplace_back("eval-expansion", RuleConcept::decodeHidden,
                           R"re(\beval\s*(?:[\(\"'`]\s*)?(\$\(|`|\$[A-Za-z_]))re",
                           Risks{.script = low, .hook = low});
        // 10
        rules.emplace_back("xattr-quarantine", RuleConcept::removeQuarantine,
                           R"re(\bxattr\s+(?:-(?!xattr\s)[a-zA-Z]+\s+)*(com\.apple\.quarantine|-c\b|-cr\b))re",
                           Risks{.script = high, .paste = high, .hook = high}, Anchors{},
                           // Every match begins with "xattr".
                           Hints{.requiredWords = {"xattr"}});
        // 11
        rules.emplace_back("spctl-disable", RuleConcept::removeQuarantine,
                           R"re(\bspctl\s+--master-disable|--global-disable)re",
                           Risks{.script = high, .paste = high, .hook = high}, Anchors{},
                           // One branch ends with "--master-disable", the other is "--global-disable".
                           Hints{.requiredWords = {"--master-disable", "--global-disable"}});
        // 12
        rules.emplace_back("osascript-inline", RuleConcept::appleScript,
                           R"re(\bosascript\s+-e\b)re",
                           Risks{.script = low, .hook = high});
        // 13
        rules.emplace_back("hidden-answer-dialog", RuleConcept::passwordPrompt,
                           R"re(display\s+dialog[^\n]{0,200}hidden\s+answer)re",
                           Risks{.script = high, .paste = high, .hook = high}, Anchors{},
                           // Every match holds "dialog".
                           Hints{.requiredWords = {"dialog"}});
        // 14
        rules.emplace_back("sudo-stdin", RuleConcept::passwordPrompt,
                           R"re(\bsudo\s+-S\b|with\s+administrator\s+privileges)re",
                           Risks{.script = medium, .paste = medium, .hook = high}, Anchors{{"sudo", "-S"}, {"administrator", "privileges"}},
                           // One branch begins with "sudo", the other holds "administrator".
                           Hints{.requiredWords = {"sudo", "administrator"}});
        // 15
        rules.emplace_back("keychain-read", RuleConcept::keychainRead,
                           R"re(\bsecurity\s+(find-(generic|internet)-password|dump-keychain)|Login\s+Data|Cookies\.binarycookies|/Library/Keychains/)re",
                           Risks{.paste = medium}, Anchors{},
                           // One word for each of the four branches.
                           Hints{.requiredWords = {"security", "login", "binarycookies", "/library/keychains/"}});
        // 16
        rules.emplace_back("keychain-dump", RuleConcept::keychainRead,
                           R"re(\bsecurity\s+dump-keychain|\bsecurity\s+find-(?:generic|internet)-password\b[^\n#;|&)]{0,120}(?:Safe\s+Storage|\b(?:Chrome|Chromium|Brave|Microsoft\s+Edge|Opera|Vivaldi|Exodus|Electrum|MetaMask|Ledger\s+Live)\b)|["'](?:/usr/bin/)?security["'](?:\s*[,);]|[ \t]*\r?\n)[^\]]{0,120}?["']dump-keychain["']|["'](?:/usr/bin/)?security["'](?:\s*[,);]|[ \t]*\r?\n)[^\]]{0,120}?["']find-(?:generic|internet)-password["'](?:\\?\((?:[^()\n]|\([^()\n]{0,20}\)){0,40}\)|\{[^{}\n]{0,40}\}|\\(?!\()|[^\])\\{(]){0,200}?(?:Safe\s+Storage|\b(?:Chrome|Chromium|Brave|Microsoft\s+Edge|Opera|Vivaldi|Exodus|Electrum|MetaMask|Ledger\s+Live)\b))re",
                           Risks{.script = high, .hook = high});
        // 17
        rules.emplace_back("keychain-store-copy", RuleConcept::keychainRead,
                           R"re((?:\b(?:cp|ditto|zip|tar|rsync|cat|sqlite3|mv|scp)\b|\bshutil\.copy\w*|\bcopyFile\w*)[^\n#;|&]{0,200}?(?:Login\s+Data|Cookies\.binarycookies|/Library/Keychains/))re",
                           Risks{.script = high, .hook = high});
        // 18
        rules.emplace_back("keychain-store", RuleConcept::keychainRead,
                           R"re(Login\s+Data|Cookies\.binarycookies|/Library/Keychains/)re",
                           Risks{.script = medium, .hook = high});
        // 19
        rules.emplace_back("keychain-password", RuleConcept::keychainRead,
                           R"re(\bsecurity\s+find-(generic|internet)-password)re",
                           Risks{.script = medium, .hook = high});
        // 20
        rules.emplace_back("launch-item", RuleConcept::persistence,
                           R"re(\blaunchctl\s+(load|bootstrap)\b|/Library/Launch(Agents|Daemons)/)re",
                           Risks{.script = medium, .paste = medium, .hook = high}, Anchors{},
                           // One branch begins with "launchctl", the other with "/library/launch".
                           Hints{.requiredWords = {"launchctl", "/library/launch"}});
        // 21
        rules.emplace_back("chmod-exec", RuleConcept::makeExecutable,
                           R"re(\bchmod\s+(\+x|[0-7]*[1357][0-7]{0,2})\b)re",
                           Risks{.script = low, .hook = high});
        // 22
        rules.emplace_back("detach", RuleConcept::background,
                           R"re(\bnohup\b|\bdisown\b)re",
                           Risks{.script = low, .hook = high});
        // 23
        rules.emplace_back("interpreter-inline", RuleConcept::inlineCode,
                           R"re(\b(python[23]?|perl|ruby)\s+-[a-zA-Z]*[ce]\s+["'])re",
                           Risks{.script = low, .hook = low});
        // 24
        rules.emplace_back("hex-blob", RuleConcept::obfuscated,
                           R"re((\\x[0-9a-fA-F]{2}){50,}|\bString\.fromCharCode\s*\((\s*\d+\s*,){9,}|\b[0-9a-fA-F]{200,}\b)re",
                           Risks{.script = medium, .hook = medium});
        // 25
        rules.emplace_back("cron-item", RuleConcept::persistence,
                           cat({
                               commandStart(),
                               R"re((?:["']?crontab["']?(?:)re",
                               kShellWord,
                               R"re(*+\d{0,2}(?:<{1,3}|>{1,2}\|?|<>)&?)re",
                               kShellWord,
                               R"re(*+)re",
                               kCronWord,
                               R"re(|)re",
                               kShellWord,
                               R"re(++(?!(?-i:["']?-[a-zA-Z]*[lre][a-zA-Z]*["']?)(?=[ \t;&|)<>\r\n\\]|$)))re",
                               kCronWord,
                               R"re(){1,1024}+[ \t]*+(?=[;&|)\r\n#]|$))re",
                               R"re(|tee\b[^\n;&|]{0,300}?)re",
                               kCronTabsDir,
                               R"re(|(?:cp|mv|install|ln|ditto|rsync)\b[^\n;&|]{0,300}?[ \t]["']?)re",
                               kCronTabsDir,
                               R"re([^\s;&|]{0,255}+[ \t]*+(?=[;&|)\n]|$)))re",
                               R"re(|>{1,2}\|?[ \t]*+["']?)re",
                               kCronTabsDir,
                           }),
                           Risks{.script = medium, .paste = medium, .hook = high}, Anchors{},
                           // The crontab branch holds "crontab"; the tee, copy and
                           // redirection branches end in the cron table folder,
                           // which ends with "/tabs/".
                           Hints{.requiredWords = {"crontab", "/tabs/"}, .mayStartAt = cronItemMayStartAt});
        // 26
        rules.emplace_back("dscl-authonly", RuleConcept::passwordCheck,
                           R"re(\bdscl\s+\S+\s+-authonly\b)re",
                           Risks{.paste = high}, Anchors{},
                           // Every match begins with "dscl".
                           Hints{.requiredWords = {"dscl"}});
        // 27
        rules.emplace_back("history-wipe", RuleConcept::coversTracks,
                           R"re(\bhistory\s+-c\b|\bunset\s+HISTFILE\b|\bHISTFILE=/dev/null)re",
                           Risks{.paste = medium}, Anchors{},
                           // The first branch begins with "history", the others hold "histfile".
                           Hints{.requiredWords = {"history", "histfile"}});
        // 28
        // A read command takes any number of options; each is tried once as
        // the silent one, an option list never runs into the next read
        // command's, and the look for "pass" after the silent option stops
        // at the next read command, so a text of repeated "read -s" costs a
        // few steps a command.
        rules.emplace_back("read-secret", RuleConcept::passwordPrompt,
                           std::vector<TextRule::Alternative>{
                               {cat({
                                    R"re(\bread\s++(?:)re",
                                    kReadOptionWord,
                                    R"re()*-(?=[a-zA-Z]*s)[a-zA-Z]+\b(?:(?!\bread\s+-)[^\n;|]){0,120}pass)re",
                                }),
                                silentReadThenPassMayStartAt, "r"},
                               {cat({
                               R"re(\bread\s++(?=(?:)re",
                               kReadOptionWord,
                               R"re()*-[a-oq-zA-OQ-Z]*+p\s*+(?:'[^'\n;|]{0,200}pass|"[^"\n;|]{0,200}pass|[^\s;|'"]{0,200}pass))(?:)re",
                               kReadOptionWord,
                               R"re()*-(?=[a-zA-Z]*s)[a-zA-Z]+\b)re",
                                }),
                                silentReadPromptMayStartAt, "r"},
                           },
                           Risks{.paste = medium}, Anchors{},
                           // Every match holds "pass" (the second branch in its
                           // look-ahead) after the "read" it begins with.
                           Hints{.requiredWords = {"pass"}});
        // 29
        rules.emplace_back("kill-terminal", RuleConcept::closesTerminal,
                           R"re(\b(?:killall|pkill)\s+(?:-(?:(?!\b(?:killall|pkill)\s)\S)++\s+)*+(?:Terminal|iTerm2?)\b)re",
                           Risks{.paste = medium}, Anchors{},
                           // Every match begins with "killall" or "pkill".
                           Hints{.requiredWords = {"killall", "pkill"}});
        return rules;
    }();
    return book;
}

std::vector<TextRule> rules(RuleScope scope) {
    std::vector<TextRule> out;
    for (const TextRule& rule : all())
        if (rule.riskFor(scope)) out.push_back(rule);
    return out;
}

}  // namespace tarnu::RuleBook
