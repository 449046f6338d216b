/*
 * Turns a short list of queries into a loaded pack, and supplies an in-memory subscription
 * registry and an inert sensor to run it against. A subscribe stores the deliver callback under a
 * fresh token; a later event is matched by its sensor to a live subscription and handed to that
 * callback. One mutex guards the registry's methods, and it is released before a callback runs.
 */
#pragma once
// What the tests of derived packs share: a loaded pack built from the full
// test manifest with the queries a test gives it.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.h"
#include "packs/runtime/loaded_pack_fixture.h"
#include "core/sensors/sensor_state.h"
#include "query/sources/sensor_subscriptions.h"

namespace tarnu::derivedtest {

struct Query {
    std::string id;
    std::string table;
    std::vector<std::string> columns;  // "table.column"
    std::string sql;
    std::vector<QueryParam> params = {};
};

inline const PackKey& key = packtest::guardKey;

inline LoadedPack pack(const std::vector<Query>& queries, bool canQuery = true) {
    PackManifest manifest = packtest::fullManifest();
    // Only the capability goes: the pack still carries its query declarations and SQL.
    if (!canQuery)
        std::erase_if(manifest.capabilities, [](const Capability& c) { return c.kind() == Capability::Kind::query; });
    std::vector<QueryDecl> decls;
    std::map<std::string, std::string> sql;
    for (const Query& q : queries) {
        decls.push_back(QueryDecl{.id = q.id,
                                  .file = "queries/" + q.id + ".sql",
                                  .tables = {q.table},
                                  .columns = q.columns,
                                  .schedule = QueryDecl::Interval{.seconds = 60, .differential = false},
                                  .meaning = QueryDecl::RowsAreFindings{.rule = "r"},
                                  .params = q.params});
        // Declarations and SQL are joined by id, so a repeated id gives two declarations but one
        // SQL text, the last.
        sql[q.id] = q.sql;
    }
    return packtest::loadedPack(std::move(decls), std::move(sql), std::move(manifest));
}

// The name must be one that `make` accepts, because the result is dereferenced directly.
inline ColumnID col(std::string_view name) { return *ColumnID::make(name); }

// Records every subscription with its scope, and every end.
class Registry final : public SensorSubscriptions {
public:
    Task<Subscription> subscribe(SensorID sensor, SensorScope scope, SubscriberID subscriber,
                                 SensorDeliver deliver) override {
        std::lock_guard lock(mutex);
        // A refused subscribe throws before a token is taken, so it leaves no trace in `live`,
        // `order` or `deliveries`.
        if (refuse && *refuse == sensor) throw SensorError::noSource(sensor);
        const Subscription s{.sensor = sensor, .subscriber = subscriber, .scope = scope, .token = ++tokens};
        live.push_back(s);
        order.push_back(sensor);
        deliveries[s.token] = std::move(deliver);
        co_return s;
    }
    Task<void> unsubscribe(Subscription subscription) override {
        std::lock_guard lock(mutex);
        // Only `live` shrinks; `order` and `deliveries` keep their entries after the end.
        std::erase(live, subscription);
        co_return;
    }
    Task<Coverage> coverage(SensorID, SensorScope) override { co_return Coverage::full(); }

    std::vector<Subscription> current() {
        std::lock_guard lock(mutex);
        return live;
    }
    std::optional<Subscription> of(SensorID sensor) {
        // Walks the copy from `current`, which takes the mutex itself; holding it here as well
        // would deadlock.
        for (const auto& s : current())
            if (s.sensor == sensor) return s;
        return std::nullopt;
    }

    // Hands the event to the live subscription of its sensor.
    void deliver(SensorEvent event) {
        SensorDeliver to;
        {
            std::lock_guard lock(mutex);
            // With several live subscriptions for one sensor the last one wins, as each match
            // overwrites `to`.
            for (const auto& s : live)
                if (s.sensor == event.sensor()) to = deliveries[s.token];
        }
        // Called unlocked, so the callback may itself subscribe or unsubscribe here without
        // deadlocking.
        if (to) blockingWait(to(std::move(event)));
    }

    std::mutex mutex;
    std::optional<SensorID> refuse;
    std::vector<SensorID> order;  // of every subscribe
    std::map<std::uint64_t, SensorDeliver> deliveries;
    std::uint64_t tokens = 0;
    std::vector<Subscription> live;
};

// A state sensor with no state.
class Sensor final : public StateSensor {
public:
    explicit Sensor(SensorID id) : id_(id) {}
    SensorID id() const override { return id_; }
    void collect(std::optional<std::set<CanonicalPath>>, SensorEmit) override {}
    Task<Coverage> coverage(SensorScope) override { co_return Coverage::full(); }
    Task<std::optional<SensorState>> currentState() override { co_return std::nullopt; }

private:
    SensorID id_;
};

}  // namespace tarnu::derivedtest
