// Probe operations on the query layer's model: the SQL subset, the naming
// rule of host tables, the host tables themselves, query specifications and
// the log token of a verdict.
//
//   tarnu-probe query parse [--table T]... < sql
//   tarnu-probe query name TEXT
//   tarnu-probe query tables [--schema]
//   tarnu-probe query spec < spec.json
//   tarnu-probe query token < verdict.json
//
// A spec is {"name", "owner", "sql", "tables": [host table names],
// "columns": ["table.column"], "schedule": {"event": SENSOR} or
// {"interval": {"seconds": N, "mode": M}}, "meaning": {"rowsAreFindings":
// {"rule"}} or {"rowsAreFailures": {"check", "resolutionKey"}}}.
// A verdict is {"pass": {}}, {"failures": [rows]}, {"findings": [rows]} or
// {"notChecked": {"reason": CASE (optional), "coverage": COVERAGE}}, a
// coverage "full", {"unavailable": REASON} or {"partial": [REASON...]};
// {"coverage": COVERAGE} alone prints the coverage's token.
// Refusals of the model are answers ({"ok": false, ...}, exit 0); bad input
// prints {"error": "…"} and exits 1; bad arguments exit 2.
#include <iostream>

#include "core/foundation/ordered_document.h"
#include "query/model/host_tables.h"
#include "query/model/query_parser.h"
#include "query/model/query_spec.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

using nlohmann::json;

// Standard input as JSON, refusing deep nesting before the parse.
json readQueryInput() {
    const std::string text = readInput();
    // This scan counts brackets by hand without checking that they pair up, since the parse
    // afterwards rejects malformed text. Both failures are exceptions, so callers need to run this
    // inside a try block.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // An escape takes the next character with it, so the quote in \" does not end the
            // string. Brackets inside strings are text and add no depth.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Sixteen open containers pass. The seventeenth opening bracket raises the depth to 17
            // and throws before any JSON value is built.
            if (++depth > 16) throw std::invalid_argument("JSON nested deeper than 16 levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return json::parse(text);
}

// The accepted half of the answer of "query parse". The refused half carries "ok": false, so a
// reader tells the two apart by that key and not by the exit code.
json parsedJson(const ParsedQuery& q) {
    return {{"ok", true}, {"tables", q.tables}, {"params", q.params}, {"functions", q.functions},
            {"depth", q.depth}, {"joins", q.joins}};
}

const Command parseCommand{"query", "parse", "[--table T]... < sql", [](Args& args) {
    // Repeats of --table collapse in the set. Without the option the parser is given an empty set,
    // not a list of the host tables.
    std::set<std::string> tables;
    while (auto t = args.option("--table")) tables.insert(*t);
    args.done();
    const auto result = QueryParser::parse(readInput(), tables);
    if (result) {
        printJson(parsedJson(*result));
    } else {
        // A refusal carries both the readable description and the case name, so a test can match
        // the case without depending on the wording.
        printJson({{"ok", false}, {"error", result.error().description()}, {"case", result.error().caseName()}});
    }
    return 0;
}};

const Command nameCommand{"query", "name", "TEXT", [](Args& args) {
    const std::string name = args.requiredPositional("TEXT");
    args.done();
    printJson({{"ok", TableSpec::isAllowedName(name)}});
    return 0;
}};

const Command tablesCommand{"query", "tables", "[--schema]", [](Args& args) {
    const bool schema = args.flag("--schema");
    args.done();
    if (schema) {
        // The schema goes out as plain text, since JSON would escape its line breaks and quotes.
        std::cout << HostTables::schemaText() << "\n";
        return 0;
    }
    std::size_t columns = 0;
    for (const TableSpec& t : HostTables::all()) columns += t.columns().size();
    printJson({{"tables", HostTables::all().size()}, {"columns", columns}, {"fingerprint", HostTables::fingerprint()}});
    return 0;
}};

// Reads a required string member. A value that is not an object, a missing key and a member of
// another type all throw the same message naming the key, which the commands turn into an error
// answer. An empty string is accepted here.
std::string text(const json& j, const char* key) {
    if (!j.is_object() || !j.contains(key) || !j.at(key).is_string()) throw std::invalid_argument(std::string("no text ") + key);
    return j.at(key).get<std::string>();
}

// "event" wins when both keys are present. With neither, at("interval") throws, so a schedule has
// no default. The number of seconds is passed on without a range check here.
QuerySpec::Schedule readSchedule(const json& j) {
    if (j.contains("event")) {
        auto sensor = parseSensorID(j.at("event").get<std::string>());
        if (!sensor) throw std::invalid_argument("unknown sensor");
        return {QuerySpec::Schedule::Event{*sensor}};
    }
    const json& i = j.at("interval");
    auto mode = parseQuerySpecMode(text(i, "mode"));
    if (!mode) throw std::invalid_argument("unknown mode");
    return {QuerySpec::Schedule::Interval{i.at("seconds").get<std::int64_t>(), *mode}};
}

// "rowsAreFindings" wins when both keys are present. Otherwise "rowsAreFailures" is required, and
// its absence throws.
QuerySpec::Meaning readMeaning(const json& j) {
    if (j.contains("rowsAreFindings")) return {QuerySpec::Meaning::RowsAreFindings{text(j.at("rowsAreFindings"), "rule")}};
    const json& f = j.at("rowsAreFailures");
    return {QuerySpec::Meaning::RowsAreFailures{text(f, "check"), text(f, "resolutionKey")}};
}

// Picks the one payload worth showing for a refused specification. Cases without such a payload
// give an empty string, which the spec command takes as a sign to leave "detail" out.
std::string errorDetail(const QuerySpecError& error) {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, QuerySpecError::Query>) return c.error.description();
            else if constexpr (std::is_same_v<T, QuerySpecError::UnreadTable>) return c.table;
            else if constexpr (requires { c.column.description(); }) return c.column.description();
            else if constexpr (std::is_same_v<T, QuerySpecError::EventSensor>) return std::string(toString(c.sensor));
            else return "";
        },
        error.value);
}

