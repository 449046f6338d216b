/*
 * Finds a helper program beside the installation or the running executable, and starts it as a
 * child that counts as started once it has sent its ready frame. A child that fails to do so is
 * killed and collected here, so callers receive either a ready helper or null, with a short reason
 * passed to the callback if there is one.
 */
#include "helperkit/sandbox_launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/base/install_layout.h"
#include "helperkit/frame_codec.h"

namespace tarnu::SandboxLauncher {
namespace {

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a program passes. The regular-file test rejects
    // folders, which often carry the execute bit as well.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Bundle Bundle::main() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    Bundle bundle;
    // When the link cannot be read, executable stays absent and helper skips that candidate.
    if (!error) bundle.executable = self.string();
    if (const auto root = InstallLayout::root()) bundle.location = root->string();
    return bundle;
}

std::optional<std::string> helper(std::string_view name, const Bundle& bundle) {
    std::vector<std::string> candidates;
    if (!bundle.location.empty())
        candidates.push_back((InstallLayout::helpersFolder(bundle.location) / std::string(name)).string());
    if (bundle.executable) candidates.push_back(folderOf(*bundle.executable) + "/" + std::string(name));
    // The first match wins, so the installation's helpers folder takes precedence over the
    // executable's own folder.
    for (const auto& candidate : candidates) {
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::shared_ptr<HelperProcess> start(const std::string& executable, const std::vector<std::string>& arguments,
                                     double startup, const HelperQoS& qos, const Refused& refused, Timer& timer) {
    const auto say = [&](std::string_view reason) {
        if (refused) refused(reason);
    };
    auto helper = HelperProcess::start(executable, arguments, qos, HelperChild::helperEnvironment(), false, timer);
    if (!helper) {
        say("spawn-failed");
        return nullptr;
    }
    const std::optional<bool> announced = helper->deadline(startup, [&]() -> std::optional<bool> {
        const auto frame = FrameCodec::read(*helper, readyCap);
        return frame && *frame && **frame == ready;
    });
    // Both an absent result and a false one, from a missing or different frame, count as failure.
    if (announced && *announced) return helper;

    // Killed first, because finish waits for the child to end.
    helper->kill();
    const std::optional<int> code = helper->finish();
    say(code ? "exit-" + std::to_string(*code) : std::string("exit-none"));
    return nullptr;
}

}  // namespace tarnu::SandboxLauncher
