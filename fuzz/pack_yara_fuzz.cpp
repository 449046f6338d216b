// The YARA source check and outline, and the rule found at each outlined
// start and at every byte of a short source.
#include "fuzz/fuzz_input.h"
#include "packs/format/pack_error.h"
#include "packs/format/yara_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    const PackLimits& limits = PackLimits::standard();
    try {
        const YaraSource::Outline outline = YaraSource::check(t, "rules/main.yar", limits);
        for (const auto& [start, name] : outline.starts) YaraSource::rule(start, t, limits);
    } catch (const PackError&) {
    }
    if (size <= 64)
        for (std::size_t at = 0; at <= size; ++at) YaraSource::rule(static_cast<std::int64_t>(at), t, limits);
    return 0;
}
