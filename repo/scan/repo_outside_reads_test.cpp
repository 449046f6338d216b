/*
 * Checks the outside-read admission and the reader behind it. A fake scope turns path prefixes
 * into placements and logs the labels it is told about, so the tests can compare the answers of
 * `resolve` with the callbacks and with the gaps noted on the snapshot. The reader test uses real
 * files and links in a temporary folder and builds its answers by hand, without `resolve`.
 */
#include "repo/scan/repo_outside_reads.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "repo/scan/repo_snapshot_test_fixture.h"

namespace tarnu {
namespace {

using testing::Project;
using Strings = std::vector<std::string>;
namespace O = RepoOutsideReads;

// A scope that admits everything under `approved` (labelled "repositories")
// and omits everything under `refused` (labelled "documents").
struct FakeScope {
    std::string approved;
    std::string refused;
    Strings admittedLabels{};
    std::vector<std::optional<std::string>> omittedLabels{};

    O::Admission admission() {
        O::Admission a;
        // The callbacks hold `this`, so the FakeScope must outlive every copy of the admission and
        // must not move.
        a.scope.item = [this](const FileURL& url, bool) -> O::Placement {
            const std::string path = url.path();
            // The added "/" keeps a sibling such as "/home/u/srcx" out; the approved folder itself
            // is not matched either.
            if (path.starts_with(approved + "/")) return {O::Placement::Admitted{url}};
            if (path.starts_with(refused + "/")) return {O::Placement::Omitted{"documents"}};
            return {O::Placement::Absent{}};
        };
        a.scope.root = [this](const FileURL& url) -> std::optional<std::string> {
            if (url.path().starts_with(approved + "/")) return "repositories";
            return std::nullopt;
        };
        a.admitted = [this](const std::string& label) { admittedLabels.push_back(label); };
        a.omitted = [this](const std::optional<std::string>& label) { omittedLabels.push_back(label); };
        return a;
    }
};

TEST(RepoOutsideReads, WithoutAnAdmissionEveryPathComesBack) {
    Project p;
    auto s = p.snapshot();
    EXPECT_FALSE(O::admissionBound());
    const auto answer = O::resolve("/etc/gitconfig", false, *s);
    const auto* path = std::get_if<O::Answer::Path>(&answer.value);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->path, "/etc/gitconfig");
    EXPECT_FALSE(path->admitted);
    EXPECT_TRUE(s->skipped.empty());
}

TEST(RepoOutsideReads, AdmittedOmittedAndAbsent) {
    Project p;
    FakeScope scope{.approved = "/home/u/src", .refused = "/home/u/Documents"};
    auto s = p.snapshot();
    {
        const auto binding = O::bind(scope.admission());
        ASSERT_TRUE(O::admissionBound());
        // Another scan on another thread does not see this one's admission.
        bool elsewhere = true;
        std::thread([&elsewhere] { elsewhere = O::admissionBound(); }).join();
        EXPECT_FALSE(elsewhere);
        const auto file = O::resolve("/home/u/src/.gitconfig", false, *s);
        EXPECT_EQ(std::get<O::Answer::Path>(file.value).path, "/home/u/src/.gitconfig");
        const auto folder = O::resolve("/home/u/src/wt/", true, *s);
        // The slash at the end is gone because a folder's answer carries the path of the admitted
        // URL, not the text passed in.
        EXPECT_EQ(std::get<O::Answer::Path>(folder.value).path, "/home/u/src/wt");
        EXPECT_EQ(scope.admittedLabels, (Strings{"repositories", "repositories"}));

        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(std::holds_alternative<O::Answer::Refused>(O::resolve("/home/u/Documents/x", false, *s).value));
        // Each refusal reaches the callback, three in all, while the snapshot keeps the repeated
        // gap token once.
        EXPECT_EQ(scope.omittedLabels.size(), 3u);
        EXPECT_EQ(s->skipped, Strings{"outsideGitUnreadable"});

        EXPECT_TRUE(std::holds_alternative<O::Answer::Absent>(O::resolve("/opt/x", false, *s).value));
        // An absent place is no refusal, so the count stays at three.
        EXPECT_EQ(scope.omittedLabels.size(), 3u);
    }
    EXPECT_FALSE(O::admissionBound());
}

TEST(RepoOutsideReads, HardenedReader) {
    Project p;
    const auto config = p.dir.write("gitconfig", "[include]\n");
    // Canonical, because an admitted place is opened with links refused in every component, and
    // the temporary folder may itself lie below one.
    const std::string real = std::filesystem::canonical(config).string();
    std::filesystem::create_symlink(real, p.dir.path() / "linked");
    // Only the last component is a link here, so a failure can come from nothing else on the way.
    const std::string linked = std::filesystem::canonical(p.dir.path()).string() + "/linked";
    // The file holds 10 bytes: it fits the limit of 100 and exceeds the limit of 5 below.
    EXPECT_EQ(O::readFile({real}, 100), "[include]\n");
    EXPECT_EQ(O::readFile({real}, 5), std::nullopt);  // over the cap: not read
    EXPECT_EQ(O::readFile({linked}, 100), std::nullopt);
    // The first character is not "/", so this ends before any file system call.
    EXPECT_EQ(O::readFile({"~/.gitconfig"}, 100), std::nullopt);
    EXPECT_EQ(O::readFile({std::filesystem::canonical(p.dir.path()).string()}, 100), std::nullopt);
    // Under an admission the admitted place is opened, with no link anywhere.
    EXPECT_EQ(O::readFile({.path = "/anything", .admitted = real}, 100), "[include]\n");
    // The admitted place wins over `path`: the readable file named there does not help when the
    // admitted one is a link.
    EXPECT_EQ(O::readFile({.path = real, .admitted = linked}, 100), std::nullopt);
}

}  // namespace
}  // namespace tarnu
