#pragma once
// What a pack plugs into the engine's four extension points: overlay tables
// that map known subjects of a point to one of the pack's rules and codes,
// YARA sources and byte-regex rule files (only where file bytes are seen),
// and the application's own baseline tables. The decoders are pure: they read
// the manifest and the listed files through a PackContext, mark the files
// they reference as used, and either return values or throw one PackError.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packs/format/file_list.h"
#include "packs/format/json_value.h"
#include "packs/format/manifest_vocabulary.h"
#include "packs/format/pack_bytes.h"
#include "packs/format/pack_limits.h"
#include "packs/format/pack_manifest.h"
#include "packs/format/regex_rule.h"

namespace tarnu {

// Raw values are the case names.
enum class OverlayKey { sha256, extensionID, package, host, commandSHA256 };
std::string_view toString(OverlayKey key);
std::optional<OverlayKey> parseOverlayKey(std::string_view raw);
std::span<const OverlayKey> allOverlayKeys();
// Key columns per row: 2 for package (ecosystem, name), else 1.
std::size_t arity(OverlayKey key);
// Whether a row's key columns are valid for the key.
bool admits(OverlayKey key, std::span<const std::string> columns);

// The formats of the application's own tables, with their raw texts
// ("ssh-attacker-keys", "osv-mal-npm", ...). The osv-mal ones are compressed
// (lzfse); the others are TSV.
enum class BaselineFormat {
    chromeMalIDs,
    osvMalNpm,
    osvMalPypi,
    osvMalCrates,
    osvMalGo,
    sshAttackerKeys,
    launchAgentsKnownBad,
    launchAgentsVendorDefaults,
    agentExtensionIOCs,
    agentVendorPackages,
    agentKnownHooks,
    walletApps,
    remoteTools,
    tunnelLinks,
};
std::string_view toString(BaselineFormat format);
std::optional<BaselineFormat> parseBaselineFormat(std::string_view raw);
std::span<const BaselineFormat> allBaselineFormats();
PackFileKind::Case fileKind(BaselineFormat format);

// The static description of one extension point.
struct ExtensionPoint {
    std::set<OverlayKey> overlayKeys;
    bool runsByteRules = false;
    // The point's description, built once.
    static const ExtensionPoint& of(ExtensionPointID point);
};

struct OverlayRow {
    std::vector<std::string> key;
    std::string rule;
    std::map<std::string, std::string> codes;  // non-empty cells only
    bool operator==(const OverlayRow&) const = default;
};

struct PackContext;

struct OverlayTable {
    std::string file;
    OverlayKey key = OverlayKey::sha256;
    std::vector<OverlayRow> rows;
    bool operator==(const OverlayTable&) const = default;

    static OverlayTable decode(const StrictJSON::JSONValue& value, const std::string& at,
                               const std::set<OverlayKey>& keys, PackContext& context);
};

struct BaselineTable {
    BaselineFormat format = BaselineFormat::chromeMalIDs;
    std::string file;
    std::shared_ptr<const PackBytes> bytes;
    bool operator==(const BaselineTable& other) const;

    // A list for a point, or with no point for the sensor level.
    static std::vector<BaselineTable> decodeList(const StrictJSON::JSONValue& value, const std::string& at,
                                                 std::optional<ExtensionPointID> point, PackContext& context);
};

struct Contribution {
    ExtensionPointID point = ExtensionPointID::fileSettled;
    std::vector<OverlayTable> tables;
    std::vector<std::string> yaraFiles;
    std::vector<RegexRule> byteRegex;
    std::vector<BaselineTable> baseline;
    bool operator==(const Contribution&) const = default;

    static Contribution decode(ExtensionPointID point, const StrictJSON::JSONValue& body, PackContext& context);
};

// What the decoders see of a pack; only `used` changes.
struct PackContext {
    const PackManifest& manifest;
    const std::map<std::string, std::shared_ptr<const PackBytes>>& contents;
    PackLimits limits;
    std::set<std::string> rules;
    std::map<std::string, std::set<std::string>> codes;
    bool baselineAllowed = false;
    std::set<std::string> used;

    struct FileRef {
        std::string path;
        std::shared_ptr<const PackBytes> bytes;
    };
    // A value at `at` naming a listed file of the kind; marks it used.
    FileRef file(const StrictJSON::JSONValue& value, const std::string& at, PackFileKind::Case kind);
    // The same with a strings table's language checked too.
    FileRef file(const StrictJSON::JSONValue& value, const std::string& at, const PackFileKind& kind);

    bool hasCapability(Capability::Kind kind) const;
};

std::string_view toString(PackFileKind::Case kind);

}  // namespace tarnu
