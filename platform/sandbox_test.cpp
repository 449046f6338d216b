#include "platform/sandbox.h"

#include <gtest/gtest.h>

#include <map>

namespace tarnu::sandbox {
namespace {

class FakeKernel : public Kernel {
public:
    int abi = 7;
    bool seccomp = true;
    bool failNoNewPrivs = false;
    bool failFiles = false;
    std::map<std::string, Kind> kinds;
    std::vector<std::string> calls;
    Plan restricted;
    bool execAllowed = false;

    int landlockABI() override { return abi; }
    bool seccompAvailable() override { return seccomp; }
    Kind kind(const std::string& path) override {
        auto it = kinds.find(path);
        return it == kinds.end() ? Kind::missing : it->second;
    }
    int ownPid() override { return 42; }
    bool setNoNewPrivs() override {
        calls.push_back("nnp");
        return !failNoNewPrivs;
    }
    bool restrictFiles(const Plan& plan) override {
        calls.push_back("landlock");
        restricted = plan;
        return !failFiles;
    }
    bool filterSyscalls(bool allowExec) override {
        calls.push_back("seccomp");
        execAllowed = allowExec;
        return true;
    }
};

const std::string nativeProfile = "\n\n(version 1)\n(deny default)\n\n\n(deny process-info*)\n";

TEST(SandboxProfileTest, ReadsTheHelpersForms) {
    auto native = parse(nativeProfile);
    ASSERT_TRUE(native) << native.error();
    EXPECT_EQ(*native, Profile{});

    auto sql = parse(
        "(version 1)(deny default)\n(allow file-read-data file-read-metadata (literal \"/d/a \\\"q\\\" \\\\b.db\"))\n"
        "(deny process-info*)\n(allow process-info* (target self))");
    ASSERT_TRUE(sql) << sql.error();
    EXPECT_EQ(sql->grants, (std::vector<Profile::Grant>{{"/d/a \"q\" \\b.db", false, false}}));
    EXPECT_TRUE(sql->ownProcessInfo);
    EXPECT_FALSE(sql->exec);

    auto image = parse(
        "(version 1)(deny default)\n(allow file-read* (subpath \"/System\") (subpath \"/usr/lib\") (literal \"/\") "
        "(literal \"/dev/null\")\n    (literal \"/t\") (literal \"/i\"))\n(allow file-read-metadata)\n"
        "(allow process-exec (literal \"/t\"))\n(allow sysctl-read)\n(deny process-info*)\n"
        "(allow process-info* (target self))");
    ASSERT_TRUE(image) << image.error();
    EXPECT_TRUE(image->exec);
    std::vector<std::string> paths;
    for (const auto& grant : image->grants) paths.push_back(grant.path + (grant.execute ? "!x" : ""));
    EXPECT_EQ(paths.front(), "/usr/lib");
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/etc/ld.so.cache"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/lib64"), paths.end());
    EXPECT_EQ(paths.back(), "/t!x");
}

TEST(SandboxProfileTest, RefusesWhatItCannotApply) {
    const char* cases[] = {
        "",
        "(version 1)",                                           // no deny default
        "(version 2)(deny default)",                             // unknown version
        "(version 1)(deny default",                              // unterminated
        "(version 1)(deny default)(allow file-write* (subpath \"/tmp\"))",
        "(version 1)(deny default)(allow network-outbound)",
        "(version 1)(deny default)(allow file-read*)",           // unbounded
        "(version 1)(deny default)(allow file-read* (regex \"^/\"))",
        "(version 1)(deny default)(allow file-read* (literal \"rel\"))",
        "(version 1)(deny default)(allow process-info* (target others))",
        "(version 1)(deny default)(allow file-read* (literal \"/a\\n\"))",
        "(version 1)(deny default)(frobnicate)",
        "(version 1)(allow file-read* (literal \"/a\"))(deny default)",
        "version 1",
    };
    for (const char* text : cases) EXPECT_FALSE(parse(text)) << text;
}

TEST(SandboxPlanTest, FolderLiteralsGrantNothingAndRightsFollowTheABI) {
    FakeKernel kernel;
    kernel.kinds = {{"/", Kernel::Kind::folder}, {"/usr/lib", Kernel::Kind::folder},
                    {"/dev/null", Kernel::Kind::file}, {"/t", Kernel::Kind::file},
                    {"/lib64/ld-linux-x86-64.so.2", Kernel::Kind::file}, {"/proc/42", Kernel::Kind::folder}};
    auto profile = parse(
        "(version 1)(deny default)(allow file-read* (literal \"/\") (subpath \"/usr/lib\") (literal \"/dev/null\") "
        "(literal \"/missing\"))(allow process-exec (literal \"/t\"))(allow process-info* (target self))");
    ASSERT_TRUE(profile);
    Plan plan = sandbox::plan(*profile, 7, kernel);
    using namespace access;
    EXPECT_EQ(plan.rules, (std::vector<Plan::Rule>{{"/usr/lib", readFile | readDir},
                                                   {"/dev/null", readFile},
                                                   {"/t", readFile | execute},
                                                   {"/lib64/ld-linux-x86-64.so.2", readFile | execute},
                                                   {"/proc/42", readFile | readDir}}));
    EXPECT_TRUE(plan.exec);
    EXPECT_EQ(plan.handledFiles, 0xFFFFULL);
    EXPECT_EQ(plan.handledNet, 3U);
    EXPECT_EQ(plan.scoped, 3U);

    Plan old = sandbox::plan(Profile{}, 1, kernel);
    EXPECT_EQ(old.handledFiles, 0x1FFFULL);
    EXPECT_EQ(old.handledNet, 0U);
    EXPECT_EQ(old.scoped, 0U);
    EXPECT_FALSE(old.exec);
}

TEST(SandboxEnterTest, FailsClosed) {
    {
        FakeKernel kernel;
        EXPECT_TRUE(enter(nativeProfile, kernel));
        EXPECT_EQ(kernel.calls, (std::vector<std::string>{"nnp", "landlock", "seccomp"}));
        EXPECT_FALSE(kernel.execAllowed);
    }
    {
        FakeKernel kernel;
        kernel.abi = 0;
        EXPECT_FALSE(enter(nativeProfile, kernel));
        EXPECT_TRUE(kernel.calls.empty());
    }
    {
        FakeKernel kernel;
        kernel.seccomp = false;
        EXPECT_FALSE(enter(nativeProfile, kernel));
        EXPECT_TRUE(kernel.calls.empty());
    }
    {
        FakeKernel kernel;
        kernel.failFiles = true;
        EXPECT_FALSE(enter(nativeProfile, kernel));
        EXPECT_EQ(kernel.calls, (std::vector<std::string>{"nnp", "landlock"}));
    }
    {
        FakeKernel kernel;
        EXPECT_FALSE(enter("(version 1)(deny default)(allow everything)", kernel));
        EXPECT_TRUE(kernel.calls.empty());
    }
}

}  // namespace
}  // namespace tarnu::sandbox
