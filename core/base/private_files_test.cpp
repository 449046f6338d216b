/*
 * Runs the publisher and the reader against real files in throwaway folders and checks what is
 * left on disk: contents, permission bits and the full set of names. The publishing tests bind
 * hooks on the current thread to act at fixed moments of a publish, for instance as a rival writer
 * that renames its file over the destination. The tests of a publish in place of a file hold a
 * descriptor of the old file meanwhile, then compare the whole folder with the wanted one. The
 * reading tests vary mode, node type, owner and size and look at which of the three outcomes comes
 * back. The umask and the file-size limit belong to the whole process, so tests that change them
 * put them back.
 */
#include "core/base/private_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using PrivatePublisher::Durability;
using PrivatePublisher::FinalMode;
using PrivatePublisher::Options;
using PrivatePublisher::ScopedAfterFill;

// Tests that need a folder mode or a prefix change their own copy; unchanged, these options make a
// publish fail when the destination's folder is missing.
Options privateOptions() {
    return {.mode = FinalMode::privateFile(), .durability = Durability::fsync, .makeDirectory = {}, .tempPrefix = {}};
}

using ::tarnu::testing::modeOf;

using ::tarnu::testing::namesIn;

// The errno a publish throws, or 0 when it does not throw.
int publishError(std::string_view bytes, const fs::path& destination, const Options& options) {
    // Only std::system_error is turned into a number; any other exception leaves this function and
    // fails the calling test.
    try {
        PrivatePublisher::publish(bytes, destination, options);
    } catch (const std::system_error& e) {
        // Callers compare the number with errno constants such as ENOENT, which is meaningful only
        // in the generic category.
        EXPECT_EQ(e.code().category(), std::generic_category());
        return e.code().value();
    }
    return 0;
}

// A random (version 4) UUID in upper-case 8-4-4-4-12 form.
bool isUpperCaseUuid4(std::string_view text) {
    // The length comes first: the indexes 14 and 19 read at the end exist only in a text of 36
    // characters.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    // Index 14 opens the third group and holds the version. Index 19 opens the fourth; its two top
    // bits are 10 in a standard UUID, which leaves the digits 8, 9, A and B.
    return text[14] == '4' && std::string_view("89AB").find(text[19]) != std::string_view::npos;
}

// Sets the process umask for the test's lifetime.
class ScopedUmask {
public:
    // umask(2) sets the new mask and returns the old one in a single call, so the old value is
    // kept here for the destructor. The mask is shared by all threads of the process.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

// --- publish ---------------------------------------------------------------

TEST(PrivatePublisher, WritesBytesAndLeavesOnlyTheDestination) {
    TempDir dir;
    const auto dest = dir / "state.json";
    PrivatePublisher::publish("hello\nworld", dest, privateOptions());
    EXPECT_EQ(testing::readFile(dest), "hello\nworld");
    EXPECT_EQ(modeOf(dest), 0600u);
    // A temporary file left behind would show as a second name in this set.
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"state.json"});
}

TEST(PrivatePublisher, EmptyDataPublishesAnEmptyFile) {
    TempDir dir;
    // No data is still a publish: the file must come into being with length 0.
    PrivatePublisher::publish("", dir / "empty", privateOptions());
    EXPECT_TRUE(fs::is_regular_file(dir / "empty"));
    EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
}

TEST(PrivatePublisher, ReplacesAnExistingFileAndItsMode) {
    TempDir dir;
    // The old text is longer and its mode wider, so a tail of old bytes or an inherited 0644 would
    // show in the checks below.
    const auto dest = dir.write("f", "old contents, longer than the new", 0644);
    PrivatePublisher::publish("new", dest, privateOptions());
    EXPECT_EQ(testing::readFile(dest), "new");
    EXPECT_EQ(modeOf(dest), 0600u);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"f"});
}