const Command specCommand{"query", "spec", "< spec.json", [](Args& args) {
    args.done();
    // Two kinds of failure meet in this block. Input that cannot be turned into arguments for
    // QuerySpec::make ends in printError, while a specification that make itself refuses is a
    // normal answer with exit 0.
    try {
        const json j = readQueryInput();
        std::vector<TableSpec> tables;
        // "tables" is required, because at() throws without it, while "columns" may be left out
        // and then counts as an empty list.
        for (const json& name : j.at("tables")) {
            const TableSpec* spec = HostTables::named(name.get<std::string>());
            if (!spec) return printError("no host table " + name.get<std::string>());
            tables.push_back(*spec);
        }
        std::set<TableColumn> columns;
        for (const json& c : j.value("columns", json::array())) {
            const std::string ref = c.get<std::string>();
            const auto dot = ref.find('.');
            // The reference splits at its first dot, so "files.path" gives table "files" and
            // column "path". The npos test has to come first: npos + 1 wraps to 0, and the whole
            // text would be taken for a column name. Whether the table is among those listed is
            // not checked here.
            auto id = dot == std::string::npos ? std::nullopt : ColumnID::make(ref.substr(dot + 1));
            if (!id) return printError("not a table column: " + ref);
            columns.insert(TableColumn{ref.substr(0, dot), *id});
        }
        auto owner = GuardID{text(j, "owner")};
        auto spec = QuerySpec::make(text(j, "name"), std::move(owner), text(j, "sql"), std::move(tables), std::move(columns),
                                    readSchedule(j.at("schedule")), readMeaning(j.at("meaning")));
        if (!spec) {
            json out{{"ok", false}, {"error", spec.error().caseName()}};
            if (auto detail = errorDetail(spec.error()); !detail.empty()) out["detail"] = detail;
            printJson(out);
        } else {
            printJson({{"ok", true}, {"params", spec->params()}, {"tables", spec->query().tables}});
        }
        return 0;
    } catch (const std::exception& e) {
        return printError(e.what());
    }
}};

