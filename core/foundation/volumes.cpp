/*
 * Finds the volume UUID of a folder or device, the device of a UUID, and traits of a mount, from
 * the kernel's mount table and the names under /dev/disk/by-uuid. Parsed mount entries feed a
 * snapshot that the functions of one VolumeSystem share. Above it, a process-wide cache keeps the
 * answers of the installed system in both directions. A change of volumes or of the installed
 * system therefore has to empty both layers, the snapshot before the cache. The polled table
 * behind MountTable::latest is separate and renews itself.
 */
#include "core/foundation/volumes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>

#include "core/base/canonical_path.h"
#include "core/base/identity.h"
#include "core/base/unicode.h"

namespace tarnu {
namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The bound makes sure that three characters follow the backslash; a shorter tail is
        // copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto octal = [](char c) { return c >= '0' && c <= '7'; };
            if (octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
                // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a space. Three octal digits reach
                // 511, so values that do not fit a byte are left escaped.
                const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
                if (value < 256) {
                    out += static_cast<char>(value);
                    i += 3;
                    continue;
                }
            }
        }
        out += field[i];
    }
    // Repair has to follow the unescaping, which can put arbitrary bytes into the result.
    return unicode::repairUtf8(out);
}

// Runs of spaces give no empty fields. The results are views into `line`, which must outlive them.
std::vector<std::string_view> splitSpaces(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Succeeds only if the whole text is one number in the range of T: "8x", an empty text and an
// overflowing value all fail.
template <typename T>
bool parseNumber(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

std::optional<MountEntry> parseLine(std::string_view line) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    const auto fields = splitSpaces(line);
    // Six fixed fields and the dash are the least that a usable line can have.
    if (fields.size() < 7) return std::nullopt;
    MountEntry entry;
    if (!parseNumber(fields[0], entry.mountID)) return std::nullopt;
    const auto colon = fields[2].find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    unsigned int major = 0, minor = 0;
    if (!parseNumber(fields[2].substr(0, colon), major) || !parseNumber(fields[2].substr(colon + 1), minor))
        return std::nullopt;
    // Packed the way the kernel's st_dev is seen by stat, so that the two can be compared
    // directly.
    entry.device = static_cast<std::uint64_t>(makedev(major, minor));
    entry.mountPoint = unescapeMountField(fields[4]);
    // The number of optional fields varies, so the dash has to be searched for. In "25 1 8:2 /
    // /home rw shared:3 - ext4 /dev/sda2 rw" it is field 7, which puts the type at 8 and the
    // source at 9.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    // A line without a type is rejected, whereas a missing source just leaves that member as it
    // was constructed.
    if (dash + 1 >= fields.size()) return std::nullopt;
    entry.fsType = unescapeMountField(fields[dash + 1]);
    if (dash + 2 < fields.size()) entry.source = unescapeMountField(fields[dash + 2]);
    return entry;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The mount id of an open descriptor, where the kernel reports one.
std::optional<std::uint64_t> mountIDOf(int fd, const char* path, int flags) {
    struct statx sx {};
    if (::statx(fd, path, flags, STATX_MNT_ID, &sx) != 0) return std::nullopt;
    // The call can succeed on a kernel that does not know this field; the returned mask tells
    // whether it was filled in.
    if ((sx.stx_mask & STATX_MNT_ID) == 0) return std::nullopt;
    return sx.stx_mnt_id;
}

std::vector<DiskUUID> realDiskUUIDs() {
    std::vector<DiskUUID> out;
    DIR* dir = ::opendir("/dev/disk/by-uuid");
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Flags of 0 follow the symbolic link, so st_rdev is the number of the block device
        // itself. A dangling link is skipped.
        if (::fstatat(::dirfd(dir), name.c_str(), &st, 0) != 0) continue;
        if (S_ISBLK(st.st_mode))
            out.push_back({static_cast<std::uint64_t>(st.st_rdev), upper(unicode::repairUtf8(name))});
    }
    ::closedir(dir);
    return out;
}

std::string realMountinfo() {
    // A file that cannot be opened gives an empty text, which parses to no mounts.
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a system built on `VolumeSources` has read: the mounts and the volume
// UUIDs by block device, each read on first need and kept until a refresh.
class VolumeSnapshot {
public:
    explicit VolumeSnapshot(VolumeSources sources) : sources_(std::move(sources)) {}

    using Mounts = std::shared_ptr<const std::vector<MountEntry>>;
    using UUIDs = std::shared_ptr<const std::unordered_map<std::uint64_t, std::string>>;

    Mounts mounts() {
        {
            std::lock_guard guard(lock_);
            if (mounts_) return mounts_;
        }
        // Called after the guard's scope has ended, because reloadMounts takes the same
        // non-recursive mutex.
        return reloadMounts();
    }

    // Reads the mount table again (a folder on a mount that the kept table
    // lacks was mounted since).
    Mounts reloadMounts() {
        // Read and parsed before the lock is taken, so a slow source does not hold up threads that
        // can use the kept table. Threads that reload together each read, and the last to store
        // wins.
        auto fresh = std::make_shared<const std::vector<MountEntry>>(MountTable::parse(sources_.mountinfo()));
        std::lock_guard guard(lock_);
        mounts_ = fresh;
        return fresh;
    }

    UUIDs uuids() {
        {
            std::lock_guard guard(lock_);
            if (uuids_) return uuids_;
        }
        // Filled without the lock, like the mount table, and published as a pointer to const, so
        // readers need no lock to search it.
        auto map = std::make_shared<std::unordered_map<std::uint64_t, std::string>>();
        // The first name of a device is its UUID.
        for (auto& disk : sources_.diskUUIDs()) map->emplace(disk.device, std::move(disk.uuid));
        std::lock_guard guard(lock_);
        uuids_ = std::move(map);
        return uuids_;
    }

    // Drops only the snapshot's own references; a caller that already holds a table can go on
    // using it.
    void refresh() {
        std::lock_guard guard(lock_);
        mounts_.reset();
        uuids_.reset();
    }

private:
    // Called without the lock, possibly from several threads at once, so the functions given here
    // must allow that.
    const VolumeSources sources_;
    std::mutex lock_;
    Mounts mounts_;
    UUIDs uuids_;
};

// Gives an empty string whenever no UUID can be found, be it for a folder that does not open, a
// mount that is not listed or a device without a name.
std::string uuidOfFolderIn(VolumeSnapshot& snapshot, const std::string& folder) {
    // O_PATH needs no read permission on the folder, and the descriptor still serves for stat and
    // mount id queries.
    const int fd = ::open(folder.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return {};
    auto mount = MountTable::mountOf(fd, *snapshot.mounts());
    // A mount missing from the kept table may be newer than it, so the table is read once more
    // before giving up.
    if (!mount) mount = MountTable::mountOf(fd, *snapshot.reloadMounts());
    ::close(fd);
    if (!mount || mount->fsType == "tmpfs" || mount->fsType == "overlay") return {};
    const auto uuids = snapshot.uuids();
    if (const auto it = uuids->find(mount->device); it != uuids->end()) return it->second;
    if (mount->source.starts_with("/dev/")) {
        // File systems such as btrfs give their mounts an anonymous device;
        // the block device is the mount's source.
        struct stat st {};
        // A btrfs mount may report device 0:45, which has no UUID, while its source /dev/sda2 is
        // block device 8:2, which has one.
        if (::stat(mount->source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            if (const auto it = uuids->find(static_cast<std::uint64_t>(st.st_rdev)); it != uuids->end())
                return it->second;
    }
    return {};
}

std::vector<std::string> localMountPointsIn(VolumeSnapshot& snapshot) {
    std::vector<std::string> out;
    // Chosen by type name alone, so kernel file systems such as proc and sysfs are in the list as
    // well.
    for (const auto& m : *snapshot.mounts())
        if (MountTable::isLocalType(m.fsType)) out.push_back(m.mountPoint);
    return out;
}

// File systems that are not local: reached over a network, or served by a
// FUSE process.
bool isNotLocalMagic(long type) {
    // Keeps the low 32 bits, so a number with its top bit set, such as 0xFF534D42, matches even if
    // it was sign-extended.
    switch (static_cast<unsigned long>(type) & 0xFFFFFFFFUL) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x5346414F:  // AFS
        case 0x6B414653:  // kAFS
        case 0x73757245:  // Coda
        case 0x00C36400:  // Ceph
        case 0x01021997:  // 9P
        case 0x564C:      // NCP
        case 0x65735546:  // FUSE
            return true;
        default:
            return false;
    }
}

// True if the descriptor is on the mount that holds the root folder or the home folder. A failed
// query on the descriptor counts as not being there.
bool realOnStartupDisk(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0 || isNotLocalMagic(fs.f_type)) return false;
    const std::string home = TarnuIdentity::homeFolder().string();
    if (const auto mine = mountIDOf(fd, "", AT_EMPTY_PATH)) {
        for (const std::string& place : {std::string("/"), home}) {
            const auto theirs = mountIDOf(AT_FDCWD, place.c_str(), 0);
            if (theirs && *theirs == *mine) return true;
        }
        // With a mount id at hand the device is not consulted: a second mount of the same device
        // has another id and does not match.
        return false;
    }
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return false;
    // Without mount ids, equal device numbers have to do, which cannot tell two mounts of one
    // device apart.
    for (const std::string& place : {std::string("/"), home}) {
        struct stat theirs {};
        if (::stat(place.c_str(), &theirs) == 0 && theirs.st_dev == mine.st_dev) return true;
    }
    return false;
}

// Guards the pointer in installedSystem and must be held for each use of it. VolumeSystem::real
// runs under it, so that function must not take this lock.
std::mutex& systemLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const VolumeSystem>& installedSystem() {
    static std::shared_ptr<const VolumeSystem> system = VolumeSystem::real();
    return system;
}

struct Cache {
    std::mutex lock;
    // Holds only UUIDs that were found; a failed lookup leaves no entry.
    std::unordered_map<std::uint64_t, std::string> byDevice;
    // Absent means not built yet, unlike an empty map, which says that no UUID could be assigned
    // to one device.
    std::optional<std::unordered_map<std::string, std::uint64_t>> byUUID;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

// Maps a UUID to its device only where that is unambiguous. A UUID seen on devices 2049 and 2050
// collects two numbers and is left out; two mounts of 2049 collect one and it is kept.
std::unordered_map<std::string, std::uint64_t> buildReverseMap(const VolumeSystem& system) {
    std::map<std::string, std::set<std::uint64_t>> devices;
    for (const auto& point : system.localMountPoints()) {
        struct stat st {};
        if (::lstat(point.c_str(), &st) != 0) continue;
        const std::string uuid = system.uuidOfFolder(point);
        if (uuid.empty()) continue;
        devices[uuid].insert(static_cast<std::uint64_t>(st.st_dev));
    }
    std::unordered_map<std::string, std::uint64_t> out;
    for (const auto& [uuid, set] : devices)
        if (set.size() == 1) out.emplace(uuid, *set.begin());
    return out;
}

}  // namespace

// ---- MountTable ------------------------------------------------------------

std::vector<MountEntry> MountTable::parse(std::string_view mountinfo) {
    std::vector<MountEntry> out;
    std::size_t start = 0;
    while (start < mountinfo.size()) {
        auto end = mountinfo.find('\n', start);
        if (end == std::string_view::npos) end = mountinfo.size();
        // Lines that do not parse are skipped, so one odd line does not cost the rest of the
        // table.
        if (auto entry = parseLine(mountinfo.substr(start, end - start))) out.push_back(std::move(*entry));
        start = end + 1;
    }
    return out;
}

std::vector<MountEntry> MountTable::current() { return parse(realMountinfo()); }

std::shared_ptr<const std::vector<MountEntry>> MountTable::latest() {
    // The kernel marks the open mount table with a priority event once for
    // each change after it was opened or last reported. The descriptor's
    // event state is shared with a forked child, so a process that finds
    // itself under a new id opens its own.
    struct Watch {
        std::mutex lock;
        int fd = -1;
        pid_t owner = 0;
        std::shared_ptr<const std::vector<MountEntry>> entries;
    };
    static Watch watch;
    // Held through the poll and the read, since the descriptor's position and event state are
    // shared by all threads.
    const std::lock_guard held(watch.lock);
    const pid_t self = ::getpid();
    if (watch.fd >= 0 && watch.owner == self && watch.entries) {
        pollfd probe{.fd = watch.fd, .events = POLLPRI, .revents = 0};
        const int ready = ::poll(&probe, 1, 0);
        // Only a clean "nothing happened" reuses the kept table; an event or a failed poll leads
        // to a new read. Polling before reading matters: a change during the read raises another
        // event for the next call.
        if (ready == 0) return watch.entries;
    }
    if (watch.fd >= 0 && watch.owner != self) {
        ::close(watch.fd);
        watch.fd = -1;
    }
    if (watch.fd < 0) {
        watch.fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        watch.owner = self;
    }
    std::string text;
    // The previous read left the position at the end, so it has to go back to the start.
    bool read = watch.fd >= 0 && ::lseek(watch.fd, 0, SEEK_SET) == 0;
    while (read) {
        char buffer[16384];
        const ssize_t n = ::read(watch.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero is the end of the table and a success; any other value here is an error, and
            // the partial text is not used.
            read = n == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!read) {
        // Not watched: nothing is kept, and the next call reads again.
        if (watch.fd >= 0) ::close(watch.fd);
        watch.fd = -1;
        watch.entries.reset();
        return std::make_shared<const std::vector<MountEntry>>(current());
    }
    // Stored as a new object rather than changed in place, so tables handed out earlier stay as
    // they were.
    watch.entries = std::make_shared<const std::vector<MountEntry>>(parse(text));
    return watch.entries;
}

// Types that are not listed count as local. Both "fuse" and "fuse.sshfs" do not, but "fuseblk"
// matches neither test and does.
bool MountTable::isLocalType(std::string_view fsType) {
    static const std::set<std::string_view> network = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "9p", "glusterfs", "lustre", "davfs"};
    if (fsType == "fuse" || fsType.starts_with("fuse.")) return false;
    return !network.contains(fsType);
}

bool MountTable::hasTrustedChangeTimes(std::string_view fsType) {
    static const std::set<std::string_view> trusted = {"ext2", "ext3", "ext4", "xfs",   "btrfs",
                                                      "f2fs", "zfs",  "tmpfs", "overlay"};
    // Names that are not listed, unknown ones included, answer false.
    return trusted.contains(fsType);
}

bool MountTable::hasTrustedChangeTimes(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    // The file system's number usually settles the matter without the mount table, which is needed
    // only for the number that two types share.
    switch (static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0xF2F52010:  // f2fs
        case 0x2FC12FC1:  // zfs
        case 0x794C7630:  // overlay
            return true;
        case 0x01021994: {
            // tmpfs and the kernel's devtmpfs share the number: the mount's
            // type name tells them apart.
            const auto mount = mountOf(fd, *latest());
            // The name "devtmpfs" is not on the list and gives false, as does a mount that is not
            // found.
            return mount && hasTrustedChangeTimes(mount->fsType);
        }
        default:
            return false;
    }
}

std::optional<MountEntry> MountTable::mountOf(int fd, const std::vector<MountEntry>& mounts) {
    if (const auto id = mountIDOf(fd, "", AT_EMPTY_PATH)) {
        for (const auto& m : mounts)
            if (m.mountID == *id) return m;
        // A known id that the table lacks is not looked up by device instead. The empty result
        // tells uuidOfFolderIn that its table may be out of date.
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    // Without mount ids the last mount of the device is the one on top.
    std::optional<MountEntry> found;
    for (const auto& m : mounts)
        if (m.device == static_cast<std::uint64_t>(st.st_dev)) found = m;
    return found;
}

// ---- VolumeSystem ----------------------------------------------------------

VolumeSources VolumeSources::real() { return VolumeSources{.mountinfo = realMountinfo, .diskUUIDs = realDiskUUIDs}; }

std::shared_ptr<const VolumeSystem> VolumeSystem::fromSources(VolumeSources sources) {
    // The functions below share ownership of this one snapshot, which lives as long as any copy of
    // them. The start-up disk test uses neither it nor the sources; it asks the running system.
    auto snapshot = std::make_shared<VolumeSnapshot>(std::move(sources));
    return std::make_shared<const VolumeSystem>(VolumeSystem{
        .uuidOfFolder = [snapshot](const std::string& folder) { return uuidOfFolderIn(*snapshot, folder); },
        .localMountPoints = [snapshot] { return localMountPointsIn(*snapshot); },
        .onStartupDisk = realOnStartupDisk,
        .refresh = [snapshot] { snapshot->refresh(); },
    });
}

std::shared_ptr<const VolumeSystem> VolumeSystem::real() {
    // One instance serves the whole process, so everyone who uses the real system shares its
    // snapshot and its refreshes.
    static const auto system = fromSources(VolumeSources::real());
    return system;
}

std::shared_ptr<const VolumeSystem> VolumeSystem::current() {
    std::lock_guard guard(systemLock());
    // Returns an owning copy, so the caller's system stays alive even if another is installed
    // meanwhile.
    return installedSystem();
}

void VolumeSystem::install(std::shared_ptr<const VolumeSystem> system) {
    {
        std::lock_guard guard(systemLock());
        // Null brings the real system back, so the installed pointer is not left empty.
        installedSystem() = system ? std::move(system) : real();
    }
    // Has to come after the guard's scope, because volumesChanged takes the system lock again
    // through VolumeSystem::current. It clears answers that came from the previous system.
    VolumeUUIDs::volumesChanged();
}

// ---- VolumeUUIDs -----------------------------------------------------------

std::string VolumeUUIDs::uuid(std::uint64_t device, const std::string& holder) {
    Cache& c = cache();
    {
        std::lock_guard guard(c.lock);
        if (auto it = c.byDevice.find(device); it != c.byDevice.end()) return it->second;
    }
    // The lookup runs outside the lock; two threads that miss together
    // store the same answer.
    const auto system = VolumeSystem::current();
    // A path that cannot be resolved is tried as given.
    const std::string resolved = CanonicalPath::real(holder).value_or(holder);
    std::string found = system->uuidOfFolder(resolved);
    // An empty answer is not kept, so a later call asks again and can find a UUID that has
    // appeared since.
    if (!found.empty()) {
        std::lock_guard guard(c.lock);
        c.byDevice[device] = found;
    }
    return found;
}

std::optional<std::uint64_t> VolumeUUIDs::device(const std::string& uuid) {
    Cache& c = cache();
    std::optional<std::unordered_map<std::string, std::uint64_t>> map;
    {
        std::lock_guard guard(c.lock);
        // Copied out, so the search below needs no lock.
        map = c.byUUID;
    }
    if (!map) {
        map = buildReverseMap(*VolumeSystem::current());
        std::lock_guard guard(c.lock);
        // The map is kept as a whole, so a UUID missing from it stays unknown until volumesChanged
        // drops the map.
        c.byUUID = map;
    }
    if (auto it = map->find(uuid); it != map->end()) return it->second;
    return std::nullopt;
}

void VolumeUUIDs::volumesChanged() {
    // The system is refreshed before the cache is cleared; the other way round, a lookup in
    // between could fill the cache again from the old snapshot. A system may come without a
    // refresh function, hence the test.
    if (const auto system = VolumeSystem::current(); system->refresh) system->refresh();
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    c.byDevice.clear();
    c.byUUID.reset();
}

// ---- VolumeIdentity --------------------------------------------------------

std::string VolumeIdentity::uuid(std::uint64_t device, const std::string& holder) {
    return VolumeUUIDs::uuid(device, holder);
}

void VolumeIdentity::volumesChanged() { VolumeUUIDs::volumesChanged(); }

// UUIDs decide when both are known, even against the device numbers: devices 2049 and 2065 with
// equal UUIDs are the same volume. If either UUID is absent or empty, the numbers are compared,
// and a missing number gives false.
bool VolumeIdentity::same(std::optional<std::uint64_t> d, const std::optional<std::string>& v,
                          std::optional<std::uint64_t> e, const std::optional<std::string>& w) {
    if (v && w && !v->empty() && !w->empty()) return *v == *w;
    return d && e && *d == *e;
}

// No value means that the UUIDs cannot tell, which callers must keep apart from false, a known
// difference.
std::optional<bool> VolumeIdentity::byUUID(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b || a->empty() || b->empty()) return std::nullopt;
    return *a == *b;
}

}  // namespace tarnu
