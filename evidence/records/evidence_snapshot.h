#pragma once
// What one pack run saw, as handed to the evidence broker: the source lines
// of its rules, the result tables of its queries and the timelines of the
// sensor events it read, and the name of one piece of it.
//
// Only the table checks its input; a timeline trims its events to its
// columns. None of these is JSON-coded.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/sensors/column_id.h"
#include "core/sensors/sensor_event.h"
#include "core/sensors/sensor_id.h"
#include "core/sensors/sensor_value.h"
#include "evidence/records/evidence_kinds.h"

namespace tarnu {

struct EvidenceColumn {
    ColumnID id;
    // One the user consented to share: a piece with one such column is
    // `safeMetadata`, otherwise `derived`.
    bool consented = false;

    bool operator==(const EvidenceColumn&) const = default;
};

class EvidenceTable {
public:
    using Row = std::vector<std::optional<SensorValue>>;
    static constexpr std::size_t maxRows = 10000;

    // Absent unless there is a column, no id repeats (whatever the consent
    // flags), there are at most `maxRows` rows and every row has one entry
    // per column. Values are not looked at.
    static std::optional<EvidenceTable> make(std::vector<EvidenceColumn> columns, std::vector<Row> rows);

    const std::vector<EvidenceColumn>& columns() const { return columns_; }
    const std::vector<Row>& rows() const { return rows_; }
    EvidenceClass evidenceClass() const;

    bool operator==(const EvidenceTable&) const = default;

private:
    EvidenceTable(std::vector<EvidenceColumn> columns, std::vector<Row> rows)
        : columns_(std::move(columns)), rows_(std::move(rows)) {}
    std::vector<EvidenceColumn> columns_;
    std::vector<Row> rows_;
};

class EvidenceTimeline {
public:
    // Keeps the columns as given and every event, projected to the columns'
    // ids; never fails.
    EvidenceTimeline(std::vector<EvidenceColumn> columns, const std::vector<SensorEvent>& events);

    const std::vector<EvidenceColumn>& columns() const { return columns_; }
    const std::vector<SensorEvent>& events() const { return events_; }
    EvidenceClass evidenceClass() const;

    bool operator==(const EvidenceTimeline&) const = default;

private:
    std::vector<EvidenceColumn> columns_;
    std::vector<SensorEvent> events_;
};

// Fields may be replaced after it is made; no equality, hashing or coding.
struct EvidenceSnapshot {
    std::map<std::string, std::vector<std::string>> ruleSources;  // rule name to its source lines
    std::map<std::string, EvidenceTable> tables;                  // query name to its result
    std::map<SensorID, EvidenceTimeline> timelines;
};

// The name of one piece of a snapshot.
struct EvidenceField {
    struct RuleSource {
        std::string rule;
        bool operator==(const RuleSource&) const = default;
    };
    struct Query {
        std::string query;
        bool operator==(const Query&) const = default;
    };
    struct Events {
        SensorID sensor;
        bool operator==(const Events&) const = default;
    };
    std::variant<RuleSource, Query, Events> value;

    static EvidenceField ruleSource(std::string rule) { return {RuleSource{std::move(rule)}}; }
    static EvidenceField query(std::string query) { return {Query{std::move(query)}}; }
    static EvidenceField events(SensorID sensor) { return {Events{sensor}}; }

    EvidenceKind kind() const { return static_cast<EvidenceKind>(value.index()); }

    bool operator==(const EvidenceField&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::EvidenceColumn> {
    std::size_t operator()(const tarnu::EvidenceColumn& c) const noexcept;
};
template <>
struct std::hash<tarnu::EvidenceTable> {
    std::size_t operator()(const tarnu::EvidenceTable& t) const noexcept;
};
template <>
struct std::hash<tarnu::EvidenceTimeline> {
    std::size_t operator()(const tarnu::EvidenceTimeline& t) const noexcept;
};
template <>
struct std::hash<tarnu::EvidenceField> {
    std::size_t operator()(const tarnu::EvidenceField& f) const noexcept;
};
