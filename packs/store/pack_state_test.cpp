/*
 * Pins how pack state is read from and written to packs.v1.json, by running PackState on real
 * files in temporary folders. The read tests put chosen bytes on disk, call readState and compare
 * the records returned with the log lines, the bytes left in place and the copies set aside. The
 * write tests go the other way, through writeState, and mostly read the result back. Publisher
 * hooks that last for one scope play a full disk or a second process, so the failure paths run the
 * same way each time. A log capture has to exist before the call whose lines it is to hold.
 */
#include "packs/store/pack_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/base/aside_files.h"
#include "core/base/private_files.h"
#include "packs/format/pack_error.h"
#include "packs/store/store_test_support.h"
#include "platform/log.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using store_test::key;
using store_test::readText;
using testing::TempDir;

// Filters by the prefix that the tests also hand to AsideFiles::digestName, so a name returned
// here can be compared directly with the name expected for given bytes.
std::vector<std::string> asideNames(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const auto& name : testing::namesIn(root))
        if (name.starts_with("packs.v1.json.bad-")) out.push_back(name);
    return out;
}

// Keeps the order of the entries, so comparing the result with a list pins the number of log lines
// as well as their text.
std::vector<std::string> messages(const log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& entry : capture.entries()) out.push_back(entry.message);
    return out;
}

// Version digests: 64 lower-case hexadecimal digits.
std::string digestOf(char c) { return std::string(PackState::digestLength, c); }
// Each is one digit repeated, so a failed comparison shows which field a value came from. They
// have to stand before the record text below, which is built from d1 at start-up: such constants
// are initialised in the order they are defined.
const std::string d1 = digestOf('1'), d2 = digestOf('2'), d3 = digestOf('3'), d9 = digestOf('9');

// A readable record with just the six members that are written when no optional is set. It is text
// without a trailing comma, to be spliced into a "packs" array.
const std::string sound = R"({"key":{"catalog":"public","pack":"a.b"},"digest":")" + d1 +
                          R"(","version":"1.0.0","enabled":true,"requiredGeneration":1,"revoked":[]})";

// A file refused as a whole gives no records and one log line, and leaves its place under a name
// made from its bytes. The last row is the counterpart: a readable file is neither logged nor
// moved.
TEST(PackStateRead, WholeFileRefusalsMoveItAside) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string log;  // the whole log line; empty: nothing logged, nothing moved
        std::size_t records;
    };
    // The "version 2" row carries a sound record, so its count of 0 comes from the version alone.
    // In "too deep" the 40 brackets sit inside the outer object and the packs array, 42 levels in
    // all, past the limit of 32.
    const std::vector<Case> cases{
        {"empty", "", "packs.v1.json not a pack state; moved aside", 0},
        {"array", "[]", "packs.v1.json not a pack state; moved aside", 0},
        {"string", R"("x")", "packs.v1.json not a pack state; moved aside", 0},
        {"no version", R"({"packs":[]})", "packs.v1.json not a pack state; moved aside", 0},
        {"packs not an array", R"({"version":1,"packs":{}})", "packs.v1.json not a pack state; moved aside", 0},
        {"version 2", R"({"version":2,"packs":[)" + sound + "]}", "packs.v1.json version 2, not 1; moved aside", 0},
        {"too deep", R"({"version":1,"packs":[)" + std::string(40, '[') + std::string(40, ']') + "]}",
         "packs.v1.json unreadable: nested deeper than 32; moved aside", 0},
        {"sound", R"({"version":1,"packs":[)" + sound + "]}", "", 1},
    };
    for (const auto& c : cases) {
        // A fresh folder for each row, or the single copy expected below could be one left by an
        // earlier row.
        TempDir dir;
        dir.write("packs.v1.json", c.bytes);
        log::Capture capture;
        const auto records = PackState::readState(dir / "packs.v1.json");
        EXPECT_EQ(records.size(), c.records) << c.name;
        if (c.log.empty()) {
            EXPECT_TRUE(capture.entries().empty()) << c.name;
            EXPECT_TRUE(asideNames(dir.path()).empty()) << c.name;
            continue;
        }
        EXPECT_EQ(messages(capture), std::vector<std::string>{c.log}) << c.name;
        const auto aside = asideNames(dir.path());
        // Has to end the test on failure, because the lines below index the first element.
        ASSERT_EQ(aside.size(), 1u) << c.name;
        // The name depends on the bytes, so the same damage maps to the same name. The tests on
        // repeated damage further down rest on this.
        EXPECT_EQ(aside[0], AsideFiles::digestName("packs.v1.json.bad-", c.bytes)) << c.name;
        EXPECT_EQ(readText(dir / aside[0]), c.bytes) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir / "packs.v1.json")) << c.name;
    }
}

