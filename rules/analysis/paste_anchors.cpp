/*
 * Decides whether a pasted text could concern the rules at all, leaning towards yes. mightHold
 * brings the text into two normalised forms, then runs substring lists, regexes, the setsBuiltName
 * walk and finally a lookup of whole words; the first hit answers true. buildZsh and buildFish
 * write the same decision as shell functions, drawing on the same lists, so a shell can answer
 * without calling this code. The lists are shared but the sequence of tests and the word walk are
 * written out three times, so a change to one version has to be carried into the other two.
 */
#include "rules/analysis/paste_anchors.h"

#include <algorithm>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/base/identity.h"
#include "core/base/unicode.h"
#include "rules/engine/deadline_regex.h"
#include "rules/shell/command_word.h"
#include "rules/shell/pipeline_detector.h"

namespace tarnu::PasteAnchors {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool containsAny(std::string_view text, const std::vector<std::string>& parts) {
    return std::any_of(parts.begin(), parts.end(), [&](const std::string& p) { return contains(text, p); });
}

// The text under test is lower-cased before any list is searched, so an entry in mixed case, such
// as Net::HTTP, could never match unless it went through here.
std::vector<std::string> lowered(std::initializer_list<const char*> items) {
    std::vector<std::string> out;
    for (const char* item : items) out.push_back(lowercased(item));
    return out;
}

// Works in one pass from left to right and doesn't search the inserted text again. The search text
// must not be empty: an empty one is found at the same position each time, and the loop would not
// advance.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t found = text.find(from, at);
        if (found == std::string::npos) break;
        out.append(text, at, found - at);
        out.append(to);
        at = found + from.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}

// The three forms of a text.
struct Forms {
    std::string lowered;   // continuations removed, lower-cased
    std::string stripped;  // lowered without quotes and backslashes
};

bool isStrippedCharacter(std::string_view character) {
    return character == "'" || character == "\"" || character == "\\";
}

// Two forms are needed because each shows words the other hides. For c'ur'l the stripped form
// holds curl while the lowered one falls into c, ur and l; for a'curl' the stripped form is acurl
// and only the lowered one still has curl as a word.
Forms forms(std::string_view text) {
    Forms f;
    // Continuations must go before the backslashes do. Once its backslash is stripped, a
    // continuation is a bare newline, which would cut a word spread over two lines in half.
    f.lowered = lowercased(replaceAll(std::string(text), "\\\n", ""));
    const bool ascii = std::all_of(f.lowered.begin(), f.lowered.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // In pure ASCII no quote or backslash can carry a combining mark, so a loop over bytes gives
    // the same result without cutting the text into characters.
    if (ascii) {
        for (char c : f.lowered)
            if (c != '\'' && c != '"' && c != '\\') f.stripped.push_back(c);
    } else {
        // Whole characters: a quote that carries a combining mark is another character.
        for (std::string_view character : unicode::characters(f.lowered))
            if (!isStrippedCharacter(character)) f.stripped.append(character);
    }
    return f;
}

// Appends to out without clearing it, so a caller can collect the words of both forms in one
// vector. It expects lower-cased input, since an upper-case letter counts as a separator here. A
// dot separates too: requests.get gives requests and get.
void splitWords(std::string_view form, std::vector<std::string>& out) {
    // http is itself an entry of words(), so with the scheme left in place each pasted link would
    // count as a hit. The colon put in its place still separates the words on both sides.
    const std::string text = replaceAll(replaceAll(std::string(form), "https://", ":"), "http://", ":");
    std::string word;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            word.push_back(c);
        } else if (!word.empty()) {
            // A moved-from string has unspecified contents, so the clear below is what makes the
            // next word start empty.
            out.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
}

// Each pattern is compiled once, on the first call, and the reference stays valid afterwards. The
// choice goes by the pattern's text, and anything other than the first four gets the ifsSpacing
// regex, so a new pattern needs both a static and a comparison of its own.
const icu::RegexPattern& compiled(std::string_view pattern) {
    static const CompiledRegex escapeRegex = compileBuiltinRegex(escape, 0, "paste anchors escape");
    static const CompiledRegex patternRegex = compileBuiltinRegex(patternCommand, 0, "paste anchors pattern");
    static const CompiledRegex variableRegex = compileBuiltinRegex(variableCommand, 0, "paste anchors variable");
    static const CompiledRegex assignmentRegex = compileBuiltinRegex(assignment, 0, "paste anchors assignment");
    static const CompiledRegex ifsRegex = compileBuiltinRegex(ifsSpacing, 0, "paste anchors ifs");
    if (pattern == escape) return *escapeRegex;
    if (pattern == patternCommand) return *patternRegex;
    if (pattern == variableCommand) return *variableRegex;
    if (pattern == assignment) return *assignmentRegex;
    return *ifsRegex;
}

// The ICU matcher refers to the text instead of copying it, so the text has to outlive the
// matcher. An ICU error gives false, which a caller can't tell from an ordinary miss.
bool finds(std::string_view pattern, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled(pattern).matcher(text, status));
    if (U_FAILURE(status)) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

icu::UnicodeString unicodeText(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

// ---------------------------------------------------------------------------
// Shell text.

// Every character other than an ASCII lower-case letter or digit behind a
// backslash, the entries joined into one zsh glob alternative.
std::string zshGlobAlternative(const std::vector<std::string>& entries) {
    // The outer stars turn the alternatives into a substring test: the entries eval( and popen
    // become *(eval\(|popen)*. Escaping is generous because a zsh pattern takes an escaped
    // ordinary character as that character.
    std::string out = "*(";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out.push_back('|');
        for (char c : entries[i]) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) out.push_back('\\');
            out.push_back(c);
        }
    }
    out += ")*";
    return out;
}

