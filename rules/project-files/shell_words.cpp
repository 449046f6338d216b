#include "rules/project-files/shell_words.h"

namespace tarnu::ShellWords {

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k) out += ' ';
        const std::string& word = words[k];
        if (word.empty()) {
            out += "''";
        } else if (word.find_first_of(metacharacters) == std::string::npos) {
            out += word;
        } else {
            out += '\'';
            for (char c : word) {
                if (c == '\'') out += "'\\''";
                else out += c;
            }
            out += '\'';
        }
    }
    return out;
}

bool anyNonEmpty(const std::vector<std::string>& words) {
    for (const std::string& word : words)
        if (!word.empty()) return true;
    return false;
}

}  // namespace tarnu::ShellWords