TEST(PrivatePublisher, FinalModesIgnoreTheUmaskAndKeepOnlyTheLowTwelveBits) {
    // With this mask a mode merely passed to open(2) would lose bits, 0777 becoming 0755, so the
    // publisher has to set the final bits explicitly.
    const ScopedUmask umask(022);
    struct Case {
        FinalMode mode;
        unsigned expected;
    };
    const Case cases[] = {
        {FinalMode::privateFile(), 0600},
        {FinalMode::exactly(0644), 0644},
        {FinalMode::exactly(0755), 0755},
        {FinalMode::exactly(0100755), 0755},  // file-type bits do not count
        {FinalMode::exactly(0777), 0777},     // not reduced by the umask
        {FinalMode::exactly(0400), 0400},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // Every case uses the same name, so from the second on the file replaces one with another
        // mode; the result must come from the options and not from the file replaced.
        const auto dest = dir / "f";
        PrivatePublisher::publish("x", dest,
                                  {.mode = c.mode, .durability = Durability::none, .makeDirectory = {}, .tempPrefix = {}});
        EXPECT_EQ(modeOf(dest), c.expected) << std::oct << c.expected;
        EXPECT_EQ(c.mode.appliedBits(), c.expected);
    }
}

TEST(PrivatePublisher, FinalModeEqualityIsByCaseAndBits) {
    // The defaulted comparison ends in std::variant's, which compares the alternative held first
    // and its content second.
    EXPECT_EQ(FinalMode::exactly(0644), FinalMode::exactly(0644));
    EXPECT_NE(FinalMode::exactly(0644), FinalMode::exactly(0600));
    // Same applied bits, different case.
    EXPECT_NE(FinalMode::exactly(0600), FinalMode::privateFile());
    EXPECT_EQ(FinalMode::privateFile(), FinalMode::privateFile());
}

TEST(PrivatePublisher, MissingFolderWithoutMakeDirectoryFailsWithEnoent) {
    TempDir dir;
    EXPECT_EQ(publishError("x", dir / "missing" / "f", privateOptions()), ENOENT);
    // The failed publish must not create the folder as a side effect when makeDirectory is empty.
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(PrivatePublisher, MakeDirectoryCreatesEveryMissingFolderWithExactBits) {
    // This mask leaves 0700 as it is but would cut 0770 to 0750, so the second publish below is
    // the one that shows the bits do not depend on it.
    const ScopedUmask umask(027);
    TempDir dir;
    auto options = privateOptions();
    options.makeDirectory = 0700;
    // Both "a" and "b" are missing, so the destination's folder and its ancestor must each be made
    // with the given bits.
    PrivatePublisher::publish("x", dir / "a" / "b" / "f", options);
    EXPECT_EQ(testing::readFile(dir / "a" / "b" / "f"), "x");
    EXPECT_EQ(modeOf(dir / "a"), 0700u);
    EXPECT_EQ(modeOf(dir / "a" / "b"), 0700u);

    // Bits the umask would strip are given all the same.
    options.makeDirectory = 0770;
    PrivatePublisher::publish("y", dir / "c" / "f", options);
    EXPECT_EQ(modeOf(dir / "c"), 0770u);
}

TEST(PrivatePublisher, MakeDirectoryLeavesAnExistingFolderAlone) {
    TempDir dir;
    fs::create_directory(dir / "kept");
    ::chmod((dir / "kept").c_str(), 0755);
    auto options = privateOptions();
    // Differs from the folder's 0755, so bits applied to a folder that was already there would
    // show.
    options.makeDirectory = 0700;
    PrivatePublisher::publish("x", dir / "kept" / "f", options);
    EXPECT_EQ(modeOf(dir / "kept"), 0755u);
}

TEST(PrivatePublisher, TemporaryNameIsPrefixThenUpperCaseUuidThenTmpInTheDestinationFolder) {
    struct Case {
        std::optional<std::string> tempPrefix;
        std::string expectedStart;
    };
    const Case cases[] = {
        {std::nullopt, ".token.json."},
        {".token.json-", ".token.json-"},
        {"spool-", "spool-"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::string seen;
        {
            // The name can be seen only from inside the publish: by the time it returns, the file
            // has been renamed to the destination.
            const ScopedAfterFill hook([&](const std::string& temporary) { seen = temporary; });
            auto options = privateOptions();
            options.tempPrefix = c.tempPrefix;
            PrivatePublisher::publish("x", dir / "token.json", options);
        }
        const fs::path temporary(seen);
        // rename(2) works only within one file system, so the temporary file has to sit beside the
        // destination.
        EXPECT_EQ(temporary.parent_path(), dir.path());
        const std::string name = temporary.filename().string();
        // These two checks stop the test on a wrong name, since the length computed below relies
        // on both parts being there.
        ASSERT_TRUE(name.starts_with(c.expectedStart)) << name;
        ASSERT_TRUE(name.ends_with(".tmp")) << name;
        // The 4 is the length of ".tmp". For ".token.json." the name has 12 + 36 + 4 = 52
        // characters, and 52 - 12 - 4 leaves the 36 of the UUID.
        const std::string middle =
            name.substr(c.expectedStart.size(), name.size() - c.expectedStart.size() - 4);
        EXPECT_TRUE(isUpperCaseUuid4(middle)) << middle;
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"token.json"});
    }
}

