#pragma once
// What the tests of this folder share: small host tables, specs over them,
// a grant source the test sets, table sources that wait, and stand-in
// helper programs written as scripts.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/async/continuation.h"
#include "query/model/query_spec.h"
#include "query/model/table_rows.h"
#include "query/session/query_grant.h"
#include "tests/support/piped_child.h"

namespace tarnu::sessiontest {

inline ColumnID col(std::string_view name) { return *ColumnID::make(name); }

// agents: label and count public, owner consented, secret never.
inline const TableSpec& agents() {
    static const TableSpec table = *TableSpec::make("agents", SensorID::launchAgents,
                                                    {{col("label"), SQLType::text, ColumnTier::public_},
                                                     {col("count"), SQLType::integer, ColumnTier::public_},
                                                     {col("owner"), SQLType::text, ColumnTier::consented},
                                                     {col("secret"), SQLType::text, ColumnTier::never}});
    return table;
}
// ssh_key: its key_handle is a handle column of the host tables.
inline const TableSpec& keys() {
    static const TableSpec table = *TableSpec::make("ssh_key", SensorID::sshKey,
                                                    {{col("key_handle"), SQLType::text, ColumnTier::public_},
                                                     {col("size"), SQLType::real, ColumnTier::public_}});
    return table;
}

inline const GuardID& packGuard() {
    static const GuardID guard{"plugin.bundled.a"};
    return guard;
}

inline QuerySpec spec(std::string name, std::string sql, std::vector<TableSpec> tables, std::set<TableColumn> columns,
                      GuardID owner = packGuard()) {
    auto made = QuerySpec::make(std::move(name), std::move(owner), std::move(sql), std::move(tables),
                                std::move(columns), QuerySpec::Schedule{QuerySpec::Schedule::Interval{3600, QuerySpec::Mode::snapshot}},
                                QuerySpec::Meaning{QuerySpec::Meaning::RowsAreFindings{"bad-agent"}});
    if (!made) std::abort();
    return std::move(*made);
}

inline TableRow row(std::string label, std::int64_t count, std::optional<std::string> owner = std::nullopt) {
    TableRow r{{col("label"), SQLValue::text(std::move(label))}, {col("count"), SQLValue::integer(count)}};
    if (owner) r.emplace(col("owner"), SQLValue::text(*owner));
    return r;
}

inline TableRows rowsOf(std::vector<TableRow> rows, std::uint64_t scope = 1, Coverage coverage = Coverage::full(),
                        std::optional<std::set<ColumnID>> columns = std::nullopt, bool stale = false,
                        std::optional<Instant> stamp = std::nullopt) {
    return TableRows(std::move(rows), coverage, std::nullopt, stamp, std::move(columns), scope, stale, std::nullopt);
}

// A grant source whose answer the test sets; `answer` may change it per call.
class SetGrants final : public GrantSource {
public:
    explicit SetGrants(std::optional<QueryGrant> grant) : grant_(std::move(grant)) {}
    Task<std::optional<QueryGrant>> grant(GuardID) override {
        std::function<void(int)> hook;
        std::optional<QueryGrant> out;
        int call;
        {
            std::lock_guard guard(mutex_);
            call = ++calls_;
            hook = hook_;
        }
        if (hook) hook(call);
        {
            std::lock_guard guard(mutex_);
            out = grant_;
        }
        co_return out;
    }
    void set(std::optional<QueryGrant> grant) {
        std::lock_guard guard(mutex_);
        grant_ = std::move(grant);
    }
    // Called with the number of each call before it answers.
    void onCall(std::function<void(int)> hook) {
        std::lock_guard guard(mutex_);
        hook_ = std::move(hook);
    }
    int calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<QueryGrant> grant_;
    std::function<void(int)> hook_;
    int calls_ = 0;
};

// A table source that counts its calls and may run a hook before answering.
class CountingTable final : public TableSource {
public:
    explicit CountingTable(TableRows value) : value_(std::move(value)) {}
    Task<TableRows> rows(const TableSpec&, const SubscriberID&) override {
        ++calls;
        if (hook) hook();
        co_return value_;
    }
    std::atomic<int> calls{0};
    std::function<void()> hook;

private:
    TableRows value_;
};

// A table source that never answers until released (it answers its rows then).
class StuckTable final : public TableSource {
public:
    explicit StuckTable(TableRows value) : value_(std::move(value)) {}
    Task<TableRows> rows(const TableSpec&, const SubscriberID&) override {
        auto park = [this](Continuation<void> c) {
            std::lock_guard guard(mutex_);
            waiting_.push_back(std::move(c));
        };
        co_await withContinuation<void>(std::move(park));
        co_return value_;
    }
    void release() {
        std::vector<Continuation<void>> all;
        {
            std::lock_guard guard(mutex_);
            all = std::move(waiting_);
        }
        for (auto& c : all) c.resume();
    }
    bool waiting() {
        std::lock_guard guard(mutex_);
        return !waiting_.empty();
    }
    ~StuckTable() override { release(); }

private:
    std::mutex mutex_;
    std::vector<Continuation<void>> waiting_;
    TableRows value_;
};

inline QueryGrant grantOf(std::uint64_t generation = 1, std::uint64_t scope = 1, std::set<TableColumn> columns = {}) {
    return QueryGrant{.generation = generation, .scope = scope, .columns = std::move(columns)};
}

// An executable shell script: the ready frame, then `rest` (shell text).
inline std::string scriptHelper(const std::filesystem::path& folder, std::string_view name, std::string_view rest) {
    const auto path = folder / name;
    std::ofstream out(path);
    out << "#!/bin/sh\nprintf '\\000\\000\\000\\005ready'\n" << rest << "\n";
    out.close();
    ::chmod(path.c_str(), 0755);
    return path.string();
}

// Shell text that writes `payload` as one frame.
inline std::string framed(std::string_view payload) {
    const auto n = payload.size();
    char header[64];
    std::snprintf(header, sizeof header, "\\%03o\\%03o\\%03o\\%03o", unsigned((n >> 24) & 0xFF),
                  unsigned((n >> 16) & 0xFF), unsigned((n >> 8) & 0xFF), unsigned(n & 0xFF));
    return "printf '" + std::string(header) + "%s' '" + std::string(payload) + "'";
}

}  // namespace tarnu::sessiontest

namespace tarnu {
// Readable failures: the reason and the coverage of a result.
inline void PrintTo(const QueryResult& r, std::ostream* os) {
    *os << (r.notChecked ? std::string(r.notChecked->caseName()) : std::string("answered"));
    if (r.notChecked)
        if (const auto* q = std::get_if<QueryResult::NotChecked::Query>(&r.notChecked->value))
            *os << "(" << toString(q->failure) << ")";
    *os << " " << logToken(r.coverage) << " rows " << r.rows.size();
}
}  // namespace tarnu
