// Probe operations on the guard host's tagged values: the dismissal tag of a
// guard and a subject, the canonical bytes and tag of one tag record, and
// the restore of saved presented versions.
#include <string>

#include "core/findings/json_coding.h"
#include "core/guard-host/dismissal_tag.h"
#include "core/guard-host/presented_versions.h"
#include "core/guard-host/tag_records.h"
#include "core/host/host_state_dates.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

using Json = nlohmann::json;

// Takes --key out of the arguments, so it must run before args.done(), as both callers do.
// SymmetricKey::make yields nothing for bytes it does not accept as a key, and that ends as a
// usage error rather than a tag under a bad key.
SymmetricKey keyOf(Args& args) {
    const auto key = SymmetricKey::make(parseHex(args.requiredOption("--key"), "--key"));
    if (!key) throw UsageError("--key needs 32 bytes");
    return *key;
}

// Shared ending of the tagging commands. The tag is computed over exactly the bytes that are
// printed under the given field, so a reader can recompute it from the output alone. Absent bytes
// mean that encoding failed; then no tag is printed and printError's result becomes the exit code.
int printTagged(const char* field, const std::optional<std::string>& bytes, const SymmetricKey& key) {
    if (!bytes) return printError("not encodable (a text that is not UTF-8)");
    printJson({{field, *bytes}, {"tag", hostTag(key, *bytes)}});
    return 0;
}

// The subject comes from stdin only after the arguments are settled. The message is built from
// both guard and subject, so the printed tag binds the two together.
const Command tagCommand{"host", "tag", "--guard G --key HEX < subject.json", [](Args& args) {
    const GuardID guard{args.requiredOption("--guard")};
    const SymmetricKey key = keyOf(args);
    args.done();
    const NoticeSubject subject = NoticeSubject::fromJson(readJsonInput());
    return printTagged("message", DismissalTag::message(guard, subject), key);
}};

// ---- Record fields ----------------------------------------------------------

template <typename T>
std::optional<T> opt(const Json& fields, const char* key, T (*read)(const Json&)) {
    // A missing key and an explicit null both read as absent: {} and {"rule": null} give the same
    // result. A value of the wrong type is not absent, so {"rule": 5} read with text throws a JSON
    // type error.
    const auto it = fields.find(key);
    if (it == fields.end() || it->is_null()) return std::nullopt;
    return read(*it);
}

// These readers are plain functions so that opt and req can take them as pointers and deduce T
// from their return type. On a type mismatch get throws a Json::exception, which the record
// command reports.
std::string text(const Json& v) { return v.get<std::string>(); }
bool boolean(const Json& v) { return v.get<bool>(); }
// A fractional number is truncated here, not refused: 2.7 reads as 2.
std::int64_t integer(const Json& v) { return v.get<std::int64_t>(); }
GuardID guardID(const Json& v) { return GuardID::fromJson(v); }
NoticeSubject subject(const Json& v) { return NoticeSubject::fromJson(v); }
// A value that is not a string throws a JSON error, while a string naming no kind is a usage
// error; the record command catches only the first.
FindingKind kind(const Json& v) {
    const auto k = parseFindingKind(v.get<std::string>());
    if (!k) throw UsageError("unknown kind " + v.dump());
    return *k;
}
RiskLevel risk(const Json& v) {
    const auto r = riskLevelFromRaw(v.get<std::int64_t>());
    if (!r) throw UsageError("unknown risk " + v.dump());
    return *r;
}
ShownFile::ID fileID(const Json& v) { return ShownFile::ID::fromJson(v); }
Excerpt excerpt(const Json& v) { return Excerpt::fromJson(v); }
CheckScope scope(const Json& v) { return check_scope::fromJson(v); }
AnalysisIncomplete incomplete(const Json& v) { return AnalysisIncomplete::fromJson(v); }
FindingFacts facts(const Json& v) { return FindingFacts::fromJson(v, hostStateDateCoding()); }

template <typename T>
T req(const Json& fields, const char* key, T (*read)(const Json&)) {
    // Builds on opt, so an explicit null counts as missing too, and the error names the field.
    auto value = opt(fields, key, read);
    if (!value) throw UsageError(std::string("missing field ") + key);
    return std::move(*value);
}

RepoWaitingFold::Identity identity(const Json& v) {
    // Only the kind is required. The other fields stay absent when not given, which differs from
    // an empty string: "rule": "" is a present value.
    RepoWaitingFold::Identity id;
    id.kind = req(v, "kind", kind);
    id.rule = opt(v, "rule", text);
    id.file = opt(v, "file", text);
    id.package = opt(v, "package", text);
    id.version = opt(v, "version", text);
    id.advisory = opt(v, "advisory", text);
    id.host = opt(v, "host", text);
    id.snippet = opt(v, "snippet", text);
    id.count = opt(v, "count", integer);
    return id;
}

host_tags::Item item(const Json& v) {
    // Serves both the item record and each element of a verdict. An element that is not an object,
    // such as 5, has no fields to find and ends as "missing field identity".
    return {.identity = req(v, "identity", identity),
            .risk = req(v, "risk", risk),
            .incomplete = opt(v, "incomplete", incomplete),
            .unconfirmed = opt(v, "unconfirmed", boolean)};
}

