/*
 * Checks the exact group key of a role, which differences it ignores although equality sees them,
 * and that each enum's text parses back to its value.
 */
#include "core/incident/program_role.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

// Every optional field is filled, so a test can clear or change one and compare with a fresh copy.
ProgramRole role() {
    return ProgramRole{.interpreter = ProgramRole::Interpreter::node,
                       .kind = ProgramRole::Kind::devServer,
                       .subject = "vite",
                       .startedBy = ProgramRole::StartedBy::terminal,
                       .since = WallTime(std::chrono::seconds(100)),
                       .folder = "/Users/a/app"};
}

TEST(ProgramRoleTest, GroupKeyElements) {
    // The literal is split after the first \x1f because a hex escape takes all hex digits that
    // follow, and the "de" of devServer would be swallowed.
    EXPECT_EQ(role().groupKey(), "node\x1f" "devServer\x1fvite\x1f/Users/a/app");
    ProgramRole bare = role();
    bare.subject.reset();
    bare.folder.reset();
    // The trailing separator marks the empty subject; the missing folder adds nothing.
    EXPECT_EQ(bare.groupKey(), "node\x1f" "devServer\x1f");
}

TEST(ProgramRoleTest, SinceAndStarterGroupTogetherButDiffer) {
    ProgramRole other = role();
    other.since = WallTime(std::chrono::seconds(200));
    other.startedBy = ProgramRole::StartedBy::claudeCode;
    EXPECT_EQ(other.groupKey(), role().groupKey());
    EXPECT_NE(other, role());
    // Grouping treats a missing subject like an empty one, but the values remain unequal.
    ProgramRole absent = role();
    absent.subject.reset();
    ProgramRole empty = role();
    empty.subject = "";
    EXPECT_EQ(absent.groupKey(), empty.groupKey());
    EXPECT_NE(absent, empty);
    EXPECT_EQ(role(), role());
}

TEST(ProgramRoleTest, RawTextsExactly) {
    // The round trip also fails if two cases share a text, since the parser returns the first
    // match.
    for (auto v : allProgramRoleInterpreters()) EXPECT_EQ(parseProgramRoleInterpreter(toString(v)), v);
    for (auto v : allProgramRoleKinds()) EXPECT_EQ(parseProgramRoleKind(toString(v)), v);
    for (auto v : allProgramRoleStartedBy()) EXPECT_EQ(parseProgramRoleStartedBy(toString(v)), v);
    EXPECT_EQ(allProgramRoleKinds().size(), 9u);
    EXPECT_EQ(toString(ProgramRole::StartedBy::claudeCode), "claudeCode");
    EXPECT_FALSE(parseProgramRoleInterpreter("Python"));
    EXPECT_FALSE(parseProgramRoleKind("dev_server"));
}

}  // namespace
}  // namespace tarnu