// Escapes only regex metacharacters, because in a regex a backslash before a letter can change its
// meaning. The entries eval( and popen become (eval\(|popen), with no anchors, as fish's string
// match -r searches anywhere in its subject. The result still has to pass through fishQuoted
// before it goes into the script.
std::string fishRegexAlternative(const std::vector<std::string>& entries) {
    std::string out = "(";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out.push_back('|');
        for (char c : entries[i]) {
            if (contains("\\^$.|?*+()[]{}", std::string_view(&c, 1))) out.push_back('\\');
            out.push_back(c);
        }
    }
    out += ")";
    return out;
}

std::string joined(const std::vector<std::string>& entries, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += separator;
        out += entries[i];
    }
    return out;
}

// The zsh function returns 0 where mightHold returns true, and 1 otherwise. The closing loop moves
// on by 16 characters, the length of its replacement, because that replacement contains the
// searched text itself and would be found again. It matches return only between two spaces, so new
// script lines must keep that spacing.
std::string buildZsh() {
    // The words become keys of an associative array, so the last loop of the script needs one
    // lookup per word instead of a pass over the list.
    std::string t = "typeset -gA _tarnu_paste_anchors=(";
    bool firstWord = true;
    for (const std::string& word : words()) {
        if (!firstWord) t.push_back(' ');
        firstWord = false;
        t += word + " 1";
    }
    t += ")\n";
    t += "_tarnu_paste_candidate() {\n";
    t += "  (( ${#1} > " + std::to_string(longestTested) + " )) && return 0\n";
    // zsh's =~ sets MATCH, MBEGIN, MEND and the arrays match, mbegin and mend; making them local
    // keeps the user's own variables of those names untouched. After C++ unescaping, continuation
    // holds a backslash followed by a newline.
    t += "  local line=${(L)1} raw= w first MATCH MBEGIN MEND continuation=$'\\\\\\n'\n";
    t += "  local -a match mbegin mend\n";
    t += "  line=${line//$continuation/}\n";
    // This has to run before the quotes and backslashes are stripped, just as mightHold searches
    // the lowered form. The constant is used here as a glob and in finds as a regex, so its text
    // must work as both.
    t += "  [[ $line == *" + std::string(escape) + "* ]] && return 0\n";
    t += "  if [[ $line == *[\\'\\\"\\\\]* ]]; then\n";
    // raw keeps the form with quotes and is set only when stripping changes something; left empty,
    // it adds nothing to the later tests.
    t += "    raw=$line\n";
    t += "    line=${line//[\\'\\\"\\\\]/}\n";
    t += "  fi\n";
    t += "  [[ $line == *(" + joined(socketPaths(), "|") + ")* ]] && return 0\n";
    t += "  [[ $line == " + zshGlobAlternative(tamperMarks()) + " ]] && return 0\n";
    t += "  [[ $line == " + zshGlobAlternative(runWords()) + " && $line == " + zshGlobAlternative(fetchWords()) +
         " ]] && return 0\n";
    // Both forms are searched together because some decode entries, such as 'base64'), contain
    // quotes and survive only in raw.
    t += "  [[ \"$line $raw\" == " + zshGlobAlternative(runWords()) + " && \"$line $raw\" == " +
         zshGlobAlternative(decodeWords()) + " ]] && return 0\n";
    // Matches the start of a command up to some point inside its first word. With the suffix on
    // the next line, /bin/c?rl x matches, as the question mark lies in the command word, while ls
    // *.txt doesn't, as a space comes first. The glob test before each =~ spares most of the regex
    // work.
    t += "  first=$'(^|[;&|(\\n])[[:space:]]*[^[:space:];&|()]*'\n";
    t += "  [[ $line == *[?*{]* && $line =~ ${first}'([?*]|[{][^}[:space:]]*,)' ]] && return 0\n";
    t += "  [[ $line == *\\$*ifs* && $line =~ '[$][{]?ifs' ]] && return 0\n";
    // Needs both halves: a command word containing a dollar sign and an assignment somewhere in
    // the text, as in a=curl; $a x.
    t += "  [[ $line == *\\$* && $line == *=* && $line =~ ${first}'[$]' && "
         "$line =~ '(^|[^a-z0-9_])[a-z_][a-z0-9_]*=' ]] && return 0\n";
    // The word walk of setsBuiltName.
    t += "  if [[ $line == *\\$* ]]; then\n";
    // The local IFS lists the characters of isSpaceCharacter, so ${=...} splits the words as the
    // C++ walk does, whatever the user has set.
    t += "    local t kind= v= sep='${(' IFS=$' \\t\\n\\v\\f\\r'\n";
    t += "    if [[ $line == *$sep* ]]; then\n";
    // Starts at the second piece because the first is the text before any ${( and holds no flags.
    // Each remaining piece is then cut at its first ) or $, the two places where the C++ scan
    // stops.
    t += "      for t in \"${(@)${(@ps:$sep:)line}[2,-1]}\"; do\n";
    t += "        [[ ${t%%[\\)\\$]*} == *p* ]] && return 0\n";
    t += "      done\n";
    t += "    fi\n";
    // A substring test that skips the walk when no setter word can be present. A word added to
    // setterOf has to be added here as well as to the case arms, or the walk may not start for it.
    t += "    if [[ $line == *(print|read|vared|set|eval|typeset|declare|local|export|readonly|integer|float)* ]]; then\n";
    // Each character that ends a command is turned into a free-standing semicolon, so the first
    // case arm resets the state even where the text had no spaces around it.
    t += "      for t in ${=${line//[;&|()$'\\n']/ ; }}; do\n";
    t += "        case $t in\n";
    t += "          (';') kind= v= ;;\n";
    t += "          (print|printf) kind=print v= ;;\n";
    t += "          (read|vared|set) kind=read ;;\n";
    t += "          (eval) kind=eval ;;\n";
    t += "          (typeset|declare|local|export|readonly|integer|float) kind=declare ;;\n";
    t += "          (*)\n";
    t += "            case $kind in\n";
    t += "              (print)\n";
    t += "                [[ $t == -* && ${${t#-}%%[^a-z]*} == *v* ]] && v=1\n";
    t += "                [[ -n $v && $t == *\\$* ]] && return 0 ;;\n";
    t += "              (read) [[ $t == *\\$* ]] && return 0 ;;\n";
    t += "              (eval) [[ $t == *\\$[a-z_{]* ]] && return 0 ;;\n";
    t += "              (declare) [[ $t == *\\$* && ${t%%\\$*} != *=* ]] && return 0 ;;\n";
    t += "            esac ;;\n";
    t += "        esac\n";
    t += "      done\n";
    t += "    fi\n";
    t += "  fi\n";
    // The schemes are removed only now, just before the word lookup, because the earlier test
    // against fetchWords counts the http of a link.
    t += "  if [[ $line == *://* ]]; then\n";
    t += "    line=${line//https:\\/\\//:}\n";
    t += "    line=${line//http:\\/\\//:}\n";
    t += "  fi\n";
    t += "  if [[ $raw == *://* ]]; then\n";
    t += "    raw=${raw//https:\\/\\//:}\n";
    t += "    raw=${raw//http:\\/\\//:}\n";
    t += "  fi\n";
    t += "  for w in ${=line//[^a-z0-9_-]/ } ${=raw//[^a-z0-9_-]/ }; do\n";
    t += "    (( ${+_tarnu_paste_anchors[$w]} )) && return 0\n";
    t += "  done\n";
    t += "  return 1\n";
    t += "}\n";
    // The script calls every builtin through "builtin": a function of the
    // user's named "return" would otherwise answer for it.
    for (std::size_t at = t.find(" return "); at != std::string::npos; at = t.find(" return ", at + 16))
        t.replace(at, 8, " builtin return ");
    return t;
}

