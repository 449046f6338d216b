// The Cargo.toml reader over arbitrary text.
#include "fuzz/fuzz_input.h"
#include "repo/deps/dependency_readers.h"

// Reads the input as a manifest, then matches source locations taken from the same text to the
// remotes collected.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu::DependencyRules;
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    std::vector<RootPackage> roots;
    std::vector<Package> packages;
    std::vector<Remote> remotes;
    readCargoManifest(t, "Cargo.toml", packages, remotes);
    // Must follow the manifest reading, which fills the remotes passed here.
    attachCargoSources(DependencySourceLocations::manifestSources(t, "Cargo.toml"), remotes);
    return 0;
}
