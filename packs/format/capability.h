#pragma once
// What a pack may do (its capabilities, with the WebAssembly host import that
// three of them grant) and the shared vocabularies of sensor ids and string
// languages that the manifest is read against.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tarnu {

// One WebAssembly import: its module and name.
struct WasmImport {
    std::string module;
    std::string name;

    // "<module>.<name>", for example "tarnu.query".
    std::string description() const { return module + "." + name; }

    bool operator==(const WasmImport&) const = default;
};

namespace PackVocabulary {
// The raw values of every sensor id (21 entries).
const std::unordered_set<std::string>& sensors();
// "en" and "vi".
const std::unordered_set<std::string>& stringLanguages();
}  // namespace PackVocabulary

class Capability {
public:
    enum class Kind { sensor, query, evidenceMint, aiClassify, regexDerived, regexBytes, yaraBytes, sealed };

    // A capability without payload; `Kind::sensor` needs `sensor(_:)`.
    static std::optional<Capability> make(Kind kind);
    // The sensor capability of a sensor id of the vocabulary.
    static std::optional<Capability> sensor(std::string_view sensorID);
    // The seven fixed texts exactly ("query", "evidence.mint", ...), or
    // "sensor:" and a sensor id of the vocabulary; anything else is nothing.
    static std::optional<Capability> read(std::string_view text);

    Kind kind() const { return kind_; }
    // The sensor id of a sensor capability; empty for the others.
    const std::string& sensorID() const { return sensorID_; }

    // The capability's text.
    std::string raw() const;
    // The host import it grants: tarnu.query, tarnu.evidence_mint and
    // tarnu.ai_classify; nothing for the others.
    std::optional<WasmImport> hostImport() const;

    bool operator==(const Capability&) const = default;

private:
    Capability(Kind kind, std::string sensorID) : kind_(kind), sensorID_(std::move(sensorID)) {}
    Kind kind_;
    std::string sensorID_;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::WasmImport> {
    std::size_t operator()(const tarnu::WasmImport& i) const noexcept;
};
template <>
struct std::hash<tarnu::Capability> {
    std::size_t operator()(const tarnu::Capability& c) const noexcept;
};
