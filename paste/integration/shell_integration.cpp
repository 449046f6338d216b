/*
 * Finds, writes and removes the product's lines in start-up file text held in memory; nothing here
 * touches the disk. Text is split into lines, managedRanges marks the spans that belong to the
 * product, and install, remove and status all work from those spans. Carriage returns stay on
 * their lines while the text is edited, so a CRLF file keeps its endings.
 */
#include "paste/integration/shell_integration.h"

#include <array>
#include <utility>
#include <vector>

#include "core/base/unicode.h"

namespace tarnu::ShellIntegration {

namespace {

// Gives one line more than there are line feeds, so "a\n" becomes "a" and an empty line, and empty
// text becomes a single empty line. That last piece is what lets joinLines restore the text byte
// for byte.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find('\n', start);
        if (at == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out.push_back('\n');
        out += lines[i];
    }
    return out;
}

std::string_view trimmed(std::string_view line) { return unicode::trimWhitespace(line); }

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string_view lessOneCR(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

using Range = std::pair<std::size_t, std::size_t>;

// Returns inclusive line spans in ascending order without overlap, which lets callers erase from
// the back. A begin line pairs with the next end line; without one it opens no span, and the scan
// moves on by a single line so that a marked line further down is still found.
std::vector<Range> managedRanges(const std::vector<std::string>& lines) {
    std::vector<Range> ranges;
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string_view t = trimmed(lines[i]);
        if (t == begin && i + 1 < lines.size()) {
            std::size_t j = i + 1;
            while (j < lines.size() && trimmed(lines[j]) != end) ++j;
            if (j < lines.size()) {
                ranges.emplace_back(i, j);
                i = j + 1;
                continue;
            }
        }
        // Just the end of the trimmed line is compared, so a line with an older or edited command
        // before the marker still counts and can be replaced.
        if (endsWith(t, marker)) ranges.emplace_back(i, i);
        ++i;
    }
    return ranges;
}

// Removes a range and the one blank line just before it.
void eraseRange(std::vector<std::string>& lines, Range range) {
    std::size_t first = range.first;
    if (first > 0 && (lines[first - 1].empty() || lines[first - 1] == "\r")) --first;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first),
                lines.begin() + static_cast<std::ptrdiff_t>(range.second) + 1);
}

std::string quoted(std::string_view relative) {
    std::string out = "\"$HOME/";
    out += relative;
    out += '"';
    return out;
}

std::size_t countOf(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Serves both directions of the conversion. A new Status needs a row and a larger array size,
// otherwise toString reports it as "absent" and parseStatus does not know its name.
constexpr std::array<std::pair<Status, std::string_view>, 7> statusNames{{
    {Status::absent, "absent"},
    {Status::installed, "installed"},
    {Status::legacyBlock, "legacyBlock"},
    {Status::blockModified, "blockModified"},
    {Status::scriptMissing, "scriptMissing"},
    {Status::scriptModified, "scriptModified"},
    {Status::loaderForeign, "loaderForeign"},
}};

}  // namespace

std::string_view toString(Status status) {
    for (const auto& [s, name] : statusNames)
        if (s == status) return name;
    return "absent";
}

std::optional<Status> parseStatus(std::string_view text) {
    for (const auto& [s, name] : statusNames)
        if (name == text) return s;
    return std::nullopt;
}

// The path goes between double quotes unescaped and is not checked here. Callers must have passed
// it through isLiteral, or the shell would expand it or end the string early.
std::string line(std::string_view loaderRelativeToHome) {
    const std::string q = quoted(loaderRelativeToHome);
    std::string out = "[[ -r " + q + " ]] && source " + q + "  ";
    out += marker;
    return out;
}

// status compares a found block with this text exactly, so rewording a line here would turn blocks
// already in users' files from legacyBlock into blockModified.
std::string legacyBlock(std::string_view scriptRelativeToHome) {
    const std::string q = quoted(scriptRelativeToHome);
    std::string out(begin);
    out += "\n# Managed by Tarnu (Settings > Paste Guard). Turn it off there, or delete these lines.\n";
    out += "[[ -r " + q + " ]] && source " + q + "\n";
    out += end;
    return out;
}

