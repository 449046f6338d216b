/*
 * Keeps one sealed record per repository with its last scan verdict and the trust given to it, and
 * decides whether that trust still covers a later verdict. Storing, trusting and noting what was
 * shown all follow one path: load the current record, merge, write it back. Record writes run
 * under the lifecycle's mutex, which refuses closed or outdated handles; command line handles also
 * need the gate's token unchanged. Marker files mirror the outcome for each repository, and
 * forgetting renames the whole folder away before sweeping it.
 */
#include "repogate/verdicts/repo_verdict_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "core/findings/json_coding.h"
#include "core/findings/risk_level_coding.h"
#include "core/base/canonical_path.h"
#include "core/foundation/hex_text.h"
#include "core/base/identity.h"
#include "core/foundation/sealed_file.h"
#include "core/base/secure_random.h"
#include "core/base/sha256.h"
#include "core/base/unicode.h"
#include "core/base/uuid.h"
#include "core/async/continuation.h"
#include "platform/log.h"
#include "repo/scan/repo_fingerprint.h"
#include "repogate/cache/repo_cache_gate.h"
#include "repogate/cache/repo_cache_key.h"

namespace tarnu {

namespace {

const log::Logger& logger() {
    static const log::Logger instance("repo");
    return instance;
}

std::string sha256Hex(std::string_view bytes) {
    const Sha256::Digest digest = Sha256::of(bytes);
    return HexText::lowercase(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

// The two JSON types differ, so the value goes through text. The result keeps its keys sorted, not
// in the ordered form's order.
nlohmann::json plain(const OrderedJson& json) { return nlohmann::json::parse(json.dump()); }

std::set<std::string> readSet(const nlohmann::json& json) {
    const auto list = json_coding::readStringList(json);
    return {list.begin(), list.end()};
}

// Empty when the path cannot be resolved. Record names are built from this form, so two spellings
// of one folder share a record.
std::optional<std::string> canonical(const FileURL& url) { return CanonicalPath::real(url.path()); }

}  // namespace

std::string_view toString(RepoVerdictCache::Pass pass) {
    switch (pass) {
        case RepoVerdictCache::Pass::standard: return "standard";
        case RepoVerdictCache::Pass::extended: return "extended";
        case RepoVerdictCache::Pass::background: return "background";
    }
    // Reached only for a value outside the enumeration, as every named pass returns above.
    return "standard";
}

// ---- lifecycle ----

RepoVerdictCache::Lifecycle::State RepoVerdictCache::Lifecycle::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// The generation grows even if the cache was already open, so handles pinned by `admitted` before
// this call stay refused.
void RepoVerdictCache::Lifecycle::reopen() {
    std::lock_guard lock(mutex_);
    state_.generation += 1;
    state_.open = true;
}

void RepoVerdictCache::Lifecycle::close() {
    std::lock_guard lock(mutex_);
    state_.generation += 1;
    state_.open = false;
}

// The body gets the state as an argument while the mutex is held, so a change of state and the
// file work that belongs to it look like one step to other threads.
bool RepoVerdictCache::Lifecycle::withMutableState(const std::function<bool(State&)>& body) {
    std::lock_guard lock(mutex_);
    return body(state_);
}

// Holding the mutex for the whole body keeps the cache from being closed between the admission
// check and the write.
bool RepoVerdictCache::Lifecycle::withState(const std::function<bool(const State&)>& body) const {
    std::lock_guard lock(mutex_);
    return body(state_);
}

// ---- entry ----

std::optional<RepoRiskSummary> RepoVerdictCache::Entry::allowedSummary() const {
    // The copied summary counts only when risk, high and bad are all present. A missing legacy
    // flag reads as false.
    if (allowedRisk && allowedHigh && allowedBad) {
        RepoRiskSummary summary;
        summary.risk = *allowedRisk;
        summary.high = {allowedHigh->begin(), allowedHigh->end()};
        summary.bad = {allowedBad->begin(), allowedBad->end()};
        summary.legacy = allowedLegacy == true;
        return summary;
    }
    // A record with no copied summary can use its own verdict as the accepted one, but only if
    // that very verdict was trusted and the record is not still waiting for a full scan.
    if (awaitingAllowedVerdict != true && allowedFingerprint && *allowedFingerprint == verdict.fingerprint) {
        return RepoRiskSummary::storedVerdict(verdict);
    }
    return std::nullopt;
}

// Empty has three meanings: this fingerprint is not trusted, the accepted risks are unknown, or
// nothing rose. A caller that wants to know about trust has to compare the fingerprint itself, as
// `effectivelyAllows` does.
std::optional<RepoRiskSummary> RepoVerdictCache::Entry::escalation(const RepoVerdict& given) const {
    if (!allowedFingerprint || *allowedFingerprint != given.fingerprint) return std::nullopt;
    const auto allowed = allowedSummary();
    if (!allowed) return std::nullopt;
    return RepoRiskSummary::storedVerdict(given).escalation(*allowed);
}

bool RepoVerdictCache::Entry::effectivelyAllows(const RepoVerdict& given) const {
    // These conditions come before the fingerprint because they overrule trust that was given
    // earlier.
    if (verdict.hasWorkspaceRefusal() || verdict.hasUntrustableLink() || given.hasUntrustableLink()) return false;
    if (!allowedFingerprint || *allowedFingerprint != given.fingerprint) return false;
    return !escalation(given).has_value();
}

// Absent optionals leave their key out, and `fromJson` reads a missing key and a null alike, so a
// record survives the round trip.
nlohmann::json RepoVerdictCache::Entry::toJson() const {
    nlohmann::json out = nlohmann::json::object();
    out["verdict"] = plain(verdict.toJson());
    if (allowedFingerprint) out["allowedFingerprint"] = *allowedFingerprint;
    // Written as a number, so the enumerators' values are part of the file format; reading accepts
    // 0 to 2.
    if (pass) out["pass"] = static_cast<int>(*pass);
    if (allowedRisk) out["allowedRisk"] = riskLevelToJson<nlohmann::json>(*allowedRisk);
    if (allowedHigh) out["allowedHigh"] = *allowedHigh;
    if (allowedBad) out["allowedBad"] = *allowedBad;
    if (allowedLegacy) out["allowedLegacy"] = *allowedLegacy;
    if (shown) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& summary : *shown) list.push_back(plain(summary.toJson()));
        out["shown"] = std::move(list);
    }
    if (shownWorktree) out["shownWorktree"] = *shownWorktree;
    if (awaitingAllowedVerdict) out["awaitingAllowedVerdict"] = *awaitingAllowedVerdict;
    return out;
}

// Throws on any value of the wrong shape. `load` catches that and answers as if there were no
// record, so a half-read entry is never returned.
RepoVerdictCache::Entry RepoVerdictCache::Entry::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, "entry is not an object", &json);
    Entry out{RepoVerdict::fromJson(json.at("verdict"))};
    const auto present = [&](const char* key) { return json.contains(key) && !json.at(key).is_null(); };
    if (present("allowedFingerprint")) out.allowedFingerprint = json_coding::readString(json.at("allowedFingerprint"));
    if (present("pass")) {
        const auto raw = json_coding::readInt(json.at("pass"));
        // The range is checked before the cast, so a stored 3 is an error and not a `Pass` without
        // a name.
        if (raw < 0 || raw > 2) throw nlohmann::json::other_error::create(501, "unknown pass", &json);
        out.pass = static_cast<Pass>(raw);
    }
    if (present("allowedRisk")) out.allowedRisk = riskLevelFromJson(json.at("allowedRisk"));
    if (present("allowedHigh")) out.allowedHigh = readSet(json.at("allowedHigh"));
    if (present("allowedBad")) out.allowedBad = readSet(json.at("allowedBad"));
    if (present("allowedLegacy")) out.allowedLegacy = json_coding::readBool(json.at("allowedLegacy"));
    if (present("shown")) {
        const auto& list = json.at("shown");
        if (!list.is_array()) throw nlohmann::json::type_error::create(302, "shown is not an array", &json);
        std::vector<RepoRiskSummary> summaries;
        for (const auto& item : list) {
            auto summary = RepoRiskSummary::fromJson(item);
            // Repeats are dropped because `operator==` relies on lists without duplicates.
            if (std::find(summaries.begin(), summaries.end(), summary) == summaries.end()) summaries.push_back(summary);
        }
        out.shown = std::move(summaries);
    }
    if (present("shownWorktree")) out.shownWorktree = json_coding::readString(json.at("shownWorktree"));
    if (present("awaitingAllowedVerdict")) {
        out.awaitingAllowedVerdict = json_coding::readBool(json.at("awaitingAllowedVerdict"));
    }
    return out;
}

