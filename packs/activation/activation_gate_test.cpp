/*
 * Exercises the gate through its public methods. Each test builds its own gate, so no lease or
 * denial carries over to the next. The usual path is to mint an id, wrap it in an activation,
 * admit that, then change the gate and ask whether isLive and admit still accept it. The last test
 * runs the same calls from several threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "packs/activation/activation_gate.h"

namespace tarnu {
namespace {

// Every result is dereferenced unchecked, so the names passed must be ones the factories accept.
PackKey key(const char* pack = "com.example.pack", const char* catalog = "linked") {
    return *PackKey::make(*CatalogID::make(catalog), *PackID::make(pack));
}

// The gate compares digests as plain strings, so a repeated letter is enough to tell two contents
// apart.
const std::string d1(64, 'a');

// The digest is whatever the caller passes, not one computed from the manifest, so a test can
// choose which digest the gate sees.
ValidatedPack validatedPack(const std::string& digest) {
    const std::string manifest = R"({"apiVersion": 2, "id": "tarnu.known-bad", "version": "1.0.0",
        "minCoreVersion": "1.0.0", "catalogVersion": 2, "license": "MIT", "files": [], "rules": [],
        "maxRisk": "low", "strings": []})";
    return ValidatedPack{.manifest = PackManifest::decode(manifest, PackLimits::standard()),
                         .digest = digest,
                         .contributions = {},
                         .strings = {},
                         .derivedRegex = {},
                         .detector = std::nullopt,
                         .sealed = std::nullopt,
                         .querySQL = {},
                         .baseline = {}};
}
const std::string d2(64, 'b');

PackActivation activation(const PackKey& pack, const std::string& digest, Uuid id, std::uint64_t generation = 3) {
    return PackActivation{.pack = pack, .digest = digest, .consentGeneration = generation, .id = id};
}

TEST(ActivationGate, MintingIsIdempotentForOneDigestAndTier) {
    ActivationGate gate;
    const auto k = key();
    const auto first = gate.mint(k, d1, TrustTier::untrusted);
    ASSERT_TRUE(first);
    EXPECT_EQ(gate.mint(k, d1, TrustTier::untrusted), first);
    const auto a = activation(k, d1, *first);
    ASSERT_TRUE(gate.admit(a));
    // Minting after admission must not disturb the pack: the same digest and tier return early,
    // before replace could take the id out of service.
    EXPECT_EQ(gate.mint(k, d1, TrustTier::untrusted), first);
    EXPECT_TRUE(gate.isLive(a));
    // No tier asked: the lease keeps its own.
    EXPECT_EQ(gate.mint(k, d1), first);
    EXPECT_EQ(gate.current(k)->tier, TrustTier::untrusted);
    EXPECT_TRUE(gate.isLive(a));
}

TEST(ActivationGate, TierGivenInPlaceOnlyBeforeAdmission) {
    ActivationGate gate;
    const auto k = key();
    const auto tierless = gate.mint(k, d1);
    ASSERT_TRUE(tierless);
    EXPECT_EQ(gate.current(k)->tier, std::nullopt);
    // Nothing has admitted the lease yet, so the tier is written into it and the id stays the
    // same.
    EXPECT_EQ(gate.mint(k, d1, TrustTier::trusted), tierless);
    EXPECT_EQ(gate.current(k)->tier, TrustTier::trusted);

    const auto other = key("com.example.other");
    const auto admittedID = gate.mint(other, d1);
    const auto a = activation(other, d1, *admittedID);
    ASSERT_TRUE(gate.admit(a));
    // The same call after admission goes the other way: the lease has no tier to match, so a new
    // id replaces it.
    const auto renewed = gate.mint(other, d1, TrustTier::trusted);
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed, admittedID);
    EXPECT_FALSE(gate.isLive(a));
    // A runtime cannot bring the old activation back, because its id is no longer the current one.
    EXPECT_FALSE(gate.admit(a));
}

TEST(ActivationGate, AnotherTierOrDigestReplacesTheLease) {
    ActivationGate gate;
    const auto k = key();
    const auto first = *gate.mint(k, d1, TrustTier::trusted);
    const auto a = activation(k, d1, first);
    ASSERT_TRUE(gate.admit(a));
    // Only the tier differs from the first lease, and further down only the digest differs from
    // the second; either change alone must be enough to replace it.
    const auto second = *gate.mint(k, d1, TrustTier::untrusted);
    EXPECT_NE(second, first);
    EXPECT_FALSE(gate.isLive(a));

    const auto b = activation(k, d1, second);
    ASSERT_TRUE(gate.admit(b));
    const auto third = *gate.mint(k, d2, TrustTier::untrusted);
    EXPECT_NE(third, second);
    EXPECT_FALSE(gate.isLive(b));
    EXPECT_EQ(gate.current(k), (ActivationGate::Lease{third, d2, TrustTier::untrusted}));
}

TEST(ActivationGate, RenewAlwaysGivesANewTierlessLease) {
    ActivationGate gate;
    const auto k = key();
    const auto first = *gate.mint(k, d1, TrustTier::trusted);
    const auto a = activation(k, d1, first);
    ASSERT_TRUE(gate.admit(a));
    // Asks for the very digest the live lease holds, which mint would have answered with the old
    // id.
    const auto renewed = gate.renew(k, d1);
    ASSERT_TRUE(renewed);
    EXPECT_NE(*renewed, first);
    EXPECT_EQ(gate.current(k)->tier, std::nullopt);
    EXPECT_FALSE(gate.isLive(a));
    // A pack never leased gets one too.
    EXPECT_TRUE(gate.renew(key("com.example.fresh"), d2));
}

TEST(ActivationGate, RevokeOfAnotherDigestOnlyDenies) {
    ActivationGate gate;
    const auto k = key();
    const auto id = *gate.mint(k, d1);
    const auto a = activation(k, d1, id);
    ASSERT_TRUE(gate.admit(a));
    // The lease is for d1, so denying d2 must leave it running.
    gate.revoke(k, d2);
    EXPECT_TRUE(gate.isLive(a));
    EXPECT_TRUE(gate.isDenied(k, d2));
    // A refused mint returns before touching the entry, which is why the lease for d1 is still
    // current on the next line.
    EXPECT_EQ(gate.mint(k, d2), std::nullopt);
    EXPECT_EQ(gate.current(k)->id, id);

    gate.revoke(k, d1);
    EXPECT_FALSE(gate.isLive(a));
    EXPECT_EQ(gate.current(k), std::nullopt);
    EXPECT_EQ(gate.mint(k, d1), std::nullopt);
    // Renewal gives no way around a denial: once d1 is revoked, mint and renew both answer absent.
    EXPECT_EQ(gate.renew(k, d1), std::nullopt);
}

TEST(ActivationGate, DenyLeavesAStaleLease) {
    ActivationGate gate;
    const auto k = key();
    const auto id = *gate.mint(k, d1);
    const auto a = activation(k, d1, id);
    ASSERT_TRUE(gate.admit(a));
    // Unlike revoke, deny keeps the entry, so current still reports the lease while isLive and
    // admit turn it down.
    gate.deny(k, std::vector<std::string>{d1});
    EXPECT_EQ(gate.current(k)->id, id);
    EXPECT_FALSE(gate.isLive(a));
    EXPECT_FALSE(gate.admit(a));
    // Renewing a denied digest is what finally clears the stale entry away.
    EXPECT_EQ(gate.renew(k, d1), std::nullopt);
    EXPECT_EQ(gate.current(k), std::nullopt);
    // Another, undenied digest leases again.
    EXPECT_TRUE(gate.mint(k, d2));
}

TEST(ActivationGate, AdmissionMatchesPackIdAndDigestOnly) {
    ActivationGate gate;
    const auto k = key();
    const auto id = *gate.mint(k, d1);
    EXPECT_FALSE(gate.isLive(activation(k, d1, id)));  // not admitted yet
    // Each of these attempts gets one field wrong, first the digest, then the pack, then the id,
    // and must be refused on that field alone.
    EXPECT_FALSE(gate.admit(activation(k, d2, id)));
    EXPECT_FALSE(gate.admit(activation(key("com.example.other"), d1, id)));
    Uuid foreign = id;
    // One flipped bit makes an id the gate did not hand out.
    foreign.bytes[0] ^= 1;
    EXPECT_FALSE(gate.admit(activation(k, d1, foreign)));
    // The consent generation plays no part.
    EXPECT_TRUE(gate.admit(activation(k, d1, id, 99)));
    // Admitted with generation 99 and asked with 0: the in-service set holds bare ids, so the two
    // count as the same activation.
    EXPECT_TRUE(gate.isLive(activation(k, d1, id, 0)));
}

TEST(ActivationGate, UninstallAndClear) {
    ActivationGate gate;
    const auto k = key();
    const auto id = *gate.mint(k, d1);
    const auto a = activation(k, d1, id);
    gate.uninstall(a);  // not installed: nothing changes
    EXPECT_FALSE(gate.isLive(a));
    ASSERT_TRUE(gate.admit(a));
    gate.uninstall(a);
    EXPECT_FALSE(gate.isLive(a));
    // Uninstalling removed only the id from service. The lease itself is still current, so the
    // same activation can be admitted again.
    ASSERT_TRUE(gate.admit(a));
    EXPECT_TRUE(gate.isLive(a));
    gate.clear(k);
    EXPECT_FALSE(gate.isLive(a));
    EXPECT_EQ(gate.current(k), std::nullopt);
    // Asking about a pack with no denials is answered false.
    EXPECT_FALSE(gate.isDenied(key("com.example.never"), d1));
    // The id of a cleared lease stays out of service even if the same id
    // were ever presented again.
    EXPECT_FALSE(gate.admit(a));
}

TEST(ActivationGate, DeniedSetsAreKeptPerPack) {
    ActivationGate gate;
    // A braced list picks the initializer_list overload, as the template cannot deduce its type
    // from braces.
    gate.deny(key(), {d1, d2});
    EXPECT_TRUE(gate.isDenied(key(), d1));
    EXPECT_TRUE(gate.isDenied(key(), d2));
    EXPECT_FALSE(gate.isDenied(key("com.example.other"), d1));
    EXPECT_TRUE(gate.mint(key("com.example.other"), d1));
}

TEST(ActivationGate, LeasedCarriesTheConsentGeneration) {
    ActivationGate gate;
    const auto k = key("tarnu.known-bad", "bundled");
    // The activation goes in with a default id, so the id checked below can only have come from
    // the gate.
    const LoadedPack loaded{.key = k,
                            .tier = TrustTier::nativeBaseline,
                            .directory = {},
                            .pack = validatedPack(d1),
                            .activation = activation(k, d1, Uuid{}, 7)};
    const auto out = gate.leased(loaded);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->activation.pack, loaded.key);
    EXPECT_EQ(out->activation.digest, d1);
    EXPECT_EQ(out->activation.consentGeneration, 7u);
    EXPECT_EQ(out->activation.id, gate.current(loaded.key)->id);
    EXPECT_EQ(gate.current(loaded.key)->tier, TrustTier::nativeBaseline);
    EXPECT_TRUE(gate.admit(out->activation));
    // Leasing again keeps the pack live.
    EXPECT_EQ(gate.leased(loaded)->activation, out->activation);
    EXPECT_TRUE(gate.isLive(out->activation));

    // Denying the digest makes the inner mint come back empty, and leased passes that on as
    // absent.
    gate.revoke(loaded.key, d1);
    EXPECT_EQ(gate.leased(loaded), std::nullopt);
}

TEST(ActivationGate, FreshIdsAreVersionFourAndDistinct) {
    ActivationGate gate;
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        // Uses renew because mint would return the same id on every round.
        const auto id = *gate.renew(key(), d1);
        // The version is the high half of byte 6, so 0x4B shifted by four gives 4. The variant is
        // the top two bits of byte 8, which must be 10: 0xA7 masked with 0xC0 gives 0x80.
        EXPECT_EQ(id.bytes[6] >> 4, 4);
        EXPECT_EQ(id.bytes[8] & 0xC0, 0x80);
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(ActivationGate, ConcurrentCallersSeeEveryChangeAtOnce) {
    ActivationGate gate;
    const auto k = key();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&gate, k, t] {
            for (int i = 0; i < 500; ++i) {
                // Neighbouring threads start on different digests: at i = 0, thread 0 takes d2 and
                // thread 1 takes d1. They therefore keep replacing each other's lease.
                const auto& digest = (i + t) % 2 ? d1 : d2;
                if (const auto id = gate.mint(k, digest, TrustTier::untrusted)) {
                    const auto a = activation(k, digest, *id);
                    // Admission may fail here, as another thread can replace the lease after the
                    // mint. That is an expected outcome, not an error.
                    if (gate.admit(a)) gate.uninstall(a);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto lease = gate.current(k);
    ASSERT_TRUE(lease);
    // Every successful admit is followed by an uninstall of the same id, so once the threads are
    // joined no id is left in service, whichever lease came last.
    EXPECT_FALSE(gate.isLive(activation(k, lease->digest, lease->id)));
}

}  // namespace
}  // namespace tarnu
