/*
 * Tests the header format, the reply object and the helper's handling of deadlines, cancellation,
 * admission and bad children. The timing tests run decode on a second thread against
 * StallingChild, with a clock and a timer that move when the test says so; waitUntilBlocked is the
 * meeting point that makes their order certain. The later tests start a real fake program and use
 * the real clock.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "helperkit/preview_png_helper.h"
#include "helperkit/preview_png_protocol.h"

namespace tarnu {
namespace {

using namespace std::string_literals;
using PreviewPNGProtocol::Header;

const std::string fake = TARNU_FAKE_HELPER;

TEST(PreviewPNGProtocol, Headers) {
    // The s suffix keeps the embedded zero bytes; as a plain C string the literal would end at its
    // first one.
    EXPECT_EQ(PreviewPNGProtocol::imageHeader(2, 3), "\0\0\0\x02\0\0\0\x03\0\0\0\x08"s);
    // The largest size: the stride is 1024 × 4 = 4096, or 0x1000, which gives the last two bytes
    // 0x10 and 0.
    EXPECT_EQ(PreviewPNGProtocol::imageHeader(1024, 1024), "\0\0\x04\0\0\0\x04\0\0\0\x10\0"s);
    // One step outside the range on each side, for width and height in turn.
    for (auto [w, h] : {std::pair{0, 1}, {1, 0}, {1025, 1}, {1, 1025}}) {
        EXPECT_FALSE(PreviewPNGProtocol::imageHeader(w, h)) << w << "x" << h;
    }
    EXPECT_EQ(PreviewPNGProtocol::refusalHeader(PreviewPNGFailure::decodeFailed), "\0\0\0\0\0\0\0\x03\0\0\0\0"s);
    EXPECT_EQ(PreviewPNGProtocol::refusalHeader(PreviewPNGFailure::unsupported), "\0\0\0\0\0\0\0\x01\0\0\0\0"s);
    for (auto f : {PreviewPNGFailure::unavailable, PreviewPNGFailure::cancelled, PreviewPNGFailure::timedOut}) {
        EXPECT_FALSE(PreviewPNGProtocol::refusalHeader(f));
    }
}

// The valid rows cover both header kinds; the others each break one rule. In the last row the
// width 0x40000001 times 4 wraps to 4 in 32 bits, so its stride looks right and the width limit
// has to reject it.
TEST(PreviewPNGProtocol, ParseHeader) {
    struct Case {
        std::string bytes;
        std::optional<Header> want;
    };
    const std::vector<Case> cases{
        {"\0\0\0\x02\0\0\0\x03\0\0\0\x08"s, Header{Header::Image{2, 3, 8}}},
        {"\0\0\x04\0\0\0\x04\0\0\0\x10\0"s, Header{Header::Image{1024, 1024, 4096}}},
        {"\0\0\0\0\0\0\0\x02\0\0\0\0"s, Header{Header::Refused{PreviewPNGFailure::tooLarge}}},
        {"\0\0\0\0\0\0\0\x01\0\0\0\0"s, Header{Header::Refused{PreviewPNGFailure::unsupported}}},
        {"\0\0\0\x02\0\0\0\x03\0\0\0"s, std::nullopt},        // 11 bytes
        {"\0\0\0\x02\0\0\0\x03\0\0\0\x08\0"s, std::nullopt},  // 13 bytes
        {"\0\0\x04\x01\0\0\0\x01\0\0\x10\x04"s, std::nullopt},  // width 1025
        {"\0\0\0\x02\0\0\0\0\0\0\0\x08"s, std::nullopt},      // height 0
        {"\0\0\0\x02\0\0\0\x03\0\0\0\x09"s, std::nullopt},    // stride
        {"\0\0\0\0\0\0\0\0\0\0\0\0"s, std::nullopt},          // code 0
        {"\0\0\0\0\0\0\0\x04\0\0\0\0"s, std::nullopt},        // code 4
        {"\0\0\0\0\0\0\0\x02\0\0\0\x01"s, std::nullopt},      // third word
        {"\x40\0\0\x01\0\0\0\x01\0\0\0\x04"s, std::nullopt},  // width whose stride wraps
    };
    for (const auto& c : cases) EXPECT_EQ(PreviewPNGProtocol::parseHeader(c.bytes), c.want) << ::testing::PrintToString(c.bytes);
}

TEST(PreviewPNGReply, SizesAndConfidentialDescription) {
    // 2 × 4 × 3 is 24 bytes; one fewer or one more must be refused.
    EXPECT_TRUE(PreviewPNGReply::make(2, 3, std::string(24, 'p')));
    EXPECT_FALSE(PreviewPNGReply::make(2, 3, std::string(23, 'p')));
    EXPECT_FALSE(PreviewPNGReply::make(2, 3, std::string(25, 'p')));
    EXPECT_FALSE(PreviewPNGReply::make(0, 0, ""));
    // One pixel of four non-zero bytes, so the plain literal converts to a string of length 4.
    const auto reply = PreviewPNGReply::make(1, 1, "\x01\x02\x03\x04");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->withRGBA([](std::span<const unsigned char> px) { return px.size(); }), 4u);
    std::ostringstream shown;
    shown << *reply;
    EXPECT_EQ(shown.str(), "\xe2\x80\xb9" "confidential preview" "\xe2\x80\xba");
}

// A timer whose items run only when the test fires them.
class ManualTimer final : public Timer {
public:
    std::uint64_t schedule(Instant due, std::function<void()> work) override {
        std::lock_guard lock(mutex);
        // Tokens start at 1 and are not reused, so cancelling one whose work has already fired
        // erases nothing.
        items[++next] = {due, std::move(work)};
        return next;
    }
    void cancel(std::uint64_t token) override {
        std::lock_guard lock(mutex);
        items.erase(token);
    }
    // Runs every item due at or before `now`.
    void fire(Instant now) {
        // Due work is moved out under the lock and run after it is released, so that work may call
        // schedule or cancel without a deadlock.
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex);
            for (auto it = items.begin(); it != items.end();) {
                if (it->second.first <= now) {
                    due.push_back(std::move(it->second.second));
                    it = items.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& work : due) work();
    }
    std::mutex mutex;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::pair<Instant, std::function<void()>>> items;
};

// A child that writes the ready frame and then blocks every read until it
// is killed.
class StallingChild final : public PreviewPNGChild {
public:
    bool write(std::string_view) override { return true; }
    void closeInput() override {}
    std::string readUpTo(std::int64_t n) override { return readSome(n); }
    std::string readSome(std::int64_t n) override {
        // Hands out the ready frame in pieces of at most n bytes. Once it is used up, the call
        // announces that it is blocked and sleeps until a kill, then returns empty as at the end
        // of the output.
        std::unique_lock lock(mutex);
        if (!ready.empty()) {
            std::string out = ready.substr(0, static_cast<std::size_t>(n));
            ready.erase(0, out.size());
            return out;
        }
        blocked = true;
        changed.notify_all();
        changed.wait(lock, [&] { return killed; });
        return {};
    }
    // Ignored on purpose of the test setup: a blocked read here ends through the kill and not
    // through a read limit.
    void limitReads(Instant) override {}
    std::function<bool()> killer() override {
        // Captures a bare pointer, so the child must outlive the killer; the tests keep their own
        // shared_ptr to it.
        return [this] {
            std::lock_guard lock(mutex);
            killed = true;
            changed.notify_all();
            return true;
        };
    }
    std::optional<int> finish() override {
        std::lock_guard lock(mutex);
        // Mirrors a real child: no exit code after a kill, 0 otherwise.
        return killed ? std::nullopt : std::optional<int>(0);
    }
    void waitUntilBlocked() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return blocked; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    // A four-byte length of 5, most significant byte first, followed by the five letters.
    std::string ready = "\0\0\0\x05ready"s;
    // Stays true once set, so waitUntilBlocked reports the first block and would not wait for a
    // later one.
    bool blocked = false;
    bool killed = false;
};

TEST(PreviewPNGHelper, TimesOutAtItsDeadlineOnTheTestClock) {
    ManualClock clock;
    ManualTimer timer;
    auto child = std::make_shared<StallingChild>();
    PreviewPNGHelper helper([&] { return child; }, [&] { return clock.now(); },
                            PreviewPNGHelper::standardWallMilliseconds, timer);
    std::optional<PreviewPNGHelper::Result> result;
    std::thread decoding([&] { result = helper.decode("image"); });
    // By now decode has taken its deadline from the clock and passed the ready frame. Advancing
    // the clock earlier could have moved the deadline along with it.
    child->waitUntilBlocked();
    // Just before the deadline nothing is due.
    clock.advance(std::chrono::milliseconds(4999));
    timer.fire(clock.now());
    EXPECT_FALSE(child->killed);
    // Reaches exactly 5000 ms, and fire counts an item due at that very moment. Its work marks the
    // attempt and kills the child, which wakes the blocked read.
    clock.advance(std::chrono::milliseconds(1));
    timer.fire(clock.now());
    // The result is written on the other thread, so it is read after the join.
    decoding.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, PreviewPNGHelper::Result(std::unexpected(PreviewPNGFailure::timedOut)));
    EXPECT_TRUE(child->killed);
}

// The timer is never fired here, so the kill comes from the stop request. When the read returns,
// the interruption check finds the deadline passed too and sets both flags, and cancelled is the
// one reported.
TEST(PreviewPNGHelper, CancellationKillsTheChildAndWinsOverTimeOut) {
    ManualClock clock;
    ManualTimer timer;
    auto child = std::make_shared<StallingChild>();
    PreviewPNGHelper helper([&] { return child; }, [&] { return clock.now(); },
                            PreviewPNGHelper::standardWallMilliseconds, timer);
    std::stop_source stop;
    std::optional<PreviewPNGHelper::Result> result;
    std::thread decoding([&] { result = helper.decode("image", stop.get_token()); });
    child->waitUntilBlocked();
    clock.advance(std::chrono::seconds(6));  // past the deadline as well
    stop.request_stop();
    decoding.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, PreviewPNGHelper::Result(std::unexpected(PreviewPNGFailure::cancelled)));
    EXPECT_TRUE(child->killed);

    // With the stop already requested, decode answers before it admits the call or launches a
    // child.
    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(helper.decode("image", already.get_token()),
              PreviewPNGHelper::Result(std::unexpected(PreviewPNGFailure::cancelled)));
}

TEST(PreviewPNGHelper, OneDecodeAtATime) {
    ManualClock clock;
    ManualTimer timer;
    auto child = std::make_shared<StallingChild>();
    int launches = 0;
    PreviewPNGHelper helper([&] { ++launches; return child; }, [&] { return clock.now(); },
                            PreviewPNGHelper::standardWallMilliseconds, timer);
    std::thread decoding([&] { helper.decode("image"); });
    child->waitUntilBlocked();
    // The first decode is still blocked in its child, so this one is turned away on the test's own
    // thread, without a launch.
    EXPECT_EQ(helper.decode("other"), PreviewPNGHelper::Result(std::unexpected(PreviewPNGFailure::unavailable)));
    // Kills the child directly, not through a stop or the timer, so no interruption flag is set
    // and the first decode ends on the empty header.
    child->killer()();
    decoding.join();
    EXPECT_EQ(launches, 1);
    // Once the first has answered, the next is admitted (and launches).
    child->killed = false;
    // The same length as the proper word, so the frame itself is well formed and its content is
    // what fails. The exchange breaks off there, before a read that would block.
    child->ready = "\0\0\0\x05wrong"s;
    EXPECT_EQ(helper.decode("again"), PreviewPNGHelper::Result(std::unexpected(PreviewPNGFailure::unavailable)));
    EXPECT_EQ(launches, 2);
}

TEST(PreviewPNGHelper, InputCapIsCheckedBeforeAnyChild) {
    int launches = 0;
    PreviewPNGHelper helper([&]() -> std::shared_ptr<PreviewPNGChild> { ++launches; return nullptr; },
                            [] { return ContinuousClock::now(); });
    // The limit is inclusive. One byte over is refused with no launch; exactly at the limit the
    // launcher is called, and its null child gives unavailable.
    const std::string atCap(static_cast<std::size_t>(PreviewPNGProtocol::maximumInputBytes), 'i');
    EXPECT_EQ(helper.decode(atCap + "!"), PreviewPNGHelper::Result(std::unexpected(PreviewPNGFailure::tooLarge)));
    EXPECT_EQ(launches, 0);
    EXPECT_EQ(helper.decode(atCap), PreviewPNGHelper::Result(std::unexpected(PreviewPNGFailure::unavailable)));
    EXPECT_EQ(launches, 1);
}

// A new helper for each call, so admission state does not carry over from one case to the next.
PreviewPNGHelper::Result decodeWith(const std::vector<std::string>& arguments, std::string_view image = "png") {
    PreviewPNGHelper helper(PreviewPNGHelper::launcher(fake, arguments), [] { return ContinuousClock::now(); });
    return helper.decode(image);
}

TEST(PreviewPNGHelper, RealChildren) {
    // One mebibyte exceeds the default pipe capacity on Linux, so the write has to overlap with
    // the child's reading.
    const auto image = decodeWith({"preview", "2", "3"}, std::string(1 << 20, 'i'));
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)->width(), 2);
    EXPECT_EQ((*image)->height(), 3);
    EXPECT_EQ((*image)->withRGBA([](std::span<const unsigned char> px) { return px.size(); }), 24u);
    EXPECT_TRUE(decodeWith({"preview", "1", "1"}, ""));  // empty input is the child's to judge

    struct Case {
        std::vector<std::string> arguments;
        PreviewPNGFailure want;
    };
    // The rows expecting unavailable fail before a valid ready frame has been accepted;
    // decodeFailed covers a bad header, a surplus byte and a nonzero exit after that point. A
    // refusal keeps its own reason.
    const std::vector<Case> cases{
        {{"refuse", "2"}, PreviewPNGFailure::tooLarge},
        {{"refuse", "1"}, PreviewPNGFailure::unsupported},
        {{"refuse", "9"}, PreviewPNGFailure::decodeFailed},
        {{"exit-status", "1", "preview", "2", "3"}, PreviewPNGFailure::decodeFailed},
        {{"preview", "2", "3", "1"}, PreviewPNGFailure::decodeFailed},  // one byte more
        {{"exit", "65"}, PreviewPNGFailure::unavailable},
        {{"bare-ready"}, PreviewPNGFailure::unavailable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeWith(c.arguments), PreviewPNGHelper::Result(std::unexpected(c.want)))
            << ::testing::PrintToString(c.arguments);
    }
    // Uses the one-argument constructor, so the default launcher is covered with a program that
    // cannot be started.
    EXPECT_EQ(PreviewPNGHelper("/nonexistent/tarnu-pdftext").decode("x"),
              PreviewPNGHelper::Result(std::unexpected(PreviewPNGFailure::unavailable)));
}

TEST(PreviewPNGHelper, SilentRealChildTimesOutAtAShortDeadline) {
    // Real clock, shared timer and a 300 ms limit in place of the standard 5000.
    PreviewPNGHelper helper(PreviewPNGHelper::launcher(fake, {"late-ready", "3000"}),
                            [] { return ContinuousClock::now(); }, 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(helper.decode("x"), PreviewPNGHelper::Result(std::unexpected(PreviewPNGFailure::timedOut)));
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 10 ms of slack below the limit; the upper one shows that decode
    // returned soon after the deadline instead of staying with the silent child.
    EXPECT_GE(took, std::chrono::milliseconds(290));
    EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tarnu
