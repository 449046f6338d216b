/*
 * Checks file identities and the move log, partly on real files and partly on hand-built values. A
 * fake volume system replaces the real lookup, so volume names are predictable and the folders
 * asked about can be inspected. Tables of cases pin down the three comparison rules and the result
 * of the target search with and without a required version. The last tests use the locked log,
 * first with a probe that calls back into it and then through the shared instance on disk.
 */
#include "core/foundation/shown_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/foundation/volumes.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using ID = ShownFile::ID;
using Content = ShownFile::ID::Content;

// A volume system whose every folder lies on volume "VOL-A", recording the
// holders it was asked about.
struct FakeVolumes {
    // Shared with the installed callbacks, which hold their own reference and so never depend on
    // this object's address.
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    // The map plays two parts: its keys are the local mount points, and its values name their
    // volumes. Left empty, there are no mount points, so a stored volume cannot be turned into a
    // device.
    explicit FakeVolumes(std::map<std::string, std::string> mountUUIDs = {}) {
        auto log = asked;
        VolumeSystem::install(std::make_shared<const VolumeSystem>(VolumeSystem{
            .uuidOfFolder =
                [log, mountUUIDs](const std::string& folder) {
                    log->push_back(folder);
                    if (auto it = mountUUIDs.find(folder); it != mountUUIDs.end()) return it->second;
                    return std::string("VOL-A");
                },
            .localMountPoints =
                [mountUUIDs] {
                    std::vector<std::string> out;
                    for (const auto& [point, uuid] : mountUUIDs) out.push_back(point);
                    return out;
                },
            .onStartupDisk = [](int) { return true; },
        }));
    }
    // The installed system is not tied to this object's lifetime, so it is replaced here, also
    // when a failed ASSERT leaves the test early.
    ~FakeVolumes() { VolumeSystem::install(nullptr); }
};

struct stat statusOf(const std::filesystem::path& p) {
    // Uses lstat, as `ID::of` does, so for a link both describe the link itself.
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st;
}

