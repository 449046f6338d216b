#pragma once
// The start-up of the sandboxed helper programs: harden the process, enter
// the sandbox profile the program built, announce readiness.
//
// `HelperBoot::start` runs the hardening and sandbox steps against a
// `BootSystem`, so a test double can stand in for the kernel and drive every
// failure; `HelperBoot::boot` runs them on the real kernel, writes the ready
// frame, and ends the process on any failure: 65 (nothing written) when the
// process cannot be hardened or confined, 76 when the ready frame cannot be
// written.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnu {

// The identity of an open file: device (the whole 64-bit dev_t), inode and
// the device number of a special file.
struct FileID {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t rdev = 0;
    bool operator==(const FileID&) const = default;
};

// One listed descriptor: its number and its type.
struct DescriptorRecord {
    std::int32_t fd = 0;
    std::uint32_t type = 0;
};
static_assert(sizeof(DescriptorRecord) == 8);

// The kernel operations of the start-up.
class BootSystem {
public:
    virtual ~BootSystem() = default;
    // Soft and hard core-file limit to 0; 0 on success.
    virtual std::int32_t setCoreLimitZero() = 0;
    // The core-file limit (soft, hard); absent when it cannot be read.
    virtual std::optional<std::pair<std::uint64_t, std::uint64_t>> coreLimit() = 0;
    // With an empty list, the bytes needed to list every open descriptor;
    // else fills the list (8 bytes a record) and returns the bytes written.
    // 0 or less on failure.
    virtual std::int32_t listDescriptors(std::vector<DescriptorRecord>& records) = 0;
    virtual std::int32_t close(int fd) = 0;
    // /dev/null, write-only and close-on-exec; negative on failure.
    virtual int openDevNull() = 0;
    virtual int dup2(int from, int to) = 0;
    virtual std::optional<FileID> fileID(int fd) = 0;
    // True when the process now runs inside the profile.
    virtual bool sandboxInit(std::string_view profile) = 0;
};

namespace HelperBoot {

enum class Failure { coreLimit, descriptors, stderr_, sandbox };

// The running kernel.
class Kernel final : public BootSystem {
public:
    std::int32_t setCoreLimitZero() override;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> coreLimit() override;
    std::int32_t listDescriptors(std::vector<DescriptorRecord>& records) override;
    std::int32_t close(int fd) override;
    int openDevNull() override;
    int dup2(int from, int to) override;
    std::optional<FileID> fileID(int fd) override;
    bool sandboxInit(std::string_view profile) override;
};

// The open descriptors, in the kernel's order, or absent when the listing
// fails (see the retry rules in the source).
std::optional<std::vector<int>> listDescriptors(BootSystem& system);

// Hardening and sandbox entry; writes nothing and never ends the process.
std::expected<void, Failure> start(std::string_view profile, BootSystem& system);

// `start` on the kernel, then the ready frame; returns only when all of it
// succeeded.
void boot(std::string_view profile);

}  // namespace HelperBoot
}  // namespace tarnu
