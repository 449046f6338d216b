#include "rules/project-files/pip_requirements.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

using Kind = PipRequirements::Named::Kind;
using Named = PipRequirements::Named;

TEST(PipRequirements, TheInstallLineIsReadWithPipsOwnOptions) {
    struct Row {
        std::vector<std::string> args;
        std::vector<Named> named;
        bool unread = false;
    };
    const std::vector<Row> rows{
        {{"-r", "a.txt", "x"}, {{Kind::requirements, "a.txt"}, {Kind::package, "x"}}},
        {{"-ra.txt", "--requirement=b.txt", "--requirement", "c.txt"},
         {{Kind::requirements, "a.txt"}, {Kind::requirements, "b.txt"}, {Kind::requirements, "c.txt"}}},
        // A unique beginning of a long option; a cluster of short ones.
        {{"--requirem", "a.txt", "--find-l=./v", "-qUf", "./w"},
         {{Kind::requirements, "a.txt"}, {Kind::findLinks, "./v"}, {Kind::findLinks, "./w"}}},
        {{"-c", "c.txt", "-e", ".", "-i", "https://x/", "y"},
         {{Kind::constraints, "c.txt"}, {Kind::editable, "."}, {Kind::package, "y"}}},
        // The value of another option is no package.
        {{"--target", "out", "--no-deps", "z"}, {{Kind::package, "z"}}},
        // Not pip's: "--req" could be several.
        {{"--req", "a.txt"}, {{Kind::package, "a.txt"}}, true},
        {{"--", "-r"}, {{Kind::package, "-r"}}},
    };
    for (const Row& row : rows) {
        const auto read = PipRequirements::installArguments(row.args, 0);
        EXPECT_EQ(read.named, row.named) << row.args.front();
        EXPECT_EQ(read.unread, row.unread) << row.args.front();
        // The visiting form hands the same items, in order.
        std::vector<Named> visited;
        const bool unread = PipRequirements::eachInstallArgument(row.args, 0, [&](Kind kind, std::string_view value) {
            visited.push_back({kind, std::string(value)});
            return false;
        });
        EXPECT_EQ(visited, row.named) << row.args.front();
        EXPECT_EQ(unread, row.unread) << row.args.front();
    }
    // Answering true stops the reading, also inside a cluster and after "--".
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-r", "a.txt", "-e", "."}, {"-qra.txt", "-e."}, {"--", "x", "y"}}) {
        int seen = 0;
        PipRequirements::eachInstallArgument(args, 0, [&seen](Kind, std::string_view) { return ++seen > 0; });
        EXPECT_EQ(seen, 1) << args.front();
    }
}

TEST(PipRequirements, AFileIsReadAsPipReadsOne) {
    struct Row {
        std::string text;
        std::vector<Named> named;
        bool unread = false;
    };
    const std::vector<Row> rows{
        {"requests==2.0\n# a comment\n\n./libs/p  # mine\n", {{Kind::package, "requests==2.0"}, {Kind::package, "./libs/p"}}},
        {"-r more.txt\n--constraint c.txt\n-e ./x\n--editable=./y\n",
         {{Kind::requirements, "more.txt"}, {Kind::constraints, "c.txt"}, {Kind::editable, "./x"}, {Kind::editable, "./y"}}},
        // A final backslash joins the next line; a comment's does not.
        {"-e \\\n  ./x\n# c \\\n./y\n", {{Kind::editable, "./x"}, {Kind::package, "./y"}}},
        {"a \\\r\nb\r\n", {{Kind::package, "a b"}}},
        // The comment of a joined line takes the rest of it.
        {"./x # c \\\n./y\n", {{Kind::package, "./x"}}},
        {"x --hash=sha256:00 -f ./w\n", {{Kind::package, "x"}, {Kind::findLinks, "./w"}}},
        {"-f'./a b'\n", {{Kind::findLinks, "./a b"}}},
        {"p#egg=q\n", {{Kind::package, "p#egg=q"}}},
        {"-e ${PKG}\n", {{Kind::editable, "${PKG}"}}, true},
        {"x --hash 'sha\n", {{Kind::package, "x"}}, true},
        {"--user\n", {}, true},
    };
    for (const Row& row : rows) {
        const auto read = PipRequirements::file(row.text);
        EXPECT_EQ(read.named, row.named) << row.text;
        EXPECT_EQ(read.unread, row.unread) << row.text;
    }
}

TEST(PipRequirements, LocalPackagesAreTold) {
    for (const char* local : {".", "./x", "x/y", "/x", "~/x", "file:///x", "x.whl", "x-1.0.tar.gz", "p @ file:///x"})
        EXPECT_TRUE(PipRequirements::isLocal(local)) << local;
    for (const char* remote : {"requests", "requests==2.0", "https://x.example/p.tar.gz", "git+https://x/r", "p @ https://x/"})
        EXPECT_FALSE(PipRequirements::isLocal(remote)) << remote;
    // A folder of packages is a path unless it is an address.
    EXPECT_TRUE(PipRequirements::isLocalLink("wheels"));
    EXPECT_TRUE(PipRequirements::isLocalLink("file:///w"));
    EXPECT_FALSE(PipRequirements::isLocalLink("https://x.example/simple/"));
}

}  // namespace
}  // namespace tarnu