// The order of the shown summaries does not matter. Equal sizes plus "each of a is in b" proves
// equality only without duplicates: [x, x] against [x, y] would pass. The two places that fill the
// list keep it unique.
bool RepoVerdictCache::Entry::operator==(const Entry& other) const {
    const auto sameShown = [](const auto& a, const auto& b) {
        if (a.has_value() != b.has_value()) return false;
        if (!a) return true;
        if (a->size() != b->size()) return false;
        for (const auto& summary : *a) {
            if (std::find(b->begin(), b->end(), summary) == b->end()) return false;
        }
        return true;
    };
    return verdict == other.verdict && allowedFingerprint == other.allowedFingerprint && pass == other.pass &&
           allowedRisk == other.allowedRisk && allowedHigh == other.allowedHigh && allowedBad == other.allowedBad &&
           allowedLegacy == other.allowedLegacy && sameShown(shown, other.shown) &&
           shownWorktree == other.shownWorktree && awaitingAllowedVerdict == other.awaitingAllowedVerdict;
}

// ---- gate ----

namespace {

// The cache gate's lock and token files, seen through the cache's narrow
// access.
class FolderGate final : public RepoCacheGateAccess {
public:
    explicit FolderGate(const std::filesystem::path& directory) : gate_(RepoCacheGate::forFolder(directory)) {}
    std::optional<std::string> current() const override { return gate_.current(); }
    std::shared_ptr<void> shared() const override { return gate_.shared(); }
    // The clock is taken by reference across a suspension, so it has to outlive the returned task.
    Task<std::shared_ptr<void>> exclusive(Duration within, TaskClock& clock) const override {
        co_return co_await gate_.exclusive(within, clock);
    }

private:
    RepoCacheGate gate_;
};

}  // namespace

std::shared_ptr<const RepoCacheGateAccess> RepoCacheGateAccess::forFolder(const std::filesystem::path& directory) {
    return std::make_shared<const FolderGate>(directory);
}

// ---- handle ----

RepoVerdictCache::RepoVerdictCache(std::filesystem::path directory, Key key, std::shared_ptr<Lifecycle> lifecycle,
                                   std::shared_ptr<const RepoCacheGateAccess> gate)
    : directory_(std::move(directory)),
      key_(std::move(key)),
      lifecycle_(lifecycle ? std::move(lifecycle) : std::make_shared<Lifecycle>()),
      gate_(gate ? std::move(gate) : RepoCacheGateAccess::forFolder(directory_)) {}

// The lambda holds its own copy of the key source and asks it at each use, so the key is not fixed
// when the handle is made.
RepoVerdictCache RepoVerdictCache::forCLI(const std::filesystem::path& home) {
    const RepoCacheKey key = RepoCacheKey::forCLI(home);
    const RepoVerdictCache handle(home / std::string(TarnuIdentity::cachesPath) / "repo",
                                  [key] { return key.key(); }, std::make_shared<Lifecycle>());
    // Notes the gate's token now, at the start of the check; later writes compare against it.
    return handle.forCLI();
}

std::filesystem::path RepoVerdictCache::standardDirectory() {
    return TarnuIdentity::homeFolder() / std::string(TarnuIdentity::cachesPath) / "repo";
}

// Hashing the resolved path gives a name of fixed length without separators, whatever the folder
// is called.
std::filesystem::path RepoVerdictCache::fileURL(const std::string& canonicalRoot) const {
    return directory_ / (sha256Hex(canonicalRoot) + ".v2");
}

// A root that no longer resolves is hashed by its plain path, so an old file can still be found
// after its repository is gone.
std::filesystem::path RepoVerdictCache::legacyFileURL(const FileURL& root) const {
    const std::string path = root.path();
    const auto resolved = CanonicalPath::real(path);
    return legacyFileOf(resolved ? *resolved : path);
}

// Trailing slashes go before hashing, so "/a//" and "/a" name one file; a lone "/" stays.
std::filesystem::path RepoVerdictCache::legacyFileOf(std::string path) const {
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    return directory_ / (sha256Hex(path) + ".json");
}

