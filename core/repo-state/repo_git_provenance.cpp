/*
 * Builds, shrinks, reads and writes the git origin of a dependency under a shared byte budget.
 * Text passes through `nonEmptyText`, which cleans it and charges its bytes, and the `make`
 * functions start from the full record budget while the `bounded` functions spend a budget the
 * caller keeps running. A `bounded` function works on a local copy of that budget and writes it
 * back only once its essential text fits. JSON reading ends in the same `make` functions, so
 * parsed values meet the same limits. Equality and hashing both treat free text by its NFC form
 * and have to change together.
 */
#include "core/repo-state/repo_git_provenance.h"

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"
#include "core/base/unicode.h"
#include "core/repo-state/repo_finding_evidence.h"
#include "core/repo-state/repo_json.h"

namespace tarnu {
namespace {

constexpr Characters maxTextCharacters(4096);

Bytes bytesOf(std::string_view text) { return Bytes(static_cast<std::int64_t>(text.size())); }

// The cleaned text when it is not empty and fits; the budget is lowered by
// it. Absent, with the budget unchanged, otherwise.
std::optional<std::string> nonEmptyText(std::string_view text, Bytes& budget) {
    // `boundedText` accepts an empty text at no cost, so emptiness has to be tested here, after
    // cleaning: a value of spaces alone only becomes empty then.
    Bytes left = budget;
    auto cleaned = RepoFindingEvidence::boundedText(std::string(text), maxTextCharacters, left);
    if (!cleaned || cleaned->empty()) return std::nullopt;
    budget = left;
    return cleaned;
}

// Equal bytes skip the normalisation; otherwise the NFC forms decide.
bool canonicallyEqual(const std::string& a, const std::string& b) { return a == b || unicode::nfc(a) == unicode::nfc(b); }

// Hashing the NFC form keeps the hash in step with `canonicallyEqual`; hashing the raw bytes would
// give equal records different hashes.
std::size_t textHash(const std::string& text) { return std::hash<std::string>{}(unicode::nfc(text)); }

template <typename T>
std::optional<T> lenient(const nlohmann::json& json, const char* key) {
    return json_coding::readLenient(json, key, [](const nlohmann::json& v) { return T::fromJson(v); });
}

}  // namespace

std::string_view RepoGitSelector::toString(Kind kind) {
    switch (kind) {
        case Kind::rev: return "rev";
        case Kind::tag: return "tag";
        case Kind::branch: return "branch";
    }
    // Reached only for a value outside the three enumerators.
    return "rev";
}

std::optional<RepoGitSelector::Kind> RepoGitSelector::parseKind(std::string_view raw) {
    // Searching through `toString` keeps reading and writing on one set of names. The match is
    // exact, so "Tag" is not a kind.
    for (Kind kind : {Kind::rev, Kind::tag, Kind::branch})
        if (toString(kind) == raw) return kind;
    return std::nullopt;
}

std::optional<RepoGitSelector> RepoGitSelector::make(Kind kind, std::string_view value) {
    // The kind's name is paid for first, so the value may take 4096 - 6 = 4090 bytes for a branch
    // and 4096 - 3 = 4093 for a rev or tag.
    Bytes budget = Bytes(RepoFindingEvidence::byteBudget) - bytesOf(toString(kind));
    auto cleaned = nonEmptyText(value, budget);
    if (!cleaned) return std::nullopt;
    return RepoGitSelector{.kind = kind, .value = std::move(*cleaned)};
}

std::optional<RepoGitSelector> RepoGitSelector::bounded(Bytes& budget) const {
    Bytes left = budget - bytesOf(toString(kind));
    // The value cannot be empty, so at least one byte must remain. With kind rev, a budget of 3
    // leaves 0 and is refused, while 4 leaves room for a one-byte value.
    if (left < Bytes(1)) return std::nullopt;
    auto cleaned = nonEmptyText(value, left);
    if (!cleaned) return std::nullopt;
    budget = left;
    return make(kind, *cleaned);
}

OrderedJson RepoGitSelector::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["kind"] = std::string(toString(kind));
    out["value"] = value;
    return out;
}

RepoGitSelector RepoGitSelector::fromJson(const nlohmann::json& json) {
    using namespace json_coding;
    requireObject(json);
    const auto& kindValue = required(json, "kind");
    const std::string kindText = readString(kindValue);
    // Both strings are read before the kind is checked, so a missing value is reported ahead of an
    // unknown kind.
    const std::string value = readString(required(json, "value"));
    const auto kind = parseKind(kindText);
    // This call must not return, because `*kind` is read just after it.
    if (!kind) corruptedValue(kindValue, "unknown repo selector kind " + kindValue.dump());
    auto selector = make(*kind, value);
    if (!selector) repo_json::corruptedAt(json, "", "Empty repo selector");
    return *selector;
}

bool RepoGitSelector::operator==(const RepoGitSelector& other) const {
    return kind == other.kind && canonicallyEqual(value, other.value);
}

std::optional<RepoResolvedCommit> RepoResolvedCommit::make(std::string_view raw) {
    // Only the two lengths pass, counted in bytes. Upper-case digits are refused below instead of
    // being lowered, so a commit has one spelling and can be compared byte by byte.
    if (raw.size() != 40 && raw.size() != 64) return std::nullopt;
    for (char c : raw)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return RepoResolvedCommit{.rawValue = std::string(raw)};
}