// Picks the record type by name and fills it from the fields. Keys the chosen record does not read
// are ignored, so a misspelt optional field counts as absent. No value is returned when the record
// cannot be encoded.
std::optional<std::string> recordBytes(const std::string& name, const Json& f) {
    using namespace host_tags;
    // Braced initialisers run left to right, so the first missing field is the one reported: {}
    // gives "missing field guardID".
    if (name == "keyed")
        return canonicalJSON(Keyed{req(f, "guardID", guardID), req(f, "subject", subject), req(f, "contentKey", text)});
    // Absent facts become empty facts, while subjectID, detail and excerpt stay absent.
    if (name == "content")
        return canonicalJSON(Content{.guardID = req(f, "guardID", guardID),
                                     .subject = req(f, "subject", subject),
                                     .kind = req(f, "kind", kind),
                                     .facts = opt(f, "facts", facts).value_or(FindingFacts{}),
                                     .subjectID = opt(f, "subjectID", fileID),
                                     .title = req(f, "title", text),
                                     .detail = opt(f, "detail", text),
                                     .excerpt = opt(f, "excerpt", excerpt)});
    if (name == "kind")
        return canonicalJSON(Kind{req(f, "guardID", guardID), req(f, "subject", subject), req(f, "kind", kind)});
    if (name == "entry")
        return canonicalJSON(Entry{req(f, "guardID", guardID), req(f, "subject", subject),
                                   req(f, "entryIdentity", text), opt(f, "rule", text)});
    if (name == "approval")
        return canonicalJSON(Approval{.base = req(f, "base", text), .kind = req(f, "kind", kind)});
    if (name == "item") return canonicalJSON(item(f));
    if (name == "verdict") {
        std::vector<Item> items;
        // Missing items throw a JSON error from at, not a usage error. A null iterates zero times,
        // so it reads as an empty list.
        for (const Json& i : f.at("items")) items.push_back(item(i));
        auto encoded = Verdict::encodeItems(items);
        // The items are encoded on their own first, and a failure there returns before the
        // verdict's other fields are read.
        if (!encoded) return std::nullopt;
        return canonicalJSON(Verdict{.version = req(f, "version", text),
                                     .subject = req(f, "subject", subject),
                                     .scope = opt(f, "scope", scope),
                                     .risk = req(f, "risk", risk),
                                     .items = std::move(*encoded),
                                     .total = opt(f, "total", integer),
                                     .lowerBound = opt(f, "lowerBound", boolean),
                                     .cut = opt(f, "cut", boolean).value_or(false)});
    }
    if (name == "shown-version")
        return canonicalJSON(ShownVersion{req(f, "guardID", guardID), req(f, "subject", subject),
                                          req(f, "presentationVersion", text)});
    // The label is asked for without a scope as well, so a missing scope still yields a record.
    if (name == "shown-scope")
        return canonicalJSON(ShownScope{req(f, "guardID", guardID), req(f, "subject", subject),
                                        std::string(ShownScope::label(opt(f, "scope", scope)))});
    if (name == "stamp")
        return canonicalJSON(StampVersion{.guardID = req(f, "guardID", guardID),
                                          .subject = req(f, "subject", subject),
                                          .file = opt(f, "file", fileID),
                                          .contentKey = opt(f, "contentKey", text),
                                          .entry = opt(f, "entry", text),
                                          .code = opt(f, "code", text)});
    throw UsageError("unknown record " + name);
}

const Command recordCommand{
    "host", "record",
    "keyed|content|kind|entry|approval|item|verdict|shown-version|shown-scope|stamp --key HEX < fields.json",
    [](Args& args) {
        const std::string name = args.requiredPositional("record");
        const SymmetricKey key = keyOf(args);
        args.done();
        const Json fields = readJsonInput();
        // Without this check a list would be reported as a missing field, since find on it finds
        // nothing.
        if (!fields.is_object()) throw UsageError("fields must be an object");
        // Covers wrongly typed fields and missing items; usage errors pass through to the caller.
        try {
            return printTagged("json", recordBytes(name, fields), key);
        } catch (const Json::exception& e) {
            return printError(e.what());
        }
    }};

// ---- Presented versions -----------------------------------------------------

Json entries(const std::vector<HostState::Presented>& list) {
    // Starts as an array so that an empty list prints as [] and not null.
    Json out = Json::array();
    for (const auto& e : list) out.push_back(Json(e.toJson()));
    return out;
}

const Command presentedCommand{"host", "presented", "--now T [--trusted] < saved.json", [](Args& args) {
    const std::string nowText = args.requiredOption("--now");
    const bool trusted = args.flag("--trusted");
    args.done();
    const auto now = hostStateDateCoding().date(std::stod(nowText));
    if (!now) throw UsageError("--now needs seconds since 1970");
    const Json saved = readJsonInput();
    if (!saved.is_array()) throw UsageError("saved entries must be a list");
    std::vector<HostState::Presented> list;
    for (const Json& e : saved) {
        // An entry that attempt yields nothing for is skipped, and the others keep their order.
        if (auto p = host_state_coding::attempt([&] { return HostState::Presented::fromJson(e); }))
            list.push_back(std::move(*p));
    }
    PresentedVersions versions;
    // Must come before both reads below, which show what this fresh object holds after the
    // restore.
    versions.restoring(list, trusted, *now);
    printJson({{"shown", entries(versions.savedEntries(true))}, {"carried", entries(versions.carried)}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
