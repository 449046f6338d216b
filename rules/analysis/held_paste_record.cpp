/*
 * Turns the record a held paste leaves behind into JSON and back, and decides whether its contents
 * may be used. The steps are kept apart: decode() checks keys and JSON types, validated() checks
 * contents and returns a cleaned copy, and encoded() writes what the fields hold without judging
 * it. A reader therefore calls decode() first and validated() on the result before it uses a
 * field. Failure is returned as a value: an error text from decode(), an empty optional from the
 * other two.
 */
#include "rules/analysis/held_paste_record.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/foundation/json_encoding.h"
#include "rules/analysis/held_paste_fields.h"
#include "rules/analysis/paste_shape.h"
#include "rules/engine/rule_concept.h"

namespace tarnu {
namespace {

// One JSON string in the fixed form of the byte-exact writer.
std::optional<std::string> quoted(const std::string& text) { return JsonEncoding::sorted(nlohmann::json(text)); }

// A JSON null is present but not a string, so it gives the "is not a text" error and not the
// "missing key" one.
std::expected<std::string, std::string> requiredText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::unexpected(std::string("missing key ") + key);
    if (!found->is_string()) return std::unexpected(std::string("key ") + key + " is not a text");
    return found->get<std::string>();
}

// The outer expected tells failure from success and the inner optional tells absent from present:
// a missing key and null both succeed with an empty optional, while a value such as 5 is an error.
std::expected<std::optional<std::string>, std::string> optionalText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::optional<std::string>{};
    if (!found->is_string()) return std::unexpected(std::string("key ") + key + " is not a text");
    return std::optional<std::string>(found->get<std::string>());
}

}  // namespace

PasteHeldRecord PasteHeldRecord::make(std::string ref, std::string digest, std::string concept_,
                                      std::optional<std::string> host, std::optional<std::string> terminal,
                                      std::vector<std::string> shape) {
    return PasteHeldRecord{version,         std::move(ref),      std::move(digest), std::move(concept_),
                           std::move(host), std::move(terminal), std::move(shape)};
}

std::optional<PasteHeldRecord> PasteHeldRecord::validated() const {
    if (v != version) return std::nullopt;
    if (!PasteHeldRef::isWellFormed(ref) || !PasteHeldRef::isWellFormed(digest)) return std::nullopt;
    if (!parseRuleConcept(concept_)) return std::nullopt;
    // The host is cleaned before the shape because the shape is checked against the cleaned host.
    // A host that is dropped here thus also changes what the shape may say about it.
    std::optional<std::string> cleanHost;
    if (host) cleanHost = PasteHost::validated(*host);
    std::optional<PasteShape::Shape> cleanShape = PasteShape::validated(shape, cleanHost);
    if (!cleanShape) return std::nullopt;
    std::optional<std::string> cleanTerminal;
    // An unknown terminal leaves cleanTerminal empty and does not reject the record, since no
    // other field is checked against it.
    if (terminal && PasteTerminal::keys().contains(*terminal)) cleanTerminal = terminal;
    return PasteHeldRecord{version, ref, digest, concept_, std::move(cleanHost), std::move(cleanTerminal),
                           std::move(*cleanShape)};
}

std::optional<std::string> PasteHeldRecord::encoded() const {
    // The object is put together by hand because nlohmann::json sorts its keys, which would put
    // "concept" before "v".
    std::string out = "{\"v\":" + std::to_string(v);
    // The comma comes first because "v" is already written. The key goes in unescaped, so it has
    // to be a plain literal.
    auto field = [&](const char* key, const std::string& value) {
        const std::optional<std::string> text = quoted(value);
        if (!text) return false;
        out += ",\"";
        out += key;
        out += "\":";
        out += *text;
        return true;
    };
    if (!field("ref", ref) || !field("digest", digest) || !field("concept", concept_)) return std::nullopt;
    if (host && !field("host", *host)) return std::nullopt;
    if (terminal && !field("terminal", *terminal)) return std::nullopt;
    out += ",\"shape\":[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const std::optional<std::string> token = quoted(shape[i]);
        if (!token) return std::nullopt;
        if (i > 0) out.push_back(',');
        out += *token;
    }
    out += "]}";
    return out;
}

std::expected<PasteHeldRecord, std::string> PasteHeldRecord::decode(std::string_view json) {
    // With exceptions switched off, malformed input comes back as a discarded value, which the
    // next line tests.
    nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded()) return std::unexpected(std::string("not JSON"));
    if (!document.is_object()) return std::unexpected(std::string("not an object"));

    PasteHeldRecord record;
    const auto v = document.find("v");
    if (v == document.end()) return std::unexpected(std::string("missing key v"));
    // The unsigned test comes first because is_number_integer() is also true for unsigned values.
    // Without the range check, 18446744073709551615 would turn into -1.
    if (v->is_number_unsigned()) {
        // Above the signed range: not a 64-bit signed integer.
        if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::unexpected(std::string("key v is out of range"));
        record.v = static_cast<std::int64_t>(v->get<std::uint64_t>());
    } else if (v->is_number_integer()) {
        // Negative numbers arrive here. They decode, and validated() then rejects them as a wrong
        // version.
        record.v = v->get<std::int64_t>();
    } else {
        return std::unexpected(std::string("key v is not an integer"));
    }
    auto ref = requiredText(document, "ref");
    if (!ref) return std::unexpected(ref.error());
    auto digest = requiredText(document, "digest");
    if (!digest) return std::unexpected(digest.error());
    auto concept_ = requiredText(document, "concept");
    if (!concept_) return std::unexpected(concept_.error());
    auto host = optionalText(document, "host");
    if (!host) return std::unexpected(host.error());
    auto terminal = optionalText(document, "terminal");
    if (!terminal) return std::unexpected(terminal.error());
    const auto shape = document.find("shape");
    if (shape == document.end()) return std::unexpected(std::string("missing key shape"));
    if (!shape->is_array()) return std::unexpected(std::string("key shape is not an array"));
    for (const nlohmann::json& token : *shape) {
        if (!token.is_string()) return std::unexpected(std::string("a shape token is not a text"));
        record.shape.push_back(token.get<std::string>());
    }
    // Each of these results was checked above, so taking its value is valid here.
    record.ref = std::move(*ref);
    record.digest = std::move(*digest);
    record.concept_ = std::move(*concept_);
    record.host = std::move(*host);
    record.terminal = std::move(*terminal);
    return record;
}

}  // namespace tarnu
