#include "core/foundation/volumes.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

// Installs a volume system for one test and puts the real one back.
struct InstalledVolumes {
    explicit InstalledVolumes(VolumeSystem system) {
        VolumeSystem::install(std::make_shared<const VolumeSystem>(std::move(system)));
    }
    ~InstalledVolumes() { VolumeSystem::install(nullptr); }
};

std::uint64_t deviceOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return static_cast<std::uint64_t>(st.st_dev);
}

TEST(MountTable, ParsesMountinfoLines) {
    const std::string text =
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "61 28 0:41 / /mnt/with\\040space rw shared:5 master:2 - tmpfs tmpfs rw\n"
        "garbage line\n"
        "70 28 259:3 /sub /data rw - btrfs /dev/nvme0n1p3 rw,subvol=/sub\n"
        "71 28 0:50 / /nofields rw -\n";
    const auto entries = MountTable::parse(text);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (MountEntry{28, makedev(254, 0), "/", "ext4", "/dev/vda"}));
    EXPECT_EQ(entries[1].mountPoint, "/mnt/with space");
    EXPECT_EQ(entries[1].fsType, "tmpfs");
    EXPECT_EQ(entries[2].device, static_cast<std::uint64_t>(makedev(259, 3)));
    EXPECT_EQ(entries[2].source, "/dev/nvme0n1p3");
}

