// Writes the string literals of C++ test sources as seed inputs: every
// literal (adjacent ones joined, escapes and raw strings read as the
// compiler reads them) that an ECMAScript pattern finds, one file each,
// named by its index, optionally once behind each first byte 0..n-1.
//
//   fuzz-seed-literals OUT PATTERN PREFIXES SOURCE...
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "core/base/unicode.h"
#include <vector>

namespace {

// Turns C++ sources into a seed corpus with a small hand-written scanner. Each source is read
// whole and scanned once from front to back, gathering adjacent literals into one running text
// that is handed over when other code interrupts it. The finished texts are filtered by the
// pattern and written out, with duplicates dropped across all sources. The digit reader answers -1
// for anything that is not a hex digit, which is what ends the escape loops.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}


// The literals of one source, adjacent ones joined.
std::vector<std::string> literals(const std::string& s) {
    std::vector<std::string> out;
    std::string current;
    bool open = false;  // a literal was read and only blanks followed it
    std::size_t i = 0;
    // The flag, not the length of the text, decides whether there is a literal to hand over, so ""
    // counts as one and comes out empty.
    auto flush = [&] {
        if (open) out.push_back(current);
        current.clear();
        open = false;
    };
    while (i < s.size()) {
        const char c = s[i];
        // Comments do not flush, so literals on both sides of one still join. The newline itself
        // is left for the blank handling below.
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            i = s.find('\n', i);
            if (i == std::string::npos) break;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            i = s.find("*/", i + 2);
            if (i == std::string::npos) break;
            i += 2;
            continue;
        }
        if (c == '\'') {  // a character literal, or a digit separator
            flush();
            // In 1'000 the quote follows a digit and is only stepped over; looking for a closing
            // quote there would swallow the code after it.
            if (i > 0 && std::isalnum(static_cast<unsigned char>(s[i - 1]))) {
                ++i;
                continue;
            }
            // A backslash takes the next character with it, so '\'' ends at its third quote, and
            // the quote inside '"' opens no string.
            ++i;
            while (i < s.size() && s[i] != '\'') i += s[i] == '\\' ? 2 : 1;
            ++i;
            continue;
        }
        // An R after a letter or digit is usually the end of a name, not a raw string; u and 8 are
        // let through for the prefixes uR and u8R.
        if (c == 'R' && i + 1 < s.size() && s[i + 1] == '"' &&
            (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == 'u' || s[i - 1] == '8')) {
            const std::size_t paren = s.find('(', i + 2);
            if (paren == std::string::npos) break;
            // The delimiter is part of the end mark: R"ab(x)y)ab" closes at )ab" and yields x)y,
            // with no escapes decoded.
            const std::string close = ")" + s.substr(i + 2, paren - i - 2) + "\"";
            const std::size_t end = s.find(close, paren + 1);
            if (end == std::string::npos) break;
            current += s.substr(paren + 1, end - paren - 1);
            open = true;
            i = end + close.size();
            continue;
        }
        if (c == '"') {
            ++i;
            while (i < s.size() && s[i] != '"') {
                if (s[i] != '\\') {
                    current += s[i++];
                    continue;
                }
                // A backslash as the last character of the source stands for itself; the index
                // then passes the end, which every later read checks first.
                const char e = i + 1 < s.size() ? s[i + 1] : '\\';
                i += 2;
                switch (e) {
                case 'n': current += '\n'; break;
                case 't': current += '\t'; break;
                case 'r': current += '\r'; break;
                case 'v': current += '\v'; break;
                case 'f': current += '\f'; break;
                case 'a': current += '\a'; break;
                case 'b': current += '\b'; break;
                // Takes as many hex digits as follow and keeps the low byte: \x41 gives 4 * 16 + 1
                // = 65, the letter A.
                case 'x': {
                    unsigned long v = 0;
                    while (i < s.size() && hexValue(s[i]) >= 0) v = v * 16 + static_cast<unsigned long>(hexValue(s[i++]));
                    current += static_cast<char>(v & 0xFF);
                    break;
                }
                case 'u':
                case 'U': {
                    const std::size_t n = e == 'u' ? 4 : 8;
                    unsigned long v = 0;
                    for (std::size_t k = 0; k < n && i < s.size() && hexValue(s[i]) >= 0; ++k)
                        v = v * 16 + static_cast<unsigned long>(hexValue(s[i++]));
                    tarnu::unicode::appendUtf8(current, v);
                    break;
                }
                default:
                    // An octal escape has at most three digits, the first already in e: \101 goes
                    // 1, 8, 65, and a fourth digit would be plain text.
                    if (e >= '0' && e <= '7') {
                        unsigned long v = static_cast<unsigned long>(e - '0');
                        for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k)
                            v = v * 8 + static_cast<unsigned long>(s[i++] - '0');
                        current += static_cast<char>(v & 0xFF);
                    } else {
                        // The rest stand for themselves, so \" adds a quote without ending the
                        // literal.
                        current += e;
                    }
                }
            }
            ++i;
            open = true;
            // A suffix such as "sv" or "s" belongs to the literal.
            while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
            continue;
        }
        // Blanks keep the run open: "a" "b" gives ab, while the comma in "a", "b" makes two
        // literals.
        if (!std::isspace(static_cast<unsigned char>(c))) {
            // An encoding prefix (u8, L, u, U) right before a quote is not an
            // end; anything else is.
            const bool prefix = (c == 'L' || c == 'u' || c == 'U' || c == '8') && i + 1 < s.size() &&
                                (s[i + 1] == '"' || s[i + 1] == 'R' || s[i + 1] == '8');
            if (!prefix) flush();
        }
        ++i;
    }
    // Hands over a run that reaches the end of the source, or that was pending when an unclosed
    // comment or raw string left the loop.
    flush();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: fuzz-seed-literals OUT PATTERN PREFIXES SOURCE...\n";
        return 2;
    }
    const std::filesystem::path out = argv[1];
    // A malformed pattern throws here, before the output folder is made.
    const std::regex pattern(argv[2], std::regex::ECMAScript);
    const int prefixes = std::atoi(argv[3]);
    std::filesystem::create_directories(out);
    // Holds whole seeds, prefix byte included, so one literal behind two different bytes counts as
    // two seeds.
    std::set<std::string> seen;
    std::size_t written = 0;
    for (int a = 4; a < argc; ++a) {
        std::ifstream in(argv[a], std::ios::binary);
        const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& literal : literals(source)) {
            if (literal.empty() || !std::regex_search(literal, pattern)) continue;
            // With a count of 3, ab is written behind bytes 0, 1 and 2; a count of zero or less,
            // or one that is not a number, writes it once, bare.
            for (int p = 0; p < (prefixes > 0 ? prefixes : 1); ++p) {
                const std::string seed = prefixes > 0 ? std::string(1, static_cast<char>(p)) + literal : literal;
                if (!seen.insert(seed).second) continue;
                // The index moves only for a new seed, so the names run without gaps across all
                // sources.
                std::ofstream file(out / ("literal-" + std::to_string(written++)), std::ios::binary);
                file << seed;
            }
        }
    }
    std::cout << written << " literals\n";
    return 0;
}