// The fish function has the same return values as the zsh one: 0 where mightHold would say true, 1
// otherwise. It hands patternCommand, variableCommand, assignment and ifsSpacing straight to
// fish's regex engine, while finds gives them to ICU, so those constants must keep to syntax that
// both accept.
std::string buildFish() {
    const std::string q = "    ";
    auto test = [&](const std::string& regex, std::string_view subject) {
        return q + "string match -qr -- " + fishQuoted(regex) + " " + std::string(subject) + "; and return 0\n";
    };
    std::vector<std::string> wordList(words().begin(), words().end());
    // The character classes around the alternatives repeat the word characters of splitWords, so
    // dialog is not found in dialogs or my-dialog. An ordinary word boundary would treat the
    // hyphen as a separator.
    const std::string wordPattern = "(^|[^a-z0-9_-])" + fishRegexAlternative(wordList) + "($|[^a-z0-9_-])";
    std::string t = "function __tarnu_paste_candidate\n";
    t += q + "test (string length -- \"$argv[1]\") -gt " + std::to_string(longestTested) + "; and return 0\n";
    // fish splits the output of a command substitution at newlines; string collect keeps a text of
    // several lines as one value, and -N keeps its trailing newlines.
    t += q + "set -l line (string lower -- $argv[1] | string collect -N)\n";
    t += q + "set line (string replace -a -- \\\\\\n '' $line | string collect -N)\n";
    t += test(std::string(escape), "$line");
    t += q + "set -l raw ''\n";
    t += q + "if string match -qr -- " + fishQuoted("['\"\\\\]") + " $line\n";
    t += q + q + "set raw $line\n";
    t += q + q + "set line (string replace -ra -- " + fishQuoted("['\"\\\\]") + " '' $line | string collect -N)\n";
    t += q + "end\n";
    t += test(fishRegexAlternative(socketPaths()), "$line");
    t += test(fishRegexAlternative(tamperMarks()), "$line");
    t += q + "string match -qr -- " + fishQuoted(fishRegexAlternative(runWords())) +
         " $line; and string match -qr -- " + fishQuoted(fishRegexAlternative(fetchWords())) +
         " $line; and return 0\n";
    t += q + "set -l both \"$line $raw\"\n";
    t += q + "string match -qr -- " + fishQuoted(fishRegexAlternative(runWords())) +
         " $both; and string match -qr -- " + fishQuoted(fishRegexAlternative(decodeWords())) +
         " $both; and return 0\n";
    t += test(std::string(patternCommand), "$line");
    t += test(std::string(ifsSpacing), "$line");
    t += q + "string match -qr -- " + fishQuoted(std::string(variableCommand)) +
         " $line; and string match -qr -- " + fishQuoted(std::string(assignment)) + " $line; and return 0\n";
    // The word walk of setsBuiltName (its tests are written -rq, as they are
    // none of the candidate regexes above).
    t += q + "if string match -q -- '*$*' $line\n";
    // Newlines become spaces first, as a newline inside a piece would otherwise break it into
    // separate list elements and stop the .* of the replacement below from reaching the end.
    t += q + q + "set -l flat (string replace -a -- \\n ' ' $line | string collect -N)\n";
    t += q + q + "set -l pieces (string split -- '${(' $flat)\n";
    t += q + q + "for piece in $pieces[2..]\n";
    t += q + q + q + "string match -q -- '*p*' (string replace -r -- '[)$].*' '' $piece); and return 0\n";
    t += q + q + "end\n";
    t += q + q + "set -l kind ''\n";
    t += q + q + "set -l v ''\n";
    // Newlines are replaced first because the later string commands read the pipe line by line.
    // The repeated replacement of semicolons only adds spaces, and split -n drops the empty pieces
    // these leave.
    t += q + q + "for t in (string replace -a -- \\n ' ; ' $line | string replace -a -- ';' ' ; ' | "
                 "string replace -a -- '&' ' ; ' | string replace -a -- '|' ' ; ' | string replace -a -- '(' ' ; ' | "
                 "string replace -a -- ')' ' ; ' | string replace -a -- \\t ' ' | string replace -a -- \\v ' ' | "
                 "string replace -a -- \\f ' ' | string replace -a -- \\r ' ' | string split -n -- ' ')\n";
    t += q + q + q + "switch $t\n";
    t += q + q + q + q + "case ';'\n";
    t += q + q + q + q + q + "set kind ''\n";
    t += q + q + q + q + q + "set v ''\n";
    t += q + q + q + q + "case print printf\n";
    t += q + q + q + q + q + "set kind print\n";
    t += q + q + q + q + q + "set v ''\n";
    t += q + q + q + q + "case read vared set\n";
    t += q + q + q + q + q + "set kind read\n";
    t += q + q + q + q + "case eval\n";
    t += q + q + q + q + q + "set kind eval\n";
    t += q + q + q + q + "case typeset declare local export readonly integer float\n";
    t += q + q + q + q + q + "set kind declare\n";
    t += q + q + q + q + "case '*'\n";
    t += q + q + q + q + q + "switch $kind\n";
    t += q + q + q + q + q + q + "case print\n";
    t += q + q + q + q + q + q + q + "string match -rq -- '^-[a-z]*v' $t; and set v 1\n";
    t += q + q + q + q + q + q + q + "test -n \"$v\"; and string match -q -- '*$*' $t; and return 0\n";
    t += q + q + q + q + q + q + "case read\n";
    t += q + q + q + q + q + q + q + "string match -q -- '*$*' $t; and return 0\n";
    t += q + q + q + q + q + q + "case eval\n";
    t += q + q + q + q + q + q + q + "string match -rq -- '\\$[a-z_{]' $t; and return 0\n";
    t += q + q + q + q + q + q + "case declare\n";
    t += q + q + q + q + q + q + q + "string match -q -- '*$*' $t; and not string match -q -- '*=*' "
                 "(string replace -r -- '\\$.*' '' $t); and return 0\n";
    t += q + q + q + q + q + "end\n";
    t += q + q + q + "end\n";
    t += q + q + "end\n";
    t += q + "end\n";
    // Searches both forms, as mightHold does with its two splitWords calls, and removes the
    // schemes first for the same reason as splitWords.
    t += q + "for text in $line $raw\n";
    t += q + q + "set text (string replace -a -- https:// : $text | string replace -a -- http:// : | string collect -N)\n";
    t += q + q + "string match -qr -- " + fishQuoted(wordPattern) + " $text; and return 0\n";
    t += q + "end\n";
    t += q + "return 1\n";
    t += "end\n";
    return t;
}

}  // namespace