TEST(PrivatePublisher, RemovesOnlyItsOwnStaleTemporaryFilesInTheFolder) {
    TempDir dir;
    // Has 4 at the version digit and 8 at the variant digit, so names built from it fit the
    // pattern unless a case spoils another part.
    const std::string uuid = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    // Dates an entry back by the given seconds. The flag makes it date a link itself and not the
    // link's target. A failed ASSERT in here leaves only the lambda, not the test.
    const auto age = [&](const std::string& name, int seconds) {
        struct timespec times[2] = {};
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= seconds;
        // The first element is the access time and the second the modification time; both get the
        // same value.
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    };
    struct Case {
        std::string name;
        // A leftover has to be unchanged for over a minute to be swept: 120 seconds is past that,
        // 5 seconds is not.
        int ageSeconds;
        bool removed;
    };
    const Case files[] = {
        {".state.json." + uuid + ".tmp", 120, true},       // a killed publish of this file
        {".other.json." + uuid + ".tmp", 120, true},       // of another file in the folder
        {".gate-" + uuid + ".tmp", 120, true},             // under the caller's own prefix
        {".state.json." + uuid + ".tmp.keep", 120, false},  // not the pattern
        {".state.json." + std::string("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9") + ".tmp", 120, false},
        {"state.json." + uuid + ".tmp", 120, false},        // no leading dot
        {".state.json.0F1E2D3C-4B5A-1978-8695-A4B3C2D1E0F9.tmp", 120, false},  // not version 4
        {".fresh.json." + uuid + ".tmp", 5, false},         // a publish that may be under way
    };
    for (const auto& f : files) {
        dir.write(f.name, "partial", 0600);
        // Must follow the write, which sets the modification time to now.
        age(f.name, f.ageSeconds);
    }
    // A link and a folder named like a leftover stay, and the link's target too.
    const auto target = dir.write("target", "kept", 0600);
    const std::string link = ".link.json." + uuid + ".tmp";
    fs::create_symlink(target, dir / link);
    age(link, 120);
    const std::string folder = ".dir.json." + uuid + ".tmp";
    fs::create_directory(dir / folder);
    age(folder, 120);
    // Another user's file named like a leftover stays (where this process
    // may give a file away: as root with its ownership capability).
    const std::string foreign = ".foreign.json." + uuid + ".tmp";
    dir.write(foreign, "theirs", 0600);
    age(foreign, 120);
    // The file is old enough and rightly named, so the owner alone can save it. Where the owner
    // cannot be changed it would be an ordinary leftover and prove nothing, so it is taken away
    // again.
    const bool foreignMade = ::lchown((dir / foreign).c_str(), 65534, 65534) == 0;
    if (!foreignMade) fs::remove(dir / foreign);

    auto options = privateOptions();
    // The publish runs under its own prefix, yet the leftovers that begin with ".state.json." and
    // ".other.json." must go as well: the sweep is not bound to the current prefix.
    options.tempPrefix = ".gate-";
    PrivatePublisher::publish("new", dir / "state.json", options);

    std::set<std::string> expected{"state.json", "target", link, folder};
    if (foreignMade) expected.insert(foreign);
    for (const auto& f : files)
        if (!f.removed) expected.insert(f.name);
    // Comparing the whole set catches both a leftover that stayed and a file wrongly removed.
    EXPECT_EQ(namesIn(dir.path()), expected);
    EXPECT_EQ(testing::readFile(target), "kept");
    EXPECT_EQ(testing::readFile(dir / "state.json"), "new");
}