// No file is the empty state, not damage: nothing is logged, and the read itself must not create a
// file.
TEST(PackStateRead, MissingFileIsNoRecordsAndNothingWritten) {
    TempDir dir;
    log::Capture capture;
    EXPECT_TRUE(PackState::readState(dir / "packs.v1.json").empty());
    EXPECT_TRUE(testing::namesIn(dir.path()).empty());
    EXPECT_TRUE(capture.entries().empty());
}

// The state's own folder entry is what gets judged. A link is refused even though the file it
// leads to holds a sound state.
TEST(PackStateRead, LinkedOrWideFileIsSetAsideItsTargetUntouched) {
    TempDir dir;
    const auto target = dir.write("elsewhere.json", R"({"version":1,"packs":[)" + sound + "]}");
    std::filesystem::create_symlink(target, dir / "packs.v1.json");
    log::Capture capture;
    EXPECT_TRUE(PackState::readState(dir / "packs.v1.json").empty());
    ASSERT_EQ(capture.entries().size(), 1u);
    // Only the two ends of the line are pinned; the reason between them is left open.
    EXPECT_TRUE(capture.entries()[0].message.starts_with("packs.v1.json unreadable: "));
    EXPECT_TRUE(capture.entries()[0].message.ends_with("; moved aside"));
    const auto aside = asideNames(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    // The link itself was moved, not a copy of what it leads to, which is why the target can be
    // compared unchanged below.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / aside[0]));
    EXPECT_EQ(readText(target), R"({"version":1,"packs":[)" + sound + "]}");

    // Others may read the state, never change it; what others may read is
    // read as it is and written 0600 at the next write.
    struct Mode {
        unsigned mode;
        bool read;
    };
    // The modes split on the write bits of group and others: 0664 has the first, 0646 the second,
    // 0666 both, and all three are refused. 0444 is accepted and written again below, although not
    // even its owner may write to it.
    for (const Mode m : {Mode{0644, true}, Mode{0640, true}, Mode{0604, true}, Mode{0444, true}, Mode{0664, false},
                         Mode{0646, false}, Mode{0666, false}}) {
        SCOPED_TRACE(m.mode);
        TempDir wide;
        const std::string bytes = R"({"version":1,"packs":[)" + sound + "]}";
        wide.write("packs.v1.json", bytes, m.mode);
        log::Capture quiet;
        EXPECT_EQ(PackState::readState(wide / "packs.v1.json").size(), m.read ? 1u : 0u);
        EXPECT_EQ(asideNames(wide.path()).size(), m.read ? 0u : 1u);
        // A refused file has been moved away, so there is nothing left to compare or write again.
        if (!m.read) continue;
        EXPECT_EQ(readText(wide / "packs.v1.json"), bytes);
        // Reading alone left the bytes as they were; it takes this write to replace the file and
        // narrow its mode.
        PackState::writeState(PackState::readState(wide / "packs.v1.json"), wide.path());
        struct stat st {};
        ASSERT_EQ(::stat((wide / "packs.v1.json").c_str(), &st), 0);
        // The wide mask also covers the set-id and sticky bits, so the mode has to be exactly
        // 0600.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// Until the copy exists, the file is the only place that holds the unreadable record. When the
// copy fails, the sound records are still returned but the file must keep every byte.
TEST(PackStateRead, RecordsAreDroppedFromTheFileOnlyOnceTheirCopyIsOnDisk) {
    // "revoked" is a number instead of an array. That spoils this one record, while the file as a
    // whole still parses.
    const std::string newer = R"({"key":{"catalog":"public","pack":"c.d"},"digest":")" + d2 +
                              R"(","version":"1.0.0","enabled":true,"requiredGeneration":1,"revoked":7})";
    const std::string bytes = R"({"version":1,"packs":[)" + sound + "," + newer + "]}";
    struct Case {
        std::string name;
        // Makes the copy fail; false to skip the case.
        std::function<bool(TempDir& dir)> block;
    };
    // The first case puts nothing in the way, so there the hook below is the sole reason for the
    // failure. The second also occupies the name that the copy would take.
    const std::vector<Case> cases = {
        {"a full disk", [](TempDir&) { return true; }},
        {"something else under the copy's name",
         [&](TempDir& dir) {
             // Neither replaced nor taken for the copy: the copy goes
             // elsewhere, and here the disk is full as well.
             dir.write(AsideFiles::digestName("packs.v1.json.bad-", bytes), "other");
             return true;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("packs.v1.json", bytes);
        ASSERT_TRUE(c.block(dir));
        // Taken after the blocking step, so a file which that step put there counts as present
        // before the read.
        const auto before = asideNames(dir.path());
        log::Capture capture;
        // Declared outside the block because the hook ends with it: the records are compared
        // later, when publishing works again.
        PackState::Records records;
        {
            // Every publish fails as on a full disk: the copy, and a rewrite.
            const PrivatePublisher::ScopedAfterFill full(
                [](const std::string&) { throw std::system_error(ENOSPC, std::generic_category()); });
            records = PackState::readState(dir / "packs.v1.json");
        }
        // The sound record is usable even though neither the copy nor the rewrite could be made.
        EXPECT_EQ(records.size(), 1u);
        EXPECT_EQ(messages(capture),
                  (std::vector<std::string>{"packs.v1.json: 1 unreadable records dropped",
                                            "packs.v1.json: the copy of the unreadable records could not be made; "
                                            "the file is left as it is"}));
        // The newer record stays in the file, as it was.
        EXPECT_EQ(readText(dir / "packs.v1.json"), bytes);
        EXPECT_EQ(asideNames(dir.path()), before);
        if (!before.empty()) {
            EXPECT_EQ(readText(dir / before.front()), "other");
        }
        // With room again, the copy is made and the file written without it.
        EXPECT_EQ(PackState::readState(dir / "packs.v1.json"), records);
        // Exact bytes, not just equal records: the file now holds the encoding of what was read
        // and nothing of the dropped record.
        EXPECT_EQ(readText(dir / "packs.v1.json"), PackState::encode(records));
        bool copied = false;
        // Looks for the copy by content, not by name, since in the second case its usual name
        // still belongs to the other file.
        for (const auto& name : asideNames(dir.path())) copied = copied || readText(dir / name) == bytes;
        EXPECT_TRUE(copied);
    }
}

TEST(PackStateRead, AStatePutInPlaceWhileTheFileIsWrittenAgainIsKeptAndRead) {
    // The file read has an unreadable record; right before it is written
    // again without it, another process renames its own state into place
    // (and, in the second case, a third does so while the second goes
    // back). Neither is replaced: the one in place is read, the other kept.
    const std::string newer = R"({"key":{"catalog":"public","pack":"c.d"},"digest":")" + d2 +
                              R"(","version":"1.0.0","enabled":true,"requiredGeneration":1,"revoked":7})";
    const std::string bytes = R"({"version":1,"packs":[)" + sound + "," + newer + "]}";
    // A whole file with one readable record under the given pack name. Its bytes are compared
    // later, so it must come out the same on each call.
    const auto state = [](const std::string& pack) {
        return R"({"version":1,"packs":[{"key":{"catalog":"local","pack":")" + pack + R"("},"digest":")" + d3 +
               R"(","version":"2.0.0","enabled":false,"requiredGeneration":1,"revoked":[]}]})";
    };
    for (const bool third : {false, true}) {
        SCOPED_TRACE(third ? "twice" : "once");
        TempDir dir;
        dir.write("packs.v1.json", bytes);
        const auto second = dir.write("second.json", state("s.s"), 0644);
        const auto thirdFile = dir.write("third.json", state("t.t"));
        // Counts the temporaries made for the state file itself. The check for 1 below shows that
        // the state read in the second pass, which is sound, is not written again.
        int rewrites = 0;
        const PrivatePublisher::ScopedAfterFill racer([&](const std::string& temporary) {
            // The hook sees the temporary of the copy as well as that of the state, and both start
            // with ".packs.v1.json.", hence the second test on the name. The counter comes last in
            // the condition so that short-circuiting keeps it from counting copies; only the first
            // state rewrite triggers the rename.
            const std::string name = std::filesystem::path(temporary).filename().string();
            if (name.starts_with(".packs.v1.json.") && !name.starts_with(".packs.v1.json.bad-") && rewrites++ == 0)
                std::filesystem::rename(second, dir / "packs.v1.json");
        });
        // Runs while the second state is being put back, the moment at which the third one may
        // take the place.
        const PrivatePublisher::ScopedBeforePutBack putBack([&](const std::string&) {
            if (third) std::filesystem::rename(thirdFile, dir / "packs.v1.json");
        });
        log::Capture capture;
        const auto records = PackState::readState(dir / "packs.v1.json");
        EXPECT_EQ(rewrites, 1);
        EXPECT_EQ(records.size(), 1u);
        EXPECT_TRUE(records.contains(key("local", "s.s")));
        // The second state stays byte for byte as its writer left it, in both cases.
        EXPECT_EQ(readText(dir / "packs.v1.json"), state("s.s"));
        // The damaged bytes' copy, and the third state when it came.
        std::set<std::string> aside;
        // Compares contents rather than names, so the check does not depend on how the third state
        // is named when it is kept.
        for (const auto& name : asideNames(dir.path())) aside.insert(readText(dir / name));
        std::set<std::string> want{bytes};
        if (third) want.insert(state("t.t"));
        EXPECT_EQ(aside, want);
        // Nothing else stays (the unused third file aside).
        EXPECT_EQ(testing::namesIn(dir.path()).size(), 1 + want.size() + (third ? 0 : 1));
        EXPECT_NE(std::find(messages(capture).begin(), messages(capture).end(),
                            "packs.v1.json: another file took its place before it was written again; read again"),
                  messages(capture).end());
    }
}

