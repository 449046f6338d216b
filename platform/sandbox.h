#pragma once
// Sandbox profiles: the deny-by-default profile texts that the helpers
// write, read and applied as no_new_privs, Landlock and seccomp.
//
// A profile is a list of forms: "(version 1)", "(deny default)", further
// "(deny ...)" forms (everything is denied anyway) and "(allow OPS...
// FILTERS...)". What an allowance becomes on Linux:
//
//   file-read*, file-read-data   reading the files named by (literal "P"),
//                                and every file and folder below (subpath
//                                "P"); a folder named by a literal grants
//                                nothing, since a Landlock rule on a folder
//                                would open its contents
//   process-exec (literal "P")   executing and reading P and the program
//                                loader; only then does execve pass seccomp
//   process-info* (target self)  reading /proc/<own pid>
//   file-read-metadata, signal, sysctl*, mach*, iokit*
//                                nothing: metadata is not confined on Linux
//                                and the others have no counterpart
//
// The macOS system folders ("/System" and below) stand for the libraries:
// /usr/lib, /lib*, /etc/ld.so.cache. Every other form, operation or filter
// fails the whole profile, and so does a profile without "(deny default)".
//
// Entering handles every file-system right of the kernel's Landlock ABI,
// its TCP rights and its scopes, and installs a seccomp filter that refuses
// with EPERM: sockets, ptrace, namespaces, mounts, bpf, io_uring, (unless
// allowed) exec; changes to files' modes, owners, times and extended
// attributes, and truncation (no profile grants writing, and Landlock
// before version 3 leaves truncation open); SysV IPC and the keyrings;
// limits, priorities and scheduling of any process but the caller; and
// signals to any process but the caller (Landlock scopes them only from
// version 6). It fails closed: without Landlock or seccomp, or when any
// step fails, the process is left as far as it got and the caller must end
// it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::sandbox {

struct Profile {
    struct Grant {
        std::string path;  // a Linux path
        bool subpath = false;
        bool execute = false;
        bool operator==(const Grant&) const = default;
    };
    std::vector<Grant> grants;
    bool exec = false;
    bool ownProcessInfo = false;
    bool operator==(const Profile&) const = default;
};

// The profile, or why it cannot be applied.
std::expected<Profile, std::string> parse(std::string_view text);

// Landlock access rights (the kernel's bit values).
namespace access {
inline constexpr std::uint64_t execute = 1ULL << 0;
inline constexpr std::uint64_t writeFile = 1ULL << 1;
inline constexpr std::uint64_t readFile = 1ULL << 2;
inline constexpr std::uint64_t readDir = 1ULL << 3;
inline constexpr std::uint64_t truncate = 1ULL << 14;
inline constexpr std::uint64_t ioctlDev = 1ULL << 15;
}  // namespace access

// What the kernel is asked to enforce.
struct Plan {
    struct Rule {
        std::string path;
        std::uint64_t access = 0;
        bool operator==(const Rule&) const = default;
    };
    std::uint64_t handledFiles = 0;
    std::uint64_t handledNet = 0;
    std::uint64_t scoped = 0;
    std::vector<Rule> rules;
    bool exec = false;
    bool operator==(const Plan&) const = default;
};

// What the system-call filter lets through beside the fixed refusals.
struct Filter {
    bool allowExec = false;
    // The calling process: the one target that limit, scheduling and
    // signal calls may name.
    int ownPid = 0;
    bool operator==(const Filter&) const = default;
};

// The kernel operations entering needs.
class Kernel {
public:
    enum class Kind { missing, file, folder };
    virtual ~Kernel() = default;
    // The Landlock ABI version; 0 or less when there is none.
    virtual int landlockABI() = 0;
    virtual bool seccompAvailable() = 0;
    virtual Kind kind(const std::string& path) = 0;
    virtual int ownPid() = 0;
    virtual bool setNoNewPrivs() = 0;
    virtual bool restrictFiles(const Plan& plan) = 0;
    virtual bool filterSyscalls(const Filter& filter) = 0;
};

// The running kernel.
Kernel& linuxKernel();

// The rules for `profile` on a kernel with Landlock ABI `abi`; paths that do
// not exist are left out.
Plan plan(const Profile& profile, int abi, Kernel& kernel);

// Parses `text` and confines the calling process to it; false on any
// failure (see the top of this file).
bool enter(std::string_view text, Kernel& kernel = linuxKernel());

}  // namespace tarnu::sandbox
