/*
 * Builds and checks the values that a preview passes around. A URL or a path becomes an identity,
 * the identity's eligibility decides whether either issue overload yields a capability, and pixels
 * become an image only when their dimensions and byte count agree. Eligibility is the shared gate:
 * matches also demands it of both sides, so an identity that could not get a capability matches
 * nothing, not even itself. Rejected input comes back as nullopt, null or false, whereas a missing
 * random source ends the process.
 */
#include "evidence/preview/native_preview.h"

#include <cstdlib>

#include "core/base/canonical_path.h"
#include "core/base/secure_random.h"

namespace tarnu {

Uuid randomPreviewUuid() {
    // Without the secure source there is no safe token to hand out.
    const auto id = SecureRandom::uuid();
    if (!id) std::abort();
    return *id;
}

namespace {

bool hasFileScheme(std::string_view url) {
    constexpr std::string_view scheme = "file:";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

}  // namespace

NativePreviewIdentity NativePreviewIdentity::ofURL(Uuid noticeID, GuardID guardID, GuardNoticeOccurrence occurrence,
                                                   ShownFile::ID subjectID, std::string_view urlText) {
    return NativePreviewIdentity{.noticeID = noticeID,
                                 .guardID = std::move(guardID),
                                 .occurrence = occurrence,
                                 .subjectID = std::move(subjectID),
                                 .pathBytes = std::string(urlText),
                                 .isFileURL = hasFileScheme(urlText)};
}

NativePreviewIdentity NativePreviewIdentity::ofPath(Uuid noticeID, GuardID guardID, GuardNoticeOccurrence occurrence,
                                                    ShownFile::ID subjectID, std::string_view absolutePath,
                                                    bool isDirectory) {
    std::string url = fileUrlOfPath(absolutePath);
    // matches compares pathBytes byte for byte, so a folder needs one spelling; a URL that already
    // ends in a slash keeps just that one.
    if (isDirectory && !url.ends_with('/')) url.push_back('/');
    return NativePreviewIdentity{.noticeID = noticeID,
                                 .guardID = std::move(guardID),
                                 .occurrence = occurrence,
                                 .subjectID = std::move(subjectID),
                                 .pathBytes = std::move(url),
                                 .isFileURL = true};
}

bool NativePreviewIdentity::isEligible() const {
    // The content test has to come before the dereference below; a subject without a content stamp
    // is ineligible.
    if (guardID != GuardID::seeds() || !isFileURL || !occurrence.isSpecified() || !subjectID.content) return false;
    const auto& c = *subjectID.content;
    return c.size >= 0 && c.sec >= 0 && c.nsec >= 0;
}

bool NativePreviewIdentity::matches(const NativePreviewIdentity& other) const {
    return isEligible() && other.isEligible() && noticeID == other.noticeID && guardID == other.guardID &&
           occurrence.matches(other.occurrence) && subjectID == other.subjectID && pathBytes == other.pathBytes;
}

std::string_view toString(NativePreviewRefusal refusal) {
    switch (refusal) {
        case NativePreviewRefusal::unavailable: return "unavailable";
        case NativePreviewRefusal::unauthorized: return "unauthorized";
        case NativePreviewRefusal::changed: return "changed";
        case NativePreviewRefusal::unsupported: return "unsupported";
        case NativePreviewRefusal::tooLarge: return "tooLarge";
        case NativePreviewRefusal::decodeFailed: return "decodeFailed";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "unavailable";
}

std::ostream& operator<<(std::ostream& out, const NativePreviewAdmission& admission) {
    if (const auto* r = std::get_if<NativePreviewAdmission::Refused>(&admission.value))
        return out << "refused(" << toString(r->refusal) << ")";
    return out << (admission.isAdmitted() ? "admitted" : "stale");
}

NativePreviewImageRef NativePreviewImage::make(std::int64_t width, std::int64_t height, std::string rgba) {
    // The sides are bounded before they are multiplied, so the product is at most 1024 × 1024 × 4
    // = 4194304 and cannot overflow. A 2 × 3 image needs exactly 24 bytes.
    if (width < 1 || width > maximumSide || height < 1 || height > maximumSide) return nullptr;
    if (rgba.size() != static_cast<std::uint64_t>(width * height * 4)) return nullptr;
    return NativePreviewImageRef(new NativePreviewImage(width, height, std::move(rgba)));
}

std::optional<NativePreviewCapability> NativePreviewCapability::issue(NativePreviewIdentity identity,
                                                                      Authorization authorization, Read read) {
    if (!identity.isEligible()) return std::nullopt;
    // Filled while mutable, then held as const: copies of the capability share this block and so
    // carry the same issuance. The request operations stay empty here, which makes
    // hasRequestOperations() false.
    auto shared = std::make_shared<Shared>();
    shared->identity = std::make_shared<const NativePreviewIdentity>(std::move(identity));
    shared->authorization = std::move(authorization);
    shared->read = std::move(read);
    shared->issuance = randomPreviewUuid();
    return NativePreviewCapability(std::move(shared));
}

std::optional<NativePreviewCapability> NativePreviewCapability::issue(NativePreviewIdentity identity,
                                                                      RequestAdmission admission, RequestRead read) {
    if (!identity.isEligible()) return std::nullopt;
    auto shared = std::make_shared<Shared>();
    shared->identity = std::make_shared<const NativePreviewIdentity>(std::move(identity));
    // Closed answers rather than empty functions, because calling an empty std::function throws. A
    // session's reveal() without a request therefore ends as refused(unauthorized) and starts no
    // read.
    shared->authorization = [] { return false; };
    shared->read = []() -> Task<NativePreviewResult> {
        co_return NativePreviewResult::refused(NativePreviewRefusal::unavailable);
    };
    shared->requestAdmission = std::move(admission);
    shared->requestRead = std::move(read);
    shared->issuance = randomPreviewUuid();
    return NativePreviewCapability(std::move(shared));
}

}  // namespace tarnu
