#pragma once
// The decoded manifest.json of a pack: who the pack is, which engine it
// needs, its licence, the files its folder must hold, how its code runs, what
// it may do, what it plugs into, what it may report and how its findings are
// shown. A manifest is only ever made by `PackManifest::decode`, which reads
// the bytes strictly and throws exactly one PackError on the first fault.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/findings/pack_identity.h"
#include "core/findings/risk_level.h"
#include "packs/format/capability.h"
#include "packs/format/json_value.h"
#include "packs/format/manifest_vocabulary.h"
#include "packs/format/pack_limits.h"
#include "packs/format/query_decl.h"
#include "packs/format/sem_ver.h"
#include "packs/format/ui_binding.h"

namespace tarnu {

// One listed file: its pack-relative path, size in bytes and SHA-256 as 64
// lowercase hex digits.
struct FileEntry {
    std::string path;
    std::int64_t size = 0;
    std::string sha256;
    bool operator==(const FileEntry&) const = default;
};

// A sensor the pack reads, with the columns it is granted.
struct SensorGrant {
    std::string id;
    std::vector<std::string> columns;
    bool operator==(const SensorGrant&) const = default;
};

// The pack's derived regex rule file and the sensor columns it matches.
struct DerivedRegex {
    std::string file;
    std::vector<std::string> columns;
    bool operator==(const DerivedRegex&) const = default;
};

// The licence grammar: 1 to 64 bytes; pieces split at single spaces
// alternate identifiers (ASCII letters, digits, "+", "-", ".") and the
// operators "AND", "OR", "WITH", starting and ending with an identifier.
bool isLicenseExpression(std::string_view text);

struct PackManifest {
    // One member of `contributes`: the point and its body, unread.
    struct Contribution {
        ExtensionPointID point;
        StrictJSON::JSONValue body;
        bool operator==(const Contribution&) const = default;
    };
    // One member of `codes`.
    struct CodeList {
        std::string name;
        std::vector<std::string> values;
        bool operator==(const CodeList&) const = default;
    };

    // The only versions this engine reads.
    static constexpr std::int64_t apiVersion = 2;
    static constexpr std::int64_t supportedCatalogVersion = 2;

    PackID id;
    SemVer version;
    SemVer minCoreVersion;
    std::int64_t catalogVersion = supportedCatalogVersion;
    std::string license;
    std::vector<FileEntry> files;
    std::optional<ExecutionProfile> profile;
    std::vector<Capability> capabilities;  // duplicates kept
    std::vector<SensorGrant> sensors;
    std::vector<std::string> tables;
    std::vector<QueryDecl> queries;
    std::vector<Contribution> contributes;
    std::vector<std::string> rules;
    std::vector<CodeList> codes;
    std::map<std::int64_t, std::string> symbols;  // 2 to 15
    std::vector<Corroboration> corroboration;
    std::vector<UIBinding> ui;
    std::vector<PackAction> actions;
    RiskLevel maxRisk = RiskLevel::low;  // never clean
    std::vector<std::string> strings;
    std::optional<DerivedRegex> derivedRegex;
    std::optional<StrictJSON::JSONValue> baseline;

    // Reads the bytes of manifest.json under the limits; throws PackError.
    static PackManifest decode(std::string_view bytes, const PackLimits& limits);
    static PackManifest decode(std::span<const std::uint8_t> bytes, const PackLimits& limits);

    bool operator==(const PackManifest&) const = default;
};

}  // namespace tarnu
