#pragma once
// What a resolved evidence token yields for one place of the window: a short
// block of code, a small table, or a few rows of a sensor timeline, already
// cut to the broker's bounds. The types hold what they are given; reading the
// JSON form accepts renderings of any size.
//
// JSON: an object with one member, "code", "table" or "timeline" (other
// members are ignored). "code" holds {"_0": excerpt, "_1": class}; "table"
// {"columns": [id], "rows": [[cell]]}; "timeline" {"sensor": id, "rows":
// [row]}, a row being {"at": seconds since 2001-01-01, "columns": [id],
// "values": [cell]} with the i-th column paired with the i-th value. Every
// member is written and required.
#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/findings/excerpt.h"
#include "core/foundation/ordered_document.h"
#include "core/sensors/column_id.h"
#include "core/sensors/sensor_id.h"
#include "evidence/records/evidence_cell.h"
#include "evidence/records/evidence_kinds.h"

namespace tarnu {

struct RenderedEvidence {
    struct TimelineRow {
        struct Cell {
            ColumnID column;
            EvidenceCell value;
            bool operator==(const Cell&) const = default;
        };
        std::chrono::system_clock::time_point at{};
        std::vector<Cell> cells;  // in column order, only columns with a value

        OrderedJson toJson() const;
        static TimelineRow fromJson(const OrderedJson& json);
        static TimelineRow fromJson(const nlohmann::json& json);

        bool operator==(const TimelineRow&) const = default;
    };

    struct Code {
        Excerpt excerpt;
        EvidenceClass evidenceClass;
        bool operator==(const Code&) const = default;
    };
    struct Table {
        std::vector<ColumnID> columns;
        std::vector<std::vector<EvidenceCell>> rows;
        bool operator==(const Table&) const = default;
    };
    struct Timeline {
        SensorID sensor;
        std::vector<TimelineRow> rows;
        bool operator==(const Timeline&) const = default;
    };

    // Declaration order; hashing numbers the cases 0 to 2 in it.
    std::variant<Code, Table, Timeline> value;

    static RenderedEvidence code(Excerpt excerpt, EvidenceClass evidenceClass) {
        return {Code{std::move(excerpt), evidenceClass}};
    }
    static RenderedEvidence table(std::vector<ColumnID> columns, std::vector<std::vector<EvidenceCell>> rows) {
        return {Table{std::move(columns), std::move(rows)}};
    }
    static RenderedEvidence timeline(SensorID sensor, std::vector<TimelineRow> rows) {
        return {Timeline{sensor, std::move(rows)}};
    }

    EvidenceKind kind() const { return static_cast<EvidenceKind>(value.index()); }

    OrderedJson toJson() const;
    static RenderedEvidence fromJson(const OrderedJson& json);
    static RenderedEvidence fromJson(const nlohmann::json& json);

    bool operator==(const RenderedEvidence&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::RenderedEvidence::TimelineRow> {
    std::size_t operator()(const tarnu::RenderedEvidence::TimelineRow& r) const noexcept;
};
template <>
struct std::hash<tarnu::RenderedEvidence> {
    std::size_t operator()(const tarnu::RenderedEvidence& r) const noexcept;
};
