// One dependency reader over arbitrary text: each target is built with the
// file name it reads its input as (TARNU_FUZZ_FILE), which picks the reader,
// as the dependency pass picks it by name. Cargo files also have their
// source locations read and attached.
#include "fuzz/fuzz_input.h"
#include "repo/deps/dependency_readers.h"

namespace {

using namespace tarnu;
using namespace tarnu::DependencyRules;

void readAs(std::string_view t, std::string_view file) {
    std::vector<RootPackage> roots;
    std::vector<Package> packages;
    std::vector<Remote> remotes;
    if (file == "package.json") {
        readRootPackage(t, file, roots);
        readManifest(t, file, packages, remotes);
    } else if (file == "package-lock.json") {
        readNpmLock(t, file, packages, remotes);
    } else if (file == "yarn.lock") {
        readYarnLock(t, file, packages, remotes);
    } else if (file == "pnpm-lock.yaml") {
        readPnpmLock(t, file, packages, remotes);
    } else if (file == "bun.lock") {
        readBunLock(t, file, packages);
    } else if (file == "Pipfile.lock") {
        readPipfileLock(t, file, packages, remotes);
    } else if (file == "poetry.lock") {
        readPythonLock(t, file, packages, remotes);
    } else if (file == "requirements.txt") {
        readRequirements(t, file, packages, remotes);
    } else if (file == "Cargo.lock") {
        readCargoLock(t, file, packages, remotes);
        attachCargoSources(DependencySourceLocations::lockfileSources(t, file), remotes);
    } else if (file == "Cargo.toml") {
        readCargoManifest(t, file, packages, remotes);
        attachCargoSources(DependencySourceLocations::manifestSources(t, file), remotes);
    } else if (file == "go.mod") {
        readGoModules(t, "go.mod", packages);
        // One reading at a time: the dependency pass reads a file once,
        // under its one name.
        std::vector<Package>().swap(packages);
        readGoModules(t, "go.sum", packages);
    } else {
        __builtin_trap();  // a target built for a name no reader takes
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readAs(tarnu::fuzz::text(data, size), TARNU_FUZZ_FILE);
    return 0;
}
