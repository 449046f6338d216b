#pragma once
// Two checks of script files written as code rather than as rule rows: code
// that decodes text and hands it to a code runner (L11 when the decoded text
// comes from a data file of the project itself, L11/partial when decoding
// and running sit close together), and the output of common JavaScript
// obfuscators (L8). Every search runs under the file's clock.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/hidden/loader_rules.h"

namespace tarnu::LoaderRules {

const std::vector<std::string>& runnerAnchors();
const std::vector<std::string>& decoderAnchors();
const std::vector<std::string>& readAnchors();
// Every anchor the two checks ask a text about, for the one-pass search.
const std::vector<std::string>& checkAnchors();
const icu::RegexPattern& runnerPattern();
// The words every match of the runner pattern starts with.
const std::vector<std::u16string>& runnerStarts();
const icu::RegexPattern& decoderPattern();

std::optional<RepoHit> decodeAndRun(const Text& text, const std::string& path, Clock& clock);
std::optional<std::int64_t> obfuscationLine(const Text& text, Clock& clock);
// The L8 hit for a line that obfuscationLine found.
RepoHit obfuscationHit(const std::string& path, std::int64_t line);
bool showsDecoding(const Text& text, Utf16Range range, Clock& clock);

struct CallArguments {
    std::vector<Utf16Range> arguments;
    std::int32_t close = 0;  // the position of the closing parenthesis
};
// Parses a call's arguments from just after its opening parenthesis.
std::optional<CallArguments> callArguments(const Text& text, std::int32_t start);
// The content of an argument that is one string literal.
std::optional<std::u16string> quotedContent(std::u16string_view argument);

}  // namespace tarnu::LoaderRules
