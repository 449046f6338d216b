/*
 * Checks encoded bytes against literals, reads from an in-memory Source, and frames exchanged with
 * a child process. Source logs each request and its position, so a test can show how much input a
 * read consumed as well as what it returned. The helper tests start the child, exchange frames
 * with it and end with finish, which yields its exit status.
 */
#include "helperkit/frame_codec.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helperkit/helper_process.h"

namespace tarnu {
namespace {

using Read = std::expected<std::optional<std::string>, FrameError>;

using namespace std::string_literals;

// A byte source over fixed input that records what it was asked for.
struct Source {
    std::string input;
    std::size_t at = 0;
    std::vector<std::int64_t> asked;
    std::int64_t extra = 0;  // bytes given beyond the count asked

    // The function holds a pointer to this Source and moves its position, so the Source must
    // outlive it, and successive reads continue where the last one stopped.
    FrameCodec::ByteSource fn() {
        return [this](std::int64_t n) {
            asked.push_back(n);
            // Limited to what is left, so the source answers short, and finally empty, at the end
            // of the input.
            const auto take = std::min<std::size_t>(static_cast<std::size_t>(n + extra), input.size() - at);
            std::string out = input.substr(at, take);
            at += take;
            return out;
        };
    }
};

TEST(FrameCodec, Encode) {
    // The s suffix keeps the zero bytes; a plain literal would end at the first one when made into
    // a string.
    EXPECT_EQ(FrameCodec::encode("", 0), "\0\0\0\0"s);
    EXPECT_EQ(FrameCodec::encode("ready", 64), "\0\0\0\x05ready"s);
    // The literal is split because a, b and c are hex digits and would be read as part of the \x03
    // escape.
    EXPECT_EQ(FrameCodec::encode("abc", 3), "\0\0\0\x03" "abc"s);
    EXPECT_EQ(FrameCodec::encode("abc", 2), std::unexpected(FrameError::oversize(3)));
    // A negative cap refuses even an empty payload, while the cap of 0 above lets it pass.
    EXPECT_EQ(FrameCodec::encode("", -1), std::unexpected(FrameError::oversize(0)));
    const auto head = FrameCodec::header(0x01020304);
    EXPECT_EQ(std::string(head.begin(), head.end()), "\x01\x02\x03\x04"s);
    EXPECT_EQ(FrameCodec::headerSize, 4);
}

TEST(FrameCodec, ReadFromASource) {
    struct Case {
        std::string input;
        std::int64_t cap;
        std::expected<std::optional<std::string>, FrameError> want;
        // How far the input must have been read: 4 for an oversize frame, whose payload is not
        // touched, and 9 for "ready" with its header, leaving NEXT.
        std::size_t consumed;
    };
    const std::vector<Case> cases{
        {"", 10, std::optional<std::string>(), 0},
        {"\0\0"s, 10, std::unexpected(FrameError::truncated()), 2},
        {"\0\0\0\0"s, 10, std::optional<std::string>(""), 4},
        {"\0\0\0\0"s, -1, std::unexpected(FrameError::oversize(0)), 4},
        {"\0\0\0\x05readyNEXT"s, 5, std::optional<std::string>("ready"), 9},
        {"\0\0\0\x05ready"s, 4, std::unexpected(FrameError::oversize(5)), 4},
        // The payload of an oversize frame is not read.
        {"\0\0\x01\0"s + std::string(256, 'p'), 255, std::unexpected(FrameError::oversize(256)), 4},
        {"\0\0\0\x0a"s + std::string(9, 'p'), 100, std::unexpected(FrameError::truncated()), 13},
        {"\xff\xff\xff\xff"s, 1 << 20, std::unexpected(FrameError::oversize(4'294'967'295u)), 4},
    };
    for (const auto& c : cases) {
        Source source{.input = c.input, .asked = {}};
        EXPECT_EQ(FrameCodec::read(c.cap, source.fn()), c.want) << ::testing::PrintToString(c.input);
        EXPECT_EQ(source.at, c.consumed) << ::testing::PrintToString(c.input);
        // One request for the header and at most one for the payload, as ByteSource promises.
        EXPECT_LE(source.asked.size(), 2u);
    }
}

TEST(FrameCodec, SourceGivingMoreThanAskedIsTruncation) {
    // Asked for 4 header bytes, the source gives 5, so the read fails before any length is
    // decoded.
    Source source{.input = "\0\0\0\x01xyz"s, .asked = {}, .extra = 1};
    EXPECT_EQ(FrameCodec::read(10, source.fn()), std::unexpected(FrameError::truncated()));
}

TEST(FrameCodec, RoundTripsManyFramesBackToBack) {
    std::string stream;
    // Covers an empty payload, a length that needs more than two bytes (70,000), and payload bytes
    // that could be mistaken for header bytes.
    const std::vector<std::string> payloads{"", "a", std::string(70'000, 'b'), "\0\xff"s};
    for (const auto& p : payloads) stream += *FrameCodec::encode(p, 1 << 20);
    Source source{.input = stream, .asked = {}};
    for (const auto& p : payloads) EXPECT_EQ(FrameCodec::read(1 << 20, source.fn()), Read(std::optional<std::string>(p)));
    // Absent at the end of the stream, unlike the first frame, which is present but empty.
    EXPECT_EQ(FrameCodec::read(1 << 20, source.fn()), Read(std::optional<std::string>()));
}

std::shared_ptr<HelperProcess> startFake(const std::vector<std::string>& arguments) {
    return HelperProcess::start(TARNU_FAKE_HELPER, arguments, HelperQoS::default_, HelperChild::minimalEnvironment(),
                                false);
}

TEST(FrameCodec, EchoThroughAHelper) {
    auto helper = startFake({"echo"});
    ASSERT_TRUE(helper);
    EXPECT_EQ(FrameCodec::read(*helper, 64), Read(std::optional<std::string>("ready")));
    for (const std::string& p : {""s, "hello"s, std::string(200'000, 'q')}) {
        ASSERT_TRUE(FrameCodec::write(p, *helper, 1 << 20));
        EXPECT_EQ(FrameCodec::read(*helper, 1 << 20), Read(std::optional<std::string>(p)));
    }
    // Seven bytes against a cap of 3 fail in encode, so nothing is sent and the read below still
    // finds a clean end.
    EXPECT_FALSE(FrameCodec::write("toolong", *helper, 3));
    helper->closeInput();
    EXPECT_EQ(FrameCodec::read(*helper, 64), Read(std::optional<std::string>()));
    EXPECT_EQ(helper->finish(), 0);
}

TEST(FrameCodec, OversizeFrameFromAHelperStaysUnread) {
    auto helper = startFake({"ready-then-big", "1000000"});
    ASSERT_TRUE(helper);
    EXPECT_EQ(FrameCodec::read(*helper, 64), Read(std::optional<std::string>("ready")));
    // The cap is one below the announced length, so just the four header bytes are consumed.
    EXPECT_EQ(FrameCodec::read(*helper, 999'999), std::unexpected(FrameError::oversize(1'000'000)));
    // The payload is still in the pipe, untouched.
    EXPECT_EQ(helper->readUpTo(5), "xxxxx");
    helper->kill();
    // A killed helper has no exit code to report, hence the absent value instead of a number.
    EXPECT_EQ(helper->finish(), std::nullopt);
}

TEST(FrameCodec, HelperEndingInsideAFrame) {
    auto helper = startFake({"bytes", "3"});
    ASSERT_TRUE(helper);
    // The output stops inside a frame, which must not pass for a clean end. The exit status is
    // still 0, so it alone would not reveal the loss.
    EXPECT_EQ(FrameCodec::read(*helper, 64), std::unexpected(FrameError::truncated()));
    EXPECT_EQ(helper->finish(), 0);
}

}  // namespace
}  // namespace tarnu
