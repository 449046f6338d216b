/*
 * Decides whether a name reads like a document's name by running tests in turn and stopping at the
 * first that matches. The name is first folded to plain letters and widths, and a trailing ".app"
 * is cut off, so the later tests see the inner name. Extension, date and title tests work on that
 * folded text, while the word tests work on the lowercased pieces that words() cuts from it. The
 * tables and the compiled date pattern are function-local statics, built on first use and then
 * only read.
 */
#include "core/foundation/document_name.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/base/identity.h"
#include "core/foundation/string_fold.h"
#include "core/base/unicode.h"

namespace tarnu::DocumentName {

namespace {

// Singular forms only; reads() also accepts one trailing s, so plurals need no entry.
const std::unordered_set<std::string>& documentWords() {
    static const std::unordered_set<std::string> words = {
        "receipt", "invoice",  "contract", "agreement",    "proposal",   "statement", "report", "brief",
        "presentation", "discussion", "document", "resume", "sow", "nda", "quote", "payslip"};
    return words;
}

// Order counts: "hop dong" matches and "dong hop" does not. The entries are lowercase without
// diacritics, so the words must come from a normalised name.
bool isVietnamesePair(std::string_view first, std::string_view second) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> pairs = {{
        {"hop", "dong"}, {"hoa", "don"}, {"bao", "gia"}, {"bien", "ban"}, {"tai", "lieu"},
        {"bao", "cao"}, {"ho", "so"}, {"thu", "moi"}, {"phieu", "luong"},
    }};
    for (const auto& [a, b] : pairs)
        if (a == first && b == second) return true;
    return false;
}

// Weaker evidence than the document words: reads() accepts these only when the name has no other
// word, so "docx pdf" passes and "pdf notes" does not.
const std::unordered_set<std::string>& officeWords() {
    static const std::unordered_set<std::string> words = {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "rtf"};
    return words;
}

bool isConnector(std::string_view word) {
    static constexpr std::array<std::string_view, 5> connectors = {"for", "and", "of", "behind", "with"};
    for (const auto c : connectors)
        if (c == word) return true;
    return false;
}

// Three forms: year-month-day with checked ranges, day and month in either order before a
// four-digit year, and an English month name. The digit guards on both sides stop a match inside a
// longer number, so "12024-03-15" is no date. Extra letters after the month's first three are
// allowed, which covers "september" as well as "Mar.".
const icu::RegexPattern& datePattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
            R"((?<!\d)(19|20)\d\d-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])(?!\d))"
            R"(|(?<!\d)\d{1,2}[./-]\d{1,2}[./-](19|20)\d\d(?!\d))"
            R"(|\b(jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.? \d{1,2},? (19|20)\d\d\b)");
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        std::unique_ptr<icu::RegexPattern> p(
            icu::RegexPattern::compile(source, UREGEX_CASE_INSENSITIVE, parseError, status));
        // The pattern is a constant, so a failure here is not caused by the name being judged, and
        // there is no result to fall back on.
        if (U_FAILURE(status) || !p) std::abort();
        return p;
    }();
    return *pattern;
}

// A matcher holds the state of one search, so each call makes its own from the shared pattern. An
// ICU failure counts as no date.
bool hasDate(std::string_view name) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(datePattern().matcher(text, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

// A character is judged by its first scalar.
char32_t firstScalar(std::string_view character) { return unicode::decodeAt(character, 0).scalar; }

bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) != 0 && u_isdigit(static_cast<UChar32>(c)) == 0; }
bool isDigit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)) != 0; }
bool isUpper(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)) != 0; }
bool isLower(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)) != 0; }

bool isWhiteSpace(std::string_view character) { return unicode::isWhitespaceOrNewline(firstScalar(character)); }

// Diacritics and widths folded, then the stroked d made plain.
std::string normalised(std::string_view name) {
    // Stroked d is a letter of its own with no accent to strip, so folding leaves it and the loop
    // below replaces it.
    std::string folded = StringFold::fold(name, {.diacriticInsensitive = true, .widthInsensitive = true});
    std::string out;
    out.reserve(folded.size());
    for (std::size_t i = 0; i < folded.size();) {
        // Both stroked letters take two bytes in UTF-8, hence the step of 2. Near the end
        // compare() looks at the bytes that are left, so a single last byte cannot match.
        if (folded.compare(i, 2, "\u0111") == 0) {
            out += 'd';
            i += 2;
        } else if (folded.compare(i, 2, "\u0110") == 0) {
            out += 'D';
            i += 2;
        } else {
            out += folded[i++];
        }
    }
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Looks only after the last dot: "archive.tar.gz" is judged by "gz". A name ending in a dot yields
// an empty extension, which is not in the set.
bool hasExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    return extensions().contains(lowercased(name.substr(dot + 1)));
}

