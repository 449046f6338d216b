#pragma once
// Volumes: which mounted file system holds a path, its volume UUID, whether it
// is the startup disk, and the process-wide cache of UUIDs by device number.
//
// On Linux the mounts come from /proc/self/mountinfo and the volume UUIDs
// from the names in /dev/disk/by-uuid (upper-cased); tmpfs and overlay
// mounts have none. The startup disk is the mount of "/" together with the
// mount that holds the home folder. The calls that touch the system sit in a
// `VolumeSystem`, which tests replace.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu {

// One line of /proc/self/mountinfo.
struct MountEntry {
    std::uint64_t mountID = 0;
    std::uint64_t device = 0;  // major:minor of the mount as a dev_t
    std::string mountPoint;    // octal escapes decoded, invalid UTF-8 repaired
    std::string fsType;
    std::string source;

    bool operator==(const MountEntry&) const = default;
};

namespace MountTable {
// The entries of a mountinfo text; malformed lines are skipped.
// (Reads of the mount table by the volume lookups go through a
// `VolumeSources` snapshot, not through `current()`.)
std::vector<MountEntry> parse(std::string_view mountinfo);
// The entries of this process's mount namespace (empty when unreadable).
std::vector<MountEntry> current();
// The same entries, read again only when the kernel has reported a mount or
// unmount since the last read (the mount table is watched through an open
// descriptor that is polled for each call); one table serves every lookup
// of a process until the mounts change. Safe to call from any thread.
std::shared_ptr<const std::vector<MountEntry>> latest();
// False for file systems reached over a network, and for FUSE file systems
// ("fuse", "fuse.*"), whose server process can hang every access.
bool isLocalType(std::string_view fsType);
// True for the file systems whose status-change times can be trusted.
bool hasTrustedChangeTimes(std::string_view fsType);
// The same for the file system that holds an open descriptor, told by the
// type number the kernel reports for it (fstatfs) without a read of the
// mount table, except for the number tmpfs shares with devtmpfs; false
// when it cannot be asked.
bool hasTrustedChangeTimes(int fd);
// The mount that holds an open descriptor (by mount id where the kernel
// reports one, else by device number), or absent.
std::optional<MountEntry> mountOf(int fd, const std::vector<MountEntry>& mounts);
}  // namespace MountTable

// A block device and the volume UUID named for it in /dev/disk/by-uuid.
struct DiskUUID {
    std::uint64_t device = 0;
    std::string uuid;  // upper-cased, invalid UTF-8 repaired

    bool operator==(const DiskUUID&) const = default;
};

// The two system tables behind the real volume lookups. A system built on
// them reads each at most once per refresh, however many lookups run.
struct VolumeSources {
    // The text of /proc/self/mountinfo (empty when unreadable).
    std::function<std::string()> mountinfo;
    // The names of /dev/disk/by-uuid with their block devices.
    std::function<std::vector<DiskUUID>()> diskUUIDs;

    static VolumeSources real();
};

// The system calls behind volume lookups; `current()` is what the
// process-wide operations use.
struct VolumeSystem {
    // The volume UUID of the file system that holds `folder` (links
    // followed); the empty text when it has none or cannot be found.
    std::function<std::string(const std::string& folder)> uuidOfFolder;
    // The mount points of the mounted local file systems.
    std::function<std::vector<std::string>()> localMountPoints;
    // Whether the file system of an open descriptor is local and is the
    // startup disk.
    std::function<bool(int fd)> onStartupDisk;
    // Forgets what the system has read, when the set of mounts changes; may
    // be empty. `VolumeUUIDs::volumesChanged` calls it.
    std::function<void()> refresh{};

    // The real lookups over `VolumeSources::real()`.
    static std::shared_ptr<const VolumeSystem> real();
    // The real lookups over other sources (tests count their reads).
    static std::shared_ptr<const VolumeSystem> fromSources(VolumeSources sources);
    static std::shared_ptr<const VolumeSystem> current();
    // Replaces the system for the whole process (nullptr restores the real
    // one) and forgets the cached volumes. For tests.
    static void install(std::shared_ptr<const VolumeSystem> system);
};

// The process-wide cache of volume UUIDs by device and devices by UUID.
namespace VolumeUUIDs {
// The UUID of `device`, looked up through `holder` (a folder on that device)
// on a miss; non-empty answers are kept until `volumesChanged`.
std::string uuid(std::uint64_t device, const std::string& holder);
// The one mounted local device whose volume has this UUID, or absent when
// none or several have it. The map is built once by one pass over the mounts.
std::optional<std::uint64_t> device(const std::string& uuid);
void volumesChanged();
}  // namespace VolumeUUIDs

namespace VolumeIdentity {
// The volume UUID of `device`, found through `holder`; "" when not found.
std::string uuid(std::uint64_t device, const std::string& holder);
// Forgets every cached volume, for when the set of mounts changes.
void volumesChanged();
// Whether (d, v) and (e, w) name the same volume: by the UUID texts when both
// are non-empty, else by the devices when both are present.
bool same(std::optional<std::uint64_t> d, const std::optional<std::string>& v, std::optional<std::uint64_t> e,
          const std::optional<std::string>& w);
// Absent when either text is absent or empty, else whether they are equal.
std::optional<bool> byUUID(const std::optional<std::string>& a, const std::optional<std::string>& b);
}  // namespace VolumeIdentity

}  // namespace tarnu
