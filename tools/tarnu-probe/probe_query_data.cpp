// Probe operations on the data side of queries: snapshot databases, the
// sweep of their leftovers, the SQL helper over a snapshot, and the dry run
// of one query.
//
//   tarnu-probe query snapshot --parent DIR [--keep] [--guard G]... < tables.json
//   tarnu-probe query sweep DIR --older-than SECONDS
//   tarnu-probe query run --helper PATH --parent DIR < run.json
//   tarnu-probe query dry-run --columns T.C,... [--helper P | --no-helper] --parent DIR < sql
//
// tables.json is [{"name", "sensor", "columns": [[id, type, tier]],
// "write": [[id, type, tier]] (optional; the columns written, default all),
// "rows": [{id: {"i"|"r"|"t"|"n": value}}]}]. `snapshot` writes one
// snapshot a guard (one for "plugin.bundled.probe" by default) straight into
// DIR and prints a line each: its path, tables, row count, refused columns,
// the schema and the values read back; or {"snapshotError": case, "column"
// or "table": payload}. Snapshots are removed before the probe exits unless
// --keep.
// run.json is {"tables": [as above], "requests": [request]}: each request
// is an SQL request whose "params" default to none, "tables" to the
// snapshot's, maxRows,
// maxSteps and millis to the standard budgets; one line a request gives
// {"response": response, "running": bool}.
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "query/model/host_tables.h"
#include "query/model/query_spec.h"
#include "query/session/query_dry_run.h"
#include "query/session/query_runner.h"
#include "query/session/snapshot.h"
#include "query/session/sql_helper.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

using nlohmann::json;

// The owner used when no guard is named. The static is built on first use and lives until exit, so
// handing out a reference is fine.
const GuardID& probeGuard() {
    static const GuardID guard{"plugin.bundled.probe"};
    return guard;
}

// Turns [id, type, tier] triples into column specifications, keeping their order. One bad triple
// throws and discards the whole list; the message quotes the triple when its texts are not
// recognised.
std::vector<ColumnSpec> readColumns(const json& list) {
    std::vector<ColumnSpec> out;
    for (const json& c : list) {
        if (!c.is_array() || c.size() != 3) throw std::invalid_argument("a column is [id, type, tier]");
        auto id = ColumnID::make(c.at(0).get<std::string>());
        auto type = parseSQLType(c.at(1).get<std::string>());
        auto tier = parseColumnTier(c.at(2).get<std::string>());
        if (!id || !type || !tier) throw std::invalid_argument("not a column: " + c.dump());
        out.push_back(ColumnSpec{*id, *type, *tier});
    }
    return out;
}

// Decodes the shared table format of the snapshot and run commands. All problems surface as
// exceptions, and both commands finish this step before writing a snapshot, so bad input leaves no
// database behind.
std::vector<SnapshotTable> readTables(const json& list) {
    if (!list.is_array()) throw std::invalid_argument("the tables are a list");
    std::vector<SnapshotTable> out;
    for (const json& t : list) {
        const auto sensor = parseSensorID(t.at("sensor").get<std::string>());
        if (!sensor) throw std::invalid_argument("unknown sensor");
        auto spec = TableSpec::make(t.at("name").get<std::string>(), *sensor, readColumns(t.at("columns")));
        if (!spec) throw std::invalid_argument("not a table: " + t.at("name").get<std::string>());
        // "write" narrows the columns written without changing the table's declared ones. Without
        // it the two lists are equal. Nothing here compares them, so a test can pass a column the
        // table does not declare and see what Snapshot::write answers.
        SnapshotTable table{.table = *spec,
                            .columns = t.contains("write") ? readColumns(t.at("write")) : spec->columns(),
                            .rows = {}};
        for (const json& r : t.value("rows", json::array())) {
            TableRow row;
            for (const auto& [key, value] : r.items()) {
                auto id = ColumnID::make(key);
                // The value is turned back into text so that the query layer's own decoder reads
                // it: {"id": {"i": 5}} hands it {"i":5}. The probe thereby accepts exactly the
                // value forms that decoder does.
                auto decoded = decodeSQLValue(value.dump());
                if (!id || !decoded) throw std::invalid_argument("not a row value: " + key);
                row.emplace(*id, std::move(*decoded));
            }
            table.rows.push_back(std::move(row));
        }
        out.push_back(std::move(table));
    }
    return out;
}

// The encoder returns text, which is parsed again so that the value nests in the output as JSON
// instead of appearing as a quoted string. A value that cannot be encoded becomes null.
json valueJson(const SQLValue& value) {
    const auto text = encodeJSON(value);
    return text ? json::parse(*text) : json(nullptr);
}

