// Opening the store, the trust check, the promotion step, and the reads.
#include "packs/store/pack_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "core/base/identity.h"
#include "packs/bundled/bundled_packs.h"
#include "packs/consent/consent_fingerprint.h"
#include "packs/format/packs_log.h"
#include "query/session/query_runner.h"

namespace tarnu {
namespace {


}  // namespace

// Feeds in the four texts and each listed limit, so a pass recorded under one set of limits is
// normally kept apart from the same pack under another. A field may be fed only if equality
// compares it too, or equal passes would hash differently.
std::size_t PackStore::DryRunPassHash::operator()(const DryRunPass& pass) const noexcept {
    std::size_t h = 0;
    // Mixes the running hash into each step, so order counts: swapping the pack and catalog texts
    // gives another result.
    const auto feed = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    const std::hash<std::string> text;
    feed(text(pass.pack));
    feed(text(pass.catalog));
    feed(text(pass.helper));
    feed(text(pass.mode));
    const PackLimits& l = pass.limits;
    for (const std::int64_t v :
         {l.manifestBytes, l.manifestDepth, l.files, l.aggregateBytes, l.wasmBytes, l.sealedWasmBytes, l.tsvBytes,
          l.lzfseBytes, l.regexFileBytes, l.yarBytes, l.sqlBytes, l.stringsBytes, l.rules, l.codeNames, l.codeValues,
          l.regexPatterns, l.regexPatternBytes, l.regexAggregateBytes, l.regexNesting, l.queries, l.uiBindings,
          l.stringLength, l.tsvLineBytes, l.tsvRows, l.yaraRules})
        feed(std::hash<std::int64_t>{}(v));
    return h;
}

// Doubles from 1 to 32 seconds and ends at 60.
const std::vector<Duration>& PackStore::standardRetryDelays() {
    using std::chrono::seconds;
    static const std::vector<Duration> delays{seconds(1), seconds(2), seconds(4), seconds(8),
                                              seconds(16), seconds(32), seconds(60)};
    return delays;
}

// Worked out on the first call and then kept, so a home folder that changes later has no effect on
// this process.
std::filesystem::path PackStore::defaultDirectory() {
    static const std::filesystem::path directory = TarnuIdentity::supportFolder(TarnuIdentity::homeFolder());
    return directory;
}

// Fills in what the application ships with. Without a bundled helper the path stays empty and the
// store still opens.
std::shared_ptr<PackStore> PackStore::open(std::filesystem::path directory) {
    std::optional<std::filesystem::path> helper;
    if (const auto& found = QueryRunner::bundledHelper()) helper = std::filesystem::path(*found);
    return open(std::move(directory), std::move(helper), RuleCompilers::bundled());
}

// Leaves the clock, denylist and target of the setup at their defaults; the constructor replaces a
// missing clock with the continuous one.
std::shared_ptr<PackStore> PackStore::open(std::filesystem::path directory,
                                           std::optional<std::filesystem::path> sqlHelper, RuleCompilers compilers) {
    return open(Setup{.root = std::move(directory),
                      .sqlHelper = std::move(sqlHelper),
                      .compilers = std::move(compilers),
                      .retryDelays = standardRetryDelays()});
}

std::shared_ptr<PackStore> PackStore::open(Setup setup) { return std::make_shared<PackStore>(std::move(setup)); }

// Touches the actor's state without entering it, as nobody else can hold the object yet. An empty
// list of delays becomes a single one of 60 seconds, so the list kept always has an entry.
PackStore::PackStore(Setup setup)
    : Actor("tarnu.packs", setup.target),
      root_(std::move(setup.root)),
      sqlHelper_(std::move(setup.sqlHelper)),
      validation_(SerialExecutor::make("tarnu.packs.validate", setup.target)),
      compilers_(std::move(setup.compilers)),
      gate_(std::make_unique<ActivationGate>()),
      retryDelays_(setup.retryDelays.empty() ? std::vector<Duration>{std::chrono::seconds(60)}
                                             : std::move(setup.retryDelays)),
      denylist_(std::move(setup.denylist)),
      clock_(setup.clock ? setup.clock : &TaskClock::continuous()) {
    Records records = PackState::readState(root_ / PackState::fileName);
    // Comes before the gate is filled below, so digests blocked just now are already in the
    // revoked lists handed to it.
    if (blockAtLaunch(denylist_, records, packsDirectory())) {
        try {
            PackState::writeState(records, root_);
        } catch (const PackError&) {
            // A failed save does not stop the launch. The blocks hold in memory, and the flag
            // records that the file lags behind.
            unsaved_ = true;
        }
    }
    records_ = std::move(records);
    for (const auto& [key, record] : records_) gate_->deny(key, record.revoked);
    sweepStaging(packsDirectory());
}

// Checks the running, staged and previous digest of each record against the denylist. Returns true
// if a record changed, which tells the caller to save.
bool PackStore::blockAtLaunch(const PackDenylist& denylist, Records& records, const std::filesystem::path& packs) {
    bool changed = false;
    for (auto& [key, record] : records) {
        std::vector<std::string> candidates;
        for (const auto* digest : {&record.digest, record.staged ? &*record.staged : nullptr,
                                   record.previous ? &*record.previous : nullptr})
            if (digest) candidates.push_back(*digest);
        const std::vector<std::string> revokedBefore = record.revoked;
        const auto origins = record.origins();
        std::vector<std::string> blocked;
        for (const std::string& digest : candidates) {
            // An empty digest means no running version. One revoked earlier is passed over, so it
            // is neither listed nor logged again.
            if (digest.empty() ||
                std::find(revokedBefore.begin(), revokedBefore.end(), digest) != revokedBefore.end())
                continue;
            std::optional<PackOrigin> origin;
            if (const auto it = origins.find(digest); it != origins.end()) origin = it->second;
            // One digest can fill two roles, say staged and previous; the second test keeps it
            // from being revoked twice.
            if (denylist.denies(origin, digest) &&
                std::find(blocked.begin(), blocked.end(), digest) == blocked.end())
                blocked.push_back(digest);
        }
        for (const std::string& digest : blocked) {
            record.revoked.push_back(digest);
            // Only blocking the running version turns the pack off. Its digest stays in the
            // record, where the revoked entry marks it.
            if (digest == record.digest) record.enabled = false;
            if (record.staged == digest) record.staged.reset();
            if (record.previous == digest) record.previous.reset();
            if (const auto path = versionPath(packs, key, digest)) {
                std::error_code ignored;
                // A failed removal is ignored: the digest is revoked by now, so the gate denies it
                // even if files remain.
                std::filesystem::remove_all(*path, ignored);
            }
            packsLogger().error("blocked {} {} at launch", log::pub(key.description()), log::pub(digest));
            changed = true;
        }
    }
    return changed;
}

// Collects first and removes afterwards, since whether a directory iterator notices entries
// removed under it is unspecified. A packs folder that cannot be opened ends the loop at once.
void PackStore::sweepStaging(const std::filesystem::path& packs) {
    std::error_code error;
    std::vector<std::filesystem::path> leftovers;
    for (std::filesystem::directory_iterator it(packs, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with(PackState::stagingPrefix)) leftovers.push_back(it->path());
    for (const auto& path : leftovers) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

const PackError& PackStore::untrustedSealedRaw() {
    static const PackError error(PackError::Code::unknownCapability, "capabilities",
                                 "sealed, regex.bytes and yara.bytes need a trusted pack");
    return error;
}

const PackError& PackStore::untrustedAI() {
    static const PackError error(PackError::Code::unknownCapability, "capabilities", "ai.classify needs a trusted pack");
    return error;
}

void PackStore::checkTrust(const ValidatedPack& pack, TrustTier tier) { checkTrust(pack, tier, BundledPacks::ruleIDs()); }

// Raw and AI capabilities are refused for the untrusted tier only; a clash with a bundled rule
// name is refused for every tier.
void PackStore::checkTrust(const ValidatedPack& pack, TrustTier tier, const std::set<std::string>& bundledRules) {
    if (tier == TrustTier::untrusted) {
        if (pack.usesSealedRaw()) throw untrustedSealedRaw();
        for (const Capability& c : pack.manifest.capabilities)
            if (c.kind() == Capability::Kind::aiClassify) throw untrustedAI();
    }
    // Sorted in a copy so that the clash reported does not depend on the manifest's order: with
    // "z" and "b" both bundled, "b" is named.
    std::vector<std::string> rules = pack.manifest.rules;
    std::sort(rules.begin(), rules.end());
    for (const std::string& rule : rules)
        if (bundledRules.contains(rule))
            throw PackError(PackError::Code::duplicateRule, "rules", rule + " is a bundled rule");
}

void PackStore::writePrivateFile(int folder, const std::string& name, std::string_view bytes) {
    // Creates the file or fails: a name already taken, even by a link, is refused. The name is
    // resolved against the open folder, not a path that could have changed meanwhile.
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "openat");
    std::size_t done = 0;
    // A write may take only part: if 4096 of 10000 bytes go through, the next one starts at offset
    // 4096 with 5904 left. Empty input skips the loop and leaves an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before close, which may overwrite errno. A write of zero bytes sets no errno,
            // so it is reported as EIO.
            const int saved = n < 0 ? errno : EIO;
            ::close(fd);
            throw std::system_error(saved, std::generic_category(), "write");
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts too.
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "close");
}

// Enters the actor before touching the records, like the reads below, and returns a copy that
// later changes do not reach.
Task<std::optional<PackStore::Record>> PackStore::record(PackKey key) {
    co_await enter();
    const auto it = records_.find(key);
    if (it == records_.end()) co_return std::nullopt;
    co_return it->second;
}

Task<std::vector<PackStore::Record>> PackStore::all() {
    co_await enter();
    co_return PackState::sorted(records_);
}

Task<bool> PackStore::unsaved() {
    co_await enter();
    co_return unsaved_;
}

Task<std::size_t> PackStore::dryRunPassCount() {
    co_await enter();
    co_return dryRunPassed_.size();
}

Task<std::optional<std::string>> PackStore::helperDigestForTests() {
    co_await enter();
    co_return helperDigest_;
}

// Consent holds while the fingerprint is the same and the tier is no lower than the one agreed to;
// a higher tier needs no new consent.
bool PackStore::covers(const Record& record, const ValidatedPack& pack, TrustTier tier) const {
    if (!record.consent) return false;
    return consentFingerprint(pack, record.key.catalog()) == record.consent->fingerprint && tier >= record.consent->tier;
}

// Covered consent leaves the record as it is, enabled or not. Otherwise the pack is turned off
// until a newer consent is given.
void PackStore::carryConsent(Record& record, const ValidatedPack& pack, TrustTier tier) const {
    if (record.consent) {
        if (covers(record, pack, tier)) return;
        const std::uint64_t generation = record.consent->generation;
        // Generations never wrap: past the top no consent could be current.
        if (generation == std::numeric_limits<std::uint64_t>::max())
            throw PackError(PackError::Code::consentNeeded, record.key.description(),
                            "consent needed: no further consent generation");
        // With consent at generation 3 and 1 required, 4 is required from now on; a requirement of
        // 5 would stay, so it never goes down.
        record.requiredGeneration = std::max(record.requiredGeneration, generation + 1);
        record.enabled = false;
        return;
    }
    // No consent yet: the requirement starts at 1, and one already higher is kept.
    if (record.requiredGeneration == 0) record.requiredGeneration = 1;
    record.enabled = false;
}

// Languages without a name entry are left out. No names at all gives no map instead of an empty
// one.
std::optional<std::map<std::string, std::string>> PackStore::packNames(const ValidatedPack& pack) {
    std::map<std::string, std::string> out;
    for (const auto& [language, table] : pack.strings)
        if (const auto it = table.find(ValidatedPack::nameKey); it != table.end()) out.emplace(language, it->second);
    if (out.empty()) return std::nullopt;
    return out;
}

// Works on a copy, so a throw from the consent or gate check leaves the stored record untouched.
void PackStore::commitPromotion(Record current, const std::string& digest, const ValidatedPack& pack,
                                TrustTier tier) {
    Record next = current;
    // Running d1 with previous d0 and promoting d2 gives running d2 and previous d1. If d1 is
    // revoked, no previous is kept, so there is no way back to a revoked version.
    if (!current.digest.empty() && !current.isRevoked(current.digest)) next.previous = current.digest;
    else next.previous.reset();
    next.digest = digest;
    next.version = pack.manifest.version.description();
    next.staged.reset();
    next.names = packNames(pack);
    carryConsent(next, pack, tier);
    // Asked again right before the commit, because the digest may have been denied since it was
    // staged.
    if (gate_->isDenied(current.key, digest))
        throw PackError(PackError::Code::reservedID, current.key.description(), "revoked");
    commitRecord(next, true);
    // Only after the commit, so a failure before it cannot cost the older version its files. In
    // the example above this is where d0 goes, unless something still uses it.
    if (current.previous && next.previous != current.previous) dropIfUnused(current.key, *current.previous);
    packsLogger().info("promoted {} {}", log::pub(current.key.description()), log::pub(digest));
}

}  // namespace tarnu
