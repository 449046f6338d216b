#include "packs/consent/consent_sheet.h"

#include <algorithm>

#include "packs/format/packs_log.h"
#include "query/model/host_tables.h"

namespace tarnu {
namespace {

ColumnTier tierIn(const TableSpec& table, const std::string& column) {
    for (const ColumnSpec& spec : table.columns())
        if (spec.id.rawValue() == column) return spec.tier;
    return ColumnTier::consented;
}

const TableSpec* tableOf(SensorID sensor) {
    for (const TableSpec& table : HostTables::all())
        if (table.sensor() == sensor) return &table;
    return nullptr;
}

bool has(const PackManifest& m, Capability::Kind kind) {
    return std::any_of(m.capabilities.begin(), m.capabilities.end(),
                       [kind](const Capability& c) { return c.kind() == kind; });
}

int profileRank(const std::optional<ExecutionProfile>& profile) {
    if (!profile) return 0;
    return *profile == ExecutionProfile::derived ? 1 : 2;
}

// An event cadence is covered only by the same sensor's; an interval by one
// that runs at least as often and filters no more.
bool covered(const ConsentSheet::Cadence& next, const ConsentSheet::Cadence& old) {
    using Cadence = ConsentSheet::Cadence;
    if (const auto* event = std::get_if<Cadence::OnEvent>(&next.value)) {
        const auto* before = std::get_if<Cadence::OnEvent>(&old.value);
        return before && before->sensor == event->sensor;
    }
    const auto& every = std::get<Cadence::Every>(next.value);
    const auto* before = std::get_if<Cadence::Every>(&old.value);
    return before && every.seconds >= before->seconds && (every.changesOnly || !before->changesOnly);
}

ConsentSheet::Change change(ConsentSheet::Change::Kind kind) {
    return ConsentSheet::Change{.kind = kind, .sensor = std::nullopt, .name = {}, .maxRisk = std::nullopt,
                                .profile = std::nullopt, .action = std::nullopt};
}

struct Expanded {
    std::string name;
    ColumnTier tier;
};

std::vector<Expanded> expanded(const ConsentSheet& sheet) {
    std::vector<Expanded> out;
    for (const auto& sensor : sheet.sensors)
        for (const auto& column : sensor.columns)
            out.push_back({std::string(toString(sensor.id)) + "." + column.name, column.tier});
    for (const auto& table : sheet.tables)
        for (const auto& column : table.columns) out.push_back({table.name + "." + column.name, column.tier});
    for (const auto& column : sheet.patternColumns) out.push_back({"regex." + column.name, column.tier});
    return out;
}

}  // namespace

std::string_view toString(ConsentSheet::Change::Kind kind) {
    static constexpr std::string_view names[] = {"sensor", "column", "table", "maxRisk", "profile",
                                                 "action", "cadence", "tierUp", "fileBytes", "ai",
                                                 "evidence", "code", "rules", "texts", "trusted"};
    return names[static_cast<int>(kind)];
}

ConsentSheet ConsentSheet::of(const ConsentCandidate& candidate) {
    const PackManifest& m = candidate.manifest();
    ConsentSheet sheet{.key = candidate.key,
                       .version = m.version,
                       .tier = candidate.tier,
                       .profile = m.profile,
                       .sensors = {},
                       .tables = {},
                       .patternColumns = {},
                       .readsFileBytes = false,
                       .ai = false,
                       .evidence = false,
                       .maxRisk = m.maxRisk,
                       .actions = m.actions,
                       .code = {},
                       .unmapped = {},
                       .rules = {},
                       .texts = {}};
    std::vector<const TableSpec*> sensorTables;
    for (const SensorGrant& grant : m.sensors) {
        const auto sensor = parseSensorID(grant.id);
        const TableSpec* table = sensor ? tableOf(*sensor) : nullptr;
        if (!table) {
            sheet.unmapped.push_back(grant.id);
            continue;
        }
        sensorTables.push_back(table);
        Sensor entry{.id = *sensor, .columns = {}};
        for (const std::string& column : grant.columns) entry.columns.push_back({column, tierIn(*table, column)});
        sheet.sensors.push_back(std::move(entry));
    }
    for (const std::string& name : m.tables) {
        const TableSpec* host = HostTables::named(name);
        if (!host) {
            sheet.unmapped.push_back(name);
            continue;
        }
        Table table{.name = name, .columns = {}, .cadence = {}};
        const std::string prefix = name + ".";
        for (const QueryDecl& query : m.queries) {
            if (std::find(query.tables.begin(), query.tables.end(), name) == query.tables.end()) continue;
            for (const std::string& entry : query.columns) {
                if (!entry.starts_with(prefix)) continue;
                const std::string column = entry.substr(prefix.size());
                if (std::none_of(table.columns.begin(), table.columns.end(),
                                 [&](const Column& c) { return c.name == column; }))
                    table.columns.push_back({column, tierIn(*host, column)});
            }
            std::optional<Cadence> cadence;
            if (const auto* event = std::get_if<QueryDecl::Event>(&query.schedule)) {
                if (const auto sensor = parseSensorID(event->name)) {
                    cadence = Cadence{Cadence::OnEvent{*sensor}};
                } else if (std::find(sheet.unmapped.begin(), sheet.unmapped.end(), event->name) ==
                           sheet.unmapped.end()) {
                    sheet.unmapped.push_back(event->name);
                }
            } else {
                const auto& interval = std::get<QueryDecl::Interval>(query.schedule);
                cadence = Cadence{Cadence::Every{interval.seconds, interval.differential}};
            }
            if (cadence && std::find(table.cadence.begin(), table.cadence.end(), *cadence) == table.cadence.end())
                table.cadence.push_back(*cadence);
        }
        sheet.tables.push_back(std::move(table));
    }
    if (m.derivedRegex)
        for (const std::string& column : m.derivedRegex->columns) {
            ColumnTier tier = ColumnTier::consented;
            bool found = false;
            for (const TableSpec* table : sensorTables) {
                for (const ColumnSpec& spec : table->columns())
                    if (spec.id.rawValue() == column) {
                        tier = spec.tier;
                        found = true;
                        break;
                    }
                if (found) break;
            }
            sheet.patternColumns.push_back({column, tier});
        }
    sheet.readsFileBytes = m.profile == ExecutionProfile::sealedRaw || has(m, Capability::Kind::regexBytes) ||
                           has(m, Capability::Kind::yaraBytes) || has(m, Capability::Kind::sealed);
    sheet.ai = has(m, Capability::Kind::aiClassify);
    sheet.evidence = has(m, Capability::Kind::evidenceMint);
    for (const FileEntry& file : m.files) {
        if (file.path.ends_with(".wasm")) sheet.code.emplace(file.path, file.sha256);
        else if (file.path.starts_with("strings/")) sheet.texts.files.emplace(file.path, file.sha256);
        else sheet.rules.files.emplace(file.path, file.sha256);
    }
    sheet.rules.ids = m.rules;
    for (const auto& code : m.codes) sheet.rules.codes.emplace(code.name, code.values);
    sheet.rules.symbols = m.symbols;
    sheet.rules.corroboration = m.corroboration;
    for (const QueryDecl& query : m.queries) sheet.rules.meanings.emplace(query.id, query.meaning);
    sheet.texts.ui = m.ui;
    sheet.texts.languages = m.strings;
    if (!sheet.unmapped.empty())
        packsLogger().error("consent: {} grant(s) of {} have no host name", log::pub(sheet.unmapped.size()),
                            log::pub(sheet.key.description()));
    return sheet;
}

std::vector<std::string> ConsentSheet::expandedColumns() const {
    std::vector<std::string> out;
    for (auto& column : expanded(*this)) out.push_back(std::move(column.name));
    return out;
}

std::vector<ConsentSheet::Change> ConsentSheet::changes(const ConsentSheet& old) const {
    using Kind = Change::Kind;
    std::vector<Change> out;
    for (const Sensor& sensor : sensors)
        if (std::none_of(old.sensors.begin(), old.sensors.end(), [&](const Sensor& s) { return s.id == sensor.id; })) {
            Change c = change(Kind::sensor);
            c.sensor = sensor.id;
            out.push_back(c);
        }
    for (const Table& table : tables)
        if (std::none_of(old.tables.begin(), old.tables.end(), [&](const Table& t) { return t.name == table.name; })) {
            Change c = change(Kind::table);
            c.name = table.name;
            out.push_back(c);
        }
    const auto before = expanded(old);
    for (const Expanded& column : expanded(*this)) {
        const auto it = std::find_if(before.begin(), before.end(), [&](const Expanded& e) { return e.name == column.name; });
        std::optional<Kind> kind;
        if (it == before.end()) kind = Kind::column;
        else if (it->tier == ColumnTier::public_ && column.tier != ColumnTier::public_) kind = Kind::tierUp;
        if (!kind) continue;
        Change c = change(*kind);
        c.name = column.name;
        out.push_back(c);
    }
    for (const Table& table : tables) {
        const auto namesake =
            std::find_if(old.tables.begin(), old.tables.end(), [&](const Table& t) { return t.name == table.name; });
        if (namesake == old.tables.end()) continue;
        const bool wider = std::any_of(table.cadence.begin(), table.cadence.end(), [&](const Cadence& next) {
            return std::none_of(namesake->cadence.begin(), namesake->cadence.end(),
                                [&](const Cadence& was) { return covered(next, was); });
        });
        if (!wider) continue;
        Change c = change(Kind::cadence);
        c.name = table.name;
        out.push_back(c);
    }
    if (readsFileBytes && !old.readsFileBytes) {
        out.push_back(change(Kind::fileBytes));
    } else if (profileRank(profile) > profileRank(old.profile)) {
        Change c = change(Kind::profile);
        c.profile = profile;
        out.push_back(c);
    }
    if (ai && !old.ai) out.push_back(change(Kind::ai));
    if (evidence && !old.evidence) out.push_back(change(Kind::evidence));
    if (old.maxRisk < maxRisk) {
        Change c = change(Kind::maxRisk);
        c.maxRisk = maxRisk;
        out.push_back(c);
    }
    for (const PackAction action : actions)
        if (std::find(old.actions.begin(), old.actions.end(), action) == old.actions.end()) {
            Change c = change(Kind::action);
            c.action = action;
            out.push_back(c);
        }
    if (code != old.code) out.push_back(change(Kind::code));
    if (!(rules == old.rules)) out.push_back(change(Kind::rules));
    if (!(texts == old.texts)) out.push_back(change(Kind::texts));
    if (tier == TrustTier::trusted && old.tier != TrustTier::trusted) out.push_back(change(Kind::trusted));
    return out;
}

}  // namespace tarnu
