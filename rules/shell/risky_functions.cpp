/*
 * Decides whether shell text reaches a downloader, and uses that to list the functions whose
 * bodies do. mentionsDownloader is the base test on tokens; bodyReachesDownloader applies it to a
 * body, its split words and the text of its command substitutions. riskyFunctionNames cuts
 * definitions out of a scan with one regex and puts each body through that test. All but the token
 * test draw on the Read passed in, which carries the work budget and the memo, so a false answer
 * can also mean that the budget ran out. Results are therefore stored only while the Read has not
 * stopped.
 */
#include "rules/shell/risky_functions.h"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/base/unicode.h"
#include "rules/engine/deadline_regex.h"
#include "rules/shell/command_word.h"
#include "rules/shell/grammar_text.h"

namespace tarnu::ShellGrammar {
namespace {

std::int64_t size(std::string_view s) { return static_cast<std::int64_t>(s.size()); }

// The downloader words, with the byte length of the longest.
struct DownloaderTokens {
    // Worked out once from the word set, so adding a longer downloader word moves the length
    // cut-off by itself.
    std::size_t longest = 0;
};
const DownloaderTokens& downloaderTokens() {
    static const DownloaderTokens tokens = [] {
        DownloaderTokens t;
        for (const std::string& w : CommandWord::downloaders()) t.longest = std::max(t.longest, w.size());
        return t;
    }();
    return tokens;
}

bool isDownloaderToken(std::string_view token) {
    // The length check spares the set lookup for long tokens. Empty tokens do arrive here, since
    // the non-ASCII path closes a token at each separator, even between two adjacent ones.
    if (token.empty() || token.size() > downloaderTokens().longest) return false;
    // The scheme in front of a URL becomes a token of its own at the colon, so without this line a
    // plain web address could count as a download command.
    if (token == "http" || token == "https") return false;
    return CommandWord::downloaders().contains(token);
}

// Splits ASCII text exactly as the byte loop in mentionsDownloader does, and extends the same rule
// to other scripts by Unicode category. Keep the two in step, or a single accented letter
// elsewhere in a text would change how its tokens are cut.
bool isTokenScalar(char32_t c) {
    if (c == U'_' || c == U'-') return true;
    const int8_t type = u_charType(static_cast<UChar32>(c));
    switch (type) {
        case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER: case U_MODIFIER_LETTER:
        case U_OTHER_LETTER: case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

}  // namespace

const icu::RegexPattern& functionDefinition() {
    // Compiled on first use and then shared; a search makes its own matcher from it.
    static const CompiledRegex pattern =
        compileBuiltinRegex(kFunctionDefinitionPattern, 0, "ShellGrammar.functionDefinition");
    return *pattern;
}

bool mentionsDownloader(std::string_view text) {
    // One byte outside ASCII sends the whole text down the slower Unicode path.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // Gathers each token's bytes in a small buffer, folding A-Z; tokens
        // longer than the longest downloader word are skipped unread.
        char buffer[16];
        std::size_t length = 0;
        bool tooLong = false;
        // Tests the token gathered so far and resets the state whatever the outcome, so the next
        // token starts empty. The buffer itself is not cleared, as length bounds what is read.
        auto finish = [&] {
            const bool hit = !tooLong && isDownloaderToken(std::string_view(buffer, length));
            length = 0;
            tooLong = false;
            return hit;
        };
        for (char c : text) {
            const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               c == '_' || c == '-';
            if (!token) {
                if ((length > 0 || tooLong) && finish()) return true;
                continue;
            }
            if (tooLong) continue;
            // Checked before the write, which keeps it inside the buffer and stops a prefix from
            // matching. If the longest word had four letters, "curlx" would fill four bytes, turn
            // tooLong at the "x" and fail, instead of being read as "curl".
            if (length == downloaderTokens().longest || length == sizeof buffer) {
                tooLong = true;
                continue;
            }
            buffer[length++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        // A token that runs to the end of the text has no separator to close it.
        return (length > 0 || tooLong) && finish();
    }
    const std::u32string lower = unicode::scalars(shell_detail::lowerCased(text));
    std::string token;
    // Goes one step past the end so that the last token is closed and tested too.
    for (std::size_t i = 0; i <= lower.size(); ++i) {
        if (i < lower.size() && isTokenScalar(lower[i])) {
            unicode::appendUtf8(token, lower[i]);
            continue;
        }
        if (isDownloaderToken(token)) return true;
        token.clear();
    }
    return false;
}

bool bodyReachesDownloader(std::string_view body, Read& read) {
    if (read.isStopped()) return false;
    // The cost is charged before the work, and a refused charge gives false.
    if (!read.spend(2 * size(body), 1)) return false;
    std::vector<std::string> candidates;
    // The body is tested as typed and again as split words, so a name that shows in only one of
    // the two forms still counts.
    candidates.emplace_back(body);
    candidates.push_back(shell_detail::joinWords(CommandWord::words(body)));

    if (body.find("$(") != std::string_view::npos || body.find('`') != std::string_view::npos) {
        std::vector<const ShellScan*> scans{&read.scan(body, true)};
        if (scans.front()->uncutDiffers && !read.isStopped()) scans.push_back(&read.scan(body, false));
        if (read.isStopped()) return false;
        // Holds views into the substitution strings of the scans, which must stay alive through
        // the loop. It keeps a substitution found by both scans from being charged and read twice.
        std::unordered_set<std::string_view> walked;
        for (const ShellScan* scan : scans) {
            for (const std::string& sub : scan->substitutions) {
                if (!walked.insert(sub).second) continue;
                if (read.isStopped()) return false;
                if (!read.spend(2 * size(sub), 1)) return false;
                candidates.push_back(shell_detail::joinWords(CommandWord::words(sub)));
                if (sub.find('#') == std::string::npos && sub.find("$$") == std::string::npos) continue;
                // Comments or "$$" may hide words from the plain split: read
                // the substitution stage by stage, both ways.
                std::vector<const ShellScan*> rescans{&read.scan(sub, true)};
                if (rescans.front()->uncutDiffers && !read.isStopped()) rescans.push_back(&read.scan(sub, false));
                bool leave = false;
                for (const ShellScan* rescan : rescans) {
                    for (const auto& statement : rescan->statements) {
                        for (const ShellScan::Stage& stage : statement) {
                            if (read.isStopped() || !read.spend(stage.bytes, 1)) {
                                // Ends the reading of this substitution only. If the Read has
                                // stopped, the next new substitution returns false; after the last
                                // one, the candidates gathered so far are still tested.
                                leave = true;
                                break;
                            }
                            candidates.push_back(shell_detail::joinWords(CommandWord::words(stage.text)));
                        }
                        if (leave) break;
                    }
                    if (leave) break;
                }
            }
        }
    }
    // Matching waits until everything is gathered, so an earlier return on a spent budget gives
    // false even when the plain body names a downloader.
    return std::any_of(candidates.begin(), candidates.end(),
                       [](const std::string& c) { return mentionsDownloader(c); });
}

bool Read::reachesDownloader(std::string_view text) {
    if (const std::optional<bool> known = memoisedMention(text)) {
        // A known answer is still paid for by length, and it is withheld once the Read has
        // stopped.
        if (isStopped()) return false;
        return spend(2 * size(text), 0) && *known;
    }
    const bool value = bodyReachesDownloader(text, *this);
    // After a stop, false only means "not found in time"; storing it would turn that into a
    // lasting answer for this text.
    if (!isStopped()) rememberMention(text, value);
    return value;
}

std::set<std::string> riskyFunctionNames(const ShellScan& scan, Read& read) {
    std::set<std::string> names;
    const std::string& text = scan.clean;
    if (read.isStopped() || text.find('{') == std::string::npos) return names;
    if (!read.spend(size(text), 1)) return names;
    // A definition must end in "}", so nothing after the last one can belong to a match and the
    // search can leave it out.
    const std::size_t lastBrace = text.rfind('}');
    if (lastBrace == std::string::npos) return names;

    // A plain search over the text up to just after its last "}".
    const icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(lastBrace + 1)));
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to the string u without copying it, so u must outlive it unchanged.
    std::unique_ptr<icu::RegexMatcher> matcher(functionDefinition().matcher(u, status));
    if (U_FAILURE(status)) return names;
    struct Match {
        icu::UnicodeString name;
        std::int64_t length;
        std::string body;
    };
    std::vector<Match> matches;
    while (matcher->find(status) && U_SUCCESS(status)) {
        // Group 1 has a start of -1 when it took no part, which marks the "name()" form.
        const bool keyword = matcher->start(1, status) >= 0;
        const int group = keyword ? 1 : 2;
        // The "name()" form may match characters ahead of the name, and these are not charged. In
        // "2-get() { curl x; }" the match starts at 0 but the name at 2, so the length is 19 - 2 =
        // 17 and the later charge 4 * 17 = 68.
        const std::int64_t from = keyword ? matcher->start(status) : matcher->start(2, status);
        std::string body;
        matcher->group(3, status).toUTF8String(body);
        matches.push_back({matcher->group(group, status), matcher->end(status) - from, std::move(body)});
    }

    for (Match& m : matches) {
        // Stopping here keeps the names already found, so the set can be incomplete.
        if (read.isStopped()) return names;
        if (!read.spend(4 * m.length, 1)) return names;
        bool counts = false;
        if (const std::optional<bool> known = read.memoisedMention(m.body)) {
            if (read.isStopped()) continue;
            if (!read.spend(2 * size(m.body), 0)) continue;
            counts = *known;
        } else {
            const bool value = bodyReachesDownloader(m.body, read);
            if (!read.isStopped()) read.rememberMention(m.body, value);
            counts = value;
        }
        if (counts) {
            // The root locale keeps the result the same under every system language; Turkish
            // rules, for one, would lower "I" differently.
            m.name.toLower(icu::Locale::getRoot());
            std::string lower;
            m.name.toUTF8String(lower);
            // One reaching definition is enough: a name defined twice stays in the set even if its
            // other body is harmless.
            names.insert(std::move(lower));
        }
    }
    return names;
}

}  // namespace tarnu::ShellGrammar