// The schema and every value of the file, read back through SQLite.
void readBack(const std::filesystem::path& file, json& out) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must still be closed.
        // Closing a null handle does nothing.
        sqlite3_close(db);
        out["readBack"] = "no open";
        return;
    }
    // Runs one statement and collects its rows with their stored types. A statement that does not
    // prepare gives no rows, and stepping ends at the first result other than a row, so an error
    // midway looks like the end of the data.
    const auto rows = [db](const std::string& sql) {
        std::vector<std::vector<SQLValue>> all;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return all;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<SQLValue> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                switch (sqlite3_column_type(st, i)) {
                    case SQLITE_INTEGER: row.push_back(SQLValue::integer(sqlite3_column_int64(st, i))); break;
                    case SQLITE_FLOAT: row.push_back(SQLValue::real(sqlite3_column_double(st, i))); break;
                    case SQLITE_TEXT:
                        // The byte count is passed along because SQLite text may contain NUL
                        // characters, at which a plain C string would be cut.
                        row.push_back(SQLValue::text(std::string(
                            reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                            static_cast<std::size_t>(sqlite3_column_bytes(st, i)))));
                        break;
                    // NULL ends up here, and so does a blob, which is therefore shown as null.
                    default: row.push_back(SQLValue::null());
                }
            }
            all.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return all;
    };
    json schema = json::array();
    json contents = json::object();
    // Reading in rowid order keeps the output stable. The outer call has already collected its
    // rows and finalized its statement before the queries on the tables begin.
    for (const auto& r : rows("select name, sql from sqlite_schema order by rowid")) {
        const auto& name = std::get<SQLValue::Text>(r.at(0).value).value;
        schema.push_back(std::get<SQLValue::Text>(r.at(1).value).value);
        json values = json::array();
        for (const auto& row : rows("select * from " + name + " order by rowid")) {
            json line = json::array();
            for (const auto& v : row) line.push_back(valueJson(v));
            values.push_back(std::move(line));
        }
        contents[name] = std::move(values);
    }
    // Each statement was finalized inside the lambda. With one still open, sqlite3_close would
    // refuse and leave the connection open.
    sqlite3_close(db);
    out["schema"] = std::move(schema);
    out["contents"] = std::move(contents);
}

json errorJson(const SnapshotError& error) {
    json out{{"snapshotError", error.caseName()}};
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // Any error case with a column member reports it, whatever its type. Of the others
            // only DuplicateTable adds a payload, and the rest are told by their case name alone.
            if constexpr (requires { c.column; }) out["column"] = c.column.rawValue();
            else if constexpr (std::is_same_v<T, SnapshotError::DuplicateTable>) out["table"] = c.table;
        },
        error.value);
    return out;
}

// Combines what the snapshot says about itself with what SQLite reads from its file, so the two
// can be compared in one line. The snapshot must still be alive, since the file is opened here.
json snapshotJson(const Snapshot& snapshot) {
    json refused = json::object();
    for (const auto& [table, columns] : snapshot.refused()) refused[table] = columns;
    json out{{"path", snapshot.file().string()},
             {"tables", snapshot.tables()},
             {"rows", snapshot.rows()},
             {"refused", refused}};
    readBack(snapshot.file(), out);
    return out;
}

// Snapshots kept past the probe's exit: never released.
std::vector<std::shared_ptr<const Snapshot>>& keptForever() {
    // The vector is allocated and not deleted on purpose. A plain static would be destroyed at
    // exit, dropping the last references and with them the snapshots that --keep promises to
    // leave.
    static auto* kept = new std::vector<std::shared_ptr<const Snapshot>>();
    return *kept;
}

const Command snapshotCommand{
    "query", "snapshot", "--parent DIR [--keep] [--guard G]... < tables.json", [](Args& args) {
        const std::filesystem::path parent = args.requiredOption("--parent");
        const bool keep = args.flag("--keep");
        std::vector<GuardID> guards;
        while (auto g = args.option("--guard")) guards.push_back(GuardID{*g});
        if (guards.empty()) guards.push_back(probeGuard());
        args.done();
        std::vector<SnapshotTable> tables;
        try {
            tables = readTables(readJsonInput());
        } catch (const std::exception& e) {
            return printError(e.what());
        }
        // Each guard gets its own snapshot of the same tables under a fresh run ID. A failed write
        // prints its error and the loop goes on, so there is one line a guard and the exit code
        // stays 0.
        for (const GuardID& guard : guards) {
            const QueryOwner owner{.subscriber = {guard, 1}, .run = randomRunID()};
            auto written = Snapshot::write(tables, {}, owner, parent);
            if (!written) {
                printJson(errorJson(written.error()));
                continue;
            }
            printJson(snapshotJson(**written));
            // This comes after printing because the move empties the pointer. Without --keep the
            // snapshot is released at the end of this pass, before the next guard's is written.
            if (keep) keptForever().push_back(std::move(*written));
        }
        return 0;
    }};

const Command sweepCommand{"query", "sweep", "DIR --older-than SECONDS", [](Args& args) {
    const std::string seconds = args.requiredOption("--older-than");
    const std::filesystem::path folder = args.requiredPositional("DIR");
    args.done();
    sweepLeftovers(folder, static_cast<double>(parseInteger(seconds, "--older-than")));
    std::vector<std::string> left;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception. Directory order is unspecified, hence the sort below.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    printJson({{"left", left}});
    return 0;
}};

