#pragma once
// What the user is shown before consenting to a pack version: the sensors
// and host tables it reads with the tier of each column, how often its
// queries run, whether it reads raw file bytes, classifies or mints
// evidence, how far it may raise a risk, the actions it may offer, and the
// hashes of its code, rules and texts. `changes(from:)` lists only what got
// wider against the sheet the user approved before. Plain values; nothing
// stores a sheet.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/findings/pack_identity.h"
#include "core/findings/risk_level.h"
#include "core/sensors/sensor_id.h"
#include "packs/format/manifest_vocabulary.h"
#include "packs/format/query_decl.h"
#include "packs/format/sem_ver.h"
#include "packs/format/ui_binding.h"
#include "packs/trust/loaded_pack.h"
#include "packs/trust/trust_tier.h"
#include "query/model/table_spec.h"

namespace tarnu {

struct ConsentSheet {
    struct Column {
        std::string name;
        ColumnTier tier = ColumnTier::consented;
        // `never` counts as consented too.
        bool isConsented() const { return tier != ColumnTier::public_; }
        bool operator==(const Column&) const = default;
    };
    struct Sensor {
        SensorID id;
        std::vector<Column> columns;
        bool operator==(const Sensor&) const = default;
    };
    struct Cadence {
        struct OnEvent {
            SensorID sensor;
            bool operator==(const OnEvent&) const = default;
        };
        struct Every {
            std::int64_t seconds = 0;
            bool changesOnly = false;
            bool operator==(const Every&) const = default;
        };
        std::variant<OnEvent, Every> value;
        bool operator==(const Cadence&) const = default;
    };
    struct Table {
        std::string name;
        std::vector<Column> columns;
        std::vector<Cadence> cadence;
        bool operator==(const Table&) const = default;
    };
    struct Rules {
        std::vector<std::string> ids;
        std::map<std::string, std::vector<std::string>> codes;
        std::map<std::int64_t, std::string> symbols;
        std::vector<Corroboration> corroboration;
        std::map<std::string, QueryDecl::Meaning> meanings;
        std::map<std::string, std::string> files;
        bool operator==(const Rules&) const = default;
    };
    struct Texts {
        std::vector<UIBinding> ui;
        std::vector<std::string> languages;
        std::map<std::string, std::string> files;
        bool operator==(const Texts&) const = default;
    };
    // One point that got wider.
    struct Change {
        enum class Kind { sensor, column, table, maxRisk, profile, action, cadence, tierUp, fileBytes, ai, evidence,
                          code, rules, texts, trusted };
        Kind kind;
        std::optional<SensorID> sensor;             // sensor
        std::string name;                           // column and tierUp: the expanded name; table, cadence: the table
        std::optional<RiskLevel> maxRisk;           // maxRisk
        std::optional<ExecutionProfile> profile;    // profile (none: no profile)
        std::optional<PackAction> action;           // action
        bool operator==(const Change&) const = default;
    };

    PackKey key;
    SemVer version;
    TrustTier tier = TrustTier::untrusted;
    std::optional<ExecutionProfile> profile;
    std::vector<Sensor> sensors;
    std::vector<Table> tables;
    std::vector<Column> patternColumns;
    bool readsFileBytes = false;
    bool ai = false;
    bool evidence = false;
    RiskLevel maxRisk = RiskLevel::low;
    std::vector<PackAction> actions;
    std::map<std::string, std::string> code;
    std::vector<std::string> unmapped;
    Rules rules;
    Texts texts;

    // Builds the sheet; never fails. Logs once when some names match
    // nothing of the host.
    static ConsentSheet of(const ConsentCandidate& candidate);

    bool islandLane() const { return tier == TrustTier::trusted; }
    // "<sensor>.<column>", "<table>.<column>", "regex.<column>", in that order.
    std::vector<std::string> expandedColumns() const;
    // Called on the new sheet with the approved one.
    std::vector<Change> changes(const ConsentSheet& approved) const;

    bool operator==(const ConsentSheet&) const = default;
};

// The case name of a change kind.
std::string_view toString(ConsentSheet::Change::Kind kind);

}  // namespace tarnu
