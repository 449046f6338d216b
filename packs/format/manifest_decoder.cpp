// Decoding manifest.json: size, syntax, then every key of the root in a fixed
// order, each object finished (unknown keys refused) right after its own keys
// were read; the first refusal ends decoding.
#include <algorithm>
#include <charconv>

#include "packs/format/pack_error.h"
#include "packs/format/pack_fields.h"
#include "packs/format/pack_manifest.h"
#include "packs/format/strict_json.h"

namespace tarnu {
namespace {

using StrictJSON::JSONValue;
using Code = PackError::Code;

// Stands in as the location for refusals that concern the whole document, where there is no key
// path to name yet.
constexpr std::string_view kManifestFile = "manifest.json";
// Fixed bounds on list and member counts, passed to the PackFields readers. Bounds that a caller
// can vary come from PackLimits instead.
constexpr std::int64_t kMaxCapabilities = 32;
constexpr std::int64_t kMaxSensorColumns = 32;
constexpr std::int64_t kMaxTables = 16;
constexpr std::int64_t kMaxQueryTables = 4;
constexpr std::int64_t kMaxQueryColumns = 32;
constexpr std::int64_t kMaxContributions = 12;
// The keys readSymbols accepts run from 2 to 15, which makes 14 different numbers.
constexpr std::int64_t kMaxSymbols = 14;
constexpr std::int64_t kMaxCorroboration = 4;
constexpr std::int64_t kMaxActions = 5;
constexpr std::int64_t kMaxRegexColumns = 16;

// Being noreturn, it lets callers use an optional right after its check and lets readMaxRisk end
// without a return value.
[[noreturn]] void refuse(Code code, std::string where, std::string detail) {
    throw PackError(code, std::move(where), std::move(detail));
}

// With 3 in the manifest and 2 supported, the detail reads "3, this Tarnu reads 2".
std::string versionDetail(std::int64_t value, std::int64_t supported) {
    return std::to_string(value) + ", this Tarnu reads " + std::to_string(supported);
}

// 64 hex digits spell the 32 bytes of a SHA-256. Uppercase is refused, so a digest has one
// accepted spelling and can be compared as text.
bool isLowerHexDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

SemVer semVer(FieldReader& root, std::string_view key) {
    const std::string text = PackFields::string(root.required(key), root.pathOf(key));
    const auto version = SemVer::make(text);
    if (!version) refuse(Code::invalidValue, root.pathOf(key), text + " is not MAJOR.MINOR.PATCH");
    return *version;
}

std::string requiredString(FieldReader& reader, std::string_view key) {
    return PackFields::string(reader.required(key), reader.pathOf(key));
}

// An optional key: absent gives `absent`, present is read by `read`.
template <typename T, typename Read>
T optional(FieldReader& reader, std::string_view key, T absent, Read read) {
    // The default stands in for a missing key alone. A key that is present goes to `read`, which
    // may refuse it, so a bad value doesn't quietly turn into the default. `read` takes value and
    // path, the signature that readCapabilities, readSensors and others share, so they can be
    // passed directly; a reader that needs the limits is wrapped in a lambda.
    const JSONValue* value = reader.value(key);
    if (value == nullptr) return absent;
    return read(*value, reader.pathOf(key));
}

std::vector<FileEntry> readFiles(FieldReader& root, const PackLimits& limits) {
    const auto elements = PackFields::array(root.required("files"), "files", limits.files);
    std::vector<FileEntry> out;
    out.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        FieldReader file(elements[i], PackFields::element("files", i));
        FileEntry entry;
        entry.path = requiredString(file, "path");
        // The upper bound is the limit for all files together, applied to one entry; no running
        // sum is kept here.
        entry.size = PackFields::integer(file.required("size"), file.pathOf("size"), 0, limits.aggregateBytes);
        entry.sha256 = requiredString(file, "sha256");
        if (!isLowerHexDigest(entry.sha256)) refuse(Code::invalidValue, file.pathOf("sha256"), "64 lowercase hex digits");
        // A new key of a file entry must be read above this call, or finish() would refuse it as
        // unknown. The same goes for the other objects read below.
        file.finish();
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<Capability> readCapabilities(const JSONValue& value, const std::string& path) {
    const auto texts = PackFields::strings(value, path, kMaxCapabilities);
    std::vector<Capability> out;
    out.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto capability = Capability::read(texts[i]);
        // The refusal names the element by its index in the list and has a code of its own, so an
        // unknown capability can be told apart from a malformed value.
        if (!capability) refuse(Code::unknownCapability, PackFields::element(path, i), texts[i]);
        out.push_back(std::move(*capability));
    }
    return out;
}

std::vector<SensorGrant> readSensors(const JSONValue& value, const std::string& path) {
    // The bound follows the vocabulary: a list naming each known sensor once just fits, and adding
    // a sensor there raises it without a change here.
    const auto elements =
        PackFields::array(value, path, static_cast<std::int64_t>(PackVocabulary::sensors().size()));
    std::vector<SensorGrant> out;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        FieldReader sensor(elements[i], PackFields::element(path, i));
        SensorGrant grant;
        grant.id = requiredString(sensor, "id");
        if (!PackVocabulary::sensors().contains(grant.id)) refuse(Code::invalidValue, sensor.pathOf("id"), grant.id);
        // Leaving out "columns" is accepted and gives an empty list; what an empty list grants is
        // not decided here.
        grant.columns = optional(sensor, "columns", std::vector<std::string>{}, [](const JSONValue& v, const std::string& p) {
            return PackFields::strings(v, p, kMaxSensorColumns);
        });
        sensor.finish();
        out.push_back(std::move(grant));
    }
    return out;
}

// A schedule has two forms, told apart by the presence of "event". The keys of the other form are
// not read in the branch taken, so a schedule that mixes both leaves keys over for finish() to
// refuse.
QueryDecl::Schedule readSchedule(const JSONValue& value, const std::string& path) {
    FieldReader reader(value, path);
    QueryDecl::Schedule out;
    if (const JSONValue* event = reader.value("event")) {
        out = QueryDecl::Event{PackFields::string(*event, reader.pathOf("event"))};
    } else {
        // The interval runs from one minute to seven days: 7 * 86400 = 604800 seconds.
        const std::int64_t seconds =
            PackFields::integer(reader.required("interval"), reader.pathOf("interval"), 60, 604800);
        const std::string mode = requiredString(reader, "mode");
        // Both modes must be tested by name here, because the next step keeps just a bool and
        // would turn a misspelled mode into a snapshot.
        if (mode != "snapshot" && mode != "differential") refuse(Code::invalidValue, reader.pathOf("mode"), mode);
        out = QueryDecl::Interval{seconds, mode == "differential"};
    }
    reader.finish();
    return out;
}

// Works like readSchedule: "findings" selects the first form, and without it both "failures" and
// "resolution" are required. The form decides whether a row of the query counts as a finding or as
// a failure of the named check.
QueryDecl::Meaning readMeaning(const JSONValue& value, const std::string& path) {
    FieldReader reader(value, path);
    QueryDecl::Meaning out;
    if (const JSONValue* findings = reader.value("findings")) {
        out = QueryDecl::RowsAreFindings{PackFields::string(*findings, reader.pathOf("findings"))};
    } else {
        std::string check = requiredString(reader, "failures");
        std::string resolution = requiredString(reader, "resolution");
        out = QueryDecl::RowsAreFailures{std::move(check), std::move(resolution)};
    }
    reader.finish();
    return out;
}

std::vector<QueryParam> readParams(const JSONValue& value, const std::string& path) {
    const auto elements = PackFields::array(value, path, static_cast<std::int64_t>(QueryParam::max));
    std::vector<QueryParam> out;
    for (std::size_t j = 0; j < elements.size(); ++j) {
        FieldReader param(elements[j], PackFields::element(path, j));
        QueryParam entry;
        entry.name = requiredString(param, "name");
        const std::string type = requiredString(param, "type");
        const auto kind = parseQueryParamKind(type);
        // The detail lists the accepted words rather than the text found, so it has to be kept in
        // step with parseQueryParamKind.
        if (!kind) refuse(Code::invalidValue, param.pathOf("type"), "int, bool or code");
        entry.kind = *kind;
        param.finish();
        out.push_back(std::move(entry));
    }
    return out;
}

// Reads the shape of each query and keeps its names as text. Whether "file" appears in the
// manifest's file list, or "tables" among its tables, is not compared here. The keys are read in a
// fixed order, which settles the refusal reported when several are wrong.
std::vector<QueryDecl> readQueries(const JSONValue& value, const std::string& path, const PackLimits& limits) {
    const auto elements = PackFields::array(value, path, limits.queries);
    std::vector<QueryDecl> out;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        FieldReader query(elements[i], PackFields::element(path, i));
        QueryDecl decl;
        decl.id = requiredString(query, "id");
        decl.file = requiredString(query, "file");
        decl.tables = PackFields::strings(query.required("tables"), query.pathOf("tables"), kMaxQueryTables);
        decl.columns = PackFields::strings(query.required("columns"), query.pathOf("columns"), kMaxQueryColumns);
        decl.schedule = readSchedule(query.required("schedule"), query.pathOf("schedule"));
        decl.meaning = readMeaning(query.required("meaning"), query.pathOf("meaning"));
        decl.params = optional(query, "params", std::vector<QueryParam>{}, readParams);
        query.finish();
        out.push_back(std::move(decl));
    }
    return out;
}

