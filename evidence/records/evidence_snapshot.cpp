/*
 * Builds the tables and timelines of a snapshot, derives their evidence class from the columns,
 * and hashes both, along with the field that names one piece. A table is made only after its
 * columns and rows have passed the checks in `make`, while a timeline takes what it gets and
 * narrows each event to its column ids. The hashes walk the same columns, rows and events that
 * equality compares, so equal values hash alike.
 */
#include "evidence/records/evidence_snapshot.h"

#include <set>

#include "core/findings/hash_mix.h"

namespace tarnu {
namespace {

// One consented column decides for the whole piece. An empty list gives `derived`, which a
// timeline can reach but a table cannot, as `make` refuses one without columns.
EvidenceClass classOf(const std::vector<EvidenceColumn>& columns) {
    for (const auto& column : columns)
        if (column.consented) return EvidenceClass::safeMetadata;
    return EvidenceClass::derived;
}

}  // namespace

std::optional<EvidenceTable> EvidenceTable::make(std::vector<EvidenceColumn> columns, std::vector<Row> rows) {
    if (columns.empty()) return std::nullopt;
    std::set<ColumnID> ids;
    for (const auto& column : columns) ids.insert(column.id);
    // The set drops repeats: ids a, a, b leave 2 entries against 3 columns, so the table is
    // refused.
    if (ids.size() < columns.size()) return std::nullopt;
    if (rows.size() > maxRows) return std::nullopt;
    for (const auto& row : rows)
        if (row.size() != columns.size()) return std::nullopt;
    return EvidenceTable(std::move(columns), std::move(rows));
}

EvidenceClass EvidenceTable::evidenceClass() const { return classOf(columns_); }

EvidenceTimeline::EvidenceTimeline(std::vector<EvidenceColumn> columns, const std::vector<SensorEvent>& events)
    : columns_(std::move(columns)) {
    std::set<ColumnID> ids;
    for (const auto& column : columns_) ids.insert(column.id);
    events_.reserve(events.size());
    for (const auto& event : events) events_.push_back(event.projected(ids));
}

EvidenceClass EvidenceTimeline::evidenceClass() const { return classOf(columns_); }

}  // namespace tarnu

std::size_t std::hash<tarnu::EvidenceColumn>::operator()(const tarnu::EvidenceColumn& c) const noexcept {
    return tarnu::HashMix().of(c.id).of(c.consented).value();
}

std::size_t std::hash<tarnu::EvidenceTable>::operator()(const tarnu::EvidenceTable& t) const noexcept {
    tarnu::HashMix h;
    h.add(t.columns().size());
    for (const auto& column : t.columns()) h.of(column);
    h.add(t.rows().size());
    for (const auto& row : t.rows()) {
        h.add(row.size());
        for (const auto& value : row) {
            // Marks an absent entry, so a row of (none, x) feeds the hash differently from (x,
            // none).
            h.add(value.has_value());
            if (value) h.of(*value);
        }
    }
    return h.value();
}

std::size_t std::hash<tarnu::EvidenceTimeline>::operator()(const tarnu::EvidenceTimeline& t) const noexcept {
    tarnu::HashMix h;
    h.add(t.columns().size());
    for (const auto& column : t.columns()) h.of(column);
    h.add(t.events().size());
    for (const auto& event : t.events()) h.of(event);
    return h.value();
}

std::size_t std::hash<tarnu::EvidenceField>::operator()(const tarnu::EvidenceField& f) const noexcept {
    // The case index goes in first, which keeps a rule and a query of the same name apart.
    tarnu::HashMix h;
    h.add(f.value.index());
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, tarnu::EvidenceField::RuleSource>) h.of(c.rule);
            else if constexpr (std::is_same_v<C, tarnu::EvidenceField::Query>) h.of(c.query);
            else h.of(c.sensor);
        },
        f.value);
    return h.value();
}