TEST(MountTable, KeepsLargeDeviceNumbersWhole) {
    // A minor number above 20 bits does not fit in a 32-bit device number.
    const auto entries = MountTable::parse("5 1 8:1048577 / /big rw - ext4 /dev/x rw\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(major(entries[0].device), 8u);
    EXPECT_EQ(minor(entries[0].device), 1048577u);
    EXPECT_GT(entries[0].device, 0xFFFFFFFFull);
}

TEST(MountTable, FileSystemTypes) {
    struct Case {
        const char* type;
        bool local;
        bool trusted;
    };
    for (const Case& c : {Case{"ext4", true, true}, Case{"xfs", true, true}, Case{"btrfs", true, true},
                          Case{"tmpfs", true, true}, Case{"overlay", true, true}, Case{"vfat", true, false},
                          Case{"nfs4", false, false}, Case{"cifs", false, false}, Case{"fuse.sshfs", false, false},
                          Case{"fuse", false, false}, Case{"fuse.anything", false, false},
                          Case{"fuse.", false, false}, Case{"fusectl", true, false}}) {
        EXPECT_EQ(MountTable::isLocalType(c.type), c.local) << c.type;
        EXPECT_EQ(MountTable::hasTrustedChangeTimes(c.type), c.trusted) << c.type;
    }
}

TEST(MountTable, FindsTheMountOfADescriptor) {
    const auto mounts = MountTable::current();
    ASSERT_FALSE(mounts.empty());
    for (const std::string place : {"/", "/proc"}) {
        // Inside a chroot the root folder need not be a mount of its own.
        const bool listed = std::any_of(mounts.begin(), mounts.end(),
                                        [&](const MountEntry& m) { return m.mountPoint == place; });
        if (!listed) GTEST_SKIP() << place << " is not a mount point here";
        const int fd = ::open(place.c_str(), O_PATH | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto mount = MountTable::mountOf(fd, mounts);
        ::close(fd);
        ASSERT_TRUE(mount) << place;
        EXPECT_EQ(mount->mountPoint, place);
    }
}

// The type number of a descriptor's file system trusts the same file
// systems as the type name its mount has in the mount table, on every
// mount of this machine that can be opened.
TEST(MountTable, TrustedChangeTimesOfADescriptorAsOfItsMount) {
    const auto mounts = MountTable::current();
    ASSERT_FALSE(mounts.empty());
    int compared = 0;
    for (const MountEntry& m : mounts) {
        const int fd = ::open(m.mountPoint.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) continue;
        const auto mount = MountTable::mountOf(fd, mounts);
        if (mount) {
            EXPECT_EQ(MountTable::hasTrustedChangeTimes(fd), MountTable::hasTrustedChangeTimes(mount->fsType))
                << m.mountPoint << " " << mount->fsType;
            ++compared;
        }
        ::close(fd);
    }
    EXPECT_GT(compared, 0);
    EXPECT_FALSE(MountTable::hasTrustedChangeTimes(-1));
}

// The kept table serves while nothing is mounted, and is read again after a
// mount; a forked process keeps no table of its parent's. The mount is made
// in a child of its own mount namespace.
TEST(MountTable, LatestFollowsMounts) {
    const auto before = MountTable::latest();
    EXPECT_EQ(MountTable::latest(), before);
    EXPECT_EQ(*before, MountTable::current());
    const testing::TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(2);
        const auto first = MountTable::latest();
        if (MountTable::latest() != first) ::_exit(3);
        if (::mount("tarnu-test", dir.path().c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(2);
        const auto after = MountTable::latest();
        const bool seen = std::any_of(after->begin(), after->end(), [&](const MountEntry& m) {
            return m.mountPoint == std::filesystem::canonical(dir.path()).string() && m.fsType == "tmpfs";
        });
        ::_exit(after != first && seen ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(VolumeSystem, RealStartupDiskIsTheRootMount) {
    const auto real = VolumeSystem::real();
    for (const auto& [place, expected] : std::map<std::string, bool>{{"/", true}, {"/proc", false}}) {
        const int fd = ::open(place.c_str(), O_PATH | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(real->onStartupDisk(fd), expected) << place;
        ::close(fd);
    }
    // tmpfs has no volume UUID.
    EXPECT_EQ(real->uuidOfFolder("/dev/shm"), "");
}

TEST(VolumeSystem, ReadsTheMountTableAndDiskNamesOncePerRefresh) {
    // The real lookups over counted sources: the real mount table (so that
    // mount ids match), and a made-up UUID for the device of every mount.
    const std::string mountinfo = [] {
        std::ifstream in("/proc/self/mountinfo");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    const auto mounts = MountTable::parse(mountinfo);
    if (mounts.size() < 2) GTEST_SKIP() << "too few mounts here";
    std::vector<DiskUUID> disks;
    for (const auto& m : mounts) disks.push_back({m.device, "UUID-" + std::to_string(m.device)});
    auto mountReads = std::make_shared<std::atomic<int>>(0);
    auto diskScans = std::make_shared<std::atomic<int>>(0);
    const auto system = VolumeSystem::fromSources({
        .mountinfo = [mountinfo, mountReads] { ++*mountReads; return mountinfo; },
        .diskUUIDs = [disks, diskScans] { ++*diskScans; return disks; },
    });
    InstalledVolumes installed(*system);

    // One reverse map over every mount, then lookups of single folders.
    (void)VolumeUUIDs::device("UUID-none");
    for (const auto& m : mounts) (void)system->uuidOfFolder(m.mountPoint);
    EXPECT_EQ(system->localMountPoints().size(), mounts.size());
    EXPECT_EQ(*mountReads, 1);
    EXPECT_LE(*diskScans, 1);

    // A mount that is neither tmpfs nor overlay has the UUID of its device.
    for (const auto& m : mounts) {
        if (m.fsType == "tmpfs" || m.fsType == "overlay") continue;
        const int fd = ::open(m.mountPoint.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) continue;
        const auto holder = MountTable::mountOf(fd, mounts);
        ::close(fd);
        if (!holder || holder->mountID != m.mountID) continue;  // covered by a later mount
        EXPECT_EQ(system->uuidOfFolder(m.mountPoint), "UUID-" + std::to_string(m.device)) << m.mountPoint;
    }

    VolumeUUIDs::volumesChanged();
    (void)VolumeUUIDs::device("UUID-none");
    EXPECT_EQ(*mountReads, 2);
    EXPECT_LE(*diskScans, 2);
}

TEST(VolumeUUIDs, CachesFoundUUIDsAndRetriesMisses) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    std::map<std::string, std::string> answers{{(dir / "real").string(), "AAAA"}};
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto asked = std::make_shared<std::vector<std::string>>();
    InstalledVolumes installed(VolumeSystem{
        .uuidOfFolder =
            [&answers, calls, asked](const std::string& folder) {
                ++*calls;
                asked->push_back(folder);
                auto it = answers.find(folder);
                return it == answers.end() ? std::string() : it->second;
            },
        .localMountPoints = [] { return std::vector<std::string>{}; },
        .onStartupDisk = [](int) { return true; },
    });

    // The holder is asked with its links resolved.
    EXPECT_EQ(VolumeIdentity::uuid(7, (dir / "link").string()), "AAAA");
    EXPECT_EQ(asked->back(), (dir / "real").string());
    EXPECT_EQ(VolumeIdentity::uuid(7, "/anything"), "AAAA");
    EXPECT_EQ(*calls, 1);

    // An empty answer is not kept: the next lookup asks again.
    EXPECT_EQ(VolumeIdentity::uuid(8, "/nowhere"), "");
    EXPECT_EQ(VolumeIdentity::uuid(8, "/nowhere"), "");
    EXPECT_EQ(*calls, 3);

    VolumeIdentity::volumesChanged();
    answers[(dir / "real").string()] = "BBBB";
    EXPECT_EQ(VolumeIdentity::uuid(7, (dir / "real").string()), "BBBB");
}

TEST(VolumeUUIDs, ReverseMapKeepsOnlyUUIDsOfOneDevice) {
    // Real mount points on distinct devices; the UUIDs are made up.
    const std::map<std::string, std::string> uuids{
        {"/", "ROOT"}, {"/proc", "SHARED"}, {"/sys", "SHARED"}, {"/dev", ""}, {"/missing-mount-point", "GHOST"}};
    auto enumerations = std::make_shared<std::atomic<int>>(0);
    InstalledVolumes installed(VolumeSystem{
        .uuidOfFolder = [uuids](const std::string& folder) { return uuids.at(folder); },
        .localMountPoints =
            [enumerations] {
                ++*enumerations;
                return std::vector<std::string>{"/", "/proc", "/sys", "/dev", "/missing-mount-point"};
            },
        .onStartupDisk = [](int) { return true; },
    });
    ASSERT_NE(deviceOf("/proc"), deviceOf("/sys"));

    EXPECT_EQ(VolumeUUIDs::device("ROOT"), deviceOf("/"));
    EXPECT_EQ(VolumeUUIDs::device("SHARED"), std::nullopt);
    EXPECT_EQ(VolumeUUIDs::device("GHOST"), std::nullopt);
    EXPECT_EQ(VolumeUUIDs::device(""), std::nullopt);
    EXPECT_EQ(*enumerations, 1);
    VolumeIdentity::volumesChanged();
    EXPECT_EQ(VolumeUUIDs::device("ROOT"), deviceOf("/"));
    EXPECT_EQ(*enumerations, 2);
}

TEST(VolumeIdentity, SameAndByUUID) {
    using D = std::optional<std::uint64_t>;
    using V = std::optional<std::string>;
    struct Case {
        D d;
        V v;
        D e;
        V w;
        bool same;
    };
    for (const Case& c : {
             Case{1, "U", 2, "U", true},        // volumes decide
             Case{1, "U", 1, "W", false},       // even when devices agree
             Case{1, "", 1, "U", true},         // an empty volume: devices decide
             Case{1, std::nullopt, 2, "U", false},
             Case{std::nullopt, "", std::nullopt, "", false},
             Case{3, std::nullopt, 3, std::nullopt, true},
         })
        EXPECT_EQ(VolumeIdentity::same(c.d, c.v, c.e, c.w), c.same);

    EXPECT_EQ(VolumeIdentity::byUUID("A", "A"), true);
    EXPECT_EQ(VolumeIdentity::byUUID("A", "B"), false);
    EXPECT_EQ(VolumeIdentity::byUUID("", "B"), std::nullopt);
    EXPECT_EQ(VolumeIdentity::byUUID(std::nullopt, "B"), std::nullopt);
}

}  // namespace
}  // namespace tarnu
