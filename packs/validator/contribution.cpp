/*
 * Decodes and checks what a manifest contributes at one extension point. Contribution::decode
 * reads the point's fields and hands overlay tables to OverlayTable::decode and native tables to
 * BaselineTable::decodeList, while it checks YARA and regex files itself. All of them share one
 * PackContext: its file method resolves a path and records it in the used set, and its rules,
 * codes and manifest symbols decide which names are accepted. The first violation throws a
 * PackError naming the place, so a Contribution is returned only when every check has passed,
 * though files resolved before a throw stay marked as used.
 */
#include "packs/validator/contribution.h"

#include <algorithm>
#include <array>

#include "packs/format/pack_error.h"
#include "packs/format/pack_fields.h"
#include "packs/format/tsv_table.h"
#include "packs/format/yara_source.h"

namespace tarnu {
namespace {

using StrictJSON::JSONValue;
using Code = PackError::Code;

// This array and kOverlayNames run in parallel: parsing finds a name's position and returns the
// key there, while toString uses the enum value itself as the index. Both must therefore keep the
// declaration order of OverlayKey, or text and key stop matching.
constexpr std::array<OverlayKey, 5> kOverlayKeys{OverlayKey::sha256, OverlayKey::extensionID, OverlayKey::package,
                                                 OverlayKey::host, OverlayKey::commandSHA256};
constexpr std::array<std::string_view, 5> kOverlayNames{"sha256", "extensionID", "package", "host",
                                                        "commandSHA256"};

// Must follow the declaration order of BaselineFormat, with kFormatNames in step. Positions also
// carry meaning: belongs and fileKind treat 1 to 4 as the osv-mal formats, and belongs gives 5 and
// up to the sensor level, so inserting a format in the middle shifts those ranges.
constexpr std::array<BaselineFormat, 14> kFormats{
    BaselineFormat::chromeMalIDs,       BaselineFormat::osvMalNpm,
    BaselineFormat::osvMalPypi,         BaselineFormat::osvMalCrates,
    BaselineFormat::osvMalGo,           BaselineFormat::sshAttackerKeys,
    BaselineFormat::launchAgentsKnownBad, BaselineFormat::launchAgentsVendorDefaults,
    BaselineFormat::agentExtensionIOCs, BaselineFormat::agentVendorPackages,
    BaselineFormat::agentKnownHooks,    BaselineFormat::walletApps,
    BaselineFormat::remoteTools,        BaselineFormat::tunnelLinks,
};
constexpr std::array<std::string_view, 14> kFormatNames{
    "chrome-mal-ids",       "osv-mal-npm",          "osv-mal-pypi",
    "osv-mal-crates",       "osv-mal-go",           "ssh-attacker-keys",
    "launch-agents-known-bad", "launch-agents-vendor-defaults", "agent-extension-iocs",
    "agent-vendor-packages", "agent-known-hooks",   "wallet-apps",
    "remote-tools",         "tunnel-links",
};

// Exactly 64 lowercase hex digits; an uppercase digest is refused, not folded, so one digest has a
// single spelling.
bool hexDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Walks the dot-separated labels and needs at least two. "evil.example" passes with two labels,
// "localhost" fails with one, and "a..b" or a trailing dot fails on an empty label. Uppercase
// letters and underscores are refused too.
bool validHost(std::string_view text) {
    if (text.size() > 253) return false;
    std::size_t labels = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // At the last label dot is npos, so the length must be npos as well; subtracting start
        // from it would only work by luck of clamping. If the text ends in a dot, start equals the
        // size and substr gives an empty label.
        const std::string_view label = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (const char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
        ++labels;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels >= 2;
}

// Which baseline formats a level accepts: a point, or the sensor level.
bool belongs(BaselineFormat format, std::optional<ExtensionPointID> point) {
    const auto index = static_cast<std::size_t>(format);
    // No point means the sensor level, which takes positions 5 to 13. Positions 0 to 4 belong to
    // points: 0 to extensionRecord, 1 to 4 to repoSnapshot.
    if (!point) return index >= 5;
    switch (*point) {
        case ExtensionPointID::extensionRecord: return format == BaselineFormat::chromeMalIDs;
        case ExtensionPointID::repoSnapshot: return index >= 1 && index <= 4;
        case ExtensionPointID::fileSettled:
        case ExtensionPointID::pasteCommand: return false;
    }
    return false;
}

// Sorts by name, since the set itself iterates in enum order: host and commandSHA256 come out as
// ["commandSHA256", "host"]. An empty set gives [].
std::string quotedList(const std::set<OverlayKey>& keys) {
    std::vector<std::string> names;
    for (const OverlayKey k : keys) names.emplace_back(toString(k));
    std::sort(names.begin(), names.end());
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
    return out + "]";
}

// The map is keyed by number, so finding a rule name means scanning the values.
bool contains(const std::map<std::int64_t, std::string>& symbols, const std::string& rule) {
    return std::any_of(symbols.begin(), symbols.end(), [&](const auto& entry) { return entry.second == rule; });
}

}  // namespace

std::string_view toString(OverlayKey key) { return kOverlayNames[static_cast<std::size_t>(key)]; }

std::optional<OverlayKey> parseOverlayKey(std::string_view raw) {
    for (std::size_t i = 0; i < kOverlayNames.size(); ++i)
        if (kOverlayNames[i] == raw) return kOverlayKeys[i];
    return std::nullopt;
}

std::span<const OverlayKey> allOverlayKeys() { return kOverlayKeys; }

std::size_t arity(OverlayKey key) { return key == OverlayKey::package ? 2 : 1; }

// The count check comes first and keeps columns[0], and columns[1] for package, within range.
bool admits(OverlayKey key, std::span<const std::string> columns) {
    if (columns.size() != arity(key)) return false;
    switch (key) {
        case OverlayKey::sha256:
        case OverlayKey::commandSHA256: return hexDigest(columns[0]);
        case OverlayKey::extensionID:
            // Exactly 32 letters from a to p; digits and uppercase letters fail.
            return columns[0].size() == 32 &&
                   std::all_of(columns[0].begin(), columns[0].end(), [](char c) { return c >= 'a' && c <= 'p'; });
        case OverlayKey::package: {
            static const std::array<std::string_view, 4> ecosystems{"npm", "pypi", "crates", "go"};
            if (std::find(ecosystems.begin(), ecosystems.end(), columns[0]) == ecosystems.end()) return false;
            const std::string& name = columns[1];
            // Allows 1 to 214 bytes of visible ASCII. The range 0x21 to 0x7E shuts out spaces,
            // control characters and every non-ASCII byte.
            return !name.empty() && name.size() <= 214 && std::all_of(name.begin(), name.end(), [](char c) {
                const auto b = static_cast<unsigned char>(c);
                return b >= 0x21 && b <= 0x7E;
            });
        }
        case OverlayKey::host: return validHost(columns[0]);
    }
    return false;
}

std::string_view toString(BaselineFormat format) { return kFormatNames[static_cast<std::size_t>(format)]; }

std::optional<BaselineFormat> parseBaselineFormat(std::string_view raw) {
    for (std::size_t i = 0; i < kFormatNames.size(); ++i)
        if (kFormatNames[i] == raw) return kFormats[i];
    return std::nullopt;
}

std::span<const BaselineFormat> allBaselineFormats() { return kFormats; }

// Positions 1 to 4 are the compressed osv-mal formats. decodeList uses this result to demand the
// matching file kind.
PackFileKind::Case fileKind(BaselineFormat format) {
    const auto index = static_cast<std::size_t>(format);
    return index >= 1 && index <= 4 ? PackFileKind::Case::lzfse : PackFileKind::Case::tsv;
}

// Indexed by the enum value, so the names must stay in the order of PackFileKind::Case.
std::string_view toString(PackFileKind::Case kind) {
    static constexpr std::array<std::string_view, 8> names{"strings", "tsv", "lzfse", "regex",
                                                           "yara", "sql", "detectorWasm", "sealedWasm"};
    return names[static_cast<std::size_t>(kind)];
}

// Indexed by the point's enum value, so the entries must follow the order of ExtensionPointID. The
// array is built on the first call and lives until the program ends, so callers may keep the
// reference.
const ExtensionPoint& ExtensionPoint::of(ExtensionPointID point) {
    static const std::array<ExtensionPoint, 4> points{
        ExtensionPoint{{OverlayKey::sha256}, true},
        ExtensionPoint{{OverlayKey::extensionID}, false},
        ExtensionPoint{{OverlayKey::package}, false},
        ExtensionPoint{{OverlayKey::host, OverlayKey::commandSHA256}, false},
    };
    return points[static_cast<std::size_t>(point)];
}

bool BaselineTable::operator==(const BaselineTable& other) const {
    if (format != other.format || file != other.file) return false;
    // With a null on either side, the tables are equal only if both are null. Otherwise the
    // contents are compared, so two separately loaded copies of the same file are equal.
    if (!bytes || !other.bytes) return bytes == other.bytes;
    return std::ranges::equal(bytes->bytes(), other.bytes->bytes());
}

bool PackContext::hasCapability(Capability::Kind kind) const {
    return std::any_of(manifest.capabilities.begin(), manifest.capabilities.end(),
                       [&](const Capability& c) { return c.kind() == kind; });
}

// Checks in turn that the value is a string, that its path has the wanted kind, and that the pack
// holds the file. The path is marked used only after all three, and the returned reference shares
// ownership of the bytes.
PackContext::FileRef PackContext::file(const JSONValue& value, const std::string& at, PackFileKind::Case kind) {
    const auto text = value.asString();
    if (!text) throw PackError(Code::wrongType, at, "expected a string");
    const std::string path(*text);
    const auto found = PackFileKind::of(path);
    if (!found || found->kind != kind)
        throw PackError(Code::fileNotAllowed, at, path + " is not a " + std::string(toString(kind)) + " file");
    const auto entry = contents.find(path);
    if (entry == contents.end()) throw PackError(Code::fileMissing, at, path + " is not in files");
    used.insert(path);
    return {path, entry->second};
}

PackContext::FileRef PackContext::file(const JSONValue& value, const std::string& at, const PackFileKind& kind) {
    const auto text = value.asString();
    if (!text) throw PackError(Code::wrongType, at, "expected a string");
    const std::string path(*text);
    const auto found = PackFileKind::of(path);
    // Compares the whole kind and not just its case, so a strings file for another language is
    // refused although its case matches.
    if (!found || *found != kind)
        throw PackError(Code::fileNotAllowed, at, path + " is not a " + std::string(toString(kind.kind)) + " file");
    const auto entry = contents.find(path);
    if (entry == contents.end()) throw PackError(Code::fileMissing, at, path + " is not in files");
    used.insert(path);
    return {path, entry->second};
}

// Settles the key and the code names before touching the rows, because together they fix how many
// columns the file must have. Each row is then split into key cells, one rule and one cell per
// code name.
OverlayTable OverlayTable::decode(const JSONValue& value, const std::string& at, const std::set<OverlayKey>& keys,
                                  PackContext& context) {
    FieldReader reader(value, at);
    const auto ref = context.file(reader.required("file"), reader.pathOf("file"), PackFileKind::Case::tsv);
    const std::vector<std::uint8_t> bytes(ref.bytes->begin(), ref.bytes->end());

    const JSONValue& keyValue = reader.required("key");
    const std::string keyText = PackFields::string(keyValue, reader.pathOf("key"));
    const auto key = parseOverlayKey(keyText);
    if (!key || !keys.contains(*key))
        throw PackError(Code::invalidValue, reader.pathOf("key"), keyText + "; this point takes " + quotedList(keys));

    std::vector<std::string> codes;
    if (const JSONValue* list = reader.value("codes")) {
        codes = PackFields::strings(*list, reader.pathOf("codes"), context.limits.codeNames);
        // Proves every name is a key of context.codes, which the row loop relies on when it calls
        // at().
        for (const auto& name : codes)
            if (!context.codes.contains(name))
                throw PackError(Code::invalidValue, reader.pathOf("codes"), name + " is not in codes");
        // A repeated name would give two columns for one code, and emplace below would keep the
        // first cell and silently drop the second.
        const std::set<std::string> unique(codes.begin(), codes.end());
        if (unique.size() != codes.size()) throw PackError(Code::invalidValue, reader.pathOf("codes"), "duplicate code");
    }
    reader.finish();

    const std::size_t keyColumns = arity(*key);
    // Columns are the key cells, the rule, then the codes in listed order. A package table with
    // two code names has 2 + 1 + 2 = 5 columns, with the rule at index 2 and the codes at 3 and 4.
    const auto rows = TSVTable::rows(std::span<const std::uint8_t>(bytes),
                                     static_cast<std::int64_t>(keyColumns + 1 + codes.size()), ref.path,
                                     context.limits);
    OverlayTable table{ref.path, *key, {}};
    table.rows.reserve(rows.size());
    std::set<std::vector<std::string>> seen;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Rows are numbered from 1 in messages.
        const std::string place = ref.path + " row " + std::to_string(r + 1);
        std::vector<std::string> cells = rows.row(r);
        std::vector<std::string> keyCells(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(keyColumns));
        if (!admits(*key, keyCells))
            throw PackError(Code::malformedRule, place, "not a valid " + std::string(toString(*key)));
        OverlayRow row{std::move(keyCells), cells[keyColumns], {}};
        if (!context.rules.contains(row.rule))
            throw PackError(Code::malformedRule, place, "rule " + row.rule + " is not in rules");
        for (std::size_t c = 0; c < codes.size(); ++c) {
            const std::string& cell = cells[keyColumns + 1 + c];
            // An empty cell means the row sets no value for this code, so the name is left out of
            // the row's map.
            if (cell.empty()) continue;
            if (!context.codes.at(codes[c]).contains(cell))
                throw PackError(Code::malformedRule, place, codes[c] + "=" + cell + " is not in codes");
            row.codes.emplace(codes[c], cell);
        }
        // Uniqueness covers the key cells alone: a second row for the same key is refused even if
        // its rule or codes differ, so a lookup has one answer. For packages the ecosystem is part
        // of the key, so the same name under npm and pypi is two keys. The set takes a copy here,
        // before the row is moved.
        if (!seen.insert(row.key).second) throw PackError(Code::duplicateRule, place, "key listed twice");
        table.rows.push_back(std::move(row));
    }
    return table;
}

std::vector<BaselineTable> BaselineTable::decodeList(const JSONValue& value, const std::string& at,
                                                     std::optional<ExtensionPointID> point, PackContext& context) {
    // Checked before the value is looked at, so even an empty list is refused in a pack that may
    // not carry native tables.
    if (!context.baselineAllowed)
        throw PackError(Code::reservedID, at, "native tables ship only inside the app");
    const auto elements = PackFields::array(value, at, static_cast<std::int64_t>(kFormats.size()));
    const std::string level = point ? std::string(toString(*point)) : "sensor";
    std::vector<BaselineTable> out;
    std::set<BaselineFormat> seen;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        FieldReader reader(elements[i], PackFields::element(at, i));
        const std::string formatPath = reader.pathOf("format");
        const std::string text = PackFields::string(reader.required("format"), formatPath);
        const auto format = parseBaselineFormat(text);
        // A known format at the wrong level gets the same error as an unknown one: "wallet-apps"
        // is accepted for the sensor but refused under any point.
        if (!format || !belongs(*format, point))
            throw PackError(Code::invalidValue, formatPath, text + " is not a " + level + " baseline format");
        if (!seen.insert(*format).second) throw PackError(Code::invalidValue, formatPath, text + " twice");
        // The format dictates the file kind: "osv-mal-npm" must name an lzfse file,
        // "chrome-mal-ids" a TSV file. The contents are not parsed here, only shared with the
        // result.
        auto ref = context.file(reader.required("file"), reader.pathOf("file"), fileKind(*format));
        reader.finish();
        out.push_back(BaselineTable{*format, std::move(ref.path), std::move(ref.bytes)});
    }
    return out;
}