const Command runCommand{"query", "run", "--helper PATH --parent DIR < run.json", [](Args& args) {
    const std::string program = args.requiredOption("--helper");
    const std::filesystem::path parent = args.requiredOption("--parent");
    args.done();
    json input;
    std::vector<SnapshotTable> tables;
    try {
        input = readJsonInput();
        tables = readTables(input.at("tables"));
        if (!input.at("requests").is_array()) throw std::invalid_argument("the requests are a list");
    } catch (const std::exception& e) {
        return printError(e.what());
    }
    const QueryOwner owner{.subscriber = {probeGuard(), 1}, .run = randomRunID()};
    // The snapshot is declared before the helper, so it is destroyed after it and the file
    // outlasts the process that reads it.
    auto written = Snapshot::write(std::move(tables), {}, owner, parent);
    if (!written) {
        printJson(errorJson(written.error()));
        return 0;
    }
    auto helper = SQLHelper::start(program, *written);
    if (!helper) {
        printJson({{"started", false}});
        return 0;
    }
    // Each request is a copy, because the defaults are filled into it. Only absent keys are
    // filled: a key given as null stays null and is left to the decoder.
    for (json request : input.at("requests")) {
        if (!request.is_object()) return printError("a request is an object");
        if (!request.contains("params")) request["params"] = json::object();
        if (!request.contains("tables")) request["tables"] = (*written)->tables();
        if (!request.contains("maxRows")) request["maxRows"] = SQLPolicy::maxRows;
        if (!request.contains("maxSteps")) request["maxSteps"] = SQLPolicy::maxSteps;
        if (!request.contains("millis")) request["millis"] = SQLPolicy::millis;
        auto decoded = decodeSQLRequest(request.dump());
        if (!decoded) return printError("not a request: " + decoded.error().description);
        const SQLResponse response = helper->run(*decoded);
        const auto encoded = encodeJSON(response);
        // The running state is read after the response, so it shows whether the helper survived
        // this very request. The same helper serves the whole list, and later requests meet it in
        // the state earlier ones left.
        printJson({{"response", encoded ? json::parse(*encoded) : json(nullptr)}, {"running", helper->isRunning()}});
    }
    helper->end(QueryDryRun::endGrace);
    return 0;
}};

// Empty items are dropped, so "a.x,,b.y" gives two items and a trailing comma adds none. Spaces
// are kept as part of an item.
std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

const Command dryRunCommand{
    "query", "dry-run", "--columns T.C,... [--helper P | --no-helper] --parent DIR < sql", [](Args& args) {
        const std::string columnsText = args.requiredOption("--columns");
        const auto helperOption = args.option("--helper");
        const bool noHelper = args.flag("--no-helper");
        const std::filesystem::path parent = args.requiredOption("--parent");
        args.done();
        // Refused up front, since the steps below would otherwise let --no-helper silently win
        // over a given path.
        if (helperOption && noHelper) throw UsageError("--helper and --no-helper exclude each other");
        std::vector<TableSpec> tables;
        std::set<TableColumn> columns;
        for (const std::string& ref : splitCommas(columnsText)) {
            const auto dot = ref.find('.');
            const auto id = dot == std::string::npos ? std::nullopt : ColumnID::make(ref.substr(dot + 1));
            const TableSpec* table = dot == std::string::npos ? nullptr : HostTables::named(ref.substr(0, dot));
            if (!id || !table) throw UsageError("not a host table column: " + ref);
            // Several columns may name one table, which must be listed once: "a.x,a.y" gives one
            // table and two columns.
            if (std::none_of(tables.begin(), tables.end(), [&](const TableSpec& t) { return t.name() == table->name(); }))
                tables.push_back(*table);
            columns.insert(TableColumn{table->name(), *id});
        }
        // Only the SQL, tables and columns come from the caller. The name, owner, schedule and
        // meaning are fixed, as a specification cannot be made without them.
        auto spec = QuerySpec::make("q", probeGuard(), readInput(), std::move(tables), std::move(columns),
                                    QuerySpec::Schedule{QuerySpec::Schedule::Interval{3600, QuerySpec::Mode::snapshot}},
                                    QuerySpec::Meaning{QuerySpec::Meaning::RowsAreFindings{"probe"}});
        if (!spec) return printError(std::string("not a query spec: ") + std::string(spec.error().caseName()));
        // The bundled helper is the default, --helper replaces it and --no-helper clears it, so
        // the check can also be run with no helper at all.
        std::optional<std::string> helper = QueryRunner::bundledHelper();
        if (helperOption) helper = *helperOption;
        if (noHelper) helper.reset();
        const auto failure = QueryDryRun::check(*spec, helper, parent);
        if (!failure) {
            printJson({{"ran", true}});
            return 0;
        }
        // A failed dry run is an answer with exit 0. The snapshot and refusal cases add their
        // cause under separate keys, "error" and "sql", and other failures show their case name
        // only.
        json out{{"failure", failure->caseName()}};
        if (const auto* s = std::get_if<QueryDryRun::Failure::Snapshot>(&failure->value)) out["error"] = s->error.message();
        if (const auto* r = std::get_if<QueryDryRun::Failure::Refused>(&failure->value)) out["sql"] = toString(r->failure);
        printJson(out);
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
