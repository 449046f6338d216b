#include "rules/analysis/nested_texts.h"

#include "core/foundation/base64.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/foundation/unicode.h"
#include "rules/engine/paste_command_helpers.h"
#include "rules/shell/command_word.h"

namespace tarnu::PasteAnalyzer {

namespace {

constexpr std::array<std::string_view, 3> kEchoWords = {"echo", "printf", "print"};

bool isEchoWord(std::string_view word) {
    return std::find(kEchoWords.begin(), kEchoWords.end(), word) != kEchoWords.end();
}

std::int64_t byteCount(std::string_view text) { return static_cast<std::int64_t>(text.size()); }

bool isBlank(std::string_view text) { return unicode::isBlank(text); }

const icu::RegexPattern& decoderPattern() {
    static const CompiledRegex pattern = compileBuiltinRegex(
        R"re(\bbase64\s+(?:-[a-zA-Z]*[dD]\b|--decode)|\bopenssl\s+(?:enc\s+)?(?:-\S+(?<!\bopenssl)\s+)*-a\b)re", 0,
        "encoded payload decoder pattern");
    return *pattern;
}

const icu::RegexPattern& encodedTokenPattern() {
    static const CompiledRegex pattern =
        compileBuiltinRegex(R"re([A-Za-z0-9+/]{16,}={0,2})re", 0, "encoded payload token pattern");
    return *pattern;
}

// "<<", an optional "-" (group 1), blanks, then the delimiter: single-quoted
// (group 2), double-quoted (group 3) or bare after an optional backslash
// (group 4).
const icu::RegexPattern& hereDocumentPattern() {
    static const CompiledRegex pattern = compileBuiltinRegex(
        R"re(<<(-)?[ \t]*(?:'([^'\n]*)'|"([^"\n]*)"|\\?([^\s;&|<>()'"]+)))re", 0, "here-document operator pattern");
    return *pattern;
}

// The texts of one extraction: each charged, each kept once, blanks dropped.
class Collector {
public:
    explicit Collector(PasteWorkBudget& budget) : budget_(budget) {}

    // False when the budget refused (the extraction is then incomplete).
    bool add(const std::string& text) {
        if (!budget_.spend(byteCount(text), 1)) return false;
        if (!seen_.insert(text).second) return true;
        if (!isBlank(text)) texts_.push_back(text);
        return true;
    }
    bool addAll(const std::vector<std::string>& texts) {
        for (const std::string& text : texts)
            if (!add(text)) return false;
        return true;
    }

    std::vector<std::string> take() { return std::move(texts_); }

private:
    PasteWorkBudget& budget_;
    std::unordered_set<std::string> seen_;
    std::vector<std::string> texts_;
};

// Parsed words of each stage; none when a charge was refused.
std::optional<std::vector<ParsedStage>> parseStages(const std::vector<ShellScan::Stage>& stages,
                                                    PasteWorkBudget& budget) {
    std::vector<ParsedStage> out;
    out.reserve(stages.size());
    for (const ShellScan::Stage& stage : stages) {
        const PasteWorkBudget::Parsed* parsed = budget.parsed(stage);
        if (!parsed) return std::nullopt;
        out.push_back({&stage, parsed});
    }
    return out;
}


bool hasControlCharacter(std::u32string_view scalars) {
    for (char32_t c : scalars)
        if (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') return true;
    return false;
}

}  // namespace

bool ExaminedStages::insert(const ShellScan::Stage& stage) {
    if (stage.id) return seen_.emplace(stage.id->scan.get(), stage.id->index, -1, -1).second;
    return seen_.emplace(nullptr, -1, stage.range.lowerBound, stage.range.upperBound).second;
}

std::optional<std::vector<std::string>> pipedPayloads(const std::vector<ParsedStage>& stages,
                                                      ExaminedStages& examined, PasteWorkBudget& budget) {
    std::optional<std::size_t> shell;
    for (std::size_t i = stages.size(); i-- > 0;) {
        if (CommandWord::shells().contains(stages[i].parsed->word)) {
            shell = i;
            break;
        }
    }
    std::vector<std::string> out;
    if (!shell || *shell == 0) return out;
    for (std::size_t i = 0; i < *shell; ++i) {
        if (!examined.insert(*stages[i].stage)) continue;
        const PasteWorkBudget::Parsed& parsed = *stages[i].parsed;
        if (isEchoWord(parsed.word)) {
            const std::optional<std::string> echoed = PasteCommandHelpers::printedText(parsed.args, budget);
            if (!echoed) return std::nullopt;
            if (!budget.spend(byteCount(*echoed), 1)) return std::nullopt;
            out.push_back(unescaped(*echoed));
        }
        for (std::string& payload : PasteCommandHelpers::hereStringTexts(parsed.words, budget)) out.push_back(std::move(payload));
        if (budget.isExhausted()) return std::nullopt;
    }
    return out;
}

NestedTexts nestedTexts(const ShellScan& scan, const std::shared_ptr<PasteWorkBudget>& budget) {
    const auto child = PasteWorkBudget::make(nestedBudgetBytes, nestedBudgetSteps, budget);
    NestedTexts result;
    if (scan.statements.size() > mostStatements) {
        child->exhaust();
        result.incomplete = true;
        return result;
    }
    Collector collector(*child);
    ExaminedStages examined;
    auto stopped = [&] {
        result.texts = collector.take();
        result.incomplete = true;
        return result;
    };

    if (!collector.addAll(scan.substitutions) || !collector.addAll(scan.commentTails)) return stopped();

    std::vector<std::vector<std::string>> piped;
    piped.reserve(scan.statements.size());
    for (const auto& statement : scan.statements) {
        const auto stages = parseStages(statement, *child);
        if (!stages) return stopped();
        for (const ParsedStage& stage : *stages) {
            const PasteWorkBudget::Parsed& parsed = *stage.parsed;
            if (CommandWord::shells().contains(parsed.word)) {
                if (!collector.addAll(CommandWord::shellPrograms(parsed.args, parsed.word))) return stopped();
                if (!child->isExhausted() && !collector.addAll(PasteCommandHelpers::hereStringTexts(parsed.words, *child)))
                    return stopped();
            } else if (parsed.word == "find") {
                if (!collector.addAll(PasteCommandHelpers::findExecCommands(parsed.words, *child))) return stopped();
            }
        }
        auto payloads = pipedPayloads(*stages, examined, *child);
        if (!payloads) return stopped();
        piped.push_back(std::move(*payloads));
    }
    for (const auto& payloads : piped)
        if (!collector.addAll(payloads)) return stopped();

    for (std::size_t p = scan.statements.size(); p < scan.pipelines.size(); ++p) {
        const auto stages = parseStages(scan.pipelines[p], *child);
        if (!stages) return stopped();
        const auto payloads = pipedPayloads(*stages, examined, *child);
        if (!payloads) return stopped();
        if (!collector.addAll(*payloads)) return stopped();
    }

    result.texts = collector.take();
    result.incomplete = child->isExhausted();
    return result;
}

std::string unescaped(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    const std::vector<std::string_view> characters = unicode::characters(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < characters.size();) {
        if (characters[i] == "\\" && i + 1 < characters.size()) {
            const CommandWord::AnsiCEscape escape = CommandWord::ansiCEscape(characters, i + 1);
            out += escape.text;
            i += 1 + std::max<std::size_t>(escape.consumed, 1);
            continue;
        }
        out += characters[i];
        ++i;
    }
    return out;
}

std::optional<std::string> hereDocumentBody(const ShellScan::Stage& stage, std::string_view text, ScalarSlot& slot) {
    const icu::UnicodeString stageText = icu::UnicodeString::fromUTF8(
        icu::StringPiece(stage.text.data(), static_cast<std::int32_t>(stage.text.size())));
    const std::optional<RegexMatch> match =
        firstMatchBeforeDeadline(hereDocumentPattern(), stageText, wholeRange(stageText));
    if (!match) return std::nullopt;
    const std::int32_t start = static_cast<std::int32_t>(match->range.location.value);
    const std::int32_t end = static_cast<std::int32_t>(match->range.end().value);
    if (end < stageText.length() && stageText.charAt(end) == u'<') return std::nullopt;
    if (start > 0 && stageText.charAt(start - 1) == u'<') return std::nullopt;

    auto groupText = [&](std::size_t index) -> std::optional<std::string> {
        const auto group = match->group(index);
        if (!group) return std::nullopt;
        std::string out;
        stageText.tempSubString(static_cast<std::int32_t>(group->location.value),
                                static_cast<std::int32_t>(group->length.value))
            .toUTF8String(out);
        return out;
    };
    const std::string delimiter = groupText(2).value_or(groupText(3).value_or(groupText(4).value_or("")));
    const bool stripTabs = match->group(1).has_value();

    if (!slot) slot = unicode::scalars(text);
    const std::u32string& scalars = *slot;
    const auto stageEnd = static_cast<std::size_t>(std::max<std::int64_t>(stage.range.upperBound, 0));
    if (stageEnd > scalars.size()) return std::nullopt;
    const std::size_t newline = scalars.find(U'\n', stageEnd);
    if (newline == std::u32string::npos) return std::string();

    const std::u32string delimiterScalars = unicode::scalars(delimiter);
    std::string body;
    for (std::size_t pos = newline + 1; pos < scalars.size();) {
        std::size_t lineEnd = scalars.find(U'\n', pos);
        if (lineEnd == std::u32string::npos) lineEnd = scalars.size();
        std::u32string_view line(scalars.data() + pos, lineEnd - pos);
        std::u32string_view compared = line;
        if (stripTabs) {
            const std::size_t first = compared.find_first_not_of(U'\t');
            compared = first == std::u32string_view::npos ? std::u32string_view() : compared.substr(first);
        }
        if (compared == delimiterScalars) break;
        body += unicode::utf8(line);
        body += '\n';
        pos = lineEnd + 1;
    }
    return body;
}

ScalarOffsets scalarOffsets(std::string_view text) {
    ScalarOffsets out;
    out.reserve(text.size() + 1);
    std::uint32_t scalar = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unicode::DecodedScalar d = unicode::decodeAt(text, i);
        out.push_back(scalar);
        if (d.scalar > 0xFFFF) out.push_back(scalar);
        ++scalar;
        i += d.length;
    }
    out.push_back(scalar);
    return out;
}

PasteHit::Range scalarRange(Utf16Range range, const ScalarOffsets& offsets) {
    const auto last = static_cast<std::int64_t>(offsets.size()) - 1;
    const std::int64_t location = range.location.value;
    const std::int64_t startIndex = std::min(location, last);
    const std::int64_t endIndex = std::min(location + range.length.value, last);
    const std::int64_t start = offsets[static_cast<std::size_t>(startIndex)];
    const std::int64_t end = std::max<std::int64_t>(start, offsets[static_cast<std::size_t>(endIndex)]);
    return PasteHit::Range{start, end};
}

std::optional<std::string> decodeBase64(std::string_view text) { return Base64::decodeToString(text); }

std::vector<EncodedPayload> encodedPayloads(std::string_view text, const ScalarOffsets& offsets) {
    std::vector<EncodedPayload> out;
    // Both branches of the decoder pattern begin with a case-sensitive
    // command name: without one of them there is no decoder, and the patterns
    // need not be compiled.
    if (text.find("base64") == std::string_view::npos && text.find("openssl") == std::string_view::npos) return out;
    const icu::UnicodeString utf16 =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (!firstMatchBeforeDeadline(decoderPattern(), utf16, wholeRange(utf16))) return out;
    std::vector<RegexMatch> tokens;
    enumerateMatchesBeforeDeadline(encodedTokenPattern(), utf16, wholeRange(utf16),
                                   [&](const RegexMatch& match, bool& stop) {
                                       tokens.push_back(match);
                                       if (tokens.size() == mostEncodedTokens) stop = true;
                                   });
    for (const RegexMatch& token : tokens) {
        std::string encoded;
        utf16.tempSubString(static_cast<std::int32_t>(token.range.location.value),
                            static_cast<std::int32_t>(token.range.length.value))
            .toUTF8String(encoded);
        while (encoded.size() % 4 != 0) encoded += '=';
        const std::optional<std::string> bytes = decodeBase64(encoded);
        if (!bytes || !unicode::isValidUtf8(*bytes)) continue;
        if (hasControlCharacter(unicode::scalars(*bytes))) continue;
        out.push_back({scalarRange(token.range, offsets), *bytes});
    }
    return out;
}

}  // namespace tarnu::PasteAnalyzer
