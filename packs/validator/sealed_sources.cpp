/*
 * Turns a validated pack's manifest, contributions and file contents into the rule lists and JSON
 * messages that go to the helpers. The symbol table is inverted once into (rule, symbol) pairs in
 * the manifest's rule order, and the byte-regex list and the YARA rule list are both built by
 * walking those pairs. The YARA path gathers distinct files, checks and joins them, then writes
 * both messages just to measure them, so a size problem surfaces here and not at sending. Size
 * failures throw PackError, while text that JSON cannot carry comes back as nullopt.
 */
#include "packs/validator/sealed_sources.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/base/unicode.h"
#include "packs/format/pack_error.h"
#include "packs/format/pack_limits.h"
#include "packs/format/yara_source.h"

namespace tarnu {


namespace YaraSealed {

std::optional<std::string> sealMessage(const std::string& source, const std::vector<std::string>& rules,
                                       const std::vector<std::uint8_t>& symbols) {
    nlohmann::ordered_json message;
    message["op"] = "seal";
    message["source"] = source;
    message["rules"] = rules;
    // Made as an array up front: with no symbols a default-made value would be written as null
    // instead of [].
    nlohmann::ordered_json numbers = nlohmann::ordered_json::array();
    for (const std::uint8_t s : symbols) numbers.push_back(static_cast<int>(s));
    message["symbols"] = std::move(numbers);
    return SealedSources::messageText(message);
}

std::optional<std::string> compileMessage(const std::string& source, const std::vector<std::string>& rules) {
    nlohmann::ordered_json message;
    message["op"] = "compile";
    message["source"] = source;
    message["rules"] = rules;
    return SealedSources::messageText(message);
}

}  // namespace YaraSealed

namespace SealedSources {

std::optional<std::string> messageText(const nlohmann::ordered_json& message) {
    try {
        return message.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::vector<RuleSymbol> ruleSymbols(const PackManifest& manifest) {
    std::unordered_map<std::string, std::uint8_t> inverted;
    // The range is tested before the cast, since 256 would otherwise wrap to symbol 0. emplace
    // keeps an existing entry, so a rule named by two numbers gets the first one met.
    for (const auto& [number, rule] : manifest.symbols)
        if (number >= 0 && number <= 255) inverted.emplace(rule, static_cast<std::uint8_t>(number));
    std::vector<RuleSymbol> out;
    for (const auto& rule : manifest.rules)
        if (const auto found = inverted.find(rule); found != inverted.end()) out.push_back({rule, found->second});
    return out;
}

std::vector<ByteRegexRule> byteRegexRules(const ValidatedPack& pack) {
    std::vector<ByteRegexRule> out;
    // The pairs form the outer loop, so all patterns of one rule stay together even when several
    // contributions supply them. Patterns of a rule without a symbol are left out.
    for (const RuleSymbol& pair : ruleSymbols(pack.manifest))
        for (const Contribution& c : pack.contributions)
            for (const RegexRule& r : c.byteRegex)
                if (r.rule == pair.rule) out.push_back({r.rule, r.pattern, pair.symbol});
    return out;
}

std::optional<YaraSource> yaraSource(const ValidatedPack& pack,
                                     const std::map<std::string, std::shared_ptr<const PackBytes>>& contents) {
    std::vector<std::string> paths;
    std::set<std::string> seen;
    // A path listed by two contributions is joined once, at its first place; joined twice, its
    // rules would be declared twice, which YARA refuses to compile.
    for (const Contribution& c : pack.contributions)
        for (const auto& path : c.yaraFiles)
            if (seen.insert(path).second) paths.push_back(path);
    if (paths.empty()) return std::nullopt;

    YaraSource out;
    std::set<std::string> declared;
    std::int64_t offset = 0;
    for (const auto& path : paths) {
        const auto found = contents.find(path);
        if (found == contents.end() || !found->second) continue;
        YaraSource::Piece piece{path, offset, std::string(found->second->view())};
        // The extra 1 is the line feed between files. Files of 10 and 5 bytes start at 0 and 11,
        // and the offset ends at 17, one more than the 16 bytes joined.
        offset += static_cast<std::int64_t>(piece.bytes.size()) + 1;
        const auto outline = tarnu::YaraSource::check(piece.bytes, path, PackLimits::standard());
        declared.insert(outline.publicRules.begin(), outline.publicRules.end());
        declared.insert(outline.privateRules.begin(), outline.privateRules.end());
        out.pieces.push_back(std::move(piece));
    }
    if (out.pieces.empty()) return std::nullopt;
    // Testing each piece's end makes the error name the first file that crosses the limit, before
    // anything is joined. A piece starting at 524,000 may hold 288 bytes; with 289 it throws.
    for (const auto& piece : out.pieces)
        if (piece.start + static_cast<std::int64_t>(piece.bytes.size()) > maxJoinedYaraBytes)
            throw PackError(PackError::Code::oversized, piece.path,
                            "the pack's YARA source joined is over " + std::to_string(maxJoinedYaraBytes) + " bytes");

    for (const RuleSymbol& pair : ruleSymbols(pack.manifest)) {
        // The lookup uses the manifest's spelling; only the reported copy changes, so "a-b" is
        // reported as "a_b". Rule and symbol are pushed together and must stay matched by index.
        if (!declared.contains(pair.rule)) continue;
        std::string identifier = pair.rule;
        std::replace(identifier.begin(), identifier.end(), '-', '_');
        out.rules.push_back(std::move(identifier));
        out.symbols.push_back(pair.symbol);
    }
    out.source.reserve(static_cast<std::size_t>(offset));
    for (std::size_t i = 0; i < out.pieces.size(); ++i) {
        if (i > 0) out.source += '\n';
        out.source += unicode::repairUtf8(out.pieces[i].bytes);
    }
    // Escaping can double the text: 524,288 line feeds pass the joined limit but take 1,048,576
    // bytes as "\n" pairs, and the other members then push the message over. Both results are
    // tested for nullopt before their size is read.
    const auto seal = YaraSealed::sealMessage(out.source, out.rules, out.symbols);
    const auto compile = YaraSealed::compileMessage(out.source, out.rules);
    if (!seal || !compile || static_cast<std::int64_t>(seal->size()) > maxYaraMessageBytes ||
        static_cast<std::int64_t>(compile->size()) > maxYaraMessageBytes)
        throw PackError(PackError::Code::oversized, out.pieces.back().path,
                        "the pack's YARA source is over " + std::to_string(maxYaraMessageBytes) + " bytes as sent");
    return out;
}

}  // namespace SealedSources

}  // namespace tarnu
