#pragma once
// Finding a helper program and starting it as a sandboxed helper.
//
// A helper confines itself at start-up and then writes the ready frame; it
// exits with 65 when it cannot confine itself. `start` spawns it with the
// helper environment and hands it to the caller only after that frame came
// within the start-up time; every other ending kills and collects it and
// names the reason: "spawn-failed", "exit-none" (ended by a signal, the
// launcher's kill included) or "exit-" and the exit code.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helperkit/helper_child.h"
#include "helperkit/helper_process.h"

namespace tarnu::SandboxLauncher {

inline constexpr std::string_view ready = "ready";
inline constexpr int exitUnsandboxed = 65;
inline constexpr int exitProtocol = 76;
// The cap of the ready frame.
inline constexpr std::int64_t readyCap = 64;

// Where helpers are looked for: the installed tree (its helpers sit in
// "libexec/tarnu" below it, core/base/install_layout.h) and the running
// executable, whose folder is the second place.
struct Bundle {
    std::string location;
    std::optional<std::string> executable;

    // The tree named by TARNU_BUNDLE_DIR, else the tree that holds this
    // process's executable; the executable from /proc/self/exe.
    static Bundle main();
};

// The first of "<location>/libexec/tarnu/<name>" and, with an executable,
// "<executable's folder>/<name>" that is an executable regular file.
std::optional<std::string> helper(std::string_view name, const Bundle& bundle);

using Refused = std::function<void(std::string_view reason)>;

// Starts `executable` with `arguments`; the running helper once its ready
// frame was read within `startup` seconds (frames after it stay unread), or
// null, after `refused` (when given) was called once with the reason. The
// start-up time runs on `timer`'s clock, the helper's deadlines too.
std::shared_ptr<HelperProcess> start(const std::string& executable, const std::vector<std::string>& arguments,
                                     double startup, const HelperQoS& qos, const Refused& refused = {},
                                     Timer& timer = Timer::shared());

}  // namespace tarnu::SandboxLauncher