TEST(ShownFileID, OfAFileAFolderALinkAndNothing) {
    FakeVolumes volumes;
    testing::TempDir dir;
    const auto file = dir.write("a.txt", "hello");
    std::filesystem::create_directory(dir / "sub");
    // The relative target "a.txt" has five characters, and a link's size is the length of its
    // target text. The file's "hello" is five bytes too, so only the inode check below tells the
    // link from the file.
    std::filesystem::create_symlink("a.txt", dir / "link");

    const auto fileID = ID::of(file.string());
    ASSERT_TRUE(fileID);
    const auto st = statusOf(file);
    EXPECT_EQ(fileID->device, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(fileID->inode, st.st_ino);
    EXPECT_EQ(fileID->content, (Content{5, st.st_mtim.tv_sec, st.st_mtim.tv_nsec}));
    EXPECT_EQ(fileID->volume, "VOL-A");
    // The fake receives the resolved path, so the expectation has to be made canonical as well;
    // the temporary folder may itself be reached through a link.
    EXPECT_EQ(volumes.asked->back(), std::filesystem::canonical(dir.path()).string());

    // All paths in this test share one device. The fake has to be asked afresh for the next path,
    // or `asked->back()` would still show the previous folder.
    VolumeIdentity::volumesChanged();
    const auto folderID = ID::of((dir / "sub").string());
    ASSERT_TRUE(folderID);
    EXPECT_FALSE(folderID->content);
    EXPECT_EQ(volumes.asked->back(), std::filesystem::canonical(dir / "sub").string());

    // A link names itself: its own inode and size, its folder as holder.
    VolumeIdentity::volumesChanged();
    const auto linkID = ID::of((dir / "link").string());
    ASSERT_TRUE(linkID);
    EXPECT_EQ(linkID->inode, statusOf(dir / "link").st_ino);
    EXPECT_NE(linkID->inode, fileID->inode);
    EXPECT_EQ(linkID->content->size, 5);  // "a.txt"
    EXPECT_EQ(volumes.asked->back(), std::filesystem::canonical(dir.path()).string());

    EXPECT_FALSE(ID::of((dir / "missing").string()));
    EXPECT_FALSE(ShownFile::of((dir / "missing").string()).id);
    // Identity equality ignores the volume, so this compares device, inode and content stamp.
    EXPECT_EQ(ShownFile::of(file.string()).id, fileID);
}

TEST(ShownFileID, OfWithoutAVolumeGivesTheEmptyText) {
    VolumeSystem::install(std::make_shared<const VolumeSystem>(VolumeSystem{
        .uuidOfFolder = [](const std::string&) { return std::string(); },
        .localMountPoints = [] { return std::vector<std::string>{}; },
        .onStartupDisk = [](int) { return true; },
    }));
    testing::TempDir dir;
    const auto id = ID::of(dir.write("f", "x").string());
    // Done before the ASSERT, which returns from the test on failure and would otherwise leave the
    // fake installed.
    VolumeSystem::install(nullptr);
    ASSERT_TRUE(id);
    // Empty, not absent: a lookup that found nothing is recorded as such, and comparisons then
    // fall back to the device.
    EXPECT_EQ(id->volume, "");
}

TEST(ShownFileID, SameFileMatchesAndSameVersion) {
    // The two stamps share their size and differ only in seconds, 100 against 200, like a file
    // rewritten with the same length.
    const Content c1{10, 100, 1}, c2{10, 200, 1};
    struct Case {
        const char* what;
        ID a, b;
        bool sameFile, matches;
    };
    // Apart from the first row all inodes are equal, so the rows walk through the fallbacks.
    // Without a volume on one side, the same device makes the same file even with another stamp,
    // which then fails `matches`. On another device an equal stamp is enough, but two missing
    // stamps are not. With two non-empty volumes the device no longer counts, and with one empty
    // volume it decides again.
    const std::vector<Case> cases = {
        {"other inode", {1, 5, c1, "U"}, {1, 6, c1, "U"}, false, false},
        {"no volume, same device", {1, 5, c1, std::nullopt}, {1, 5, c2, "U"}, true, false},
        {"no volume, other device, same stamp", {1, 5, c1, std::nullopt}, {2, 5, c1, "U"}, true, true},
        {"no volume, other device, other stamp", {1, 5, c1, std::nullopt}, {2, 5, c2, "U"}, false, false},
        {"no volume, other device, no stamp", {1, 5, std::nullopt, std::nullopt}, {2, 5, std::nullopt, "U"}, false,
         false},
        {"other volumes, same device", {1, 5, c1, "U"}, {1, 5, c1, "W"}, false, false},
        {"same volume, other device", {1, 5, c1, "U"}, {2, 5, c1, "U"}, true, true},
        {"one volume empty, devices decide", {1, 5, c1, ""}, {1, 5, c1, "U"}, true, true},
        {"one volume empty, other device", {1, 5, c1, ""}, {2, 5, c1, "U"}, false, false},
        {"one content absent matches", {1, 5, std::nullopt, "U"}, {1, 5, c1, "U"}, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.sameFile(c.b), c.sameFile) << c.what;
        // Swapped operands must give the same answer, whichever side lacks the volume.
        EXPECT_EQ(c.b.sameFile(c.a), c.sameFile) << c.what;
        EXPECT_EQ(c.a.matches(c.b), c.matches) << c.what;
    }

    const ID folder{1, 5, std::nullopt, "U"};
    EXPECT_TRUE(ID::sameVersion(std::nullopt, std::nullopt));
    EXPECT_FALSE(ID::sameVersion(std::nullopt, folder));
    EXPECT_FALSE(ID::sameVersion(folder, std::nullopt));
    EXPECT_TRUE(ID::sameVersion(folder, folder));
    // Device 9 against 1 makes no difference here, since both carry volume "U".
    EXPECT_TRUE(ID::sameVersion(ID{1, 5, c1, "U"}, ID{9, 5, c1, "U"}));
    EXPECT_FALSE(ID::sameVersion(ID{1, 5, c1, "U"}, ID{1, 5, c2, "U"}));
    // `matches` would accept this pair because one stamp is unknown; `sameVersion` does not.
    EXPECT_FALSE(ID::sameVersion(folder, ID{1, 5, c1, "U"}));
}

TEST(ShownFileID, EqualityAndHashIgnoreTheVolume) {
    const ID a{1, 5, Content{1, 2, 3}, "U"};
    const ID b{1, 5, Content{1, 2, 3}, std::nullopt};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ID>{}(a), std::hash<ID>{}(b));
    EXPECT_NE(a, (ID{1, 5, std::nullopt, "U"}));
    // Unequal values may share a hash in general, but the function is deterministic, so this fixed
    // pair gives the same result on every run of a given build.
    EXPECT_NE(std::hash<ID>{}(a), std::hash<ID>{}(ID{1, 5, std::nullopt, "U"}));
    EXPECT_NE(a, (ID{2, 5, Content{1, 2, 3}, "U"}));
}

