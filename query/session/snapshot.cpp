/*
 * Copies the rows a query may read into a fresh SQLite file, and clears such files away again.
 * Snapshot::write first runs check over each table, which turns its rows into a flat grid of typed
 * cells, then tests the totals, and only then makes a folder and lets writeDatabase fill the file.
 * The columns in which check blanked a text travel along as `refused`, from which coverage and
 * held later answer. The finished Snapshot owns the folder and removes it when destroyed;
 * sweepLeftovers removes folders that outlived their owner.
 */
#include "query/session/snapshot.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <unordered_set>

#include "core/base/sha256.h"
#include "core/foundation/hex_text.h"
#include "core/base/secure_random.h"
#include "query/model/host_tables.h"

namespace tarnu {

namespace {

using Error = SnapshotError;

// The key of handle digests: random, made on first use, never stored.
const std::array<unsigned char, 32>& handleKey() {
    // Initialised once, even when several threads arrive together, and kept for the life of the
    // process: digests compare equal across snapshots of one run but not across runs. Without
    // random bytes the process stops rather than go on with a guessable key.
    static const std::array<unsigned char, 32> key = [] {
        std::array<unsigned char, 32> k{};
        if (!SecureRandom::fill(k)) std::abort();
        return k;
    }();
    return key;
}

// The guard's id goes into the message, so two guards get unrelated digests for one value. The NUL
// between the parts keeps "ab" with "c" apart from "a" with "bc"; check has already blanked values
// that hold a NUL. The first 16 bytes of the code are kept, giving 32 hex digits.
std::string handleOf(const GuardID& guard, const std::string& value) {
    std::string message = guard.rawValue;
    message.push_back('\0');
    message += value;
    const Sha256::Digest code =
        HmacSha256::of(std::span<const std::uint8_t>(handleKey().data(), handleKey().size()),
                       std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    return HexText::lowercase(std::span<const std::uint8_t>(code.data(), 16));
}

// An integer also fits a real column, but a real does not fit an integer one. NULL matches none of
// the three tests and reaches the last return, so it fits every type.
bool fits(const SQLValue& value, SQLType type) {
    return std::visit(
        [type](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, SQLValue::Integer>) return type == SQLType::integer || type == SQLType::real;
            if constexpr (std::is_same_v<V, SQLValue::Real>) return type == SQLType::real;
            if constexpr (std::is_same_v<V, SQLValue::Text>) return type == SQLType::text;
            return true;
        },
        value.value);
}

// One written table's values, row by row in its column order (a value a
// row lacks is NULL), moved out of the rows it was handed.
struct Cells {
    // Borrowed from the vector that write holds; that vector must not grow, shrink or move while
    // Cells point into it.
    const SnapshotTable* table;
    // The value of row r and column c stands at r * width + c.
    std::vector<SQLValue> values;  // rows x columns
};

// Checks one table and lays its values out by column, turning NUL texts
// into NULL and handles into digests; the first error ends the build.
std::expected<Cells, Error> check(SnapshotTable& table, std::map<std::string, std::set<std::string>>& refused,
                                  const QueryOwner& owner) {
    if (table.columns.size() > TableSpec::maxColumns) return std::unexpected(Error{Error::TooManyColumns{}});
    std::unordered_set<std::string> ids;
    // From here on the ids are distinct, which the walk below relies on: of two equal ids only one
    // would receive the row's value, and CREATE TABLE would reject the repeated name.
    for (const auto& c : table.columns)
        if (!ids.insert(c.id.rawValue()).second) return std::unexpected(Error{Error::TooManyColumns{}});
    for (const auto& c : table.columns) {
        // Tested before the declaration, so a `never` column is reported as such even when the
        // table does not declare it.
        if (c.tier == ColumnTier::never) return std::unexpected(Error{Error::NeverColumn{c.id}});
        bool declared = false;
        for (const auto& d : table.table.columns()) declared = declared || d == c;
        if (!declared) return std::unexpected(Error{Error::UnknownColumn{c.id}});
    }
    // Rows and the column ids sorted alike are walked side by side, so a
    // row costs one pass over its keys rather than a search per column.
    const std::size_t width = table.columns.size();
    // Positions of the columns in id order; the columns themselves keep the SQL order in which
    // they are written.
    std::vector<std::size_t> byID(width);
    for (std::size_t i = 0; i < width; ++i) byID[i] = i;
    std::sort(byID.begin(), byID.end(),
              [&](std::size_t a, std::size_t b) { return table.columns[a].id < table.columns[b].id; });
    // Every cell starts as NULL, so a value that a row lacks needs no step of its own.
    Cells cells{&table, std::vector<SQLValue>(table.rows.size() * width, SQLValue::null())};
    // With columns label, count and ids ordered as text, byID is {1, 0}. Row 1 holding count 7 and
    // label "x" then puts 7 at 1 * 2 + 1 = 3 and "x" at 1 * 2 + 0 = 2.
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        auto it = table.rows[r].begin();
        const auto end = table.rows[r].end();
        std::size_t k = 0;
        while (it != end && k < width) {
            const ColumnID& id = table.columns[byID[k]].id;
            // The row has a key that is not among the columns to write; it is passed over.
            if (it->first < id) {
                ++it;
            } else if (id < it->first) {
                // The row lacks this column; its cell stays NULL.
                ++k;
            } else {
                cells.values[r * width + byID[k]] = std::move(it->second);
                ++it;
                ++k;
            }
        }
    }
    // The wanted values have been moved out, so what remains is of no use. Later loops take the
    // row count from the cells, and write reads rows.size() before it calls check.
    table.rows.clear();
    for (std::size_t r = 0; r * width < cells.values.size(); ++r) {
        for (std::size_t c = 0; c < width; ++c) {
            SQLValue& value = cells.values[r * width + c];
            if (!fits(value, table.columns[c].type)) return std::unexpected(Error{Error::TypeMismatch{table.columns[c].id}});
            // A single such text marks the whole column as refused, though the column's other
            // values are still written. The type was tested first, so a mismatch ends the build
            // before this is reached.
            if (value.hasNUL()) {
                value = SQLValue::null();
                refused[table.table.name()].insert(table.columns[c].id.rawValue());
            }
        }
    }
    // Runs after the NUL pass, so blanked cells stay NULL and are not digested. Equal values give
    // equal digests for one guard, so a query can still compare and join on handle columns.
    for (std::size_t c = 0; c < width; ++c) {
        if (!HostTables::handles().contains(TableColumn{table.table.name(), table.columns[c].id})) continue;
        for (std::size_t at = c; at < cells.values.size(); at += width)
            if (auto* text = std::get_if<SQLValue::Text>(&cells.values[at].value))
                text->value = handleOf(owner.subscriber.guardID, text->value);
    }
    return cells;
}

std::string upper(SQLType type) {
    switch (type) {
        case SQLType::integer: return "INTEGER";
        case SQLType::real: return "REAL";
        case SQLType::text: return "TEXT";
    }
    return "TEXT";
}

// Writes the database; false on any database error.
// The open's exclusive flag is ignored by SQLite; the file is private
// because its folder is new, 0700 and named by a random UUID. A link at the
// file or in its path is refused.
bool writeDatabase(const std::vector<Cells>& written, const std::filesystem::path& file) {
    // Any false return may leave a partly written file; the caller then deletes the whole folder.
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE |
                                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                       nullptr);
    // Cleans up on every early return. The statement goes first, because sqlite3_close refuses a
    // connection that still has one open. It is set up before the open's result is tested, since
    // SQLite can hand back a connection even when opening fails.
    struct Close {
        sqlite3* db;
        sqlite3_stmt* statement = nullptr;
        ~Close() {
            if (statement) sqlite3_finalize(statement);
            if (db) sqlite3_close(db);
        }
    } close{db};
    if (opened != SQLITE_OK || !db) return false;
    auto exec = [db](const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; };
    // No journal and no syncing: a failed write is thrown away with its folder, so there is
    // nothing to roll back or recover.
    if (!exec("PRAGMA secure_delete = ON; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF")) return false;
    if (sqlite3_prepare_v2(db, "PRAGMA secure_delete", -1, &close.statement, nullptr) != SQLITE_OK) return false;
    if (sqlite3_step(close.statement) != SQLITE_ROW || sqlite3_column_int64(close.statement, 0) != 1) return false;
    // Emptying the field before finalizing keeps Close from finalizing the same statement again.
    sqlite3_finalize(std::exchange(close.statement, nullptr));
    // One transaction around all tables spares a commit for each inserted row.
    if (!exec("BEGIN")) return false;
    for (const Cells& cells : written) {
        const SnapshotTable& table = *cells.table;
        std::string definitions;
        std::string marks;
        for (const auto& c : table.columns) {
            if (!definitions.empty()) {
                definitions += ", ";
                marks += ", ";
            }
            // Columns label and count give "label TEXT, count INTEGER" here and "?, ?" for the
            // insert.
            definitions += c.id.rawValue() + " " + upper(c.type);
            marks += "?";
        }
        // Table and column names pass the host-table naming rule: plain,
        // lower-case, never a keyword, so they stand unquoted.
        if (!exec("CREATE TABLE " + table.table.name() + " (" + definitions + ") STRICT")) return false;
        const std::string insert = "INSERT INTO " + table.table.name() + " VALUES (" + marks + ")";
        if (sqlite3_prepare_v2(db, insert.c_str(), -1, &close.statement, nullptr) != SQLITE_OK) return false;
        const std::size_t width = table.columns.size();
        for (std::size_t at = 0; at < cells.values.size(); at += width) {
            for (std::size_t c = 0; c < width; ++c) {
                // SQLite numbers parameters from 1, while the columns count from 0.
                const int n = static_cast<int>(c) + 1;
                // An integer meant for a real column is bound as an integer; the column's REAL
                // type makes SQLite store it as a real.
                const int bound = std::visit(
                    [&](const auto& v) {
                        using V = std::decay_t<decltype(v)>;
                        if constexpr (std::is_same_v<V, SQLValue::Integer>)
                            return sqlite3_bind_int64(close.statement, n, v.value);
                        else if constexpr (std::is_same_v<V, SQLValue::Real>)
                            return sqlite3_bind_double(close.statement, n, v.value);
                        else if constexpr (std::is_same_v<V, SQLValue::Text>)
                            return sqlite3_bind_text64(close.statement, n, v.value.data(), v.value.size(),
                                                       SQLITE_TRANSIENT, SQLITE_UTF8);
                        else
                            return sqlite3_bind_null(close.statement, n);
                    },
                    cells.values[at + c].value);
                if (bound != SQLITE_OK) return false;
            }
            if (sqlite3_step(close.statement) != SQLITE_DONE) return false;
            // A statement must be reset before it can be bound again. Old bindings survive the
            // reset, but the next row binds every parameter, NULLs included, so no value carries
            // over.
            if (sqlite3_reset(close.statement) != SQLITE_OK) return false;
        }
        sqlite3_finalize(std::exchange(close.statement, nullptr));
    }
    if (!exec("COMMIT")) return false;
    // Closed by hand rather than by Close so that an error in closing counts as a failed write.
    const int closed = sqlite3_close(std::exchange(close.db, nullptr));
    return closed == SQLITE_OK;
}