bool isLiteral(std::string_view text) {
    for (const char c : text) {
        // As a signed char, the bytes of non-ASCII UTF-8 letters would be negative and fall below
        // 0x20; unsigned, they pass.
        const auto u = static_cast<unsigned char>(c);
        if (c == '$' || c == '`' || c == '"' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

std::string install(std::string_view newLine, std::string_view rc) {
    std::vector<std::string> lines = splitLines(rc);
    const std::vector<Range> ranges = managedRanges(lines);
    if (!ranges.empty()) {
        // Erasing from the last span down to the second keeps the earlier indices valid. The first
        // span stays, as its place is where the new line goes.
        for (std::size_t k = ranges.size(); k-- > 1;) eraseRange(lines, ranges[k]);
        const Range first = ranges.front();
        std::string replacement(newLine);
        if (lines[first.second].ends_with('\r')) replacement.push_back('\r');
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first.first),
                    lines.begin() + static_cast<std::ptrdiff_t>(first.second) + 1);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(first.first), std::move(replacement));
        return joinLines(lines);
    }
    // A single CRLF anywhere makes the added line use CRLF.
    const std::string_view lineBreak = rc.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::string out(rc);
    // First ends an unfinished last line, then adds the blank line: "a" grows to "a\n", then to
    // "a\n\n", and the new line follows. Empty text gets neither.
    if (!out.empty() && out.back() != '\n') out += lineBreak;
    if (!out.empty()) out += lineBreak;
    out += newLine;
    out += lineBreak;
    return out;
}

std::string remove(std::string_view rc) {
    std::vector<std::string> lines = splitLines(rc);
    const std::vector<Range> ranges = managedRanges(lines);
    if (ranges.empty()) return std::string(rc);
    for (std::size_t k = ranges.size(); k-- > 0;) eraseRange(lines, ranges[k]);
    return joinLines(lines);
}

Status status(std::string_view rc, std::string_view expectedLine, std::string_view legacy) {
    const std::vector<std::string> lines = splitLines(rc);
    const std::vector<Range> ranges = managedRanges(lines);
    // Counts begin anywhere in the text, even inside a longer line or without a matching end,
    // which managedRanges does not report. A stray one therefore gives blockModified, not absent
    // or installed.
    const std::size_t k = countOf(rc, begin);
    if (ranges.empty() && k == 0) return Status::absent;
    if (ranges.size() != 1) return Status::blockModified;
    const Range r = ranges.front();
    if (r.first == r.second) {
        if (k != 0) return Status::blockModified;
        // Exact apart from one carriage return: an indented copy is found by the trimmed search,
        // but reported as modified.
        return lessOneCR(lines[r.first]) == expectedLine ? Status::installed : Status::blockModified;
    }
    if (k != 1) return Status::blockModified;
    // Rebuilt with bare line feeds, so a block in a CRLF file still equals the legacy text.
    std::string joined;
    for (std::size_t i = r.first; i <= r.second; ++i) {
        if (i != r.first) joined.push_back('\n');
        joined += lessOneCR(lines[i]);
    }
    return joined == legacy ? Status::legacyBlock : Status::blockModified;
}

bool isLast(std::string_view rc) {
    const std::vector<std::string> lines = splitLines(rc);
    for (std::size_t i = lines.size(); i-- > 0;) {
        const std::string_view t = trimmed(lines[i]);
        if (t.empty()) continue;
        return t == end || endsWith(t, marker);
    }
    return false;
}

std::optional<std::string> loaderPath(std::string_view rc) {
    static constexpr std::string_view opening = "\"$HOME/";
    for (const std::string& l : splitLines(rc)) {
        if (!endsWith(trimmed(l), marker)) continue;
        const std::size_t at = l.find(opening);
        // A marked line without a quoted home path, such as one that sources /x, is passed over,
        // and a later one may still answer.
        if (at == std::string::npos) continue;
        const std::size_t from = at + opening.size();
        const std::size_t close = l.find('"', from);
        if (from >= l.size() || close == std::string::npos) continue;
        const std::string candidate = l.substr(from, close - from);
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = candidate.find('/', start);
            const std::string_view piece = std::string_view(candidate).substr(
                start, slash == std::string::npos ? std::string::npos : slash - start);
            // One bad piece ends the whole search instead of moving on to the next marked line:
            // "../x" or "a//b" yields no path.
            if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        return candidate;
    }
    return std::nullopt;
}

// Empty text is ruled out first because remove would hand it back empty as well.
bool onlyOurs(std::string_view rc) { return !rc.empty() && remove(rc).empty(); }

}  // namespace tarnu::ShellIntegration