RepoResolvedCommit RepoResolvedCommit::fromJson(const nlohmann::json& json) {
    auto commit = make(json_coding::readString(json));
    if (!commit) repo_json::corruptedAt(json, "", "Expected 40 or 64 lowercase ASCII hex digits");
    return *commit;
}

std::optional<RepoGitProvenance> RepoGitProvenance::make(std::string_view repository,
                                                         std::optional<RepoSourceLocation> manifest,
                                                         std::optional<RepoGitSelector> selector,
                                                         std::optional<RepoSourceLocation> lockfile,
                                                         std::optional<RepoResolvedCommit> resolvedCommit) {
    // The commit has a fixed size and is reserved before anything else. With 64 digits the
    // repository may take 4096 - 64 = 4032 bytes; one more makes the whole provenance absent, and
    // the commit is not given up to make room.
    Bytes budget = Bytes(RepoFindingEvidence::byteBudget) -
                   (resolvedCommit ? bytesOf(resolvedCommit->rawValue) : Bytes(0));
    auto cleaned = nonEmptyText(repository, budget);
    if (!cleaned) return std::nullopt;
    RepoGitProvenance out{.repository = std::move(*cleaned), .resolvedCommit = std::move(resolvedCommit)};
    // These three draw on one budget, so their order decides which is lost when space runs short:
    // the manifest has the first claim and the selector the last. The parameter list has another
    // order.
    if (manifest) out.manifest = manifest->within(budget);
    if (lockfile) out.lockfile = lockfile->within(budget);
    if (selector) out.selector = selector->bounded(budget);
    return out;
}

std::optional<RepoGitProvenance> RepoGitProvenance::bounded(Bytes& budget) const {
    Bytes left = budget;
    std::optional<RepoResolvedCommit> commit;
    // The comparison is strict because the repository needs at least one byte. With a 40-digit
    // commit, a budget of 40 drops the commit and can still keep the repository; a budget of 41
    // keeps the commit and leaves 1 byte, so a longer repository makes the copy absent.
    if (resolvedCommit && bytesOf(resolvedCommit->rawValue) < left) {
        commit = resolvedCommit;
        left -= bytesOf(commit->rawValue);
    }
    auto cleaned = nonEmptyText(repository, left);
    if (!cleaned) return std::nullopt;
    // The copies are made in separate statements because C++ does not fix the order in which call
    // arguments are evaluated, and each one lowers `left` for the next.
    std::optional<RepoSourceLocation> keptManifest = manifest ? manifest->within(left) : std::nullopt;
    std::optional<RepoSourceLocation> keptLockfile = lockfile ? lockfile->within(left) : std::nullopt;
    std::optional<RepoGitSelector> keptSelector = selector ? selector->bounded(left) : std::nullopt;
    // The caller's budget changes only here, after the early return for a repository that does not
    // fit.
    budget = left;
    return make(*cleaned, std::move(keptManifest), std::move(keptSelector), std::move(keptLockfile),
                std::move(commit));
}

OrderedJson RepoGitProvenance::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["repository"] = repository;
    if (manifest) out["manifest"] = manifest->toJson();
    if (selector) out["selector"] = selector->toJson();
    if (lockfile) out["lockfile"] = lockfile->toJson();
    if (resolvedCommit) out["resolvedCommit"] = resolvedCommit->toJson();
    return out;
}

RepoGitProvenance RepoGitProvenance::fromJson(const nlohmann::json& json) {
    using namespace json_coding;
    requireObject(json);
    const std::string repository = readString(required(json, "repository"));
    // An optional part that fails to read reaches `make` as absent and so takes nothing from the
    // budget. The repository was read strictly above.
    auto provenance = make(repository, lenient<RepoSourceLocation>(json, "manifest"),
                           lenient<RepoGitSelector>(json, "selector"), lenient<RepoSourceLocation>(json, "lockfile"),
                           lenient<RepoResolvedCommit>(json, "resolvedCommit"));
    // Also reached when the repository is too long for the budget, not only when it cleans to
    // nothing.
    if (!provenance) repo_json::corruptedAt(json, "", "Empty repo reference");
    return *provenance;
}

bool RepoGitProvenance::operator==(const RepoGitProvenance& other) const {
    return canonicallyEqual(repository, other.repository) && manifest == other.manifest &&
           selector == other.selector && lockfile == other.lockfile && resolvedCommit == other.resolvedCommit;
}

}  // namespace tarnu

namespace {

template <typename T>
void mixOptional(tarnu::HashMix& mix, const std::optional<T>& value) {
    // The presence flag goes in first, so an absent part still leaves its mark on the hash and
    // shifts nothing silently.
    mix.of(value.has_value());
    if (value) mix.of(*value);
}

}  // namespace

std::size_t std::hash<tarnu::RepoGitSelector>::operator()(const tarnu::RepoGitSelector& s) const {
    tarnu::HashMix mix;
    // `textHash` has already hashed the value, so the result is added as it is; the kind goes in
    // as a number.
    mix.of(static_cast<int>(s.kind)).add(tarnu::textHash(s.value));
    return mix.value();
}

std::size_t std::hash<tarnu::RepoGitProvenance>::operator()(const tarnu::RepoGitProvenance& p) const {
    tarnu::HashMix mix;
    // The repository goes through `textHash` to agree with `operator==`, which compares it by
    // canonical equivalence.
    mix.add(tarnu::textHash(p.repository));
    mixOptional(mix, p.manifest);
    mixOptional(mix, p.selector);
    mixOptional(mix, p.lockfile);
    mixOptional(mix, p.resolvedCommit);
    return mix.value();
}
