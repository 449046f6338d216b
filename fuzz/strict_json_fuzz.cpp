// The strict JSON reader of pack files, at the manifest's depth and deeper:
// whatever it accepts is standard JSON.
#include "fuzz/fuzz_input.h"
#include "fuzz/general_json.h"
#include "packs/format/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    if (!StrictJSON::parse(t, 8) && !StrictJSON::parse(t, 64)) return 0;
    fuzz::requireGeneralJson(t);
    return 0;
}
