/*
 * Turns a rendering into JSON and back, and hashes it. Writing picks the member name by the index
 * of the variant's case; reading finds that name, then decodes the object under it with the
 * matching branch. One set of templates serves both JSON types, so the two public `fromJson`
 * overloads accept the same input. In a timeline row the cells are pairs in memory but two
 * parallel arrays in JSON, split on writing and joined again on reading.
 */
#include "evidence/records/rendered_evidence.h"

#include <array>

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"

namespace tarnu {
namespace {

// The order must match the alternatives of `RenderedEvidence::value`: `toJson` indexes this array
// with `value.index()`, and `decode` switches on the position found here. Moving a name without
// moving its alternative would write one case under another's name.
constexpr std::array<const char*, 3> kCaseNames{"code", "table", "timeline"};
constexpr DateCoding kDates = DateCoding::standard();

template <typename Json>
std::vector<ColumnID> readColumns(const Json& json) {
    // The kind is checked first because iterating a JSON object would walk its member values as if
    // they were items.
    if (!json.is_array()) json_coding::typeMismatch(json, "array");
    std::vector<ColumnID> out;
    out.reserve(json.size());
    for (const auto& item : json) out.push_back(ColumnID::fromJson(item));
    return out;
}

template <typename Json>
std::vector<EvidenceCell> readCells(const Json& json) {
    if (!json.is_array()) json_coding::typeMismatch(json, "array");
    std::vector<EvidenceCell> out;
    out.reserve(json.size());
    for (const auto& item : json) out.push_back(EvidenceCell::fromJson(item));
    return out;
}

// Reads the two arrays, compares their widths, and only then looks for the instant. A row with 2
// columns, 3 values and no "at" is therefore reported as a wrong width, not as a missing member; a
// test relies on this order.
template <typename Json>
RenderedEvidence::TimelineRow decodeRow(const Json& json) {
    json_coding::requireObject(json);
    std::vector<ColumnID> columns = readColumns(json_coding::required(json, "columns"));
    const Json& valuesJson = json_coding::required(json, "values");
    std::vector<EvidenceCell> values = readCells(valuesJson);
    if (columns.size() != values.size()) json_coding::corruptedValue(valuesJson, "width");
    RenderedEvidence::TimelineRow row;
    row.at = json_coding::readDate(json_coding::required(json, "at"), kDates);
    row.cells.reserve(columns.size());
    // Both vectors have the same size by now, so one index serves both, and each element is moved
    // out once.
    for (std::size_t i = 0; i < columns.size(); ++i)
        row.cells.push_back({.column = std::move(columns[i]), .value = std::move(values[i])});
    return row;
}

template <typename Json>
RenderedEvidence decode(const Json& json) {
    // `found` is a position in `kCaseNames`. An object that holds none of the names, or two of
    // them, is rejected here, while unknown members beside a single known one are ignored.
    const std::size_t found = json_coding::caseIndex(json, kCaseNames);
    const Json& inner = json.at(kCaseNames[found]);
    json_coding::requireObject(inner);
    switch (found) {
        case 0:
            return RenderedEvidence::code(Excerpt::fromJson(json_coding::required(inner, "_0")),
                                          evidenceClassFromJson(json_coding::required(inner, "_1")));
        case 1: {
            std::vector<ColumnID> columns = readColumns(json_coding::required(inner, "columns"));
            const Json& rowsJson = json_coding::required(inner, "rows");
            if (!rowsJson.is_array()) json_coding::typeMismatch(rowsJson, "array");
            std::vector<std::vector<EvidenceCell>> rows;
            rows.reserve(rowsJson.size());
            // Row widths are not compared with the number of columns: with one column, a row of no
            // cells and a row of two both read back as they are.
            for (const auto& row : rowsJson) rows.push_back(readCells(row));
            return RenderedEvidence::table(std::move(columns), std::move(rows));
        }
        // Position 2, the timeline. Having it as the default leaves no way out of the switch
        // without a return.
        default: {
            const SensorID sensor = sensorIDFromJson(json_coding::required(inner, "sensor"));
            const Json& rowsJson = json_coding::required(inner, "rows");
            if (!rowsJson.is_array()) json_coding::typeMismatch(rowsJson, "array");
            std::vector<RenderedEvidence::TimelineRow> rows;
            rows.reserve(rowsJson.size());
            for (const auto& row : rowsJson) rows.push_back(decodeRow(row));
            return RenderedEvidence::timeline(sensor, std::move(rows));
        }
    }
}

OrderedJson cellsJson(const std::vector<EvidenceCell>& cells) {
    OrderedJson out = OrderedJson::array();
    for (const auto& cell : cells) out.push_back(cell.toJson());
    return out;
}

OrderedJson columnsJson(const std::vector<ColumnID>& columns) {
    OrderedJson out = OrderedJson::array();
    for (const auto& column : columns) out.push_back(column.toJson());
    return out;
}

}  // namespace

// Both arrays are filled in the same pass, so they have equal length and the i-th column belongs
// to the i-th value, as `decodeRow` requires. A row without cells writes two empty arrays, which
// read back as such.
OrderedJson RenderedEvidence::TimelineRow::toJson() const {
    OrderedJson columns = OrderedJson::array();
    OrderedJson values = OrderedJson::array();
    for (const auto& cell : cells) {
        columns.push_back(cell.column.toJson());
        values.push_back(cell.value.toJson());
    }
    OrderedJson out = OrderedJson::object();
    // Written as a floating-point number of seconds, negative before 2001: ten seconds after the
    // start of that year gives 10.0, one second before it gives -1.0.
    out["at"] = kDates.seconds(at);
    out["columns"] = std::move(columns);
    out["values"] = std::move(values);
    return out;
}

RenderedEvidence::TimelineRow RenderedEvidence::TimelineRow::fromJson(const OrderedJson& json) {
    return decodeRow(json);
}
RenderedEvidence::TimelineRow RenderedEvidence::TimelineRow::fromJson(const nlohmann::json& json) {
    return decodeRow(json);
}

OrderedJson RenderedEvidence::toJson() const {
    OrderedJson inner = OrderedJson::object();
    if (const auto* c = std::get_if<Code>(&value)) {
        inner["_0"] = c->excerpt.toJson();
        inner["_1"] = evidenceClassToJson(c->evidenceClass);
    } else if (const auto* t = std::get_if<Table>(&value)) {
        inner["columns"] = columnsJson(t->columns);
        OrderedJson rows = OrderedJson::array();
        for (const auto& row : t->rows) rows.push_back(cellsJson(row));
        inner["rows"] = std::move(rows);
    } else {
        const auto& l = std::get<Timeline>(value);
        inner["sensor"] = sensorIDToJson(l.sensor);
        OrderedJson rows = OrderedJson::array();
        for (const auto& row : l.rows) rows.push_back(row.toJson());
        inner["rows"] = std::move(rows);
    }
    OrderedJson out = OrderedJson::object();
    // The case index selects the outer name, so the object has exactly the one known member that
    // `decode` looks for.
    out[kCaseNames[value.index()]] = std::move(inner);
    return out;
}

RenderedEvidence RenderedEvidence::fromJson(const OrderedJson& json) { return decode(json); }
RenderedEvidence RenderedEvidence::fromJson(const nlohmann::json& json) { return decode(json); }

}  // namespace tarnu