// The error_code form reports file system errors without throwing, which the destructor needs.
void removeFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

std::expected<std::shared_ptr<const Snapshot>, SnapshotError> Snapshot::write(
    std::vector<SnapshotTable> tables, const std::map<std::string, PlanInput>& plans, QueryOwner owner,
    const std::filesystem::path& folder) {
    if (tables.size() > maxTables) return std::unexpected(Error{Error::TooManyTables{}});
    {
        std::set<std::string> seen;
        for (const auto& t : tables)
            if (!seen.insert(t.table.name()).second)
                return std::unexpected(Error{Error::DuplicateTable{t.table.name()}});
    }
    // A table without columns cannot be created in SQL. It still counted towards the table limit
    // and the duplicate test above, but its rows count towards nothing. This must come before
    // check, since erasing moves the tables that Cells point to.
    std::erase_if(tables, [](const SnapshotTable& t) { return t.columns.empty(); });
    std::map<std::string, std::set<std::string>> refused;
    std::vector<Cells> cells;
    cells.reserve(tables.size());
    std::size_t rowCount = 0;
    for (auto& t : tables) {
        // Taken before check, which empties the rows.
        const std::size_t rows = t.rows.size();
        auto checked = check(t, refused, owner);
        if (!checked) return std::unexpected(checked.error());
        cells.push_back(std::move(*checked));
        rowCount += rows;
    }
    if (rowCount > maxRows) return std::unexpected(Error{Error::TooManyRows{}});
    // A rough size that refuses large input before the disk is touched. It is summed after check,
    // so it measures digests and NULLs, not the texts they replaced.
    std::int64_t estimate = 0;
    for (const Cells& c : cells)
        for (const SQLValue& value : c.values) estimate += value.cost() / 6;
    if (estimate > maxBytes) return std::unexpected(Error{Error::TooLarge{}});

    // The database is opened refusing a link in any component of its path,
    // so the folder is named by its real path: links above it are the
    // caller's own, and only the snapshot's folder and file must be none.
    char* real = ::realpath(folder.c_str(), nullptr);
    // Null when the folder does not exist, among other failures. The text is allocated by realpath
    // and freed once copied.
    if (!real) return std::unexpected(Error{Error::Storage{}});
    const std::filesystem::path parent(real);
    std::free(real);
    const std::filesystem::path own = parent / (std::string(folderPrefix) + randomRunID().text());
    // mkdir fails on a name that already exists, so success means the folder is new. From here on
    // each failure has to remove it.
    if (::mkdir(own.c_str(), 0700) != 0) return std::unexpected(Error{Error::Storage{}});
    const std::filesystem::path file = own / "snapshot.sqlite";
    if (!writeDatabase(cells, file)) {
        removeFolder(own);
        return std::unexpected(Error{Error::Storage{}});
    }
    // The real size includes SQLite's own pages, which the estimate leaves out. A file of exactly
    // 4,194,304 bytes passes; one byte more is refused.
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 || status.st_size < 0 || status.st_size > maxBytes) {
        removeFolder(own);
        return std::unexpected(Error{Error::TooLarge{}});
    }
    // Read-only once the writing connection is closed. The file can still be deleted, because that
    // depends on the folder's mode.
    if (::chmod(file.c_str(), 0400) != 0) {
        removeFolder(own);
        return std::unexpected(Error{Error::Storage{}});
    }
    ColumnNames written;
    for (const auto& t : tables) {
        auto& names = written[t.table.name()];
        for (const auto& c : t.columns) names.push_back(c.id.rawValue());
    }
    std::map<std::string, SnapshotPlan> built;
    for (const auto& [name, input] : plans) {
        // With label and count written and {count, owner} allowed, the plan keeps only count:
        // names come out in written order, and an allowed column that was not written is dropped.
        SnapshotPlan plan{.query = input.first, .tables = {}};
        for (const auto& t : tables) {
            std::vector<std::string> kept;
            const std::set<ColumnID>* allowed = nullptr;
            if (input.second) {
                const auto it = input.second->find(t.table.name());
                if (it == input.second->end()) continue;
                allowed = &it->second;
            }
            for (const auto& c : t.columns)
                if (!allowed || allowed->contains(c.id)) kept.push_back(c.id.rawValue());
            if (!kept.empty()) plan.tables.emplace(t.table.name(), std::move(kept));
        }
        built.emplace(name, std::move(plan));
    }
    // The constructor is public for make_shared's sake, but only the class can name Private. From
    // here the object, not this function, is responsible for the folder.
    return std::make_shared<const Snapshot>(Private{}, file, std::move(owner), std::move(written), rowCount,
                                            std::move(built), std::move(refused));
}