std::vector<PackManifest::Contribution> readContributes(const JSONValue& value, const std::string& path) {
    std::vector<PackManifest::Contribution> out;
    // The key must name a known extension point, but its value is passed on as JSON without being
    // decoded, so errors inside a contribution don't show up at this stage.
    for (const auto& member : PackFields::members(value, path, kMaxContributions)) {
        const auto point = parseExtensionPointID(member.key());
        if (!point) refuse(Code::unknownPoint, PackFields::join(path, member.key()), "");
        out.push_back(PackManifest::Contribution{*point, member.value()});
    }
    return out;
}

std::vector<PackManifest::CodeList> readCodes(const JSONValue& value, const std::string& path, const PackLimits& limits) {
    std::vector<PackManifest::CodeList> out;
    // Two bounds apply: codeNames limits how many lists there are and codeValues the length of
    // each. The lists stay in document order, unlike the symbols, which a map sorts by number.
    for (const auto& member : PackFields::members(value, path, limits.codeNames)) {
        const std::string memberPath = PackFields::join(path, member.key());
        out.push_back({std::string(member.key()), PackFields::strings(member.value(), memberPath, limits.codeValues)});
    }
    return out;
}

std::map<std::int64_t, std::string> readSymbols(const JSONValue& value, const std::string& path) {
    std::map<std::int64_t, std::string> out;
    for (const auto& member : PackFields::members(value, path, kMaxSymbols)) {
        const std::string_view key = member.key();
        const std::string memberPath = PackFields::join(path, key);
        std::int64_t number = 0;
        const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
        // The number must be written in its one canonical form. "7" passes; "07" parses to 7 but
        // prints back as "7" and is refused; "7x" stops the parse before the end. Without this,
        // "7" and "07" would be different keys that write the same map entry.
        const bool exact = error == std::errc{} && end == key.data() + key.size() && std::to_string(number) == key;
        if (!exact || number < 2 || number > 15)
            refuse(Code::invalidValue, memberPath, "symbols are 2...15; 0 and 1 are the host's");
        out[number] = PackFields::string(member.value(), memberPath);
    }
    return out;
}

