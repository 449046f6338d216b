/*
 * Converts capability texts to values and back, and finds the host import a capability grants. One
 * table holds the kinds without payload, and reading, printing and import lookup all search it.
 * The sensor kind stays outside the table because its text carries an id, which must be in the
 * fixed vocabulary before a value is made. The hashes at the end combine the same fields that
 * equality compares, so equal values hash alike.
 */
#include "packs/format/capability.h"

#include <array>

#include "core/findings/hash_mix.h"

namespace tarnu {
namespace {

struct FixedCapability {
    Capability::Kind kind;
    std::string_view text;
    std::string_view importName;  // empty: no host import
};

// Each kind but sensor has a row. raw() dereferences the row it looks up, so a new kind without
// payload must be added here as well as to the enum.
constexpr std::array<FixedCapability, 7> kFixed = {{
    {Capability::Kind::query, "query", "query"},
    {Capability::Kind::evidenceMint, "evidence.mint", "evidence_mint"},
    {Capability::Kind::aiClassify, "ai.classify", "ai_classify"},
    {Capability::Kind::regexDerived, "regex.derived", ""},
    {Capability::Kind::regexBytes, "regex.bytes", ""},
    {Capability::Kind::yaraBytes, "yara.bytes", ""},
    {Capability::Kind::sealed, "sealed", ""},
}};

constexpr std::string_view kSensorPrefix = "sensor:";

const FixedCapability* fixed(Capability::Kind kind) {
    for (const auto& entry : kFixed)
        if (entry.kind == kind) return &entry;
    return nullptr;
}

}  // namespace

namespace PackVocabulary {

// Every sensor of the engine, in the sensors' own order.
const std::unordered_set<std::string>& sensors() {
    static const std::unordered_set<std::string> set = {
        "fileSettled",     "extensionRecord", "repoSnapshot",   "pasteCommand",    "processLaunch",
        "launchAgents",    "loginItems",      "browserProfile", "shellHistory",    "quarantineEvent",
        "appInventory",    "postureSnapshot", "sharingSnapshot", "listener",       "sshKey",
        "persistenceItem", "networkConfig",   "walletFocus",    "indicatorFile",   "remoteTool",
        "launchdOverride",
    };
    return set;
}

const std::unordered_set<std::string>& stringLanguages() {
    static const std::unordered_set<std::string> set = {"en", "vi"};
    return set;
}

}  // namespace PackVocabulary

std::optional<Capability> Capability::make(Kind kind) {
    // A sensor made here would carry an empty id, which sensor() would refuse.
    if (kind == Kind::sensor) return std::nullopt;
    return Capability(kind, "");
}

std::optional<Capability> Capability::sensor(std::string_view sensorID) {
    if (!PackVocabulary::sensors().contains(std::string(sensorID))) return std::nullopt;
    return Capability(Kind::sensor, std::string(sensorID));
}

std::optional<Capability> Capability::read(std::string_view text) {
    for (const auto& entry : kFixed)
        if (entry.text == text) return Capability(entry.kind, "");
    // "sensor:sshKey" loses its seven-byte prefix and "sshKey" is looked up. A bare "sensor:"
    // leaves an empty id, which the vocabulary lacks.
    if (text.starts_with(kSensorPrefix)) return sensor(text.substr(kSensorPrefix.size()));
    return std::nullopt;
}

std::string Capability::raw() const {
    if (kind_ == Kind::sensor) return std::string(kSensorPrefix) + sensorID_;
    return std::string(fixed(kind_)->text);
}

std::optional<WasmImport> Capability::hostImport() const {
    const FixedCapability* entry = fixed(kind_);
    // The lookup gives null for a sensor, while the regex, yara and sealed rows have an empty
    // import name.
    if (entry == nullptr || entry->importName.empty()) return std::nullopt;
    return WasmImport{"tarnu", std::string(entry->importName)};
}

}  // namespace tarnu

std::size_t std::hash<tarnu::WasmImport>::operator()(const tarnu::WasmImport& i) const noexcept {
    return tarnu::HashMix().of(i.module).of(i.name).value();
}

std::size_t std::hash<tarnu::Capability>::operator()(const tarnu::Capability& c) const noexcept {
    return tarnu::HashMix().add(static_cast<std::size_t>(c.kind())).of(c.sensorID()).value();
}