std::size_t std::hash<tarnu::RenderedEvidence::TimelineRow>::operator()(
    const tarnu::RenderedEvidence::TimelineRow& r) const noexcept {
    tarnu::HashMix h;
    // The raw tick count of the clock. Instants before the clock's epoch are negative and wrap
    // around in the conversion, which is well defined and does no harm in a hash.
    h.add(static_cast<std::size_t>(r.at.time_since_epoch().count()));
    for (const auto& cell : r.cells) h.of(cell.column).of(cell.value);
    return h.value();
}

std::size_t std::hash<tarnu::RenderedEvidence>::operator()(const tarnu::RenderedEvidence& r) const noexcept {
    tarnu::HashMix h;
    // Separates the cases before any content, so a table and a timeline that are both empty still
    // start from different input.
    h.add(r.value.index());
    if (const auto* c = std::get_if<tarnu::RenderedEvidence::Code>(&r.value)) {
        h.of(c->excerpt.firstLine).add(c->excerpt.lines.size());
        for (const auto& line : c->excerpt.lines) h.of(line);
        for (auto n : c->excerpt.highlighted) h.of(n);
        h.of(c->evidenceClass);
    } else if (const auto* t = std::get_if<tarnu::RenderedEvidence::Table>(&r.value)) {
        h.add(t->columns.size());
        for (const auto& column : t->columns) h.of(column);
        for (const auto& row : t->rows) {
            // The width marks where a row ends: rows (x), (y) feed 1, x, 1, y, whereas a single
            // row (x, y) feeds 2, x, y.
            h.add(row.size());
            for (const auto& cell : row) h.of(cell);
        }
    } else {
        const auto& l = std::get<tarnu::RenderedEvidence::Timeline>(r.value);
        h.of(l.sensor).add(l.rows.size());
        for (const auto& row : l.rows) h.of(row);
    }
    return h.value();
}
