#include "rules/engine/tampering_rules.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <fnmatch.h>

#include <algorithm>
#include <initializer_list>
#include <memory>

#include "core/base/identity.h"

namespace tarnu::RuleBook {
namespace {

// The product's own files, folders, bundle identifiers and switch files.
constexpr std::string_view kTarnuPaths =
    R"re((?:Application(?:\\{0,3}\s|%20)Support/+(?:\./+)*Tarnu\b|Tarnu\.app\b|com\.korvanel\.tarnu\b|com\.valdrm\.tarnu\b|(?<![\w.-])(?:(?:paste|repo)\.on|tarnu-check|tarnu\.(?:zsh|fish)|paste-guard\.(?:zsh|fish))(?![\w.-])|\.config/tarnu(?![\w.-])))re";

// The start of a command, with wrapper commands, their options, assignments
// and a directory path before the command word.
constexpr std::string_view kCommandHead =
    R"re((?:^|[;&|(\n{`]|\$\()\s*(?:(?:sudo|command|builtin|noglob|nocorrect|exec|env|nohup|time|nice|eval)\s+(?:-\S+\s+)*|\w+=\S*\s+)*(?:\S*/)?)re";

// A place where a variable can be set; "then", "do", "else" and "elif" begin
// a command too. The look across a command's words
// stops at the next of these commands, whose own place is tried there, so
// repeated commands stay cheap.
constexpr std::string_view kAssignmentStart =
    R"re((?:^|[;&|(\n{`]|\$\(|\b(?:then|do|else|elif)\b|\b(?:export|env|typeset|declare|local|readonly|integer|eval)\b(?:(?!\b(?:export|env|typeset|declare|local|readonly|integer|eval)\b)[^\n;&|]){0,300}?)\s*)re";

std::string concat(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (auto p : pieces) out += p;
    return out;
}

using Alternatives = std::vector<TextRule::Alternative>;

// Filters of single alternatives. "Before the next stop" means that no
// character of the stop set stands between the start and the word that
// completes a match: the alternative's looks, blanks and lead word cannot
// hold one. A look of at most 300 characters after a lead word of fewer than
// 20 letters spans fewer than 1024 units even where each character takes two.
constexpr std::size_t kLookReach = 1024;
constexpr std::u16string_view kLookStops = u"\n;&|";
// The stops of a look that a blank ("\s", which takes a line feed) may
// precede or follow.
constexpr std::u16string_view kCommandStops = u";&|";

bool completesWithin(StartView& view, std::size_t pos, std::initializer_list<std::string_view> words,
                     std::u16string_view stops, std::size_t reach) {
    const std::size_t limit = std::min(view.nextOf(stops, pos), reach == 0 ? view.size() : pos + reach);
    for (std::string_view word : words)
        if (view.before(word, pos, limit)) return true;
    return false;
}

bool startsWithAnyWord(std::u16string_view text, std::size_t pos, std::size_t end,
                       std::initializer_list<std::string_view> words) {
    for (std::string_view word : words)
        if (mayBeginFoldedWord(text, pos, end, word)) return true;
    return false;
}

bool anyAt(StartView& view, std::size_t pos, std::initializer_list<std::string_view> words) {
    return startsWithAnyWord(view.text(), pos, view.size(), words);
}

// The place after a command separator ("^" or one of `separators`, then
// blanks `blanks`) where the alternative's word stands, tried for both the
// start of the text and a separator at `pos`.
bool wordAfterSeparator(StartView& view, std::size_t pos, std::u16string_view separators, std::u16string_view blanks,
                        std::string_view word) {
    if (pos == 0 && view.at(view.nextNotOf(blanks, 0), word)) return true;
    if (separators.find(view.text()[pos]) == std::u16string_view::npos) return false;
    return view.at(view.nextNotOf(blanks, pos + 1), word);
}

constexpr std::u16string_view kBlanks = u" \t";
// "\s" for ASCII; a non-ASCII blank ends the skip, and a word filter counts
// a non-ASCII unit as a possible start anyway.
constexpr std::u16string_view kWhite = u" \t\n\r\f\v";

bool internalNameAt(StartView& view, std::size_t pos) {
    return view.text()[pos] == u'_' && anyAt(view, pos, {"_tarnu_", "__tarnu_"});
}
bool internalNameFollows(StartView& view, std::size_t pos) { return internalNameAt(view, pos); }
bool internalNameStarts(StartView& view, std::size_t pos) { return pos == 0 && internalNameAt(view, pos); }

// "-" and ASCII letters (matched case-sensitively) of which one is "m",
// then a blank (or a non-ASCII unit, which may be one).
bool patternOptionAt(std::u16string_view text, std::size_t pos) {
    if (text[pos] != u'-') return false;
    bool m = false;
    for (std::size_t k = pos + 1; k < text.size(); ++k) {
        const char16_t c = text[k];
        if (c == u'm') m = true;
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) continue;
        return m && k > pos + 1 && (c >= 0x80 || kWhite.find(c) != std::u16string_view::npos);
    }
    return false;
}

// The pattern branch: its lead word, a "-m" option before the next stop,
// and a pattern character after the option before that stop.
// The option follows a look of at most 300 characters; the pattern
// character follows a second look, quotes and backslashes (as many as there
// are) and at most seven letters of "_tarnu_".
// The option the pattern takes need not be the first one: the first look
// may pass over earlier option words. Whichever it is, it begins before
// the look's reach ends (`optionsEnd`), so its letters end at the latest
// where the run of letters that reaches past that place ends.
bool patternRemovalMayStartAt(StartView& view, std::size_t pos) {
    if (!anyAt(view, pos, {"unset", "unfunction", "unhash", "typeset", "declare", "disable"})) return false;
    const std::size_t stop = view.nextOf(kCommandStops, pos);
    const std::size_t optionsEnd = std::min(stop, pos + kLookReach);
    const std::size_t option = view.nextWhere(patternOptionAt, pos);
    if (option >= optionsEnd) return false;
    constexpr std::u16string_view kPatternUnits = u"*?[(<^#";
    // The option's letters have no bound either.
    const std::size_t limit = view.nextNotOf(u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", optionsEnd) + kLookReach;
    if (view.nextOf(kPatternUnits, option) < std::min(stop, limit)) return true;
    if (limit >= view.size()) return false;
    const std::size_t afterQuotes = view.nextNotOf(u"\\\"'", limit);
    return view.nextOf(kPatternUnits, afterQuotes) < std::min(stop, afterQuotes + 8);
}

Alternatives guardInternalsAlternatives() {
    return {
        {R"re((?<=[^\w])_{1,2}tarnu_\w)re", internalNameFollows, "_"},
        {R"re(^_{1,2}tarnu_\w*[^\w\r\n])re", internalNameStarts, "_"},
        // zsh's pattern forms of unset, unfunction, unhash and typeset (-m)
        // with a pattern that can match a name beginning "_tarnu_": its
        // literal start is a start of "_tarnu_" and a pattern character
        // follows ("_tarnu_*", "_t*", "*", "?tarnu*", "[_]t*").
        // The first look may pass over option words before the "-m" one
        // it takes; neither look runs into the next such command, so
        // repeated commands stay cheap.
        {concat({R"re(\b(?:unset|unfunction|unhash|typeset|declare|disable)\s(?>(?:(?:(?!\b(?:unset|unfunction|unhash|typeset|declare|disable)\s)[^\n;&|]){0,300}?\s)?(?-i:-[a-zA-Z]*m[a-zA-Z]*)\s))re",
                 R"re((?:(?:(?!\b(?:unset|unfunction|unhash|typeset|declare|disable)\s)[^\n;&|]){0,300}?\s)?[\\"']*+(?:_(?:t(?:a(?:r(?:n(?:u_?+)?+)?+)?+)?+)?+)?+[*?\[(<^#])re"}),
         patternRemovalMayStartAt, "ufhtd"},
    };
}

// After "zle" and its blanks every word up to "-N", "-A" or "-D" is an
// option, so a dash comes first; the options have no bound, so only the
// widget name's presence is asked.
bool zleWidgetMayStartAt(StartView& view, std::size_t pos) {
    if (!view.at(pos, "zle") || pos + 3 >= view.size()) return false;
    const std::size_t word = view.nextNotOf(kWhite, pos + 3);
    if (word < view.size() && view.text()[word] != u'-' && view.text()[word] < 0x80) return false;
    return completesWithin(view, pos, {"accept-", "bracketed-paste"}, u"", 0);
}
bool bindkeyWidgetMayStartAt(StartView& view, std::size_t pos) {
    return view.at(pos, "bindkey") && completesWithin(view, pos, {"accept-", "bracketed-paste"}, kLookStops, kLookReach);
}
bool unsetPasteMayStartAt(StartView& view, std::size_t pos) {
    return view.at(pos, "unset") && completesWithin(view, pos, {"zle_bracketed_paste"}, kLookStops, kLookReach);
}
bool pasteVariableMayStartAt(StartView& view, std::size_t pos) { return view.at(pos, "zle_bracketed_paste"); }

// The assignment place: "^", a separator or "$(", then blanks "\s*" and the
// array; or a lead word, a look and blanks before it (no ";", "&" or "|").
// After a lead word the look is at most 300 characters, and the blanks
// after it run on as far as they go.
bool hookArrayMayStartAt(StartView& view, std::size_t pos) {
    const auto arrayAt = [&](std::size_t at) { return anyAt(view, view.nextNotOf(kWhite, at), {"precmd_functions", "chpwd_functions"}); };
    if (pos == 0 && arrayAt(0)) return true;
    const char16_t c = view.text()[pos];
    if (std::u16string_view(u";&|(\n{`").find(c) != std::u16string_view::npos && arrayAt(pos + 1)) return true;
    if (c == u'$' && pos + 1 < view.size() && view.text()[pos + 1] == u'(' && arrayAt(pos + 2)) return true;
    if (anyAt(view, pos, {"then", "do", "else", "elif"}) &&
        completesWithin(view, pos, {"precmd_functions", "chpwd_functions"}, u"", 0))
        return true;
    if (!anyAt(view, pos, {"export", "env", "typeset", "declare", "local", "readonly", "integer", "eval"})) return false;
    if (completesWithin(view, pos, {"precmd_functions", "chpwd_functions"}, kCommandStops, kLookReach)) return true;
    const std::size_t limit = pos + kLookReach;
    return limit < view.size() && view.nextOf(kCommandStops, pos) > limit && arrayAt(limit);
}
bool hookRemovalMayStartAt(StartView& view, std::size_t pos) { return view.at(pos, "add-zsh-hook"); }
bool zleFunctionMayStartAt(StartView& view, std::size_t pos) {
    return wordAfterSeparator(view, pos, u";&|(){}\n`", kBlanks, "function") &&
           completesWithin(view, pos, {"zle"}, u"", 0);
}
bool zleFunctionsEntryMayStartAt(StartView& view, std::size_t pos) { return view.at(pos, "functions"); }
bool zleParenthesesMayStartAt(StartView& view, std::size_t pos) {
    return wordAfterSeparator(view, pos, u";&|(){}\n`", kBlanks, "zle");
}
bool zleUnfunctionMayStartAt(StartView& view, std::size_t pos) { return view.at(pos, "unfunction"); }
// The option name begins within the look's reach ("_" or its first
// letters), and "zle" follows it before the next stop; the underscores
// around the name have no bound.
bool unsetoptZleMayStartAt(StartView& view, std::size_t pos) {
    return view.at(pos, "unsetopt") && completesWithin(view, pos, {"_", "zle"}, kLookStops, kLookReach) &&
           completesWithin(view, pos, {"zle"}, kLookStops, 0);
}
bool setoptNoZleMayStartAt(StartView& view, std::size_t pos) {
    return view.at(pos, "setopt") && completesWithin(view, pos, {"_", "no"}, kLookStops, kLookReach) &&
           completesWithin(view, pos, {"zle"}, kLookStops, 0);
}
// Blanks after "set", before "+o" and after it may be line feeds.
bool setZleOptionMayStartAt(StartView& view, std::size_t pos) {
    return view.at(pos, "set") && completesWithin(view, pos, {"+o", "-o"}, kCommandStops, kLookReach) &&
           completesWithin(view, pos, {"zle"}, kCommandStops, 0);
}

Alternatives zshWidgetsAlternatives() {
    // A look across a command's words never runs into the next command of
    // the same name, so repeated commands stay cheap.
    return {
        {R"re(\bzle\s+(?>(?:-(?:(?!\bzle\s)\S)+\s+)*?(?-i:-[a-zA-Z]*[NAD])[a-zA-Z]*\s)(?:(?!\bzle\s)[^\n;&|]){0,300}?(?:accept-|bracketed-paste))re",
         zleWidgetMayStartAt, "z"},
        {R"re(\bbindkey\b(?:(?!\bbindkey\b)[^\n;&|]){0,300}?(?:accept-|bracketed-paste))re", bindkeyWidgetMayStartAt, "b"},
        {R"re(\bunset\b(?:(?!\bunset\b)[^\n;&|]){0,300}?\bzle_bracketed_paste\b)re", unsetPasteMayStartAt, "u"},
        {R"re(\bzle_bracketed_paste(?:\[[^\]\n]*\])?\s*=)re", pasteVariableMayStartAt, "z"},
        {concat({kAssignmentStart, R"re((?:precmd|chpwd)_functions(?:\[[^\]\n]{0,64}+\])?\s*=)re"}),
         hookArrayMayStartAt, ";&|(\n{`$etdlri"},
        {R"re(\badd-zsh-hook\s+(?:-\S+\s+)*(?-i:-[dD])\b)re", hookRemovalMayStartAt, "a"},
        {R"re((?:^|[;&|(){}\n`])[ \t]*+function[ \t]++(?:(?!zle\b)(?:(?!\bfunction[ \t])[^\s{}();&|])++[ \t]++)*zle\b)re",
         zleFunctionMayStartAt, ";&|(){}\n`"},
        {R"re(\bfunctions\[\s*["']?zle["']?\s*\]\s*\+?=)re", zleFunctionsEntryMayStartAt, "f"},
        {R"re((?:^|[;&|(){}\n`])[ \t]*+zle[ \t]*+\([ \t]*+\))re", zleParenthesesMayStartAt, ";&|(){}\n`"},
        {R"re(\bunfunction\s++(?:-(?:(?!\bunfunction\s)\S)++\s++)*+zle\b)re", zleUnfunctionMayStartAt, "u"},
        // Turning the line editor off: "unsetopt zle", "setopt no_zle",
        // "set +o zle", "set -o nozle" (option names ignore case and "_").
        {R"re(\bunsetopt\b(?:(?!\bunsetopt\b)[^\n;&|]){0,300}?(?<![\w-])_*+zle_*+(?![\w-]))re", unsetoptZleMayStartAt, "u"},
        {R"re(\bsetopt\b(?:(?!\bsetopt\b)[^\n;&|]){0,300}?(?<![\w-])_*+no_*+zle_*+(?![\w-]))re", setoptNoZleMayStartAt, "s"},
        {R"re((?:(?-i:\bset)|\bsetopt)\s(?:(?:(?!(?:(?-i:\bset)|\bsetopt)\s)[^\n;&|]){0,300}?\s)?(?:\+o\s*+_*+|-o\s*+_*+no_*+)zle_*+(?![\w-]))re",
         setZleOptionMayStartAt, "s"},
    };
}

bool fishBindMayStartAt(StartView& view, std::size_t pos) {
    // "bind" is matched case-sensitively. Every key or option word holds
    // "-e", "enter", a backslash, "ctrl-" or "escape".
    return view.text().substr(pos, std::min<std::size_t>(4, view.size() - pos)) == u"bind" &&
           completesWithin(view, pos, {"-e", "enter", "\\", "ctrl-", "escape"}, kCommandStops, 0);
}
bool fishPasteMayStartAt(StartView& view, std::size_t pos) { return view.at(pos, "__fish_paste"); }

Alternatives fishBindingsAlternatives() {
    return {
        {R"re((?-i:\bbind)\s(?:(?:(?!(?-i:\bbind)\s)[^\n;&|]){0,300}?\s)?(?:--erase|-e|enter|\\r|\\n|\\c[mj]|ctrl-[mj]|alt-enter|escape|\\e)(?=\s|$|[;&|]))re",
         fishBindMayStartAt, "b"},
        {R"re((?<=\s)__fish_paste\b)re", fishPasteMayStartAt, "_"},
    };
}

std::string switchesPattern() {
    return concat({
        kAssignmentStart,
        R"re(TARNU_NO_\w*\+?=|(?-i:\bset)\s+(?:-(?:(?!(?-i:\bset)\s)\S)++\s++)*+TARNU_NO_\w*\b|\bsetenv\s+TARNU_NO_)re",
        R"re(|\bread\b(?:(?!\bread\b)[^\n;&|]){0,300}?(?<![\w${])TARNU_NO_|\bprintf\s+-v\s*\\?["']?TARNU_NO_|\$\{TARNU_NO_\w*:{0,2}=|\blet\b(?:(?!\blet\b)[^\n;&|]){0,300}?(?<![\w${])TARNU_NO_\w*\s*\+?=(?!=)|\bfor\s+TARNU_NO_|\bgetopts\s+\S+\s+TARNU_NO_)re",
    });
}

// Switching the integration off for the rest of the terminal: naming the
// terminal as one where it does nothing, replacing the shell by a zsh that
// never loads it, making the command-mode keymap the main one (Enter is then
// the command-mode Enter). A rule of its own, with a pattern of its own, so
// that texts of these words are not tried against the other rules' branches.
// The command place ("^", a separator or "$("), then, within its line, the
// assignment of TERM_PROGRAM.
bool terminalNamedMayStartAt(StartView& view, std::size_t pos) {
    const char16_t c = view.text()[pos];
    const bool place = pos == 0 || std::u16string_view(u";&|(\n{`").find(c) != std::u16string_view::npos ||
                       ((c == u'$' || c == u'=') && pos + 1 < view.size() && view.text()[pos + 1] == u'(');
    if (!place) return false;
    const std::size_t line = view.nextOf(u"\n", pos + 1);
    for (std::string_view word : {"term_program=warpterminal", "term_program='warpterminal", "term_program=\"warpterminal"})
        if (view.before(word, pos, line)) return true;
    return false;
}
bool setTerminalMayStartAt(StartView& view, std::size_t pos) {
    return view.text().substr(pos, std::min<std::size_t>(3, view.size() - pos)) == u"set" &&
           completesWithin(view, pos, {"term_program"}, u"", 0);
}
bool setenvTerminalMayStartAt(StartView& view, std::size_t pos) { return view.at(pos, "setenv"); }
// Where "\bexec\s" certainly begins: ASCII throughout, a unit before it
// that is no word character (or none), a blank after it.
bool execWordAt(std::u16string_view text, std::size_t pos) {
    if (pos + 4 >= text.size()) return false;
    if (pos > 0) {
        const char16_t before = text[pos - 1];
        if (before >= 0x80 || (before >= u'a' && before <= u'z') || (before >= u'A' && before <= u'Z') ||
            (before >= u'0' && before <= u'9') || before == u'_')
            return false;
    }
    for (std::size_t k = 0; k < 4; ++k) {
        const char16_t c = text[pos + k];
        if ((c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c) != u"exec"[k]) return false;
    }
    return kWhite.find(text[pos + 4]) != std::u16string_view::npos;
}

// The end of what the looks after an "exec" at `pos` can reach: they stop
// at the next stop, at the next "exec" command, and after their length.
std::size_t execLooksEnd(StartView& view, std::size_t pos, std::size_t reach) {
    return std::min({view.nextOf(kCommandStops, pos), view.nextWhere(execWordAt, pos + 1), pos + reach});
}

// "zsh", "fish" or the user's shell named before `limit`.
bool shellNamedBefore(StartView& view, std::size_t pos, std::size_t limit) {
    return view.before("zsh", pos, limit) || view.before("fish", pos, limit) || view.before("$shell", pos, limit) ||
           view.before("${shell", pos, limit);
}
bool execHomeMayStartAt(StartView& view, std::size_t pos) {
    return view.at(pos, "exec") && completesWithin(view, pos, {"home=", "zdotdir="}, kCommandStops, kLookReach) &&
           shellNamedBefore(view, pos, execLooksEnd(view, pos, 2 * kLookReach));
}
// The assignments before "exec" have no bound (and "\S" takes a stop).
// The walk past later assignments stops at the next HOME, ZDOTDIR or
// XDG_CONFIG_HOME one, where "exec" would have to stand: of a run of them
// only the last can begin a match. Where a unit of the two words may be read
// otherwise (not ASCII, a control character), the place is kept.
bool homeExecMayStartAt(StartView& view, std::size_t pos) {
    if (!anyAt(view, pos, {"home=", "zdotdir=", "xdg_config_home="}) || !completesWithin(view, pos, {"exec"}, u"", 0) ||
        !completesWithin(view, pos, {"zsh", "fish"}, u"", 0))
        return false;
    const std::u16string_view t = view.text();
    const auto plain = [](char16_t c) { return c < 0x80 && (c >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'); };
    const auto white = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; };
    std::size_t k = pos;
    while (k < t.size() && plain(t[k]) && !white(t[k])) ++k;
    if (k < t.size() && !plain(t[k])) return true;
    while (k < t.size() && white(t[k])) ++k;
    for (std::size_t i = k; i < std::min(t.size(), k + 16); ++i)
        if (!plain(t[i])) return true;
    return !startsWithAnyWord(t, k, t.size(), {"home=", "zdotdir=", "xdg_config_home="});
}
// The lead word, the assignment within the look's reach, then "exec" and
// the shell on the same line.
bool exportHomeExecMayStartAt(StartView& view, std::size_t pos) {
    if (!anyAt(view, pos, {"export", "typeset", "declare"}) ||
        !completesWithin(view, pos, {"home=", "zdotdir="}, kCommandStops, kLookReach))
        return false;
    const std::size_t line = view.nextOf(u"\n", pos);
    return view.before("exec", pos, line) && (view.before("zsh", pos, line) || view.before("fish", pos, line));
}

Alternatives shellSwitchesAlternatives() {
    return {
        // The terminal named as the one where the integration does nothing:
        // TERM_PROGRAM set by an assignment word where a command begins
        // (alone, before a command, after other assignments), by a builtin
        // that sets variables, or given to env (or another wrapper) for the
        // command it runs. The same word as an argument of another command
        // ("echo", "grep") sets nothing. A wrapper's option may take the
        // next word as its argument; an assigned value may be quoted. Each
        // word is passed once, up to the next separator, so repeated
        // assignments stay linear. A "(" or "{" begins a command only at
        // the start of a word or after "<" or ">" (a process substitution;
        // zsh's "=(" at the start of a word too), not in "A=(" (an array),
        // and no word of the walk holds an unquoted "$(", "<(", ">(", ")" or
        // backtick (a value may hold a whole "$(...)" or backquoted
        // command), so a walk never passes a place where another walk
        // begins: "A=( A=( ..." is not walked again from each "(". An
        // unquoted ")" inside a word is a syntax error.
        {R"re((?:^|[;&|\n`]|(?<![^\s;&|(){}`<>])[({]|(?<![^\s;&|(){}`])=\(|\$\()[ \t]*+(?:(?:sudo|env|exec|nohup|nice|time|noglob|nocorrect|builtin|command|export|typeset|declare|local|readonly|integer|then|do|else|elif)[ \t]++(?:[-+](?:[^\s;&|)`$<>]|[$<>](?!\())*+[ \t]++(?:(?:[^\s;&|=+\-)`$<>]|[$<>](?!\())(?:[^\s;&|=)`$<>]|[$<>](?!\())*+[ \t]++)?)*+|\w++=(?:"[^"\n]*+"|'[^'\n]*+'|\$\([^()\n]*+\)|`[^`\n]*+`|[^\s;&|"')`$<>]|[$<>](?!\())*+[ \t]++)*?TERM_PROGRAM=["']?WarpTerminal(?![\w-]))re",
         terminalNamedMayStartAt, ";&|(\n{`$="},
        {R"re((?-i:\bset)\s++(?:-\S++\s++)*+TERM_PROGRAM\s+["']?WarpTerminal)re", setTerminalMayStartAt, "s"},
        {R"re(\bsetenv\s+TERM_PROGRAM\s+["']?WarpTerminal)re", setenvTerminalMayStartAt, "s"},
        // This shell replaced by a zsh (or fish) that reads its start-up
        // files from another home or folder, so the integration is never
        // loaded in it. (One that reads none is judged on the command's
        // parsed words, where it runs.)
        {R"re(\bexec\s(?>(?:(?!\bexec\s)[^\n;&|]){0,300}?(?<=\s)(?:HOME|ZDOTDIR|XDG_CONFIG_HOME)=)(?:(?!\bexec\s)[^\n;&|]){0,300}?[\s/](?:zsh|fish)(?![\w.-]))re",
         execHomeMayStartAt, "e"},
        // The assignments after the first are passed only up to the next
        // HOME or ZDOTDIR one, where the same walk begins again: a match
        // from an earlier one is a match from the later one, so repeated
        // assignments are walked once.
        {R"re((?<![\w$])(?:HOME|ZDOTDIR|XDG_CONFIG_HOME)=\S*+\s++(?:(?!(?:HOME|ZDOTDIR|XDG_CONFIG_HOME)=)\w+=\S*+\s++)*+exec\s(?:(?:(?!\bexec\s)[^\n;&|]){0,300}?[\s/])?(?:zsh|fish)(?![\w.-]))re",
         homeExecMayStartAt, "hzx"},
        // The folder exported first, the shell replaced later on the line:
        // "export ZDOTDIR=/tmp && exec zsh".
        {R"re(\b(?:export|typeset|declare)\s(?:(?:(?!\b(?:export|typeset|declare)\s)[^\n;&|]){0,300}?\s)?(?:HOME|ZDOTDIR|XDG_CONFIG_HOME)=(?:(?!\b(?:export|typeset|declare)\s)[^\n]){0,300}?\bexec\s(?:(?:(?!\bexec\s)[^\n;&|]){0,300}?[\s/])?(?:zsh|fish)(?![\w.-]))re",
         exportHomeExecMayStartAt, "etd"},
    };
}

std::string filesPattern() {
    return concat({
        kCommandHead,
        R"re((?:rm|mv|cp|ln|chmod|chown|chflags|xattr|touch|mkdir|rmdir|unlink|truncate|tee|dd|install|rsync|ditto|trash|sed|perl|plutil|PlistBuddy)\b[^\n;&|]{0,300}?)re",
        kTarnuPaths,
        "|",
        kCommandHead,
        R"re(defaults\s+(?:-\S+\s+)*(?:write|delete|import|rename)\b[^\n;&|]{0,300}?)re",
        kTarnuPaths,
        "|",
        kCommandHead,
        R"re(find\b[^\n;&|]{0,300}?)re",
        kTarnuPaths,
        R"re([^\n;&|]{0,300}?\s-(?:delete|exec|execdir|ok|okdir)\b)re",
        "|",
        kCommandHead,
        R"re((?:killall|pkill|kill)\b[^\n;&|]{0,300}?\btarnu|)re",
        kCommandHead,
        R"re(launchctl\s+(?:-\S+\s+)*(?:bootout|unload|remove|disable|kill|stop)\b[^\n;&|]{0,300}?\btarnu)re",
        R"re(|>{1,2}\|?[^\n;&|]{0,300}?)re",
        kTarnuPaths,
        R"re(|\bledger\.key\b|\btarnu-check\b[^\n;&|]{0,300}?--(?:allow|approve|trusted)\b)re",
    });
}

// Where a match of a tampering rule can begin (`pos < end`). Each branch of
// these patterns begins with zero-width "^" (only at the start of the text:
// the engine's searches never anchor at a region's start), with one
// character of a separator class or "$(" (or "${"), or with a lead word,
// which is matched case-insensitively unless noted. Look-behinds and "\b"
// lie before a match's first character and are not needed here.
bool isOneOfCharacters(char16_t c, std::u16string_view set) { return set.find(c) != std::u16string_view::npos; }

bool isDollarParen(std::u16string_view text, std::size_t pos, std::size_t end) {
    return text[pos] == u'$' && pos + 1 < end && text[pos + 1] == u'(';
}

// The assignment place (a separator of [;&|(\n{`], "$(" or one of its
// twelve words), "${", and the lead words of the set (case-sensitive), setenv, read,
// printf, let, for and getopts branches.
bool switchesMayStartAt(std::u16string_view text, std::size_t pos, std::size_t end) {
    if (pos == 0 || text[pos] == u'$' || isOneOfCharacters(text[pos], u";&|(\n{`")) return true;
    return startsWithAnyWord(text, pos, end,
                             {"export", "env", "typeset", "declare", "local", "readonly", "integer", "eval", "set",
                              "read", "printf", "let", "for", "getopts", "then", "do", "else", "elif"});
}

// White space as "\s" and "\S" see it, for ASCII characters: other control
// characters and every non-ASCII character are left undecided.
enum class Blank { yes, no, unknown };
Blank blankness(char16_t c) {
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r') return Blank::yes;
    if (c >= 0x80 || c < 0x20 || c == 0x7F) return Blank::unknown;
    return Blank::no;
}

// The command head of the guard-files branches, after its separator, is
// "\s*", then wrappers ("sudo", "env" ... each followed by white space) or
// assignments ("\w+=\S*\s+"), then an optional "\S*/", then the command
// name. So at `at`, past white space, there stands a wrapper or command
// name, or a word of non-white characters that holds "=" or "/" (the
// assignment's or the path's). A non-white word is judged once for all the
// separators inside it: `wordEnd` and `wordMarked` keep the verdict on the
// word that ends at `wordEnd`.
struct CommandFollows {
    std::u16string_view text;
    std::size_t end;
    std::size_t wordEnd = 0;
    bool wordMarked = false;

    bool at(std::size_t next) {
        while (next < end && blankness(text[next]) == Blank::yes) ++next;
        if (next >= end) return false;
        if (blankness(text[next]) == Blank::unknown) return true;
        // Only these letters begin a wrapper or command name.
        static constexpr std::u16string_view kFirstLetters = u"bcdefiklmnprstuxBCDEFIKLMNPRSTUX";
        if (isOneOfCharacters(text[next], kFirstLetters) &&
            startsWithAnyWord(text, next, end,
                              {"rm", "mv", "cp", "ln", "chmod", "chown", "chflags", "xattr", "touch", "mkdir", "rmdir",
                               "unlink", "truncate", "tee", "dd", "install", "rsync", "ditto", "trash", "sed", "perl",
                               "plutil", "plistbuddy", "defaults", "find", "killall", "pkill", "kill", "launchctl",
                               "sudo", "command", "builtin", "noglob", "nocorrect", "exec", "env", "nohup", "time",
                               "nice", "eval"}))
            return true;
        if (next >= wordEnd) {
            // The first "=", "/", white or undecided character from here on
            // ends what this word can offer.
            std::size_t k = next;
            while (k < end && blankness(text[k]) == Blank::no && text[k] != u'=' && text[k] != u'/') ++k;
            wordMarked = k < end && blankness(text[k]) != Blank::yes;
            wordEnd = k + 1;
        }
        return wordMarked;
    }
};

// The guard-files branches begin at a command place (the start of the text,
// a separator of [;&|(\n{`] or "$(", each followed by a command as above),
// at the ">" of the redirection branch, or with the lead word of the
// ledger.key and tarnu-check branches.
std::size_t filesNextStart(std::u16string_view text, std::size_t pos, std::size_t end) {
    CommandFollows follows{.text = text, .end = end};
    for (std::size_t p = pos; p < end; ++p) {
        const char16_t c = text[p];
        if (c == u'>') return p;
        if (p == 0 && follows.at(0)) return p;
        if (isOneOfCharacters(c, u";&|(\n{`") && follows.at(p + 1)) return p;
        if (isDollarParen(text, p, end) && follows.at(p + 2)) return p;
        if (startsWithAnyWord(text, p, end, {"ledger", "tarnu-check"})) return p;
    }
    return end;
}

template <std::size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

constexpr std::array<std::string_view, 9> kInterpreters = {"python", "osascript", "ruby", "node", "perl",
                                                                    "php",    "swift",     "tclsh", "lua"};
constexpr std::array<std::string_view, 23> kFileChanging = {
    "rm",    "mv",    "cp",      "ln",     "chmod",    "chown", "chflags", "xattr", "touch", "mkdir", "rmdir", "unlink",
    "truncate", "tee", "dd",    "install", "rsync",   "ditto", "trash",   "sed",   "perl",  "plutil", "plistbuddy"};
constexpr std::array<std::string_view, 3> kKillCommands = {"kill", "killall", "pkill"};
constexpr std::array<std::string_view, 6> kLaunchctlSubcommands = {"bootout", "unload", "remove",
                                                                            "disable", "kill",   "stop"};
constexpr std::array<std::string_view, 4> kDefaultsSubcommands = {"write", "delete", "import", "rename"};
constexpr std::array<std::string_view, 5> kFindActions = {"-delete", "-exec", "-execdir", "-ok", "-okdir"};

bool found(const icu::RegexPattern& pattern, std::string_view text) {
    const icu::UnicodeString subject =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(subject, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool hit = matcher->find(status);
    return U_SUCCESS(status) && hit;
}

const icu::RegexPattern& quitPattern() {
    static const CompiledRegex pattern = compileBuiltinRegex(R"re(\bquit\b)re", UREGEX_CASE_INSENSITIVE, "quit word");
    return *pattern;
}

const icu::RegexPattern& tarnuWordPattern() {
    static const CompiledRegex pattern =
        compileBuiltinRegex(R"re(\btarnu\b)re", UREGEX_CASE_INSENSITIVE, "product word");
    return *pattern;
}

std::string joinedWithBlanks(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (k > 0) out += ' ';
        out += args[k];
    }
    return out;
}

// The guard's own files and folders, relative to the home folder.
const std::vector<std::vector<std::string>>& productFiles() {
    static const std::vector<std::vector<std::string>> files = [] {
        const std::vector<std::string> support = {"Library", "Application Support", std::string(TarnuIdentity::appName)};
        std::vector<std::string> shell = support;
        shell.push_back("shell");
        std::vector<std::vector<std::string>> out = {support, shell, {".config", "tarnu"},
                                                     {".config", "tarnu", "tarnu.zsh"}};
        for (const char* name : {"paste.on", "repo.on", "paste-guard.zsh", "paste-guard.fish"}) {
            out.push_back(shell);
            out.back().emplace_back(name);
        }
        return out;
    }();
    return files;
}

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string_view piece = path.substr(start, i - start);
        if (!piece.empty() && piece != ".") out.emplace_back(piece);
        start = i + 1;
    }
    return out;
}

// Whether glob components g[gi..] match the names n[ni..] exactly.
bool componentsMatch(const std::vector<std::string>& g, std::size_t gi, const std::vector<std::string>& n,
                     std::size_t ni) {
    if (gi == g.size()) return ni == n.size();
    if (g[gi] == "**") {
        for (std::size_t k = ni; k <= n.size(); ++k)
            if (componentsMatch(g, gi + 1, n, k)) return true;
        return false;
    }
    if (ni == n.size()) return false;
    if (fnmatch(g[gi].c_str(), n[ni].c_str(), FNM_CASEFOLD) != 0) return false;
    return componentsMatch(g, gi + 1, n, ni + 1);
}

std::string productFileText(const std::vector<std::string>& file) {
    std::string out = "~";
    for (const std::string& piece : file) {
        out += '/';
        out += piece;
    }
    return out;
}

}  // namespace

std::optional<std::string> productFileMatching(std::string_view path) {
    bool home = false;
    for (std::string_view prefix : {"~/", "$HOME/", "${HOME}/"}) {
        if (path.starts_with(prefix)) {
            path.remove_prefix(prefix.size());
            home = true;
            break;
        }
    }
    const bool absolute = !home && path.starts_with('/');
    std::vector<std::string> glob = pathComponents(path);
    // "**/**" is "**"; the product's files lie a few components deep, so a
    // longer glob (beyond a home folder's own components) names none.
    glob.erase(std::unique(glob.begin(), glob.end(),
                           [](const std::string& a, const std::string& b) { return a == "**" && b == "**"; }),
               glob.end());
    if (glob.empty() || glob.size() > 16) return std::nullopt;
    if (!home && !absolute && glob.size() < 2) return std::nullopt;
    if (std::find(glob.begin(), glob.end(), "..") != glob.end()) return std::nullopt;
    for (const auto& file : productFiles()) {
        bool matches = false;
        if (home) {
            matches = componentsMatch(glob, 0, file, 0);
        } else if (absolute) {
            // Some leading components stand for the home folder.
            for (std::size_t s = 1; s < glob.size() && !matches; ++s) matches = componentsMatch(glob, s, file, 0);
        } else {
            // The working folder is unknown: the glob names the last components.
            for (std::size_t s = 0; s < file.size() && !matches; ++s) {
                const std::vector<std::string> tail(file.begin() + static_cast<std::ptrdiff_t>(s), file.end());
                matches = componentsMatch(glob, 0, tail, 0);
            }
        }
        if (matches) return productFileText(file);
    }
    return std::nullopt;
}

const icu::RegexPattern& productPathsPattern() {
    static const CompiledRegex pattern = compileBuiltinRegex(kTarnuPaths, UREGEX_CASE_INSENSITIVE, "product paths");
    return *pattern;
}

const std::vector<TextRule>& tampering() {
    static const std::vector<TextRule> rules = [] {
        const TextRule::Risks pasteOnly{.script = std::nullopt, .paste = RiskLevel::high, .hook = std::nullopt};
        // Hints never change a result (see TextRule::SearchHints): a word is
        // listed only where every branch of the pattern holds it as plain
        // text outside any look-around; each start filter is argued above.
        using Hints = TextRule::SearchHints;
        std::vector<TextRule> list;
        list.emplace_back("guard-internals", RuleConcept::guardTampering, guardInternalsAlternatives(), pasteOnly,
                          TextRule::Anchors{},
                          // The name branches hold "tarnu_", the pattern branch its lead word.
                          Hints{.requiredWords = {"tarnu_", "unset", "unfunction", "unhash", "typeset", "declare", "disable"}});
        list.emplace_back("guard-zsh-widgets", RuleConcept::guardTampering, zshWidgetsAlternatives(), pasteOnly,
                          TextRule::Anchors{},
                          // The bindkey branch holds "bindkey", the hook arrays "_functions", the hook
                          // removal "add-zsh-hook"; every other branch holds "zle".
                          Hints{.requiredWords = {"zle", "bindkey", "_functions", "add-zsh-hook"}});
        list.emplace_back("guard-fish-bindings", RuleConcept::guardTampering, fishBindingsAlternatives(), pasteOnly,
                          TextRule::Anchors{},
                          // One branch begins with "bind", the other is "__fish_paste".
                          Hints{.requiredWords = {"bind", "__fish_paste"}});
        list.emplace_back("guard-switches", RuleConcept::guardTampering, switchesPattern(), pasteOnly,
                          TextRule::Anchors{},
                          // Every branch holds "TARNU_NO_".
                          Hints{.requiredWords = {"tarnu_no_"}, .mayStartAt = switchesMayStartAt});
        list.emplace_back("guard-shell-switches", RuleConcept::guardTampering, shellSwitchesAlternatives(), pasteOnly,
                          TextRule::Anchors{},
                          // The terminal's branches hold "TERM_PROGRAM", the shell's "exec".
                          Hints{.requiredWords = {"term_program", "exec"}});
        list.emplace_back("guard-files", RuleConcept::guardTampering, filesPattern(), pasteOnly,
                          TextRule::Anchors{},
                          // Every product path holds "tarnu", "paste.on", "repo.on" or "paste-guard";
                          // the kill and launchctl branches end in "tarnu"; the last two branches
                          // are "ledger.key" and "tarnu-check".
                          Hints{.requiredWords = {"tarnu", "paste.on", "repo.on", "paste-guard", "ledger.key"},
                                .nextStart = filesNextStart});
        return list;
    }();
    return rules;
}

const std::array<std::string_view, 10>& tamperingWords() {
    static constexpr std::array<std::string_view, 10> words = {
        "tarnu", "bind", "zle", "_functions", "add-zsh-hook", "fish_paste", "ledger.key", "paste.on", "repo.on",
        "paste-guard",
    };
    return words;
}

bool mayTamper(std::string_view text) {
    const std::string lower = lowercased(text);
    for (std::string_view word : tamperingWords())
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

bool writesTarnuFiles(std::string_view word, const std::vector<std::string>& args) {
    const bool mentions = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
        return lowercased(arg).find("tarnu") != std::string::npos;
    });
    if (isOneOf(word, kKillCommands)) return mentions;
    if (isOneOf(word, kInterpreters)) {
        const std::string joined = joinedWithBlanks(args);
        if (found(productPathsPattern(), joined)) return true;
        if (mentions && word == "osascript" && found(quitPattern(), joined)) return true;
    }
    if (word == "launchctl") {
        if (!mentions || args.empty()) return false;
        for (const auto& arg : args)
            if (!arg.starts_with('-')) return isOneOf(arg, kLaunchctlSubcommands);
        return false;
    }
    if (word == "defaults") {
        const auto sub = std::find_if(args.begin(), args.end(), [](const std::string& a) { return !a.starts_with('-'); });
        if (sub == args.end() || !isOneOf(lowercased(*sub), kDefaultsSubcommands)) return false;
    } else if (word == "find") {
        const bool acts = std::any_of(args.begin(), args.end(), [](const std::string& a) {
            return a.starts_with('-') && isOneOf(a, kFindActions);
        });
        if (!acts) return false;
    } else if (!isOneOf(word, kFileChanging)) {
        return false;
    }
    return found(productPathsPattern(), joinedWithBlanks(args));
}

bool interpreterTampers(std::string_view word, std::string_view program) {
    if (!isOneOf(word, kInterpreters)) return false;
    if (found(productPathsPattern(), program)) return true;
    if (word != "osascript") return false;
    return found(quitPattern(), program) && found(tarnuWordPattern(), program);
}

}  // namespace tarnu::RuleBook