// Accepts a record only after the key, the seal, the format and both roots have matched. Every
// failure gives the same empty answer, so callers treat a damaged record like a repository not
// seen before.
std::optional<RepoVerdictCache::Entry> RepoVerdictCache::load(const std::string& canonicalRoot) const {
    const auto key = key_ ? key_() : std::nullopt;
    if (!key) return std::nullopt;
    const auto read = SealedFile::read(fileURL(canonicalRoot), key->bytes());
    const std::string* body = read.bodyIfVerified();
    if (!body) return std::nullopt;
    try {
        const auto json = nlohmann::json::parse(*body);
        if (!json.is_object()) return std::nullopt;
        const auto& formatValue = json.at("format");
        // The type is tested first, because `get` would convert a fractional number instead of
        // refusing it.
        if (!formatValue.is_number_integer() || formatValue.get<std::int64_t>() != format) return std::nullopt;
        // The root written inside has to be the one asked for, so a record lying under another
        // root's file name yields nothing.
        if (!json.at("root").is_string() || json.at("root").get<std::string>() != canonicalRoot) return std::nullopt;
        auto entry = Entry::fromJson(json.at("entry"));
        // The verdict's own root is resolved again now. If it has since become a link to another
        // folder, the record no longer applies.
        const auto verdictRoot = canonical(entry.verdict.root);
        if (!verdictRoot || *verdictRoot != canonicalRoot) return std::nullopt;
        return entry;
    } catch (const std::exception&) {
        // `parse`, `at` and the field readers report bad input by throwing, and all of that ends
        // here.
        return std::nullopt;
    }
}

// Returns what `peek` returns, but also deletes the old-format file, so it is not a pure read.
std::optional<RepoVerdictCache::Entry> RepoVerdictCache::entry(const FileURL& root) const {
    const auto path = canonical(root);
    if (!path) return std::nullopt;
    // The old file is named after the same resolved path.
    std::error_code ignored;
    std::filesystem::remove(legacyFileOf(*path), ignored);
    return load(*path);
}

std::optional<RepoVerdictCache::Entry> RepoVerdictCache::peek(const FileURL& root) const {
    const auto path = canonical(root);
    if (!path) return std::nullopt;
    return load(*path);
}

// Builds the form of a verdict that goes to disk: findings keep kind, risk, title and facts, and
// the rest stays at its default. A verdict field not copied here is lost on storing, and it also
// upsets `recordShownLocked`, which compares a stored verdict with a stripped one.
RepoVerdict RepoVerdictCache::stripEvidence(const RepoVerdict& verdict) {
    RepoVerdict::Parts parts{.root = verdict.root};
    parts.rulesVersion = verdict.rulesVersion;
    parts.fingerprint = verdict.fingerprint;
    parts.watched = verdict.watched;
    parts.risk = verdict.risk;
    for (const Finding& finding : verdict.findings) {
        Finding bare;
        bare.kind = finding.kind;
        bare.risk = finding.risk;
        bare.title = finding.title;
        bare.facts = finding.facts;
        parts.findings.push_back(std::move(bare));
    }
    parts.incomplete = verdict.incomplete;
    parts.skipped = verdict.skipped;
    parts.stable = verdict.stable;
    parts.scannedAt = verdict.scannedAt;
    parts.commandCoverage = verdict.commandCoverage;
    parts.commandCompleteness = verdict.commandCompleteness;
    parts.knowledgeEpoch = verdict.knowledgeEpoch;
    parts.riskSummary = verdict.riskSummary;
    parts.contentDigest = verdict.contentDigest;
    parts.uncompared = verdict.uncompared;
    parts.uncounted = verdict.uncounted;
    parts.uncountedIsLowerBound = verdict.uncountedIsLowerBound;
    return RepoVerdict::make(std::move(parts))
        .withHighDisplay(verdict.highDisplay)
        .withProjectEvidence(verdict.projectEvidence);
}

// Skipped items count like an unfinished scan, since in both cases the verdict does not speak for
// everything.
bool RepoVerdictCache::isPartial(const RepoVerdict& verdict) { return verdict.incomplete || !verdict.skipped.empty(); }

// Looks for a high git hook finding whose reason is something other than `core.hooksPath`; a
// finding without a reason does not count. `storeLocked` uses the answer to choose the held
// marker.
bool RepoVerdictCache::gitRunsRepoCode(const RepoVerdict& verdict) {
    for (const Finding& finding : verdict.findings) {
        if (finding.kind == FindingKind::repoGitHook && finding.risk == RiskLevel::high && finding.facts.reason &&
            *finding.facts.reason != "core.hooksPath") {
            return true;
        }
    }
    return false;
}

RepoVerdictCache RepoVerdictCache::forCLI() const {
    RepoVerdictCache copy = *this;
    // Two layers of optional: an unset `cliToken_` means an ordinary handle, while a set one
    // holding nothing means there was no token when the check began, and then every write is
    // dropped.
    copy.cliToken_ = gate_ ? gate_->current() : std::nullopt;
    return copy;
}

// Ties the copy to the present generation. A handle without this is accepted whenever the cache is
// open.
RepoVerdictCache RepoVerdictCache::admitted() const {
    RepoVerdictCache copy = *this;
    copy.admittedIn_ = lifecycle_->state().generation;
    return copy;
}

bool RepoVerdictCache::isAdmitted(const Lifecycle::State& state) const {
    // A pinned generation has to match exactly. A handle pinned at 4 stays refused after a close
    // (5) and a reopen (6), although the cache is open again.
    return state.open && (!admittedIn_ || *admittedIn_ == state.generation);
}

// Runs a write only while the cache may be written to, taking the gate's shared lock before the
// lifecycle's mutex. False means either that the write was dropped or that the body itself failed;
// ordinary handles skip the gate part.
bool RepoVerdictCache::withWrite(const std::function<bool()>& body) const {
    std::shared_ptr<void> gateLock;
    if (cliToken_) {
        static constexpr std::string_view off = "repo cache write dropped: Repo Gate is off or its lock is busy";
        if (!*cliToken_ || !gate_) {
            logger().info(off);
            return false;
        }
        // The lock comes before the token is read again. In the other order the token could change
        // between the comparison and the write.
        gateLock = gate_->shared();
        if (!gateLock) {
            logger().info(off);
            return false;
        }
        const auto now = gate_->current();
        // A different token also refuses the write, so a gate switched off and on again during the
        // check does not let the old result in.
        if (!now || *now != **cliToken_) {
            gateLock.reset();
            logger().info("repo cache write dropped: Repo Gate went off since this check began");
            return false;
        }
    }
    const bool result = lifecycle_->withState([&](const Lifecycle::State& state) {
        if (!isAdmitted(state)) {
            logger().info("repo cache write dropped: Repo Gate was switched off");
            return false;
        }
        return body();
    });
    // Released only after the body has finished, so the lock covers the record and its markers
    // together.
    gateLock.reset();
    return result;
}