// A string list whose every text must be a raw value of an enumeration.
template <typename T, typename Parse>
std::vector<T> vocabulary(const JSONValue& value, const std::string& path, std::int64_t max, Parse parse) {
    // T has to be named by the caller, since it can't be deduced from `parse`, which returns an
    // empty optional for a text outside the enumeration. The first such text ends the reading, and
    // its index goes into the path.
    const auto texts = PackFields::strings(value, path, max);
    std::vector<T> out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::optional<T> item = parse(texts[i]);
        if (!item) refuse(Code::invalidValue, PackFields::element(path, i), texts[i]);
        out.push_back(*item);
    }
    return out;
}

// The consent summary lists bindings as "component|field|label" joined by ";": a text holding one
// of those separators or a line break could make two different lists read as one.
bool holdsSummarySeparator(std::string_view text) {
    // For component A and field f, a label "x;B|g|y" would give "A|f|x;B|g|y", the same text as
    // two separate bindings.
    return text.find_first_of("|;\n\r") != std::string_view::npos;
}

// An unlisted component is kept only as a plain name: ASCII letters and digits, 1 to 40 of them.
bool isPlainComponentName(std::string_view text) {
    // The empty text needs its own test, because all_of is true for an empty range.
    if (text.empty() || text.size() > 40) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

std::vector<UIBinding> readUi(const JSONValue& value, const std::string& path, const PackLimits& limits) {
    const auto elements = PackFields::array(value, path, limits.uiBindings);
    std::vector<UIBinding> out;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        FieldReader binding(elements[i], PackFields::element(path, i));
        UIBinding entry;
        const std::string componentText = requiredString(binding, "component");
        entry.component = UIBinding::readComponent(componentText);
        // An unknown component is not refused for being unknown, only for not being a plain name.
        // Letters and digits can't contain a summary separator, so this check also covers what
        // holdsSummarySeparator does for the field and the label.
        if (std::holds_alternative<UIBinding::Unknown>(entry.component) && !isPlainComponentName(componentText))
            refuse(Code::invalidValue, binding.pathOf("component"), componentText);
        const std::string fieldText = requiredString(binding, "field");
        const auto field = UIBinding::readField(fieldText);
        // A text that readField accepts is still refused when it holds a separator, so both tests
        // are needed.
        if (!field || holdsSummarySeparator(fieldText)) refuse(Code::invalidValue, binding.pathOf("field"), fieldText);
        entry.field = *field;
        // The label is optional: without the key, labelKey stays empty and there is nothing to
        // test for separators.
        if (const JSONValue* label = binding.value("labelKey")) {
            entry.labelKey = PackFields::string(*label, binding.pathOf("labelKey"));
            if (holdsSummarySeparator(*entry.labelKey))
                refuse(Code::invalidValue, binding.pathOf("labelKey"), *entry.labelKey);
        }
        binding.finish();
        out.push_back(std::move(entry));
    }
    return out;
}

