/*
 * Writes the frames for the plug-in host as JSON text and turns the host's payloads into typed
 * values. Outgoing frames are put together from fixed text and the string, number and value
 * writers. Incoming payloads pass one strict, depth-limited read and then parsers that check
 * names, types, ranges and counts; message picks the branch and hands on to call or done, and done
 * to finding. A failure at any level empties the result of the levels above it, so no partial
 * message comes out.
 */
#include "packs/runtime/derived_frames.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/findings/pack_identity.h"
#include "packs/format/strict_json.h"

namespace tarnu::DerivedFrames {
namespace {

using StrictJSON::JSONValue;
using Kind = JSONValue::Kind;
using Member = JSONValue::Member;

void writeString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        // Where char is signed, a UTF-8 byte of 0x80 or more is negative and would pass the
        // control character test below; the cast keeps such bytes on the copying branch.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void writeNumber(std::string& out, double value) {
    // JSON has no text for infinity or NaN, and to_chars would write words that no JSON reader
    // accepts.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    // Without a format or precision, to_chars gives the shortest text that reads back to the same
    // double, whatever the locale. 0.1 stays 0.1, while 5.0 comes out as 5 and gets its fraction
    // below.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += text;
    // A whole number keeps a fraction, so that it reads back as a number and
    // not as an integer (the readers on both sides keep the two apart).
    if (text.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

// Calls itself for each element and member, appending to the one string, so nested values need no
// temporary texts. The call depth follows the nesting of the value.
void writeValue(std::string& out, const JSONValue& value) {
    switch (value.kind()) {
        case Kind::null: out += "null"; return;
        case Kind::bool_: out += *value.asBool() ? "true" : "false"; return;
        // Integers do not pass through double, so values beyond 2^53 keep all their digits.
        case Kind::integer: out += std::to_string(*value.asInteger()); return;
        case Kind::number: writeNumber(out, *value.asNumber()); return;
        case Kind::string: writeString(out, *value.asString()); return;
        case Kind::array: {
            out += '[';
            bool first = true;
            for (const JSONValue& element : value.elements()) {
                if (!first) out += ',';
                first = false;
                writeValue(out, element);
            }
            out += ']';
            return;
        }
        case Kind::object: {
            out += '{';
            bool first = true;
            for (const Member& member : value.members()) {
                if (!first) out += ',';
                first = false;
                writeString(out, member.key());
                out += ':';
                writeValue(out, member.value());
            }
            out += '}';
            return;
        }
    }
}

// The one way in for host text: isLoaded and message both start here, so the depth limit and the
// reader's strictness hold for each. The reader's error is dropped, since callers only need to
// know that the payload was refused.
std::optional<JSONValue> read(std::string_view payload) {
    auto parsed = StrictJSON::parse(payload, maxDepth);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Tests the type before the name. Once this is true, callers may dereference asString without
// another check.
bool isRuleNameValue(const JSONValue& value) {
    const auto text = value.asString();
    return text && PackIdentity::isRuleName(*text);
}

bool isToken(std::string_view text) {
    if (text.size() != 32) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The members of `members` by name, when their names are exactly `names`
// (in any order); the reader already refused duplicates.
template <std::size_t N>
std::optional<std::array<const JSONValue*, N>> exactly(std::span<const Member> members,
                                                        const std::array<std::string_view, N>& names) {
    // With N members, each matching a different one of N names, no slot can stay null, so callers
    // dereference the results freely. A filled slot met again means a repeated name. The results
    // follow the order of `names`, not of the payload, and point into the parsed value, which must
    // outlive them.
    if (members.size() != N) return std::nullopt;
    std::array<const JSONValue*, N> out{};
    for (const Member& member : members) {
        std::size_t i = 0;
        while (i < N && names[i] != member.key()) ++i;
        if (i == N || out[i]) return std::nullopt;
        out[i] = &member.value();
    }
    return out;
}

// The type of the JSON value alone picks the case: true is a bool, 7 an integer, "recent-file" a
// code. A fraction such as 1.5, null, an array or a string that is not a rule name is refused.
std::optional<BrokerRequest::Param> param(const JSONValue& value) {
    if (const auto b = value.asBool()) return BrokerRequest::Param::bool_(*b);
    if (value.isInteger()) return BrokerRequest::Param::int_(*value.asInteger());
    if (isRuleNameValue(value)) return BrokerRequest::Param::code(std::string(*value.asString()));
    return std::nullopt;
}

// Reads a triple of name, type word and value. ["recent-file","number",12] becomes the name
// recent-file with number 12; ["recent-file","flag",12] is refused, because the word and the
// value's type must agree.
std::optional<std::pair<std::string, BrokerRequest::Fact>> fact(const JSONValue& value) {
    if (!value.isArray() || value.size() != 3) return std::nullopt;
    const auto items = value.elements();
    if (!isRuleNameValue(items[0])) return std::nullopt;
    const auto type = items[1].asString();
    if (!type) return std::nullopt;
    std::string name(*items[0].asString());
    const JSONValue& v = items[2];
    if (*type == "flag" && v.isBool()) return std::pair{std::move(name), BrokerRequest::Fact::flag(*v.asBool())};
    if (*type == "number" && v.isInteger())
        return std::pair{std::move(name), BrokerRequest::Fact::number(*v.asInteger())};
    if (*type == "code" && isRuleNameValue(v))
        return std::pair{std::move(name), BrokerRequest::Fact::code(std::string(*v.asString()))};
    return std::nullopt;
}

std::optional<Message::Done> done(const JSONValue& value) {
    if (!value.isObject()) return std::nullopt;
    const auto members = value.members();
    if (members.empty() || members.size() > 2) return std::nullopt;
    // Unlike in the call frames, order counts here: findings has to be the first member, and
    // unanswered can only follow it.
    if (members[0].key() != "findings" || !members[0].value().isArray()) return std::nullopt;
    bool unanswered = false;
    if (members.size() == 2) {
        // The flag is either left out or true. An explicit false is refused, so each state has one
        // spelling.
        if (members[1].key() != "unanswered" || members[1].value().asBool() != std::optional<bool>(true))
            return std::nullopt;
        unanswered = true;
    }
    const auto elements = members[0].value().elements();
    // The count is checked before space is reserved or an element parsed; 16 findings pass, 17
    // refuse the whole message.
    if (elements.size() > 16) return std::nullopt;
    Message::Done out;
    out.unanswered = unanswered;
    out.findings.reserve(elements.size());
    for (const JSONValue& element : elements) {
        auto parsed = finding(element);
        if (!parsed) return std::nullopt;
        out.findings.push_back(std::move(*parsed));
    }
    return out;
}

}  // namespace

// The transparent comparator lets message look up a string view without first building a string.
// The set is built on the first call and the reference stays valid from then on.
const std::set<std::string, std::less<>>& trapWords() {
    static const std::set<std::string, std::less<>> words{"bounds", "engine",   "fuel",  "import",    "input",
                                                          "instance", "output", "stack", "stopwatch", "trap"};
    return words;
}

// Only the table of limits: parsing a call does not count it against them.
const std::map<Capability::Kind, int>& callsPerRun() {
    static const std::map<Capability::Kind, int> calls{
        {Capability::Kind::query, 8}, {Capability::Kind::evidenceMint, 4}, {Capability::Kind::aiClassify, 2}};
    return calls;
}

// Import names go through the string writer, so a quote or backslash in one cannot end its text
// early. An empty list gives "imports":[].
std::string load(const std::vector<std::string>& imports) {
    std::string out = "{\"op\":\"load\",\"imports\":[";
    for (std::size_t i = 0; i < imports.size(); ++i) {
        if (i != 0) out += ',';
        writeString(out, imports[i]);
    }
    out += "]}";
    return out;
}

// The host names this token in its calls, where call reads it as a signed 64-bit integer of at
// least 1; that is why zero or a value above 2^63 - 1 could not come back.
std::string run(std::uint64_t token) { return "{\"op\":\"run\",\"run\":" + std::to_string(token) + "}"; }

std::string input(std::uint64_t token, SensorID sensor, const std::map<ColumnID, SensorValue>& columns) {
    std::string out;
    // The lowest byte goes first, independent of the machine's byte order: token 258 (0x102) gives
    // the bytes 2, 1 and six zeros. The payload is therefore not JSON from its first byte.
    for (int i = 0; i < 8; ++i) out += static_cast<char>((token >> (8 * i)) & 0xFF);
    out += "{\"v\":1,\"sensor\":";
    writeString(out, toString(sensor));
    out += ",\"columns\":{";
    bool first = true;
    for (const auto& [column, value] : columns) {
        if (!first) out += ',';
        first = false;
        writeString(out, column.rawValue());
        out += ':';
        // The branches are chosen at compile time for each alternative. Whatever is neither Bool
        // nor Int is written as a string, so a new alternative has to hold text or get its own
        // branch.
        std::visit(
            [&out](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, SensorValue::Bool>) out += v.value ? "true" : "false";
                else if constexpr (std::is_same_v<T, SensorValue::Int>) out += std::to_string(v.value);
                else writeString(out, v.value);
            },
            value.value);
    }
    out += "}}";
    return out;
}

std::string answer(const std::optional<StrictJSON::JSONValue>& reply) {
    static constexpr std::string_view none = "{\"reply\":null}";
    if (!reply) return std::string(none);
    std::string out = "{\"reply\":";
    writeValue(out, *reply);
    out += '}';
    // The cap covers the wrapper too: its 10 bytes leave 81,910 for the value's text. Too long an
    // answer becomes null rather than being cut, which would break the JSON.
    if (out.size() > answerCap) return std::string(none);
    return out;
}

std::string compactText(const StrictJSON::JSONValue& value) {
    std::string out;
    writeValue(out, value);
    return out;
}

bool isLoaded(std::string_view payload) {
    const auto value = read(payload);
    // The size test comes before the first member is taken, so an empty object is refused here and
    // never indexed.
    if (!value || !value->isObject() || value->size() != 1) return false;
    const Member& only = value->members()[0];
    // Comparing whole optionals covers a wrong type as well: a value that is not a bool gives no
    // value, which differs from true.
    return only.key() == "ok" && only.value().asBool() == std::optional<bool>(true);
}

std::optional<Message> message(std::string_view payload) {
    const auto value = read(payload);
    if (!value || !value->isObject()) return std::nullopt;
    const auto members = value->members();
    // A call is recognised by its member wherever it stands, and call gets the full list so that
    // it can refuse extra names. An object with both call and done is thus refused there, not read
    // as done.
    for (const Member& member : members) {
        if (member.key() != "call") continue;
        auto parsed = call(members);
        if (!parsed) return std::nullopt;
        return Message{Message::Call{parsed->first, std::move(parsed->second)}};
    }
    if (members.size() != 1) return std::nullopt;
    const Member& only = members[0];
    if (only.key() == "done") {
        auto parsed = done(only.value());
        if (!parsed) return std::nullopt;
        return Message{std::move(*parsed)};
    }
    if (only.key() == "trap") {
        const auto word = only.value().asString();
        if (!word || !trapWords().contains(*word)) return std::nullopt;
        return Message{Message::Trap{std::string(*word)}};
    }
    return std::nullopt;
}

// Finds the kind and token first, because the kind decides which exact set of names is allowed.
// Each branch then checks that set, so an unknown member passes this first loop but not the
// branch.
std::optional<std::pair<std::uint64_t, BrokerRequest>> call(std::span<const StrictJSON::JSONValue::Member> members) {
    const JSONValue* kindValue = nullptr;
    const JSONValue* runValue = nullptr;
    for (const Member& member : members) {
        if (member.key() == "call") kindValue = &member.value();
        if (member.key() == "run") runValue = &member.value();
    }
    if (!kindValue || !runValue) return std::nullopt;
    const auto kind = kindValue->asString();
    const auto token = runValue->isInteger() ? runValue->asInteger() : std::nullopt;
    // Tokens start at 1. Zero and negative numbers stop here, so the cast to unsigned below keeps
    // the value.
    if (!kind || !token || *token < 1) return std::nullopt;
    const auto run = static_cast<std::uint64_t>(*token);

    if (*kind == "query") {
        const JSONValue* id = nullptr;
        const JSONValue* params = nullptr;
        // Parameters may be left out, so both shapes are tried. A present "params":null matches
        // the four names and is refused later for not being an array; leaving the member out gives
        // an empty list.
        if (auto four = exactly<4>(members, {"call", "run", "query", "params"})) {
            id = (*four)[2];
            params = (*four)[3];
        } else if (auto three = exactly<3>(members, {"call", "run", "query"})) {
            id = (*three)[2];
        } else {
            return std::nullopt;
        }
        if (!isRuleNameValue(*id)) return std::nullopt;
        BrokerRequest::Query query{std::string(*id->asString()), {}};
        if (params) {
            if (!params->isArray() || params->size() > 8) return std::nullopt;
            for (const JSONValue& element : params->elements()) {
                auto p = param(element);
                if (!p) return std::nullopt;
                query.params.push_back(std::move(*p));
            }
        }
        return std::pair{run, BrokerRequest{std::move(query)}};
    }
    if (*kind == "mint") {
        const auto found = exactly<4>(members, {"call", "run", "field", "kind"});
        if (!found) return std::nullopt;
        const auto field = (*found)[2]->asString();
        const auto evidence = (*found)[3]->asString();
        // The field has to form a valid column id, but the request carries it as text.
        if (!field || !ColumnID::make(*field) || !evidence) return std::nullopt;
        const auto parsedKind = parseBrokerRequestKind(*evidence);
        if (!parsedKind) return std::nullopt;
        return std::pair{run, BrokerRequest{BrokerRequest::Mint{std::string(*field), *parsedKind}}};
    }
    if (*kind == "classify") {
        const auto found = exactly<4>(members, {"call", "run", "schema", "facts"});
        if (!found) return std::nullopt;
        const JSONValue& schema = *(*found)[2];
        const JSONValue& facts = *(*found)[3];
        // The range has to be tested before the narrowing to 8 bits below, which would turn 256
        // into 0.
        if (!schema.isInteger() || *schema.asInteger() < 0 || *schema.asInteger() > 255) return std::nullopt;
        if (!facts.isArray() || facts.size() > 16) return std::nullopt;
        BrokerRequest::Classify classify{static_cast<std::uint8_t>(*schema.asInteger()), {}};
        classify.facts.reserve(facts.size());
        for (const JSONValue& element : facts.elements()) {
            auto f = fact(element);
            if (!f) return std::nullopt;
            classify.facts.push_back(std::move(*f));
        }
        return std::pair{run, BrokerRequest{std::move(classify)}};
    }
    return std::nullopt;
}

// Gathers the members by name in whatever order they come and refuses an unknown name at once.
// Only rule and risk are required; the checks after the loop treat a null pointer as an absent
// member, not as an error.
std::optional<HostFinding> finding(const StrictJSON::JSONValue& value) {
    if (!value.isObject()) return std::nullopt;
    const JSONValue* rule = nullptr;
    const JSONValue* risk = nullptr;
    const JSONValue* count = nullptr;
    const JSONValue* codes = nullptr;
    const JSONValue* evidence = nullptr;
    for (const Member& member : value.members()) {
        const std::string_view key = member.key();
        if (key == "rule") rule = &member.value();
        else if (key == "risk") risk = &member.value();
        else if (key == "count") count = &member.value();
        else if (key == "codes") codes = &member.value();
        else if (key == "evidence") evidence = &member.value();
        else return std::nullopt;
    }
    if (!rule || !risk || !isRuleNameValue(*rule)) return std::nullopt;
    HostFinding out;
    out.rule = std::string(*rule->asString());
    const auto riskText = risk->asString();
    if (!riskText) return std::nullopt;
    if (*riskText == "low") out.risk = RiskLevel::low;
    else if (*riskText == "medium") out.risk = RiskLevel::medium;
    else if (*riskText == "high") out.risk = RiskLevel::high;
    else return std::nullopt;
    if (count) {
        // A JSON null is a present member and fails here; only leaving count out keeps the field
        // empty. Zero is kept as a count, and 65,535 is the largest that fits the field.
        const auto n = count->isInteger() ? count->asInteger() : std::nullopt;
        if (!n || *n < 0 || *n > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
        out.count = static_cast<std::uint16_t>(*n);
    }
    if (codes) {
        if (!codes->isObject() || codes->size() > 6) return std::nullopt;
        for (const Member& member : codes->members()) {
            const auto text = member.value().asString();
            if (!text) return std::nullopt;
            out.codes.insert_or_assign(std::string(member.key()), std::string(*text));
        }
    }
    if (evidence) {
        if (!evidence->isArray() || evidence->size() > 4) return std::nullopt;
        for (const JSONValue& element : evidence->elements()) {
            const auto text = element.asString();
            // One malformed token refuses the finding, and through done the whole message. Tokens
            // are 32 lowercase hex digits, so the same digits in capitals fail.
            if (!text || !isToken(*text)) return std::nullopt;
            out.evidence.emplace_back(*text);
        }
    }
    return out;
}

}  // namespace tarnu::DerivedFrames
