#include "core/host/seeds_report_notice_identity.h"

#include "core/findings/json_coding.h"

namespace tarnu {
namespace {

template <typename Json>
Uuid readUuid(const Json& value) {
    const std::string text = json_coding::readString(value);
    auto uuid = Uuid::parse(text);
    if (!uuid) json_coding::corruptedValue(value, "invalid UUID \"" + text + "\"");
    return *uuid;
}

template <typename Json>
SeedsReportNoticeIdentity decodeIdentity(const Json& json) {
    using namespace json_coding;
    requireObject(json);
    SeedsReportNoticeIdentity id;
    id.noticeID = readUuid(required(json, "noticeID"));
    // A missing or unreadable occurrence is the unspecified one.
    id.occurrence = readLenient(json, "occurrence", [](const Json& v) { return GuardNoticeOccurrence::fromJson(v); })
                        .value_or(GuardNoticeOccurrence::unspecified());
    return id;
}

}  // namespace

OrderedJson SeedsReportNoticeIdentity::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["noticeID"] = noticeID.text();
    out["occurrence"] = occurrence.toJson();
    return out;
}

SeedsReportNoticeIdentity SeedsReportNoticeIdentity::fromJson(const OrderedJson& json) {
    return decodeIdentity(json);
}
SeedsReportNoticeIdentity SeedsReportNoticeIdentity::fromJson(const nlohmann::json& json) {
    return decodeIdentity(json);
}

}  // namespace tarnu
