#pragma once
// The operating system's code-signing services: static code made from a file
// or bundle, running code looked up by process id or audit token, compiled
// code requirements, validity checks with or without a requirement, and the
// signing information of static code.
//
// `CodeSigning` is the interface. Its objects belong to the service that made
// them and keep it alive; they are released when the last reference goes.
// Statuses are the platform's (0 for success, negative error codes).
//
// Nothing on Linux carries a signature of this kind: `CodeSigning::system()`
// makes static code for any path that exists and running code for any live
// process, compiles requirement texts, and answers every validity check with
// `errSecCSUnsigned`; the signing information of any code is an empty map.
// `FixtureCodeSigning` (code_signing_fixture.h) is the double with signatures
// of a test's making.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/code_signing_requirement.h"

namespace tarnu {

using OSStatus = std::int32_t;
using SecCSFlags = std::uint32_t;

// Flags of the validity checks (the platform's values).
inline constexpr SecCSFlags kSecCSDefaultFlags = 0;
inline constexpr SecCSFlags kSecCSCheckAllArchitectures = 1u << 0;
inline constexpr SecCSFlags kSecCSDoNotValidateExecutable = 1u << 1;
inline constexpr SecCSFlags kSecCSDoNotValidateResources = 1u << 2;
inline constexpr SecCSFlags kSecCSCheckNestedCode = 1u << 3;
inline constexpr SecCSFlags kSecCSStrictValidate = 1u << 4;
inline constexpr SecCSFlags kSecCSNoNetworkAccess = 1u << 29;
// The flag of the signing-information call that asks for certificate and
// team details.
inline constexpr SecCSFlags kSecCSSigningInformation = 1u << 1;

// Statuses of the code-signing services.
inline constexpr OSStatus errSecCSUnimplemented = -67072;
inline constexpr OSStatus errSecCSStaticCodeNotFound = -67068;
inline constexpr OSStatus errSecCSNoSuchCode = -67065;
inline constexpr OSStatus errSecCSUnsigned = -67062;
inline constexpr OSStatus errSecCSSignatureFailed = -67061;
inline constexpr OSStatus errSecCSReqInvalid = -67052;
inline constexpr OSStatus errSecCSReqUnsupported = -67051;
inline constexpr OSStatus errSecCSReqFailed = -67050;

// The signing-information key of the team identifier.
inline constexpr std::string_view kSecCodeInfoTeamIdentifier = "teamid";
inline constexpr std::string_view kSecCodeInfoIdentifier = "identifier";

class CodeSigning;

// Static code: a bundle or program file on disk.
class StaticCode {
public:
    StaticCode(std::shared_ptr<CodeSigning> service, std::string path)
        : service_(std::move(service)), path_(std::move(path)) {}
    CodeSigning& service() const { return *service_; }
    const std::string& path() const { return path_; }

private:
    std::shared_ptr<CodeSigning> service_;
    std::string path_;
};

// An audit token: the kernel's opaque description of a peer process.
struct AuditToken {
    std::vector<std::uint8_t> bytes;
    bool operator==(const AuditToken&) const = default;
};

// How running code is looked up: by process id or by audit token.
using GuestAttributes = std::variant<pid_t, AuditToken>;

// Running code.
class GuestCode {
public:
    GuestCode(std::shared_ptr<CodeSigning> service, GuestAttributes attributes)
        : service_(std::move(service)), attributes_(std::move(attributes)) {}
    CodeSigning& service() const { return *service_; }
    const GuestAttributes& attributes() const { return attributes_; }

private:
    std::shared_ptr<CodeSigning> service_;
    GuestAttributes attributes_;
};

// A compiled requirement.
class CodeRequirement {
public:
    explicit CodeRequirement(CompiledRequirement compiled) : compiled_(std::move(compiled)) {}
    const CompiledRequirement& compiled() const { return compiled_; }

private:
    CompiledRequirement compiled_;
};

// The error object of a failed validity check.
struct SigningError {
    OSStatus status = 0;
    std::string description;
    bool operator==(const SigningError&) const = default;
};

using StaticCodeRef = std::shared_ptr<const StaticCode>;
using GuestCodeRef = std::shared_ptr<const GuestCode>;
using RequirementRef = std::shared_ptr<const CodeRequirement>;
using SigningErrorRef = std::shared_ptr<const SigningError>;

// One value of the signing information.
using SigningValue = std::variant<std::string, std::int64_t, bool, std::vector<std::uint8_t>>;
using SigningInformation = std::map<std::string, SigningValue, std::less<>>;

template <typename T>
struct SigningAnswer {
    OSStatus status = 0;
    std::optional<T> object;  // may be absent even with status 0
};

class CodeSigning : public std::enable_shared_from_this<CodeSigning> {
public:
    virtual ~CodeSigning() = default;

    virtual SigningAnswer<StaticCodeRef> createStaticCode(const std::string& path, SecCSFlags flags) = 0;
    virtual SigningAnswer<GuestCodeRef> copyGuest(const GuestAttributes& attributes, SecCSFlags flags) = 0;
    virtual SigningAnswer<RequirementRef> createRequirement(std::string_view text, SecCSFlags flags) = 0;
    // `requirement` may be null (no requirement); `error` may be null (no
    // error object wanted).
    virtual OSStatus checkStaticValidity(const StaticCode& code, SecCSFlags flags, const CodeRequirement* requirement,
                                         SigningErrorRef* error) = 0;
    virtual OSStatus checkGuestValidity(const GuestCode& code, SecCSFlags flags, const CodeRequirement* requirement,
                                        SigningErrorRef* error) = 0;
    // The object is absent when the call gave none or gave something other
    // than a map.
    virtual SigningAnswer<SigningInformation> copySigningInformation(const StaticCode& code, SecCSFlags flags) = 0;

    // The services of this system (see the top of this file).
    static std::shared_ptr<CodeSigning> system();
};

// The Linux services: nothing is signed.
class UnsignedCodeSigning final : public CodeSigning {
public:
    SigningAnswer<StaticCodeRef> createStaticCode(const std::string& path, SecCSFlags flags) override;
    SigningAnswer<GuestCodeRef> copyGuest(const GuestAttributes& attributes, SecCSFlags flags) override;
    SigningAnswer<RequirementRef> createRequirement(std::string_view text, SecCSFlags flags) override;
    OSStatus checkStaticValidity(const StaticCode& code, SecCSFlags flags, const CodeRequirement* requirement,
                                 SigningErrorRef* error) override;
    OSStatus checkGuestValidity(const GuestCode& code, SecCSFlags flags, const CodeRequirement* requirement,
                                SigningErrorRef* error) override;
    SigningAnswer<SigningInformation> copySigningInformation(const StaticCode& code, SecCSFlags flags) override;
};

}  // namespace tarnu
