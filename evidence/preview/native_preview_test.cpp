/*
 * Checks the value types a preview is built from: images, identities, capabilities, requests and
 * admissions. The helpers build one eligible identity from default arguments, and the tables alter
 * it a little at a time to show what breaks eligibility or matching. Capabilities are then issued
 * from such identities in two forms, told apart by whether their closures take a request.
 */
#include "evidence/preview/native_preview.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/async/task.h"

namespace tarnu {
namespace {

// Each default can be replaced alone, so a row can change one part of the stamp and keep the rest
// equal to the base.
ShownFile::ID stamped(std::int64_t size = 10, std::int64_t sec = 20, std::int64_t nsec = 30,
                      std::optional<std::string> volume = "VOL-A") {
    return ShownFile::ID{.device = 1, .inode = 2, .content = ShownFile::ID::Content{size, sec, nsec}, .volume = volume};
}

const Uuid kNotice = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const GuardNoticeOccurrence kOccurrence{*Uuid::parse("AAAAAAAA-2222-4333-8444-555555555555")};

NativePreviewIdentity identity(ShownFile::ID id = stamped(), std::string_view path = "/Users/me/seed.png",
                               GuardID guard = GuardID::seeds(), GuardNoticeOccurrence occurrence = kOccurrence) {
    return NativePreviewIdentity::ofPath(kNotice, std::move(guard), occurrence, std::move(id), path, false);
}

// Goes through the type's stream operator, so it shows what the value would put into a log or a
// test message.
template <typename T>
std::string printed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// An image is made when both sides lie between 1 and 1024 and the byte count is exactly width
// times height times 4.
TEST(NativePreviewImage, SidesAndSize) {
    struct Case {
        std::int64_t width, height, bytes;
        bool made;
    };
    // 1024 by 1024 needs 4194304 bytes, so one more or one fewer is refused. The other refused
    // rows have a byte count that fits, so the sides must be what refuses them: 1025 times 1 times
    // 4 is 4100, and -1 times -1 times 4 is 4.
    const Case cases[] = {{1024, 1024, 4194304, true}, {1, 1, 4, true},       {1024, 1024, 4194305, false},
                          {1024, 1024, 4194303, false}, {1025, 1, 4100, false}, {1, 1025, 4100, false},
                          {0, 1, 0, false},             {1, 0, 0, false},       {-1, -1, 4, false}};
    for (const auto& c : cases) {
        const auto image = NativePreviewImage::make(c.width, c.height, std::string(static_cast<std::size_t>(c.bytes), 'p'));
        EXPECT_EQ(image != nullptr, c.made) << c.width << "x" << c.height << " " << c.bytes;
        if (!image) continue;
        EXPECT_EQ(image->width(), c.width);
        // The pixels are reached through a callback, so their count is checked inside it.
        image->withRGBA([&](std::span<const std::uint8_t> px) { EXPECT_EQ(static_cast<std::int64_t>(px.size()), c.bytes); });
    }
    const auto image = NativePreviewImage::make(1, 1, "abcd");
    // Printing gives a fixed placeholder, so pixel bytes do not leak into output.
    EXPECT_EQ(printed(*image), "\u2039confidential preview\u203A");
    // The callback's exception must come out unchanged. Its return type is spelled out because a
    // body that just throws would be deduced as void.
    EXPECT_THROW(image->withRGBA([](auto) -> int { throw std::runtime_error("passes"); }), std::runtime_error);
}

TEST(NativePreviewIdentity, EligibilityAndMatching) {
    const auto base = identity();
    EXPECT_TRUE(base.isEligible());
    EXPECT_EQ(base.pathBytes, "file:///Users/me/seed.png");
    // The last argument adds the closing slash, and the space is percent-encoded.
    EXPECT_EQ(NativePreviewIdentity::ofPath(kNotice, GuardID::seeds(), kOccurrence, stamped(), "/a b", true).pathBytes,
              "file:///a%20b/");

    struct Case {
        const char* name;
        NativePreviewIdentity other;
        bool eligible;
        // Kept apart from `eligible` because an identity can be eligible by itself and still
        // differ from the base, as with 31 nanoseconds against 30.
        bool matchesBase;
    };
    auto nsecApart = stamped(10, 20, 31);
    // The volume takes no part in matching: "VOL-B" or none still matches "VOL-A". One path byte
    // or one nanosecond does count. A negative stamp, a missing stamp, another guard or an
    // unspecified occurrence makes the identity ineligible.
    const std::vector<Case> cases{
        {"same fields", identity(), true, true},
        {"other volume", identity(stamped(10, 20, 30, "VOL-B")), true, true},
        {"no volume", identity(stamped(10, 20, 30, std::nullopt)), true, true},
        {"nanoseconds apart", identity(nsecApart), true, false},
        {"one path byte apart", identity(stamped(), "/Users/me/seed.pnG"), true, false},
        {"another guard", identity(stamped(), "/Users/me/seed.png", GuardID::downloads()), false, false},
        {"unspecified occurrence",
         identity(stamped(), "/Users/me/seed.png", GuardID::seeds(), GuardNoticeOccurrence::unspecified()), false,
         false},
        {"no content stamp", identity(ShownFile::ID{.device = 1, .inode = 2, .content = std::nullopt, .volume = {}}),
         false, false},
        {"negative size", identity(stamped(-1)), false, false},
        {"negative seconds", identity(stamped(10, -1)), false, false},
        {"negative nanoseconds", identity(stamped(10, 20, -1)), false, false},
        {"not a file URL",
         NativePreviewIdentity::ofURL(kNotice, GuardID::seeds(), kOccurrence, stamped(), "https://x/seed.png"), false,
         false},
        {"file URL by text",
         NativePreviewIdentity::ofURL(kNotice, GuardID::seeds(), kOccurrence, stamped(), "file:///Users/me/seed.png"),
         true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.other.isEligible(), c.eligible) << c.name;
        // Checked in both directions because matching has to be symmetric, including when just one
        // side is ineligible.
        EXPECT_EQ(c.other.matches(base), c.matchesBase) << c.name;
        EXPECT_EQ(base.matches(c.other), c.matchesBase) << c.name;
        // An ineligible identity does not match even itself, so matching is stricter than
        // comparing fields.
        EXPECT_EQ(c.other.matches(c.other), c.eligible) << c.name;
        // The closures are not run here; the question is whether `issue` returns a capability at
        // all. Both forms must refuse an ineligible identity with an empty optional, so callers
        // have to test the result before using it.
        const auto auth = NativePreviewCapability::issue(
            c.other, [] { return true; },
            []() -> Task<NativePreviewResult> { co_return NativePreviewResult::refused(NativePreviewRefusal::changed); });
        const auto request = NativePreviewCapability::issue(
            c.other, [](const NativePreviewRequest&) { return NativePreviewAdmission::admitted(); },
            [](const NativePreviewRequest&) -> Task<NativePreviewResult> {
                co_return NativePreviewResult::refused(NativePreviewRefusal::changed);
            });
        EXPECT_EQ(auth.has_value(), c.eligible) << c.name;
        EXPECT_EQ(request.has_value(), c.eligible) << c.name;
    }
}

TEST(NativePreviewCapability, IssuesAndRequestForm) {
    // Shared by both capabilities below, so they are alike in everything the test passes in.
    auto read = []() -> Task<NativePreviewResult> {
        co_return NativePreviewResult::image(NativePreviewImage::make(1, 1, "abcd"));
    };
    const auto a = NativePreviewCapability::issue(identity(), [] { return true; }, read);
    const auto b = NativePreviewCapability::issue(identity(), [] { return true; }, read);
    ASSERT_TRUE(a && b);
    // Each issue gets its own mark, even for an equal identity. This is what lets a session tell a
    // new grant from the one it already holds.
    EXPECT_NE(a->issuance(), b->issuance());
    EXPECT_FALSE(a->hasRequestOperations());
    EXPECT_EQ(printed(*a), "\u2039native preview capability\u203A");

    // Closures that take a request select the other overload of `issue`.
    const auto r = NativePreviewCapability::issue(
        identity(), [](const NativePreviewRequest&) { return NativePreviewAdmission::admitted(); },
        [](const NativePreviewRequest&) -> Task<NativePreviewResult> {
            co_return NativePreviewResult::image(NativePreviewImage::make(1, 1, "abcd"));
        });
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->hasRequestOperations());
    // The calls without a request fail closed on this form: `authorize` says no although the
    // admission closure would admit, and `read` gives a refusal instead of the closure's picture.
    EXPECT_FALSE(r->authorize());
    const NativePreviewResult result = blockingWait(r->read());
    // Must stop the test on failure, since `std::get` throws when the variant holds another
    // alternative.
    ASSERT_TRUE(std::holds_alternative<NativePreviewResult::Refused>(result.value));
    EXPECT_EQ(std::get<NativePreviewResult::Refused>(result.value).refusal, NativePreviewRefusal::unavailable);
}

TEST(NativePreviewRequest, EqualityAndAdmissions) {
    const NativePreviewRequest q{.id = kNotice, .deadline = Instant(std::chrono::seconds(5))};
    EXPECT_EQ(q, (NativePreviewRequest{.id = kNotice, .deadline = Instant(std::chrono::seconds(5))}));
    EXPECT_NE(q, (NativePreviewRequest{.id = kNotice, .deadline = Instant(std::chrono::seconds(6))}));
    // A request made without an id gets a fresh one, so two with the same deadline are still
    // different requests.
    EXPECT_NE(NativePreviewRequest{}.id, NativePreviewRequest{}.id);
    using A = NativePreviewAdmission;
    // Refusals compare by reason as well, so a changed reason is a different admission.
    EXPECT_EQ(A::refused(NativePreviewRefusal::tooLarge), A::refused(NativePreviewRefusal::tooLarge));
    EXPECT_NE(A::refused(NativePreviewRefusal::tooLarge), A::refused(NativePreviewRefusal::changed));
    EXPECT_NE(A::refused(NativePreviewRefusal::tooLarge), A::stale());
    EXPECT_NE(A::admitted(), A::stale());
}

}  // namespace
}  // namespace tarnu
