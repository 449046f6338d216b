/*
 * Pins how tiers follow from catalog and co-signature, what each tier permits, how tiers compare
 * and decode, and how activations and guard IDs behave. The cases share one helper that builds
 * pack keys from literals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "packs/trust/loaded_pack.h"
#include "packs/trust/trust_tier.h"

namespace tarnu {
namespace {

// Dereferences each result unchecked, so pass only text that the make functions accept.
PackKey key(const char* catalog, const char* pack) {
    return *PackKey::make(*CatalogID::make(catalog), *PackID::make(pack));
}

TEST(TrustTier, FollowsCatalogAndCoSignature) {
    struct Case {
        const char* catalog;
        bool coSigned;
        TrustTier tier;
    };
    // Co-signing changes the outcome only for catalogs that are neither bundled nor user-added:
    // public goes from untrusted to trusted, while linked stays untrusted either way.
    const Case cases[] = {
        {"bundled", false, TrustTier::nativeBaseline}, {"bundled", true, TrustTier::nativeBaseline},
        {"linked", true, TrustTier::untrusted},        {"local", true, TrustTier::untrusted},
        {"linked", false, TrustTier::untrusted},       {"public", true, TrustTier::trusted},
        {"public", false, TrustTier::untrusted},       {"tarnu-feeds", true, TrustTier::trusted},
        {"acme", true, TrustTier::trusted},            {"acme", false, TrustTier::untrusted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.catalog) + (c.coSigned ? " co-signed" : ""));
        EXPECT_EQ(Trust::of(key(c.catalog, "a.b"), c.coSigned), c.tier);
    }
}

TEST(TrustTier, PermissionsAndOrder) {
    EXPECT_TRUE(Trust::mayClassify(TrustTier::nativeBaseline));
    EXPECT_TRUE(Trust::mayClassify(TrustTier::trusted));
    EXPECT_FALSE(Trust::mayClassify(TrustTier::untrusted));
    EXPECT_TRUE(Trust::mayRunSealedRaw(TrustTier::trusted));
    EXPECT_FALSE(Trust::mayRunSealedRaw(TrustTier::untrusted));
    EXPECT_LT(TrustTier::nativeBaseline, TrustTier::trusted);
    EXPECT_LT(TrustTier::trusted, TrustTier::untrusted);
    // The greatest element is the least trusted tier, so max_element over several tiers yields the
    // most cautious one wherever it stands in the list.
    const std::vector<TrustTier> tiers{TrustTier::trusted, TrustTier::untrusted, TrustTier::nativeBaseline};
    EXPECT_EQ(*std::max_element(tiers.begin(), tiers.end()), TrustTier::untrusted);
}

TEST(TrustTier, DecodingFallsToUntrusted) {
    // Near misses count as unknown: matching is exact in case and spacing, so "Trusted" and
    // "trusted " must not gain the trusted tier.
    for (const char* text : {"untrusted", "", "Trusted", "NativeBaseline", "trusted "})
        EXPECT_EQ(parseTrustTier(text), TrustTier::untrusted) << text;
    for (const TrustTier tier : {TrustTier::nativeBaseline, TrustTier::trusted, TrustTier::untrusted})
        EXPECT_EQ(trustTierFromJson(toJson(tier)), tier);
    EXPECT_EQ(toJson(TrustTier::nativeBaseline), OrderedJson("nativeBaseline"));
    EXPECT_ANY_THROW(trustTierFromJson(OrderedJson(3)));
}

TEST(PackActivation, EveryFieldCounts) {
    const PackActivation a{key("public", "a.b"), "d1", 3, *Uuid::parse("00000000-0000-0000-0000-000000000001")};
    PackActivation b = a;
    EXPECT_EQ(a, b);
    // Unordered containers need equal values to hash alike.
    EXPECT_EQ(std::hash<PackActivation>{}(a), std::hash<PackActivation>{}(b));
    b.id = *Uuid::parse("00000000-0000-0000-0000-000000000002");
    EXPECT_NE(a, b);
    // Restores the id first, so the generation is the only difference left.
    b = a;
    b.consentGeneration = 4;
    EXPECT_NE(a, b);
}

TEST(LoadedPack, GuardIDNamesCatalogAndPack) {
    EXPECT_EQ(pluginGuardID(key("linked", "a.b")).rawValue, "plugin.linked.a.b");
}

}  // namespace
}  // namespace tarnu
