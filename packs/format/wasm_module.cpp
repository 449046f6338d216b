/*
 * Turns a Wasm binary into a WasmModuleInfo and then holds that summary against the plug-in
 * interface. WasmModuleInfo::read moves one WasmReader through the module section by section; the
 * reader's end is narrowed to the current section and widened again afterwards, so a malformed
 * length cannot pull bytes from a neighbour. Types are collected first, because imports, functions
 * and exports refer to them by index. PluginABI::check works on the finished summary alone, so it
 * needs a module that has already been read. Both stop at the first problem by throwing PackError,
 * which makes the order of the checks part of the visible result.
 */
#include "packs/format/wasm_module.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_set>

#include "packs/format/pack_error.h"
#include "packs/format/pack_text.h"

namespace tarnu {
namespace {

using Code = PackError::Code;
using FuncType = WasmModuleInfo::FuncType;

// A count over its limit is refused before its loop starts. The value-type limit applies to
// parameters and results separately, and the name limit is in bytes, not characters. kMaxFunctions
// bounds section 3 alone; imported functions come on top of it.
constexpr std::uint32_t kMaxTypes = 10000;
constexpr std::uint32_t kMaxValueTypes = 1000;
constexpr std::uint32_t kMaxImports = 1000;
constexpr std::uint32_t kMaxNameBytes = 1024;
constexpr std::uint32_t kMaxFunctions = 100000;
constexpr std::uint32_t kMaxTables = 100;
constexpr std::uint32_t kMaxMemories = 100;
constexpr std::uint32_t kMaxExports = 10000;

// The same bytes the binary uses, so the signatures below compare directly with the ones read from
// a module.
constexpr std::uint8_t i32 = 0x7F;
constexpr std::uint8_t i64 = 0x7E;

// Accepts 0x7B to 0x7F, 0x70 and 0x6F. Anything else, such as 0x69, makes valueTypes refuse the
// module.
bool isValueType(std::uint8_t b) { return (b >= 0x7B && b <= 0x7F) || b == 0x70 || b == 0x6F; }

// The order number of a known section id (1 to 12); custom sections have none.
int sectionOrder(std::uint8_t id) {
    // Section 12 (data count) has to stand between 9 and 10, so ids 10, 11 and 12 map to 11, 12
    // and 10. The array has 13 entries, so the caller must rule out larger ids first.
    static constexpr std::array<int, 13> order = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10};
    return order[id];
}

// Two digits and the terminator fit in four chars. There is no padding: 5 gives "5", not "05".
std::string hexByte(std::uint8_t b) {
    char text[4];
    std::snprintf(text, sizeof text, "%x", b);
    return text;
}

// Used by the interface check, whose refusals concern the module as a whole and so carry no byte
// offset, unlike those of WasmReader::refuse.
[[noreturn]] void refuse(Code code, std::string_view where, std::string detail) {
    throw PackError(code, std::string(where), std::move(detail));
}

}  // namespace

// The region starts as the whole module. The reader keeps only a view of the bytes, so they must
// outlive it, but it holds its own copy of `where`.
WasmReader::WasmReader(std::span<const std::uint8_t> bytes, std::string_view where)
    : module_(bytes), where_(where), end_(bytes.size()) {}

// Callers choose the offset: for a read that hits the end it is where the read began, and for a
// bad value it is usually just after that value.
void WasmReader::refuse(std::string_view what, std::size_t at) const {
    throw PackError(Code::malformedWasm, where_, std::string(what) + " at byte " + std::to_string(at));
}

// Comparing with the remaining length instead of adding count to position_ cannot overflow,
// provided position_ never passes end_. A failed read leaves the position unmoved: four bytes
// asked of a three-byte module are refused at byte 0.
std::span<const std::uint8_t> WasmReader::bytes(std::size_t count) {
    if (end_ - position_ < count) refuse("unexpected end", position_);
    const auto out = module_.subspan(position_, count);
    position_ += count;
    return out;
}

