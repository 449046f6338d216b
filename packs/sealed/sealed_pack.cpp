/*
 * Builds one worker out of a pack's sealed module, byte-regex rules and YARA rules.
 * SealedPack::of() reads the files again, makes a Part for each kind present, and hands the parts
 * to combined(). The worker that results runs the parts at the same time on the same bytes, waits
 * for them all, and lets combine() reduce their answers to one byte. The rule order from the
 * manifest travels along, because it decides which symbol wins; rule() later maps that symbol back
 * to a name.
 */
#include "packs/sealed/sealed_pack.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "helperkit/helper_programs.h"
#include "helperkit/sandbox_launcher.h"
#include "packs/format/capability.h"
#include "packs/format/file_list.h"
#include "packs/format/pack_error.h"
#include "packs/format/pack_limits.h"
#include "packs/sealed/regex_contribution.h"
#include "packs/sealed/sealed_worker.h"

namespace tarnu {

// All or nothing: one helper that cannot be found means no Helpers at all.
std::optional<SealedPack::Helpers> SealedPack::Helpers::bundled() {
    const auto bundle = SandboxLauncher::Bundle::main();
    Helpers out;
    for (const auto& [name, into] : {std::pair{HelperPrograms::sealedWorker, &out.sealedWorker},
                                     std::pair{HelperPrograms::regex, &out.regex},
                                     std::pair{HelperPrograms::yara, &out.yara}}) {
        const auto found = SandboxLauncher::helper(name, bundle);
        if (!found) return std::nullopt;
        *into = *found;
    }
    return out;
}

std::optional<SealedPack> SealedPack::of(const LoadedPack& pack, const Helpers& helpers) {
    // Returning nothing means there is nothing sealed to run; a pack that may not run or has
    // changed throws instead.
    if (!pack.pack.usesSealedRaw()) return std::nullopt;
    if (pack.tier == TrustTier::untrusted)
        throw PackError(PackError::Code::unknownCapability, "capabilities",
                        "sealed, regex.bytes and yara.bytes need a trusted pack");
    // The workers below are built from this fresh read, and the digest check ties it to the pack
    // that was loaded. Reading a file again later would step around that check.
    const VerifiedFiles fresh = FileList::read(pack.directory, PackLimits::standard());
    if (fresh.digest != pack.digest())
        throw PackError(PackError::Code::fileMismatch, ".", "the pack changed after it was loaded");
    const auto order = ruleSymbols(pack.manifest());
    // The sealed module may answer with any symbol in the manifest, so its part owns them all. The
    // regex and YARA parts own only the symbols of their own rules.
    std::vector<std::uint8_t> all;
    for (const auto& pair : order) all.push_back(pair.symbol);

    std::vector<Part> parts;
    if (pack.pack.sealed) {
        if (const auto module = fresh.contents.find("sealed.wasm"); module != fresh.contents.end() && module->second)
            parts.push_back({Channel::sealed, WasmSealed::worker(helpers.sealedWorker, std::string(module->second->view())),
                             all});
    }
    if (const auto rules = byteRegexRules(pack.pack); !rules.empty()) {
        std::vector<RegexRule> patterns;
        std::vector<std::uint8_t> symbols;
        for (const auto& r : rules) {
            patterns.push_back({r.rule, r.pattern});
            symbols.push_back(r.symbol);
        }
        parts.push_back({Channel::regex, RegexContribution::sealedWorker(helpers.regex, patterns, symbols), symbols});
    }
    if (const auto yara = yaraSource(pack.pack, fresh.contents); yara && !yara->rules.empty())
        parts.push_back({Channel::yara, YaraSealed::worker(helpers.yara, yara->source, yara->rules, yara->symbols),
                         yara->symbols});
    if (parts.empty()) return std::nullopt;
    SealedPack out;
    // The channels are copied out before parts is moved into the worker.
    for (const auto& part : parts) out.channels.push_back(part.channel);
    out.worker = combined(std::move(parts), order);
    return out;
}

std::optional<std::string> SealedPack::rule(std::uint8_t symbol, const LoadedPack& pack) {
    // Symbols 0 and 1 never name a rule, even if the table had an entry for them.
    if (symbol < 2) return std::nullopt;
    const auto& table = pack.manifest().symbols;
    const auto found = table.find(symbol);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

// One part that failed spoils the whole answer, even when another part reported a hit. Otherwise
// the first reported symbol in rule order wins: with the order 3, 2 and answers of 2 and 3, the
// result is 3.
std::uint8_t SealedPack::combine(const std::vector<Part>& parts, const std::vector<std::optional<std::string>>& answers,
                                 const std::vector<RuleSymbol>& order) {
    std::set<std::uint8_t> reported;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // A part without an answer slot is treated like one that did not run.
        const auto& answer = i < answers.size() ? answers[i] : std::nullopt;
        if (!answer || answer->size() != 1) return SealedRun::didNotRun;
        const auto byte = static_cast<std::uint8_t>((*answer)[0]);
        if (byte == 0) continue;
        const auto& own = parts[i].symbols;
        // A symbol the part does not own means its answer cannot be relied on, so it counts as not
        // having run.
        if (std::find(own.begin(), own.end(), byte) == own.end()) return SealedRun::didNotRun;
        reported.insert(byte);
    }
    for (const auto& pair : order)
        if (reported.contains(pair.symbol)) return pair.symbol;
    return 0;
}

SealedRun::Worker SealedPack::combined(std::vector<Part> parts, std::vector<RuleSymbol> order) {
    // Copies of the worker share this one constant object, so calls can read it at the same time
    // without a lock.
    auto shared = std::make_shared<const std::pair<std::vector<Part>, std::vector<RuleSymbol>>>(std::move(parts),
                                                                                               std::move(order));
    return [shared](std::string_view bytes, Instant deadline,
                    std::shared_ptr<SealedRun::Abort> abort) -> std::optional<std::string> {
        const auto& [parts, order] = *shared;
        std::vector<std::shared_ptr<SealedRun::Abort>> tokens;
        // An Abort keeps a single handler, so parts sharing one would replace each other's. Each
        // gets its own, and the caller's abort raises them all.
        for (std::size_t i = 0; i < parts.size(); ++i) tokens.push_back(SealedRun::Abort::make());
        // The handler holds its own copy of the tokens, so it stays usable if the caller raises a
        // stop after this call has returned.
        if (abort)
            abort->on([tokens](SealedRun::Stop stop) {
                for (const auto& token : tokens) token->raise(stop);
            });
        std::mutex slotsLock;
        std::vector<std::optional<std::string>> slots(parts.size());
        std::vector<std::thread> threads;
        threads.reserve(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i)
            threads.emplace_back([&, i] {
                auto answer = parts[i].worker(bytes, deadline, tokens[i]);
                std::lock_guard guard(slotsLock);
                slots[i] = std::move(answer);
            });
        // The threads refer to locals and to the caller's bytes, so all must end before this
        // function does. The answer is therefore as slow as the slowest part.
        for (auto& thread : threads) thread.join();
        std::lock_guard guard(slotsLock);
        // The result is one byte even when a part failed; the failure shows as didNotRun and not
        // as an empty optional.
        return std::string(1, static_cast<char>(combine(parts, slots, order)));
    };
}

}  // namespace tarnu