const std::vector<std::string>& socketPaths() {
    static const std::vector<std::string> list{"/dev/tcp/", "/dev/udp/"};
    return list;
}

// Searched as substrings, not as whole words: the dot in paste.on would split it in two in
// splitWords, so it could not be found through words().
const std::vector<std::string>& tamperMarks() {
    static const std::vector<std::string> list{"tarnu", "paste.on", "repo.on", "paste-guard"};
    return list;
}

// A hit here is not enough by itself; mightHold also asks for an entry of fetchWords or
// decodeWords. That is why something as common as a backtick can be listed.
const std::vector<std::string>& runWords() {
    static const std::vector<std::string> list =
        lowered({"exec(", "eval(", "eval)", "os.system", "system(", "subprocess", "popen", "spawn", "`"});
    return list;
}

// http also matches the scheme of a link, since this list is searched before any scheme is
// removed. A link together with a backtick is therefore already a hit.
const std::vector<std::string>& fetchWords() {
    static const std::vector<std::string> list = lowered(
        {"urllib", "urlopen", "requests.get", "http", "socket", "open-uri", "Net::HTTP", "child_process", "fetch"});
    return list;
}

// Entries must be written in lower case, as this list doesn't pass through lowered. Those with
// quotes can match only the lowered form, which is why mightHold searches the two forms joined.
const std::vector<std::string>& decodeWords() {
    static const std::vector<std::string> list{
        "b64decode",       "base64.decode", "decodebytes",   "zlib.decompress", "codecs.decode",
        "atob(",           "'base64')",     "\"base64\")",   "base64_decode",   "gzinflate",
        "decode64",        "frombase64string", "unpack('m",  "unpack(\"m"};
    return list;
}