std::uint8_t WasmReader::byte() {
    if (position_ >= end_) refuse("unexpected end", position_);
    return module_[position_++];
}

// Each byte gives seven bits, lowest first, and its high bit says that another follows. For 32
// bits that is at most 5 bytes, and the last may use only 32 - 28 = 4 bits. Example: E5 8E 26
// gives 101 + (14 << 7) + (38 << 14) = 624485.
std::uint64_t WasmReader::varuint(int bits) {
    const int maxBytes = (bits + 6) / 7;
    const int lastBits = bits - 7 * (maxBytes - 1);
    std::uint64_t value = 0;
    for (int k = 0;; ++k) {
        if (position_ >= end_) refuse("unexpected end", end_);
        const std::uint8_t b = module_[position_++];
        // Only the last permitted byte can overflow the width. 0x10 there sets a fifth bit and is
        // too large; 0x80 has no excess bits but asks for a further byte, so it is too long.
        // Excess bits are tested first, so a byte with both faults is reported as too large.
        if (k == maxBytes - 1) {
            if (((b & 0x7F) >> lastBits) != 0) refuse("integer too large", position_);
            if ((b & 0x80) != 0) refuse("integer too long", position_);
        }
        value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * k);
        if ((b & 0x80) == 0) return value;
    }
}

// The limit itself is allowed. The offset in the refusal is the one just after the encoded count.
std::uint32_t WasmReader::count(std::uint32_t max) {
    const std::uint64_t n = varuint(32);
    if (n > max) refuse("count " + std::to_string(n) + " over " + std::to_string(max), position_);
    return static_cast<std::uint32_t>(n);
}

// The vector grows as bytes are really read, so a large count in a short section ends in
// "unexpected end" without a large allocation.
std::vector<std::uint8_t> WasmReader::valueTypes() {
    const std::uint32_t n = count(kMaxValueTypes);
    std::vector<std::uint8_t> out;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint8_t b = byte();
        if (!isValueType(b)) refuse("value type 0x" + hexByte(b) + " is a disabled feature", position_);
        out.push_back(b);
    }
    return out;
}