// Reads the four optional fields in a fixed order, tables, byte rules, baseline, so a body with
// several faults reports the earliest one reached.
Contribution Contribution::decode(ExtensionPointID point, const JSONValue& body, PackContext& context) {
    const std::string at = "contributes." + std::string(toString(point));
    const ExtensionPoint& description = ExtensionPoint::of(point);
    FieldReader reader(body, at);
    Contribution out{point, {}, {}, {}, {}};

    if (const JSONValue* tables = reader.value("tables")) {
        const std::string path = reader.pathOf("tables");
        const auto elements = PackFields::array(*tables, path, 8);
        for (std::size_t j = 0; j < elements.size(); ++j)
            out.tables.push_back(
                OverlayTable::decode(elements[j], PackFields::element(path, j), description.overlayKeys, context));
    }

    const JSONValue* yara = reader.value("yara");
    const JSONValue* regex = reader.value("regex");
    // Presence alone triggers this, before the capability checks, so even an empty yara or regex
    // list is refused at a point without byte rules.
    if ((yara || regex) && !description.runsByteRules)
        throw PackError(Code::invalidValue, at, "byte rules run only on file.settled");

    if (yara) {
        const std::string path = reader.pathOf("yara");
        if (!context.hasCapability(Capability::Kind::yaraBytes))
            throw PackError(Code::unknownCapability, path, "needs yara.bytes");
        const auto elements = PackFields::array(*yara, path, 4);
        for (std::size_t i = 0; i < elements.size(); ++i) {
            auto ref = context.file(elements[i], PackFields::element(path, i), PackFileKind::Case::yara);
            const std::vector<std::uint8_t> bytes(ref.bytes->begin(), ref.bytes->end());
            const auto outline = YaraSource::check(std::span<const std::uint8_t>(bytes), ref.path, context.limits);
            // A public rule can report a match, so it needs both an entry in rules and a symbol in
            // the manifest.
            for (const auto& name : outline.publicRules) {
                if (!context.rules.contains(name))
                    throw PackError(Code::malformedRule, ref.path, "rule " + name + " is not in rules");
                if (!contains(context.manifest.symbols, name))
                    throw PackError(Code::invalidValue, ref.path, "rule " + name + " has no symbol");
            }
            for (const auto& name : outline.privateRules)
                if (context.rules.contains(name))
                    throw PackError(Code::malformedRule, ref.path,
                                    "rule " + name + " is private, so it never reports a match and cannot be in rules");
            // Only the path is kept; whoever compiles the source must fetch its bytes from the
            // pack's contents.
            out.yaraFiles.push_back(std::move(ref.path));
        }
    }

    if (regex) {
        const std::string path = reader.pathOf("regex");
        if (!context.hasCapability(Capability::Kind::regexBytes))
            throw PackError(Code::unknownCapability, path, "needs regex.bytes");
        const auto elements = PackFields::array(*regex, path, 4);
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const auto ref = context.file(elements[i], PackFields::element(path, i), PackFileKind::Case::regex);
            const std::vector<std::uint8_t> bytes(ref.bytes->begin(), ref.bytes->end());
            auto rules = RegexRule::parse(std::span<const std::uint8_t>(bytes), ref.path, context.limits);
            for (auto& rule : rules) {
                if (!contains(context.manifest.symbols, rule.rule))
                    throw PackError(Code::invalidValue, ref.path, "rule " + rule.rule + " has no symbol");
                // Rules from all regex files join one list, in file order and then rule order,
                // without a record here of where each file ends.
                out.byteRegex.push_back(std::move(rule));
            }
        }
    }

    if (const JSONValue* baseline = reader.value("baseline"))
        out.baseline = BaselineTable::decodeList(*baseline, reader.pathOf("baseline"), point, context);

    reader.finish();
    // Counts decoded entries and not fields, so a body whose only field is an empty tables list is
    // refused just like a body with no fields.
    if (out.tables.empty() && out.yaraFiles.empty() && out.byteRegex.empty() && out.baseline.empty())
        throw PackError(Code::missingKey, at, "an empty contribution");
    return out;
}

}  // namespace tarnu
