/*
 * Checks which calls on the start sink reach the sink behind it, and that a guard can obtain the
 * activation from it. A recording sink stands in for the real one and logs each call as a short
 * string. The test then compares the whole log, so a lost, extra or reordered call fails it.
 */
#include "core/guard-notices/native_preview_start_sink.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

// Records every operation it receives, with the notice title and the lane.
class EverythingSink final : public GuardSink {
public:
    // push_back returns void, so co_return may take it directly: the call is logged and the
    // Task<void> ends.
    Task<void> incomplete(AnalysisIncomplete) override { co_return calls.push_back("incomplete"); }
    Task<void> report(const ScanReport&, const GuardID& from) override { co_return calls.push_back("report " + from.rawValue); }
    Task<void> notice(const GuardNotice& n) override { co_return calls.push_back("notice " + n.title); }
    Task<void> notice(const GuardNotice& n, const NoticeLane& lane) override {
        // Any lane that is neither own nor external is logged as "community".
        const char* name = lane == NoticeLane::own() ? "own" : lane == NoticeLane::external() ? "external" : "community";
        co_return calls.push_back("lane " + n.title + " " + name);
    }
    Task<void> nothingToRaise(const NoticeSubject&, const GuardID& from, std::optional<CheckScope> scope) override {
        co_return calls.push_back("nothing " + from.rawValue + (scope ? " scoped" : ""));
    }
    Task<void> observed(const GuardNotice& n) override { co_return calls.push_back("observed " + n.title); }
    // These three are recorded so that a direct forward of update, recount or settle would show up
    // in the log.
    Task<void> update(const GuardNotice& n) override { co_return calls.push_back("update " + n.title); }
    Task<void> recount(const GuardNotice& n) override { co_return calls.push_back("recount " + n.title); }
    Task<void> settle(const GuardNotice& n) override { co_return calls.push_back("settle " + n.title); }
    std::vector<std::string> calls;
};

// Only the title varies; it is what ties a log entry to the call that caused it.
GuardNotice notice(std::string title) {
    return GuardNotice(GuardNotice::Init{.guardID = GuardID::downloads(), .title = std::move(title), .subject = NoticeSubject::shell()});
}

TEST(NativePreviewStartSink, ForwardsReportsTurnsUpdateIntoAnExternalNoticeAndDropsTheRest) {
    auto inner = std::make_shared<EverythingSink>();
    const auto activation = NativePreviewActivation::make();
    // Held as a GuardSink, the type a guard sees, so the calls below go through the virtual
    // interface.
    std::shared_ptr<GuardSink> given = std::make_shared<NativePreviewStartSink>(inner, activation);

    // A guard that wants the activation asks its sink for it.
    const auto* providing = dynamic_cast<const NativePreviewActivationProvidingSink*>(given.get());
    // Fatal on failure, because the next line dereferences the pointer.
    ASSERT_NE(providing, nullptr);
    // Compares shared pointers, so it must be the very same activation object and not an equal
    // one.
    EXPECT_EQ(providing->nativePreviewActivation(), activation);
    // A sink without an activation fails the cast, which is how a guard tells the two apart.
    EXPECT_EQ(dynamic_cast<const NativePreviewActivationProvidingSink*>(inner.get()), nullptr);

    const ScanReport report("/a", Date{}, 0, {}, {}, {}, std::nullopt, std::nullopt, {}, false, std::nullopt, false);
    // The temporaries passed by reference live until the end of the full expression, which
    // includes the wait.
    blockingWait(given->incomplete(AnalysisIncomplete{}));
    blockingWait(given->report(report, GuardID::seeds()));
    blockingWait(given->notice(notice("a")));
    blockingWait(given->notice(notice("b"), NoticeLane::own()));
    blockingWait(given->nothingToRaise(NoticeSubject::shell(), GuardID::paste(), CheckScope::openTime));
    blockingWait(given->observed(notice("c")));
    blockingWait(given->update(notice("d")));
    blockingWait(given->recount(notice("e")));
    blockingWait(given->settle(notice("f")));
    // "d" was sent as an update but arrives as a notice on the external lane; "e" and "f" do not
    // appear at all.
    EXPECT_EQ(inner->calls, (std::vector<std::string>{"incomplete", "report seeds", "notice a", "lane b own",
                                                      "nothing paste scoped", "observed c", "lane d external"}));
}

}  // namespace
}  // namespace tarnu
