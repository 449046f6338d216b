/*
 * Answers code-signing calls on a system without such signatures. Lookups do real work: a path
 * must exist, a process must be live and a requirement text must compile. The validity checks then
 * ignore their code, flags and requirement and give one shared answer.
 */
#include "platform/code_signing.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

namespace tarnu {

namespace {

constexpr const char* unsignedDescription = "the code carries no signature";

// Fills the error object only when the caller passed somewhere to put it; the status is the same
// either way.
OSStatus unsignedAnswer(SigningErrorRef* error) {
    if (error) *error = std::make_shared<const SigningError>(SigningError{errSecCSUnsigned, unsignedDescription});
    return errSecCSUnsigned;
}

}  // namespace

// One shared instance serves the whole process. It must be held by a shared_ptr, since the objects
// it makes take shared_from_this.
std::shared_ptr<CodeSigning> CodeSigning::system() {
    static const std::shared_ptr<CodeSigning> service = std::make_shared<UnsignedCodeSigning>();
    return service;
}

SigningAnswer<StaticCodeRef> UnsignedCodeSigning::createStaticCode(const std::string& path, SecCSFlags) {
    struct stat st {};
    // stat follows symbolic links, so a dangling link counts as not found.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {errSecCSStaticCodeNotFound, std::nullopt};
    return {0, std::make_shared<const StaticCode>(shared_from_this(), path)};
}

SigningAnswer<GuestCodeRef> UnsignedCodeSigning::copyGuest(const GuestAttributes& attributes, SecCSFlags) {
    // Linux has no audit tokens; a process id names running code while the
    // process lives.
    const pid_t* pid = std::get_if<pid_t>(&attributes);
    // Zero and negative ids would make kill address process groups, so they are refused first, as
    // are audit tokens.
    if (!pid || *pid <= 0) return {errSecCSNoSuchCode, std::nullopt};
    // Signal 0 delivers nothing and just tests for existence. EPERM means the process exists but
    // may not be signalled, so it counts as live.
    if (::kill(*pid, 0) != 0 && errno != EPERM) return {errSecCSNoSuchCode, std::nullopt};
    return {0, std::make_shared<const GuestCode>(shared_from_this(), attributes)};
}

SigningAnswer<RequirementRef> UnsignedCodeSigning::createRequirement(std::string_view text, SecCSFlags) {
    auto compiled = CompiledRequirement::compile(text);
    if (!compiled) return {errSecCSReqInvalid, std::nullopt};
    return {0, std::make_shared<const CodeRequirement>(std::move(*compiled))};
}

OSStatus UnsignedCodeSigning::checkStaticValidity(const StaticCode&, SecCSFlags, const CodeRequirement*,
                                                  SigningErrorRef* error) {
    return unsignedAnswer(error);
}

OSStatus UnsignedCodeSigning::checkGuestValidity(const GuestCode&, SecCSFlags, const CodeRequirement*,
                                                 SigningErrorRef* error) {
    return unsignedAnswer(error);
}

SigningAnswer<SigningInformation> UnsignedCodeSigning::copySigningInformation(const StaticCode&, SecCSFlags) {
    return {0, SigningInformation{}};
}

}  // namespace tarnu
