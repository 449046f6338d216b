/*
 * Checks, budgets, writes and reads the record of a release that a project downloads from. Both
 * JSON readers go through one decode template and then through make(), so a decoded record meets
 * the same text rules as one built directly. Texts are refused rather than repaired. Equality and
 * the hash both use NFC forms and have to stay in step.
 */
#include "core/repo-state/repo_release_source.h"

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"
#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"

namespace tarnu {
namespace {

// The limit counts characters, not bytes, so 100 two-byte characters still pass. Cleaning serves
// only as a test: a text that it would change is rejected, and the cleaned form is thrown away.
bool validPart(const std::string& text) {
    if (text.empty()) return false;
    if (unicode::characterCount(text) > Characters(RepoReleaseSource::maxPartLength)) return false;
    return SafeText::clean(text, SafeText::noLimit) == text;
}

template <typename Json>
bool readFlag(const Json& json, const char* key) {
    // The type is tested before get<bool>(), which would throw on null or a text; those read as
    // false instead.
    const Json* value = json_coding::optional(json, key);
    return value && value->is_boolean() && value->template get<bool>();
}

// One template serves both JSON types, so the ordered and the plain reader cannot drift apart.
template <typename Json>
RepoReleaseSource decode(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    std::string owner = readString(required(json, "owner"));
    std::string repo = readString(required(json, "repo"));
    std::string tag = readString(required(json, "tag"));
    auto release = RepoReleaseSource::make(std::move(owner), std::move(repo), std::move(tag), readFlag(json, "pinned"),
                                           readFlag(json, "sameOwner"), readFlag(json, "installs"));
    if (!release) corruptedValue(json, "release");
    return *release;
}

}  // namespace

std::optional<RepoReleaseSource> RepoReleaseSource::make(std::string owner, std::string repo, std::string tag,
                                                         bool pinned, bool sameOwner, bool installs) {
    // All three texts are checked before one of them is moved into the record.
    if (!validPart(owner) || !validPart(repo) || !validPart(tag)) return std::nullopt;
    return RepoReleaseSource{.owner = std::move(owner),
                             .repo = std::move(repo),
                             .tag = std::move(tag),
                             .pinned = pinned,
                             .sameOwner = sameOwner,
                             .installs = installs};
}

std::optional<RepoReleaseSource> RepoReleaseSource::within(Bytes& budget) const {
    // The cost is in bytes although make() limits characters: a tag of 100 two-byte characters
    // costs 200. A cost equal to the budget still fits and leaves 0.
    const Bytes cost(static_cast<std::int64_t>(owner.size() + repo.size() + tag.size()));
    if (cost > budget) return std::nullopt;
    // Lowered only after the check, so a release that does not fit leaves the budget for whatever
    // comes next.
    budget -= cost;
    return *this;
}

OrderedJson RepoReleaseSource::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["owner"] = owner;
    out["repo"] = repo;
    out["tag"] = tag;
    out["pinned"] = pinned;
    out["sameOwner"] = sameOwner;
    out["installs"] = installs;
    return out;
}

RepoReleaseSource RepoReleaseSource::fromJson(const OrderedJson& json) { return decode(json); }
RepoReleaseSource RepoReleaseSource::fromJson(const nlohmann::json& json) { return decode(json); }

bool RepoReleaseSource::operator==(const RepoReleaseSource& o) const {
    const auto same = [](const std::string& a, const std::string& b) {
        // Identical bytes settle the question without normalising; only differing texts pay for
        // the NFC forms.
        return a == b || unicode::nfc(a) == unicode::nfc(b);
    };
    return same(owner, o.owner) && same(repo, o.repo) && same(tag, o.tag) && pinned == o.pinned &&
           sameOwner == o.sameOwner && installs == o.installs;
}

}  // namespace tarnu

// Hashing the raw bytes would give different input for records that compare equal, such as a
// composed and a decomposed "é", and would break lookups in hashed containers.
std::size_t std::hash<tarnu::RepoReleaseSource>::operator()(const tarnu::RepoReleaseSource& r) const {
    using tarnu::unicode::nfc;
    return tarnu::HashMix()
        .of(nfc(r.owner))
        .of(nfc(r.repo))
        .of(nfc(r.tag))
        .of(r.pinned)
        .of(r.sameOwner)
        .of(r.installs)
        .value();
}