// moveAside takes both a path and an open descriptor, and moves the file only if the path still
// leads to the file that the descriptor has open.
TEST(PackStateRead, OnlyTheFileJudgedIsMovedAside) {
    // Another state took the judged file's place before the move: it stays
    // in place (to be read again), and nothing is set aside.
    TempDir dir;
    const auto file = dir.write("packs.v1.json", "[]");
    // Opened before the rename below. A descriptor stays with its file, so it goes on standing for
    // the judged bytes after the name has passed to another file.
    const int judged = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(judged, 0);
    const std::string good = R"({"version":1,"packs":[)" + sound + "]}";
    std::filesystem::rename(dir.write("new.json", good), file);
    log::Capture capture;
    // False means that nothing was moved and that the path now holds a file which has not been
    // judged yet.
    EXPECT_FALSE(PackState::moveAside(file, judged, "not a pack state", "[]"));
    EXPECT_EQ(messages(capture),
              std::vector<std::string>{"packs.v1.json not a pack state; another file took its place, read again"});
    EXPECT_EQ(readText(file), good);
    EXPECT_TRUE(asideNames(dir.path()).empty());
    // The judged file itself, still there, moves; a copy of its bytes
    // there already is not made twice.
    const auto again = dir.write("packs.v1.json", "[]");
    const int fd = ::open(again.c_str(), O_RDONLY | O_CLOEXEC);
    // Puts the copy there beforehand, under the very name the move would use.
    dir.write(AsideFiles::digestName("packs.v1.json.bad-", "[]"), "[]");
    EXPECT_TRUE(PackState::moveAside(again, fd, "not a pack state", "[]"));
    // The damaged file leaves its place even though its copy already existed; otherwise the next
    // read would meet it again.
    EXPECT_FALSE(std::filesystem::exists(again));
    EXPECT_EQ(asideNames(dir.path()), std::vector<std::string>{AsideFiles::digestName("packs.v1.json.bad-", "[]")});
    ::close(judged);
    ::close(fd);
}