// Writes format, root and entry, the three keys that `load` checks. Fails without touching the
// disk when the root cannot be resolved.
bool RepoVerdictCache::writeRecord(const Entry& entry, const SymmetricKey& key) const {
    const auto root = canonical(entry.verdict.root);
    if (!root) return false;
    std::error_code ignored;
    // `create_directories` returns true only if it made the folder, so an existing folder keeps
    // the mode it has.
    if (std::filesystem::create_directories(directory_, ignored)) ::chmod(directory_.c_str(), 0700);
    nlohmann::json record = nlohmann::json::object();
    record["format"] = format;
    record["root"] = *root;
    record["entry"] = entry.toJson();
    return SealedFile::write(record, fileURL(*root), key.bytes(), SealedFile::sortedEncoder());
}

namespace {

// Same files judged by the same rules and knowledge. If any of the three differs, the earlier pass
// says nothing about the new verdict.
bool sameVersion(const std::optional<RepoVerdictCache::Entry>& current, const RepoVerdict& verdict) {
    return current && current->verdict.fingerprint == verdict.fingerprint &&
           current->verdict.rulesVersion == verdict.rulesVersion &&
           current->verdict.knowledgeEpoch == verdict.knowledgeEpoch;
}

// Lets trust survive a changed fingerprint when the content digest is the same. The current record
// has to be trusted for its own fingerprint and must have a digest to compare with.
bool trustCarriesByContent(const std::optional<RepoVerdictCache::Entry>& current, const RepoVerdict& verdict) {
    if (!current || !current->allowedFingerprint || *current->allowedFingerprint != current->verdict.fingerprint ||
        !current->verdict.contentDigest) {
        return false;
    }
    if (verdict.contentDigest) return *verdict.contentDigest == *current->verdict.contentDigest;
    // Without a digest in the new verdict the contents cannot be compared, so only an unchanged
    // fingerprint will do.
    return verdict.fingerprint == current->verdict.fingerprint;
}

// Fixes the accepted risks inside the entry, so later verdicts are measured against what was
// accepted and not against themselves.
void copySummary(RepoVerdictCache::Entry& entry, const RepoRiskSummary& summary) {
    entry.allowedRisk = summary.risk;
    entry.allowedHigh = std::set<std::string>(summary.high.begin(), summary.high.end());
    entry.allowedBad = std::set<std::string>(summary.bad.begin(), summary.bad.end());
    entry.allowedLegacy = summary.legacy;
}

}  // namespace

// An unstable verdict changes nothing on disk: the earlier record and its markers stay. Without a
// key both markers are cleared, because no record can be read to back them.
void RepoVerdictCache::store(const RepoVerdict& verdict, Pass pass) const {
    if (!verdict.stable) {
        logger().info("repo verdict not cached: files changed during the scan");
        return;
    }
    const auto key = key_ ? key_() : std::nullopt;
    if (!key) {
        logger().info("repo verdict not cached: no key");
        setMarker(gitHeldFolder, verdict.root, false);
        setMarker(gitAllowedFolder, verdict.root, false);
        return;
    }
    withWrite([&] { return storeLocked(verdict, pass, *key); });
}

// Replaces the record with the new verdict while carrying over what still holds from the old one:
// trust, the accepted summary, the pass and the list of shown summaries. Runs inside `withWrite`,
// so the record loaded here is the one being replaced.
bool RepoVerdictCache::storeLocked(const RepoVerdict& verdict, Pass pass, const SymmetricKey& key) const {
    std::optional<Entry> current;
    if (const auto root = canonical(verdict.root)) {
        std::error_code ignored;
        std::filesystem::remove(legacyFileURL(verdict.root), ignored);
        current = load(*root);
    }
    const bool same = sameVersion(current, verdict);
    std::optional<std::string> allowed;
    // Trust passes on if the new fingerprint is the trusted one or the content is the same; a link
    // that cannot be trusted stops both ways. The entry then names the new fingerprint as allowed.
    if (!verdict.hasUntrustableLink() &&
        ((current && current->allowedFingerprint == verdict.fingerprint) || trustCarriesByContent(current, verdict))) {
        allowed = verdict.fingerprint;
    }
    Entry entry{stripEvidence(verdict)};
    // For the same version the higher enumerator value is kept, so a later, lower pass does not
    // undo the note of a higher one. Another version starts with its own pass.
    entry.pass = same && current->pass ? std::max(pass, *current->pass) : pass;
    if (same && current->verdict.hasWorkspaceRefusal()) {
        // Uses up the workspace retry only for a scan with another time, unless the record already
        // has a held history. Storing one scan twice therefore does not spend the retry by itself.
        if (verdict.scannedAt != current->verdict.scannedAt || current->verdict.heldWorkspaceHistory()) {
            entry.verdict.consumeWorkspaceRetry();
        }
    }
    if (allowed) {
        entry.allowedFingerprint = allowed;
        // The accepted summary moves over unchanged. Taking it from the new verdict would accept
        // any new risk without asking, and `escalation` would have nothing left to report.
        if (const auto summary = current ? current->allowedSummary() : std::nullopt) {
            copySummary(entry, *summary);
        } else if (isPartial(verdict)) {
            // A partial verdict cannot serve as the accepted baseline. The flag also keeps
            // `allowedSummary` from falling back to it.
            entry.awaitingAllowedVerdict = true;
        } else {
            copySummary(entry, RepoRiskSummary::storedVerdict(verdict));
        }
        // The shown summaries describe a rise above trusted risks, so they move over only together
        // with the trust.
        if (current) {
            entry.shown = current->shown;
            entry.shownWorktree = current->shownWorktree;
        }
    }
    const bool written = writeRecord(entry, key);
    if (written && entry.effectivelyAllows(verdict)) {
        setMarker(gitHeldFolder, verdict.root, false);
        setMarker(gitAllowedFolder, verdict.root, true);
    } else if (written) {
        setMarker(gitHeldFolder, verdict.root, gitRunsRepoCode(verdict));
        setMarker(gitAllowedFolder, verdict.root, false);
    } else {
        setMarker(gitHeldFolder, verdict.root, false);
        setMarker(gitAllowedFolder, verdict.root, false);
    }
    return written;
}

// A quick look ahead that takes no lock. The answer can be outdated a moment later, so
// `recordTrust` has `withWrite` check the token again.
bool RepoVerdictCache::canRecordTrust() const {
    if (!key_ || !key_()) return false;
    if (!cliToken_) return true;
    if (!*cliToken_ || !gate_) return false;
    const auto now = gate_->current();
    return now && *now == **cliToken_;
}

