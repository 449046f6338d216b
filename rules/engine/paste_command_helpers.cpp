/*
 * Scans text for quoting and control characters, and turns rule hits, stages and addresses into
 * lists of plain values. None of these functions takes a budget; charging is left to the header's
 * templates, two of which call the detail functions here.
 */
#include "rules/engine/paste_command_helpers.h"

#include "rules/engine/url_trust.h"

namespace tarnu::PasteCommandHelpers {

namespace detail {

// An apostrophe cannot stand inside single quotes, so each one closes them, adds an escaped
// apostrophe and reopens them. The result is 2 bytes longer than the word, plus 3 for each
// apostrophe; findExecCommands charges exactly that beforehand, so change both together.
std::string singleQuoted(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

// True for empty text; hereStringTexts calls it only when something stands before the "<<<".
bool isAsciiDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace detail

bool containsQuoting(std::string_view text) {
    for (std::string_view character : unicode::characters(text))
        if (character == "\"" || character == "'" || character == "\\") return true;
    return false;
}

bool containsControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto [scalar, length] = unicode::decodeAt(text, i);
        i += length;
        if (scalar < 0x20 && scalar != '\t' && scalar != '\n' && scalar != '\r') return true;
    }
    return false;
}

std::vector<std::string> hostsOf(const std::vector<std::string>& urls) {
    std::vector<std::string> hosts;
    hosts.reserve(urls.size());
    for (const auto& url : urls) hosts.push_back(URLTrust::hostPath(url).host);
    return hosts;
}

std::vector<PasteHit> pasteHits(const std::vector<RuleHit>& hits, const std::vector<std::int64_t>& offsets) {
    std::vector<PasteHit> out;
    // Without an entry, last would be -1 and the clamp's bounds would be reversed, which is
    // undefined; the hits are dropped instead.
    if (offsets.empty()) return out;
    const auto last = static_cast<std::int64_t>(offsets.size()) - 1;
    const auto at = [&](std::int64_t position) {
        return offsets[static_cast<std::size_t>(std::clamp<std::int64_t>(position, 0, last))];
    };
    out.reserve(hits.size());
    for (const RuleHit& hit : hits) {
        const std::int64_t lower = at(hit.range.location.value);
        // Keeps a range from running backwards if the offsets do not ascend.
        const std::int64_t upper = std::max(at(hit.range.end().value), lower);
        out.push_back(PasteHit{.concept_ = hit.rule.concept_,
                               .risk = hit.risk,
                               .range = PasteHit::Range{lower, upper},
                               .command = std::nullopt});
    }
    return out;
}

std::vector<std::string> stageTexts(const std::vector<ShellScanStage>& stages) {
    std::vector<std::string> texts;
    texts.reserve(stages.size());
    for (const auto& stage : stages) texts.push_back(stage.text);
    return texts;
}

std::vector<PasteHit> withoutRanges(std::vector<PasteHit> hits) {
    for (auto& hit : hits) hit.range.reset();
    return hits;
}

}  // namespace tarnu::PasteCommandHelpers