// The words of all rules flow into words(); the rule names are not used there. A word must consist
// of lower-case letters, digits, underscores and hyphens, because splitWords cuts at anything else
// and the entry would never be found.
const std::map<std::string, std::vector<std::string>>& ruleWords() {
    static const std::map<std::string, std::vector<std::string>> table{
        {"xattr-quarantine", {"xattr"}},
        {"spctl-disable", {"spctl", "--master-disable", "--global-disable"}},
        {"hidden-answer-dialog", {"dialog"}},
        {"dscl-authonly", {"dscl"}},
        {"guard-internals", {"tarnu"}},
        {"guard-zsh-widgets",
         {"bindkey", "zle", "zle_bracketed_paste", "precmd_functions", "chpwd_functions", "add-zsh-hook"}},
        {"guard-fish-bindings", {"bind", "__fish_paste"}},
        {"guard-switches", {"tarnu"}},
        {"guard-shell-switches", {"term_program", "zsh", "vicmd"}},
        {"guard-files", {"tarnu", "ledger"}},
    };
    return table;
}

// Built once and used by mightHold and both script builders, so a word added here reaches all
// three. The set merges duplicates such as tarnu, which several rules list, and its sorted order
// keeps the generated scripts stable.
const std::set<std::string>& words() {
    static const std::set<std::string> set = [] {
        std::set<std::string> s(CommandWord::downloaders().begin(), CommandWord::downloaders().end());
        s.insert(CommandWord::decoders().begin(), CommandWord::decoders().end());
        s.insert(ShellGrammar::lookupTools().begin(), ShellGrammar::lookupTools().end());
        s.insert("osascript");
        s.insert("ztcp");
        for (const char* entry : {"urllib", "urlopen", "requests.get", "http", "socket", "open-uri", "Net::HTTP",
                                  "child_process", "fetch"}) {
            // Only the first word of an entry is kept, since the lookup compares single words:
            // requests.get adds requests, and Net::HTTP adds net.
            const std::vector<std::string> first = tokens(entry);
            if (!first.empty()) s.insert(first.front());
        }
        for (const auto& [rule, ruleEntries] : ruleWords()) s.insert(ruleEntries.begin(), ruleEntries.end());
        s.insert("cache_data");
        s.insert("cache2");
        return s;
    }();
    return set;
}