TEST(ShownFileID, StampAndLegacyForms) {
    const ID known{42, 5, Content{1, 2, 3}, "U"};
    EXPECT_EQ(known.stampForm().device, 0u);
    EXPECT_EQ(known.stampForm().volume, "U");
    const ID empty{42, 5, Content{1, 2, 3}, ""};
    // With no usable volume, the device is the only thing left to tell file systems apart, so it
    // is kept and the empty text is dropped.
    EXPECT_EQ(empty.stampForm().device, 42u);
    EXPECT_FALSE(empty.stampForm().volume);
    EXPECT_FALSE(known.legacyForm().volume);
    EXPECT_EQ(known.legacyForm().device, 42u);
}

TEST(ShownFileID, JsonForm) {
    // Equals 2^32 + 3 = 4294967299; cut to 32 bits it would become 3.
    const std::uint64_t bigDevice = 0x1'0000'0003ull;  // wider than 32 bits
    EXPECT_EQ(ID(bigDevice, 5, Content{10, 1700000000, 999}, "U-1").toJson().dump(),
              R"({"device":4294967299,"inode":5,"content":{"size":10,"sec":1700000000,"nsec":999},"volume":"U-1"})");
    EXPECT_EQ(ID(1, 2, std::nullopt, std::nullopt).toJson().dump(), R"({"device":1,"inode":2})");
    EXPECT_EQ(ID(1, 2, std::nullopt, "").toJson().dump(), R"({"device":1,"inode":2,"volume":""})");

    // The keys are shuffled at both levels and one is unknown, so decoding has to go by name and
    // not by position.
    const auto decoded = ID::fromJson(nlohmann::json::parse(
        R"({"extra":true,"volume":"","inode":2,"device":4294967299,"content":{"nsec":3,"sec":2,"size":1}})"));
    EXPECT_EQ(decoded, ID(bigDevice, 2, Content{1, 2, 3}, ""));
    // Checked separately, because the equality above would also hold with a different volume.
    EXPECT_EQ(decoded.volume, "");
    EXPECT_FALSE(ID::fromJson(nlohmann::json::parse(R"({"device":1,"inode":2})")).volume);

    // In turn: a missing inode, a missing device, a stamp without nsec, a device given as text, a
    // negative device, an array in place of the object, and a volume that is a number. They raise
    // different exception types, so the check names their common base.
    for (const char* bad : {R"({"inode":2})", R"({"device":1})", R"({"device":1,"inode":2,"content":{"size":1,"sec":2}})",
                            R"({"device":"1","inode":2})", R"({"device":-1,"inode":2})", R"([1,2])",
                            R"({"device":1,"inode":2,"volume":5})"}) {
        EXPECT_THROW(ID::fromJson(nlohmann::json::parse(bad)), nlohmann::json::exception) << bad;
    }
}

