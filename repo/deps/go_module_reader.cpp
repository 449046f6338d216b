// go.mod and go.sum.
#include "repo/deps/dependency_readers.h"
#include "repo/deps/dependency_text.h"

#include <span>
#include <utility>

namespace tarnu::DependencyRules {

// Reads the modules named by go.mod and go.sum into Package records of the go ecosystem.
// readGoModules picks the format from the last part of the file's path and walks the text twice
// through readModuleLines, first to count and then to append. The walk cuts lines into words with
// tokensOf, unquotes go.mod words with goToken, and carries an open block's directive from line to
// line. A line it can't understand turns the result false but doesn't stop the reading, so the
// caller gets the records that were found plus a verdict on completeness.
const std::set<std::string, std::less<>>& goModDirectives() {
    // The transparent std::less<> lets readModuleLines look up a string_view without building a
    // string.
    static const std::set<std::string, std::less<>> words{"module",  "go",      "toolchain", "godebug", "require",
                                                          "replace", "exclude", "retract",   "tool",    "ignore"};
    return words;
}

// Gives a go.mod word without its quotes and escapes, or none when the quoting is broken. Words
// are cut at blanks beforehand, so a quoted text holding a space arrives in pieces and is refused.
std::optional<std::string> goToken(std::string_view token) {
    if (token.starts_with("\"")) {
        // A lone quote mark both starts and ends with a quote, so the length test is what refuses
        // it.
        if (token.size() < 2 || !token.ends_with("\"")) return std::nullopt;
        const std::string_view inner = token.substr(1, token.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < inner.size(); ++i) {
            const char c = inner[i];
            if (c == '\\') {
                // A backslash may stand just before a quote or another backslash. One at the end
                // of the inner text means the closing quote was itself escaped, so the word was
                // never closed.
                if (i + 1 >= inner.size() || (inner[i + 1] != '"' && inner[i + 1] != '\\')) return std::nullopt;
                out.push_back(inner[++i]);
            } else if (c == '"') {
                return std::nullopt;
            } else {
                out.push_back(c);
            }
        }
        return out;
    }
    if (token.find_first_of("\"'`") != std::string_view::npos) return std::nullopt;
    return std::string(token);
}

namespace {

// The line's words into `tokens`, which is reused from line to line.
void tokensOf(std::string_view line, std::vector<std::string_view>& tokens) {
    tokens.clear();
    for (std::size_t at = 0; at < line.size();) {
        std::size_t end = line.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = line.size();
        if (end > at) tokens.push_back(line.substr(at, end - at));
        at = end + 1;
    }
}

void appendModule(std::vector<Package>& packages, std::string name, std::optional<std::string> version,
                  std::string_view file) {
    packages.push_back(Package{.eco = KnownBadPackages::Ecosystem::go,
                               .name = std::move(name),
                               .version = std::move(version),
                               .file = std::string(file)});
}

// The modules of a go.mod or go.sum text, each handed to `add` as its name
// and version (a text or a view of one, a version or none); false when a
// line is not understood.
template <class Add>
bool readModuleLines(std::string_view text, bool isSum, const Add& add) {
    bool complete = true;
    std::optional<std::string> block;
    std::vector<std::string_view> tokens;
    LineCursor lines(text, false);
    while (std::optional<std::string_view> raw = lines.next()) {
        const std::string_view line = trimSpaceTab(raw->substr(0, raw->find("//")));
        if (line.empty()) continue;
        tokensOf(line, tokens);
        if (isSum) {
            if (tokens.size() != 3) complete = false;
            // The version is left out on purpose of the record: a go.sum can hold checksums of
            // versions the build doesn't select.
            if (tokens.size() >= 2) add(tokens[0], std::nullopt);
            continue;
        }
        if (line == ")") {
            block.reset();
            continue;
        }
        if (tokens.back() == "(") {
            // The name is kept even when unknown, so that the lines up to the closing bracket
            // aren't taken for directives of their own.
            block = std::string(tokens.front());
            if (!goModDirectives().contains(*block)) complete = false;
            continue;
        }
        const std::string_view directive = block ? std::string_view(*block) : tokens.front();
        // In a block all words are arguments; outside, the first is the directive. So "require a
        // v1" and a block's "a v1" both give a and v1. Blank lines were skipped above, so there is
        // at least one word.
        const std::span<const std::string_view> arguments(tokens.data() + (block ? 0 : 1),
                                                          tokens.size() - (block ? 0 : 1));
        if (directive == "require") {
            if (arguments.size() < 2) {
                complete = false;
                continue;
            }
            std::optional<std::string> name = goToken(arguments[0]);
            std::optional<std::string> version = goToken(arguments[1]);
            if (!name || !version) {
                complete = false;
                continue;
            }
            add(std::move(*name), std::move(version));
            if (arguments.size() != 2) complete = false;
        } else if (directive == "replace") {
            // k is the arrow's position: 1 in "a => b v2", 2 in "a v1 => b v2". The target to its
            // right is recorded in addition to what a require line gave.
            std::size_t k = 0;
            while (k < arguments.size() && arguments[k] != "=>") ++k;
            if (k >= arguments.size() || k + 1 >= arguments.size()) {
                complete = false;
                continue;
            }
            for (std::string_view argument : arguments)
                if (!goToken(argument)) complete = false;
            const std::optional<std::string> target = goToken(arguments[k + 1]);
            if (!target) continue;
            const bool shapeOK = k == 1 || k == 2;
            const bool last = k + 1 == arguments.size() - 1;
            // A folder target is no module to record, and it takes no version, so it must be the
            // last word.
            if (target->starts_with(".") || target->starts_with("/")) {
                if (!shapeOK || !last) complete = false;
                continue;
            }
            // For "a v1 => b v2" there are 5 words and k is 2, so 5 - 3 = 2 words form the target.
            // A target without a version is still recorded, but the read counts as incomplete.
            if (!shapeOK || arguments.size() - (k + 1) != 2) complete = false;
            std::optional<std::string> version;
            if (k + 2 < arguments.size()) {
                version = goToken(arguments[k + 2]);
                if (!version) continue;
            }
            add(*target, std::move(version));
        } else if (!goModDirectives().contains(directive)) {
            complete = false;
        }
    }
    return complete;
}

}  // namespace

bool readGoModules(std::string_view text, std::string_view file, std::vector<Package>& packages) {
    const bool isSum = lastComponent(file) == "go.sum";
    // Counted first, then made: a module line is a few bytes and its record
    // a hundred, so a file of many short lines holds its list once, at its
    // size, rather than twice while the list grows.
    std::size_t count = 0;
    // The verdict is dropped here because the second pass takes the same path and returns the same
    // one.
    readModuleLines(text, isSum, [&](const auto&, const auto&) { ++count; });
    reserveMore(packages, count);
    return readModuleLines(text, isSum, [&](auto&& name, auto&& version) {
        appendModule(packages, std::string(std::forward<decltype(name)>(name)),
                     std::optional<std::string>(std::forward<decltype(version)>(version)), file);
    });
}

}  // namespace tarnu::DependencyRules
