/*
 * Runs the default operations of the guard contract through the smallest concrete sink and guard,
 * so that what is observed comes from the base classes. The sink records the title of each notice
 * that reaches its one-argument `notice`, and the tests wait for each task before reading the
 * result.
 */
#include "core/guard-notices/guard_protocols.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

// Supplies only the operations without a default.
class RecordingSink final : public GuardSink {
public:
    Task<void> report(const ScanReport&, const GuardID&) override { co_return; }
    // This override hides both base overloads of `notice` by name; the using-declaration below
    // brings the one with a lane back, and without it the two-argument calls on this type would
    // not compile.
    Task<void> notice(const GuardNotice& n) override {
        titles.push_back(n.title);
        co_return;
    }
    using GuardSink::notice;
    std::vector<std::string> titles;
};

class PlainGuard final : public TarnuGuard {
public:
    const GuardID& id() const override { return GuardID::paste(); }
    std::vector<GuardRequirement> requirements() const override { return {}; }
    Task<void> start(std::shared_ptr<GuardSink>) override { co_return; }
    Task<void> stop() override { co_return; }
    Task<GuardActionOutcome> handleAcknowledged(GuardAction, const GuardNotice&) override {
        co_return GuardActionOutcome::notApplicable();
    }
};

GuardNotice notice(std::string title) {
    return GuardNotice(GuardNotice::Init{
        .id = Uuid{},
        .guardID = GuardID::paste(),
        .title = std::move(title),
        .subject = NoticeSubject::shell(),
    });
}

TEST(GuardSink, DefaultsRouteByLane) {
    RecordingSink sink;
    const auto key = *PackKey::make(*CatalogID::make("public"), *PackID::make("a.b"));
    blockingWait(sink.notice(notice("community"), NoticeLane::community(key)));
    blockingWait(sink.notice(notice("own"), NoticeLane::own()));
    blockingWait(sink.notice(notice("external"), NoticeLane::external()));
    // `update` reaches the recorder in two steps: the default adds the external lane, and the lane
    // overload then calls the one-argument `notice`. The calls after it have empty defaults, so
    // they add no title to the expected three.
    blockingWait(sink.update(notice("update")));
    blockingWait(sink.recount(notice("recount")));
    blockingWait(sink.settle(notice("settle")));
    blockingWait(sink.observed(notice("observed")));
    blockingWait(sink.nothingToRaise(NoticeSubject::shell(), GuardID::paste(), std::nullopt));
    blockingWait(sink.incomplete(AnalysisIncomplete{}));
    EXPECT_EQ(sink.titles, (std::vector<std::string>{"own", "external", "update"}));
}

TEST(TarnuGuard, DefaultsGiveAnEmptyCheckup) {
    PlainGuard guard;
    EXPECT_TRUE(guard.hasCheckup());
    EXPECT_EQ(blockingWait(guard.checkup()), CheckupResult{});
    blockingWait(guard.turnedOff());
    EXPECT_EQ(blockingWait(guard.handleAcknowledged(GuardAction::dismiss, notice("x"))),
              GuardActionOutcome::notApplicable());
}

}  // namespace
}  // namespace tarnu
