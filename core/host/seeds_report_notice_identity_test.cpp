#include "core/host/seeds_report_notice_identity.h"

#include <sstream>

#include <gtest/gtest.h>

#include "core/foundation/ordered_document.h"
#include "core/host/host_state_dates.h"
#include "core/host/native_preview_receipt.h"

namespace tarnu {
namespace {

TEST(SeedsReportNoticeIdentity, JsonWithUpperCaseUuids) {
    const auto notice = *Uuid::parse("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    const SeedsReportNoticeIdentity id{notice, {}};
    EXPECT_EQ(id.toJson().dump(), R"({"noticeID":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789","occurrence":null})");
    EXPECT_EQ(SeedsReportNoticeIdentity::fromJson(id.toJson()), id);

    const SeedsReportNoticeIdentity withOccurrence{notice, {notice}};
    EXPECT_EQ(withOccurrence.toJson().dump(),
              R"({"noticeID":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789","occurrence":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789"})");
    EXPECT_NE(withOccurrence, id);
    EXPECT_EQ(SeedsReportNoticeIdentity::fromJson(withOccurrence.toJson()), withOccurrence);
    EXPECT_NE(std::hash<SeedsReportNoticeIdentity>{}(withOccurrence), std::hash<SeedsReportNoticeIdentity>{}(id));
    EXPECT_EQ(std::hash<SeedsReportNoticeIdentity>{}(SeedsReportNoticeIdentity{notice, {notice}}),
              std::hash<SeedsReportNoticeIdentity>{}(withOccurrence));
}

TEST(SeedsReportNoticeIdentity, OccurrenceReadsLenientlyNoticeIDStrictly) {
    const SeedsReportNoticeIdentity unspecified{*Uuid::parse("0A1B2C3D-4E5F-6789-ABCD-EF0123456789"), {}};
    for (const char* lenient : {R"({"noticeID":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789"})",
                                R"({"noticeID":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789","occurrence":7})",
                                R"({"noticeID":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789","occurrence":"nope"})",
                                R"({"noticeID":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789","occurrence":{}})",
                                R"({"noticeID":"0A1B2C3D-4E5F-6789-ABCD-EF0123456789","occurrence":null,"x":1})"}) {
        const auto read = SeedsReportNoticeIdentity::fromJson(OrderedJson::parse(lenient));
        EXPECT_EQ(read, unspecified) << lenient;
        EXPECT_FALSE(read.occurrence.isSpecified()) << lenient;
    }
    for (const char* bad : {R"({"noticeID":"nope","occurrence":null})", R"({"noticeID":5})", R"({"occurrence":null})",
                            R"([])"})
        EXPECT_THROW(SeedsReportNoticeIdentity::fromJson(OrderedJson::parse(bad)), nlohmann::json::exception) << bad;
}

TEST(NativePreviewTokens, SameOnlyWhenTheSameObjectAndMaskedInText) {
    const auto a = NativePreviewReceipt::make();
    const auto b = NativePreviewReceipt::make();
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a);
    const auto x = NativePreviewActivation::make();
    const auto y = NativePreviewActivation::make();
    EXPECT_NE(x, y);

    std::ostringstream receipts, activations;
    receipts << *a << "|" << *b;
    activations << *x << "|" << *y;
    EXPECT_EQ(receipts.str(), "\u2039native preview receipt\u203a|\u2039native preview receipt\u203a");
    EXPECT_EQ(activations.str(), "\u2039native preview activation\u203a|\u2039native preview activation\u203a");
    EXPECT_EQ(a->debugDescription(), a->description());
    EXPECT_EQ(x->debugDescription(), "\u2039native preview activation\u203a");
}

TEST(HostStateDates, SecondsSince1970) {
    EXPECT_EQ(hostStateDateCoding().seconds(Date(std::chrono::seconds(1700000000))), 1700000000.0);
}

}  // namespace
}  // namespace tarnu
