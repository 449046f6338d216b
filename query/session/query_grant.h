#pragma once
// Who runs a query (a subscriber and one run of its queries), what a guard
// may read through queries (a grant of table columns under a scope), and the
// one operation through which the query layer reads the grant in force.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "core/async/task.h"
#include "core/base/uuid.h"
#include "core/guard/guard_id.h"
#include "core/sensors/sensor_subscription.h"
#include "query/model/table_spec.h"

namespace tarnu {

struct QueryOwner {
    SubscriberID subscriber;
    Uuid run;  // one run of the owner's queries

    bool operator==(const QueryOwner&) const = default;
};

struct QueryGrant {
    std::uint64_t generation = 0;  // consent generation of the publishing subscriber
    std::uint64_t scope = 0;       // the guard's epoch when it was published
    std::set<TableColumn> columns;

    bool operator==(const QueryGrant&) const = default;
};

// Where the grant in force for a guard is read.
class GrantSource {
public:
    virtual ~GrantSource() = default;
    virtual Task<std::optional<QueryGrant>> grant(GuardID guard) = 0;
};

// A fresh random (version 4) run or token.
Uuid randomRunID();

}  // namespace tarnu

template <>
struct std::hash<tarnu::QueryOwner> {
    std::size_t operator()(const tarnu::QueryOwner& owner) const noexcept;
};
template <>
struct std::hash<tarnu::QueryGrant> {
    std::size_t operator()(const tarnu::QueryGrant& grant) const noexcept;
};
