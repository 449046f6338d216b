// The readers of pack files at their caps: TSV tables of 8 MiB (ordinary
// rows, the most rows allowed, and lines of nothing but empty fields), regex
// rule files of 64 KiB (the longest patterns, many short ones, the deepest
// nesting), a string table of 512 members, a YARA source of 1 MiB and a
// WebAssembly module with the most exports of one large type.
#include <benchmark/benchmark.h>

#include <string>

#include "packs/format/pack_error.h"
#include "packs/format/pack_strings.h"
#include "packs/format/regex_rule.h"
#include "packs/format/tsv_table.h"
#include "packs/format/wasm_module.h"
#include "packs/format/yara_source.h"

namespace {

using tarnu::PackLimits;

const PackLimits& limits() { return PackLimits::standard(); }

struct Table {
    std::string text;
    std::int64_t columns;
};

Table table(int kind) {
    const auto cap = static_cast<std::size_t>(limits().tsvBytes);
    std::string text;
    switch (kind) {
        case 0:  // 100,000 rows of three fields, filling the cap
            for (int i = 0; i < 100000; ++i) {
                std::string row = "pkg-" + std::to_string(i) + "\t1." + std::to_string(i % 97) + ".0\t";
                row += std::string(cap / 100000 - row.size() - 1, 'x') + "\n";
                text += row;
            }
            return {text, 3};
        case 1:  // lines of 4,095 tabs: 4,096 empty fields each
            while (text.size() + 4096 <= cap) text += std::string(4095, '\t') + "\n";
            return {text, 4096};
        default:  // comments filling the cap
            while (text.size() + 4096 <= cap) text += "#" + std::string(4094, 'c') + "\n";
            return {text, 2};
    }
}

const char* const kTableNames[] = {"rows-at-cap", "empty-fields", "comments"};

void BM_TSVTable(benchmark::State& state) {
    const Table t = table(static_cast<int>(state.range(0)));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto read = tarnu::TSVTable::rows(t.text, t.columns, "rules/t.tsv", limits());
        rows = read.size();
        benchmark::DoNotOptimize(read);
    }
    state.SetLabel(kTableNames[state.range(0)]);
    state.counters["rows"] = static_cast<double>(rows);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.text.size()));
}
BENCHMARK(BM_TSVTable)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

std::string regexFile(int kind) {
    const auto cap = static_cast<std::size_t>(limits().regexFileBytes);
    std::string text;
    std::string line;
    switch (kind) {
        case 0: {  // patterns of 2,048 bytes of escapes and classes
            std::string pattern;
            while (pattern.size() + 12 <= 2048) pattern += "\\x41[a-z]{2}";
            pattern.resize(2048, 'a');
            line = "rule\t" + pattern + "\n";
            break;
        }
        case 1:  // many short lines
            line = "r\t\\x00z\n";
            break;
        default: {  // 31 nested groups (and the class: 32 levels) with alternations, a class and a repetition
            std::string pattern;
            for (int i = 0; i < 31; ++i) pattern += "(?:a|";
            pattern += "[b]{1,9}";
            for (int i = 0; i < 31; ++i) pattern += ")";
            line = "deep\t" + pattern + "\n";
            break;
        }
    }
    while (text.size() + line.size() <= cap) text += line;
    return text;
}

const char* const kRegexNames[] = {"long-patterns", "short-lines", "nested"};

void BM_RegexRuleFile(benchmark::State& state) {
    const std::string text = regexFile(static_cast<int>(state.range(0)));
    std::size_t rules = 0;
    for (auto _ : state) {
        auto read = tarnu::RegexRule::parse(text, "rules/a.regex", limits());
        rules = read.size();
        benchmark::DoNotOptimize(read);
    }
    state.SetLabel(kRegexNames[state.range(0)]);
    state.counters["rules"] = static_cast<double>(rules);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RegexRuleFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// 512 members near the 64 KiB cap, each a text that every check must read
// to its end.
void BM_StringTable(benchmark::State& state) {
    std::string text = "{";
    for (int i = 0; i < 512; ++i) {
        if (i) text += ",";
        text += "\"rule-" + std::to_string(i) + ":hint\":\"Found {count} files in version 1.2.3, see the guide " +
                std::string(40, 'x') + "\"";
    }
    text += "}";
    for (auto _ : state) {
        auto read = tarnu::PackStrings::table(text, "strings/en.json", limits());
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StringTable)->Unit(benchmark::kMillisecond);

// 256 rules and long strings, comments and regular expressions up to 1 MiB.
void BM_YaraSource(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 256; ++i) {
        text += "// rule " + std::to_string(i) + "\nrule r_" + std::to_string(i) +
                " {\n strings:\n  $a = \"" + std::string(1000, 'a') + "\"\n  $r = /" + std::string(1000, 'b') +
                "/\n condition:\n  $a and $r\n}\n/* " + std::string(2000, '*') + " */\n";
    }
    for (auto _ : state) {
        auto outline = tarnu::YaraSource::check(text, "rules/a.yar", limits());
        benchmark::DoNotOptimize(outline);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_YaraSource)->Unit(benchmark::kMillisecond);

std::string leb(std::size_t value) {
    std::string out;
    do {
        std::uint8_t b = value & 0x7F;
        value >>= 7;
        if (value) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (value);
    return out;
}

std::string section(int id, const std::string& payload) {
    return std::string(1, static_cast<char>(id)) + leb(payload.size()) + payload;
}

// One type of 1,000 parameters and 1,000 results, one function and 10,000
// exports of it: the type is shared, not copied per export.
void BM_WasmExports(benchmark::State& state) {
    std::string type = "\x01\x60" + leb(1000) + std::string(1000, '\x7f') + leb(1000) + std::string(1000, '\x7e');
    std::string exports = leb(10000);
    for (int i = 0; i < 10000; ++i) {
        const std::string name = "e" + std::to_string(i);
        exports += leb(name.size()) + name + std::string("\x00\x00", 2);
    }
    const std::string module = std::string("\0asm\1\0\0\0", 8) + section(1, type) + section(3, std::string("\x01\x00", 2)) +
                               section(7, exports);
    for (auto _ : state) {
        auto info = tarnu::WasmModuleInfo::read(module, "detector.wasm");
        benchmark::DoNotOptimize(info);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * module.size()));
}
BENCHMARK(BM_WasmExports)->Unit(benchmark::kMillisecond);

}  // namespace
