// Probe operations on the sealed ledger, the held-paste seal and spool, the
// window-approval seal and distributed notifications. Every operation takes
// --home H (default: the user's home folder) so shell tests can run in a
// temporary home.
#include <chrono>
#include <iostream>

#include "core/foundation/hex_text.h"
#include "core/base/identity.h"
#include "ledger/sealed_ledger.h"
#include "paste/seals/held_seal.h"
#include "paste/seals/held_spool.h"
#include "paste/seals/window_seal.h"
#include "platform/notify.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

std::filesystem::path homeOf(Args& args) {
    auto home = args.option("--home");
    return home ? std::filesystem::path(*home) : TarnuIdentity::homeFolder();
}

std::optional<SymmetricKey> existingKey(const std::filesystem::path& home, std::string_view purpose) {
    return SealedLedger::existingDerivedKey(SealedLedger::standardDirectory(home), purpose);
}

std::int32_t parseShell(Args& args) {
    const long long pid = parseInteger(args.requiredOption("--shell"), "--shell");
    if (pid < INT32_MIN || pid > INT32_MAX) throw UsageError("--shell: out of range");
    return static_cast<std::int32_t>(pid);
}

std::vector<PasteWindowSeal::Pair> parsePairs(Args& args) {
    std::vector<PasteWindowSeal::Pair> pairs;
    while (auto pair = args.option("--pair")) {
        const auto at = pair->find('@');
        if (at == std::string::npos) throw UsageError("--pair: concept@host");
        pairs.push_back({pair->substr(0, at), pair->substr(at + 1)});
    }
    return pairs;
}

// Derives a purpose key as the desktop engine does (creating the device key
// when the ledger is fresh), or with --existing as the checker does (never
// creating anything). Prints the key in hex: a developer tool on test homes.
const Command derive{"ledger", "derive", "--purpose P [--existing] [--home H]", [](Args& args) {
    const auto home = homeOf(args);
    const std::string purpose = args.requiredOption("--purpose");
    const bool existing = args.flag("--existing");
    args.done();
    auto key = existing ? existingKey(home, purpose) : SealedLedger::standard(home).derivedKey(purpose);
    printJson({{"key", key ? nlohmann::json(HexText::lowercase(key->bytes())) : nlohmann::json(nullptr)}});
    return 0;
}};

// The keyed values of a paste under the existing paste-held key.
const Command heldSeal{"seal", "held", "[--at N] [--home H] < text", [](Args& args) {
    const auto home = homeOf(args);
    const auto atText = args.option("--at");
    args.done();
    const std::int64_t at = atText ? parseInteger(*atText, "--at")
                                   : std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
    const auto key = existingKey(home, PasteHeldSeal::purpose());
    if (!key) {
        printJson({{"key", nullptr}});
        return 0;
    }
    const std::string text = readInput();
    const auto digest = PasteHeldSeal::digest(text, *key);
    printJson({{"ref", PasteHeldSeal::ref(text, *key)},
               {"digest", digest},
               {"at", at},
               {"proof", PasteHeldSeal::proof(digest, at)},
               {"clearedProof", PasteHeldSeal::clearedProof(digest, at)}});
    return 0;
}};

// The proofs of a digest (as a held record carries it) at a time.
const Command heldProof{"seal", "proof", "--digest D --at N", [](Args& args) {
    const std::string digest = args.requiredOption("--digest");
    const std::int64_t at = parseInteger(args.requiredOption("--at"), "--at");
    args.done();
    printJson({{"proof", PasteHeldSeal::proof(digest, at)}, {"clearedProof", PasteHeldSeal::clearedProof(digest, at)}});
    return 0;
}};

PasteHeldSpool::Time nowTime() { return std::chrono::system_clock::now(); }

const Command spoolWrite{"spool", "write", "--ref R [--home H] < json", [](Args& args) {
    const auto spool = PasteHeldSpool::live(homeOf(args));
    const std::string ref = args.requiredOption("--ref");
    args.done();
    const bool written = spool.writeEncoded(ref, readInput(), nowTime());
    printJson({{"written", written}});
    return written ? 0 : 1;
}};