// The comparison is exact, so "High" is refused. There is no default: a new level needs its own
// line here, or manifests that use it won't decode.
RiskLevel readMaxRisk(FieldReader& root) {
    const std::string text = requiredString(root, "maxRisk");
    if (text == "low") return RiskLevel::low;
    if (text == "medium") return RiskLevel::medium;
    if (text == "high") return RiskLevel::high;
    refuse(Code::invalidValue, "maxRisk", text);
}

// Expects an object inside an object, {"derived": {"file": ..., "columns": [...]}}. Each level has
// its own reader and its own finish(), the inner one first, so stray keys are caught at both
// levels.
DerivedRegex readDerivedRegex(const JSONValue& value, const std::string& path) {
    FieldReader regex(value, path);
    FieldReader derived(regex.required("derived"), regex.pathOf("derived"));
    DerivedRegex out;
    out.file = requiredString(derived, "file");
    out.columns = PackFields::strings(derived.required("columns"), derived.pathOf("columns"), kMaxRegexColumns);
    derived.finish();
    regex.finish();
    return out;
}

}  // namespace

// Checks the form of the expression, not whether the licenses exist. Pieces split at single spaces
// must alternate between name and operator: "Apache-2.0 OR MIT" has names at positions 0 and 2 and
// the operator at 1. Parentheses are not among the allowed characters.
bool isLicenseExpression(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    std::size_t position = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = text.find(' ', start);
        // After a trailing space, `start` equals the text's length, which substr accepts and
        // answers with an empty piece. An empty piece is neither a name nor an operator, so
        // leading, trailing and doubled spaces are refused.
        const std::string_view piece = text.substr(start, space == text.npos ? text.npos : space - start);
        if (position % 2 == 0) {
            if (piece.empty()) return false;
            for (char c : piece) {
                const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                     c == '+' || c == '-' || c == '.';
                if (!allowed) return false;
            }
        } else if (piece != "AND" && piece != "OR" && piece != "WITH") {
            return false;
        }
        ++position;
        if (space == text.npos) break;
        start = space + 1;
    }
    // `position` now holds the number of pieces, which is odd when the text ends in a name. "MIT
    // OR" stops at 2 and is refused.
    return position % 2 == 1;
}