TEST(ShownFileID, DecodingTakesThePresentDeviceOfTheVolume) {
    // "/" holds volume ONE; "/proc" and "/sys" share volume TWO.
    FakeVolumes volumes({{"/", "ONE"}, {"/proc", "TWO"}, {"/sys", "TWO"}});
    struct stat root {};
    ASSERT_EQ(::lstat("/", &root), 0);
    const auto decode = [](const char* text) { return ID::fromJson(nlohmann::json::parse(text)); };
    // The stored 0 is replaced, since "/" is the only mount point with volume ONE.
    EXPECT_EQ(decode(R"({"device":0,"inode":2,"volume":"ONE"})").device, static_cast<std::uint64_t>(root.st_dev));
    // Two mount points with different devices share this volume, so there is no single answer and
    // the stored 0 stays.
    EXPECT_EQ(decode(R"({"device":0,"inode":2,"volume":"TWO"})").device, 0u);
    EXPECT_EQ(decode(R"({"device":0,"inode":2,"volume":"UNKNOWN"})").device, 0u);
    // An empty volume is not looked up, so the stored device survives.
    EXPECT_EQ(decode(R"({"device":7,"inode":2,"volume":""})").device, 7u);
    // A stored form comes back as the identity it was made from.
    const ID id{static_cast<std::uint64_t>(root.st_dev), 2, Content{1, 2, 3}, "ONE"};
    // `stampForm` sets the device to 0 and decoding fills it in again from volume ONE; as equality
    // includes the device, this fails if either step is skipped.
    EXPECT_EQ(ID::fromJson(id.stampForm().toJson()), id);
}

// ---- MovedPaths --------------------------------------------------------------

TEST(MovedPaths, RecordAndCurrent) {
    MovedPaths paths;
    // A move onto itself is ignored; recorded, it would be a hop from A to A that leads nowhere.
    paths.record({"A", "A"});
    EXPECT_TRUE(paths.next.empty());
    EXPECT_TRUE(paths.order.empty());

    paths.record({"A", "B"});
    paths.record({"B", "C"});
    EXPECT_EQ(paths.current("A"), "C");
    // Hops are stored as reported, not merged: A still points to B, and the walk finds C.
    EXPECT_EQ(paths.order, (std::vector<std::string>{"A", "B"}));

    MovedPaths back;
    back.record({"A", "B"});
    // For a moment both hops exist, A to B and B to A. The file now rests at A, so the hop out of
    // A is dropped and only B to A remains.
    back.record({"B", "A"});
    EXPECT_EQ(back.next, (std::unordered_map<std::string, std::string>{{"B", "A"}}));
    EXPECT_EQ(back.order, (std::vector<std::string>{"B"}));
    EXPECT_EQ(back.current("B"), "A");
    EXPECT_EQ(back.current("Z"), "Z");
}

TEST(MovedPaths, KeepsAtMost256Sources) {
    MovedPaths paths;
    // The last pass, with i = 256, brings the count to 257, so the oldest source, src0, is dropped
    // and later reads as never moved.
    for (int i = 0; i < 257; ++i) paths.record({"src" + std::to_string(i), "dst" + std::to_string(i)});
    EXPECT_EQ(paths.order.size(), 256u);
    EXPECT_EQ(paths.next.size(), 256u);
    EXPECT_EQ(paths.order.front(), "src1");
    EXPECT_FALSE(paths.next.contains("src0"));
    EXPECT_EQ(paths.current("src0"), "src0");
}

TEST(MovedPaths, ChainWalkStopsAfter32Steps) {
    MovedPaths paths;
    // The chain p0 -> p1 -> ... -> p40.
    for (int i = 1; i <= 40; ++i) paths.record({"p" + std::to_string(i - 1), "p" + std::to_string(i)});
    // The walk ends after 32 hops, at p32, although p32 has a further hop. From p10 only 30 hops
    // are needed, so the end of the chain is reached.
    EXPECT_EQ(paths.current("p0"), "p32");
    EXPECT_EQ(paths.current("p10"), "p40");
}

