#pragma once
// The values of a native preview: the confidential image of a seeds
// notice's file, shown only on request and only with the right to read it.
//
//   NativePreviewIdentity    which notice occurrence and which file version
//   NativePreviewCapability  the right to read one identity's preview, with
//                            the caller's authorisation and read operations
//   NativePreviewRequest     one request-based read and its deadline
//   NativePreviewAdmission   whether a request may go ahead
//   NativePreviewResult      an image or a refusal
//   NativePreviewImage       the decoded RGBA bitmap
//
// Nothing here reads a file or runs a task. The image and the capability
// describe themselves by a fixed text and show nothing of their content.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/async/task.h"
#include "core/base/clock.h"
#include "core/foundation/shown_file.h"
#include "core/base/uuid.h"
#include "core/guard/guard_id.h"
#include "core/guard/guard_notice_occurrence.h"

namespace tarnu {

// A fresh random (version 4) UUID from the secure random source.
Uuid randomPreviewUuid();

struct NativePreviewIdentity {
    Uuid noticeID;
    GuardID guardID;
    GuardNoticeOccurrence occurrence;
    ShownFile::ID subjectID;
    // The bytes of the whole URL text, scheme included.
    std::string pathBytes;
    bool isFileURL = false;

    // From a URL's text; a URL whose scheme is "file" is a file URL.
    static NativePreviewIdentity ofURL(Uuid noticeID, GuardID guardID, GuardNoticeOccurrence occurrence,
                                       ShownFile::ID subjectID, std::string_view urlText);
    // From a local path: its file URL, with "/" added for a folder.
    static NativePreviewIdentity ofPath(Uuid noticeID, GuardID guardID, GuardNoticeOccurrence occurrence,
                                        ShownFile::ID subjectID, std::string_view absolutePath, bool isDirectory);

    // A seeds notice's specified occurrence, a file URL, and a content
    // stamp whose size, seconds and nanoseconds are all zero or more.
    bool isEligible() const;
    // Both eligible, same notice, guard and occurrence, the same file
    // version (the volume not compared), and the same URL bytes.
    bool matches(const NativePreviewIdentity& other) const;
};

enum class NativePreviewRefusal { unavailable, unauthorized, changed, unsupported, tooLarge, decodeFailed };
std::string_view toString(NativePreviewRefusal refusal);

class NativePreviewImage {
public:
    static constexpr std::int64_t maximumSide = 1024;

    // An image of 1 to 1024 pixels a side with exactly width × height × 4
    // bytes; nothing otherwise.
    static std::shared_ptr<const NativePreviewImage> make(std::int64_t width, std::int64_t height, std::string rgba);

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    // Lends the pixels for the call only.
    template <typename F>
    decltype(auto) withRGBA(F&& body) const {
        return std::forward<F>(body)(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()));
    }

    static constexpr std::string_view description() { return "\u2039confidential preview\u203A"; }

    NativePreviewImage(const NativePreviewImage&) = delete;
    NativePreviewImage& operator=(const NativePreviewImage&) = delete;

private:
    NativePreviewImage(std::int64_t width, std::int64_t height, std::string bytes)
        : width_(width), height_(height), bytes_(std::move(bytes)) {}

    std::int64_t width_;
    std::int64_t height_;
    std::string bytes_;
};

inline std::ostream& operator<<(std::ostream& out, const NativePreviewImage&) {
    return out << NativePreviewImage::description();
}

using NativePreviewImageRef = std::shared_ptr<const NativePreviewImage>;

struct NativePreviewResult {
    struct Image {
        NativePreviewImageRef image;
    };
    struct Refused {
        NativePreviewRefusal refusal;
    };
    std::variant<Image, Refused> value;

    static NativePreviewResult image(NativePreviewImageRef image) { return {Image{std::move(image)}}; }
    static NativePreviewResult refused(NativePreviewRefusal refusal) { return {Refused{refusal}}; }
};

struct NativePreviewRequest {
    Uuid id = randomPreviewUuid();
    Instant deadline{};

    bool operator==(const NativePreviewRequest&) const = default;
};

struct NativePreviewAdmission {
    struct Refused {
        NativePreviewRefusal refusal;
        bool operator==(const Refused&) const = default;
    };
    struct Admitted {
        bool operator==(const Admitted&) const = default;
    };
    struct Stale {
        bool operator==(const Stale&) const = default;
    };
    std::variant<Refused, Admitted, Stale> value;

    static NativePreviewAdmission refused(NativePreviewRefusal r) { return {Refused{r}}; }
    static NativePreviewAdmission admitted() { return {Admitted{}}; }
    static NativePreviewAdmission stale() { return {Stale{}}; }
    bool isAdmitted() const { return std::holds_alternative<Admitted>(value); }

    bool operator==(const NativePreviewAdmission&) const = default;
};

std::ostream& operator<<(std::ostream& out, const NativePreviewAdmission& admission);

class NativePreviewCapability {
public:
    // Called on the main thread only.
    using Authorization = std::function<bool()>;
    using Read = std::function<Task<NativePreviewResult>()>;
    // Called on the main thread only.
    using RequestAdmission = std::function<NativePreviewAdmission(const NativePreviewRequest&)>;
    using RequestRead = std::function<Task<NativePreviewResult>(const NativePreviewRequest&)>;

    // An authorisation-based capability; nothing for an ineligible identity.
    static std::optional<NativePreviewCapability> issue(NativePreviewIdentity identity, Authorization authorization,
                                                        Read read);
    // A request-based capability: its authorisation answers false and its
    // read refuses as unavailable at once. Nothing for an ineligible
    // identity.
    static std::optional<NativePreviewCapability> issue(NativePreviewIdentity identity, RequestAdmission admission,
                                                        RequestRead read);

    const NativePreviewIdentity& identity() const { return *shared_->identity; }
    bool authorize() const { return shared_->authorization(); }
    Task<NativePreviewResult> read() const { return shared_->read(); }
    bool hasRequestOperations() const { return shared_->requestAdmission && shared_->requestRead; }
    bool hasRequestAdmission() const { return static_cast<bool>(shared_->requestAdmission); }
    // Only when `hasRequestOperations()`.
    NativePreviewAdmission admit(const NativePreviewRequest& request) const { return shared_->requestAdmission(request); }
    Task<NativePreviewResult> requestRead(const NativePreviewRequest& request) const {
        return shared_->requestRead(request);
    }
    // Drawn fresh at every issue: two capabilities are one grant exactly
    // when their issuances are equal.
    const Uuid& issuance() const { return shared_->issuance; }

    static constexpr std::string_view description() { return "\u2039native preview capability\u203A"; }

private:
    struct Shared {
        std::shared_ptr<const NativePreviewIdentity> identity;
        Authorization authorization;
        Read read;
        RequestAdmission requestAdmission;
        RequestRead requestRead;
        Uuid issuance;
    };
    explicit NativePreviewCapability(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<const Shared> shared_;
};

inline std::ostream& operator<<(std::ostream& out, const NativePreviewCapability&) {
    return out << NativePreviewCapability::description();
}

}  // namespace tarnu