// Trusts the stored verdict if `accept` agrees. The callback sees the entry loaded under the lock
// and the same entry is written, so no other write in this process can slip in between the
// decision and the record.
bool RepoVerdictCache::recordTrust(const FileURL& root, const std::function<bool(const Entry&)>& accept) const {
    const auto key = key_ ? key_() : std::nullopt;
    if (!key) {
        logger().info("repo trust not recorded: no key");
        setMarker(gitHeldFolder, root, false);
        setMarker(gitAllowedFolder, root, false);
        return false;
    }
    return withWrite([&] {
        const auto path = canonical(root);
        if (!path) return false;
        std::error_code ignored;
        std::filesystem::remove(legacyFileURL(root), ignored);
        auto entry = load(*path);
        // A workspace refusal or an untrustable link ends this before `accept` is asked, so the
        // callback cannot overrule them.
        if (!entry || entry->verdict.hasWorkspaceRefusal() || entry->verdict.hasUntrustableLink()) return false;
        if (!accept(*entry)) return false;
        entry->allowedFingerprint = entry->verdict.fingerprint;
        copySummary(*entry, RepoRiskSummary::storedVerdict(entry->verdict));
        // The accepted summary now comes from this verdict, so the waiting flag and the summaries
        // shown against the old baseline no longer apply.
        entry->awaitingAllowedVerdict.reset();
        entry->shown.reset();
        entry->shownWorktree.reset();
        // The markers change only once the record is on disk; otherwise the "ok" marker could
        // stand without any trust behind it.
        if (!writeRecord(*entry, *key)) return false;
        setMarker(gitHeldFolder, root, false);
        setMarker(gitAllowedFolder, root, true);
        return true;
    });
}

// Needs no key and takes no lock. Errors are ignored, since a file that is already gone is the
// wanted result.
void RepoVerdictCache::remove(const FileURL& root) const {
    std::error_code ignored;
    if (const auto path = canonical(root)) std::filesystem::remove(fileURL(*path), ignored);
    std::filesystem::remove(legacyFileURL(root), ignored);
    setMarker(gitHeldFolder, root, false);
    setMarker(gitAllowedFolder, root, false);
}

std::optional<std::filesystem::path> RepoVerdictCache::markerURL(std::string_view folder, const FileURL& root) const {
    const auto path = canonical(root);
    if (!path) return std::nullopt;
    // Joined as text because the resolved path is absolute, and the `/` operator would drop
    // everything to its left. For the root /home/u/p the marker folder ends in
    // "<folder>/home/u/p", which keeps the repository's path readable in the tree.
    const std::filesystem::path markerFolder = (directory_ / std::string(folder)).string() + *path;
    return markerFolder / (folder == gitHeldFolder ? ".held" : ".ok");
}

// Creates or removes one empty marker file; its existence is the whole message. A root that cannot
// be resolved has no marker path, so nothing happens.
void RepoVerdictCache::setMarker(std::string_view folder, const FileURL& root, bool on) const {
    const auto marker = markerURL(folder, root);
    if (!marker) return;
    std::error_code ignored;
    if (on) {
        const auto parent = marker->parent_path();
        std::filesystem::create_directories(parent, ignored);
        // Every folder this made, up to the marker root, is private.
        for (auto step = parent; step.string().size() > directory_.string().size(); step = step.parent_path()) {
            ::chmod(step.c_str(), 0700);
        }
        // Without O_EXCL an existing marker is simply opened again, so setting it twice works.
        // O_NOFOLLOW makes a link at that name fail instead of creating a file at its target.
        const int fd = ::open(marker->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            logger().info("{} marker not written", log::pub(folder));
            return;
        }
        ::close(fd);
        return;
    }
    // If there was no marker to remove, the folders above it are left alone.
    if (::unlink(marker->c_str()) != 0) return;
    const std::string base = (directory_ / std::string(folder)).lexically_normal().string();
    // Climbs from the marker's folder and removes each empty one, stopping below the marker root
    // itself. `hasAllowed` depends on this: leftover empty folders would look like allowed
    // repositories.
    for (auto step = marker->parent_path().lexically_normal(); step.string().starts_with(base + "/");
         step = step.parent_path()) {
        std::error_code error;
        std::filesystem::directory_iterator entries(step, error);
        // Another marker or a repository nested deeper still needs this folder, and so do all the
        // folders above it.
        if (error || entries != std::filesystem::directory_iterator()) return;
        std::filesystem::remove(step, ignored);
    }
}

namespace {

// A link in place of the folder makes the open fail, so a sweep cannot be led to another place by
// the last part of the path.
constexpr int openFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Each level keeps its folder open while the one below is emptied, so this also bounds the
// descriptors in use. Anything deeper is left and reported as not clean.
constexpr int maxSweepDepth = 64;

std::string freshUuid() {
    const auto id = SecureRandom::uuid();
    // A set-aside name must be new each time, so without random bytes the process stops instead of
    // going on with a weak name.
    if (!id) std::abort();
    return id->text();
}

// Deletes the chosen entries of the open folder `fd` (which it closes),
// never following a link; true when nothing was left behind.
bool removeEntries(int fd, int depth, const std::function<bool(const std::string&)>& chooses) {
    // From here the stream owns the descriptor, and `closedir` closes it; only a failed call
    // leaves `fd` to be closed by hand.
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        ::close(fd);
        return false;
    }
    // All names are gathered before anything is deleted, because removing entries during `readdir`
    // may change what it still returns.
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(stream)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        // The choice is made on repaired text, but the raw bytes are kept, as the system calls
        // below need the exact name.
        if (chooses(unicode::repairUtf8(name))) names.push_back(name);
    }
    bool clean = true;
    const int folder = ::dirfd(stream);
    for (const auto& name : names) {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished in the meantime is what the sweep wanted, so it does not
            // count as a failure.
            if (errno != ENOENT) clean = false;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            // Opened relative to the folder already held and without following links, so an entry
            // exchanged for a link after the status call is not entered. Below the first level
            // everything is chosen.
            const int inner = depth < maxSweepDepth ? ::openat(folder, name.c_str(), openFolderFlags) : -1;
            if (inner < 0 || !removeEntries(inner, depth + 1, [](const std::string&) { return true; })) {
                clean = false;
                // The folder still has something in it, so trying to remove it would fail; the
                // sweep goes on with the next name.
                continue;
            }
            if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) clean = false;
        } else if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            clean = false;
        }
    }
    ::closedir(stream);
    return clean;
}

