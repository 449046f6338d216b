/*
 * Runs one SQL request at a time against an immutable SQLite file and turns the outcome into rows
 * or a single failure word. Engine::open caps and checks the connection before it installs the
 * callbacks, since the authorizer would refuse the setup statements. Engine::run then resets the
 * shared fields, and SQLite calls authorize while compiling and progress while executing. Both
 * callbacks can only stop the statement, so they leave a flag on the engine from which run picks
 * the failure. encodeResponse makes the final check on the real size of the JSON.
 */
#include "sql/sql_engine.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>
#include <variant>

#include "helperboot/profile_literal.h"

namespace tarnu::sqlhelper {
namespace {

// Counts only CPU time spent by the calling thread, so time spent waiting does not use up a
// query's deadline.
std::uint64_t threadCPUNanos() {
    struct timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Resident anonymous memory (resident less file-backed pages) from statm.
std::optional<std::int64_t> footprint(int statm) {
    if (statm < 0) return std::nullopt;
    char buffer[256];
    // Reading at offset 0 leaves the file position alone, so one open descriptor gives fresh
    // counters on each call.
    ssize_t n = ::pread(statm, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return std::nullopt;
    buffer[n] = '\0';
    long long size = 0, resident = 0, shared = 0;
    if (std::sscanf(buffer, "%lld %lld %lld", &size, &resident, &shared) != 3) return std::nullopt;
    // The counters are in pages. With 4096-byte pages, 40000 resident and 2000 shared give 38000 *
    // 4096 = 155,648,000 bytes.
    return (resident - shared) * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

// Folds ASCII letters only, whatever the locale, so a call written UPPER is looked up as upper.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// SQLite calls this while it compiles a statement. For a read, a is the table and b the column;
// for a function call, b is the function's name. One refusal makes the whole prepare fail.
int authorize(void* context, int action, const char* a, const char* b, const char*, const char*) {
    auto& engine = *static_cast<Engine*>(context);
    bool ok = false;
    switch (action) {
        case SQLITE_SELECT:
            ok = true;
            break;
        case SQLITE_READ:
            if (a && !SQLPolicy::isInternal(a) && !engine.allowed.empty()) {
                auto table = engine.allowed.find(a);
                // SQLite passes an empty column name when a statement uses a table without reading
                // a column from it, as in select count(*) from t. Being a listed table is then
                // enough.
                ok = table != engine.allowed.end() && (!b || !*b || table->second.contains(b));
            }
            break;
        case SQLITE_FUNCTION:
            ok = b && SQLPolicy::functions().contains(lower(b));
            break;
        default:
            break;
    }
    if (ok) return SQLITE_OK;
    // Lets run answer denied whatever error code the prepare returns.
    engine.denied = true;
    return SQLITE_DENY;
}

// SQLite calls this about once per stepBlock virtual machine instructions, and a nonzero return
// interrupts the statement. Steps are therefore counted in whole blocks, and a query shorter than
// one block may finish without any of these checks.
int progress(void* context) {
    auto& engine = *static_cast<Engine*>(context);
    engine.steps += SQLPolicy::stepBlock;
    if (engine.steps > engine.maxSteps) {
        engine.timedOut = true;
        return 1;
    }
    if (threadCPUNanos() > engine.deadline) {
        engine.timedOut = true;
        return 1;
    }
    auto used = footprint(engine.statm);
    // Counters that cannot be read stop the query just as too much memory does, so losing them
    // never lifts the limit.
    if (!used || *used > SQLPolicy::maxFootprintBytes) {
        engine.overMemory = true;
        return 1;
    }
    return 0;
}

// The two-argument group_concat under its standard name, which this SQLite
// lacks: the non-null values joined by the separator.
struct Aggregate {
    std::string text;
    // Set once a value has been added. Empty text cannot stand in for this: '' followed by 'a'
    // with the separator '-' must give "-a".
    bool any;
};

void stringAggStep(sqlite3_context* context, int, sqlite3_value** args) {
    // Returning before the slot is touched means a group of nulls alone never gets an Aggregate,
    // and its result is null.
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) return;
    // SQLite zeroes this block on first use and frees it without running C++ destructors. It
    // therefore holds only a pointer, and stringAggFinal deletes the object.
    auto** slot = static_cast<Aggregate**>(sqlite3_aggregate_context(context, sizeof(Aggregate*)));
    if (!slot) {
        sqlite3_result_error_nomem(context);
        return;
    }
    if (!*slot) *slot = new Aggregate{};
    Aggregate& agg = **slot;
    if (agg.any) {
        const unsigned char* sep = sqlite3_value_text(args[1]);
        if (sep) agg.text.append(reinterpret_cast<const char*>(sep), static_cast<std::size_t>(sqlite3_value_bytes(args[1])));
    }
    // The text call comes before the byte count because it may convert the value, and the count
    // must describe the converted text.
    const unsigned char* value = sqlite3_value_text(args[0]);
    if (value) agg.text.append(reinterpret_cast<const char*>(value), static_cast<std::size_t>(sqlite3_value_bytes(args[0])));
    agg.any = true;
}

void stringAggFinal(sqlite3_context* context) {
    // Size 0 asks for the existing block without allocating one, so a group with no steps gives a
    // null pointer here.
    auto** slot = static_cast<Aggregate**>(sqlite3_aggregate_context(context, 0));
    if (!slot || !*slot) {
        sqlite3_result_null(context);
        return;
    }
    Aggregate* agg = *slot;
    // SQLITE_TRANSIENT makes SQLite copy the text at once, which the delete below depends on.
    sqlite3_result_text(context, agg->text.data(), static_cast<int>(agg->text.size()), SQLITE_TRANSIENT);
    delete agg;
    *slot = nullptr;
}

// Gives an empty optional if the statement fails or returns no row. An empty optional differs from
// every number, so the comparisons in Engine::open reject that case too.
std::optional<std::int64_t> pragmaValue(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::optional<std::int64_t> out;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && stmt && sqlite3_step(stmt) == SQLITE_ROW)
        out = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return out;
}

// Unicode white space, decoded from UTF-8; false on anything else.
bool onlyWhiteSpace(const char* p) {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    while (*s) {
        std::uint32_t c = *s;
        // The lead byte tells how many continuation bytes follow, or -1 if it cannot start a
        // character. For E3 80 80 that is 2; the mask leaves 3, and two shifts by six bits give
        // U+3000, a space.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0) return false;
        if (extra > 0) c &= (0x3F >> extra);
        for (int i = 1; i <= extra; ++i) {
            // The terminating zero fails this test as well, so a character cut short cannot carry
            // the scan past the end of the string.
            if ((s[i] & 0xC0) != 0x80) return false;
            c = (c << 6) | (s[i] & 0x3F);
        }
        s += extra + 1;
        bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                     (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
                     c == 0x3000;
        if (!space) return false;
    }
    return true;
}

// Accepts only well-formed UTF-8. Zero bytes are allowed, because the length comes from the view
// and not from a terminator.
bool validUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        int extra;
        std::uint32_t min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c >> 5) == 6) {
            extra = 1, min = 0x80;
        } else if ((c >> 4) == 14) {
            extra = 2, min = 0x800;
        } else if ((c >> 3) == 30) {
            extra = 3, min = 0x10000;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra and must lie inside the text. For E2 82
        // alone, 0 + 2 >= 2 fails.
        if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
        std::uint32_t v = c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((d & 0xC0) != 0x80) return false;
            v = (v << 6) | (d & 0x3F);
        }
        // Rejects overlong forms, values past the Unicode range and surrogates. C0 80 decodes to
        // 0, below the two-byte minimum of 0x80.
        if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// File errors count as memory because temporary storage is set to files while the profile grants
// no writing, so a query that outgrows its cache has nowhere to spill.
SQLFailure byCode(int code) {
    switch (code) {
        case SQLITE_NOMEM:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
            return SQLFailure::memory;
        case SQLITE_TOOBIG:
            return SQLFailure::bytes;
        default:
            return SQLFailure::failed;
    }
}

SQLResponse failure(SQLFailure f) { return SQLResponse{.failure = f, .columns = {}, .rows = {}}; }

}  // namespace

// The order of the last two rules matters: a later match wins, so the process keeps access to
// information about itself.
std::string profile(std::string_view realPath) {
    return "(version 1)(deny default)\n(allow file-read-data file-read-metadata (literal " +
           HelperBoot::profileLiteral(realPath) + "))\n(deny process-info*)\n(allow process-info* (target self))";
}

std::string databaseURI(std::string_view realPath) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file:";
    for (unsigned char c : realPath) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
        // strchr also finds the string's terminator, so a zero byte would pass as kept without the
        // second test.
        if (keep && c != 0) {
            out += static_cast<char>(c);
        } else {
            // A '?' or '#' left as it is would end the path, and a '%' would start an escape. A
            // space, 0x20, becomes %20.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // With immutable set, SQLite takes no locks and does not look for changes, so the file must
    // stay unchanged while it is open.
    return out + "?immutable=1";
}

std::unique_ptr<Engine> Engine::open(std::string_view realPath) {
    std::unique_ptr<Engine> engine(new Engine());
    std::string uri = databaseURI(realPath);
    // The memory ceiling holds from the first byte of the schema on: a
    // schema is read before any statement of ours runs, and the progress
    // handler's footprint check comes only with the first query.
    if (sqlite3_hard_heap_limit64(SQLPolicy::maxFootprintBytes) < 0 ||
        sqlite3_hard_heap_limit64(-1) != SQLPolicy::maxFootprintBytes)
        return nullptr;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK || !db) {
        // A failed open can still hand back a connection, which has to be closed. Closing null
        // does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // From here on the engine owns the connection, and each early return below closes it through
    // the destructor.
    engine->db = db;
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 65536);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 8192);
    sqlite3_limit(db, SQLITE_LIMIT_COLUMN, 64);
    sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 100);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 8);
    sqlite3_limit(db, SQLITE_LIMIT_VDBE_OP, 50000);
    sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, 8);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 1000);
    sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 16);
    sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 0);
    // The deadline measures the calling thread alone, so sorting done in worker threads would
    // escape it.
    sqlite3_limit(db, SQLITE_LIMIT_WORKER_THREADS, 0);

    // A negative cache_size is an amount in KiB, where a positive one would be a number of pages.
    std::string settings = "PRAGMA temp_store = FILE; PRAGMA cache_size = -" + std::to_string(SQLPolicy::cacheKiB) +
                           "; PRAGMA mmap_size = 0; PRAGMA trusted_schema = OFF; PRAGMA query_only = ON;";
    if (sqlite3_exec(db, settings.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
    if (pragmaValue(db, "PRAGMA temp_store") != 1 || pragmaValue(db, "PRAGMA cache_size") != -SQLPolicy::cacheKiB ||
        pragmaValue(db, "PRAGMA query_only") != 1)
        return nullptr;
    // Opening a connection need not read the file. This query forces the schema to load, so a file
    // that is no database fails here at the latest.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
    if (sqlite3_create_function_v2(db, "string_agg", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   nullptr, nullptr, stringAggStep, stringAggFinal, nullptr) != SQLITE_OK)
        return nullptr;
    // A failed open leaves -1, which progress treats as being over the memory limit.
    engine->statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    // Both callbacks keep a raw pointer to the engine. It stays valid because the engine lives on
    // the heap and cannot be copied, whoever owns the unique_ptr.
    sqlite3_set_authorizer(db, authorize, engine.get());
    sqlite3_progress_handler(db, SQLPolicy::stepBlock, progress, engine.get());
    return engine;
}

Engine::~Engine() {
    if (db) sqlite3_close(db);
    if (statm >= 0) ::close(statm);
}

SQLResponse Engine::run(const SQLRequest& request) {
    if (!request.isValid()) return failure(SQLFailure::protocol);
    allowed.clear();
    // The authorizer compares names exactly and receives them as the schema spells them, so a
    // request must list tables and columns in that spelling.
    for (const auto& [table, columns] : request.tables) allowed[table] = {columns.begin(), columns.end()};
    steps = 0;
    maxSteps = request.maxSteps;
    denied = timedOut = overMemory = false;
    // The deadline is a point on the thread CPU clock, in nanoseconds. At a share of 1, 200 ms
    // would add 200,000,000.
    deadline = static_cast<std::uint64_t>(static_cast<double>(threadCPUNanos()) +
                                          static_cast<double>(request.millis) * SQLPolicy::helperShare * 1'000'000.0);

    sqlite3_stmt* stmt = nullptr;
    struct Cleanup {
        Engine& engine;
        // A reference, because the statement is filled in after this guard is built. The guard
        // then finalizes it on every return path and empties the allowed tables.
        sqlite3_stmt*& stmt;
        ~Cleanup() {
            sqlite3_finalize(stmt);
            engine.allowed.clear();
        }
    } cleanup{*this, stmt};

    auto prepareFailure = [&](int code) {
        // The refusal is tested first, since a statement that the authorizer stops could otherwise
        // pass for a syntax error.
        if (denied || code == SQLITE_MISUSE || code == SQLITE_AUTH) return failure(SQLFailure::denied);
        if (overMemory) return failure(SQLFailure::memory);
        if (timedOut) return failure(SQLFailure::steps);
        return failure(SQLFailure::syntax);
    };

    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db, request.sql.data(), static_cast<int>(request.sql.size()), 0, &stmt, &tail);
    if (rc != SQLITE_OK) return prepareFailure(rc);
    std::string rest = tail ? std::string(tail, request.sql.data() + request.sql.size()) : std::string();
    // onlyWhiteSpace stops at a zero byte, so one must be ruled out first or text behind it would
    // go unseen. A second statement or a trailing comment is denied.
    if (rest.find('\0') != std::string::npos || !onlyWhiteSpace(rest.c_str())) return prepareFailure(SQLITE_MISUSE);
    // Empty or comment-only SQL compiles without error but yields no statement, and SQLITE_OK
    // leads to the syntax answer.
    if (!stmt) return prepareFailure(SQLITE_OK);
    // EXPLAIN counts as read-only, so it needs a test of its own.
    if (!sqlite3_stmt_readonly(stmt) || sqlite3_stmt_isexplain(stmt) != 0) return failure(SQLFailure::denied);

    // Parameters: named ":x" only, every supplied one used.
    std::set<std::string> used;
    // This is the highest parameter index, not the number of names. A lone ?2 gives 2 and leaves
    // index 1 without a name, which is refused below.
    int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(stmt, i);
        if (!name || name[0] != ':') return failure(SQLFailure::params);
        auto param = request.params.find(name + 1);
        if (param == request.params.end()) return failure(SQLFailure::params);
        used.insert(param->first);
        int bound = std::visit(
            [&](const auto& v) -> int {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, SQLValue::Integer>) {
                    return sqlite3_bind_int64(stmt, i, v.value);
                } else if constexpr (std::is_same_v<T, SQLValue::Real>) {
                    return sqlite3_bind_double(stmt, i, v.value);
                } else if constexpr (std::is_same_v<T, SQLValue::Text>) {
                    return sqlite3_bind_text(stmt, i, v.value.c_str(), -1, SQLITE_TRANSIENT);
                } else {
                    return sqlite3_bind_null(stmt, i);
                }
            },
            param->second.value);
        if (bound != SQLITE_OK) return failure(SQLFailure::params);
    }
    // Each name in used was found in params, so equal sizes prove that no supplied parameter was
    // left over.
    if (used.size() != request.params.size()) return failure(SQLFailure::params);

    SQLResponse response;
    std::int64_t budget = 64;
    int columns = sqlite3_column_count(stmt);
    for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(stmt, c);
        std::string text = name ? name : "";
        // A running estimate of the answer's size. A single column named "a" adds 14 and brings
        // the budget from 64 to 78.
        budget += 6 * static_cast<std::int64_t>(text.size()) + 8;
        response.columns.push_back(std::move(text));
    }
    for (;;) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return response;
        if (rc != SQLITE_ROW) {
            // The progress handler causes the interrupt, and its flag tells memory from steps.
            // Running past the deadline is reported as steps too.
            if (rc == SQLITE_INTERRUPT) return failure(overMemory ? SQLFailure::memory : SQLFailure::steps);
            if (overMemory) return failure(SQLFailure::memory);
            if (timedOut) return failure(SQLFailure::steps);
            return failure(byCode(rc));
        }
        // Tested before the row is added, so exactly maxRows rows succeed and one more fails the
        // whole request instead of cutting the answer short.
        if (static_cast<std::int64_t>(response.rows.size()) >= request.maxRows) return failure(SQLFailure::rows);
        std::vector<SQLValue> row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER:
                    row.push_back(SQLValue::integer(sqlite3_column_int64(stmt, c)));
                    break;
                case SQLITE_FLOAT: {
                    double v = sqlite3_column_double(stmt, c);
                    // JSON has no notation for infinity or NaN.
                    if (!std::isfinite(v)) return failure(SQLFailure::failed);
                    row.push_back(SQLValue::real(v));
                    break;
                }
                case SQLITE_TEXT: {
                    const unsigned char* text = sqlite3_column_text(stmt, c);
                    if (!text) return failure(SQLFailure::failed);
                    std::string value(reinterpret_cast<const char*>(text),
                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
                    if (!validUTF8(value)) return failure(SQLFailure::failed);
                    row.push_back(SQLValue::text(std::move(value)));
                    break;
                }
                case SQLITE_NULL:
                    row.push_back(SQLValue::null());
                    break;
                default:
                    // The remaining type is a blob, which has no place in the answer.
                    return failure(SQLFailure::failed);
            }
            budget += row.back().cost();
        }
        // Checking after each row stops a large answer while it is being built, not after all of
        // it is in memory.
        if (budget > SQLPolicy::maxResponseBytes) return failure(SQLFailure::bytes);
        response.rows.push_back(std::move(row));
    }
}

std::string encodeResponse(const SQLResponse& response) {
    auto json = encodeJSON(response);
    if (!json || json->empty()) {
        json = encodeJSON(failure(SQLFailure::failed));
    } else if (static_cast<std::int64_t>(json->size()) > SQLPolicy::maxResponseBytes) {
        // The budget in run is an estimate, so the encoded size is checked again here and an
        // oversized answer is replaced by a short failure.
        json = encodeJSON(failure(SQLFailure::bytes));
    }
    return json ? *json : std::string();
}

}  // namespace tarnu::sqlhelper
