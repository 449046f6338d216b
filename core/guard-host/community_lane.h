#pragma once
// Admission of community notices (the notices of packs): in any week at
// most one is presented, at most one a pack, and only for a trusted pack and
// a notice that does not rest on an uncorroborated AI judgement; the rest go
// to the digest. The lane remembers what it presented and lives in the
// user-defaults store, apart from the host state, its instants written as
// seconds since 2001.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/json_coding.h"
#include "core/findings/pack_identity.h"
#include "core/foundation/ordered_document.h"
#include "platform/defaults.h"

namespace tarnu {

class CommunityLane {
public:
    static constexpr std::int64_t maxTotalPerWeek = 1;
    static constexpr std::int64_t maxPerPackPerWeek = 1;

    struct Card {
        std::optional<PackKey> key;  // absent for the card of a closed lane
        Date at;
        bool operator==(const Card&) const = default;
    };

    enum class Reason { untrusted, uncorroborated, totalWeek, packWeek };

    struct Decision {
        // Absent for `present`.
        std::optional<Reason> digest;
        static Decision present() { return {}; }
        static Decision toDigest(Reason reason) { return {reason}; }
        bool presents() const { return !digest; }
        bool operator==(const Decision&) const = default;
    };

    CommunityLane() = default;
    // Refuses every community notice for a week from `now`.
    static CommunityLane closed(Date now);

    // Trust first, then liveness, both without touching the lane; then
    // future cards are brought to `now`, cards a week old or older leave,
    // and the weekly total and pack share decide.
    Decision admit(const PackKey& key, bool trusted, bool live, Date now);

    const std::vector<Card>& cards() const { return cards_; }
    std::int64_t maxTotal() const { return maxTotal_; }
    std::int64_t maxPerPack() const { return maxPerPack_; }

    // {"cards": [{"key": {...}, "at": n}]}; a keyless card has no "key".
    // The limits are never written.
    OrderedJson toJson(const DateCoding& dates) const;
    // "cards" required, each card's "at" required, "key" optional.
    static CommunityLane fromJson(const nlohmann::json& json, const DateCoding& dates);

    bool operator==(const CommunityLane&) const = default;

private:
    std::vector<Card> cards_{};
    std::int64_t maxTotal_ = maxTotalPerWeek;
    std::int64_t maxPerPack_ = maxPerPackPerWeek;
};

std::string_view toString(CommunityLane::Reason reason);

class CommunityLaneStore {
public:
    virtual ~CommunityLaneStore() = default;
    virtual CommunityLane load(Date now) = 0;
    virtual void save(const CommunityLane& lane) = 0;
};

// The lane as a data value under "tarnu.communityLane.v1". Nothing stored is
// an open lane; anything that does not read as a lane of at most one card
// shuts the lane for a week from the loading instant and is written back.
class UserDefaultsCommunityLaneStore final : public CommunityLaneStore {
public:
    static constexpr std::string_view key = "tarnu.communityLane.v1";

    explicit UserDefaultsCommunityLaneStore(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {}

    CommunityLane load(Date now) override;
    void save(const CommunityLane& lane) override;

private:
    std::shared_ptr<UserDefaults> defaults_;
};

class MemoryCommunityLaneStore final : public CommunityLaneStore {
public:
    // The saved lane, else an open one; the instant is not used.
    CommunityLane load(Date now) override;
    void save(const CommunityLane& lane) override;

private:
    std::mutex lock_;
    std::optional<CommunityLane> lane_;
};

}  // namespace tarnu

// By case position.
template <>
struct std::hash<tarnu::CommunityLane::Reason> {
    std::size_t operator()(tarnu::CommunityLane::Reason r) const noexcept {
        return std::hash<std::size_t>{}(static_cast<std::size_t>(r));
    }
};
