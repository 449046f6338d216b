// A pack's string table.
#include "fuzz/fuzz_input.h"
#include "packs/format/pack_error.h"
#include "packs/format/pack_strings.h"

// Reads the input as a table under one fixed file name; refusing it with a PackError counts as a
// normal run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    try {
        PackStrings::table(fuzz::text(data, size), "strings/en.json", PackLimits::standard());
    } catch (const PackError&) {
    }
    return 0;
}
