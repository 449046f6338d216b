/*
 * Tests the module reader and the interface check by comparing exact refusal texts, with an empty
 * string standing for acceptance. Reader tests assemble small binaries byte by byte, so the offset
 * in each message can be worked out by hand. Interface tests compile .wat fixtures with wat2wasm
 * and send them through read and then check, as one path. The size limits are tested on
 * WasmModuleInfo values filled in directly, which avoids building modules with thousands of
 * functions.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "packs/format/pack_error.h"
#include "packs/format/wasm_module.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

// The explicit length is needed because the text begins with a zero byte, at which a plain C
// string would end.
const std::string kHeader("\0asm\1\0\0\0", 8);

// Writes the id, the payload size as LEB128, then the payload. The loop runs at least once, so an
// empty payload still gets a size byte of 0. A size of 200 becomes C8 01: the low seven bits 0x48
// with the continuation bit, then 1.
std::string section(int id, std::string_view payload) {
    std::string out(1, static_cast<char>(id));
    std::size_t size = payload.size();
    do {
        std::uint8_t b = size & 0x7F;
        size >>= 7;
        if (size != 0) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (size != 0);
    return out + std::string(payload);
}

// Joins the sections as given, without ordering them, so that repeated and misplaced sections can
// be built too.
std::string module(std::initializer_list<std::string> sections) {
    std::string out = kHeader;
    for (const auto& s : sections) out += s;
    return out;
}

// Returns the refusal's detail, or an empty text when the module is accepted. The code and path
// are checked here once for all cases; an exception of another type is not caught and fails the
// test.
std::string readRefusal(std::string_view bytes) {
    try {
        WasmModuleInfo::read(bytes, "detector.wasm");
        return "";
    } catch (const PackError& e) {
        EXPECT_EQ(e.code(), PackError::Code::malformedWasm);
        EXPECT_EQ(e.where(), "detector.wasm");
        return e.detail();
    }
}

using namespace std::string_literals;

TEST(WasmReader, RefusalTable) {
    // One type entry: 0x60, three parameters (i64, i32, i32) and one result (i64).
    const std::string hostType = "\x01\x60\x03\x7e\x7f\x7f\x01\x7e"s;
    // Module and field name of an import, each with its length in front, 12 bytes in all.
    const std::string query = "\x05tarnu\x05query"s;
    // With an 8-byte header, an id and a one-byte size, the first payload starts at byte 10. In
    // the "not a function" case the count is byte 10, the names fill 11 to 22 and the kind is byte
    // 23, so the refusal names 24, just after it. The count A1 8D 06 is 33 + 13 * 128 + 6 * 16384
    // = 100001, one over the limit. Literals holding zero bytes need the s suffix to keep their
    // full length, and "\x01" is split from "f" because f would be read as another hex digit.
    const struct {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {kHeader, ""},
        {"\0as"s, "unexpected end at byte 0"},
        {"\0asn\1\0\0\0"s, "not a Wasm module at byte 4"},
        {"\0asm\2\0\0\0"s, "not a core Wasm module, version 1 at byte 8"},
        {"\0asm\1\0"s, "unexpected end at byte 4"},
        {module({section(0, "\x04name"), section(1, "\x00"s), section(0, "\x01x"), section(3, "\x00"s),
                 section(0, "")}),
         ""},
        {module({section(1, "\x00"s), section(1, "\x00"s)}), "section 1 repeated or out of order at byte 14"},
        {module({section(9, "\x00"s), section(12, "\x00"s), section(10, "\x00"s), section(11, "\x00"s)}), ""},
        {module({section(10, "\x00"s), section(12, "\x00"s)}), "section 12 repeated or out of order at byte 14"},
        {module({section(13, "")}), "section 13 is a disabled feature at byte 10"},
        {module({section(1, "\x01\x5e\x00\x00"s)}), "only function types; GC types are disabled at byte 12"},
        {module({section(1, "\x02\x60\x02\x7b\x6f\x00\x60\x01\x70\x01\x7c"s)}), ""},
        {module({section(1, "\x01\x60\x01\x69\x00"s)}), "value type 0x69 is a disabled feature at byte 14"},
        {module({section(1, "\x01\x60\x01\x05\x00"s)}), "value type 0x5 is a disabled feature at byte 14"},
        {module({section(2, "\x01" + query + "\x03\x7f\x00"s)}), "import tarnu.query is not a function at byte 24"},
        {module({section(2, "\x01" + query + "\x00\x00"s)}), "import type index at byte 25"},
        {module({section(1, hostType), section(2, "\x02" + query + "\x00\x00"s + query + "\x00\x00"s)}),
         "duplicate import tarnu.query at byte 49"},
        {module({section(2, "\x01\x01\xff\x01q\x00\x00"s)}), "name is not UTF-8 at byte 13"},
        {module({section(2, "\x01\x81\x08"s)}), "count 1025 over 1024 at byte 13"},
        {module({section(3, "\xa1\x8d\x06"s)}), "count 100001 over 100000 at byte 13"},
        {module({section(3, "\x01\x00"s)}), "function type index at byte 12"},
        {"\0asm\1\0\0\0\x01\x05\x00"s, "section runs past the module at byte 10"},
        {"\0asm\1\0\0\0\x01"s, "unexpected end at byte 9"},
        {module({section(1, "\x00\x00"s)}), "section 1 has trailing bytes at byte 11"},
        {module({section(7, "\x00\x00"s)}), "section 7 has trailing bytes at byte 11"},
        {module({section(6, "\xff\xff"s), section(9, "\xff"s), section(10, "\xff\xff\xff"s), section(11, "\xff"s)}), ""},
        {module({section(4, "\x01\x71\x00\x00"s)}), "table element type at byte 12"},
        {module({section(4, "\x01\x70\x02\x00"s)}), "table limits flags at byte 13"},
        {module({section(4, "\x01\x70\x01\x05\x02"s)}), "max below min at byte 15"},
        {module({section(5, "\x01\x03\x00"s)}), "shared or 64-bit memory at byte 12"},
        {module({section(5, "\x01\x01\x05\x02"s)}), "max below min at byte 14"},
        {module({section(5, "\x01\x01\x05"s)}), "unexpected end at byte 13"},
        {module({section(7, "\x01\x01" "f\x00\x00"s)}), "export f function index at byte 15"},
        {module({section(7, "\x01\x01" "f\x04\x00"s)}), "export f kind 4 at byte 15"},
        {module({section(7, "\x02\x01m\x02\x00\x01m\x02\x00"s)}), "duplicate export m at byte 19"},
        {module({section(7, "\x01\x01\xc0\x02\x00"s)}), "name is not UTF-8 at byte 13"},
        {module({section(5, "\x01\x00\xff\xff\xff\xff\x10"s)}), "integer too large at byte 17"},
        {module({section(5, "\x01\x00\x80\x80\x80\x80\x80\x00"s)}), "integer too long at byte 17"},
        {module({section(5, "\x01\x00\x80"s)}), "unexpected end at byte 13"},
        {"\0asm\1\0\0\0\x01\x80\x80\x80\x80\x80"s, "integer too long at byte 14"},
    };
    for (const auto& c : cases) {
        // The inputs contain zero and control bytes, so the trace prints them in escaped form to
        // identify the failing case.
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(readRefusal(c.bytes), c.expected);
    }
}

TEST(WasmReader, PrimitiveReads) {
    // Three numbers back to back: four FF bytes and 0F give 28 + 4 set bits, the largest 32-bit
    // value; 00 gives 0; E5 8E 26 gives 624485. Together they are nine bytes.
    const std::string bytes = "\xff\xff\xff\xff\x0f\x00\xe5\x8e\x26"s;
    // The reader keeps this view, so the string must stay alive as long as the reader does.
    const auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    WasmReader r(span, "m");
    EXPECT_EQ(r.varuint(32), 0xFFFFFFFFu);
    EXPECT_EQ(r.varuint(32), 0u);
    EXPECT_EQ(r.varuint(32), 624485u);
    EXPECT_EQ(r.position(), bytes.size());
    // The cursor now stands at the end, so one more byte must be refused. FAIL returns from the
    // test instead of throwing, so the catch below does not swallow it.
    try {
        r.byte();
        FAIL();
    } catch (const PackError& e) {
        EXPECT_EQ(e.detail(), "unexpected end at byte 9");
    }
}

TEST(WasmReader, WhatItLearns) {
    // Type 0 is (i32) -> (i32) and type 1 is () -> (). The three functions use types 0, 1 and 0,
    // so export "a", which names function 1, must come out as () -> (). Export "g" gives global
    // index 7 although there is no global section: only function indices are looked up.
    const std::string bytes = module({
        section(1, "\x02\x60\x01\x7f\x01\x7f\x60\x00\x00"s),
        section(3, "\x03\x00\x01\x00"s),
        section(4, "\x01\x70\x00\x02"s),
        section(5, "\x02\x00\x01\x01\x02\x03"s),
        section(7, "\x03\x01" "a\x00\x01\x01" "g\x03\x07\x01t\x01\x00"s),
        section(8, "\x00"s),
    });
    const auto info = WasmModuleInfo::read(bytes, "m");
    EXPECT_EQ(info.functions, 3);
    EXPECT_TRUE(info.imports.empty());
    EXPECT_EQ(info.tables, (std::vector<WasmModuleInfo::Limits>{{2, std::nullopt}}));
    // Two memories are fine for the reader. The rule of exactly one belongs to PluginABI::check.
    EXPECT_EQ(info.memories, (std::vector<WasmModuleInfo::Limits>{{1, std::nullopt}, {2, 3}}));
    EXPECT_TRUE(info.hasStart);
    ASSERT_EQ(info.exports.size(), 3u);
    // The expected export owns a separate type object, so this holds only because equality
    // compares the types themselves and not the pointers.
    EXPECT_EQ(info.exports.at("a"), WasmModuleInfo::Export::function({{}, {}}));
    EXPECT_EQ(info.exports.at("g"), WasmModuleInfo::Export::of(WasmModuleInfo::Export::Kind::global));
    EXPECT_EQ(info.exports.at("t"), WasmModuleInfo::Export::of(WasmModuleInfo::Export::Kind::table));
    // The counterpart: the same kind with another signature must differ.
    EXPECT_NE(info.exports.at("a"), WasmModuleInfo::Export::function({{0x7F}, {0x7F}}));

    // The header alone is a complete module, and reading it leaves every field at its default.
    const auto empty = WasmModuleInfo::read(kHeader, "m");
    EXPECT_EQ(empty, WasmModuleInfo{});
}

// Modules built from the .wat fixtures by wat2wasm, once per test run.
class PluginInterface : public ::testing::Test {
protected:
    static std::string wasm(const std::string& name) {
        // Static, so the folder and the compiled modules in it are shared by all tests of this
        // process.
        static testing::TempDir folder;
        const auto out = folder / (name + ".wasm");
        // A module that is already there is reused, so wat2wasm runs once for each fixture however
        // many table rows name it.
        if (!std::filesystem::exists(out)) {
            const std::string command = "wat2wasm '" + std::string(TARNU_TESTDATA_DIR) + "/wasm/" + name + ".wat' -o '" +
                                        out.string() + "'";
            // ADD_FAILURE is used because the fatal macros need a function returning void. It
            // marks the test as failed and lets execution go on to the read below.
            if (std::system(command.c_str()) != 0) ADD_FAILURE() << "wat2wasm failed: " << command;
        }
        return testing::readFile(out);
    }

    // Each text must be one that Capability::read accepts, since its result is dereferenced at
    // once.
    static std::vector<Capability> capabilities(std::initializer_list<const char*> texts) {
        std::vector<Capability> out;
        for (const char* text : texts) out.push_back(*Capability::read(text));
        return out;
    }

    // Runs the whole path and puts the error code in front of the detail, because a refusal here
    // can be either importMismatch or malformedWasm. An empty text means that both steps passed.
    static std::string refusal(const std::string& name, bool sealed, std::initializer_list<const char*> granted) {
        try {
            const auto info = WasmModuleInfo::read(wasm(name), name);
            PluginABI::check(info, sealed, capabilities(granted), name);
            return "";
        } catch (const PackError& e) {
            EXPECT_EQ(e.where(), name);
            return std::string(toString(e.code())) + " " + e.detail();
        }
    }
};

TEST_F(PluginInterface, RefusalTable) {
    // Several rows depend on the order of the checks. For detector_env_abort, the undeclared
    // import is reported ahead of any unused grant. The second row shows that capabilities without
    // a host import demand nothing of the module. The sealed fixture passes with "query" granted
    // because grants are ignored for sealed modules, and when held against the detector interface
    // it fails for want of detect.
    const struct {
        std::string module;
        bool sealed;
        std::initializer_list<const char*> capabilities;
        std::string expected;
    } cases[] = {
        {"detector", false, {"query"}, ""},
        {"detector", false, {"query", "sensor:fileSettled", "regex.bytes"}, ""},
        {"detector", false, {}, "importMismatch imports tarnu.query, which the manifest does not declare"},
        {"detector", true, {"query"}, "importMismatch imports tarnu.query, which the manifest does not declare"},
        {"detector_two_hosts", false, {"query", "ai.classify"},
         "importMismatch declares tarnu.ai_classify but does not import it"},
        {"detector_two_hosts", false, {"query", "evidence.mint", "ai.classify"},
         "importMismatch declares tarnu.ai_classify but does not import it"},
        {"detector_env_abort", false, {"query", "evidence.mint", "ai.classify"},
         "importMismatch imports env.abort, which the manifest does not declare"},
        {"detector_wrong_signature", false, {"query"}, "importMismatch tarnu.query has the wrong signature"},
        {"detector_no_memory", false, {}, "malformedWasm must export memory"},
        {"detector_bad_detect", false, {}, "malformedWasm must export detect with the ABI signature"},
        {"detector_init_args", false, {}, "malformedWasm exports init, which the ABI does not define"},
        {"detector_table_export", false, {}, "malformedWasm exports things, which the ABI does not define"},
        {"detector_unbounded_memory", false, {}, "malformedWasm one memory with a declared max of at most 1024 pages"},
        {"sealed", true, {}, ""},
        {"sealed", true, {"query"}, ""},
        {"sealed", false, {}, "malformedWasm must export detect with the ABI signature"},
        {"sealed_detect", true, {}, "malformedWasm exports detect, which the ABI does not define"},
        {"sealed_big_table", true, {}, "malformedWasm at most one table with a declared max of at most 4096 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.module, c.sealed, c.capabilities), c.expected) << c.module;
}

// The table above accepts this same fixture when query is granted, so these values all lie within
// the detector limits.
TEST_F(PluginInterface, DetectorFixtureAsRead) {
    const auto info = WasmModuleInfo::read(wasm("detector"), "detector.wasm");
    // Imported functions are counted too, so tarnu.query is one of the four.
    EXPECT_EQ(info.functions, 4);
    EXPECT_EQ(info.imports.at(WasmImport{"tarnu", "query"}), PluginABI::hostSignature());
    EXPECT_EQ(info.memories, (std::vector<WasmModuleInfo::Limits>{{1, 16}}));
    // The maximum of 8192 is exactly the detector's table limit.
    EXPECT_EQ(info.tables, (std::vector<WasmModuleInfo::Limits>{{1, 8192}}));
    // Memory, alloc, detect and init make four at most, so at least two of the six must be
    // globals, the only other exports the check lets through.
    EXPECT_EQ(info.exports.size(), 6u);
    EXPECT_FALSE(info.hasStart);
}

TEST(PluginABI, Limits) {
    const auto function = [](std::vector<std::uint8_t> params, std::vector<std::uint8_t> results) {
        return WasmModuleInfo::Export::function({std::move(params), std::move(results)});
    };
    // The smallest acceptable sealed module, with its memory maximum exactly at the limit. The
    // cases below each change something in a copy of it.
    WasmModuleInfo sealed;
    sealed.exports = {{"memory", WasmModuleInfo::Export::of(WasmModuleInfo::Export::Kind::memory)},
                      {"alloc", function({0x7F}, {0x7F})},
                      {"seal", function({0x7F, 0x7F}, {0x7F})}};
    sealed.functions = 2;
    sealed.memories = {{1, 512}};
    // Both returns must have the same type for the lambda's result to be deduced, hence
    // std::string() and not a literal.
    const auto detail = [](const WasmModuleInfo& info, bool isSealed) {
        try {
            PluginABI::check(info, isSealed, {}, "m");
            return std::string();
        } catch (const PackError& e) {
            return e.detail();
        }
    };
    EXPECT_EQ(detail(sealed, true), "");
    WasmModuleInfo changed = sealed;
    changed.memories = {{1, 513}};
    EXPECT_EQ(detail(changed, true), "one memory with a declared max of at most 512 pages");
    // Each memory is small enough alone, so it is their number that is refused, with the same
    // message as an excessive maximum.
    changed.memories = {{1, 2}, {1, 2}};
    EXPECT_EQ(detail(changed, true), "one memory with a declared max of at most 512 pages");
    // Starts afresh; otherwise the two memories would still be there for the cases that follow.
    changed = sealed;
    changed.functions = 4097;
    EXPECT_EQ(detail(changed, true), "4097 functions > 4096");
    // 4096 functions are just allowed. The function limit is tested before the tables, so the next
    // refusal can name the table only if this value passes.
    changed.functions = 4096;
    changed.tables = {{0, 1}, {0, 1}};
    EXPECT_EQ(detail(changed, true), "at most one table with a declared max of at most 4096 elements");
    // A missing maximum counts as unbounded and is refused, even with a minimum of 0.
    changed.tables = {{0, std::nullopt}};
    EXPECT_EQ(detail(changed, true), "at most one table with a declared max of at most 4096 elements");
    changed.tables = {{0, 4096}};
    EXPECT_EQ(detail(changed, true), "");

    // Turned into a detector by replacing seal with detect, which returns i64 (0x7E), and by
    // raising memory and functions to the detector's own limits. Those values would be refused for
    // a sealed module.
    WasmModuleInfo detector = sealed;
    detector.exports.erase("seal");
    detector.exports.emplace("detect", function({0x7F, 0x7F}, {0x7E}));
    detector.memories = {{1, 1024}};
    detector.functions = 8192;
    EXPECT_EQ(detail(detector, false), "");
    detector.functions = 8193;
    EXPECT_EQ(detail(detector, false), "8193 functions > 8192");
    detector.functions = 1;
    // init is optional: the module was accepted without it and must still be accepted with it.
    detector.exports.emplace("init", function({}, {}));
    EXPECT_EQ(detail(detector, false), "");
    // The export name is refused although only one memory is declared, because a memory may be
    // exported under the name "memory" alone.
    detector.exports.emplace("mem2", WasmModuleInfo::Export::of(WasmModuleInfo::Export::Kind::memory));
    EXPECT_EQ(detail(detector, false), "exports mem2, which the ABI does not define");
}

}  // namespace
}  // namespace tarnu
