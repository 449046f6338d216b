// The strict JSON reader of pack files, at the manifest's depth and deeper.
// Whatever it accepts is standard JSON, so a general reader accepts it too
// (save for a number past the range of a double, which that reader refuses
// by its own rule).
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_input.h"
#include "packs/format/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    if (!StrictJSON::parse(t, 8) && !StrictJSON::parse(t, 64)) return 0;
    try {
        (void)nlohmann::json::parse(t);
    } catch (const nlohmann::json::out_of_range&) {
    } catch (const nlohmann::json::parse_error&) {
        std::abort();
    }
    return 0;
}
