/*
 * Writes word lists as a shell command line and splits a command line into words. Joining and
 * quoting share one single-quote writer but differ in when they use it: joining leaves a word bare
 * unless it holds a listed metacharacter, quoting only if every character is on an allowlist.
 * Splitting is a separate one-pass scan.
 */
#include "rules/project-files/shell_words.h"

namespace tarnu::ShellWords {

namespace {

void appendSingleQuoted(std::string& out, std::string_view word) {
    out += '\'';
    for (char c : word) {
        // Nothing can be escaped inside single quotes, so the run is closed, an escaped quote
        // written and the run reopened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
}

bool plain(std::string_view word) {
    if (word.empty()) return false;
    for (const char c : word) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("_./=:@%+-,").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) appendJoined(out, word);
    return out;
}

void appendJoined(std::string& line, std::string_view word) {
    // An empty first word leaves '' in the line, so the next word still gets its space.
    if (!line.empty()) line += ' ';
    if (word.empty()) line += "''";
    else if (word.find_first_of(metacharacters) == std::string_view::npos) line += word;
    else appendSingleQuoted(line, word);
}

std::string quoted(std::string_view word) {
    if (plain(word)) return std::string(word);
    std::string out;
    appendSingleQuoted(out, word);
    return out;
}

bool anyNonEmpty(const std::vector<std::string>& words) {
    for (const std::string& word : words)
        if (!word.empty()) return true;
    return false;
}

std::optional<std::vector<std::string>> split(std::string_view text, Splitter splitter) {
    std::vector<std::string> out;
    std::string word;
    bool inWord = false;
    char quoted = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) {
            if (inWord) out.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        // Set before the quote test, so a bare '' still yields an empty word.
        inWord = true;
        if (!quoted && (c == '\'' || c == '"')) {
            quoted = c;
            continue;
        }
        if (c == quoted) {
            quoted = 0;
            continue;
        }
        const bool escapes = c == '\\' && quoted != '\'' &&
                             (splitter == Splitter::git || quoted == 0 ||
                              (i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')));
        if (escapes) {
            if (++i == text.size()) return std::nullopt;
            c = text[i];
        }
        word.push_back(c);
    }
    if (quoted) return std::nullopt;
    if (inWord) out.push_back(std::move(word));
    return out;
}

}  // namespace tarnu::ShellWords