TEST(PackStateRead, UnreadableRecordsAreDroppedCountedAndCopiedAside) {
    TempDir dir;
    const std::string noRevoked = R"({"key":{"catalog":"public","pack":"c.d"},"digest":")" + d2 +
                                  R"(","version":"1.0.0","enabled":true,"requiredGeneration":1})";
    const std::string third = R"({"key":{"catalog":"local","pack":"e.f"},"digest":")" + d3 +
                              R"(","version":"1.0.0","enabled":false,"requiredGeneration":2,"revoked":[")" + d9 + R"("]})";
    // The unreadable record stands between two sound ones, so the read has to go on past it and
    // not stop there.
    const std::string bytes = R"({"version":1,"packs":[)" + sound + "," + noRevoked + "," + third + "]}";
    dir.write("packs.v1.json", bytes);
    log::Capture capture;
    const auto records = PackState::readState(dir / "packs.v1.json");
    EXPECT_EQ(records.size(), 2u);
    EXPECT_TRUE(records.contains(key("public", "a.b")));
    EXPECT_TRUE(records.contains(key("local", "e.f")));
    EXPECT_EQ(messages(capture), std::vector<std::string>{"packs.v1.json: 1 unreadable records dropped"});
    const auto aside = asideNames(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    // The copy is the whole file, not just the dropped record.
    EXPECT_EQ(readText(dir / aside[0]), bytes);
    // Written again without the dropped record: later launches neither drop
    // nor copy anything.
    EXPECT_EQ(readText(dir / "packs.v1.json"), PackState::encode(records));
    // Several rounds, because a rewrite that still held something unreadable would log and copy
    // again at each start.
    for (int launch = 0; launch < 5; ++launch) {
        log::Capture again;
        EXPECT_EQ(PackState::readState(dir / "packs.v1.json"), records);
        EXPECT_TRUE(again.entries().empty());
    }
    EXPECT_EQ(asideNames(dir.path()), aside);
    // The same damage again is not copied twice.
    dir.write("packs.v1.json", bytes);
    // The copy from the first time already has these bytes and therefore this name, so the list of
    // files set aside stays the same while the state file is cleaned again.
    EXPECT_EQ(PackState::readState(dir / "packs.v1.json"), records);
    EXPECT_EQ(asideNames(dir.path()), aside);
}

