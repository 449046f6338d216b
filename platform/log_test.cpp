/*
 * Checks how arguments are rendered and which capture receives an entry, using live captures that
 * keep entries in memory instead of sending them to syslog.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

namespace tarnu::log {
namespace {

TEST(LogTest, RendersPublicAndRedactsPrivateArguments) {
    struct Case {
        std::string format;
        std::vector<Arg> args;
        std::string expected;
    };
    // The third row has one argument too few and the fourth one too many.
    const std::vector<Case> cases = {
        {"plain", {}, "plain"},
        {"held {} for {}", {pub(3), priv("/Users/a/secret")}, "held 3 for <private>"},
        {"{} {}", {pub("a")}, "a {}"},
        {"{}", {pub("a"), pub("b")}, "a"},
        {"flag {}", {pub(true)}, "flag true"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.format, c.args), c.expected) << c.format;
}

TEST(LogTest, CaptureReceivesEntriesWithSubsystemAndCategory) {
    Capture capture;
    const Logger logger("repo");
    logger.notice("scan cut at {}", priv("/tmp/project"));
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, Level::notice);
    EXPECT_EQ(entries[0].subsystem, "com.korvanel.tarnu");
    EXPECT_EQ(entries[0].category, "repo");
    EXPECT_EQ(entries[0].message, "scan cut at <private>");
}

TEST(LogTest, NestedCapturesRestoreTheOuterOne) {
    Capture outer;
    {
        Capture inner;
        Logger("paste").info("inner");
        EXPECT_EQ(inner.entries().size(), 1u);
    }
    // By now `inner` is gone and its destructor has made `outer` the active capture again.
    Logger("paste").info("outer");
    // One entry and not two: the message logged while `inner` was alive must not have come here as
    // well.
    ASSERT_EQ(outer.entries().size(), 1u);
    EXPECT_EQ(outer.entries()[0].message, "outer");
}

}  // namespace
}  // namespace tarnu::log
