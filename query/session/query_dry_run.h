#pragma once
// Proof that a declared query runs in the SQL helper before its pack is
// accepted: an empty snapshot of exactly the tables and columns the query
// declares, one helper over it, the query run once with every parameter
// NULL. It reads no sensor data and shares nothing with the runner or the
// sessions: its own work folder check, snapshot, owner and helper, all gone
// before it answers.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "query/model/query_result.h"
#include "query/model/query_spec.h"
#include "sqlprotocol/sql_protocol.h"

namespace tarnu::QueryDryRun {

struct Failure {
    // The empty snapshot was not written (its work folder included).
    struct Snapshot {
        SnapshotError error;
        bool operator==(const Snapshot&) const = default;
    };
    // The helper ran the query and answered this failure.
    struct Refused {
        SQLFailure failure;
        bool operator==(const Refused&) const = default;
    };
    // No helper program is known, or it did not start.
    struct Helper {
        bool operator==(const Helper&) const = default;
    };

    std::variant<Snapshot, Refused, Helper> value;

    // "snapshot", "refused" or "helper".
    std::string_view caseName() const;

    bool operator==(const Failure&) const = default;
};

// How long an ended helper may take to exit before it is killed.
inline constexpr double endGrace = 5.0;

// Runs `spec` once over an empty snapshot in `parent`/"tarnu-sql" with the
// helper at `helper`; nothing when it ran. Blocks for as long as the helper
// needs (its start-up, the request and the end grace at most). The work
// folder is made 0700 when missing and otherwise used only when it is a real
// folder of the current user with mode 0700; it is never repaired.
std::optional<Failure> check(const QuerySpec& spec, const std::optional<std::string>& helper,
                             const std::filesystem::path& parent);

}  // namespace tarnu::QueryDryRun