TEST(PackStateRead, FilesSetAsideStayFew) {
    TempDir dir;
    const std::string noRevoked = R"({"key":{"catalog":"public","pack":"c.d"},"digest":")" + d2 +
                                  R"(","version":"1.0.0","enabled":true,"requiredGeneration":1})";
    // Even rounds write a bare array such as [0], refused as a whole. Odd rounds write a state
    // with one unreadable record; the extra "round" member changes its bytes, and so the name of
    // its copy, without changing what is wrong with it.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // Whole files refused and records dropped, each round other bytes.
        const std::string bytes = round % 2 == 0
                                      ? "[" + std::to_string(round) + "]"
                                      : R"({"version":1,"packs":[)" + sound + "," + noRevoked + "]," +
                                            R"("round":)" + std::to_string(round) + "}";
        dir.write("packs.v1.json", bytes);
        (void)PackState::readState(dir / "packs.v1.json");
        const auto aside = asideNames(dir.path());
        EXPECT_LE(aside.size(), AsideFiles::kept);
        // Trimming to the limit must spare the copy just made, which at that point may be the only
        // one of these bytes.
        EXPECT_NE(std::find(aside.begin(), aside.end(), AsideFiles::digestName("packs.v1.json.bad-", bytes)),
                  aside.end());
    }
    // Exactly the limit, not merely at most: trimming removes no more than it has to.
    EXPECT_EQ(asideNames(dir.path()).size(), AsideFiles::kept);
}

