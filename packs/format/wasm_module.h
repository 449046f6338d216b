#pragma once
// The structural reader of a pack's WebAssembly modules and the check of the
// plug-in interface. The reader walks the sections the interface depends on
// (types, imports, functions, tables, memories, exports, start), skips code,
// data, element and global sections by their size, and refuses every feature
// outside the plain core format; it validates no code. The check admits
// exactly the host imports the manifest's capabilities grant, demands the
// interface's exports with their exact signatures, and caps functions,
// memory and table.
//
// Every count is bounded before anything is allocated, so memory stays in
// proportion to the module. Refusals are PackError malformedWasm (reader and
// interface) or importMismatch (imports), at the caller's `where`.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "packs/format/capability.h"

namespace tarnu {

struct WasmModuleInfo {
    // Value-type bytes as in the binary: 0x7F i32, 0x7E i64, 0x7D f32,
    // 0x7C f64, 0x7B v128, 0x70 funcref, 0x6F externref.
    struct FuncType {
        std::vector<std::uint8_t> params;
        std::vector<std::uint8_t> results;
        bool operator==(const FuncType&) const = default;
    };
    struct Limits {
        std::uint64_t min = 0;
        std::optional<std::uint64_t> max;  // absent when none is declared
        bool operator==(const Limits&) const = default;
    };
    // One export. A function export shares its type with the module's type
    // list, so many exports of one large type cost one copy of it.
    struct Export {
        enum class Kind { function, table, memory, global };
        Kind kind = Kind::function;
        std::shared_ptr<const FuncType> type;  // functions only

        static Export function(FuncType type) {
            return {Kind::function, std::make_shared<const FuncType>(std::move(type))};
        }
        static Export of(Kind kind) { return {kind, nullptr}; }
        // Equal kinds, and for functions equal types.
        bool operator==(const Export& other) const {
            if (kind != other.kind) return false;
            if (type == nullptr || other.type == nullptr) return type == other.type;
            return *type == *other.type;
        }
    };

    std::unordered_map<WasmImport, FuncType> imports;
    std::unordered_map<std::string, Export> exports;
    std::int64_t functions = 0;  // imported plus defined
    std::vector<Limits> tables;    // in section order
    std::vector<Limits> memories;  // in section order
    bool hasStart = false;

    // Reads the module's structure; `where` is its path as listed. Throws
    // PackError malformedWasm, every detail ending " at byte <offset>".
    static WasmModuleInfo read(std::span<const std::uint8_t> bytes, std::string_view where);
    static WasmModuleInfo read(std::string_view bytes, std::string_view where);

    bool operator==(const WasmModuleInfo&) const = default;
};

// The reader's cursor: every read stays inside the current region (the
// whole module, or one section's payload) and refuses past its end.
class WasmReader {
public:
    WasmReader(std::span<const std::uint8_t> bytes, std::string_view where);

    std::span<const std::uint8_t> bytes(std::size_t count);
    std::uint8_t byte();
    // Unsigned LEB128 of at most `bits` bits (the reader calls it with 32).
    std::uint64_t varuint(int bits);
    // A 32-bit count no greater than `max`.
    std::uint32_t count(std::uint32_t max);
    // A vector of at most 1000 value types.
    std::vector<std::uint8_t> valueTypes();

    std::size_t position() const { return position_; }
    std::size_t end() const { return end_; }
    void setPosition(std::size_t position) { position_ = position; }
    void setEnd(std::size_t end) { end_ = end; }
    [[noreturn]] void refuse(std::string_view what, std::size_t at) const;

private:
    std::span<const std::uint8_t> module_;
    std::string where_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
};

namespace PluginABI {
// (i64, i32, i32) -> (i64): the one signature of every host import.
const WasmModuleInfo::FuncType& hostSignature();
// alloc (i32) -> (i32) and detect (i32, i32) -> (i64).
const std::unordered_map<std::string, WasmModuleInfo::FuncType>& derivedExports();
// alloc (i32) -> (i32) and seal (i32, i32) -> (i32).
const std::unordered_map<std::string, WasmModuleInfo::FuncType>& sealedExports();
// init () -> () of a detector; empty for a sealed module.
const std::unordered_map<std::string, WasmModuleInfo::FuncType>& optionalExports(bool sealed);

// Holds a read module against the interface and the manifest's
// capabilities (a sealed module is granted no import). Throws PackError
// importMismatch or malformedWasm at `where`.
void check(const WasmModuleInfo& info, bool sealed, std::span<const Capability> capabilities, std::string_view where);
}  // namespace PluginABI

}  // namespace tarnu
