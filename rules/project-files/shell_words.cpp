#include "rules/project-files/shell_words.h"

namespace tarnu::ShellWords {

namespace {

void appendSingleQuoted(std::string& out, std::string_view word) {
    out += '\'';
    for (char c : word) {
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
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k) out += ' ';
        const std::string& word = words[k];
        if (word.empty()) out += "''";
        else if (word.find_first_of(metacharacters) == std::string::npos) out += word;
        else appendSingleQuoted(out, word);
    }
    return out;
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

}  // namespace tarnu::ShellWords