TEST(MovedPaths, Target) {
    const Content v1{5, 100, 0}, v2{5, 200, 0};
    const ID fileAtShow{1, 10, v1, "U"};
    const ID folderAtShow{1, 11, std::nullopt, "U"};
    MovedPaths moved;
    moved.record({"A", "B"});
    using Target = MovedPaths::Target;
    struct Case {
        const char* what;
        std::optional<ID> shown;
        std::map<std::string, ID> disk;  // what fileID finds
        std::map<std::string, FilePresence> presence;
        Target withoutVersion, withVersion;
    };
    // Each row is a file shown at A while the log says that A moved to B. Inode 99 in "still where
    // shown" is another file at B, so A has to win. A rewritten file keeps inode 10 but has stamp
    // v2, which rules it out in both modes. With a version required, the answer is never `gone`: a
    // missing file and a missing identity both give `changed`.
    const std::vector<Case> cases = {
        {"moved unchanged", fileAtShow, {{"B", fileAtShow}}, {}, Target::act("B"), Target::act("B")},
        {"moved and rewritten", fileAtShow, {{"B", ID{1, 10, v2, "U"}}}, {}, Target::changed(), Target::changed()},
        {"folder moved", folderAtShow, {{"B", folderAtShow}}, {}, Target::act("B"), Target::act("B")},
        {"still where shown", fileAtShow, {{"A", fileAtShow}, {"B", ID{1, 99, v1, "U"}}}, {}, Target::act("A"),
         Target::act("A")},
        {"nothing anywhere, gone", fileAtShow, {}, {{"B", FilePresence::gone}}, Target::gone("B"), Target::changed()},
        {"nothing anywhere, unknown", fileAtShow, {}, {{"B", FilePresence::unknown}}, Target::changed(),
         Target::changed()},
        {"no identity", std::nullopt, {}, {{"B", FilePresence::present}}, Target::act("B"), Target::changed()},
        {"no identity, gone", std::nullopt, {}, {{"B", FilePresence::gone}}, Target::gone("B"), Target::changed()},
    };
    for (const auto& c : cases) {
        const auto fileID = [&](const std::string& url) -> std::optional<ID> {
            auto it = c.disk.find(url);
            if (it == c.disk.end()) return std::nullopt;
            return it->second;
        };
        // Locations a row does not mention count as present, so a `gone` result needs an explicit
        // entry.
        const auto presence = [&](const std::string& url) -> FilePresence {
            auto it = c.presence.find(url);
            return it == c.presence.end() ? FilePresence(FilePresence::present) : it->second;
        };
        const ShownFile shown{"A", c.shown};
        EXPECT_EQ(moved.target(shown, false, fileID, presence), c.withoutVersion) << c.what;
        EXPECT_EQ(moved.target(shown, true, fileID, presence), c.withVersion) << c.what;
    }
}

TEST(MovedPathsLog, ProbesRunOutsideTheLock) {
    // A probe that records a move would deadlock if the probe ran under the
    // log's lock.
    MovedPathsLog* self = nullptr;
    // The probe needs the log it belongs to, which does not exist yet while its arguments are
    // built. It therefore reaches the log through `self`, which is set before the first call to
    // `target`.
    MovedPathsLog log(
        [&self](const std::string& url) -> std::optional<ID> {
            self->record({"X", "Y"});
            if (url == "B") return ID{1, 10, Content{1, 1, 1}, "U"};
            return std::nullopt;
        },
        [](const std::string&) { return FilePresence::present; });
    self = &log;
    log.record({"A", "B"});
    EXPECT_EQ(log.current("A"), "B");
    EXPECT_EQ(log.target(ShownFile{"A", ID{1, 10, Content{1, 1, 1}, "U"}}, false), MovedPaths::Target::act("B"));
    // The probe's move went into the log itself, while the search above kept working on its
    // earlier copy.
    EXPECT_EQ(log.current("X"), "Y");
}

TEST(MovedPathsLog, SharedLogFindsAMovedFile) {
    FakeVolumes volumes;
    testing::TempDir dir;
    const auto a = dir.write("a", "content");
    // The identity has to be taken before the rename, while the file is still at this path.
    const auto shown = ShownFile::of(a.string());
    const auto b = dir / "b";
    std::filesystem::rename(a, b);
    auto& log = MovedPathsLog::shared();
    log.record({a.string(), b.string()});
    // A rename keeps the inode, size and modification time, so even the check for the same version
    // finds the file at its new place.
    EXPECT_EQ(log.target(shown, true), MovedPaths::Target::act(b.string()));
    std::filesystem::remove(b);
    // Now neither location yields an identity, and the presence probe confirms that the current
    // one is empty.
    EXPECT_EQ(log.target(shown, false), MovedPaths::Target::gone(b.string()));
}

}  // namespace
}  // namespace tarnu
