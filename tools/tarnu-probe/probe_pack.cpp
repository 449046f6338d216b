// Probe operations on the pack format: the strict JSON reader, the manifest
// decoder, pack folders and their listed files, and the readers of rule
// files, tables, string tables, WebAssembly modules and YARA sources.
// Members print in document order. A refusal prints
// {"error": "<description>", ...} and exits 1.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "core/base/identity.h"
#include "core/foundation/ordered_document.h"
#include "packs/format/file_list.h"
#include "packs/format/pack_error.h"
#include "packs/format/pack_manifest.h"
#include "packs/format/pack_strings.h"
#include "packs/format/regex_rule.h"
#include "packs/format/strict_json.h"
#include "packs/format/tsv_table.h"
#include "packs/format/wasm_module.h"
#include "packs/format/yara_source.h"
#include "packs/trust/trust_tier.h"
#include "packs/validator/pack_validator.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

using StrictJSON::JSONValue;
using Json = OrderedJson;

// Writes one value as a single compact line. UTF-8 text is kept as it is rather than escaped, and
// the replace handler puts U+FFFD in place of invalid bytes. Without that handler dump() would
// throw, so output for a malformed string would be an exception instead of a line.
void print(const Json& value) {
    std::cout << value.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

// Integers stay integers and numbers stay numbers (1.0 prints as 1.0).
Json valueJson(const JSONValue& value) {
    // Recurses once per nesting level, so the stack use follows the depth of the document. Each
    // accessor is dereferenced without a test because the case just matched tells which one holds
    // a value.
    switch (value.kind()) {
        case JSONValue::Kind::null: return nullptr;
        case JSONValue::Kind::bool_: return *value.asBool();
        case JSONValue::Kind::integer: return *value.asInteger();
        case JSONValue::Kind::number: return *value.asNumber();
        case JSONValue::Kind::string: return std::string(*value.asString());
        case JSONValue::Kind::array: {
            // Starting from an explicit array or object keeps an empty container as [] or {}; a
            // default-built Json would print as null.
            Json out = Json::array();
            for (const auto& element : value.elements()) out.push_back(valueJson(element));
            return out;
        }
        case JSONValue::Kind::object: {
            Json out = Json::object();
            for (const auto& member : value.members()) out[std::string(member.key())] = valueJson(member.value());
            return out;
        }
    }
    // Every case above returns, so this is reached only by a kind that has no case, which prints
    // as null.
    return nullptr;
}

std::string kindName(JSONValue::Kind kind) {
    // The enum value is the index, so this list has to stay in the declared order of
    // JSONValue::Kind. A kind added, removed or moved there without the same change here gives
    // wrong names or reads past the end.
    static const char* const names[] = {"bool", "integer", "number", "string", "array", "object", "null"};
    return names[static_cast<int>(kind)];
}

Json strings(const std::vector<std::string>& list) { return Json(list); }

// Turns a list of enum-like values into an array of their texts. It works for any type that has a
// toString overload whose result converts to std::string.
template <typename T>
Json texts(const std::vector<T>& list) {
    Json out = Json::array();
    for (const auto& item : list) out.push_back(std::string(toString(item)));
    return out;
}

// Each variant prints as an object with one key that names the alternative. An interval of 60
// seconds, not differential, becomes {"interval": {"seconds": 60, "differential": false}}, so a
// reader can tell the alternatives apart by the key alone.
Json queryJson(const QueryDecl& q) {
    Json schedule;
    if (const auto* event = std::get_if<QueryDecl::Event>(&q.schedule))
        schedule = {{"event", {{"name", event->name}}}};
    else {
        // Everything that is not an Event is taken to be an Interval. If the variant gains a third
        // alternative, std::get throws std::bad_variant_access here until a branch is added.
        const auto& interval = std::get<QueryDecl::Interval>(q.schedule);
        schedule = {{"interval", {{"seconds", interval.seconds}, {"differential", interval.differential}}}};
    }
    Json meaning;
    if (const auto* findings = std::get_if<QueryDecl::RowsAreFindings>(&q.meaning))
        meaning = {{"rowsAreFindings", {{"rule", findings->rule}}}};
    else {
        // The same two-way split as for the schedule: whatever is not RowsAreFindings has to be
        // RowsAreFailures, or std::get throws.
        const auto& failures = std::get<QueryDecl::RowsAreFailures>(q.meaning);
        meaning = {{"rowsAreFailures", {{"check", failures.check}, {"resolution", failures.resolution}}}};
    }
    Json params = Json::array();
    for (const auto& p : q.params) params.push_back({{"name", p.name}, {"kind", std::string(toString(p.kind))}});
    return {{"id", q.id},           {"file", q.file},       {"tables", strings(q.tables)},
            {"columns", strings(q.columns)}, {"schedule", schedule}, {"meaning", meaning},
            {"params", params}};
}

// Keys print in the order they are assigned here, so moving a line changes the output. Lists are
// always present, as [] when empty, while profile, derivedRegex and baseline get a key only when
// the manifest has them.
Json manifestJson(const PackManifest& m) {
    Json out = Json::object();
    out["id"] = m.id.rawValue();
    out["version"] = m.version.description();
    out["minCoreVersion"] = m.minCoreVersion.description();
    out["catalogVersion"] = m.catalogVersion;
    out["license"] = m.license;
    Json files = Json::array();
    for (const auto& f : m.files) files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
    out["files"] = files;
    if (m.profile) out["profile"] = std::string(toString(*m.profile));
    Json capabilities = Json::array();
    for (const auto& c : m.capabilities) capabilities.push_back(c.raw());
    out["capabilities"] = capabilities;
    Json sensors = Json::array();
    for (const auto& s : m.sensors) sensors.push_back({{"id", s.id}, {"columns", strings(s.columns)}});
    out["sensors"] = sensors;
    out["tables"] = strings(m.tables);
    Json queries = Json::array();
    for (const auto& q : m.queries) queries.push_back(queryJson(q));
    out["queries"] = queries;
    Json contributes = Json::array();
    for (const auto& c : m.contributes)
        contributes.push_back({{"point", std::string(toString(c.point))}, {"body", valueJson(c.body)}});
    out["contributes"] = contributes;
    out["rules"] = strings(m.rules);
    Json codes = Json::array();
    for (const auto& c : m.codes) codes.push_back({{"name", c.name}, {"values", strings(c.values)}});
    out["codes"] = codes;
    Json symbols = Json::object();
    // JSON object keys are texts, so the number is written in decimal: symbol 42 prints under the
    // key "42".
    for (const auto& [number, text] : m.symbols) symbols[std::to_string(number)] = text;
    out["symbols"] = symbols;
    out["corroboration"] = texts(m.corroboration);
    Json ui = Json::array();
    for (const auto& binding : m.ui) ui.push_back(binding.summary());
    out["ui"] = ui;
    out["actions"] = texts(m.actions);
    out["maxRisk"] = std::string(toString(m.maxRisk));
    out["strings"] = strings(m.strings);
    if (m.derivedRegex) out["derivedRegex"] = {{"file", m.derivedRegex->file}, {"columns", strings(m.derivedRegex->columns)}};
    // The baseline is kept as a raw JSON value, so it goes through valueJson like a contribution
    // body instead of being printed field by field.
    if (m.baseline) out["baseline"] = valueJson(*m.baseline);
    return out;
}

// Returns the exit code along with printing, so a command can end with `return refused(e)`. The
// refusal goes to standard output like a result, and the exit code 1 is what sets it apart.
int refused(const PackError& e) {
    print({{"error", e.description()},
           {"code", std::string(toString(e.code()))},
           {"where", e.where()},
           {"detail", e.detail()}});
    return 1;
}

// Runs `body`, printing a PackError as the refusal.
template <typename Body>
int refusing(Body&& body) {
    // Only PackError becomes a refusal; a UsageError or any other exception passes through to the
    // caller. Whatever the body returns is dropped, so a body that ends without throwing gives
    // exit code 0.
    try {
        body();
        return 0;
    } catch (const PackError& e) {
        return refused(e);
    }
}

const Command manifestCommand{
    "pack", "manifest", "[--manifest-bytes N] [--manifest-depth N] < manifest.json", [](Args& args) {
        // Starts from the standard limits and replaces only the caps that were given. This command
        // reads its two options itself because --manifest-depth is not in the table of limitsFrom.
        PackLimits limits = PackLimits::standard();
        if (auto bytes = args.option("--manifest-bytes")) limits.manifestBytes = parseInteger(*bytes, "--manifest-bytes");
        if (auto depth = args.option("--manifest-depth")) limits.manifestDepth = parseInteger(*depth, "--manifest-depth");
        args.done();
        const std::string input = readInput();
        try {
            print({{"manifest", manifestJson(PackManifest::decode(input, limits))}});
            return 0;
        } catch (const PackError& e) {
            return refused(e);
        }
    }};

const Command jsonCommand{
    "pack", "json", "[--max-depth N] [--summary] < json", [](Args& args) {
        // Nesting allowed when --max-depth is absent. Raising it also lets valueJson recurse
        // deeper when the value is printed.
        std::int64_t depth = 8;
        if (auto value = args.option("--max-depth")) depth = parseInteger(*value, "--max-depth");
        const bool summary = args.flag("--summary");
        args.done();
        const std::string input = readInput();
        const auto parsed = StrictJSON::parse(input, depth);
        // The strict reader returns its error as a value instead of throwing PackError, so this
        // refusal has its own shape: offset and reason in place of code, where and detail.
        if (!parsed) {
            print({{"error", parsed.error().description()},
                   {"offset", parsed.error().offset},
                   {"reason", parsed.error().reason}});
            return 1;
        }
        // The summary names the top-level kind and size only, for inputs
        // too large or deep to print.
        if (summary)
            print({{"kind", kindName(parsed->kind())}, {"size", parsed->size()}});
        else
            print({{"value", valueJson(*parsed)}});
        return 0;
    }};

// Limits with any cap named on the command line changed.
PackLimits limitsFrom(Args& args) {
    PackLimits limits = PackLimits::standard();
    // Pairs each option with the PackLimits field it sets, through a pointer to member, so one
    // loop serves them all. A new cap needs only a row here, provided its field is a std::int64_t.
    const std::pair<const char*, std::int64_t PackLimits::*> options[] = {
        {"--manifest-bytes", &PackLimits::manifestBytes}, {"--aggregate-bytes", &PackLimits::aggregateBytes},
        {"--pattern-bytes", &PackLimits::regexPatternBytes}, {"--nesting", &PackLimits::regexNesting},
        {"--string-length", &PackLimits::stringLength},     {"--line-bytes", &PackLimits::tsvLineBytes},
        {"--rows", &PackLimits::tsvRows},                    {"--yara-rules", &PackLimits::yaraRules},
    };
    // `--rows 10` ends up as limits.tsvRows = 10, and a field whose option is absent keeps its
    // standard value. All the options in the table are taken for every caller, whichever of them
    // its usage text lists, so this has to run before args.done().
    for (const auto& [name, field] : options)
        if (auto value = args.option(name)) limits.*field = parseInteger(*value, name);
    return limits;
}

const Command filesCommand{
    "pack", "files", "DIR [--manifest-bytes N] [--aggregate-bytes N]", [](Args& args) {
        const PackLimits limits = limitsFrom(args);
        const std::string folder = args.requiredPositional("DIR");
        args.done();
        return refusing([&] {
            const VerifiedFiles files = FileList::read(folder, limits);
            Json contents = Json::array();
            // Walks the manifest's list, so files print in manifest order. The size is counted
            // from the contents that were read, while sha256 is the manifest's own entry. Each
            // listed path must be in contents, as at() would otherwise throw std::out_of_range,
            // which refusing does not catch.
            for (const auto& entry : files.manifest.files)
                contents.push_back({{"path", entry.path}, {"size", files.contents.at(entry.path)->count()},
                                    {"sha256", entry.sha256}});
            print({{"id", files.manifest.id.rawValue()}, {"digest", files.digest},
                   {"manifestBytes", files.manifestBytes.size()}, {"files", contents}});
        });
    }};

const Command regexCommand{
    "pack", "regex", "[--where F] [--pattern-bytes N] [--nesting N] [--summary] < rules.regex", [](Args& args) {
        const PackLimits limits = limitsFrom(args);
        // The input comes from standard input and has no path of its own, so this name is handed
        // to the parser to stand for it. The table, strings and yara commands do the same with
        // their own defaults.
        const std::string where = args.option("--where").value_or("rules/rules.regex");
        const bool summary = args.flag("--summary");
        args.done();
        const std::string input = readInput();
        return refusing([&] {
            const auto rules = RegexRule::parse(input, where, limits);
            // print returns void, so returning its result just leaves the lambda early; refusing
            // still gives exit code 0.
            if (summary) return print({{"count", rules.size()}});
            Json out = Json::array();
            for (const auto& r : rules) out.push_back({{"rule", r.rule}, {"pattern", r.pattern}});
            print({{"rules", out}});
        });
    }};

const Command tableCommand{
    "pack", "table", "--columns N [--where F] [--line-bytes N] [--rows N] [--summary] < table.tsv", [](Args& args) {
        const PackLimits limits = limitsFrom(args);
        // Required, with no default: the expected number of columns is passed to the reader and
        // cannot be left out.
        const auto columns = parseInteger(args.requiredOption("--columns"), "--columns");
        const std::string where = args.option("--where").value_or("rules/table.tsv");
        const bool summary = args.flag("--summary");
        args.done();
        const std::string input = readInput();
        return refusing([&] {
            const auto rows = TSVTable::rows(input, columns, where, limits);
            if (summary) return print({{"count", rows.size()}});
            Json out = Json::array();
            for (std::size_t r = 0; r < rows.size(); ++r) out.push_back(rows.row(r));
            print({{"rows", out}});
        });
    }};

const Command stringsCommand{
    "pack", "strings", "[--where F] [--string-length N] < strings.json", [](Args& args) {
        const PackLimits limits = limitsFrom(args);
        const std::string where = args.option("--where").value_or("strings/en.json");
        args.done();
        const std::string input = readInput();
        return refusing([&] {
            const auto table = PackStrings::table(input, where, limits);
            // Copying into a std::map fixes the output order by key, whatever order the table
            // iterates in. The comparison is by bytes, so "B" comes before "a".
            const std::map<std::string, std::string> sorted(table.begin(), table.end());
            Json out = Json::object();
            for (const auto& [key, text] : sorted) out[key] = text;
            print({{"strings", out}});
        });
    }};

// Names the value types of a signature. Parameters 0x7F, 0x7F with result 0x7E print as {"params":
// ["i32", "i32"], "results": ["i64"]}.
Json funcTypeJson(const WasmModuleInfo::FuncType& type) {
    const auto names = [](const std::vector<std::uint8_t>& types) {
        Json out = Json::array();
        for (const std::uint8_t t : types) {
            switch (t) {
                case 0x7F: out.push_back("i32"); break;
                case 0x7E: out.push_back("i64"); break;
                case 0x7D: out.push_back("f32"); break;
                case 0x7C: out.push_back("f64"); break;
                case 0x7B: out.push_back("v128"); break;
                case 0x70: out.push_back("funcref"); break;
                // Every code without a case of its own gets this name, so a further type accepted
                // by the module reader needs a case above or it will print as externref.
                default: out.push_back("externref"); break;
            }
        }
        return out;
    };
    return {{"params", names(type.params)}, {"results", names(type.results)}};
}

Json limitsJson(const std::vector<WasmModuleInfo::Limits>& list) {
    Json out = Json::array();
    for (const auto& l : list) {
        Json item = {{"min", l.min}};
        // Left out when there is no upper bound, which keeps "no maximum" distinct from a maximum
        // of 0.
        if (l.max) item["max"] = *l.max;
        out.push_back(item);
    }
    return out;
}

const Command wasmCommand{
    "pack", "wasm", "FILE [--where W] [--sealed] [--capability C]... [--read-only]", [](Args& args) {
        const bool sealed = args.flag("--sealed");
        const bool readOnly = args.flag("--read-only");
        std::vector<Capability> capabilities;
        // Each call takes one more --capability, so the option may be repeated; the loop ends when
        // none is left. An unknown name is a usage error, not a refusal, because the fault lies in
        // the command line and not in the module.
        while (auto text = args.option("--capability")) {
            const auto capability = Capability::read(*text);
            if (!capability) throw UsageError("unknown capability " + *text);
            capabilities.push_back(*capability);
        }
        const std::string file = args.requiredPositional("FILE");
        // Read after FILE because the default is its last path component: build/scan.wasm gives
        // "scan.wasm".
        const std::string where = args.option("--where").value_or(std::filesystem::path(file).filename().string());
        args.done();
        std::ifstream in(file, std::ios::binary);
        if (!in) throw UsageError("cannot read " + file);
        std::ostringstream bytes;
        // Copies the whole file in binary, unchanged. For an empty file this sets the fail bit of
        // `bytes`, but str() still gives an empty string, so the module reader decides what to
        // make of it.
        bytes << in.rdbuf();
        return refusing([&] {
            const auto info = WasmModuleInfo::read(bytes.str(), where);
            // With --read-only the module is only parsed, and --sealed and --capability have no
            // effect. The "checked" member of the output tells which of the two happened.
            if (!readOnly) PluginABI::check(info, sealed, capabilities, where);
            // Collected in a std::map first so that the names print sorted. Imports are keyed by
            // their description, so two with the same description would leave one entry, the later
            // one.
            std::map<std::string, Json> imports;
            for (const auto& [import, type] : info.imports) imports[import.description()] = funcTypeJson(type);
            std::map<std::string, Json> exports;
            // Indexed by the export's kind, so the order has to match that enum.
            static const char* const kinds[] = {"function", "table", "memory", "global"};
            for (const auto& [name, e] : info.exports) {
                Json item = {{"kind", kinds[static_cast<int>(e.kind)]}};
                if (e.type) item["type"] = funcTypeJson(*e.type);
                exports[name] = item;
            }
            Json importsJson = Json::object();
            for (auto& [k, v] : imports) importsJson[k] = v;
            Json exportsJson = Json::object();
            for (auto& [k, v] : exports) exportsJson[k] = v;
            print({{"imports", importsJson}, {"exports", exportsJson}, {"functions", info.functions},
                   {"tables", limitsJson(info.tables)}, {"memories", limitsJson(info.memories)},
                   {"hasStart", info.hasStart}, {"checked", !readOnly}});
        });
    }};

const Command yaraCommand{
    "pack", "yara", "[--where F] [--yara-rules N] [--offset N] < source.yar", [](Args& args) {
        const PackLimits limits = limitsFrom(args);
        const std::string where = args.option("--where").value_or("rules/rules.yar");
        const auto offset = args.option("--offset");
        args.done();
        const std::string input = readInput();
        // With --offset the command looks up the rule for that position instead of checking the
        // source. No rule prints as null and still exits 0, and --where plays no part.
        if (offset) {
            const auto rule = YaraSource::rule(parseInteger(*offset, "--offset"), input, limits);
            print({{"rule", rule ? Json(*rule) : Json(nullptr)}});
            return 0;
        }
        return refusing([&] {
            const auto outline = YaraSource::check(input, where, limits);
            Json starts = Json::array();
            for (const auto& [start, name] : outline.starts) starts.push_back({{"start", start}, {"rule", name}});
            print({{"publicRules", outline.publicRules}, {"privateRules", outline.privateRules}, {"starts", starts}});
        });
    }};

const Command tierCommand{
    "pack", "tier", "(--catalog C [--cosigned] | --decode TEXT)", [](Args& args) {
        const auto decode = args.option("--decode");
        const auto catalog = args.option("--catalog");
        const bool coSigned = args.flag("--cosigned");
        args.done();
        // --decode wins when both options are given: the catalog text is then not even validated.
        // Only when neither is present does the usage error below apply.
        if (decode) {
            print({{"tier", std::string(toString(parseTrustTier(*decode)))}});
            return 0;
        }
        if (!catalog) throw UsageError("--catalog or --decode is required");
        const auto id = CatalogID::make(*catalog);
        if (!id) throw UsageError("not a catalog id: " + *catalog);
        const TrustTier tier = Trust::of(*id, coSigned);
        print({{"tier", std::string(toString(tier))}, {"mayClassify", Trust::mayClassify(tier)},
               {"mayRunSealedRaw", Trust::mayRunSealedRaw(tier)}});
        return 0;
    }};

// Queries are dry-run in the installed SQL helper, the one --sql-helper
// names, or none (--no-sql-helper); the work folder lies in --parent, by
// default the product's caches folder, made when missing.
const Command lintCommand{
    "pack", "lint", "DIR [--baseline] [--core-version V] [--sql-helper PATH | --no-sql-helper] [--parent DIR]",
    [](Args& args) {
        const bool baseline = args.flag("--baseline");
        const std::string versionText = args.option("--core-version").value_or("1.0.8");
        const auto helperOption = args.option("--sql-helper");
        const bool noHelper = args.flag("--no-sql-helper");
        const auto parentOption = args.option("--parent");
        const std::string folder = args.requiredPositional("DIR");
        args.done();
        // Refused up front, since the steps below would otherwise let --no-sql-helper silently
        // override the given path.
        if (helperOption && noHelper) throw UsageError("--sql-helper and --no-sql-helper exclude each other");
        const auto version = SemVer::make(versionText);
        if (!version) throw UsageError("not a version: " + versionText);
        // Three steps in order: the bundled helper as default, then the named one in its place,
        // then none at all. An empty optional is how lint is told to go without a helper.
        std::optional<std::filesystem::path> helper = PackValidator::bundledSQLHelper();
        if (helperOption) helper = *helperOption;
        if (noHelper) helper.reset();
        std::filesystem::path parent;
        if (parentOption) {
            parent = *parentOption;
        } else {
            parent = TarnuIdentity::cachesFolder(TarnuIdentity::homeFolder());
            // A failure to create the folder is not reported here, and the path is passed to lint
            // all the same. A folder given with --parent is used as it stands and is not created
            // here.
            std::error_code ignored;
            std::filesystem::create_directories(parent, ignored);
        }
        try {
            const ValidatedPack pack = PackValidator::lint(folder, *version, PackLimits{}, baseline, std::move(helper),
                                                           parent, PackValidator::RuleCompilers::bundled());
            // Unlike the other pack commands this one prints plain text, "ok" and the digest or
            // just the error's description, so a script should go by the exit code: 0 for a valid
            // pack, 1 for a PackError.
            std::cout << "ok " << pack.digest << "\n";
            return 0;
        } catch (const PackError& error) {
            std::cout << error.description() << "\n";
            return 1;
        }
    }};

}  // namespace
}  // namespace tarnu::probe
