/*
 * Drives a preview session through selection, reveal, hiding and refusal by running its tasks step
 * by step on a test executor. A reveal reaches the closures of the selected capability, whose read
 * parks a continuation in a shared `Reads`. The test then resumes it with a chosen result and
 * checks state and image once the executor is idle. Authorisation flag, admission and clock are
 * looked up when a closure runs, so a test can change the answer of a capability already issued.
 */
#include "evidence/preview/native_preview_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/async/continuation.h"
#include "core/async/executor.h"

namespace tarnu {
namespace {

using State = NativePreviewSession::State;
using Refusal = NativePreviewRefusal;

const Uuid kNotice = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const GuardNoticeOccurrence kOccurrence{*Uuid::parse("AAAAAAAA-2222-4333-8444-555555555555")};

// Identities built here differ at most in their path, so a mismatch between two of them comes from
// the path alone.
NativePreviewIdentity identity(std::string_view path = "/Users/me/seed.png") {
    return NativePreviewIdentity::ofPath(
        kNotice, GuardID::seeds(), kOccurrence,
        ShownFile::ID{.device = 1, .inode = 2, .content = ShownFile::ID::Content{10, 20, 30}, .volume = {}}, path,
        false);
}

// One pixel takes four bytes, which the four characters of "rgba" supply.
NativePreviewImageRef picture() { return NativePreviewImage::make(1, 1, "rgba"); }

// Reads that wait until the test answers them, counted.
struct Reads {
    // Goes up before a read suspends and is not lowered by an answer, so it is the total for the
    // whole test.
    int started = 0;
    std::vector<Continuation<NativePreviewResult>> waiting;

    // The assertion leaves just this function, so a test that answers while nothing waits is
    // marked as failed but runs on.
    void answer(NativePreviewResult result) {
        ASSERT_FALSE(waiting.empty());
        auto c = waiting.front();
        // Taken out before resuming, because resumed code may start another read and grow this
        // vector.
        waiting.erase(waiting.begin());
        c.resume(std::move(result));
    }
};

// The pointer is taken by value so that the coroutine frame keeps `Reads` alive while it is
// suspended, even after the closure that called it is gone.
Task<NativePreviewResult> waitForAnswer(std::shared_ptr<Reads> reads) {
    ++reads->started;
    // Storing the continuation without resuming it is what holds the read open until
    // `Reads::answer` is called.
    auto start = [reads](Continuation<NativePreviewResult> c) { reads->waiting.push_back(c); };
    co_return co_await withContinuation<NativePreviewResult>(std::move(start));
}

class PreviewSession : public ::testing::Test {
public:
    void SetUp() override { MainExecutor::set(main); }
    void TearDown() override {
        // Every read still waiting ends, so no task outlives the test.
        while (!reads->waiting.empty()) reads->answer(NativePreviewResult::refused(Refusal::unavailable));
        // Answers may leave work queued, so the queue is drained while the main executor is still
        // set.
        main->runUntilIdle();
        MainExecutor::set(nullptr);
    }

    // The closures hold copies of the shared pointers, not of the values, so setting `*authorized`
    // later changes what an issued capability replies. The identity must be eligible, since
    // `issue` gives an empty optional otherwise and the result is dereferenced unchecked.
    NativePreviewCapability authCapability(NativePreviewIdentity id = identity()) {
        auto r = reads;
        auto a = authorized;
        return *NativePreviewCapability::issue(
            std::move(id), [a] { return *a; }, [r] { return waitForAnswer(r); });
    }
    // Ignores which request it is asked about: `*admission`, as it stands at the time of the call,
    // decides for each one.
    NativePreviewCapability requestCapability() {
        auto r = reads;
        auto a = admission;
        return *NativePreviewCapability::issue(
            identity(), [a](const NativePreviewRequest&) { return *a; },
            [r](const NativePreviewRequest&) { return waitForAnswer(r); });
    }