// One bad field makes the whole record unreadable; it is not repaired or read in part. The rows
// vary one thing at a time against a record that reads.
TEST(PackStateRead, RecordDecoding) {
    // Everything after the key, without the closing brace, so that a row can append an optional
    // member before closing the object.
    const std::string base =
        R"("digest":")" + d1 + R"(","version":"1.0.0","enabled":true,"requiredGeneration":3,"revoked":[])";
    const std::string head = R"({"key":{"catalog":"public","pack":"a.b"},)";
    // A record whose digest fields are `digest`, `staged`, `previous`,
    // `revoked` and an `addedFrom` key, in that order.
    const auto digests = [&](const std::string& digest, const std::string& staged, const std::string& previous,
                             const std::string& revoked, const std::string& added) {
        // The running digest is written even when the argument is empty, because "" stands for no
        // running version. The other fields are left out when empty, which is why the "empty
        // staged" row is spelled out by hand.
        std::string out = head + R"("digest":")" + digest +
                          R"(","version":"1.0.0","enabled":true,"requiredGeneration":1,"revoked":[)" + revoked + "]";
        if (!staged.empty()) out += R"(,"staged":")" + staged + R"(")";
        if (!previous.empty()) out += R"(,"previous":")" + previous + R"(")";
        if (!added.empty()) out += R"(,"addedFrom":{")" + added + R"(":{"local":{"_0":{"folderName":"f"}}}})";
        return out + "}";
    };
    // The store builds a version's folder path from its digest and may delete that folder, so text
    // that would lead out of the packs folder has to be refused in each digest field.
    const std::string climbing = "../../../../victim";
    // Each breaks one rule only: the first has the right length but upper case, the second has 63
    // digits and the third 65.
    const std::string upper = digestOf('A'), shortDigest = digestOf('a').substr(1), longDigest = digestOf('a') + "a";
    struct Case {
        const char* name;
        std::string json;
        bool readable;
    };
    // A null "staged" counts as absent, while a number or an empty string there refuses the
    // record. The revoked argument goes in raw between the brackets, so its quotes are part of it:
    // nothing gives an empty list, a quoted empty string gives one bad entry.
    const std::vector<Case> cases{
        {"sound", R"({"key":{"catalog":"public","pack":"a.b"},)" + base + "}", true},
        {"not an object", "[]", false},
        {"null digest", R"({"key":{"catalog":"public","pack":"a.b"},"digest":null,"version":"1","enabled":true,"requiredGeneration":1,"revoked":[]})", false},
        {"negative generation", R"({"key":{"catalog":"public","pack":"a.b"},"digest":")" + d1 + R"(","version":"1","enabled":true,"requiredGeneration":-1,"revoked":[]})", false},
        {"fractional generation", R"({"key":{"catalog":"public","pack":"a.b"},"digest":")" + d1 + R"(","version":"1","enabled":true,"requiredGeneration":1.5,"revoked":[]})", false},
        {"enabled as text", R"({"key":{"catalog":"public","pack":"a.b"},"digest":")" + d1 + R"(","version":"1","enabled":"yes","requiredGeneration":1,"revoked":[]})", false},
        {"revoked of numbers", R"({"key":{"catalog":"public","pack":"a.b"},"digest":")" + d1 + R"(","version":"1","enabled":true,"requiredGeneration":1,"revoked":[1]})", false},
        {"reserved id under linked", R"({"key":{"catalog":"linked","pack":"tarnu.x"},)" + base + "}", false},
        {"reserved id under bundled", R"({"key":{"catalog":"bundled","pack":"tarnu.x"},)" + base + "}", true},
        {"consent without tier", R"({"key":{"catalog":"public","pack":"a.b"},)" + base + R"(,"consent":{"fingerprint":"f","generation":1,"sensors":{}}})", false},
        {"consent sensors of numbers", R"({"key":{"catalog":"public","pack":"a.b"},)" + base + R"(,"consent":{"fingerprint":"f","generation":1,"sensors":{"s":[1]},"tier":"trusted"}})", false},
        {"bad origin", R"({"key":{"catalog":"local","pack":"a.b"},)" + base + R"(,"addedFrom":{")" + d1 + R"(":{"local":{}}}})", false},
        {"names of numbers", R"({"key":{"catalog":"public","pack":"a.b"},)" + base + R"(,"names":{"en":1}})", false},
        {"staged null", R"({"key":{"catalog":"public","pack":"a.b"},)" + base + R"(,"staged":null})", true},
        {"staged a number", R"({"key":{"catalog":"public","pack":"a.b"},)" + base + R"(,"staged":1})", false},
        {"every digest field sound", digests(d1, d2, d3, '"' + d9 + '"', d1), true},
        {"no running version", digests("", "", "", "", ""), true},
        {"running digest climbs out", digests(climbing, "", "", "", ""), false},
        {"staged climbs out", digests(d1, climbing, "", "", ""), false},
        {"previous climbs out", digests(d1, "", climbing, "", ""), false},
        {"revoked entry climbs out", digests(d1, "", "", '"' + climbing + '"', ""), false},
        {"added-from key climbs out", digests(d1, "", "", "", climbing), false},
        {"upper-case digest", digests(upper, "", "", "", ""), false},
        {"63 digits", digests(shortDigest, "", "", "", ""), false},
        {"65 digits", digests(longDigest, "", "", "", ""), false},
        {"empty staged", head + base + R"(,"staged":""})", false},
        {"empty revoked entry", digests(d1, "", "", R"("")", ""), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PackState::recordFromJson(nlohmann::json::parse(c.json)).has_value(), c.readable) << c.name;

    // The tier is spelled "Trusted" here. An unknown spelling does not refuse the record but falls
    // to untrusted, the tier with fewer rights.
    const auto record = PackState::recordFromJson(nlohmann::json::parse(
        R"({"key":{"catalog":"public","pack":"a.b"},)" + base +
        R"(,"staged":null,"consent":{"fingerprint":"f","generation":1,"sensors":{},"tier":"Trusted"}})"));
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->staged);
    EXPECT_EQ(record->consent->tier, TrustTier::untrusted);
    EXPECT_EQ(record->requiredGeneration, 3u);
}