// Opens a folder for sweeping: absent with `missing` set when it does not
// exist.
int openForSweep(const std::filesystem::path& path, bool& missing) {
    const int fd = ::open(path.c_str(), openFolderFlags);
    // Read before another call can change `errno`. A link or a plain file at the path also gives
    // no descriptor, but is not reported as missing.
    missing = fd < 0 && errno == ENOENT;
    return fd;
}

// Looks at the entry itself, so a link with no target still counts as something left behind.
bool existsNoFollow(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

// Lies beside the cache folder, for example "repo.lock" next to "repo", so it stays in place when
// the folder is renamed away.
std::filesystem::path RepoVerdictCache::gateLockURL() const {
    return directory_.parent_path() / (directory_.filename().string() + ".lock");
}

std::filesystem::path RepoVerdictCache::gateTokenURL() const {
    return directory_.parent_path() / (directory_.filename().string() + ".gate");
}

// Empties the cache in one step. The token goes first, so command line checks already under way
// find it gone before they write; then the new generation shuts out pinned handles, and only then
// does the folder move. Needs the lifecycle's mutex.
bool RepoVerdictCache::setAsideLocked(Lifecycle::State& state) const {
    ::unlink(gateTokenURL().c_str());
    state.generation += 1;
    state.open = false;
    // The new name is in the same parent folder, so the rename needs no copying and the cache
    // disappears at once. The slow deletion is left to `sweepAside`.
    const auto aside = directory_.parent_path() / (directory_.filename().string() + ".forgotten-" + freshUuid());
    // No cache folder at all counts as success.
    if (::rename(directory_.c_str(), aside.c_str()) == 0 || errno == ENOENT) return true;
    logger().notice("repo cache not set aside; sweeping it in place");
    bool missing = false;
    const int fd = openForSweep(directory_, missing);
    if (fd < 0) return missing;
    // The rename failed, so everything inside the folder is deleted instead, while the folder
    // itself stays.
    const bool clean = removeEntries(fd, 0, [](const std::string&) { return true; });
    if (!clean) logger().notice("repo cache sweep left entries behind");
    return clean;
}

// Under the mutex, a write in this process has either finished and moves away with the folder, or
// finds the cache closed. It stays closed until `reopen`.
bool RepoVerdictCache::closeAndSetAside() const {
    return lifecycle_->withMutableState([&](Lifecycle::State& state) { return setAsideLocked(state); });
}

bool RepoVerdictCache::forgetAll() const {
    // The results are kept apart so that the sweep runs even when setting aside failed.
    const bool setAside = closeAndSetAside();
    const bool swept = sweepAside();
    return setAside && swept;
}

// Looks through the parent folder for every set-aside cache, including those of earlier runs that
// did not finish. The live folder "repo" does not begin with "repo.forgotten-" and is passed over.
bool RepoVerdictCache::sweepAside() const {
    bool missing = false;
    const int fd = openForSweep(directory_.parent_path(), missing);
    if (fd < 0) return missing;
    const std::string prefix = directory_.filename().string() + ".forgotten-";
    const bool clean = removeEntries(fd, 0, [&](const std::string& name) { return name.starts_with(prefix); });
    if (!clean) logger().notice("repo cache sweep left entries behind");
    return clean;
}

// Removes the old ".json" records and leaves the ".v2" ones. The two marker trees go too if asked
// for, and then `hasAllowed` answers false.
bool RepoVerdictCache::forgetLegacy(bool markers) const {
    bool missing = false;
    const int fd = openForSweep(directory_, missing);
    if (fd < 0) return missing;
    const bool clean = removeEntries(fd, 0, [&](const std::string& name) {
        return name.ends_with(".json") || (markers && (name == gitHeldFolder || name == gitAllowedFolder));
    });
    if (!clean) logger().notice("repo cache sweep left entries behind");
    return clean;
}

// One entry below the marker root is enough, since `setMarker` removes folders that became empty.
// A root that cannot be opened counts as none allowed.
bool RepoVerdictCache::hasAllowed() const {
    std::error_code error;
    std::filesystem::directory_iterator entries(directory_ / std::string(gitAllowedFolder), error);
    return !error && entries != std::filesystem::directory_iterator();
}

// Tells whether there is still something to forget: the cache folder, the token, a set-aside
// folder, or a name starting with a dot, the token's name and a hyphen, such as ".repo.gate-".
bool RepoVerdictCache::hasLeftovers() const {
    if (existsNoFollow(directory_) || existsNoFollow(gateTokenURL())) return true;
    const std::string aside = directory_.filename().string() + ".forgotten-";
    const std::string temporary = "." + gateTokenURL().filename().string() + "-";
    std::error_code error;
    // Advancing with an error code keeps the iterator from throwing; an error ends the search, and
    // the answer is then no.
    for (std::filesystem::directory_iterator it(directory_.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(aside) || name.starts_with(temporary)) return true;
    }
    return false;
}

bool RepoVerdictCache::Entry::escalationShown(const RepoRiskSummary& summary,
                                              const std::optional<std::string>& worktree) const {
    // The work tree is compared only if the caller names one; without it any recorded list is
    // used.
    if (worktree && shownWorktree != worktree) return false;
    const auto allowed = allowedSummary();
    if (!allowed) return false;
    const auto rise = summary.escalation(*allowed);
    if (!rise || !shown) return false;
    for (const auto& earlier : *shown) {
        // The present rise was already shown if it adds nothing to some earlier one, so a smaller
        // rise does not have to be shown again.
        if (!rise->escalation(earlier)) return true;
    }
    return false;
}

// For a trusted repository only the rise above the accepted risks matters. Without trust the exact
// same summary must have been shown for the same work tree, and here a missing work tree matches
// only a missing one.
bool RepoVerdictCache::Entry::wasShown(const std::optional<std::string>& worktree) const {
    const auto own = RepoRiskSummary::storedVerdict(verdict);
    if (allowedFingerprint) {
        // Trust for another fingerprint gives no baseline for this verdict, so nothing counts as
        // shown.
        if (*allowedFingerprint != verdict.fingerprint) return false;
        return escalationShown(own, worktree);
    }
    if (shownWorktree != worktree) return false;
    return shown && std::find(shown->begin(), shown->end(), own) != shown->end();
}

// Gives the trusted fingerprint only if the files still produce it. The stored value alone is not
// enough: the watched files are fingerprinted again and have to match.
std::optional<std::string> RepoVerdictCache::trustedBaseline(const std::optional<Entry>& entry) {
    if (!entry || !entry->verdict.stable || entry->verdict.needsMembershipReread() || !entry->allowedFingerprint ||
        *entry->allowedFingerprint != entry->verdict.fingerprint) {
        return std::nullopt;
    }
    const auto fingerprint = RepoScanner::trustedFingerprint(entry->verdict.root, entry->verdict.watched);
    if (fingerprint && *fingerprint == entry->verdict.fingerprint) return fingerprint;
    return std::nullopt;
}

// Tells whether a new verdict can be judged against the trust the caller began with. The record
// must be unchanged, the verdict complete and stable, and the baseline must still match the files.
bool RepoVerdictCache::baselineHolds(const RepoVerdict& verdict, const std::optional<Entry>& entry,
                                     const std::optional<std::string>& baseline) const {
    if (!entry) return false;
    // Reads the record again, so a store or a trust decision made since the caller loaded `entry`
    // ends the comparison.
    const auto current = this->entry(verdict.root);
    if (!current || !(*current == *entry)) return false;
    if (!baseline) return false;
    if (!verdict.stable || isPartial(verdict)) return false;
    for (const Finding& finding : verdict.findings) {
        if (finding.kind == FindingKind::repoUncheckedRunPath) return false;
    }
    const std::set<std::string> earlier(entry->verdict.watched.begin(), entry->verdict.watched.end());
    for (const auto& path : verdict.watched) {
        // A path that was not watched before is not covered by the trusted fingerprint, so the old
        // trust cannot speak for it. Fewer paths are fine.
        if (!earlier.contains(path)) return false;
    }
    // Done last, so that a change to the files during the checks above still shows up. `baseline`
    // is known to hold a value here, so two empty results cannot pass as equal.
    return trustedBaseline(entry) == baseline;
}

bool RepoVerdictCache::staysWithinTrust(const RepoVerdict& verdict, const std::optional<Entry>& entry,
                                        const std::optional<std::string>& baseline) const {
    if (!baselineHolds(verdict, entry, baseline)) return false;
    const auto allowed = entry->allowedSummary();
    // With no accepted summary there are no risks to compare, and the baseline that held above
    // decides alone.
    if (!allowed) return true;
    // Both the new verdict and the stored one must stay within the accepted risks.
    return !RepoRiskSummary::storedVerdict(verdict).escalation(*allowed) && !entry->escalation(entry->verdict);
}

// Takes only the lifecycle's mutex. The overload with a time limit gets the gate's exclusive lock
// first and then comes through here.
void RepoVerdictCache::recordShown(const RepoVerdict& verdict, const std::optional<Entry>& entry,
                                   bool listingCutShown, const std::optional<std::string>& worktree) const {
    lifecycle_->withState([&](const Lifecycle::State& state) {
        recordShownLocked(state, verdict, entry, listingCutShown, worktree);
        return true;
    });
}

namespace {

// The recording of a shown summary as a task of its own: it inherits none
// of the caller's task-local values, and tells the awaiting caller when done.
Task<void> recordShownDetached(RepoVerdictCache cache, RepoVerdict verdict, std::optional<RepoVerdictCache::Entry> entry,
                               bool listingCutShown, std::optional<std::string> worktree, Continuation<void> done) {
    try {
        cache.recordShown(verdict, entry, listingCutShown, worktree);
    } catch (...) {
        // A recording fails silently.
    }
    // Has to be reached after a failure too, or the caller waiting on the continuation would never
    // go on.
    done.resume();
    co_return;
}

}  // namespace

Task<void> RepoVerdictCache::recordShown(RepoVerdict verdict, std::optional<Entry> entry, Duration within,
                                         bool listingCutShown, std::optional<std::string> worktree,
                                         TaskClock& clock) const {
    // The coroutine can be suspended longer than the handle it was called on lives, so it works on
    // its own copy.
    const RepoVerdictCache self = *this;
    // Spares a refused handle the wait for the lock. The state can change during that wait, so
    // `recordShownLocked` checks it again.
    if (!self.lifecycle_->withState([&](const Lifecycle::State& state) { return self.isAdmitted(state); })) co_return;
    // An empty result means the lock was not obtained, and the recording is then dropped without a
    // message.
    std::shared_ptr<void> held = co_await self.gate_->exclusive(within, clock);
    if (!held) co_return;
    // Capturing by reference works because this coroutine stays suspended until `done` is resumed;
    // the detached task gets its own copies.
    auto start = [&](Continuation<void> done) {
        detach(recordShownDetached(self, verdict, entry, listingCutShown, worktree, std::move(done)),
               ThreadPool::shared());
    };
    co_await withContinuation<void>(std::move(start));
    // The lock is let go only after the recording has finished, not when the task was started.
    held.reset();
}

GuardActionOutcome RepoVerdictCache::trustShown(const RepoVerdict& verdict, const std::optional<ShownFile::ID>& rootID,
                                                const std::optional<ShownFile::ID>& targetID, Lifecycle& activation,
                                                std::int64_t generation, const TrustCheck& check) const {
    // This first value is what the caller gets when the activation's generation has moved on and
    // the inner part does not run.
    GuardActionOutcome outcome = GuardActionOutcome::failed(GuardActionFailure::expired);
    // Always the activation's lock first, then the cache's.
    activation.withState([&](const Lifecycle::State& active) {
        if (active.generation != generation) return false;
        lifecycle_->withState([&](const Lifecycle::State& state) {
            outcome = trustShownLocked(state, verdict, rootID, targetID, check);
            return true;
        });
        return true;
    });
    return outcome;
}

// Trusts exactly the verdict that was shown. The folder, the handle and the stored record all have
// to be the ones from that moment, and each mismatch gives its own failure. Both locks are held by
// `trustShown`.
GuardActionOutcome RepoVerdictCache::trustShownLocked(const Lifecycle::State& state, const RepoVerdict& verdict,
                                                      const std::optional<ShownFile::ID>& rootID,
                                                      const std::optional<ShownFile::ID>& targetID,
                                                      const TrustCheck& check) const {
    using Failure = GuardActionFailure;
    if (!isAdmitted(state)) return GuardActionOutcome::failed(Failure::expired);
    // Two identities are compared: that of the root path itself and that of the folder it leads
    // to. The pair notices a link pointed elsewhere as well as a folder replaced behind the same
    // link. A missing identity counts as changed.
    const auto sameFolder = [&] {
        const auto root = rootIdentity(verdict.root);
        if (!rootID || !root || !(*root == *rootID)) return false;
        const auto folder = folderIdentity(verdict.root);
        return targetID && folder && *folder == *targetID;
    };
    if (!sameFolder()) return GuardActionOutcome::failed(Failure::changed);
    const auto key = key_ ? key_() : std::nullopt;
    const auto root = canonical(verdict.root);
    if (!key || !root) return GuardActionOutcome::failed(Failure::storageUnavailable);
    std::error_code ignored;
    std::filesystem::remove(legacyFileURL(verdict.root), ignored);
    auto current = load(*root);
    if (!current) return GuardActionOutcome::failed(Failure::storageUnavailable);
    // A scan may have replaced the record after the verdict was shown; trust must not pass to
    // something the user has not seen.
    if (!(current->verdict == verdict)) return GuardActionOutcome::failed(Failure::changed);
    // Without a check callback this step passes. Any other result than done goes back to the
    // caller unchanged, with nothing written.
    GuardActionOutcome checked = check ? check(*current) : GuardActionOutcome::done();
    if (!checked.isDone()) return checked;
    // The folder may have been replaced while the check ran.
    if (!sameFolder()) return GuardActionOutcome::failed(Failure::changed);
    current->allowedFingerprint = verdict.fingerprint;
    copySummary(*current, RepoRiskSummary::storedVerdict(verdict));
    current->awaitingAllowedVerdict.reset();
    current->shown.reset();
    current->shownWorktree.reset();
    // As in `recordTrust`, the markers wait until the record is safely written.
    if (!writeRecord(*current, *key)) return GuardActionOutcome::failed(Failure::storageUnavailable);
    setMarker(gitHeldFolder, verdict.root, false);
    setMarker(gitAllowedFolder, verdict.root, true);
    return GuardActionOutcome::trusted();
}

// Works out which summary was actually shown and adds it to the record, so that `wasShown` and
// `escalationShown` can find it. If no case below fits, nothing is written.
void RepoVerdictCache::recordShownLocked(const Lifecycle::State& state, const RepoVerdict& verdict,
                                         const std::optional<Entry>& expected, bool listingCutShown,
                                         const std::optional<std::string>& worktree) const {
    if (!isAdmitted(state)) return;
    const auto key = key_ ? key_() : std::nullopt;
    if (!key) return;
    const auto root = canonical(verdict.root);
    if (!root) return;
    auto current = load(*root);
    if (!current) return;
    std::optional<RepoRiskSummary> summary;
    // The stored verdict's rise above the accepted risks; empty if the record is not trusted for
    // its own fingerprint.
    const auto trustedRise = [&]() -> std::optional<RepoRiskSummary> {
        if (!current->allowedFingerprint || *current->allowedFingerprint != current->verdict.fingerprint) {
            return std::nullopt;
        }
        const auto allowed = current->allowedSummary();
        if (!allowed) return std::nullopt;
        return RepoRiskSummary::storedVerdict(current->verdict).escalation(*allowed);
    };
    if (!expected) {
        // The cached verdict carries no evidence, so the given one is stripped before the two are
        // compared.
        if (current->verdict == stripEvidence(verdict)) {
            // An untrusted repository has no baseline to rise above. For a background scan with a
            // cut listing the whole summary is therefore what was shown.
            if (listingCutShown && !current->allowedFingerprint && current->pass == Pass::background &&
                verdict.hasListingCut()) {
                summary = RepoRiskSummary::storedVerdict(current->verdict);
            } else {
                summary = trustedRise();
            }
        } else if (current->verdict.fingerprint == verdict.fingerprint &&
                   current->verdict.rulesVersion == verdict.rulesVersion &&
                   current->verdict.knowledgeEpoch == verdict.knowledgeEpoch &&
                   current->verdict.riskSummary == verdict.riskSummary) {
            // The verdicts differ in detail, such as the scan time, but version and risk summary
            // agree, so the stored rise is still the one that was shown.
            summary = trustedRise();
        }
    } else {
        // The caller judged a new verdict against a trusted entry. Its rise is recorded only if
        // that baseline still holds and the record has not changed.
        const auto baseline = trustedBaseline(expected);
        if (baselineHolds(verdict, expected, baseline) && *current == *expected) {
            if (const auto allowed = current->allowedSummary()) {
                // Measured from the given verdict and not the stored one, because the given one is
                // what was shown and it may not be in the cache.
                summary = RepoRiskSummary::storedVerdict(verdict).escalation(*allowed);
            }
        }
    }
    if (!summary) return;
    // The list belongs to one work tree, so naming another starts a new list. Without a name the
    // list stays.
    if (worktree && current->shownWorktree != worktree) current->shown.reset();
    current->shownWorktree = worktree;
    if (!current->shown) current->shown.emplace();
    // Adding a summary only once keeps the list free of duplicates, which `Entry::operator==`
    // needs.
    if (std::find(current->shown->begin(), current->shown->end(), *summary) == current->shown->end()) {
        current->shown->push_back(*summary);
    }
    writeRecord(*current, *key);
}

// A text that changes when the record file is replaced or rewritten, so a caller can notice that
// without the key. Empty means the root cannot be resolved, "-" that the file has no status.
// Nanoseconds are not padded, so stamps are fit for equality only, not for ordering.
std::optional<std::string> RepoVerdictCache::cacheFileStamp(const FileURL& root) const {
    const auto path = canonical(root);
    if (!path) return std::nullopt;
    struct stat status {};
    if (::lstat(fileURL(*path).c_str(), &status) != 0) return std::string("-");
    return std::to_string(static_cast<std::uint64_t>(status.st_dev)) + ":" + std::to_string(status.st_ino) + ":" +
           std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec);
}

// Adds size and modification time where the identity came without content, taken from the entry
// itself without following a link. A change to the root entry then counts as a change of identity.
std::optional<ShownFile::ID> RepoVerdictCache::rootIdentity(const FileURL& root) {
    const std::string path = root.path();
    auto id = ShownFile::ID::of(path);
    if (!id || id->content) return id;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    id->content = ShownFile::ID::Content{.size = static_cast<std::int64_t>(st.st_size),
                                         .sec = static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                         .nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    return id;
}

// Follows links to the folder behind the root and takes only device and inode, so edits inside the
// folder do not change it. Anything that is not a folder has no identity.
std::optional<ShownFile::ID> RepoVerdictCache::folderIdentity(const FileURL& folder) {
    struct stat status {};
    if (::stat(folder.path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    ShownFile::ID id;
    id.device = static_cast<std::uint64_t>(status.st_dev);
    id.inode = status.st_ino;
    return id;
}

}  // namespace tarnu
