// Probe operations on the pack format: the strict JSON reader and the
// manifest decoder. Members print in document order. A refusal prints
// {"error": "<description>", ...} and exits 1.
#include <cmath>
#include <iostream>
#include <vector>

#include "core/foundation/ordered_document.h"
#include "packs/format/pack_error.h"
#include "packs/format/pack_manifest.h"
#include "packs/format/strict_json.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

using StrictJSON::JSONValue;
using Json = OrderedJson;

void print(const Json& value) {
    std::cout << value.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

// Integers stay integers and numbers stay numbers (1.0 prints as 1.0).
Json valueJson(const JSONValue& value) {
    switch (value.kind()) {
        case JSONValue::Kind::null: return nullptr;
        case JSONValue::Kind::bool_: return *value.asBool();
        case JSONValue::Kind::integer: return *value.asInteger();
        case JSONValue::Kind::number: return *value.asNumber();
        case JSONValue::Kind::string: return std::string(*value.asString());
        case JSONValue::Kind::array: {
            Json out = Json::array();
            for (const auto& element : value.elements()) out.push_back(valueJson(element));
            return out;
        }
        case JSONValue::Kind::object: {
            Json out = Json::object();
            for (const auto& member : value.members()) out[std::string(member.key())] = valueJson(member.value());
            return out;
        }
    }
    return nullptr;
}

std::string kindName(JSONValue::Kind kind) {
    static const char* const names[] = {"bool", "integer", "number", "string", "array", "object", "null"};
    return names[static_cast<int>(kind)];
}

Json strings(const std::vector<std::string>& list) { return Json(list); }

template <typename T>
Json texts(const std::vector<T>& list) {
    Json out = Json::array();
    for (const auto& item : list) out.push_back(std::string(toString(item)));
    return out;
}

Json queryJson(const QueryDecl& q) {
    Json schedule;
    if (const auto* event = std::get_if<QueryDecl::Event>(&q.schedule))
        schedule = {{"event", {{"name", event->name}}}};
    else {
        const auto& interval = std::get<QueryDecl::Interval>(q.schedule);
        schedule = {{"interval", {{"seconds", interval.seconds}, {"differential", interval.differential}}}};
    }
    Json meaning;
    if (const auto* findings = std::get_if<QueryDecl::RowsAreFindings>(&q.meaning))
        meaning = {{"rowsAreFindings", {{"rule", findings->rule}}}};
    else {
        const auto& failures = std::get<QueryDecl::RowsAreFailures>(q.meaning);
        meaning = {{"rowsAreFailures", {{"check", failures.check}, {"resolution", failures.resolution}}}};
    }
    Json params = Json::array();
    for (const auto& p : q.params) params.push_back({{"name", p.name}, {"kind", std::string(toString(p.kind))}});
    return {{"id", q.id},           {"file", q.file},       {"tables", strings(q.tables)},
            {"columns", strings(q.columns)}, {"schedule", schedule}, {"meaning", meaning},
            {"params", params}};
}

Json manifestJson(const PackManifest& m) {
    Json out = Json::object();
    out["id"] = m.id.rawValue();
    out["version"] = m.version.description();
    out["minCoreVersion"] = m.minCoreVersion.description();
    out["catalogVersion"] = m.catalogVersion;
    out["license"] = m.license;
    Json files = Json::array();
    for (const auto& f : m.files) files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
    out["files"] = files;
    if (m.profile) out["profile"] = std::string(toString(*m.profile));
    Json capabilities = Json::array();
    for (const auto& c : m.capabilities) capabilities.push_back(c.raw());
    out["capabilities"] = capabilities;
    Json sensors = Json::array();
    for (const auto& s : m.sensors) sensors.push_back({{"id", s.id}, {"columns", strings(s.columns)}});
    out["sensors"] = sensors;
    out["tables"] = strings(m.tables);
    Json queries = Json::array();
    for (const auto& q : m.queries) queries.push_back(queryJson(q));
    out["queries"] = queries;
    Json contributes = Json::array();
    for (const auto& c : m.contributes)
        contributes.push_back({{"point", std::string(toString(c.point))}, {"body", valueJson(c.body)}});
    out["contributes"] = contributes;
    out["rules"] = strings(m.rules);
    Json codes = Json::array();
    for (const auto& c : m.codes) codes.push_back({{"name", c.name}, {"values", strings(c.values)}});
    out["codes"] = codes;
    Json symbols = Json::object();
    for (const auto& [number, text] : m.symbols) symbols[std::to_string(number)] = text;
    out["symbols"] = symbols;
    out["corroboration"] = texts(m.corroboration);
    Json ui = Json::array();
    for (const auto& binding : m.ui) ui.push_back(binding.summary());
    out["ui"] = ui;
    out["actions"] = texts(m.actions);
    out["maxRisk"] = std::string(toString(m.maxRisk));
    out["strings"] = strings(m.strings);
    if (m.derivedRegex) out["derivedRegex"] = {{"file", m.derivedRegex->file}, {"columns", strings(m.derivedRegex->columns)}};
    if (m.baseline) out["baseline"] = valueJson(*m.baseline);
    return out;
}

const Command manifestCommand{
    "pack", "manifest", "[--manifest-bytes N] [--manifest-depth N] < manifest.json", [](Args& args) {
        PackLimits limits = PackLimits::standard();
        if (auto bytes = args.option("--manifest-bytes")) limits.manifestBytes = parseInteger(*bytes, "--manifest-bytes");
        if (auto depth = args.option("--manifest-depth")) limits.manifestDepth = parseInteger(*depth, "--manifest-depth");
        args.done();
        const std::string input = readInput();
        try {
            print({{"manifest", manifestJson(PackManifest::decode(input, limits))}});
            return 0;
        } catch (const PackError& e) {
            print({{"error", e.description()},
                   {"code", std::string(toString(e.code()))},
                   {"where", e.where()},
                   {"detail", e.detail()}});
            return 1;
        }
    }};

const Command jsonCommand{
    "pack", "json", "[--max-depth N] [--summary] < json", [](Args& args) {
        std::int64_t depth = 8;
        if (auto value = args.option("--max-depth")) depth = parseInteger(*value, "--max-depth");
        const bool summary = args.flag("--summary");
        args.done();
        const std::string input = readInput();
        const auto parsed = StrictJSON::parse(input, depth);
        if (!parsed) {
            print({{"error", parsed.error().description()},
                   {"offset", parsed.error().offset},
                   {"reason", parsed.error().reason}});
            return 1;
        }
        // The summary names the top-level kind and size only, for inputs
        // too large or deep to print.
        if (summary)
            print({{"kind", kindName(parsed->kind())}, {"size", parsed->size()}});
        else
            print({{"value", valueJson(*parsed)}});
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
