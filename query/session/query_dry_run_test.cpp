// The dry run of a declared query: the real helper over an empty snapshot
// of the declared columns, and every way it answers without one.
#include "query/session/query_dry_run.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "query/model/host_tables.h"
#include "query/session/session_test_support.h"
#include "tests/support/piped_child.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

using namespace sessiontest;
using Failure = QueryDryRun::Failure;

// Builds the query under test with a chosen set of declared columns. The text is fixed and names
// risk and incomplete, so passing risk alone leaves the snapshot without a column that the query
// uses.
QuerySpec settled(std::set<std::string> columns) {
    std::set<TableColumn> declared;
    for (const auto& c : columns) declared.insert(TableColumn{"settled_files", col(c)});
    return spec("q", "select risk from settled_files where incomplete = :x", {*HostTables::named("settled_files")},
                declared);
}

// State of the tarnu-sql work folder before the check: missing, a real folder of mode 0700, one of
// mode 0755, or a symbolic link.
enum class Work { absent, private_, wide, link };
// neverReady is a script that starts but sends nothing. The two refused-folder cases use it too,
// because its marker file would show a helper started despite the refusal.
enum class Program { real, none, neverReady };

TEST(QueryDryRun, AnswersAndLeavesNoSnapshotBehind) {
    struct Case {
        std::string name;
        std::set<std::string> columns;
        Program program;
        Work work;
        std::optional<Failure> expected;
    };
    const Failure storage{Failure::Snapshot{SnapshotError{SnapshotError::Storage{}}}};
    const std::vector<Case> cases{
        {"both columns declared: runs with the parameter null", {"risk", "incomplete"}, Program::real, Work::absent,
         std::nullopt},
        {"an existing private work folder is used", {"risk", "incomplete"}, Program::real, Work::private_,
         std::nullopt},
        {"an undeclared column", {"risk"}, Program::real, Work::absent, Failure{Failure::Refused{SQLFailure::syntax}}},
        {"no helper", {"risk", "incomplete"}, Program::none, Work::absent, Failure{Failure::Helper{}}},
        {"a helper that never comes up", {"risk", "incomplete"}, Program::neverReady, Work::absent,
         Failure{Failure::Helper{}}},
        {"a work folder of mode 0755", {"risk", "incomplete"}, Program::neverReady, Work::wide, storage},
        {"a work folder that is a link", {"risk", "incomplete"}, Program::neverReady, Work::link, storage},
    };
    for (const auto& c : cases) {
        // Cases with the real helper run only where kernelConfines answers true; the other four
        // run everywhere.
        if (c.program == Program::real && !testing::kernelConfines()) continue;
        testing::TempDir dir;
        const auto work = dir.path() / "tarnu-sql";
        const auto started = dir.path() / "started";
        if (c.work == Work::private_) ::mkdir(work.c_str(), 0700);
        // mkdir applies the umask to the mode it is given, so the exact 0755 is set by chmod
        // afterwards.
        if (c.work == Work::wide) {
            ::mkdir(work.c_str(), 0700);
            ::chmod(work.c_str(), 0755);
        }
        if (c.work == Work::link) {
            // The link target is itself a 0700 folder, so the link alone is the reason for the
            // refusal.
            std::filesystem::create_directory(dir.path() / "elsewhere");
            ::chmod((dir.path() / "elsewhere").c_str(), 0700);
            std::filesystem::create_directory_symlink(dir.path() / "elsewhere", work);
        }
        std::optional<std::string> program;
        if (c.program == Program::real) program = TARNU_SQL_PROGRAM;
        if (c.program == Program::neverReady) {
            // Marks that it was started, then never sends its ready frame.
            program = (dir.path() / "stuck").string();
            std::ofstream out(*program);
            // The redirection creates the marker file. exec then replaces the shell, so a kill of
            // the started process ends the sleep as well and leaves no orphan.
            out << "#!/bin/sh\n: > '" << started.string() << "'\nexec /bin/sleep 10\n";
            // The script must be complete and closed before it is started: Linux refuses to
            // execute a file that is open for writing.
            out.close();
            ::chmod(program->c_str(), 0755);
        }

        EXPECT_EQ(QueryDryRun::check(settled(c.columns), program, dir.path()), c.expected) << c.name;

        switch (c.work) {
            case Work::absent:
            case Work::private_:
                if (c.program == Program::none) {
                    EXPECT_FALSE(std::filesystem::exists(work)) << c.name << ": no folder is made without a helper";
                } else {
                    EXPECT_EQ(testing::modeOf(work), 0700u) << c.name;
                    // Also holds for the refused query and the stuck helper, so the snapshot is
                    // removed on failure as well as on success.
                    EXPECT_TRUE(testing::namesIn(work).empty()) << c.name << ": the snapshot outlived the answer";
                }
                break;
            case Work::wide:
                EXPECT_EQ(testing::modeOf(work), 0755u) << c.name << ": a refused folder is never repaired";
                EXPECT_FALSE(std::filesystem::exists(started)) << c.name << ": a helper was started";
                break;
            case Work::link:
                EXPECT_TRUE(std::filesystem::is_symlink(work)) << c.name;
                EXPECT_TRUE(testing::namesIn(dir.path() / "elsewhere").empty()) << c.name;
                EXPECT_FALSE(std::filesystem::exists(started)) << c.name << ": a helper was started";
                break;
        }
        // Separates a helper that started and stayed silent from one that could not be launched,
        // since both would answer Helper.
        if (c.program == Program::neverReady && c.work == Work::absent) {
            EXPECT_TRUE(std::filesystem::exists(started)) << c.name;
        }
    }
}

TEST(QueryDryRun, FailuresHaveTheirCaseNames) {
    EXPECT_EQ((Failure{Failure::Snapshot{SnapshotError{SnapshotError::Storage{}}}}).caseName(), "snapshot");
    EXPECT_EQ((Failure{Failure::Refused{SQLFailure::syntax}}).caseName(), "refused");
    EXPECT_EQ((Failure{Failure::Helper{}}).caseName(), "helper");
}

}  // namespace
}  // namespace tarnu