TEST(PrivatePublisher, AfterFillSeesTheWholeDataBeforeTheFinalModeAndTheOldDestination) {
    TempDir dir;
    dir.write("f", "old", 0600);
    std::string contents;
    std::string destinationDuringHook;
    unsigned modeDuringHook = 0;
    {
        // The hook only records what it sees; the checks come after the publish has returned.
        const ScopedAfterFill hook([&](const std::string& temporary) {
            contents = testing::readFile(temporary);
            modeDuringHook = modeOf(temporary);
            destinationDuringHook = testing::readFile(dir / "f");
        });
        PrivatePublisher::publish(
            "all of it", dir / "f",
            {.mode = FinalMode::exactly(0755), .durability = Durability::none, .makeDirectory = {}, .tempPrefix = {}});
    }
    EXPECT_EQ(contents, "all of it");
    // The publish asks for 0755, but until the data is complete the file is open to its owner
    // only.
    EXPECT_EQ(modeDuringHook, 0600u);
    // A reader during the publish sees the old file whole, never a partial new one.
    EXPECT_EQ(destinationDuringHook, "old");
    EXPECT_EQ(testing::readFile(dir / "f"), "all of it");
    EXPECT_EQ(modeOf(dir / "f"), 0755u);
}

TEST(PrivatePublisher, FailuresLeaveNoTemporaryFileAndTheOldDestination) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& dest, const std::string& temporary)> hook;
        int expectedErrno;  // 0: the hook's own exception
        // The hook itself deletes the old file in that case, so its contents cannot be checked
        // afterwards.
        bool destinationBecomesFolder;
    };
    const Case cases[] = {
        {"temporary removed", [](const fs::path&, const std::string& t) { fs::remove(t); }, ENOENT, false},
        {"destination replaced by a folder",
         [](const fs::path& d, const std::string&) {
             fs::remove(d);
             fs::create_directory(d);
             // The folder is given an entry, so it is not even an empty one that the new file
             // would have to replace.
             fs::create_directory(d / "inside");
         },
         EISDIR, true},
        {"hook throws", [](const fs::path&, const std::string&) { throw std::runtime_error("stop"); }, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto dest = dir.write("f", "old", 0600);
        // Stays -1 when the publish throws nothing, which matches no case: 0 stands for the hook's
        // own exception and positive values for an errno.
        int error = -1;
        {
            const ScopedAfterFill hook([&](const std::string& t) { c.hook(dest, t); });
            try {
                PrivatePublisher::publish("new", dest, privateOptions());
            } catch (const std::system_error& e) {
                // std::system_error derives from std::runtime_error, so this handler has to come
                // first; otherwise every errno would end up as 0.
                error = e.code().value();
            } catch (const std::runtime_error&) {
                error = 0;
            }
        }
        EXPECT_EQ(error, c.expectedErrno);
        // Holds for every case, since the folder that replaces the destination has the name "f"
        // too.
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"f"});
        if (!c.destinationBecomesFolder) {
            EXPECT_EQ(testing::readFile(dest), "old");
        }
    }
}

