// A pack's regex rule file with the check of each pattern.
#include "fuzz/fuzz_input.h"
#include "packs/format/pack_error.h"
#include "packs/format/regex_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    try {
        RegexRule::parse(fuzz::text(data, size), "rules/patterns.json", PackLimits::standard());
    } catch (const PackError&) {
    }
    return 0;
}