// Words of the stripped form come first, followed by those of the lowered form, so a plain word
// appears twice: http gives http, http. words() relies on this order when it takes the front
// element.
std::vector<std::string> tokens(std::string_view text) {
    const Forms f = forms(text);
    std::vector<std::string> out;
    splitWords(f.stripped, out);
    splitWords(f.lowered, out);
    return out;
}

namespace {

enum class Setter { none, print, read, eval, declare };

// Groups the commands by which argument setsBuiltName looks at. The comparison is exact, so the
// word must already be lower-cased and free of quotes.
Setter setterOf(std::string_view word) {
    if (word == "print" || word == "printf") return Setter::print;
    if (word == "read" || word == "vared" || word == "set") return Setter::read;
    if (word == "eval") return Setter::eval;
    for (const std::string_view d : {"typeset", "declare", "local", "export", "readonly", "integer", "float"})
        if (word == d) return Setter::declare;
    return Setter::none;
}

bool isSpaceCharacter(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool endsCommand(char c) { return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '\n'; }

bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

// Finds commands that take a variable's name from another expansion; expects the stripped form.
// The first loop looks for a p among the flags of ${(...), which stands for zsh's P as well
// because the text is lower-cased. The second walks the words and remembers the last setter until
// the command ends. For print -rv $n, print sets the kind, -rv sets v, and the dollar sign in $n
// gives true.
bool setsBuiltName(std::string_view text) {
    if (!contains(text, "$")) return false;
    // Each scan stops at the next $, so the scans never overlap.
    for (std::size_t at = text.find("${("); at != std::string_view::npos; at = text.find("${(", at + 3))
        for (std::size_t i = at + 3; i < text.size() && text[i] != ')' && text[i] != '$'; ++i)
            if (text[i] == 'p') return true;
    Setter kind = Setter::none;
    bool v = false;
    std::size_t i = 0;
    while (i < text.size()) {
        // Tested before the space check because a newline belongs to both groups and has to end
        // the command, not merely separate two words.
        if (endsCommand(text[i])) {
            kind = Setter::none;
            v = false;
            ++i;
            continue;
        }
        if (isSpaceCharacter(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !isSpaceCharacter(text[end]) && !endsCommand(text[end])) ++end;
        const std::string_view word = text.substr(i, end - i);
        i = end;
        // A setter counts wherever it stands in a command, not just as its first word, so in
        // builtin read $x the word builtin changes nothing and read still takes effect.
        if (const Setter s = setterOf(word); s != Setter::none) {
            kind = s;
            if (s == Setter::print) v = false;
            continue;
        }
        const std::size_t dollar = word.find('$');
        switch (kind) {
            case Setter::print:
                // The option letters are read before the dollar test, so -v$n counts by itself.
                // Once v is set, a dollar sign in any later word of the command is enough.
                if (word.size() > 1 && word[0] == '-')
                    for (std::size_t k = 1; k < word.size() && isLowerLetter(word[k]); ++k)
                        if (word[k] == 'v') v = true;
                if (v && dollar != std::string_view::npos) return true;
                break;
            case Setter::read:
                if (dollar != std::string_view::npos) return true;
                break;
            case Setter::eval:
                // Checks each dollar sign in the word, but only one followed by a letter, an
                // underscore or a brace counts; $1 does not.
                for (std::size_t k = dollar; k != std::string_view::npos && k + 1 < word.size(); k = word.find('$', k + 1))
                    if (isLowerLetter(word[k + 1]) || word[k + 1] == '_' || word[k + 1] == '{') return true;
                break;
            case Setter::declare:
                // Only an expansion before the equals sign can be part of the name: export a$b=c
                // is a hit, while export path=$home is not.
                if (dollar != std::string_view::npos && !contains(word.substr(0, dollar), "=")) return true;
                break;
            case Setter::none:
                break;
        }
    }
    return false;
}

// True means only that the text may concern a rule; false means that none of the tests found
// anything.
bool mightHold(std::string_view text) {
    const std::string repaired = unicode::repairUtf8(text);
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code
    // points. The text is repaired first so that stray bytes don't distort the count.
    const auto codePoints = std::count_if(repaired.begin(), repaired.end(),
                                          [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    // A text over the limit is answered with true untested, which also bounds the work of the
    // regexes and scans below. Both shell functions begin with the same test.
    if (static_cast<std::size_t>(codePoints) > longestTested) return true;
    const Forms f = forms(repaired);
    const icu::UnicodeString lowered = unicodeText(f.lowered);
    if (finds(escape, lowered)) return true;
    if (containsAny(f.stripped, socketPaths())) return true;
    if (containsAny(f.stripped, tamperMarks())) return true;
    if (containsAny(f.stripped, runWords()) && containsAny(f.stripped, fetchWords())) return true;
    // Joining the forms lets the run word come from one and the decode word from the other; the
    // newline keeps an entry from matching across the seam.
    const std::string joinedForm = f.stripped + "\n" + f.lowered;
    if (containsAny(joinedForm, runWords()) && containsAny(joinedForm, decodeWords())) return true;
    const icu::UnicodeString stripped = unicodeText(f.stripped);
    if (finds(patternCommand, stripped)) return true;
    if (finds(ifsSpacing, stripped)) return true;
    if (finds(variableCommand, stripped) && finds(assignment, stripped)) return true;
    if (setsBuiltName(f.stripped)) return true;
    // Does the work of tokens(), but reuses the forms already made instead of computing them
    // again.
    std::vector<std::string> found;
    splitWords(f.stripped, found);
    splitWords(f.lowered, found);
    const std::set<std::string>& anchors = words();
    return std::any_of(found.begin(), found.end(), [&](const std::string& w) { return anchors.contains(w); });
}

// The script is built on the first call and kept for the life of the program, so the returned
// reference stays valid; fish() works the same way.
const std::string& zsh() {
    static const std::string text = buildZsh();
    return text;
}

const std::string& fish() {
    static const std::string text = buildFish();
    return text;
}

// Inside single quotes fish treats only the backslash and the single quote as special, so these
// two are escaped and the rest is copied: a\.b' becomes 'a\\.b\''. The rule is fish's own; zsh has
// no escapes inside single quotes.
std::string fishQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\'') out += "\\'";
        else out.push_back(c);
    }
    out += "'";
    return out;
}

}  // namespace tarnu::PasteAnchors