TEST(PrivatePublisher, RenameOntoAFolderThrowsEisdirAndLeavesNoTemporaryFile) {
    TempDir dir;
    // Here the folder is in place before the publish starts; its child shows that nothing inside
    // is touched.
    fs::create_directories(dir / "dest" / "child");
    EXPECT_EQ(publishError("x", dir / "dest", privateOptions()), EISDIR);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"dest"});
    EXPECT_EQ(namesIn(dir / "dest"), std::set<std::string>{"child"});
}

TEST(PrivatePublisher, FailedWriteRemovesTheTemporaryFile) {
    // A file-size limit makes write(2) fail with EFBIG part-way.
    TempDir dir;
    const auto dest = dir.write("f", "old", 0600);
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, it lets write(2)
    // fail with EFBIG instead.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    // Only the soft limit is lowered, because an unprivileged process may raise it again up to the
    // hard limit.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 10000 bytes against a limit of 4096: the start of the data fits and the rest fails. The
    // result is kept, so that the limit and the signal handler are restored before anything is
    // checked.
    const int error = publishError(std::string(10000, 'x'), dest, privateOptions());
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"f"});
    EXPECT_EQ(testing::readFile(dest), "old");
}

TEST(PrivatePublisher, AfterFillBindingIsScopedAndPerThread) {
    TempDir dir;
    int outer = 0;
    int inner = 0;
    {
        const ScopedAfterFill a([&](const std::string&) { ++outer; });
        {
            // Hides the outer hook rather than adding to it: the publish in this block raises only
            // `inner`.
            const ScopedAfterFill b([&](const std::string&) { ++inner; });
            PrivatePublisher::publish("x", dir / "f", privateOptions());
        }
        // The inner binding has ended, so the outer one is back and is called here.
        PrivatePublisher::publish("x", dir / "f", privateOptions());
        // A publish on another thread does not see this thread's hook.
        std::thread([&] { PrivatePublisher::publish("x", dir / "g", privateOptions()); }).join();
    }
    PrivatePublisher::publish("x", dir / "f", privateOptions());
    // Four publishes ran: one under the inner hook, one under the outer, one on another thread and
    // one after both had ended. The last two call no hook, so both counts stay at 1.
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(outer, 1);
}

// --- publish in place of a file ---------------------------------------------

// What publishInPlaceOf left: its answer and every entry in the folder.
struct InPlaceRun {
    bool published = false;
    // Just the name, because each run has a temporary folder with a path of its own.
    std::optional<std::string> keptAs;  // file name
    std::map<std::string, std::string> files;
};

// Maps each name to its contents, so one comparison shows a lost file, a stray one and wrong
// contents alike.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& name : namesIn(folder)) out[name] = testing::readFile(folder / name);
    return out;
}

