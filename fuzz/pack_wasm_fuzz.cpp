// The structural reader of a pack's WebAssembly module and the plug-in
// interface check, for a detector granted every capability with a host
// import and for a sealed module.
#include <vector>

#include "fuzz/fuzz_input.h"
#include "packs/format/capability.h"
#include "packs/format/pack_error.h"
#include "packs/format/wasm_module.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    static const std::vector<Capability> granted = [] {
        std::vector<Capability> all;
        for (auto kind : {Capability::Kind::query, Capability::Kind::evidenceMint, Capability::Kind::aiClassify})
            all.push_back(*Capability::make(kind));
        return all;
    }();
    try {
        const WasmModuleInfo info = WasmModuleInfo::read(std::span(data, size), "detector.wasm");
        for (const bool sealed : {false, true}) {
            try {
                PluginABI::check(info, sealed, sealed ? std::span<const Capability>() : granted, "detector.wasm");
            } catch (const PackError&) {
            }
        }
    } catch (const PackError&) {
    }
    return 0;
}
