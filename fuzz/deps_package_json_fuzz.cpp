// The package.json reader over arbitrary text.
#include "fuzz/fuzz_input.h"
#include "repo/deps/dependency_readers.h"

// Runs two readers over the same text, one given the roots, the other the packages and remotes;
// the results are not checked, so only a crash counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu::DependencyRules;
    using namespace tarnu;
    const std::string_view t = fuzz::text(data, size);
    std::vector<RootPackage> roots;
    std::vector<Package> packages;
    std::vector<Remote> remotes;
    readRootPackage(t, "package.json", roots);
    readManifest(t, "package.json", packages, remotes);
    return 0;
}