TEST(PrivatePublisher, APublishInPlaceOfAFileReplacesThatFileOrNothing) {
    // "old" is the file the caller read (its descriptor held); before the
    // rename, or while what came out goes back, other writers rename their
    // files over the destination.
    struct Case {
        std::string name;
        // True together with `oldThere` false means the caller read the file and it was deleted
        // afterwards.
        bool expectOld;  // else nothing is expected
        bool oldThere;
        std::vector<std::string> beforeRename;   // files renamed over "f" just before the new one goes in
        std::vector<std::string> beforePutBack;  // ... while an entry that came out goes back
        InPlaceRun want;
        // False for the case with a third writer: without an exchange nothing comes out of the
        // destination, so the moment at which "w3" would arrive never occurs and "w2" simply
        // stays.
        bool withoutFlags = true;  // the same answer without renameat2's flags
    };
    const std::vector<Case> cases = {
        {"the file read is there", true, true, {}, {}, {true, std::nullopt, {{"f", "new"}}}},
        {"nothing expected, nothing there", false, false, {}, {}, {true, std::nullopt, {{"f", "new"}}}},
        {"nothing expected, another came", false, false, {"w2"}, {}, {false, std::nullopt, {{"f", "w2"}}}},
        {"the file read is gone", true, false, {}, {}, {false, std::nullopt, {}}},
        {"another took its place", true, true, {"w2"}, {}, {false, std::nullopt, {{"f", "w2"}}}},
        {"two others took its place", true, true, {"w2", "w3"}, {}, {false, std::nullopt, {{"f", "w3"}}}},
        // The second writer's file goes back; the third's came in over the
        // new file, comes out in its turn and is kept.
        {"a third came while the second went back",
         true,
         true,
         {"w2"},
         {"w3"},
         {false, "kept", {{"f", "w2"}, {"kept", "w3"}}},
         false},
    };
    for (const auto& c : cases) {
        for (const bool flags : {true, false}) {
            if (!flags && !c.withoutFlags) continue;
            SCOPED_TRACE(c.name + (flags ? "" : ", without the flags"));
            TempDir dir;
            const fs::path dest = dir / "f";
            int fd = -1;
            // A file that is expected but gone must first exist, so that a descriptor of it can be
            // opened.
            if (c.oldThere || c.expectOld) {
                dir.write("f", "old", 0600);
                // Held until the publish is over: while it is open the inode cannot be reused, so
                // no rival's file can pass for the expected one.
                fd = ::open(dest.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                // The descriptor keeps the deleted file alive, so fileAt can still read its device
                // and inode.
                if (!c.oldThere) fs::remove(dest);
            }
            const auto expected = c.expectOld ? PrivatePublisher::InPlaceOf::fileAt(fd)
                                              : PrivatePublisher::InPlaceOf::nothing();
            const auto renameIn = [&](const std::vector<std::string>& writers) {
                // Each writer makes its file under a dotted name and moves it over the
                // destination. With "w2" and "w3" the second replaces the first, and "f" holds
                // "w3".
                for (const auto& w : writers) fs::rename(dir.write("." + w, w, 0600), dest);
            };
            // The binding can be neither copied nor moved, so the optional builds it in place, and
            // only for the run without flags; it then lasts to the end of the iteration.
            std::optional<PrivatePublisher::ScopedWithoutRenameFlags> noFlags;
            if (!flags) noFlags.emplace();
            const ScopedAfterFill racer([&](const std::string&) { renameIn(c.beforeRename); });
            // Runs only after an exchange brought out an unexpected entry, which here takes a
            // rival, so `beforeRename` is not empty. What came out is the file of the last rival
            // to arrive.
            const PrivatePublisher::ScopedBeforePutBack putBack([&](const std::string& temporary) {
                EXPECT_EQ(testing::readFile(temporary), c.beforeRename.back());
                renameIn(c.beforePutBack);
            });
            const auto placed =
                PrivatePublisher::publishInPlaceOf("new", dest, privateOptions(), expected, [&] { return dir / "kept"; });
            if (fd >= 0) ::close(fd);
            EXPECT_EQ(placed.published, c.want.published);
            EXPECT_EQ(placed.keptAs ? std::optional(placed.keptAs->filename().string()) : std::nullopt, c.want.keptAs);
            // Nothing but the destination and what was kept: no temporary
            // file, no other writer's file lost.
            EXPECT_EQ(filesIn(dir.path()), c.want.files);
            // Otherwise "f" belongs to another writer or does not exist, and its mode is not the
            // publisher's to set.
            if (placed.published) {
                EXPECT_EQ(modeOf(dest), 0600u);
            }
        }
    }
}

TEST(PrivatePublisher, WhatCameOutOfTheDestinationIsNoLeftoverToSweep) {
    // Another writer moved an old file (a restored copy) into place; while
    // it is out of the destination, a publish beside it sweeps stale
    // temporary files. It must come back whole.
    TempDir dir;
    const fs::path dest = dir.write("f", "old", 0600);
    const int fd = ::open(dest.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto expected = PrivatePublisher::InPlaceOf::fileAt(fd);
    const fs::path restored = dir.write(".restored", "restored", 0600);
    struct timespec times[2] = {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    // An hour is well past the sweep's one minute, and a rename keeps the modification time. Under
    // a name the sweep recognises, this file would be deleted.
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, restored.c_str(), times, 0), 0);
    // The nested publish to "g" calls this hook too, with a temporary name that starts with ".g.".
    // By then the restored file has been moved, and a second rename would throw, so only the
    // publish to "f" acts.
    const ScopedAfterFill racer([&](const std::string& temporary) {
        if (fs::path(temporary).filename().string().starts_with(".f.")) fs::rename(restored, dest);
    });
    // Runs while the restored file is out of the destination; a publish sweeps its folder before
    // it writes, so this one meets that file under its interim name.
    const PrivatePublisher::ScopedBeforePutBack sweep(
        [&](const std::string&) { PrivatePublisher::publish("beside", dir / "g", privateOptions()); });
    const auto placed = PrivatePublisher::publishInPlaceOf("new", dest, privateOptions(), expected, [&] { return dir / "kept"; });
    ::close(fd);
    EXPECT_FALSE(placed.published);
    // The restored file is back with its contents, "g" was published beside it, and neither "kept"
    // nor any temporary name remains.
    EXPECT_EQ(filesIn(dir.path()), (std::map<std::string, std::string>{{"f", "restored"}, {"g", "beside"}}));
}

TEST(PrivatePublisher, RenameNoReplaceNeverReplacesAnEntry) {
    for (const bool flags : {true, false}) {
        SCOPED_TRACE(flags ? "with the flag" : "without it");
        // The second round takes the path that looks for an entry first and then does a plain
        // rename; the answers must be the same.
        std::optional<PrivatePublisher::ScopedWithoutRenameFlags> noFlags;
        if (!flags) noFlags.emplace();
        TempDir dir;
        dir.write("a", "a", 0600);
        dir.write("b", "b", 0600);
        EXPECT_EQ(PrivatePublisher::renameNoReplace(dir / "a", dir / "b"), EEXIST);
        EXPECT_EQ(PrivatePublisher::renameNoReplace(dir / "a", dir / "c"), 0);
        // "a" became "c" one line above, so now the source is missing, which must be told apart
        // from a taken destination.
        EXPECT_EQ(PrivatePublisher::renameNoReplace(dir / "a", dir / "d"), ENOENT);
        EXPECT_EQ(filesIn(dir.path()), (std::map<std::string, std::string>{{"b", "b"}, {"c", "a"}}));
    }
}

// --- read ------------------------------------------------------------------

TEST(PrivateReader, ReadsAPrivateFileOfTheUser) {
    TempDir dir;
    struct Case {
        unsigned mode;
        bool readable;
        // Write bits of group or others are what counts here: 0610 gives the group an execute bit
        // and is accepted, 0620 gives it a write bit and is refused.
        bool readableAsOwn;  // others may read it, none but the owner change it
    };
    // Only group and other bits refuse a file; the owner's bits do not.
    const Case cases[] = {{0600, true, true},   {0400, true, true},   {0700, true, true},
                          {0640, false, true},  {0604, false, true},  {0644, false, true},
                          {0610, false, true},  {0601, false, true},  {0660, false, false},
                          {0620, false, false}, {0602, false, false}, {0666, false, false}};
    int n = 0;
    for (const auto& c : cases) {
        const auto p = dir.write("f" + std::to_string(n++), "content", c.mode);
        for (const bool own : {false, true}) {
            // The cap of 100 is far above the 7 bytes of "content", so the mode alone decides.
            const auto result = own ? PrivateReader::readOwn(p.string(), 100) : PrivateReader::read(p.string(), 100);
            if (own ? c.readableAsOwn : c.readable) {
                EXPECT_EQ(result, PrivateReader::Result::bytes("content")) << std::oct << c.mode << " " << own;
            } else {
                EXPECT_TRUE(result.isRefused()) << std::oct << c.mode << " " << own;
            }
        }
    }
}

TEST(PrivateReader, MissingPathsAreAbsent) {
    TempDir dir;
    EXPECT_TRUE(PrivateReader::read((dir / "nothing").string(), 100).isAbsent());
    // A missing folder on the way counts as absent just like a missing file.
    EXPECT_TRUE(PrivateReader::read((dir / "no-folder" / "nothing").string(), 100).isAbsent());
    // A dangling link is a link, not a missing file.
    fs::create_symlink(dir / "nothing", dir / "dangling");
    EXPECT_TRUE(PrivateReader::read((dir / "dangling").string(), 100).isRefused());
}

TEST(PrivateReader, RefusesNodesThatAreNotPlainFiles) {
    TempDir dir;
    // Mode, owner and size of this file are all acceptable, so the link below is refused only for
    // being a link.
    const auto good = dir.write("good", "content", 0600);
    fs::create_symlink(good, dir / "link");
    fs::create_directory(dir / "folder");
    ::chmod((dir / "folder").c_str(), 0700);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Looking up a name beneath a regular file fails with ENOTDIR and not ENOENT, so the last
    // check expects refused rather than absent.
    const auto file = dir.write("file", "x", 0600);

    EXPECT_TRUE(PrivateReader::read((dir / "link").string(), 100).isRefused());
    EXPECT_TRUE(PrivateReader::read((dir / "folder").string(), 100).isRefused());
    // A FIFO with no writer would block a blocking open; this returns.
    EXPECT_TRUE(PrivateReader::read((dir / "fifo").string(), 100).isRefused());
    // A file used as a folder.
    EXPECT_TRUE(PrivateReader::read((file / "x").string(), 100).isRefused());
}

TEST(PrivateReader, SizeCapIsInclusive) {
    TempDir dir;
    const auto p = dir.write("f", std::string(1000, 'a'), 0600);
    EXPECT_EQ(PrivateReader::read(p.string(), 1000), PrivateReader::Result::bytes(std::string(1000, 'a')));
    // One byte over the cap refuses the whole file; it is not cut to 999 bytes.
    EXPECT_TRUE(PrivateReader::read(p.string(), 999).isRefused());
    const auto empty = dir.write("empty", "", 0600);
    // A cap of 0 still admits an empty file, while the single byte below is already too much.
    EXPECT_EQ(PrivateReader::read(empty.string(), 0), PrivateReader::Result::bytes(""));
    const auto one = dir.write("one", "a", 0600);
    EXPECT_TRUE(PrivateReader::read(one.string(), 0).isRefused());
}

TEST(PrivateReader, AHugeCapForASmallFileAllocatesOnlyTheFile) {
    // Allocating the cap up front would throw here.
    TempDir dir;
    const auto p = dir.write("f", "small", 0600);
    // The largest cap the reader accepts, as `max` must be below SIZE_MAX.
    const std::size_t hugeCap = SIZE_MAX - 1;
    EXPECT_EQ(PrivateReader::read(p.string(), hugeCap), PrivateReader::Result::bytes("small"));
}

TEST(PrivateReader, RefusesAFileOfAnotherOwner) {
    if (!testing::canChown()) GTEST_SKIP() << "cannot give a file to another owner";
    TempDir dir;
    const auto p = dir.write("f", "content", 0600);
    // A group of -1 leaves the group unchanged, and the mode stays 0600, so the owner is the only
    // reason to refuse.
    ASSERT_EQ(::chown(p.c_str(), testing::otherUid(), static_cast<gid_t>(-1)), 0);
    EXPECT_TRUE(PrivateReader::read(p.string(), 100).isRefused());
}

TEST(PrivateReader, RefusesAnUnreadableFile) {
    // A process that permission bits do not bind, such as root, could open the file and would read
    // it.
    if (testing::bypassesFilePermissions()) GTEST_SKIP() << "permission bits do not bind this process";
    TempDir dir;
    // No group or other bit is set and the owner is right, so the refusal comes from the failed
    // open: something exists, hence not absent.
    const auto p = dir.write("f", "content", 0000);
    EXPECT_TRUE(PrivateReader::read(p.string(), 100).isRefused());
}

}  // namespace
}  // namespace tarnu
