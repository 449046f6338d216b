#include "diskimage/disk_image_command.h"

#include <gtest/gtest.h>

namespace tarnu::diskimage {
namespace {

std::string resolveFixture(const std::string& path) {
    if (path == "/missing") return "";
    if (path == "/link/tool") return "/real/tool";
    return path;
}

std::expected<Command, int> run(std::vector<std::string> args) { return parse(args, resolveFixture); }

std::vector<std::string> tail(const std::expected<Command, int>& c) {
    if (!c) return {"exit " + std::to_string(c.error())};
    return {c->argv.begin() + 1, c->argv.end()};
}

TEST(DiskImageCommandTest, ArgumentVectorsOfTheModes) {
    auto list = run({"/link/tool", "/img", "list"});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->argv.front(), "/real/tool");
    EXPECT_EQ(list->cpuSeconds, 2);
    EXPECT_EQ(tail(list), (std::vector<std::string>{"l", "-slt", "-bd", "-sns-", "-ssc-", "--", "/img",
                                                    "*.app/Contents/Info.plist", "*/*.app/Contents/Info.plist",
                                                    "*.app/Contents/Info-macos.plist",
                                                    "*/*.app/Contents/Info-macos.plist", "*.app/Contents/MacOS/*",
                                                    "*/*.app/Contents/MacOS/*"}));
    auto udf = tail(run({"/t", "/img", "list:udf"}));
    EXPECT_EQ(std::vector<std::string>(udf.begin() + 4, udf.begin() + 7),
              (std::vector<std::string>{"-ssc-", "-tudf", "--"}));

    const std::vector<std::pair<std::string, std::string>> exclusions = {
        {"top", "-x!*/*/*"}, {"top:hfs", "-x!*/*/*"}, {"top:iso", "-x!*/*"}, {"top:udf", "-x!*/*"}, {"top:fat", "-x!*/*"}};
    for (const auto& [mode, exclusion] : exclusions) {
        auto argv = tail(run({"/t", "/img", mode}));
        ASSERT_GE(argv.size(), 6U) << mode;
        EXPECT_EQ(argv[5], exclusion) << mode;
        EXPECT_EQ(argv.back(), "*") << mode;
    }

    EXPECT_EQ(tail(run({"/t", "/img", "extract:hfs", "Foo.app/Contents/Info.plist"})),
              (std::vector<std::string>{"x", "-so", "-bd", "-spd", "-sns-", "-ssc", "-thfs", "--", "/img",
                                        "Foo.app/Contents/Info.plist"}));
    auto stream = run({"/t", "/img", "stream", "Foo.app/Contents/MacOS/Foo", "30"});
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->cpuSeconds, 30);
    EXPECT_EQ(tail(stream).back(), "Foo.app/Contents/MacOS/Foo");
}

TEST(DiskImageCommandTest, RefusedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"/t", "/img"}, 64},
        {{"/t", "/img", "list", "x"}, 64},
        {{"t", "/img", "list"}, 64},
        {{"/t", "/missing", "list"}, 64},
        {{"/t", "/img", "LIST"}, 64},
        {{"/t", "/img", "list:UDF"}, 64},
        {{"/t", "/img", "list:zip"}, 64},
        {{"/t", "/img", "list:"}, 64},
        {{"/t", "/img", ":udf"}, 64},
        {{"/t", "/img", "extract"}, 64},
        {{"/t", "/img", "extract", "Disk/Folder/readme.txt"}, 65},
        {{"/t", "/img", "stream", "Foo.app/Contents/MacOS/Foo", "61"}, 64},
        {{"/t", "/img", "stream", "Foo.app/Contents/MacOS/Foo", "1"}, 64},
        {{"/t", "/img", "stream", "Foo.app/Contents/MacOS/Foo", "30s"}, 64},
        {{"/t", "/img", "stream", "Foo.app/Contents/MacOS/Foo", "99999999999999999999999"}, 64},
        {{"/t", "/img", "stream", "Foo.app/Contents/Resources/x", "30"}, 65},
        {{"/t", "/img", "stream", "Foo.app/Contents/Resources/x", "x"}, 64},
    };
    for (const auto& c : cases) {
        auto result = run(c.args);
        ASSERT_FALSE(result) << c.args.back();
        EXPECT_EQ(result.error(), c.status) << c.args.back();
    }
    EXPECT_TRUE(run({"/t", "/img", "stream", "Foo.app/Contents/MacOS/Foo", "+2"}));
}

TEST(DiskImageCommandTest, MemberRules) {
    struct Case {
        std::string member;
        bool extract;
        bool stream;
    };
    const std::vector<Case> cases = {
        {"Foo.app/Contents/Info.plist", true, false},
        {"Disk/Foo.app/Contents/Info.plist", true, false},
        {"a/b/c/Foo.APP/CONTENTS/info-macos.plist", true, false},
        {"readme.txt", true, false},
        {"Disk/readme.txt", true, false},
        {"Disk/Folder/readme.txt", false, false},
        {"Foo.app/Contents/MacOS/Foo", false, true},
        {"Disk/Foo.app/Contents/MacOS/Foo", false, true},
        {"A/Disk/Foo.app/Contents/MacOS/Foo", false, false},
        {"Foo.app/Contents/Resources/x", false, false},
        {"/readme.txt", false, false},
        {"Disk/", false, false},
        {"Disk//readme.txt", false, false},
        {"read\nme.txt", false, false},
        {"read\rme.txt", false, false},
        {std::string(1025, 'a'), false, false},
        {std::string(1024, 'a'), true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(memberAllowed(c.member, false), c.extract) << c.member.substr(0, 40);
        EXPECT_EQ(memberAllowed(c.member, true), c.stream) << c.member.substr(0, 40);
    }
}

TEST(DiskImageCommandTest, Profile) {
    EXPECT_EQ(profile("/t\"", "/i\\"),
              "(version 1)(deny default)\n"
              "(allow file-read* (subpath \"/System\") (subpath \"/usr/lib\") (literal \"/\") (literal \"/dev/null\")\n"
              "    (literal \"/t\\\"\") (literal \"/i\\\\\"))\n"
              "(allow file-read-metadata)\n"
              "(allow process-exec (literal \"/t\\\"\"))\n"
              "(allow sysctl-read)\n"
              "(deny process-info*)\n"
              "(allow process-info* (target self))");
}

}  // namespace
}  // namespace tarnu::diskimage
