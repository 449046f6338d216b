// Probe operations on the known-bad package tables, the delta file, and the
// repository cache gate.
#include <chrono>

#include "core/async/task.h"
#include "core/base/clock.h"
#include "probe.h"
#include "repo/knownbad/known_bad_delta.h"
#include "repo/knownbad/known_bad_packages.h"
#include "repogate/cache/repo_cache_gate.h"

namespace tarnu::probe {
namespace {

nlohmann::json matchJson(const std::optional<KnownBadPackages::Match>& match) {
    if (!match) return nullptr;
    return {{"advisory", match->advisory ? nlohmann::json(*match->advisory) : nlohmann::json(nullptr)},
            {"unconfirmed", match->unconfirmed},
            {"wholeName", match->wholeName}};
}

// Judges one package against the shipped tables and the delta file (the
// standard one, or --delta FILE).
const Command matchCommand{"knownbad", "match",
                           "npm|pypi|crates|go NAME [VERSION] [--delta FILE] [--unpinned] [--intervening]",
                           [](Args& args) {
    const auto delta = args.option("--delta");
    const bool unpinned = args.flag("--unpinned");
    const bool intervening = args.flag("--intervening");
    const std::string ecosystemText = args.requiredPositional("ecosystem");
    const auto ecosystem = KnownBadPackages::parseEcosystem(ecosystemText);
    if (!ecosystem) throw UsageError("unknown ecosystem: " + ecosystemText);
    const std::string name = args.requiredPositional("name");
    const auto version = args.positional();
    args.done();
    const KnownBadDelta::File file = delta ? KnownBadDelta::File(*delta) : KnownBadDelta::File::standard();
    const KnownBadPackages tables = KnownBadPackages::current(file, [] { return KnownBadPackages::bundled(); });
    const auto hit = tables.match(*ecosystem, name,
                                  version ? std::optional<std::string_view>(*version) : std::nullopt, unpinned, intervening);
    printJson({{"complete", tables.isComplete()},
               {"count", tables.count()},
               {"epoch", tables.knowledgeEpoch()},
               {"match", matchJson(hit)},
               {"shippedEpoch", KnownBadPackages::shippedKnowledgeEpoch()},
               {"unavailable", tables.unavailable() ? nlohmann::json(*tables.unavailable()) : nlohmann::json(nullptr)}});
    return 0;
}};

// Decodes a delta document from standard input.
const Command decodeCommand{"knownbad", "decode-delta", "< delta.json", [](Args& args) {
    args.done();
    const auto delta = KnownBadDelta::decode(readInput());
    if (!delta) {
        printJson({{"refused", delta.error().text()}});
    } else {
        printJson({{"digest", delta->digest}, {"npm", delta->npm}, {"pypi", delta->pypi}, {"rows", delta->rows}});
    }
    return 0;
}};

// Reads the delta file at FILE twice and says how often it was opened.
const Command readCommand{"knownbad", "read-delta", "FILE", [](Args& args) {
    const std::string path = args.requiredPositional("file");
    args.done();
    std::vector<std::string> lines;
    const KnownBadDelta::File file(path, [&](const std::string& line) { lines.push_back(line); });
    const auto first = file.reading();
    file.reading();
    std::string state = first.absent() ? "absent" : first.usable() ? "usable" : std::string(toString(*first.unread()));
    printJson({{"log", lines}, {"opens", file.opens()}, {"reading", state}});
    return 0;
}};

// Takes the gate's lock exclusive (as the desktop application does) and
// mints a token for the cache folder FOLDER.
const Command mintCommand{"repogate", "gate-mint", "FOLDER", [](Args& args) {
    const std::string folder = args.requiredPositional("cache folder");
    args.done();
    const RepoCacheGate gate = RepoCacheGate::forFolder(folder);
    auto held = blockingWait(gate.exclusive(std::chrono::seconds(2)));
    if (held) gate.mintToken();
    const auto token = gate.current();
    printJson({{"locked", held != nullptr}, {"token", token ? nlohmann::json(*token) : nlohmann::json(nullptr)}});
    return 0;
}};

// Tries the gate's shared lock for FOLDER; says whether it was taken and
// how long the try took in milliseconds.
const Command sharedCommand{"repogate", "gate-shared", "FOLDER", [](Args& args) {
    const std::string folder = args.requiredPositional("cache folder");
    args.done();
    const RepoCacheGate gate = RepoCacheGate::forFolder(folder);
    const auto start = ContinuousClock::now();
    const auto held = gate.shared();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ContinuousClock::now() - start).count();
    printJson({{"milliseconds", took}, {"taken", held != nullptr}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