PackManifest PackManifest::decode(std::span<const std::uint8_t> bytes, const PackLimits& limits) {
    return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), limits);
}

// Reads everything into locals and builds the manifest in the last statement, so a refusal thrown
// on the way leaves no half-filled result. The order of the reads is part of the behavior: it
// settles the error a manifest with several faults reports.
PackManifest PackManifest::decode(std::string_view bytes, const PackLimits& limits) {
    // The size is tested before parsing, so an oversized input costs no parsing work or tree
    // memory.
    if (static_cast<std::int64_t>(bytes.size()) > limits.manifestBytes)
        refuse(Code::oversized, std::string(kManifestFile),
               std::to_string(bytes.size()) + " > " + std::to_string(limits.manifestBytes));
    // The depth limit also bounds the stack used later, since copying a JSONValue, as done for the
    // baseline, recurses as deep as the value is nested.
    auto parsed = StrictJSON::parse(bytes, limits.manifestDepth);
    if (!parsed) refuse(Code::malformedJSON, std::string(kManifestFile), parsed.error().description());
    // `document`, and the pointers root hands out, refer into the tree `parsed` owns, so `parsed`
    // has to stay in place until the reads are over.
    const JSONValue& document = *parsed;
    FieldReader root(document, "");

    // The version comes before the other keys, so a manifest for another version is reported as
    // such and not by a key that differs. The accepted range is wider than the supported value so
    // that another version up to 1000 reaches the unsupportedVersion refusal.
    const std::int64_t api = PackFields::integer(root.required("apiVersion"), "apiVersion", 0, 1000);
    if (api != apiVersion) refuse(Code::unsupportedVersion, "apiVersion", versionDetail(api, apiVersion));

    const std::string idText = requiredString(root, "id");
    auto id = PackID::make(idText);
    if (!id) refuse(Code::invalidValue, "id", "lowercase reverse-DNS, at most 96 bytes");

    const SemVer version = semVer(root, "version");
    const SemVer minCoreVersion = semVer(root, "minCoreVersion");

    const std::int64_t catalog = PackFields::integer(root.required("catalogVersion"), "catalogVersion", 1, 1000);
    if (catalog != supportedCatalogVersion)
        refuse(Code::unsupportedVersion, "catalogVersion", versionDetail(catalog, supportedCatalogVersion));

    std::string license = requiredString(root, "license");
    if (!isLicenseExpression(license))
        refuse(Code::invalidValue, "license", "an SPDX expression such as MIT or Apache-2.0 OR MIT");

    std::vector<FileEntry> fileList = readFiles(root, limits);

    // T is itself an optional here, so a missing profile stays distinct from the profiles the
    // parser knows and no default is chosen for it.
    const auto profile = optional(root, "profile", std::optional<ExecutionProfile>{},
                                  [](const JSONValue& v, const std::string& p) {
                                      const std::string text = PackFields::string(v, p);
                                      const auto parsedProfile = parseExecutionProfile(text);
                                      if (!parsedProfile) refuse(Code::invalidValue, p, text);
                                      return std::optional<ExecutionProfile>(*parsedProfile);
                                  });

    auto capabilityList = optional(root, "capabilities", std::vector<Capability>{}, readCapabilities);
    auto sensorList = optional(root, "sensors", std::vector<SensorGrant>{}, readSensors);
    auto tableList = optional(root, "tables", std::vector<std::string>{}, [](const JSONValue& v, const std::string& p) {
        return PackFields::strings(v, p, kMaxTables);
    });
    // The lambda captures `limits` because optional() calls its reader with just the value and its
    // path.
    auto queryList = optional(root, "queries", std::vector<QueryDecl>{}, [&](const JSONValue& v, const std::string& p) {
        return readQueries(v, p, limits);
    });
    auto contributions = optional(root, "contributes", std::vector<Contribution>{}, readContributes);
    auto ruleList = PackFields::strings(root.required("rules"), "rules", limits.rules);
    auto codeLists = optional(root, "codes", std::vector<CodeList>{}, [&](const JSONValue& v, const std::string& p) {
        return readCodes(v, p, limits);
    });
    auto symbolMap = optional(root, "symbols", std::map<std::int64_t, std::string>{}, readSymbols);
    auto corroborationList = optional(root, "corroboration", std::vector<Corroboration>{},
                                      [](const JSONValue& v, const std::string& p) {
                                          return vocabulary<Corroboration>(v, p, kMaxCorroboration, parseCorroboration);
                                      });
    auto bindings = optional(root, "ui", std::vector<UIBinding>{}, [&](const JSONValue& v, const std::string& p) {
        return readUi(v, p, limits);
    });
    auto actionList = optional(root, "actions", std::vector<PackAction>{}, [](const JSONValue& v, const std::string& p) {
        return vocabulary<PackAction>(v, p, kMaxActions, parsePackAction);
    });
    const RiskLevel risk = readMaxRisk(root);
    // Unlike most lists above, this one is required. Its bound is the number of languages in the
    // vocabulary and grows with it.
    auto languages = PackFields::strings(root.required("strings"), "strings",
                                         static_cast<std::int64_t>(PackVocabulary::stringLanguages().size()));
    auto regex = optional(root, "regex", std::optional<DerivedRegex>{}, [](const JSONValue& v, const std::string& p) {
        return std::optional<DerivedRegex>(readDerivedRegex(v, p));
    });
    std::optional<JSONValue> baseline;
    // The baseline is kept as JSON of whatever kind it has. It is a deep copy, since the parsed
    // tree is destroyed when decode returns.
    if (const JSONValue* value = root.value("baseline")) baseline = *value;
    // This must follow the last read of a root key, including the optional ones: a key first read
    // after this point would already have been refused as unknown.
    root.finish();

    // Designated initializers must follow the order in which the members are declared, so
    // reordering PackManifest means reordering this list. The locals are moved from and must not
    // be used afterwards.
    return PackManifest{
        .id = std::move(*id),
        .version = version,
        .minCoreVersion = minCoreVersion,
        .catalogVersion = catalog,
        .license = std::move(license),
        .files = std::move(fileList),
        .profile = profile,
        .capabilities = std::move(capabilityList),
        .sensors = std::move(sensorList),
        .tables = std::move(tableList),
        .queries = std::move(queryList),
        .contributes = std::move(contributions),
        .rules = std::move(ruleList),
        .codes = std::move(codeLists),
        .symbols = std::move(symbolMap),
        .corroboration = std::move(corroborationList),
        .ui = std::move(bindings),
        .actions = std::move(actionList),
        .maxRisk = risk,
        .strings = std::move(languages),
        .derivedRegex = std::move(regex),
        .baseline = std::move(baseline),
    };
}

}  // namespace tarnu