Snapshot::Snapshot(Private, std::filesystem::path file, QueryOwner owner, ColumnNames tables, std::size_t rows,
                   std::map<std::string, SnapshotPlan> plans, std::map<std::string, std::set<std::string>> refused)
    : file_(std::move(file)), owner_(std::move(owner)), tables_(std::move(tables)), rows_(rows),
      plans_(std::move(plans)), refused_(std::move(refused)) {}

// Deletes the parent of the file, so the file must always sit in a folder of its own.
Snapshot::~Snapshot() { removeFolder(file_.parent_path()); }

// Stops at the first refused column, so several of them still add a single gap.
Coverage Snapshot::coverage(const Coverage& coverage, const ColumnNames& over) const {
    for (const auto& [table, columns] : over) {
        const auto it = refused_.find(table);
        if (it == refused_.end()) continue;
        for (const auto& c : columns)
            if (it->second.contains(c))
                return coverage.adding({CoverageGap::make(std::nullopt, CoverageGap::Reason::unreadable)});
    }
    return coverage;
}

// A listed table stays in the answer even when all its columns were refused, then with an empty
// list.
ColumnNames Snapshot::held(const ColumnNames& over) const {
    ColumnNames out;
    for (const auto& [table, columns] : over) {
        auto& kept = out[table];
        const auto it = refused_.find(table);
        for (const auto& c : columns)
            if (it == refused_.end() || !it->second.contains(c)) kept.push_back(c);
    }
    return out;
}

// Age is the only test of use: a live snapshot's folder looks the same as a leftover, so
// `olderThan` must exceed the longest time a snapshot is kept.
void sweepLeftovers(const std::filesystem::path& folder, double olderThan) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    const auto limit = std::chrono::system_clock::now() -
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::duration<double>(olderThan));
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(Snapshot::folderPrefix)) continue;
        struct stat status {};
        // lstat judges a link by its own time, not its target's. An entry that cannot be read is
        // left alone, and the sweep goes on.
        if (::lstat(entry.path().c_str(), &status) != 0) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec));
        if (modified < limit) removeFolder(entry.path());
    }
}

}  // namespace tarnu
