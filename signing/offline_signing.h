#pragma once
// Code-signing checks that never reach the network: every validity check adds
// `kSecCSNoNetworkAccess` to the caller's flags, so revocation and
// notarization lookups that would need a server are not made and the answer
// depends only on what is on disk.
//
// The operations run over the code-signing services they are given (the
// system's by default; see platform/code_signing.h). Objects made on the way
// and not returned are released before an operation returns. Nothing throws
// and nothing is logged.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/code_signing.h"

namespace tarnu::OfflineSigning {

inline constexpr SecCSFlags offlineFlag = kSecCSNoNetworkAccess;

// Code from the App Store.
inline constexpr std::string_view appStoreRequirement =
    "anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.9] exists";
// Code signed with a Developer ID.
inline constexpr std::string_view developerIDRequirement =
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
    "certificate leaf[field.1.2.840.113635.100.6.1.13] exists";
inline constexpr std::string_view notarizationRequirement = "notarized";
// The team requirement is the head, the middle, the team identifier, then a
// double quote and a closing parenthesis: code under an Apple anchor whose
// leaf is an App Store leaf, a team-bound leaf, or names the team as its
// subject organisational unit.
inline constexpr std::string_view teamRequirementHead =
    "anchor apple generic and (certificate leaf[field.1.2.840.113635.100.6.1.9] or ";
inline constexpr std::string_view teamRequirementMiddle =
    "certificate leaf[field.1.2.840.113635.100.6.1.25.1] or certificate leaf[subject.OU] = \"";

std::string teamRequirement(std::string_view team);

// `flags` with the offline flag added.
SecCSFlags offline(SecCSFlags flags);

// Absent on any failure.
StaticCodeRef staticCode(const std::string& path,
                         const std::shared_ptr<CodeSigning>& signing = CodeSigning::system());
GuestCodeRef guest(pid_t pid, const std::shared_ptr<CodeSigning>& signing = CodeSigning::system());
GuestCodeRef guest(const AuditToken& auditToken, const std::shared_ptr<CodeSigning>& signing = CodeSigning::system());
// Absent when the text does not compile.
RequirementRef requirement(std::string_view text, const std::shared_ptr<CodeSigning>& signing = CodeSigning::system());

// The platform's status, unchanged.
OSStatus validity(const StaticCode& code, SecCSFlags flags);

struct ValidityWithError {
    OSStatus status = 0;
    SigningErrorRef error;  // may be absent; the caller owns it
};
ValidityWithError validityWithError(const StaticCode& code, SecCSFlags flags);

OSStatus validity(const StaticCode& code, SecCSFlags flags, const CodeRequirement& requirement);
OSStatus validity(const GuestCode& code, SecCSFlags flags, const CodeRequirement& requirement);

// True exactly when the text compiles and the code meets it.
bool satisfies(const StaticCode& code, std::string_view requirementText, SecCSFlags flags);
// True when met, false when not met or when the text does not compile,
// absent when the check could not tell (unsigned or broken code, an
// unreadable file, a check that would have needed the network).
std::optional<bool> meets(const StaticCode& code, std::string_view requirementText, SecCSFlags flags);
// True or absent, never false: offline, a missing notarization cannot be
// told from one that could not be looked up.
std::optional<bool> notarized(const StaticCode& code, SecCSFlags flags);

// The team identifier when it is 10 characters of "0"-"9" and "A"-"Z" and
// `validates` accepts its team requirement (asked once); otherwise absent.
std::optional<std::string> verifiedTeam(const std::optional<std::string>& teamIdentifier,
                                        const std::function<bool(const std::string& requirement)>& validates);

// The platform's signing information, unvalidated; absent when the call fails
// or its answer is not a map.
std::optional<SigningInformation> signingInformation(const StaticCode& code);

}  // namespace tarnu::OfflineSigning
