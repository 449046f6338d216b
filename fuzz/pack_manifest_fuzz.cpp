// The pack manifest's strict decoding.
#include "fuzz/fuzz_input.h"
#include "packs/format/pack_error.h"
#include "packs/format/pack_manifest.h"

// Decodes the input under the standard limits; a PackError is an accepted outcome, while other
// exceptions escape the target.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    try {
        PackManifest::decode(fuzz::text(data, size), PackLimits::standard());
    } catch (const PackError&) {
    }
    return 0;
}