// Splits at white space and underscores, then accepts seven or more tokens, or two or more
// connector words.
bool readsByTitleShape(std::string_view name) {
    std::vector<std::string> tokens;
    std::string current;
    bool meaningful = false;
    const auto finish = [&] {
        // A piece made only of signs, such as "--", is dropped and does not count towards the
        // seven.
        if (meaningful) tokens.push_back(std::move(current));
        current.clear();
        meaningful = false;
    };
    for (const std::string_view c : unicode::characters(name)) {
        if (c == "_" || isWhiteSpace(c)) {
            finish();
            continue;
        }
        current += c;
        const char32_t first = firstScalar(c);
        if (isLetter(first) || isDigit(first)) meaningful = true;
    }
    finish();

    int connectors = 0;
    for (const std::string& token : tokens) {
        // Connectors are also sought between hyphens, so the single token "setup-for-and-x" counts
        // two. In "setup-for-and.sh" the last piece is "and.sh", which is no connector, leaving
        // one.
        std::size_t start = 0;
        while (start <= token.size()) {
            auto end = token.find('-', start);
            if (end == std::string::npos) end = token.size();
            if (end > start && isConnector(lowercased(std::string_view(token).substr(start, end - start))))
                ++connectors;
            // When no hyphen is left, end is the token's size, so start moves past it and the loop
            // ends. A trailing hyphen gives one more round with an empty piece, which the end >
            // start test skips.
            start = end + 1;
        }
    }
    return connectors >= 2 || tokens.size() >= 7;
}

}  // namespace

const std::unordered_set<std::string>& extensions() {
    static const std::unordered_set<std::string> set = {
        "pdf", "jpg", "jpeg", "png", "gif", "heic", "webp", "doc",     "docx", "xls",
        "xlsx", "ppt", "pptx", "txt", "rtf", "csv",  "mp3",  "mp4",     "mov",  "avi",
        "mkv", "html", "htm",  "pages", "numbers", "key", "epub", "svg", "psd", "ai"};
    return set;
}

// Walks whole characters, closing a word at a separator or just before a character that starts a
// new one. Diacritics stay, since folding is left to the caller.
std::vector<std::string> words(std::string_view name) {
    const std::vector<std::string_view> chars = unicode::characters(name);
    std::vector<std::string> out;
    std::string current;
    char32_t last = 0;  // first scalar of the current word's last character
    bool open = false;
    const auto finish = [&] {
        if (open) out.push_back(lowercased(current));
        current.clear();
        open = false;
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = firstScalar(chars[i]);
        if (!isLetter(c) && !isDigit(c)) {
            finish();
            continue;
        }
        if (open) {
            const bool lowerToUpper = isUpper(c) && isLower(last);
            // A run of capitals gives its last letter to the word that follows: in "PDFReport" the
            // R comes after F and before e, so the words are pdf and report. "SOWs" therefore
            // splits into so and ws.
            const bool endOfCapitals =
                isUpper(c) && isUpper(last) && i + 1 < chars.size() && isLower(firstScalar(chars[i + 1]));
            const bool digitChange = isDigit(c) != isDigit(last);
            if (lowerToUpper || endOfCapitals || digitChange) finish();
        }
        current += chars[i];
        last = c;
        open = true;
    }
    // The last word has no separator after it, so it is closed here.
    finish();
    return out;
}

bool reads(std::string_view rawName) {
    // Folding comes first so that a full-width dot or letter already has its ordinary form when
    // the suffix and extension are compared.
    std::string name = normalised(rawName);
    if (endsWith(lowercased(name), ".app")) {
        // Counted in characters, not bytes: "Invoice.pdf.app" has 15, so the first 11 are kept,
        // leaving "Invoice.pdf". The guard keeps the unsigned subtraction from wrapping.
        const auto count = unicode::characterCount(name).value;
        name.resize(unicode::prefixBytes(name, Characters(count >= 4 ? count - 4 : 0)));
    }
    if (hasExtension(name)) return true;

    const std::vector<std::string> ws = words(name);
    const auto& document = documentWords();
    for (const std::string& w : ws) {
        if (document.contains(w)) return true;
        // Removes one s only, so "receipts" matches and "receiptss" does not. The size test keeps
        // a lone "s" from becoming an empty word.
        if (w.size() > 1 && w.back() == 's' && document.contains(w.substr(0, w.size() - 1))) return true;
    }
    // Written as i + 1 < size so that an empty list does not wrap below zero.
    for (std::size_t i = 0; i + 1 < ws.size(); ++i)
        if (isVietnamesePair(ws[i], ws[i + 1])) return true;
    // Without this guard a name with no words, such as "!!!", would pass, since allOffice starts
    // out true.
    if (!ws.empty()) {
        bool allOffice = true;
        for (const std::string& w : ws) allOffice = allOffice && officeWords().contains(w);
        if (allOffice) return true;
    }
    // Runs on the name rather than on the words, because splitting has thrown away the separators
    // a date is recognised by.
    if (hasDate(name)) return true;
    return readsByTitleShape(name);
}

}  // namespace tarnu::DocumentName