// The key is the same in both records, the digest is not, so the digest shows which one was kept.
TEST(PackStateRead, FirstRecordOfAKeyWins) {
    TempDir dir;
    const std::string later = R"({"key":{"catalog":"public","pack":"a.b"},"digest":")" + d9 +
                              R"(","version":"2.0.0","enabled":false,"requiredGeneration":1,"revoked":[]})";
    dir.write("packs.v1.json", R"({"version":1,"packs":[)" + sound + "," + later + "]}");
    log::Capture capture;
    const auto records = PackState::readState(dir / "packs.v1.json");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.at(key("public", "a.b")).digest, d1);
    // A repeated key is not an unreadable record: the later one is passed over without a log line.
    EXPECT_TRUE(capture.entries().empty());
}

TEST(PackStateWrite, SortedKeysAndRecordsAbsentOptionalsLeftOut) {
    TempDir dir;
    PackState::Records records;
    // Added in another order than the one expected in the file, which is a.b, b.x, z.y.
    for (const auto& [catalog, pack] : {std::pair{"local", "b.x"}, std::pair{"public", "z.y"}, std::pair{"linked", "a.b"}})
        records.emplace(key(catalog, pack), PackState::Record::fresh(key(catalog, pack)));
    auto& withAll = records.at(key("linked", "a.b"));
    withAll.digest = d1;
    // Setting an empty map of origins has to count as having none; the count of six members below
    // is taken on this record.
    withAll.setOrigins({});
    // Neither folder exists yet, so the write has to create both, closed to everyone but the
    // owner.
    PackState::writeState(records, dir / "new" / "root");
    EXPECT_EQ(testing::modeOf(dir / "new") & 0777, 0700u);
    EXPECT_EQ(testing::modeOf(dir / "new" / "root" / "packs.v1.json") & 0777, 0600u);
    const std::string text = readText(dir / "new" / "root" / "packs.v1.json");
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["version"], 1);
    ASSERT_EQ(json["packs"].size(), 3u);
    EXPECT_EQ(json["packs"][0]["key"]["pack"], "a.b");
    EXPECT_EQ(json["packs"][1]["key"]["pack"], "b.x");
    EXPECT_EQ(json["packs"][2]["key"]["pack"], "z.y");
    EXPECT_EQ(json["packs"][0].size(), 6u);  // no addedFrom, consent, names, staged, previous
    // Members come out in alphabetical order, so "packs" precedes "version" although a reader
    // might look for the version first.
    EXPECT_LT(text.find("\"packs\""), text.find("\"version\": 1"));
    EXPECT_NE(text.find("\n  \"packs\": ["), std::string::npos);
    EXPECT_EQ(PackState::readState(dir / "new" / "root" / "packs.v1.json"), records);
}