namespace {

// The length is bounded before the bytes are taken, and the text is checked before it is used in
// any message. An empty name passes here.
std::string readName(WasmReader& r) {
    const std::uint32_t length = r.count(kMaxNameBytes);
    const auto bytes = r.bytes(length);
    if (!PackText::isValidUTF8(bytes)) r.refuse("name is not UTF-8", r.position());
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The flag has been read by the caller, who must already have refused values above 1; with 0 no
// maximum follows. A maximum equal to the minimum is accepted.
WasmModuleInfo::Limits readLimits(WasmReader& r, std::uint8_t flag) {
    WasmModuleInfo::Limits limits;
    limits.min = r.varuint(32);
    if (flag == 1) {
        limits.max = r.varuint(32);
        if (*limits.max < limits.min) r.refuse("max below min", r.position());
    }
    return limits;
}

}  // namespace

WasmModuleInfo WasmModuleInfo::read(std::span<const std::uint8_t> bytes, std::string_view where) {
    static constexpr std::array<std::uint8_t, 4> magic = {0x00, 0x61, 0x73, 0x6D};
    static constexpr std::array<std::uint8_t, 4> version = {0x01, 0x00, 0x00, 0x00};
    WasmReader r(bytes, where);
    if (!std::ranges::equal(r.bytes(4), magic)) r.refuse("not a Wasm module", 4);
    if (!std::ranges::equal(r.bytes(4), version)) r.refuse("not a core Wasm module, version 1", 8);

    WasmModuleInfo info;
    // Held by shared pointer so that function exports can point at an entry instead of copying it.
    std::vector<std::shared_ptr<const FuncType>> types;
    // Holds a type index for each function. Imports come first and defined functions after them,
    // as the format numbers them; the section order enforced below guarantees that.
    std::vector<std::uint32_t> functionTypes;  // the function index space
    int lastOrder = 0;
    while (r.position() < bytes.size()) {
        const std::uint8_t id = r.byte();
        const std::uint64_t size = r.varuint(32);
        const std::size_t start = r.position();
        // The end is still that of the module here. Subtracting keeps the comparison free of
        // overflow, and only after it is the sum for sectionEnd sound.
        if (size > bytes.size() - start) r.refuse("section runs past the module", start);
        const std::size_t sectionEnd = start + static_cast<std::size_t>(size);
        // From here on, reads stop at the section's end even if the module goes on.
        r.setEnd(sectionEnd);
        const std::string section = std::to_string(id);
        // Custom sections may appear anywhere and repeatedly, so they take no part in the
        // ordering.
        if (id != 0) {
            // Must precede the call to sectionOrder, which indexes a table that ends at 12.
            if (id > 12) r.refuse("section " + section + " is a disabled feature", sectionEnd);
            // Less-or-equal catches both cases: an equal order number is a repeat, a smaller one
            // is out of order.
            if (sectionOrder(id) <= lastOrder) r.refuse("section " + section + " repeated or out of order", sectionEnd);
            lastOrder = sectionOrder(id);
        }
        // Stays true for sections parsed in full, which must then end exactly at sectionEnd. The
        // skipped kinds clear it.
        bool usedUp = true;
        switch (id) {
            case 1: {
                const std::uint32_t n = r.count(kMaxTypes);
                for (std::uint32_t k = 0; k < n; ++k) {
                    if (r.byte() != 0x60) r.refuse("only function types; GC types are disabled", r.position());
                    FuncType type;
                    type.params = r.valueTypes();
                    type.results = r.valueTypes();
                    types.push_back(std::make_shared<const FuncType>(std::move(type)));
                }
                break;
            }
            case 2: {
                const std::uint32_t n = r.count(kMaxImports);
                for (std::uint32_t k = 0; k < n; ++k) {
                    WasmImport import;
                    import.module = readName(r);
                    import.name = readName(r);
                    if (r.byte() != 0) r.refuse("import " + import.description() + " is not a function", r.position());
                    const std::uint64_t index = r.varuint(32);
                    // Without a type section the list is empty, so even index 0 is refused.
                    if (index >= types.size()) r.refuse("import type index", r.position());
                    // Taken before the move below, since emplace may consume the import even when
                    // it inserts nothing, and the refusal still needs its text.
                    const std::string description = import.description();
                    if (!info.imports.emplace(std::move(import), *types[index]).second)
                        r.refuse("duplicate import " + description, r.position());
                    // The narrowing loses nothing, because the index has just been found smaller
                    // than the type list.
                    functionTypes.push_back(static_cast<std::uint32_t>(index));
                }
                break;
            }
            case 3: {
                const std::uint32_t n = r.count(kMaxFunctions);
                for (std::uint32_t k = 0; k < n; ++k) {
                    const std::uint64_t index = r.varuint(32);
                    if (index >= types.size()) r.refuse("function type index", r.position());
                    functionTypes.push_back(static_cast<std::uint32_t>(index));
                }
                break;
            }
            case 4: {
                const std::uint32_t n = r.count(kMaxTables);
                for (std::uint32_t k = 0; k < n; ++k) {
                    const std::uint8_t element = r.byte();
                    if (element != 0x70 && element != 0x6F) r.refuse("table element type", r.position());
                    const std::uint8_t flag = r.byte();
                    if (flag > 1) r.refuse("table limits flags", r.position());
                    info.tables.push_back(readLimits(r, flag));
                }
                break;
            }
            case 5: {
                const std::uint32_t n = r.count(kMaxMemories);
                for (std::uint32_t k = 0; k < n; ++k) {
                    const std::uint8_t flag = r.byte();
                    if (flag > 1) r.refuse("shared or 64-bit memory", r.position());
                    info.memories.push_back(readLimits(r, flag));
                }
                break;
            }
            case 7: {
                const std::uint32_t n = r.count(kMaxExports);
                for (std::uint32_t k = 0; k < n; ++k) {
                    std::string name = readName(r);
                    const std::uint8_t kind = r.byte();
                    const std::uint64_t index = r.varuint(32);
                    Export exported;
                    switch (kind) {
                        case 0:
                            // Both lookups in the next line rest on this test: the function index
                            // is in range here, and the type indices stored in functionTypes were
                            // checked when they were added.
                            if (index >= functionTypes.size()) r.refuse("export " + name + " function index", r.position());
                            exported = {Export::Kind::function, types[functionTypes[index]]};
                            break;
                        case 1: exported = Export::of(Export::Kind::table); break;
                        case 2: exported = Export::of(Export::Kind::memory); break;
                        case 3: exported = Export::of(Export::Kind::global); break;
                        default: r.refuse("export " + name + " kind " + std::to_string(kind), r.position());
                    }
                    // Tested before emplace so that name is still intact for the message.
                    if (info.exports.contains(name)) r.refuse("duplicate export " + name, r.position());
                    info.exports.emplace(std::move(name), std::move(exported));
                }
                break;
            }
            case 8:
                info.hasStart = true;
                usedUp = false;
                break;
            default:  // custom, globals, elements, code, data, data count: skipped
                usedUp = false;
                break;
        }
        // Reading too far is already stopped by the narrowed end, so this catches the opposite
        // case, a payload with bytes left over.
        if (usedUp && r.position() != sectionEnd) r.refuse("section " + section + " has trailing bytes", r.position());
        // Jumps over whatever a skipped section holds. The end must then be widened again, or the
        // next section's header would be refused as past the end.
        r.setPosition(sectionEnd);
        r.setEnd(bytes.size());
    }
    info.functions = static_cast<std::int64_t>(functionTypes.size());
    return info;
}

WasmModuleInfo WasmModuleInfo::read(std::string_view bytes, std::string_view where) {
    return read(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), where);
}

