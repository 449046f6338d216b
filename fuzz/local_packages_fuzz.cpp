// The readers of the paths a manifest, rustup's toolchain file or a typed
// install names: the first byte picks the reader, the rest is its input.
#include <string>

#include "fuzz/fuzz_input.h"
#include "repo/collectors/build_script_triggers.h"
#include "repo/collectors/cargo_config.h"
#include "repo/triggers/local_packages.h"
#include "repo/triggers/project_variables.h"
#include "rules/project-files/jsonc.h"
#include "rules/project-files/local_install_paths.h"
#include "rules/shell/command_word.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnu;
    const auto [pick, rest] = fuzz::split(data, size);
    switch (pick % 6) {
        case 0: TriggerMap::readCargoManifest(rest); break;
        case 1: {
            TriggerMap::readBuildBackend(rest);
            // rustup's toolchain file: a path's place lies inside the text.
            const auto toolchain = CargoConfig::toolchain(rest);
            if (toolchain.pathOffset && *toolchain.pathOffset > rest.size()) __builtin_trap();
            break;
        }
        case 2: {
            for (std::size_t at = 0; at <= rest.size();) {
                std::size_t end = rest.find('\n', at);
                if (end == std::string_view::npos) end = rest.size();
                LocalPackages::requirementTarget("a/b", rest.substr(at, end - at));
                at = end + 1;
            }
            break;
        }
        case 3: {
            const auto parsed = JSONC::parse(rest, false);
            if (parsed.object) LocalPackages::npmTargets("a", *parsed.object);
            break;
        }
        // The command as the trigger matcher makes it: the words held once.
        case 4: RepoTriggers::localInstallPaths(CommandWord::held(CommandWord::words(rest)).take()); break;
        default:
            ProjectVariables::inEditorTask(rest);
            ProjectVariables::inAgentHook(rest);
            break;
    }
    return 0;
}