const Command spoolTake{"spool", "take", "--ref R [--home H]", [](Args& args) {
    const auto spool = PasteHeldSpool::live(homeOf(args));
    const std::string ref = args.requiredOption("--ref");
    args.done();
    const auto bytes = spool.takeEncoded(ref, nowTime());
    nlohmann::json record = nullptr;
    if (bytes) {
        record = nlohmann::json::parse(*bytes, nullptr, false);
        if (record.is_discarded()) record = *bytes;
    }
    printJson({{"record", record}});
    return 0;
}};

const Command spoolSweep{"spool", "sweep", "[--home H]", [](Args& args) {
    const auto spool = PasteHeldSpool::live(homeOf(args));
    args.done();
    spool.sweep(nowTime());
    printJson({{"swept", true}});
    return 0;
}};

const Command windowMint{"window", "mint", "--shell PID --pair concept@host... [--home H]", [](Args& args) {
    const auto home = homeOf(args);
    const auto shell = parseShell(args);
    const auto pairs = parsePairs(args);
    args.done();
    const auto key = existingKey(home, PasteWindowSeal::purpose());
    if (!key) {
        printJson({{"key", nullptr}});
        return 0;
    }
    printJson({{"tokens", PasteWindowSeal::mint(pairs, shell, *key)}});
    return 0;
}};

const Command windowCovers{"window", "covers", "--shell PID --pair concept@host... --tokens T,T [--home H]",
                           [](Args& args) {
    const auto home = homeOf(args);
    const auto shell = parseShell(args);
    const auto pairs = parsePairs(args);
    const std::string list = args.option("--tokens").value_or("");
    args.done();
    std::vector<std::string> tokens;
    for (std::size_t start = 0; start <= list.size();) {
        const auto comma = std::min(list.find(',', start), list.size());
        if (comma > start) tokens.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    const auto key = existingKey(home, PasteWindowSeal::purpose());
    printJson({{"covers", key && PasteWindowSeal::covers(pairs, tokens, shell, *key)}});
    return 0;
}};

nlohmann::json infoJson(const NotificationInfo& info) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : info) {
        std::visit([&](const auto& v) { out[key] = v; }, value);
    }
    return out;
}

// Posts a notification whose user info values are all texts.
const Command notifyPost{"notify", "post", "NAME [key=value...]", [](Args& args) {
    const std::string name = args.requiredPositional("name");
    NotificationInfo info;
    while (auto pair = args.positional()) {
        const auto eq = pair->find('=');
        if (eq == std::string::npos) throw UsageError("expected key=value");
        info[pair->substr(0, eq)] = pair->substr(eq + 1);
    }
    args.done();
    DistributedNotifications::standard().post(name, info);
    printJson({{"posted", name}});
    return 0;
}};

// Prints each notification of this user as one JSON line, until --count of
// them arrived or --timeout milliseconds passed without one. The line
// "listening" comes first, once the subscription is in place.
const Command notifyListen{"notify", "listen", "[--count N] [--timeout MS]", [](Args& args) {
    const auto countText = args.option("--count");
    const auto timeoutText = args.option("--timeout");
    args.done();
    const long long count = countText ? parseInteger(*countText, "--count") : -1;
    const auto timeout = std::chrono::milliseconds(timeoutText ? parseInteger(*timeoutText, "--timeout") : 5000);
    auto listener = NotificationListener::open();
    if (!listener) {
        printJson({{"listening", false}});
        return 1;
    }
    printJson({{"listening", true}});
    std::cout.flush();
    for (long long seen = 0; count < 0 || seen < count; ++seen) {
        auto n = listener->next(timeout);
        if (!n) break;
        printJson({{"name", n->name}, {"userInfo", infoJson(n->userInfo)}});
        std::cout.flush();
    }
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
