/*
 * Pins down the record's JSON form, what decoding accepts and what validation keeps, drops or
 * rejects. Most cases start from sample(), a record that validated() returns unchanged, and alter
 * one thing. The JSON tests compare exact text, so a change in key order or escaping fails them.
 */
#include "rules/analysis/held_paste_record.h"

#include <gtest/gtest.h>

#include "rules/analysis/paste_shape.h"

namespace tarnu {
namespace {

// The reference and the digest have the same form but different values, so swapping the two fields
// would show in the comparisons.
const std::string kRef = "0123456789abcdef0123456789abcdef";
const std::string kDigest = "fedcba9876543210fedcba9876543210";
const std::string kGap(PasteShape::gap);

PasteHeldRecord sample() {
    return PasteHeldRecord::make(kRef, kDigest, "downloadAndRun", "get.example.com", "iterm",
                                 {"curl", kGap, "host", "|", "sh"});
}

TEST(PasteHeldRecord, EncodesInKeyOrderWithoutAbsentFields) {
    EXPECT_EQ(sample().v, 1);
    EXPECT_EQ(sample().encoded(),
              "{\"v\":1,\"ref\":\"" + kRef + "\",\"digest\":\"" + kDigest +
                  "\",\"concept\":\"downloadAndRun\",\"host\":\"get.example.com\",\"terminal\":\"iterm\","
                  "\"shape\":[\"curl\",\"\u2026\",\"host\",\"|\",\"sh\"]}");

    // Absent optionals leave no key behind, while an empty shape is still written as [].
    const PasteHeldRecord bare = PasteHeldRecord::make(kRef, kDigest, "reverseShell", std::nullopt, std::nullopt, {});
    EXPECT_EQ(bare.encoded(),
              "{\"v\":1,\"ref\":\"" + kRef + "\",\"digest\":\"" + kDigest +
                  "\",\"concept\":\"reverseShell\",\"shape\":[]}");

    // Texts are escaped as the platform encoder does; ill-formed UTF-8 has no encoding.
    PasteHeldRecord odd = bare;
    // The slash, the quote and the line feed each gain a backslash. The concept is not a real one,
    // which encoded() does not check.
    odd.concept_ = "a/b\"c\n";
    EXPECT_NE(odd.encoded()->find("\"concept\":\"a\\/b\\\"c\\n\""), std::string::npos);
    // The byte 0xff cannot occur in UTF-8, so the field has no JSON form and the whole record
    // encodes to none.
    odd.concept_ = "\xff";
    EXPECT_EQ(odd.encoded(), std::nullopt);
}

TEST(PasteHeldRecord, RoundTripsThroughJson) {
    // The second record has a terminal but no host, so an absent and a present optional go through
    // the same round trip.
    for (const PasteHeldRecord& record :
         {sample(), PasteHeldRecord::make(kRef, kDigest, "x", std::nullopt, "warp", {"a", "b"})}) {
        const auto decoded = PasteHeldRecord::decode(*record.encoded());
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, record);
    }
}

TEST(PasteHeldRecord, LargestRecordFitsTheSpool) {
    // The longest host and 25 of the longest tokens.
    std::string host;
    while (host.size() < 253) host += "abcdefghij.";
    host.resize(253);
    const PasteHeldRecord record = PasteHeldRecord::make(kRef, kDigest, "cacheContentPreparation", host, "terminal",
                                                         std::vector<std::string>(25, "powershell"));
    ASSERT_TRUE(record.validated());
    EXPECT_LE(record.validated()->encoded()->size(), PasteHeldRecord::maxBytes);
}

TEST(PasteHeldRecord, DecodingEnforcesKeysAndTypes) {
    const std::string head = "\"ref\":\"" + kRef + "\",\"digest\":\"" + kDigest + "\",\"concept\":\"downloadAndRun\"";
    struct Row {
        std::string json;
        bool decodes;
    };
    // The number 18446744073709551615 is 2^64 - 1: it parses as an unsigned integer but does not
    // fit the signed field. 1.5 fails earlier, as it is no integer at all.
    const std::vector<Row> rows = {
        {"{\"v\":1," + head + ",\"shape\":[]}", true},
        {"{\"shape\":[\"sh\"]," + head + ",\"v\":1}", true},  // order does not matter
        {"{\"v\":1," + head + "}", false},                    // no shape
        {"{\"v\":\"1\"," + head + ",\"shape\":[]}", false},   // v as a text
        {"{\"v\":1.5," + head + ",\"shape\":[]}", false},
        {"{\"v\":18446744073709551615," + head + ",\"shape\":[]}", false},
        {"{" + head + ",\"shape\":[]}", false},  // no v
        {"{\"v\":1,\"ref\":\"" + kRef + "\",\"digest\":\"" + kDigest + "\",\"shape\":[]}", false},  // no concept
        {"{\"v\":1," + head + ",\"shape\":\"sh\"}", false},
        {"{\"v\":1," + head + ",\"shape\":[1]}", false},
        {"{\"v\":1," + head + ",\"host\":5,\"shape\":[]}", false},
        {"{\"v\":1," + head + ",\"terminal\":[],\"shape\":[]}", false},
        {"{\"v\":1," + head + ",\"host\":null,\"terminal\":null,\"shape\":[]}", true},
        {"{\"v\":1," + head + ",\"extra\":{\"x\":1},\"shape\":[]}", true},
        {"[1]", false},
        {"{\"v\":1,", false},
        {"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(PasteHeldRecord::decode(row.json).has_value(), row.decodes) << row.json;

    // A null host must end up the same as a host key that is missing.
    const auto nullHost = PasteHeldRecord::decode("{\"v\":1," + head + ",\"host\":null,\"shape\":[]}");
    ASSERT_TRUE(nullHost);
    EXPECT_EQ(nullHost->host, std::nullopt);
    // An unknown key is accepted but not stored, so encoding the record again leaves it out.
    const auto extra = PasteHeldRecord::decode("{\"v\":1," + head + ",\"extra\":1,\"shape\":[]}");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->encoded()->find("extra"), std::string::npos);
}

TEST(PasteHeldRecord, Validation) {
    struct Row {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so a row's change cannot
        // use locals such as base.
        void (*change)(PasteHeldRecord&);
        // None means the record must be rejected; otherwise the whole cleaned record has to be
        // equal, not just the changed field.
        std::optional<PasteHeldRecord> expected;
    };
    const PasteHeldRecord base = sample();
    PasteHeldRecord noHost = base;
    noHost.host.reset();
    // Losing the host turns the "host" token into a gap, which leaves two gaps side by side.
    noHost.shape = {"curl", kGap, kGap, "|", "sh"};
    PasteHeldRecord noTerminal = base;
    noTerminal.terminal.reset();
    PasteHeldRecord lowered = base;
    // The host comes back in lower case, so the expected record equals the sample.
    lowered.host = "get.example.com";
    PasteHeldRecord tooLong = base;
    tooLong.concept_ = "tooLongToCheck";
    PasteHeldRecord warp = base;
    warp.terminal = "warp";

    // The concept "downloadandrun" differs from the sample's only in case, so the row shows that
    // concept names are matched case-sensitively.
    const std::vector<Row> rows = {
        {"as built", [](PasteHeldRecord&) {}, base},
        {"version 2", [](PasteHeldRecord& r) { r.v = 2; }, std::nullopt},
        {"upper-case ref", [](PasteHeldRecord& r) { r.ref = "0123456789ABCDEF0123456789abcdef"; }, std::nullopt},
        {"short digest", [](PasteHeldRecord& r) { r.digest = "abc"; }, std::nullopt},
        {"unknown concept", [](PasteHeldRecord& r) { r.concept_ = "downloadandrun"; }, std::nullopt},
        {"work-limit concept", [](PasteHeldRecord& r) { r.concept_ = "tooLongToCheck"; }, tooLong},
        {"bad host", [](PasteHeldRecord& r) { r.host = "get_example.com"; }, noHost},
        {"no host", [](PasteHeldRecord& r) { r.host.reset(); }, noHost},
        {"upper-case host", [](PasteHeldRecord& r) { r.host = "GET.example.com"; }, lowered},
        {"unknown terminal", [](PasteHeldRecord& r) { r.terminal = "xterm"; }, noTerminal},
        {"warp terminal", [](PasteHeldRecord& r) { r.terminal = "warp"; }, warp},
        {"unknown token", [](PasteHeldRecord& r) { r.shape.push_back("python3"); }, std::nullopt},
        {"26 tokens", [](PasteHeldRecord& r) { r.shape.assign(26, std::string(PasteShape::gap)); }, std::nullopt},
    };
    for (const Row& row : rows) {
        // Each row changes a fresh copy, so the changes do not add up from row to row.
        PasteHeldRecord record = base;
        row.change(record);
        EXPECT_EQ(record.validated(), row.expected) << row.what;
    }
}

}  // namespace
}  // namespace tarnu