    // Returns once nothing more can run, which for a reveal that reads means it is parked in
    // `reads->waiting`.
    void start(Task<void> task) {
        detach(std::move(task), main);
        main->runUntilIdle();
    }
    // Pumping after the resume lets the session settle the result before the test looks at it.
    void answer(NativePreviewResult result) {
        reads->answer(std::move(result));
        main->runUntilIdle();
    }

    std::shared_ptr<TestExecutor> main = std::make_shared<TestExecutor>();
    std::shared_ptr<Reads> reads = std::make_shared<Reads>();
    std::shared_ptr<bool> authorized = std::make_shared<bool>(true);
    std::shared_ptr<NativePreviewAdmission> admission =
        std::make_shared<NativePreviewAdmission>(NativePreviewAdmission::admitted());
    std::shared_ptr<NativePreviewSession> session = NativePreviewSession::make();
    Instant clock{std::chrono::seconds(100)};
    // Reads `clock` through `this` at each call, so moving the clock between a reveal and its
    // answer is seen by the session.
    std::function<Instant()> now = [this] { return clock; };
};

TEST_F(PreviewSession, SelectionDecidesWhatCanBeRevealed) {
    EXPECT_EQ(session->state(), State::unavailable());
    EXPECT_EQ(session->image(), nullptr);

    // The capability was issued for another path than the selected identity, so the pair gives
    // nothing to reveal.
    session->select(identity(), authCapability(identity("/Users/me/other.png")));
    EXPECT_EQ(session->state(), State::unavailable());
    session->select(std::nullopt, authCapability());
    EXPECT_EQ(session->state(), State::unavailable());

    // Kept in a variable because each `authCapability` call issues a new grant, even for an equal
    // identity.
    const auto cap = authCapability();
    session->select(identity(), cap);
    EXPECT_EQ(session->state(), State::sealed());
    start(session->reveal());
    answer(NativePreviewResult::image(picture()));
    EXPECT_EQ(session->state(), State::visible());
    // Held so that the comparison below shows the same image object survives, not merely an equal
    // one.
    const auto shown = session->image();

    session->select(identity(), cap);  // same grant: nothing changes
    EXPECT_EQ(session->state(), State::visible());
    EXPECT_EQ(session->image(), shown);
    session->select(identity(), authCapability());  // a new grant seals again
    EXPECT_EQ(session->state(), State::sealed());
    EXPECT_EQ(session->image(), nullptr);

    session->hide();
    EXPECT_EQ(session->state(), State::sealed());
    // Selecting afresh in each round makes the session sealed first, so the unavailable state must
    // come from the reason under test.
    for (auto reason : NativePreviewSession::allInvalidations) {
        session->select(identity(), authCapability());
        session->invalidate(reason);
        EXPECT_EQ(session->state(), State::unavailable());
    }
    // Hiding seals a session that has a selection, but does not bring back one that was
    // invalidated.
    session->hide();
    EXPECT_EQ(session->state(), State::unavailable());
}

TEST_F(PreviewSession, TwoRevealsStartOneRead) {
    session->select(identity(), authCapability());
    start(session->reveal());
    // Runs while the first read is still parked; one answer is then enough to make the image
    // visible.
    start(session->reveal());
    EXPECT_EQ(reads->started, 1);
    EXPECT_EQ(session->state(), State::loading());
    answer(NativePreviewResult::image(picture()));
    EXPECT_EQ(session->state(), State::visible());
    ASSERT_NE(session->image(), nullptr);
}

// Each row acts while a read is parked, then a good image arrives. The state the action left must
// stand and no image may appear.
TEST_F(PreviewSession, LateResultsAreDropped) {
    struct Case {
        const char* name;
        std::function<void(PreviewSession&)> meanwhile;
        State after;
    };
    const std::vector<Case> cases{
        {"hide", [](PreviewSession& t) { t.session->hide(); }, State::sealed()},
        {"invalidate", [](PreviewSession& t) { t.session->invalidate(NativePreviewSession::Invalidation::close); },
         State::unavailable()},
        {"new selection",
         [](PreviewSession& t) { t.session->select(identity(), t.authCapability()); }, State::sealed()},
        {"refusal", [](PreviewSession& t) { t.session->prepareRefusal(Refusal::tooLarge); },
         State::refused(Refusal::tooLarge)},
    };
    for (const auto& c : cases) {
        // The new grant seals the session again whatever the previous row left behind, such as a
        // refusal, so the reveal can reach loading.
        session->select(identity(), authCapability());
        start(session->reveal());
        ASSERT_EQ(session->state(), State::loading()) << c.name;
        c.meanwhile(*this);
        // Answering also empties the queue; a read left over would be the oldest and take the next
        // row's answer.
        answer(NativePreviewResult::image(picture()));
        EXPECT_EQ(session->state(), c.after) << c.name;
        EXPECT_EQ(session->image(), nullptr) << c.name;
    }
}

// The flag is true when the read starts and false when its image arrives, so a good picture still
// ends as a refusal.
TEST_F(PreviewSession, AuthorisationIsAskedBeforeAndAfterTheRead) {
    session->select(identity(), authCapability());
    start(session->reveal());
    *authorized = false;
    answer(NativePreviewResult::image(picture()));
    EXPECT_EQ(session->state(), State::refused(Refusal::unauthorized));
    EXPECT_EQ(session->image(), nullptr);

    start(session->reveal());  // refused before any read
    // Still the one read from the first reveal.
    EXPECT_EQ(reads->started, 1);
    EXPECT_EQ(session->state(), State::refused(Refusal::unauthorized));

    *authorized = true;
    // A refusal does not end the selection: the same grant can be revealed again once
    // authorisation is back.
    start(session->reveal());
    answer(NativePreviewResult::refused(Refusal::decodeFailed));
    EXPECT_EQ(session->state(), State::refused(Refusal::decodeFailed));

    // A request capability is never read this way, nor an authorisation
    // capability by request.
    session->select(identity(), requestCapability());
    start(session->reveal());
    EXPECT_EQ(session->state(), State::refused(Refusal::unauthorized));
    session->select(identity(), authCapability());
    start(session->reveal(NativePreviewRequest{.deadline = clock + std::chrono::seconds(5)}, now));
    // Revealing by request with the wrong form of capability leaves the session sealed, whereas
    // the opposite mismatch above is refused.
    EXPECT_EQ(session->state(), State::sealed());
    // The two authorised reveals account for both reads; neither mismatch added one.
    EXPECT_EQ(reads->started, 2);
}

TEST_F(PreviewSession, RequestAdmissionAndDeadline) {
    struct Case {
        const char* name;
        NativePreviewAdmission admission;
        // Added to the clock to form the deadline. Zero puts it at 100 s while the clock reads 100
        // s, which already counts as expired, so a deadline is the first instant too late.
        Duration beforeDeadline;
        State after;
    };
    const std::vector<Case> cases{
        {"at the deadline, even admitted", NativePreviewAdmission::admitted(), Duration(0),
         State::refused(Refusal::unavailable)},
        {"stale", NativePreviewAdmission::stale(), std::chrono::seconds(5), State::unavailable()},
        {"refused", NativePreviewAdmission::refused(Refusal::changed), std::chrono::seconds(5),
         State::refused(Refusal::changed)},
    };
    for (const auto& c : cases) {
        session->select(identity(), requestCapability());
        *admission = c.admission;
        start(session->reveal(NativePreviewRequest{.deadline = clock + c.beforeDeadline}, now));
        EXPECT_EQ(session->state(), c.after) << c.name;
        // Not reset between rows, so zero shows that none of them got as far as reading.
        EXPECT_EQ(reads->started, 0) << c.name;
    }
}

TEST_F(PreviewSession, StagedImageWaitsForPublication) {
    session->select(identity(), requestCapability());
    const NativePreviewRequest q{.deadline = clock + std::chrono::seconds(5)};
    // Has the same deadline as `q` but its own default id, so the session must tell them apart by
    // id.
    const NativePreviewRequest other{.deadline = clock + std::chrono::seconds(5)};
    start(session->reveal(q, now));
    answer(NativePreviewResult::image(picture()));
    // The read has succeeded, yet the image is just staged: the session shows nothing until `q` is
    // admitted for publication, and hands the prepared image to `q` alone.
    EXPECT_EQ(session->state(), State::loading());
    EXPECT_EQ(session->image(), nullptr);
    ASSERT_NE(session->preparedImage(q), nullptr);
    EXPECT_EQ(session->preparedImage(other), nullptr);

    // A foreign request is turned away without disturbing the staged image, which `q` can still
    // publish next.
    EXPECT_EQ(session->admitPublication(other, clock), NativePreviewAdmission::stale());
    EXPECT_EQ(session->state(), State::loading());
    EXPECT_EQ(session->admitPublication(q, clock), NativePreviewAdmission::admitted());
    EXPECT_EQ(session->state(), State::visible());
    ASSERT_NE(session->image(), nullptr);
    // A request publishes once. Repeating it is stale, but does not take down the image already
    // shown.
    EXPECT_EQ(session->admitPublication(q, clock), NativePreviewAdmission::stale());
    EXPECT_EQ(session->state(), State::visible());
    EXPECT_NE(session->image(), nullptr);

    // Expiry follows the same ownership: `other` changes nothing, while `q` removes the image it
    // published.
    session->expire(other);
    EXPECT_EQ(session->state(), State::visible());
    session->expire(q);
    EXPECT_EQ(session->state(), State::refused(Refusal::unavailable));
    EXPECT_EQ(session->image(), nullptr);
}

TEST_F(PreviewSession, RequestReadResultsSettledAgain) {
    const NativePreviewRequest q{.deadline = clock + std::chrono::seconds(5)};
    session->select(identity(), requestCapability());
    start(session->reveal(q, now));
    clock = q.deadline;  // the answer arrives at the deadline
    answer(NativePreviewResult::image(picture()));
    // The reveal began at 100 s with a deadline of 105 s and the answer came at 105 s, so time is
    // checked again after the read and the image is not even staged.
    EXPECT_EQ(session->state(), State::refused(Refusal::unavailable));
    EXPECT_EQ(session->preparedImage(q), nullptr);

    // Turning the clock back makes `q` timely again, and the refused session accepts it without a
    // new selection.
    clock = Instant(std::chrono::seconds(100));
    start(session->reveal(q, now));
    answer(NativePreviewResult::refused(Refusal::unsupported));
    EXPECT_EQ(session->state(), State::refused(Refusal::unsupported));

    start(session->reveal(q, now));
    // No answer has come, so there is no image to publish; reaching the deadline still gives a
    // refusal and not stale.
    EXPECT_EQ(session->admitPublication(q, q.deadline), NativePreviewAdmission::refused(Refusal::unavailable));
    EXPECT_EQ(session->state(), State::refused(Refusal::unavailable));
}

TEST_F(PreviewSession, EveryRetireAnnouncesTheImage) {
    std::vector<NativePreviewSession::Property> told;
    session->observe([&](NativePreviewSession::Property p) { told.push_back(p); });
    // Nothing was selected, so there is no image before or after; observers are told about the
    // image all the same and must accept a notice without a change.
    session->hide();
    const auto images = std::count(told.begin(), told.end(), NativePreviewSession::Property::image);
    const auto states = std::count(told.begin(), told.end(), NativePreviewSession::Property::state);
    EXPECT_EQ(images, 1);
    EXPECT_EQ(states, 0);  // unavailable stays unavailable
}

}  // namespace
}  // namespace tarnu
