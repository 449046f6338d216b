// Pack queries over stand-in state sensors and a recording registry.
#include "packs/derived/pack_queries.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "packs/derived/derived_test_support.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace derivedtest;


// This query and the next read one table with a column each, and only label is a consented one.
// Together they show that the scope joins both columns while the grant does not.
const Query agentsPublic{"a", "launch_agents", {"launch_agents.path_class"}, "select path_class from launch_agents"};
const Query agentsLabel{"b", "launch_agents", {"launch_agents.label"}, "select label from launch_agents"};
// The fixture lists no source for this table's sensor, so the query can be declared but its table
// is never bound.
const Query keys{"k", "ssh_key", {"ssh_key.location"}, "select location from ssh_key"};
const Query items{"p", "persistence_item", {"persistence_item.kind"}, "select kind from persistence_item"};

// One sensor is fed by events and one by two state sources, which is enough to show both kinds of
// source and the choice of the first. There is no executable, as these tests bind tables and run
// no query.
struct Fixture {
    testing::TempDir dir;
    std::shared_ptr<Registry> registry = std::make_shared<Registry>();
    // The cast selects the overload of make that takes the subscriptions directly, so the tests
    // can read back from the recording registry what was subscribed.
    std::shared_ptr<PackQueries> queries = PackQueries::make(
        std::static_pointer_cast<SensorSubscriptions>(registry), {SensorID::persistenceItem},
        {{std::make_shared<Sensor>(SensorID::launchAgents), std::chrono::seconds(60)},
         {std::make_shared<Sensor>(SensorID::launchAgents), std::nullopt}},
        std::nullopt, dir.path());
    // The generation 3 is expected again in the published grant.
    const SubscriberID subscriber{pluginGuardID(key), 3};
    CanonicalPath root = *CanonicalPath::make("/");

    // Waits for the whole binding, so the registry and the grant can be checked as soon as it
    // returns. Without roots, each scope has an empty set of them.
    std::set<std::string> bind(const LoadedPack& p, std::map<SensorID, std::set<CanonicalPath>> roots = {}) {
        return blockingWait(queries->bind(p, subscriber, std::move(roots)));
    }
    std::optional<QueryGrant> grant() { return blockingWait(queries->grants()->grant(subscriber.guardID)); }
};

TEST(PackQueries, EveryFedTableGetsItsOwnSource) {
    Fixture f;
    const auto& sources = f.queries->sources();
    // Two, although the fixture lists three feeds: both state sources name the same sensor and so
    // serve one table.
    ASSERT_EQ(sources.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<StateTable>>(sources.at("launch_agents")));
    // The first state source listed for the sensor is the one read.
    const auto& table = std::get<std::shared_ptr<StateTable>>(sources.at("launch_agents"));
    EXPECT_EQ(table->sensor()->id(), SensorID::launchAgents);
    const auto& windows = std::get<std::shared_ptr<EventWindows>>(sources.at("persistence_item"));
    EXPECT_EQ(windows->capacity(), 10000);
    EXPECT_EQ(windows->maxAge(), 86400.0);
    // The runner keeps to a folder of its own below the one it was given.
    EXPECT_EQ(f.queries->runner()->parent(), f.dir.path() / "tarnu-sql");
}

TEST(PackQueries, BindsTheTablesWithSourcesAndGrantsOnlyConsentedColumns) {
    Fixture f;
    const auto bound = f.bind(pack({agentsPublic, agentsLabel, keys, items}),
                              {{SensorID::launchAgents, {f.root}}, {SensorID::sshKey, {f.root}}});
    // The ssh_key table is missing although roots were given for its sensor: roots alone do not
    // give a table a source.
    EXPECT_EQ(bound, (std::set<std::string>{"launch_agents", "persistence_item"}));

    const auto grant = f.grant();
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->generation, 3u);
    // Neither path_class nor kind appears, though both are in the scopes checked below.
    EXPECT_EQ(grant->columns, (std::set<TableColumn>{{"launch_agents", col("label")}}));

    const auto agents = f.registry->of(SensorID::launchAgents);
    ASSERT_TRUE(agents);
    EXPECT_EQ(agents->subscriber, f.subscriber);
    EXPECT_EQ(agents->scope, (SensorScope{.roots = {f.root}, .columns = {col("path_class"), col("label")}}));
    // Roots given for other sensors only: the table shows nothing under a path.
    const auto events = f.registry->of(SensorID::persistenceItem);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->scope, (SensorScope{.roots = {}, .columns = {col("kind")}}));
    EXPECT_FALSE(f.registry->of(SensorID::sshKey));
}

TEST(PackQueries, BindingAgainStopsTheTablesNoLongerUsed) {
    Fixture f;
    f.bind(pack({agentsPublic, items}));
    // Both tables must be running first, or the missing one after the second bind would prove
    // nothing.
    ASSERT_EQ(f.registry->current().size(), 2u);
    EXPECT_EQ(f.bind(pack({items})), std::set<std::string>{"persistence_item"});
    EXPECT_FALSE(f.registry->of(SensorID::launchAgents));
    EXPECT_TRUE(f.registry->of(SensorID::persistenceItem));
    // The grant is still there but empty, as kind needs no consent. That differs from a withdrawn
    // guard, which has no grant at all.
    EXPECT_EQ(f.grant()->columns, std::set<TableColumn>{});
}

TEST(PackQueries, APackThatCannotQueryIsWithdrawn) {
    struct Case {
        const char* name;
        LoadedPack pack;
    };
    // Each case fails a different check in bind: the capability is missing, the list of
    // specifications is empty, or no specification can be made from the query.
    const std::vector<Case> cases = {
        {"no query capability", pack({agentsPublic}, false)},
        {"no declared query", pack({})},
        {"a query that is no specification", pack({{"a", "launch_agents", {}, "select 1"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Binds a working pack first, so that there is a grant and a running table to take away;
        // on a fresh fixture the checks below would hold anyway.
        f.bind(pack({agentsLabel}), {{SensorID::launchAgents, {f.root}}});
        ASSERT_TRUE(f.grant());
        EXPECT_EQ(f.bind(c.pack), std::set<std::string>{});
        EXPECT_FALSE(f.grant());
        EXPECT_TRUE(f.registry->current().empty());
    }
}

TEST(PackQueries, WithdrawStopsEverySourceAndANeverBoundGuardIsHarmless) {
    Fixture f;
    // Comes before any bind, so each source is asked to stop for a guard it has never served, and
    // none of them may throw.
    blockingWait(f.queries->withdraw(GuardID::plugin(key)));
    EXPECT_FALSE(f.grant());
    f.bind(pack({agentsPublic, items}));
    blockingWait(f.queries->withdraw(f.subscriber.guardID));
    EXPECT_FALSE(f.grant());
    EXPECT_TRUE(f.registry->current().empty());
}

TEST(PackQueries, AnotherGuardNeverGetsTheBinding) {
    Fixture f;
    // Only the guard differs; the generation is the same as the fixture's, so the refusal must
    // come from the guard.
    const SubscriberID other{GuardID{"plugin.public.com.example.other"}, 3};
    EXPECT_THROW(blockingWait(f.queries->bind(pack({agentsPublic}), other, {})), std::invalid_argument);
    // The refusal has to come before any effect: no table was started, and the other guard was
    // given no grant.
    EXPECT_TRUE(f.registry->current().empty());
    EXPECT_FALSE(blockingWait(f.queries->grants()->grant(other.guardID)));
}

}  // namespace
}  // namespace tarnu
