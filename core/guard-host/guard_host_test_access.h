/*
 * Opens a guard host's private fields to test code. The accessors return references to the fields
 * themselves, so a write through one changes the live host directly and runs none of the host's
 * own methods. Three setters hand a whole collection to the host's setter of the same name
 * instead, and two helpers build a record here and store it. The test fixture creates this struct
 * inside a call isolated to the host, and reads and writes belong there.
 */
#pragma once
// The guard host's stored state, for its tests and benchmarks only (the host
// names this struct as a friend).
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/guard-host/guard_host.h"

namespace tarnu {

struct GuardHostTestAccess {
    // A plain reference that keeps nothing alive, so the host must outlive this struct.
    GuardHost& h;
    // Bind the result with `auto&` to change the host; plain `auto` makes a copy, and writes to
    // that copy are lost.
    auto& digest() { return h.digest_; }
    auto& externalInDigest() { return h.externalInDigest_; }
    auto& communityInDigest() { return h.communityInDigest_; }
    auto& droppedCommunity() { return h.droppedCommunity_; }
    auto& omittedHolds() { return h.omittedHolds_; }
    auto& agingWake() { return h.agingWake_; }
    auto& agingServed() { return h.agingServed_; }
    auto& shownUnhandled() { return h.shownUnhandled_; }
    auto& noticeProvenance() { return h.noticeProvenance_; }
    auto& repoNoticeRetirement() { return h.repoNoticeRetirement_; }
    auto& checkupListed() { return h.checkupListed_; }
    auto& checkupHeld() { return h.checkupHeld_; }
    auto& restoredCheckupIDs() { return h.restoredCheckupIDs_; }
    auto& restoredActionIDs() { return h.restoredActionIDs_; }
    auto& heldEpoch() { return h.heldEpoch_; }
    auto& listedEpoch() { return h.listedEpoch_; }
    auto& unlistedCheckup() { return h.unlistedCheckup_; }
    auto& hostRemoved() { return h.hostRemoved_; }
    auto& dismissed() { return h.dismissed_; }
    auto& carriedDismissals() { return h.carriedDismissals_; }
    auto& presentedVersions() { return h.presentedVersions_; }
    auto& presentedExternal() { return h.presentedExternal_; }
    auto& handled() { return h.handled_; }
    auto& tagsSaved() { return h.tagsSaved_; }
    auto& resetAt() { return h.resetAt_; }
    auto& foundHeld() { return h.foundHeld_; }
    auto& uniqueContent() { return h.uniqueContent_; }
    auto& savedState() { return h.savedState_; }
    auto& savedRows() { return h.savedRows_; }
    auto& halted() { return h.halted_; }
    auto& settings() { return h.settings_; }
    auto& launchSettings() { return h.launchSettings_; }
    auto& states() { return h.states_; }
    auto& guards() { return h.guards_; }
    auto& packInstances() { return h.packInstances_; }
    auto& checking() { return h.checking_; }
    auto& releasedThisRun() { return h.releasedThisRun_; }
    auto& released() { return h.released_; }
    auto& offEpoch() { return h.offEpoch_; }
    auto& tagKey() { return h.tagKey_; }
    auto& communityLane() { return h.communityLane_; }
    auto& heldPasteBudget() { return h.heldPasteBudget_; }
    auto& budget() { return h.budget_; }
    // Takes the collection by value and moves it on, so a caller's own copy stays intact unless
    // moved in.
    void setOmittedHolds(std::unordered_map<Uuid, OmittedHold> holds) { h.setOmittedHolds(std::move(holds)); }
    void setExternalInDigest(std::unordered_set<Uuid> ids) { h.setExternalInDigest(std::move(ids)); }
    void setCommunityInDigest(std::unordered_map<Uuid, PackKey> map) { h.setCommunityInDigest(std::move(map)); }
    // Overwrites whatever check was recorded; no guard is asked to do anything.
    void setChecking(GuardID id, Uuid call) { h.checking_ = GuardHost::Checking{std::move(id), call}; }
    // Inserts the entry or replaces the one under this id. Guard id and number are fixed, so only
    // the instant varies between tests.
    void listedAt(const Uuid& id, Date at) { h.listedEpoch_[id] = GuardHost::ListedEpoch{GuardID::seeds(), 1, at}; }
};

}  // namespace tarnu