TEST(PackStateWrite, RoundTripOfEveryField) {
    TempDir dir;
    auto record = PackState::Record::fresh(key("linked", "a.b"));
    record.digest = d1;
    record.version = "1.2.3";
    record.enabled = true;
    // The largest 64-bit unsigned value, which would not survive a detour through a signed integer
    // or a double.
    record.requiredGeneration = 18446744073709551615ULL;
    record.consent = PackState::Consent{.generation = 7, .fingerprint = "f", .sensors = {{"processLaunch", {"path"}}},
                                        .tier = TrustTier::trusted};
    // The same digest twice: the list comes back as it was, with the duplicate.
    record.revoked = {d9, d9};
    record.staged = d2;
    record.previous = d3;
    record.addedFrom = std::map<std::string, PackOrigin>{
        {d1, PackOrigin::github({.repoID = 5, .ownerID = 6, .fullName = "o/r", .commit = "c", .refKind = "tag",
                                   .refName = "v1", .createdAt = "t"})},
        {d2, PackOrigin::local({.folderName = "f"})}};
    record.names = std::map<std::string, std::string>{{"en", "Demo"}};
    PackState::Records records{{record.key, record}};
    PackState::writeState(records, dir.path());
    EXPECT_EQ(PackState::readState(dir / "packs.v1.json"), records);
    // Origins are kept per digest. The running digest is d1, so the GitHub origin is the answer
    // and not the local one held for d2.
    EXPECT_EQ(record.origin()->asGitHub()->repoID, 5);
    // There is no name for "vi", so the English one is used.
    EXPECT_EQ(record.displayName("vi"), "Demo");
}

TEST(PackStateWrite, FailureIsThePackErrorAndLeavesTheFile) {
    TempDir dir;
    // A plain file where a folder is needed makes the write fail whatever rights the process has,
    // so unlike the test on moving aside this one needs no skip.
    dir.write("root", "a file where the root should be");
    log::Capture capture;
    try {
        PackState::writeState({}, dir / "root");
        FAIL() << "no refusal";
    } catch (const PackError& error) {
        EXPECT_EQ(error.description(), "packs.v1.json: notRegularFile (write failed)");
    }
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_TRUE(capture.entries()[0].message.starts_with("packs.v1.json write failed: "));
    EXPECT_EQ(readText(dir / "root"), "a file where the root should be");
}

// The size limit on reading also binds the writer; otherwise a write could succeed and the next
// start refuse the whole file.
TEST(PackStateWrite, AStateTheReaderWouldRefuseIsNotWritten) {
    TempDir dir;
    auto record = PackState::Record::fresh(key("local", "a.b"));
    PackState::Records small{{record.key, record}};
    PackState::writeState(small, dir.path());
    const std::string before = readText(dir / "packs.v1.json");
    // This name alone is as long as the largest file allowed, so the encoded state around it is
    // bound to exceed the limit.
    record.names = std::map<std::string, std::string>{{"en", std::string(PackState::maxFileBytes, 'n')}};
    log::Capture capture;
    EXPECT_THROW(PackState::writeState({{record.key, record}}, dir.path()), PackError);
    EXPECT_EQ(readText(dir / "packs.v1.json"), before);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_TRUE(capture.entries()[0].message.starts_with("packs.v1.json write failed: "));
    // The refused write cost nothing: the earlier state still reads back in full.
    EXPECT_EQ(PackState::readState(dir / "packs.v1.json"), small);
}

TEST(PackStateRead, MoveAsideThatFailsSaysSo) {
    // The failure below depends on a folder without write permission, which does not stop a
    // process that bypasses permissions.
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "file permissions do not bind this process";
    TempDir dir;
    dir.write("packs.v1.json", "[]");
    ::chmod(dir.path().c_str(), 0500);
    log::Capture capture;
    // A check that does not end the test, since the line after it has to give the folder its write
    // permission back. The result is empty although the refused file is still in place.
    EXPECT_TRUE(PackState::readState(dir / "packs.v1.json").empty());
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(messages(capture), std::vector<std::string>{"packs.v1.json not a pack state; could not be moved aside"});
}

}  // namespace
}  // namespace tarnu
