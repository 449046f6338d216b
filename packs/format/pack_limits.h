#pragma once
// The size and count caps under which a pack is read. Every reader and
// checker of the pack format takes one and enforces the caps that concern it.
// Caps are inclusive: a size or count equal to the cap passes, one more is
// refused. Sizes are bytes unless a field says otherwise.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace tarnu {

struct PackLimits {
    std::int64_t manifestBytes = 262144;      // the manifest file
    std::int64_t manifestDepth = 8;           // container nesting of the manifest
    std::int64_t files = 64;                  // files the manifest lists
    std::int64_t aggregateBytes = 16777216;   // all listed files; the largest size one entry may state
    std::int64_t wasmBytes = 2097152;         // the detector module
    std::int64_t sealedWasmBytes = 1048576;   // the sealed module
    std::int64_t tsvBytes = 8388608;          // one rule table
    std::int64_t lzfseBytes = 8388608;        // one compressed table
    std::int64_t regexFileBytes = 65536;      // one regex rule file
    std::int64_t yarBytes = 1048576;          // one YARA source
    std::int64_t sqlBytes = 65536;            // one query
    std::int64_t stringsBytes = 65536;        // one string table
    std::int64_t rules = 64;                  // rule names the manifest declares
    std::int64_t codeNames = 8;               // code names of the manifest, or of one overlay table
    std::int64_t codeValues = 16;             // values of one code
    std::int64_t regexPatterns = 64;          // byte-regex patterns of the whole pack
    std::int64_t regexPatternBytes = 2048;    // one regex pattern
    std::int64_t regexAggregateBytes = 65536; // all byte-regex patterns together
    std::int64_t regexNesting = 32;           // group and class nesting of one pattern
    std::int64_t queries = 8;                 // declared queries
    std::int64_t uiBindings = 16;             // ui bindings
    std::int64_t stringLength = 400;          // one text of a string table, in code points
    std::int64_t tsvLineBytes = 4096;         // one line of a TSV table
    std::int64_t tsvRows = 100000;            // rows of one TSV table
    std::int64_t yaraRules = 256;             // rules of one YARA source

    // A freshly constructed record, made once.
    static const PackLimits& standard();

    bool operator==(const PackLimits&) const = default;
};

}  // namespace tarnu

template <>
struct std::hash<tarnu::PackLimits> {
    std::size_t operator()(const tarnu::PackLimits& limits) const noexcept;
};