// Accepts the three forms of a coverage and throws on anything else, including an unknown reason.
// The gaps of a partial coverage are made from their reasons alone, with nullopt as the other
// argument.
Coverage readCoverage(const json& j) {
    const auto reason = [](const json& r) {
        auto parsed = CoverageGap::parseReason(r.get<std::string>());
        if (!parsed) throw std::invalid_argument("unknown gap reason");
        return *parsed;
    };
    if (j.is_string() && j.get<std::string>() == "full") return Coverage::full();
    if (j.is_object() && j.contains("unavailable")) return Coverage::unavailable(reason(j.at("unavailable")));
    if (j.is_object() && j.contains("partial")) {
        std::vector<CoverageGap> gaps;
        for (const json& r : j.at("partial")) gaps.push_back(CoverageGap::make(std::nullopt, reason(r)));
        return Coverage::partial(std::move(gaps));
    }
    throw std::invalid_argument("not a coverage");
}

// An absent "reason" is allowed and gives nullopt, whereas an unknown one throws. Input names only
// the case: payloads are fixed here, so "query" stands for SQLFailure::failed and "snapshot" for a
// storage error.
std::optional<QueryResult::NotChecked> readReason(const json& j) {
    if (!j.contains("reason")) return std::nullopt;
    const std::string r = j.at("reason").get<std::string>();
    using N = QueryResult::NotChecked;
    if (r == "noTable") return N{N::NoTable{""}};
    if (r == "snapshot") return N{N::Snapshot{SnapshotError{SnapshotError::Storage{}}}};
    if (r == "query") return N{N::Query{SQLFailure::failed}};
    if (r == "consent") return N{N::Consent{}};
    if (r == "params") return N{N::Params{}};
    if (r == "helper") return N{N::Helper{}};
    throw std::invalid_argument("unknown reason");
}

const Command tokenCommand{"query", "token", "< verdict.json | < coverage.json", [](Args& args) {
    args.done();
    try {
        const json j = readQueryInput();
        // With exactly one key, begin() is the whole verdict and its key is the kind. An empty
        // object has to be refused before begin().key() is read.
        if (!j.is_object() || j.size() != 1) return printError("a verdict is a one-key object");
        const std::string kind = j.begin().key();
        // "pass" is the starting value, so that kind needs no branch below and whatever stands
        // under its key is ignored.
        QueryVerdict verdict{QueryVerdict::Pass{}};
        // A bare coverage is not a verdict: it goes straight to logToken and leaves before the
        // verdict path.
        if (kind == "coverage") {
            printJson({{"token", logToken(readCoverage(j.at("coverage")))}});
            return 0;
        }
        if (kind == "notChecked") {
            const json& n = j.at("notChecked");
            verdict = {QueryVerdict::NotChecked{readReason(n), readCoverage(n.at("coverage"))}};
        } else if (kind == "failures" || kind == "findings") {
            // Only the number of rows is taken from the input. Three rows in the JSON become three
            // default-made SQLRow values, whatever they contain.
            std::vector<SQLRow> rows(j.at(kind).size());
            if (kind == "failures") verdict = {QueryVerdict::Failures{rows}};
            else verdict = {QueryVerdict::Findings{rows}};
        } else if (kind != "pass") {
            return printError("unknown verdict " + kind);
        }
        // No token is printed as null, which keeps it apart from an error answer.
        const auto token = verdict.unansweredToken();
        printJson({{"token", token ? json(*token) : json(nullptr)}});
        return 0;
    } catch (const std::exception& e) {
        return printError(e.what());
    }
}};

}  // namespace
}  // namespace tarnu::probe
