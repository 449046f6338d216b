#pragma once
// A loaded pack as its sealed runs need it: the channels that judge a
// snapshot's raw bytes (its sealed WebAssembly module, its byte regexes,
// its YARA rules), each in its own helper, and one combined worker that
// runs them side by side and answers exactly one verdict byte.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packs/runtime/sealed_run.h"
#include "packs/trust/loaded_pack.h"
#include "packs/validator/sealed_sources.h"

namespace tarnu {

struct SealedPack {
    enum class Channel : std::uint8_t { sealed, regex, yara };

    struct Helpers {
        std::filesystem::path sealedWorker;
        std::filesystem::path regex;
        std::filesystem::path yara;
        bool operator==(const Helpers&) const = default;
        // The three helpers of the main bundle, or nothing when one is missing.
        static std::optional<Helpers> bundled();
    };

    using YaraSource = SealedSources::YaraSource;
    using RuleSymbol = SealedSources::RuleSymbol;
    using ByteRegexRule = SealedSources::ByteRegexRule;

    // One channel of the pack: its worker and the symbols it may answer.
    struct Part {
        Channel channel;
        SealedRun::Worker worker;
        std::vector<std::uint8_t> symbols;
    };

    std::vector<Channel> channels;
    SealedRun::Worker worker;

    // Nothing when the pack declares no raw-byte capability or has nothing
    // to run. Re-reads the pack's folder; throws PackError.
    static std::optional<SealedPack> of(const LoadedPack& pack, const Helpers& helpers);
    // The rule of a verdict symbol; nothing for 0, 1 and symbols the table lacks.
    static std::optional<std::string> rule(std::uint8_t symbol, const LoadedPack& pack);

    static std::vector<RuleSymbol> ruleSymbols(const PackManifest& manifest) {
        return SealedSources::ruleSymbols(manifest);
    }
    static std::vector<ByteRegexRule> byteRegexRules(const ValidatedPack& pack) {
        return SealedSources::byteRegexRules(pack);
    }
    static std::optional<YaraSource> yaraSource(
        const ValidatedPack& pack, const std::map<std::string, std::shared_ptr<const PackBytes>>& contents) {
        return SealedSources::yaraSource(pack, contents);
    }

    // The worker over `parts` (in channel order): every part runs on a thread
    // of its own with its own stop signal, fed from the caller's; the answer
    // is the first symbol of `order` that a part reported, 0 when none did,
    // 1 when a part failed or answered outside its own symbols.
    static SealedRun::Worker combined(std::vector<Part> parts, std::vector<RuleSymbol> order);
    // The verdict of the parts' answers.
    static std::uint8_t combine(const std::vector<Part>& parts, const std::vector<std::optional<std::string>>& answers,
                                const std::vector<RuleSymbol>& order);
};

}  // namespace tarnu
