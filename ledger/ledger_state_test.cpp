/*
 * Pins the exact text the state is written as, checks that a filled state survives encoding and
 * decoding, and feeds the decoder hand-written bodies: one valid but unusual, the others each
 * broken in one respect.
 */
#include "ledger/ledger_state.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

TEST(LedgerState, FreshBodyIsPinned) {
    // Fixes the sorted keys, the absence of spaces and the empty array for no entries.
    EXPECT_EQ(LedgerState{}.encode(), R"({"age":0,"boot":"","entries":[],"generation":0,"uptime":0})");
}

TEST(LedgerState, EntriesEncodeAsBase64AndRoundTrip) {
    // The uptime is the largest 64-bit value; a detour through a double would round it up to 2^64.
    // The snapshot bytes 0xfb 0xff encode to `+/8=`, which uses both special characters of
    // standard Base64 and its padding.
    LedgerState state{.boot = "7B1C-boot",
                      .uptime = 18446744073709551615ULL,
                      .age = 5,
                      .generation = 9,
                      .entries = {{.snapshot = {0xfb, 0xff}, .publisher = {1, 2, 3}, .at = 4}}};
    const auto body = state.encode();
    ASSERT_TRUE(body);
    EXPECT_EQ(*body,
              R"({"age":5,"boot":"7B1C-boot","entries":[{"at":4,"publisher":"AQID","snapshot":"+/8="}],)"
              R"("generation":9,"uptime":18446744073709551615})");
    EXPECT_EQ(LedgerState::decode(*body), state);
}

TEST(LedgerState, BootThatIsNotUtf8CannotBeEncoded) {
    // The byte 0xff occurs nowhere in valid UTF-8, so dump throws and encode answers with nothing.
    EXPECT_FALSE(LedgerState{.boot = "\xff"}.encode());
}

TEST(LedgerState, DecodeAcceptsOtherOrderEscapesAndExtraKeys) {
    // JSON reads `\/` as a plain slash, so the snapshot text is `AA/A`. Its 6-bit values 0, 0, 63,
    // 0 join to the bytes 00 0f c0.
    const auto state = LedgerState::decode(
        R"({"entries":[{"snapshot":"AA\/A","publisher":"","at":1000,"x":1}],"uptime":2,"generation":3,"age":4,"boot":"b","more":[]})");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->boot, "b");
    EXPECT_EQ(state->uptime, 2u);
    EXPECT_EQ(state->generation, 3u);
    EXPECT_EQ(state->age, 4u);
    ASSERT_EQ(state->entries.size(), 1u);
    EXPECT_EQ(state->entries[0].snapshot, (std::vector<std::uint8_t>{0x00, 0x0f, 0xc0}));
    // Empty Base64 text counts as present and gives zero bytes.
    EXPECT_TRUE(state->entries[0].publisher.empty());
    EXPECT_EQ(state->entries[0].at, 1000u);
}

TEST(LedgerState, DecodeRefusesBadBodies) {
    const std::string good_entry = R"({"snapshot":"AAAA","publisher":"AAAA","at":1})";
    // Both arguments are pasted in as raw JSON, so a case can choose the spelling of a number,
    // such as 1.0 or 1e3.
    auto body = [](std::string uptime, std::string entries) {
        return R"({"boot":"","age":0,"generation":0,"uptime":)" + uptime + R"(,"entries":)" + entries + "}";
    };
    // Shows that the template decodes with good values, so a refusal below comes from the part a
    // case changes.
    ASSERT_TRUE(LedgerState::decode(body("0", "[" + good_entry + "]")));
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not JSON", "{"},
        {"not an object", "[]"},
        {"missing key", R"({"boot":"","age":0,"generation":0,"entries":[]})"},
        {"boot not a string", R"({"boot":1,"age":0,"generation":0,"uptime":0,"entries":[]})"},
        {"negative", body("-1", "[]")},
        {"fractional", body("1.5", "[]")},
        {"whole but written with a fraction", body("1.0", "[]")},
        {"written with an exponent", body("1e3", "[]")},
        {"entry time written with an exponent", body("0", R"([{"snapshot":"AAAA","publisher":"AAAA","at":1E0}])")},
        {"above 64 bits", body("18446744073709551616", "[]")},
        {"number as text", body("\"1\"", "[]")},
        {"entries not an array", body("0", "{}")},
        {"entry not an object", body("0", "[1]")},
        {"entry without at", body("0", R"([{"snapshot":"AAAA","publisher":"AAAA"}])")},
        {"bad base64 character", body("0", R"([{"snapshot":"AA*A","publisher":"AAAA","at":1}])")},
        {"base64 without padding", body("0", R"([{"snapshot":"AAA","publisher":"AAAA","at":1}])")},
        {"base64 data after padding", body("0", R"([{"snapshot":"AA=A","publisher":"AAAA","at":1}])")},
    };
    // EXPECT carries on after a failure, so one wrongly accepted body does not hide the others,
    // and the name tells which it was.
    for (const auto& c : cases) EXPECT_FALSE(LedgerState::decode(c.text)) << c.what;
}

}  // namespace
}  // namespace tarnu
