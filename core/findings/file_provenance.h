#pragma once
// Where a scanned file came from (`FileProvenance`) and what it is
// (`FileIdentity`). Plain values with settable fields; nothing is cleaned or
// capped. URLs are held and coded as their absolute text.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/findings/json_coding.h"
#include "core/foundation/ordered_document.h"
#include "core/foundation/quarantine_probe.h"

namespace tarnu {

struct FileProvenance {
    bool hasQuarantine = false;                     // carries the quarantine attribute
    std::optional<std::string> agentBundleID{};     // the program that brought the file
    std::optional<std::string> agentName{};
    std::optional<std::string> originURL{};         // where it was downloaded from
    std::optional<std::string> refererURL{};        // the page that led there
    std::optional<Date> downloadDate{};
    std::optional<bool> provenanceUnread{};         // true: the attribute could not be read
    std::optional<bool> tarnuAddedQuarantine{};     // true: the product put the attribute on

    // From a quarantine probe: `present` gives the attribute; `unreadable`,
    // `unsupported` and `gone` mark the provenance unread; `absent` neither.
    static FileProvenance fromProbe(const QuarantineProbe::State& state);

    // The operating system's own checks of downloads will run on opening.
    bool macOSChecks() const { return hasQuarantine || tarnuAddedQuarantine.value_or(false); }

    // "hasQuarantine" always, every other field when present; dates in the
    // carrying document's form.
    OrderedJson toJson(const DateCoding& dates) const;
    // "hasQuarantine" required; the rest optional but strictly typed.
    static FileProvenance fromJson(const OrderedJson& json, const DateCoding& dates);
    static FileProvenance fromJson(const nlohmann::json& json, const DateCoding& dates);

    std::size_t hashValue() const;
    bool operator==(const FileProvenance&) const = default;
};

struct FileIdentity {
    std::string declaredExtension{};            // last extension of the name, no dot
    std::optional<std::string> declaredType{};  // type the name declares
    std::optional<std::string> detectedType{};  // type found for the content
    bool isBundle = false;
    std::int64_t sizeBytes = 0;

    // All five keys, the two types only when present.
    OrderedJson toJson() const;
    // "declaredExtension", "isBundle", "sizeBytes" required.
    static FileIdentity fromJson(const OrderedJson& json);
    static FileIdentity fromJson(const nlohmann::json& json);

    std::size_t hashValue() const;
    bool operator==(const FileIdentity&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::FileProvenance> {
    std::size_t operator()(const tarnu::FileProvenance& p) const noexcept { return p.hashValue(); }
};
template <>
struct std::hash<tarnu::FileIdentity> {
    std::size_t operator()(const tarnu::FileIdentity& i) const noexcept { return i.hashValue(); }
};
