#pragma once
// For the integration scripts' tests: the lines of a shell script that hold
// code (not blank, not a comment), without their indent, each with its line
// number from 1.
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tarnu::testing {

inline std::vector<std::pair<int, std::string>> codeLines(const std::string& script) {
    std::vector<std::pair<int, std::string>> out;
    std::istringstream lines(script);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || line[first] == '#') continue;
        out.emplace_back(n, line.substr(first));
    }
    return out;
}

}  // namespace tarnu::testing
