#pragma once
// The code-signing double: signatures of a test's making, looked up by path,
// process id or audit token, checked with the requirement evaluator.
//
// A fixture signature answers a validity check with its own `status` when
// that is not 0; with `nestedStatus` when nested code is checked and it is
// set; otherwise, without a requirement, 0, and with one 0 when the
// requirement is met, `errSecCSReqFailed` when it is not and
// `errSecCSReqUnsupported` when the evaluator cannot tell. Every validity
// call is recorded with its flags, and every object the double makes is
// counted while it lives.
//
// Fixture files are JSON objects (at most 1 MiB):
//   {"status": 0, "nestedStatus": -67061, "identifier": "com.example.app",
//    "anchor": "none" | "appleGeneric" | "apple",
//    "leafFields": ["1.2.3"], "leafSubjectOU": "ABCDE12345",
//    "intermediateFields": ["1.2.4"], "team": "ABCDE12345",
//    "notarized": true, "information": "map" | "fails" | "notAMap"}
// Every key is optional; an unknown key or a value of the wrong type is an
// error.
#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_signing.h"

namespace tarnu {

struct FixtureSignature {
    // What the signing-information call does for this code.
    enum class Information { map, fails, notAMap };

    OSStatus status = 0;
    std::optional<OSStatus> nestedStatus{};
    SignatureFacts facts{};
    std::optional<std::string> team{};  // the team identifier in the signing information
    Information information = Information::map;

    bool operator==(const FixtureSignature&) const = default;

    static std::expected<FixtureSignature, std::string> fromJson(std::string_view text);
    static std::expected<FixtureSignature, std::string> readFile(const std::string& path);
};

class FixtureCodeSigning final : public CodeSigning {
public:
    static std::shared_ptr<FixtureCodeSigning> make() { return std::make_shared<FixtureCodeSigning>(); }

    void addCode(const std::string& path, FixtureSignature signature);
    void addGuest(pid_t pid, FixtureSignature signature);
    void addGuest(const AuditToken& token, FixtureSignature signature);

    struct ValidityCall {
        SecCSFlags flags;
        std::optional<std::string> requirement;  // its text; absent without one
        bool operator==(const ValidityCall&) const = default;
    };
    std::vector<ValidityCall> validityCalls() const;
    int staticCodesMade() const;
    int signingInformationCalls() const;
    // Objects made by this double and not yet released.
    long liveObjects() const { return live_->load(); }

    SigningAnswer<StaticCodeRef> createStaticCode(const std::string& path, SecCSFlags flags) override;
    SigningAnswer<GuestCodeRef> copyGuest(const GuestAttributes& attributes, SecCSFlags flags) override;
    SigningAnswer<RequirementRef> createRequirement(std::string_view text, SecCSFlags flags) override;
    OSStatus checkStaticValidity(const StaticCode& code, SecCSFlags flags, const CodeRequirement* requirement,
                                 SigningErrorRef* error) override;
    OSStatus checkGuestValidity(const GuestCode& code, SecCSFlags flags, const CodeRequirement* requirement,
                                SigningErrorRef* error) override;
    SigningAnswer<SigningInformation> copySigningInformation(const StaticCode& code, SecCSFlags flags) override;

private:
    template <typename T, typename... A>
    std::shared_ptr<const T> counted(A&&... args);
    OSStatus check(const std::optional<FixtureSignature>& signature, SecCSFlags flags,
                   const CodeRequirement* requirement, SigningErrorRef* error);

    mutable std::mutex mutex_;
    std::map<std::string, FixtureSignature> codes_;
    std::map<pid_t, FixtureSignature> pids_;
    std::vector<std::pair<AuditToken, FixtureSignature>> tokens_;
    std::vector<ValidityCall> calls_;
    int staticCodesMade_ = 0;
    int informationCalls_ = 0;
    std::shared_ptr<std::atomic<long>> live_ = std::make_shared<std::atomic<long>>(0);
};

}  // namespace tarnu
