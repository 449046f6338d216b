/*
 * Hardens the process in a fixed order, enters the sandbox and then announces readiness on
 * descriptor 1. Core files go first, then descriptors from 3 up are closed, then descriptor 2 is
 * pointed at /dev/null, and the profile comes last, so that no earlier step depends on what the
 * profile allows. The steps reach the kernel through BootSystem, and the first failure stops the
 * sequence and comes back as a Failure. Only boot turns a failure into an exit code.
 */
#include "helperboot/helper_boot.h"

#include "platform/open_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "helperkit/frame_codec.h"
#include "helperkit/sandbox_launcher.h"
#include "platform/sandbox.h"

namespace tarnu::HelperBoot {
namespace {

// Opens /dev/null afresh and compares device, inode and rdev with those of descriptor 2. The fresh
// descriptor is closed before the comparison, so a mismatch leaves nothing open.
std::expected<void, Failure> proveStderr(BootSystem& system) {
    auto current = system.fileID(2);
    if (!current) return std::unexpected(Failure::stderr_);
    int fresh = system.openDevNull();
    if (fresh < 0) return std::unexpected(Failure::stderr_);
    auto null = system.fileID(fresh);
    system.close(fresh);
    if (!null || *null != *current) return std::unexpected(Failure::stderr_);
    return {};
}

}  // namespace

std::int32_t Kernel::setCoreLimitZero() {
    struct rlimit zero{0, 0};
    return ::setrlimit(RLIMIT_CORE, &zero);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> Kernel::coreLimit() {
    struct rlimit limit{1, 1};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0) return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{limit.rlim_cur, limit.rlim_max};
}

std::int32_t Kernel::listDescriptors(std::vector<DescriptorRecord>& records) {
    auto fds = platform::openDescriptors();
    if (!fds) return -1;
    // An empty list is the size query: four open descriptors answer 32. The later call may find
    // more, which is why the caller adds room.
    if (records.empty()) return static_cast<std::int32_t>(fds->size() * sizeof(DescriptorRecord));
    std::size_t n = std::min(fds->size(), records.size());
    for (std::size_t i = 0; i < n; ++i) records[i] = {(*fds)[i], 0};
    return static_cast<std::int32_t>(n * sizeof(DescriptorRecord));
}

std::int32_t Kernel::close(int fd) { return ::close(fd); }

int Kernel::openDevNull() { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }

int Kernel::dup2(int from, int to) { return ::dup2(from, to); }

std::optional<FileID> Kernel::fileID(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileID{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_rdev)};
}

bool Kernel::sandboxInit(std::string_view profile) { return sandbox::enter(profile); }

std::optional<std::vector<int>> listDescriptors(BootSystem& system) {
    std::vector<DescriptorRecord> none;
    std::int32_t needed = system.listDescriptors(none);
    if (needed <= 0) return std::nullopt;
    // Capacity counts records, not bytes, with 16 spare for descriptors opened in between. An
    // answer of 24 bytes gives 19 records, then 38, 76 and 152 on the retries.
    std::int64_t capacity = needed / 8 + 16;
    for (int attempt = 0; attempt < 4; ++attempt, capacity *= 2) {
        std::vector<DescriptorRecord> records(static_cast<std::size_t>(capacity));
        std::int64_t n = system.listDescriptors(records);
        if (n <= 0 || n % 8 != 0 || n > capacity * 8) return std::nullopt;
        // A buffer filled to the last record may have been cut short, so only a listing that
        // leaves room is taken as complete.
        if (n < capacity * 8) {
            std::vector<int> out;
            for (std::int64_t i = 0; i < n / 8; ++i) out.push_back(records[static_cast<std::size_t>(i)].fd);
            return out;
        }
    }
    return std::nullopt;
}

// With SIGPIPE ignored, a write to a closed pipe returns an error instead of killing the process,
// which lets boot choose the exit code.
std::expected<void, Failure> start(std::string_view profile, BootSystem& system) {
    ::signal(SIGPIPE, SIG_IGN);

    if (system.setCoreLimitZero() != 0) return std::unexpected(Failure::coreLimit);
    // The limit is read back, and both soft and hard must be 0: a hard limit above 0 would let the
    // soft one be raised again.
    auto core = system.coreLimit();
    if (!core || core->first != 0 || core->second != 0) return std::unexpected(Failure::coreLimit);

    auto open = listDescriptors(system);
    if (!open) return std::unexpected(Failure::descriptors);
    for (int fd : *open) {
        // The result of close is ignored here because the second listing decides whether anything
        // from 3 up is still open.
        if (fd >= 3) system.close(fd);
    }
    auto left = listDescriptors(system);
    if (!left) return std::unexpected(Failure::descriptors);
    for (int fd : *left) {
        if (fd >= 3) return std::unexpected(Failure::descriptors);
    }

    int null = system.openDevNull();
    // Open takes the lowest free number, so 0 or 1 means that standard input or output was closed
    // at the start. Going on would put /dev/null in the place of a stream the frames need.
    if (null == 0 || null == 1) {
        system.close(null);
        return std::unexpected(Failure::stderr_);
    }
    if (null < 0) return std::unexpected(Failure::stderr_);
    // Descriptor 2 was closed, so /dev/null landed there by itself and no duplicate is needed.
    if (null == 2) {
        if (!proveStderr(system)) return std::unexpected(Failure::stderr_);
    } else {
        if (system.dup2(null, 2) != 2) {
            system.close(null);
            return std::unexpected(Failure::stderr_);
        }
        if (!proveStderr(system)) return std::unexpected(Failure::stderr_);
        // Here the number is 3 or more, so closing it leaves descriptor 2 as the one reference to
        // this open of /dev/null.
        if (system.close(null) != 0) return std::unexpected(Failure::stderr_);
    }

    if (!system.sandboxInit(profile)) return std::unexpected(Failure::sandbox);
    return {};
}

void boot(std::string_view profile) {
    Kernel kernel;
    if (!start(profile, kernel)) ::_exit(SandboxLauncher::exitUnsandboxed);
    auto header = FrameCodec::header(static_cast<std::int64_t>(SandboxLauncher::ready.size()));
    std::string frame(header.begin(), header.end());
    frame.append(SandboxLauncher::ready);
    // A short write counts as a failure too, since a partial ready frame would leave the reader
    // waiting inside it.
    if (::write(1, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
        ::_exit(SandboxLauncher::exitProtocol);
}

}  // namespace tarnu::HelperBoot