namespace PluginABI {

const FuncType& hostSignature() {
    static const FuncType type{{i64, i32, i32}, {i64}};
    return type;
}

const std::unordered_map<std::string, FuncType>& derivedExports() {
    static const std::unordered_map<std::string, FuncType> exports{{"alloc", {{i32}, {i32}}},
                                                                   {"detect", {{i32, i32}, {i64}}}};
    return exports;
}

const std::unordered_map<std::string, FuncType>& sealedExports() {
    static const std::unordered_map<std::string, FuncType> exports{{"alloc", {{i32}, {i32}}},
                                                                   {"seal", {{i32, i32}, {i32}}}};
    return exports;
}

const std::unordered_map<std::string, FuncType>& optionalExports(bool sealed) {
    static const std::unordered_map<std::string, FuncType> detector{{"init", {{}, {}}}};
    static const std::unordered_map<std::string, FuncType> none;
    return sealed ? none : detector;
}

namespace {

// Hash maps and sets have no fixed iteration order. Sorting before checking makes the same module
// give the same first refusal on every run.
template <typename T>
std::vector<T> sortedBy(std::vector<T> items, auto key) {
    std::ranges::sort(items, [&](const T& a, const T& b) { return key(a) < key(b); });
    return items;
}

}  // namespace

// Checks imports, then exports, then sizes, and reports only the first failure. Imports and grants
// must match in both directions: an undeclared import is refused, and so is a granted one that
// goes unused.
void check(const WasmModuleInfo& info, bool sealed, std::span<const Capability> capabilities, std::string_view where) {
    std::unordered_set<WasmImport> admitted;
    // For a sealed module the set stays empty whatever the manifest lists, so any import at all is
    // refused. Capabilities that yield no host import add nothing to match.
    if (!sealed)
        for (const auto& capability : capabilities)
            if (auto granted = capability.hostImport()) admitted.insert(std::move(*granted));
    const auto description = [](const WasmImport& i) { return i.description(); };

    std::vector<WasmImport> imported;
    for (const auto& [import, type] : info.imports) imported.push_back(import);
    imported = sortedBy(std::move(imported), description);
    for (const auto& import : imported)
        if (!admitted.contains(import))
            refuse(Code::importMismatch, where,
                   "imports " + import.description() + ", which the manifest does not declare");
    std::vector<WasmImport> granted(admitted.begin(), admitted.end());
    for (const auto& import : sortedBy(std::move(granted), description))
        if (!info.imports.contains(import))
            refuse(Code::importMismatch, where, "declares " + import.description() + " but does not import it");
    for (const auto& import : imported)
        if (info.imports.at(import) != hostSignature())
            refuse(Code::importMismatch, where, import.description() + " has the wrong signature");

    const auto memory = info.exports.find("memory");
    if (memory == info.exports.end() || memory->second.kind != WasmModuleInfo::Export::Kind::memory)
        refuse(Code::malformedWasm, where, "must export memory");
    const auto& required = sealed ? sealedExports() : derivedExports();
    const auto& optional = optionalExports(sealed);
    std::vector<std::string> names;
    for (const auto& [name, type] : required) names.push_back(name);
    // The comparison covers kind and signature together, so a missing export, a non-function and a
    // wrong type all give the same message.
    for (const auto& name : sortedBy(std::move(names), [](const std::string& s) { return s; })) {
        const auto found = info.exports.find(name);
        if (found == info.exports.end() || found->second != WasmModuleInfo::Export::function(required.at(name)))
            refuse(Code::malformedWasm, where, "must export " + name + " with the ABI signature");
    }
    std::vector<std::string> exported;
    for (const auto& [name, e] : info.exports) exported.push_back(name);
    for (const auto& name : sortedBy(std::move(exported), [](const std::string& s) { return s; })) {
        const auto& e = info.exports.at(name);
        // Global exports pass under any other name; the required ones have had their signatures
        // checked above.
        if (name == "memory" || required.contains(name) || e.kind == WasmModuleInfo::Export::Kind::global) continue;
        const auto extra = optional.find(name);
        // An optional name with another signature does not match and falls through to the refusal,
        // so init with a parameter is treated like an unknown export.
        if (extra != optional.end() && e == WasmModuleInfo::Export::function(extra->second)) continue;
        refuse(Code::malformedWasm, where, "exports " + name + ", which the ABI does not define");
    }

    const std::int64_t functionLimit = sealed ? 4096 : 8192;
    const std::uint64_t pageLimit = sealed ? 512 : 1024;
    const std::uint64_t elementLimit = sealed ? 4096 : 8192;
    if (info.functions > functionLimit)
        refuse(Code::malformedWasm, where,
               std::to_string(info.functions) + " functions > " + std::to_string(functionLimit));
    // The size test comes first so that memories[0] exists. Only the maximum is compared, since
    // the reader already refuses a minimum above it. With 64 KiB pages, 512 pages are 32 MiB and
    // 1024 are 64 MiB.
    if (info.memories.size() != 1 || !info.memories[0].max || *info.memories[0].max > pageLimit)
        refuse(Code::malformedWasm, where,
               "one memory with a declared max of at most " + std::to_string(pageLimit) + " pages");
    // A module without a table passes; a single table must declare its maximum.
    if (info.tables.size() > 1 ||
        (info.tables.size() == 1 && (!info.tables[0].max || *info.tables[0].max > elementLimit)))
        refuse(Code::malformedWasm, where,
               "at most one table with a declared max of at most " + std::to_string(elementLimit) + " elements");
}

}  // namespace PluginABI
}  // namespace tarnu
