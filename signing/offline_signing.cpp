/*
 * Wraps the platform's code-signing calls so that failures come back as absent or as a plain
 * status, and adds the offline flag to each validity check. Lookups ask the service they are
 * given, while checks ask the service the code itself belongs to. The yes-or-no questions share
 * `checkAgainst`, which compiles a text and then tests it, and differ only in how they map its
 * result. `verifiedTeam` calls no service: it tests the identifier's shape and leaves the proof to
 * its callback.
 */
#include "signing/offline_signing.h"

namespace tarnu::OfflineSigning {

std::string teamRequirement(std::string_view team) {
    std::string text;
    // The 2 is for the closing quote and parenthesis: 78 + 87 + 10 + 2 = 177 characters for a
    // 10-character team. `team` goes in unescaped, so its characters must be checked beforehand,
    // as `verifiedTeam` does.
    text.reserve(teamRequirementHead.size() + teamRequirementMiddle.size() + team.size() + 2);
    text.append(teamRequirementHead).append(teamRequirementMiddle).append(team).append("\")");
    return text;
}

SecCSFlags offline(SecCSFlags flags) { return flags | offlineFlag; }

StaticCodeRef staticCode(const std::string& path, const std::shared_ptr<CodeSigning>& signing) {
    auto answer = signing->createStaticCode(path, kSecCSDefaultFlags);
    // A zero status without an object counts as a failure too, so the dereference below is always
    // valid.
    if (answer.status != 0 || !answer.object) return nullptr;
    return *answer.object;
}

namespace {

GuestCodeRef lookUpGuest(const GuestAttributes& attributes, const std::shared_ptr<CodeSigning>& signing) {
    auto answer = signing->copyGuest(attributes, kSecCSDefaultFlags);
    if (answer.status != 0 || !answer.object) return nullptr;
    return *answer.object;
}

}  // namespace

GuestCodeRef guest(pid_t pid, const std::shared_ptr<CodeSigning>& signing) {
    return lookUpGuest(GuestAttributes(pid), signing);
}

GuestCodeRef guest(const AuditToken& auditToken, const std::shared_ptr<CodeSigning>& signing) {
    return lookUpGuest(GuestAttributes(auditToken), signing);
}

RequirementRef requirement(std::string_view text, const std::shared_ptr<CodeSigning>& signing) {
    auto answer = signing->createRequirement(text, kSecCSDefaultFlags);
    if (answer.status != 0 || !answer.object) return nullptr;
    return *answer.object;
}

OSStatus validity(const StaticCode& code, SecCSFlags flags) {
    return code.service().checkStaticValidity(code, offline(flags), nullptr, nullptr);
}

ValidityWithError validityWithError(const StaticCode& code, SecCSFlags flags) {
    ValidityWithError out;
    out.status = code.service().checkStaticValidity(code, offline(flags), nullptr, &out.error);
    return out;
}

OSStatus validity(const StaticCode& code, SecCSFlags flags, const CodeRequirement& requirement) {
    return code.service().checkStaticValidity(code, offline(flags), &requirement, nullptr);
}

OSStatus validity(const GuestCode& code, SecCSFlags flags, const CodeRequirement& requirement) {
    return code.service().checkGuestValidity(code, offline(flags), &requirement, nullptr);
}

namespace {

// The status of checking `code` against `text`, or absent when the text does
// not compile.
std::optional<OSStatus> checkAgainst(const StaticCode& code, std::string_view text, SecCSFlags flags) {
    // Compiled by the code's own service, and held until the check has returned.
    // `shared_from_this` needs that service to be owned by a `shared_ptr`.
    const RequirementRef compiled = requirement(text, code.service().shared_from_this());
    if (!compiled) return std::nullopt;
    return validity(code, flags, *compiled);
}

}  // namespace

bool satisfies(const StaticCode& code, std::string_view requirementText, SecCSFlags flags) {
    const auto status = checkAgainst(code, requirementText, flags);
    return status && *status == 0;
}

std::optional<bool> meets(const StaticCode& code, std::string_view requirementText, SecCSFlags flags) {
    const auto status = checkAgainst(code, requirementText, flags);
    if (!status) return false;
    if (*status == 0) return true;
    // This status says the code was checked and the requirement not met. Others, such as
    // `errSecCSUnsigned`, say nothing about the requirement and so answer absent.
    if (*status == errSecCSReqFailed) return false;
    return std::nullopt;
}

std::optional<bool> notarized(const StaticCode& code, SecCSFlags flags) {
    const auto status = checkAgainst(code, notarizationRequirement, flags);
    if (status && *status == 0) return true;
    return std::nullopt;
}

std::optional<std::string> verifiedTeam(const std::optional<std::string>& teamIdentifier,
                                        const std::function<bool(const std::string& requirement)>& validates) {
    if (!teamIdentifier) return std::nullopt;
    const std::string& team = *teamIdentifier;
    // Shape comes before the callback, so no text is built from a malformed team. With only digits
    // and capitals left, the identifier cannot end the quoted string it is put into.
    if (team.size() != 10) return std::nullopt;
    for (const char c : team)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    if (!validates(teamRequirement(team))) return std::nullopt;
    return team;
}

std::optional<SigningInformation> signingInformation(const StaticCode& code) {
    auto answer = code.service().copySigningInformation(code, kSecCSSigningInformation);
    if (answer.status != 0) return std::nullopt;
    // On a zero status the object may still be absent, when the answer was not a map, and that
    // absence is passed on.
    return std::move(answer.object);
}

}  // namespace tarnu::OfflineSigning
