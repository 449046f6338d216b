#pragma once
// What a pack's byte rules become before a helper sees them: the pack's
// rule symbols in manifest order, its byte-regex rules with their symbols,
// and its YARA files joined into one source with the rules to report. The
// sealed runs send them to the helpers; the validator has the same rules
// compiled before it accepts a pack, so both build them here.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "packs/format/pack_bytes.h"
#include "packs/format/pack_manifest.h"
#include "packs/validator/validated_pack.h"

namespace tarnu {

namespace SealedSources {

// The text of a message to a helper, or nothing when it cannot be written
// (a text that is not UTF-8).
std::optional<std::string> messageText(const nlohmann::ordered_json& message);

// A rule of the symbol table with its verdict byte (2 to 15).
struct RuleSymbol {
    std::string rule;
    std::uint8_t symbol = 0;
    bool operator==(const RuleSymbol&) const = default;
};

struct ByteRegexRule {
    std::string rule;
    std::string pattern;
    std::uint8_t symbol = 0;
    bool operator==(const ByteRegexRule&) const = default;
};

// The pack's YARA files joined by line feeds.
struct YaraSource {
    struct Piece {
        std::string path;     // as listed in the manifest
        std::int64_t start = 0;  // offset of the file's first byte in the joined text
        std::string bytes;
        bool operator==(const Piece&) const = default;
    };
    std::vector<Piece> pieces;
    std::string source;
    std::vector<std::string> rules;  // YARA identifiers ("_" for the manifest's "-"), in symbol order
    std::vector<std::uint8_t> symbols;
    bool operator==(const YaraSource&) const = default;
};

// The joined text may hold this many bytes; each message carrying it this many.
inline constexpr std::int64_t maxJoinedYaraBytes = 524'288;
inline constexpr std::int64_t maxYaraMessageBytes = 1'048'576;

// The (rule, symbol) pairs in the order of the manifest's rules, for the
// rules the symbol table names.
std::vector<RuleSymbol> ruleSymbols(const PackManifest& manifest);
// Every byte-regex rule of a rule that carries a symbol, in symbol order,
// then contribution order, then rule order.
std::vector<ByteRegexRule> byteRegexRules(const ValidatedPack& pack);
// The joined YARA source, or nothing when the pack lists no YARA file that
// the contents hold. Throws PackError.
std::optional<YaraSource> yaraSource(const ValidatedPack& pack,
                                     const std::map<std::string, std::shared_ptr<const PackBytes>>& contents);

}  // namespace SealedSources

// The messages that carry a YARA source to the YARA helper, as compact JSON
// with their members in a fixed order; nothing when they cannot be encoded.
namespace YaraSealed {
// {"op":"seal","source":…,"rules":[…],"symbols":[…]}
std::optional<std::string> sealMessage(const std::string& source, const std::vector<std::string>& rules,
                                       const std::vector<std::uint8_t>& symbols);
// {"op":"compile","source":…,"rules":[…]}
std::optional<std::string> compileMessage(const std::string& source, const std::vector<std::string>& rules);
}  // namespace YaraSealed

}  // namespace tarnu
