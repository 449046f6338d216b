/*
 * Decides whether a pack's files and manifest fit together, and turns them into a ValidatedPack.
 * check() runs its phases in order over one PackContext, and the first broken rule throws a
 * PackError, so no partial result gets out. The context receives rule names and codes first, since
 * queries and contributions are checked against them, and gathers used paths until they are
 * compared with the manifest's list. Each query goes from file to parser to querySpec() and then
 * to an optional dry run, while regex and YARA rules are compiled last. The validate() and lint()
 * overloads choose the inputs and helpers and end in check().
 */
#include "packs/validator/pack_validator.h"

#include <algorithm>
#include <set>

#include "core/findings/pack_identity.h"
#include "core/base/unicode.h"
#include "core/sensors/column_id.h"
#include "core/sensors/sensor_id.h"
#include "helperkit/helper_programs.h"
#include "packs/format/pack_error.h"
#include "packs/format/pack_strings.h"
#include "packs/format/wasm_module.h"
#include "helperkit/sandbox_launcher.h"
#include "packs/validator/rule_compile.h"
#include "packs/validator/sealed_sources.h"
#include "query/model/host_tables.h"
#include "query/model/query_parser.h"
#include "query/session/query_dry_run.h"
#include "query/session/query_runner.h"

namespace tarnu::PackValidator {
namespace {

// Seconds each compile check may take, start-up included.
constexpr double compileBudget = 2.0;

using Code = PackError::Code;

// Being noreturn, it can end a function that returns a value, and code after a failed test may
// rely on the condition holding.
[[noreturn]] void refuse(Code code, std::string where, std::string detail) {
    throw PackError(code, std::move(where), std::move(detail));
}

// Gives the path of a list element for error messages, counted from zero: at("queries", 2) is
// "queries[2]".
std::string at(const std::string& where, std::size_t i) { return where + "[" + std::to_string(i) + "]"; }

// Accepts 1 to 40 characters. The explicit ranges keep the test independent of the locale, and a
// leading digit is allowed.
bool isColumnWord(std::string_view text) {
    return !text.empty() && text.size() <= 40 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Compares each pair, so the element type needs only equality and no ordering or hash. The cost
// grows with the square of the length. An empty list counts as unique, so callers that need an
// element test for that themselves.
template <typename T>
bool unique(const std::vector<T>& list) {
    for (std::size_t i = 0; i < list.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (list[i] == list[j]) return false;
    return true;
}

// Turns a list into a set only after proving that nothing is lost by it: an empty list, a
// malformed name or a repeat is refused, the last two at their index. It serves both the rule list
// and the values of each code.
std::set<std::string> ruleNameSet(const std::vector<std::string>& list, const std::string& where) {
    if (list.empty()) refuse(Code::missingKey, where, "at least one");
    std::set<std::string> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!PackIdentity::isRuleName(list[i])) refuse(Code::invalidValue, at(where, i), "^[a-z0-9-]{1,40}$");
        if (!out.insert(list[i]).second) refuse(Code::invalidValue, at(where, i), "duplicate " + list[i]);
    }
    return out;
}

// Lists the names as ["a", "b"]. The set's order makes the message the same on each run.
std::string sortedQuoted(const std::set<std::string>& names) {
    std::string out = "[";
    bool first = true;
    for (const auto& n : names) {
        out += (first ? "\"" : ", \"") + n + "\"";
        first = false;
    }
    return out + "]";
}

// Compares the kind alone, so a sensor capability matches whatever sensor id it carries.
bool has(const PackManifest& m, Capability::Kind kind) {
    return std::any_of(m.capabilities.begin(), m.capabilities.end(), [&](const Capability& c) { return c.kind() == kind; });
}

// Queries are owned by the guard of the pack as a bundled one, whatever
// catalog it later belongs to.
GuardID pluginOwner(const PackManifest& m) { return GuardID{"plugin." + CatalogID::bundled().rawValue() + "." + m.id.rawValue()}; }

std::string capabilityText(Capability::Kind kind) { return Capability::make(kind)->raw(); }

// A snapshot refusal as text: its case name with the column or the quoted
// table it names in parentheses.
std::string snapshotText(const SnapshotError& error) {
    if (const auto* d = std::get_if<SnapshotError::DuplicateTable>(&error.value))
        return std::string(error.caseName()) + "(\"" + d->table + "\")";
    return error.message();
}

// A query the dry run could not run is refused at its file, never taken as
// passed: what the query itself caused is a malformed rule, what kept the
// helper from answering is a resource refusal.
[[noreturn]] void refuseDryRun(const QueryDryRun::Failure& failure, const std::string& file) {
    const std::string unfinished = std::string(HelperPrograms::sql) + " could not finish checking it";
    if (std::holds_alternative<QueryDryRun::Failure::Helper>(failure.value))
        refuse(Code::resource, file, std::string(HelperPrograms::sql) + " is unavailable");
    if (const auto* s = std::get_if<QueryDryRun::Failure::Snapshot>(&failure.value)) {
        // A storage failure says nothing about the query, so it counts as a resource refusal. The
        // other snapshot errors come from the declared columns and are blamed on the file.
        if (std::holds_alternative<SnapshotError::Storage>(s->error.value)) refuse(Code::resource, file, unfinished);
        refuse(Code::malformedRule, file, "no snapshot of its declared columns: " + snapshotText(s->error));
    }
    // The two returns above are throws, so Refused is the alternative expected here; std::get
    // would throw on a different one.
    const SQLFailure refused = std::get<QueryDryRun::Failure::Refused>(failure.value).failure;
    // The first group means that the helper ran out of something or broke off, so the query stays
    // unjudged. The second group is a verdict on the query itself and falls out of the switch to
    // the malformedRule refusal.
    switch (refused) {
        case SQLFailure::protocol:
        case SQLFailure::steps:
        case SQLFailure::memory:
        case SQLFailure::failed: refuse(Code::resource, file, unfinished);
        case SQLFailure::denied:
        case SQLFailure::syntax:
        case SQLFailure::params:
        case SQLFailure::rows:
        case SQLFailure::bytes: break;
    }
    refuse(Code::malformedRule, file,
           "SQLite refused it over its declared columns (" + std::string(toString(refused)) + ")");
}

// Checks that capabilities, profile and the manifest sections they stand for agree with each
// other. It reads the manifest alone and opens no file, so a contradiction is reported before a
// query or contribution is decoded.
void phaseCapabilities(const PackManifest& m, bool baseline) {
    if (!unique(m.capabilities)) refuse(Code::invalidValue, "capabilities", "duplicate");

    std::vector<std::string> grantIDs;
    for (const auto& g : m.sensors) grantIDs.push_back(g.id);
    std::set<std::string> capabilitySensors;
    for (const auto& c : m.capabilities)
        if (c.kind() == Capability::Kind::sensor) capabilitySensors.insert(c.sensorID());
    // Sets hide repeats, so the grant list is tested for uniqueness first. The comparison then
    // works in both directions: a grant without its sensor capability fails, and so does a
    // capability without a grant.
    if (!unique(grantIDs) || std::set<std::string>(grantIDs.begin(), grantIDs.end()) != capabilitySensors)
        refuse(Code::invalidValue, "sensors", "each sensor once, matching the sensor:<id> capabilities");
    for (std::size_t j = 0; j < m.sensors.size(); ++j) {
        const auto& columns = m.sensors[j].columns;
        if (!unique(columns) || !std::all_of(columns.begin(), columns.end(), isColumnWord))
            refuse(Code::invalidValue, at("sensors", j) + ".columns", "^[a-z0-9_]{1,40}$, each once");
    }

    // The profile is optional, and an absent one compares unequal to derived, so a pack without a
    // profile gives false here.
    const bool derived = m.profile == ExecutionProfile::derived;
    // A baseline pack may run queries without the derived profile if query is its sole capability
    // and the rows of each query are failures, not findings. The test for an empty list is needed
    // because all_of is true for no elements.
    const bool queryExempt =
        baseline && !m.profile && m.capabilities.size() == 1 &&
        m.capabilities[0].kind() == Capability::Kind::query && !m.queries.empty() &&
        std::all_of(m.queries.begin(), m.queries.end(), [](const QueryDecl& q) {
            return std::holds_alternative<QueryDecl::RowsAreFailures>(q.meaning);
        });
    // These three kinds need the derived profile. The exemption covers query alone, so
    // evidenceMint and aiClassify are refused without the profile even in a baseline pack.
    for (const auto kind : {Capability::Kind::query, Capability::Kind::evidenceMint, Capability::Kind::aiClassify}) {
        if (!has(m, kind) || derived) continue;
        if (kind == Capability::Kind::query && queryExempt) continue;
        refuse(Code::invalidValue, "capabilities", capabilityText(kind) + " needs profile derived");
    }
    // Unequal truth values mean that one is there without the other, so this single test refuses
    // both sealed without sealedRaw and sealedRaw without sealed.
    if (has(m, Capability::Kind::sealed) != (m.profile == ExecutionProfile::sealedRaw))
        refuse(Code::invalidValue, "profile", "sealedRaw and the sealed capability go together");
    if (has(m, Capability::Kind::query) && m.queries.empty())
        refuse(Code::missingKey, "queries", "query needs a declared query");
    if (has(m, Capability::Kind::regexDerived) != m.derivedRegex.has_value())
        refuse(Code::invalidValue, "regex", "regex.derived and the regex.derived capability go together");
    const bool rawBytes = has(m, Capability::Kind::sealed) || has(m, Capability::Kind::regexBytes) ||
                          has(m, Capability::Kind::yaraBytes);
    // Equality is the error here. Both true means a raw-byte capability without symbols, and both
    // false means symbols without such a capability.
    if (m.symbols.empty() == rawBytes)
        refuse(Code::invalidValue, "symbols", "symbols are for sealed, regex.bytes and yara.bytes, and those need them");
    const std::set<std::string> rules(m.rules.begin(), m.rules.end());
    std::set<std::string> named;
    // A separate pass from the next one, so that a name missing from rules is reported before a
    // repeated rule.
    for (const auto& [number, rule] : m.symbols)
        if (!rules.contains(rule))
            refuse(Code::invalidValue, "symbols." + std::to_string(number), rule + " is not in rules");
    // Keeps the mapping one to one: two symbol numbers may not stand for the same rule.
    for (const auto& [number, rule] : m.symbols)
        if (!named.insert(rule).second) refuse(Code::invalidValue, "symbols", "a rule twice");
    // As with symbols, equality is the error: corroboration is empty although aiClassify is there,
    // or is filled without it.
    if (!unique(m.corroboration) || m.corroboration.empty() == has(m, Capability::Kind::aiClassify))
        refuse(Code::invalidValue, "corroboration", "ai.classify needs corroboration (§21.17), and only it");
    if (!unique(m.actions)) refuse(Code::invalidValue, "actions", "duplicate");
}

}  // namespace

// Builds the typed query from its manifest declaration and throws where a name cannot be resolved.
// It looks up tables and columns itself, so it does not depend on the checks that check() makes
// first. Errors in the SQL are reported at file, and errors in the declaration at where.
QuerySpec querySpec(const QueryDecl& decl, const std::string& sql, const GuardID& owner, const std::string& where,
                    const std::string& file) {
    std::vector<TableSpec> tables;
    for (const auto& name : decl.tables) {
        const TableSpec* table = HostTables::named(name);
        if (!table) refuse(Code::invalidValue, where + ".tables", name + " is not a host table (§10)");
        tables.push_back(*table);
    }
    std::set<TableColumn> columns;
    for (const auto& column : decl.columns) {
        const auto dot = column.find('.');
        // True for exactly one dot. For "a.b" the second search finds nothing, while "a.b.c" has
        // another dot and is refused.
        const bool two = dot != std::string::npos && column.find('.', dot + 1) == std::string::npos;
        const std::string first = two ? column.substr(0, dot) : "";
        // The test of two comes first, so the table search runs only when first holds a real
        // prefix.
        if (!two || std::find(decl.tables.begin(), decl.tables.end(), first) == decl.tables.end())
            refuse(Code::invalidValue, where + ".columns", column + " is not table.column of one of the query's tables");
        const auto id = ColumnID::make(column.substr(dot + 1));
        // Cannot be null: first is one of decl.tables, and the loop above refused each table that
        // has no host entry.
        const TableSpec* table = HostTables::named(first);
        const bool known = id && std::any_of(table->columns().begin(), table->columns().end(),
                                             [&](const ColumnSpec& c) { return c.id == *id; });
        if (!known) refuse(Code::invalidValue, where + ".columns", column + " is not a host column (§10)");
        columns.insert(TableColumn{first, *id});
    }
    QuerySpec::Schedule schedule;
    if (const auto* event = std::get_if<QueryDecl::Event>(&decl.schedule)) {
        const auto sensor = parseSensorID(event->name);
        if (!sensor) refuse(Code::invalidValue, where + ".schedule.event", event->name + " is not a sensor");
        schedule.value = QuerySpec::Schedule::Event{*sensor};
    } else {
        // An interval is the other form of schedule. The differential flag selects the mode, and
        // the seconds are passed on unchanged.
        const auto& interval = std::get<QueryDecl::Interval>(decl.schedule);
        schedule.value = QuerySpec::Schedule::Interval{
            interval.seconds, interval.differential ? QuerySpec::Mode::differential : QuerySpec::Mode::snapshot};
    }
    QuerySpec::Meaning meaning;
    if (const auto* findings = std::get_if<QueryDecl::RowsAreFindings>(&decl.meaning))
        meaning.value = QuerySpec::Meaning::RowsAreFindings{findings->rule};
    else {
        const auto& failures = std::get<QueryDecl::RowsAreFailures>(decl.meaning);
        meaning.value = QuerySpec::Meaning::RowsAreFailures{failures.check, failures.resolution};
    }
    // The tables, columns, schedule and meaning are moved from here, so the error handling below
    // works from the declaration and the error, not from those locals.
    auto made = QuerySpec::make(decl.id, owner, sql, std::move(tables), std::move(columns), std::move(schedule),
                                std::move(meaning));
    if (made) return std::move(*made);
    // Each known error is traced back to the part of the manifest that caused it. A query error is
    // the exception, since it belongs to the SQL file and makes the rule malformed.
    const auto& error = made.error().value;
    if (const auto* q = std::get_if<QuerySpecError::Query>(&error)) refuse(Code::malformedRule, file, q->error.description());
    if (const auto* t = std::get_if<QuerySpecError::UnreadTable>(&error))
        refuse(Code::invalidValue, where + ".tables", t->table + " is declared but the query never reads it");
    if (const auto* c = std::get_if<QuerySpecError::UnknownColumn>(&error))
        refuse(Code::invalidValue, where + ".columns", c->column.description() + " is not a host column");
    if (const auto* c = std::get_if<QuerySpecError::NeverColumn>(&error))
        refuse(Code::invalidValue, where + ".columns", c->column.description() + " never leaves native code (§10)");
    if (const auto* s = std::get_if<QuerySpecError::EventSensor>(&error))
        refuse(Code::invalidValue, where + ".schedule.event",
               "none of its tables is " + std::string(toString(s->sensor)) + "'s");
    // Catches the errors not named above by reporting their case name, so the function cannot end
    // without a result or a throw.
    refuse(Code::invalidValue, where, std::string(made.error().caseName()));
}

// The baseline flag decides what the pack may contain, and queryCheck decides whether helper
// processes run. They are separate parameters here, and validate() ties them together. Later
// phases rely on what earlier ones proved, so the order of phases matters.
ValidatedPack check(const VerifiedFiles& files, const SemVer& coreVersion, const PackLimits& limits, bool baseline,
                    const QueryCheck& queryCheck, const RuleCompilers& compilers) {
    const PackManifest& m = files.manifest;
    const bool dryRun = std::holds_alternative<QueryCheck::DryRun>(queryCheck.value);

    // Phase 1: the engine must be new enough.
    if (m.minCoreVersion > coreVersion)
        refuse(Code::unsupportedVersion, "minCoreVersion",
               m.minCoreVersion.description() + " > this Tarnu's " + coreVersion.description());

    // Phase 2: rule names and codes.
    PackContext context{m, files.contents, limits, ruleNameSet(m.rules, "rules"), {}, baseline, {}};
    // The context starts with no codes and gains one per turn, so finding a name already there
    // means that the manifest lists it twice.
    for (const auto& code : m.codes) {
        const std::string where = "codes." + code.name;
        if (!PackIdentity::isRuleName(code.name) || context.codes.contains(code.name))
            refuse(Code::invalidValue, where, "id or duplicate");
        context.codes.emplace(code.name, ruleNameSet(code.values, where));
    }

    // Phase 3: capabilities and what they require.
    phaseCapabilities(m, baseline);

    // Phase 4: tables, queries and UI bindings.
    if (!unique(m.tables) || !std::all_of(m.tables.begin(), m.tables.end(), [](const std::string& t) { return isColumnWord(t); }))
        refuse(Code::invalidValue, "tables", "^[a-z0-9_]{1,40}$, each once");
    for (const auto& table : m.tables)
        if (!HostTables::named(table)) refuse(Code::invalidValue, "tables", table + " is not a host table (§10)");
    const GuardID owner = pluginOwner(m);
    // Filled in by the phases below and handed back only after the last one, so a caller never
    // sees a pack that passed only some of the checks.
    ValidatedPack out{m, files.digest, {}, {}, {}, std::nullopt, std::nullopt, {}, {}};
    // Gathers the string keys that queries, UI bindings, rules and codes ask for. Phase 11 uses it
    // both to refuse keys nobody needs and to find missing ones, so each new source of text must
    // add its keys before then.
    std::set<std::string> requiredKeys;
    std::set<std::string> queryIDs;
    std::set<std::string> tablesRead;
    std::set<std::string> grantIDs;
    for (const auto& g : m.sensors) grantIDs.insert(g.id);
    for (std::size_t i = 0; i < m.queries.size(); ++i) {
        const QueryDecl& q = m.queries[i];
        const std::string where = at("queries", i);
        // The insert also records the id, so a second query with the same id fails here and cannot
        // overwrite the first one's entry in querySQL.
        if (!PackIdentity::isRuleName(q.id) || !queryIDs.insert(q.id).second)
            refuse(Code::invalidValue, where + ".id", "id or duplicate");
        // Files are opened through the context because that marks them as used; a listed SQL file
        // read in another way would be refused in phase 12.
        const auto ref = context.file(StrictJSON::JSONValue::string(q.file), where + ".file", PackFileKind::Case::sql);
        // The limit applies to the file's own bytes, before the repair below can change their
        // number. A file exactly at the limit passes.
        if (ref.bytes->count() > limits.sqlBytes) refuse(Code::oversized, ref.path, "");
        // The repaired text is what gets stored, parsed and dry-run, so these steps cannot
        // disagree about what the query says.
        const std::string sql = unicode::repairUtf8(ref.bytes->view());
        out.querySQL[q.id] = sql;
        // The parser is given this query's own tables, not the pack's whole list, so a table
        // declared only by another query is not on offer.
        const std::set<std::string> ownTables(q.tables.begin(), q.tables.end());
        const auto parsed = QueryParser::parse(sql, ownTables);
        if (!parsed) refuse(Code::malformedRule, ref.path, parsed.error().description());
        std::vector<std::string> names;
        for (const auto& p : q.params) names.push_back(p.name);
        if (!unique(names) || !std::all_of(names.begin(), names.end(), [](const std::string& n) { return QueryParam::isName(n); }))
            refuse(Code::invalidValue, where + ".params", "^[a-z][a-z0-9_]{0,31}$, each once");
        // Equality covers both directions. If the query uses :a and :b, declaring only a fails,
        // and so does declaring a, b and c.
        if (std::set<std::string>(names.begin(), names.end()) != parsed->params)
            refuse(Code::invalidValue, where + ".params",
                   "must name exactly the query's placeholders: " + sortedQuoted(parsed->params));
        for (const auto& table : q.tables) {
            if (std::find(m.tables.begin(), m.tables.end(), table) == m.tables.end())
                refuse(Code::invalidValue, where + ".tables", table + " is not in tables");
            tablesRead.insert(table);
        }
        // Runs ahead of the general format check so that a column without a table gets its own
        // message. It also guarantees that the dot is found in the next loop.
        for (const auto& column : q.columns)
            if (column.find('.') == std::string::npos)
                refuse(Code::invalidValue, where + ".columns", column + ": name its table too, as table.column");
        // Gathers the format rules into one flag, as they share one message. "t.a.b" fails on its
        // second dot, and ".a" fails because an empty part is no column word. An empty column list
        // passes here, but an empty table list does not.
        bool columnsOK = !q.tables.empty() && unique(q.columns);
        for (const auto& column : q.columns) {
            const auto dot = column.find('.');
            columnsOK = columnsOK && column.find('.', dot + 1) == std::string::npos &&
                        isColumnWord(std::string_view(column).substr(0, dot)) &&
                        isColumnWord(std::string_view(column).substr(dot + 1));
        }
        if (!columnsOK)
            refuse(Code::invalidValue, where + ".columns",
                   "table.column, each part ^[a-z0-9_]{1,40}$, each once, over at least one table");
        // A query triggered by an event needs a grant for that sensor in the manifest; querySpec()
        // separately tests that the name is a known sensor.
        if (const auto* event = std::get_if<QueryDecl::Event>(&q.schedule); event && !grantIDs.contains(event->name))
            refuse(Code::invalidValue, where + ".schedule.event", event->name + " is not a declared sensor");
        if (const auto* findings = std::get_if<QueryDecl::RowsAreFindings>(&q.meaning)) {
            if (!context.rules.contains(findings->rule))
                refuse(Code::invalidValue, where + ".meaning.findings", findings->rule + " is not in rules");
        } else {
            const auto& failures = std::get<QueryDecl::RowsAreFailures>(q.meaning);
            if (!PackIdentity::isRuleName(failures.check) || !PackStrings::isKey(failures.resolution))
                refuse(Code::invalidValue, where + ".meaning", "");
            // Both names are also string keys, so the pack must supply English text for the check
            // and for its resolution.
            requiredKeys.insert(failures.check);
            requiredKeys.insert(failures.resolution);
        }
        const QuerySpec spec = querySpec(q, sql, owner, where, ref.path);
        // The spec is built even without a dry run, since building it carries checks of its own.
        // The place is read from the variant only inside this branch, where it is known to hold a
        // DryRun.
        if (dryRun) {
            const auto& place = std::get<QueryCheck::DryRun>(queryCheck.value);
            std::optional<std::string> helper;
            if (place.sqlHelper) helper = place.sqlHelper->string();
            if (const auto failure = QueryDryRun::check(spec, helper, place.parent)) refuseDryRun(*failure, ref.path);
        }
    }
    // Each table added to tablesRead was first found in m.tables, so a difference here can only be
    // a declared table that no query names.
    if (tablesRead != std::set<std::string>(m.tables.begin(), m.tables.end()))
        refuse(Code::invalidValue, "tables", "a declared table no query reads");
    for (std::size_t i = 0; i < m.ui.size(); ++i) {
        const UIBinding& ui = m.ui[i];
        const std::string where = at("ui", i);
        // Showing evidence depends on the capability that creates it, so the binding is refused as
        // an unknown capability without it.
        if (std::holds_alternative<UIBinding::Evidence>(ui.field) && !has(m, Capability::Kind::evidenceMint))
            refuse(Code::unknownCapability, where + ".field", "evidence needs evidence.mint");
        if (const auto* code = std::get_if<UIBinding::Code>(&ui.field); code && !context.codes.contains(code->name))
            refuse(Code::invalidValue, where + ".field", code->name + " is not in codes");
        // The label is optional. Once given, its key must be well formed and becomes a required
        // string like the others.
        if (ui.labelKey) {
            if (!PackStrings::isKey(*ui.labelKey)) refuse(Code::invalidValue, where + ".labelKey", "");
            requiredKeys.insert(*ui.labelKey);
        }
    }

    // Phase 5: contributions and the derived regex.
    for (const auto& c : m.contributes) out.contributions.push_back(Contribution::decode(c.point, c.body, context));
    // The capability phase already made this section and its capability go together, so only the
    // section needs testing here.
    if (m.derivedRegex) {
        const auto ref = context.file(StrictJSON::JSONValue::string(m.derivedRegex->file), "regex.derived.file",
                                      PackFileKind::Case::regex);
        out.derivedRegex = RegexRule::parse(ref.bytes->bytes(), ref.path, limits);
        const auto& columns = m.derivedRegex->columns;
        if (columns.empty() || !unique(columns))
            refuse(Code::invalidValue, "regex.derived.columns", "at least one, each once");
        for (const auto& column : columns) {
            // One sensor that grants the column is enough. For a pack with two sensors, the regex
            // may use columns of both.
            const bool granted = std::any_of(m.sensors.begin(), m.sensors.end(), [&](const SensorGrant& g) {
                return std::find(g.columns.begin(), g.columns.end(), column) != g.columns.end();
            });
            if (!granted) refuse(Code::invalidValue, "regex.derived.columns", column + " is not a granted sensor column");
        }
    }

    // Phase 6: regex totals over every byte regex rule.
    std::vector<const RegexRule*> all;
    for (const auto& c : out.contributions)
        for (const auto& r : c.byteRegex) all.push_back(&r);
    for (const auto& r : out.derivedRegex) all.push_back(&r);
    // Checking the merged list lets byte rules and derived rules share one test of their rule
    // names.
    for (const RegexRule* r : all)
        if (!context.rules.contains(r->rule)) refuse(Code::malformedRule, "regex", "rule " + r->rule + " is not in rules");
    // The count is cast to a signed type to match the limit. Exactly the limit is accepted, and
    // one more pattern is refused.
    if (static_cast<std::int64_t>(all.size()) > limits.regexPatterns)
        refuse(Code::tooMany, "regex", std::to_string(all.size()) + " patterns > " + std::to_string(limits.regexPatterns));
    // Adds up patterns from all sources, so spreading them over several files does not raise the
    // allowance. Three patterns of 10, 20 and 30 bytes count as 60.
    std::int64_t patternBytes = 0;
    for (const RegexRule* r : all) patternBytes += static_cast<std::int64_t>(r->pattern.size());
    if (patternBytes > limits.regexAggregateBytes)
        refuse(Code::oversized, "regex",
               std::to_string(patternBytes) + " pattern bytes > " + std::to_string(limits.regexAggregateBytes));

    // Phase 7: raw-byte capabilities need contributions.
    const auto any = [&](auto pred) { return std::any_of(out.contributions.begin(), out.contributions.end(), pred); };
    // A pack with no contributions makes the search false, so declaring the capability alone is
    // refused.
    if (has(m, Capability::Kind::yaraBytes) && !any([](const Contribution& c) { return !c.yaraFiles.empty(); }))
        refuse(Code::invalidValue, "capabilities", "yara.bytes without a yara contribution");
    if (has(m, Capability::Kind::regexBytes) && !any([](const Contribution& c) { return !c.byteRegex.empty(); }))
        refuse(Code::invalidValue, "capabilities", "regex.bytes without a regex contribution");

    // Phase 8: WebAssembly modules.
    struct Module {
        // Serves both as the path to look for in files and as the subject of the refusal.
        const char* name;
        ExecutionProfile needs;
        PackFileKind::Case kind;
        // Points to the field of out that receives the module's details, which lets one loop body
        // handle both modules.
        std::optional<WasmModuleInfo>* into;
    };
    for (const Module& module : {Module{"detector.wasm", ExecutionProfile::derived, PackFileKind::Case::detectorWasm, &out.detector},
                                 Module{"sealed.wasm", ExecutionProfile::sealedRaw, PackFileKind::Case::sealedWasm, &out.sealed}}) {
        const bool listed = std::any_of(m.files.begin(), m.files.end(), [&](const FileEntry& f) { return f.path == module.name; });
        if (!m.profile && !listed) continue;
        // Presence and profile must agree. With profile derived, a listed detector.wasm goes on to
        // be read and an unlisted sealed.wasm is skipped below, while a listed sealed.wasm is
        // refused. Without a profile the comparison is false, so a listed module is refused as
        // well.
        if (listed != (m.profile == module.needs))
            refuse(Code::invalidValue, "profile",
                   std::string(module.name) + " is required by, and only allowed with, profile " +
                       std::string(toString(module.needs)));
        if (!listed) continue;
        const auto ref = context.file(StrictJSON::JSONValue::string(module.name), "files", module.kind);
        auto info = WasmModuleInfo::read(ref.bytes->bytes(), ref.path);
        // Matches the module against the declared capabilities before it is moved into out,
        // because info must not be read after the move.
        PluginABI::check(info, module.needs == ExecutionProfile::sealedRaw, m.capabilities, ref.path);
        *module.into = std::move(info);
    }

    // Phase 9: baseline tables of the sensor level.
    if (m.baseline) out.baseline = BaselineTable::decodeList(*m.baseline, "baseline", std::nullopt, context);

    // Phase 10: something to contribute.
    if (out.contributions.empty() && !out.detector && !out.sealed && m.queries.empty() && !m.derivedRegex &&
        out.baseline.empty())
        refuse(Code::missingKey, "contributes", "the pack contributes nothing");

    // Phase 11: string tables.
    const std::set<std::string> languages(m.strings.begin(), m.strings.end());
    // The set drops repeats, so a smaller size than the list's reveals a language named twice.
    // English is required, as its table is the one tested for completeness.
    if (languages.size() != m.strings.size() || !languages.contains("en") ||
        !std::all_of(languages.begin(), languages.end(),
                     [](const std::string& l) { return PackVocabulary::stringLanguages().contains(l); }))
        refuse(Code::invalidValue, "strings", "en, optionally vi, each once");
    // A rule needs a string under its own name. A code needs one for its name and one for each
    // value, so code why with value typo asks for "why" and "why:typo".
    for (const auto& rule : m.rules) requiredKeys.insert(rule);
    for (const auto& code : m.codes) {
        requiredKeys.insert(code.name);
        for (const auto& value : code.values) requiredKeys.insert(code.name + ":" + value);
    }
    for (const auto& language : languages) {
        // The path is derived from the language, so the manifest cannot choose another place for a
        // string table.
        const std::string path = "strings/" + language + ".json";
        const auto ref = context.file(StrictJSON::JSONValue::string(path), "strings",
                                      PackFileKind{PackFileKind::Case::strings, language});
        const auto table = PackStrings::table(ref.bytes->bytes(), ref.path, limits);
        // Copied into an ordered map, so that the first unknown key reported depends on the key
        // names and not on their order in the file.
        const std::map<std::string, std::string> sorted(table.begin(), table.end());
        // Applies to each language. The pack's name is excepted because it is optional and never
        // part of requiredKeys.
        for (const auto& [key, text] : sorted)
            if (key != ValidatedPack::nameKey && !requiredKeys.contains(key))
                refuse(Code::unknownKey, ref.path + "." + key, "");
        // The length is counted in characters, not bytes, so a name with accented letters is not
        // penalised for its longer encoding.
        if (const auto name = sorted.find(ValidatedPack::nameKey);
            name != sorted.end() && unicode::characters(name->second).size() > ValidatedPack::maxNameLength)
            refuse(Code::oversized, ref.path + ".pack.name", "at most 40 characters");
        // Only English must be complete. Another language may leave keys out, though it may not
        // add unknown ones.
        if (language == "en")
            for (const auto& key : requiredKeys)
                if (!sorted.contains(key)) refuse(Code::missingString, ref.path + "." + key, "");
        out.strings.emplace(language, sorted);
    }

    // Phase 12: every listed file used.
    for (const auto& entry : m.files)
        if (!context.used.contains(entry.path))
            refuse(Code::fileNotAllowed, "files", entry.path + " is listed but nothing uses it");

    // Phase 13: compile checks, unless the caller vouches for the rules. A
    // rule set is accepted only when its helper answered in time that it
    // compiles.
    if (dryRun) {
        // Runs after all other phases, so helpers see only packs whose files, names and totals
        // were already accepted.
        const auto byteRules = SealedSources::byteRegexRules(out);
        // With no rules there is nothing to compile, so the helper is not called and need not be
        // present for such a pack.
        if (!byteRules.empty()) {
            std::vector<RegexRule> rules;
            // Carries over just the rule name and pattern, the two fields used for the compile
            // check of byte rules.
            for (const auto& r : byteRules) rules.push_back({r.rule, r.pattern});
            RuleCompile::checkRegex(rules, "regex", compilers.regex, compileBudget);
        }
        // Compiled apart from the byte rules, so that a failure is reported at the file of the
        // derived regex instead of under the general name.
        if (m.derivedRegex && !out.derivedRegex.empty())
            RuleCompile::checkRegex(out.derivedRegex, m.derivedRegex->file, compilers.regex, compileBudget);
        // The source is optional, and without one no YARA check takes place.
        if (const auto yara = SealedSources::yaraSource(out, files.contents))
            RuleCompile::checkYara(yara->pieces, yara->source, yara->rules, compilers.yara, compileBudget);
    }
    return out;
}

// Returns nullopt when the query runner knows no bundled helper, leaving it to the caller to pass
// that on.
std::optional<std::filesystem::path> bundledSQLHelper() {
    const auto& helper = QueryRunner::bundledHelper();
    if (!helper) return std::nullopt;
    return std::filesystem::path(*helper);
}

// Ties the amount of checking to baseline. A baseline pack gets passed(), which skips the query
// dry runs and the whole of phase 13; the other phases still run. For other packs the helper may
// be absent, and the dry run is still asked for.
ValidatedPack validate(const VerifiedFiles& files, const SemVer& coreVersion, const PackLimits& limits, bool baseline,
                       std::optional<std::filesystem::path> sqlHelper, const std::filesystem::path& parent,
                       const RuleCompilers& compilers) {
    const QueryCheck queryCheck = baseline ? QueryCheck::passed() : QueryCheck::dryRun(std::move(sqlHelper), parent);
    return check(files, coreVersion, limits, baseline, queryCheck, compilers);
}

// Supplies the bundled SQL helper. It is not looked up for a baseline pack, where no dry run would
// use it.
ValidatedPack validate(const VerifiedFiles& files, const SemVer& coreVersion, const PackLimits& limits, bool baseline,
                       const std::filesystem::path& parent, const RuleCompilers& compilers) {
    return validate(files, coreVersion, limits, baseline, baseline ? std::nullopt : bundledSQLHelper(), parent,
                    compilers);
}

// Reads the pack from a folder first, so a failure there comes before the validation phases. The
// caller names the SQL helper.
ValidatedPack lint(const std::filesystem::path& folder, const SemVer& coreVersion, const PackLimits& limits,
                   bool baseline, std::optional<std::filesystem::path> sqlHelper, const std::filesystem::path& parent,
                   const RuleCompilers& compilers) {
    return validate(FileList::read(folder, limits), coreVersion, limits, baseline, std::move(sqlHelper), parent,
                    compilers);
}

// The same path from a folder, but it goes through the overload that picks the bundled SQL helper
// itself.
ValidatedPack lint(const std::filesystem::path& folder, const SemVer& coreVersion, const PackLimits& limits,
                   bool baseline, const std::filesystem::path& parent, const RuleCompilers& compilers) {
    return validate(FileList::read(folder, limits), coreVersion, limits, baseline, parent, compilers);
}

// Looks for both compilers in one bundle that is fetched once. A helper that is not found becomes
// nullopt instead of an error here, so its absence matters only when rules have to be compiled.
RuleCompilers RuleCompilers::bundled() {
    const auto bundle = SandboxLauncher::Bundle::main();
    const auto find = [&](std::string_view name) -> std::optional<std::filesystem::path> {
        if (auto found = SandboxLauncher::helper(name, bundle)) return std::filesystem::path(*found);
        return std::nullopt;
    };
    return RuleCompilers{find(HelperPrograms::yara), find(HelperPrograms::regex)};
}

}  // namespace tarnu::PackValidator
