// tarnu-diskimage TOOL IMAGE MODE[:FORMAT] [MEMBER [SECONDS]]: checks its
// arguments, limits its CPU time and address space, confines itself, announces itself and
// becomes the archive tool with a fixed argument vector.
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/foundation/sanitizer_build.h"
#include "diskimage/disk_image_command.h"
#include "helperboot/helper_boot.h"

extern char** environ;

int main(int argc, char** argv) {
    using namespace tarnu;
    auto command = diskimage::parse({argv + 1, argv + argc}, diskimage::realPath);
    if (!command) return command.error();

    auto seconds = static_cast<rlim_t>(command->cpuSeconds);
    struct rlimit cpu{seconds, seconds};
    struct rlimit back{0, 0};
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0 || ::getrlimit(RLIMIT_CPU, &back) != 0 || back.rlim_cur != seconds ||
        back.rlim_max != seconds)
        return 65;
    // The tool inherits the ceiling with the CPU limit. A sanitizer's shadow
    // memory, reserved up front, would not fit under it.
#if !defined(TARNU_ASAN_BUILD) && !defined(TARNU_TSAN_BUILD)
    struct rlimit memory{diskimage::memoryBytes, diskimage::memoryBytes};
    if (::setrlimit(RLIMIT_AS, &memory) != 0 || ::getrlimit(RLIMIT_AS, &back) != 0 ||
        back.rlim_cur != diskimage::memoryBytes || back.rlim_max != diskimage::memoryBytes)
        return 65;
#endif

    HelperBoot::boot(diskimage::profile(command->tool, command->image));

    std::vector<char*> vector;
    for (auto& arg : command->argv) vector.push_back(arg.data());
    vector.push_back(nullptr);
    ::execve(command->tool.c_str(), vector.data(), environ);
    ::_exit(71);
}
