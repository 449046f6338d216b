/*
 * Answers code-signing calls from signatures that a test supplies. JSON text or a file becomes a
 * FixtureSignature, which is registered under a path, a pid or an audit token. The create and copy
 * calls hand out handles made from that key, and the validity and information calls look the
 * signature up again through it. Tables and call records share one mutex, held for short blocks,
 * while the live-object count is a separate atomic. Registration has to come before a handle is
 * requested, or the request fails with a not-found status.
 */
#include "platform/code_signing_fixture.h"

#include "core/base/json_nesting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace tarnu {

namespace {

constexpr std::size_t maxFixtureBytes = 1 << 20;

using Json = nlohmann::json;

std::expected<std::string, std::string> text(const Json& value, const char* key) {
    if (!value.is_string()) return std::unexpected(std::string(key) + " must be a string");
    return value.get<std::string>();
}

std::expected<std::vector<std::string>, std::string> texts(const Json& value, const char* key) {
    if (!value.is_array()) return std::unexpected(std::string(key) + " must be an array of strings");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) return std::unexpected(std::string(key) + " must be an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::expected<OSStatus, std::string> statusValue(const Json& value, const char* key) {
    if (!value.is_number_integer()) return std::unexpected(std::string(key) + " must be an integer");
    // Read as 64 bits so that the range test sees the number before narrowing: 3000000000 is
    // refused here rather than turning into a negative status.
    const auto n = value.get<std::int64_t>();
    if (n < std::numeric_limits<OSStatus>::min() || n > std::numeric_limits<OSStatus>::max())
        return std::unexpected(std::string(key) + " is out of range");
    return static_cast<OSStatus>(n);
}

// A fixture is an object of scalars and lists of strings: nothing nests
// deeper than two levels.
constexpr int fixtureNesting = 2;

}  // namespace

std::expected<FixtureSignature, std::string> FixtureSignature::fromJson(std::string_view input) {
    // Depth is tested on the raw text, so input nested past the limit is turned away before the
    // parser builds a tree from it.
    if (!JsonNesting::within(input, fixtureNesting)) return std::unexpected("nested too deeply");
    const Json doc = Json::parse(input, nullptr, false);
    if (doc.is_discarded()) return std::unexpected("not JSON");
    if (!doc.is_object()) return std::unexpected("not a JSON object");
    FixtureSignature s;
    // The library keeps object keys sorted, so with two faulty entries the error names the
    // alphabetically first one, whatever their order in the text. An empty object leaves the
    // defaults: status 0, no anchor, no team.
    for (const auto& [key, value] : doc.items()) {
        if (key == "status") {
            auto v = statusValue(value, "status");
            if (!v) return std::unexpected(v.error());
            s.status = *v;
        } else if (key == "nestedStatus") {
            auto v = statusValue(value, "nestedStatus");
            if (!v) return std::unexpected(v.error());
            s.nestedStatus = *v;
        } else if (key == "identifier") {
            auto v = text(value, "identifier");
            if (!v) return std::unexpected(v.error());
            s.facts.identifier = *v;
        } else if (key == "anchor") {
            auto v = text(value, "anchor");
            if (!v) return std::unexpected(v.error());
            if (*v == "none") {
                s.facts.anchor = SignatureFacts::Anchor::none;
            } else if (*v == "appleGeneric") {
                s.facts.anchor = SignatureFacts::Anchor::appleGeneric;
            } else if (*v == "apple") {
                s.facts.anchor = SignatureFacts::Anchor::apple;
            } else {
                return std::unexpected("anchor must be none, appleGeneric or apple");
            }
        } else if (key == "leafFields") {
            auto v = texts(value, "leafFields");
            if (!v) return std::unexpected(v.error());
            s.facts.leafFields = *v;
        } else if (key == "leafSubjectOU") {
            auto v = text(value, "leafSubjectOU");
            if (!v) return std::unexpected(v.error());
            s.facts.leafSubjectOU = *v;
        } else if (key == "intermediateFields") {
            auto v = texts(value, "intermediateFields");
            if (!v) return std::unexpected(v.error());
            s.facts.intermediateFields = *v;
        } else if (key == "team") {
            auto v = text(value, "team");
            if (!v) return std::unexpected(v.error());
            // Feeds copySigningInformation() alone. A subject.OU requirement is decided by
            // facts.leafSubjectOU, so a fixture that needs both must give both keys.
            s.team = *v;
        } else if (key == "notarized") {
            if (!value.is_boolean()) return std::unexpected("notarized must be a boolean");
            s.facts.notarized = value.get<bool>();
        } else if (key == "information") {
            auto v = text(value, "information");
            if (!v) return std::unexpected(v.error());
            if (*v == "map") {
                s.information = Information::map;
            } else if (*v == "fails") {
                s.information = Information::fails;
            } else if (*v == "notAMap") {
                s.information = Information::notAMap;
            } else {
                return std::unexpected("information must be map, fails or notAMap");
            }
        } else {
            return std::unexpected("unknown key " + key);
        }
    }
    return s;
}

std::expected<FixtureSignature, std::string> FixtureSignature::readFile(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOFOLLOW
    // makes it fail when the last path component is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::unexpected("cannot open " + path);
    struct stat st {};
    // The type is taken from the open descriptor, so the file examined is the file read below even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(path + " is not a regular file");
    }
    std::string bytes;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            return std::unexpected("cannot read " + path);
        }
        if (n == 0) break;
        // Tested before appending, so bytes stays within the limit. Exactly 1048576 bytes pass, as
        // the comparison is strict; one more byte fails.
        if (bytes.size() + static_cast<std::size_t>(n) > maxFixtureBytes) {
            ::close(fd);
            return std::unexpected(path + " is larger than 1 MiB");
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return fromJson(bytes);
}

// Counts the object in before building it and out after its destructor has run. The deleter owns a
// share of the counter instead of using this, so an object released after the double is gone still
// has a counter to lower. The counter is atomic, so mutex_ need not be held.
template <typename T, typename... A>
std::shared_ptr<const T> FixtureCodeSigning::counted(A&&... args) {
    live_->fetch_add(1);
    return std::shared_ptr<const T>(new T(std::forward<A>(args)...), [live = live_](const T* object) {
        delete object;
        live->fetch_sub(1);
    });
}

// Registering a path again replaces its signature, and handles already given out see the change,
// because checks look up by path each time.
void FixtureCodeSigning::addCode(const std::string& path, FixtureSignature signature) {
    std::lock_guard lock(mutex_);
    codes_[path] = std::move(signature);
}

void FixtureCodeSigning::addGuest(pid_t pid, FixtureSignature signature) {
    std::lock_guard lock(mutex_);
    pids_[pid] = std::move(signature);
}

// Entries are searched with ==, so the token type needs no ordering. Adding a token twice keeps
// both entries.
void FixtureCodeSigning::addGuest(const AuditToken& token, FixtureSignature signature) {
    std::lock_guard lock(mutex_);
    tokens_.emplace_back(token, std::move(signature));
}

std::vector<FixtureCodeSigning::ValidityCall> FixtureCodeSigning::validityCalls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int FixtureCodeSigning::staticCodesMade() const {
    std::lock_guard lock(mutex_);
    return staticCodesMade_;
}

int FixtureCodeSigning::signingInformationCalls() const {
    std::lock_guard lock(mutex_);
    return informationCalls_;
}

SigningAnswer<StaticCodeRef> FixtureCodeSigning::createStaticCode(const std::string& path, SecCSFlags) {
    {
        std::lock_guard lock(mutex_);
        if (!codes_.contains(path)) return {errSecCSStaticCodeNotFound, std::nullopt};
        ++staticCodesMade_;
    }
    // shared_from_this() needs the double to be owned by a shared_ptr, as make() arranges.
    return {0, counted<StaticCode>(shared_from_this(), path)};
}

// Pids and tokens are separate tables: a guest registered by pid is not found through its token.
// The handle is given the attributes, not the signature, so the lookup is repeated when validity
// is checked.
SigningAnswer<GuestCodeRef> FixtureCodeSigning::copyGuest(const GuestAttributes& attributes, SecCSFlags) {
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        if (const pid_t* pid = std::get_if<pid_t>(&attributes)) {
            known = pids_.contains(*pid);
        } else {
            const auto& token = std::get<AuditToken>(attributes);
            for (const auto& [t, s] : tokens_) known = known || t == token;
        }
    }
    if (!known) return {errSecCSNoSuchCode, std::nullopt};
    return {0, counted<GuestCode>(shared_from_this(), attributes)};
}

SigningAnswer<RequirementRef> FixtureCodeSigning::createRequirement(std::string_view text, SecCSFlags) {
    auto compiled = CompiledRequirement::compile(text);
    // Fails for text that is not lexically sound. Sound text of an unknown form still gets a
    // requirement here, and can surface later as errSecCSReqUnsupported from check().
    if (!compiled) return {errSecCSReqInvalid, std::nullopt};
    return {0, counted<CodeRequirement>(std::move(*compiled))};
}

// Shared end of both validity calls, which pass an empty signature when the lookup found nothing.
// Callers must have released mutex_, since it is locked again here and std::mutex is not
// recursive. For example, status 0 with nestedStatus -67061 gives -67061 when flags contain
// kSecCSCheckNestedCode; without that flag the requirement decides.
OSStatus FixtureCodeSigning::check(const std::optional<FixtureSignature>& signature, SecCSFlags flags,
                                   const CodeRequirement* requirement, SigningErrorRef* error) {
    {
        std::lock_guard lock(mutex_);
        // Recorded before anything is decided, so calls that end in failure are listed too.
        calls_.push_back({flags, requirement ? std::optional(requirement->compiled().text()) : std::nullopt});
    }
    OSStatus result = errSecCSStaticCodeNotFound;
    if (signature) {
        if (signature->status != 0) {
            result = signature->status;
        } else if ((flags & kSecCSCheckNestedCode) && signature->nestedStatus && *signature->nestedStatus != 0) {
            result = *signature->nestedStatus;
        } else if (!requirement) {
            result = 0;
        } else {
            switch (requirement->compiled().evaluate(signature->facts)) {
            case RequirementVerdict::met: result = 0; break;
            case RequirementVerdict::notMet: result = errSecCSReqFailed; break;
            case RequirementVerdict::cannotTell: result = errSecCSReqUnsupported; break;
            }
        }
    }
    // On success *error is left as the caller had it, so it tells something about this call only
    // after a non-zero result.
    if (error && result != 0)
        *error = counted<SigningError>(SigningError{result, "fixture signature check failed"});
    return result;
}

OSStatus FixtureCodeSigning::checkStaticValidity(const StaticCode& code, SecCSFlags flags,
                                                 const CodeRequirement* requirement, SigningErrorRef* error) {
    std::optional<FixtureSignature> signature;
    {
        std::lock_guard lock(mutex_);
        if (auto it = codes_.find(code.path()); it != codes_.end()) signature = it->second;
    }
    return check(signature, flags, requirement, error);
}

OSStatus FixtureCodeSigning::checkGuestValidity(const GuestCode& code, SecCSFlags flags,
                                                const CodeRequirement* requirement, SigningErrorRef* error) {
    std::optional<FixtureSignature> signature;
    {
        std::lock_guard lock(mutex_);
        if (const pid_t* pid = std::get_if<pid_t>(&code.attributes())) {
            if (auto it = pids_.find(*pid); it != pids_.end()) signature = it->second;
        } else {
            const auto& token = std::get<AuditToken>(code.attributes());
            // No early exit: the last match wins, so a token registered twice answers with its
            // newest signature, as the pid map does.
            for (const auto& [t, s] : tokens_)
                if (t == token) signature = s;
        }
    }
    return check(signature, flags, requirement, error);
}

SigningAnswer<SigningInformation> FixtureCodeSigning::copySigningInformation(const StaticCode& code, SecCSFlags) {
    std::optional<FixtureSignature> signature;
    {
        std::lock_guard lock(mutex_);
        ++informationCalls_;
        if (auto it = codes_.find(code.path()); it != codes_.end()) signature = it->second;
    }
    if (!signature) return {errSecCSStaticCodeNotFound, std::nullopt};
    switch (signature->information) {
    case FixtureSignature::Information::fails:
        return {errSecCSUnimplemented, std::nullopt};
    case FixtureSignature::Information::notAMap:
        return {0, std::nullopt};
    case FixtureSignature::Information::map:
        break;
    }
    SigningInformation info;
    // Only the unsigned status hides the identifier; code with another failing status still
    // reports it. The team is added whatever the status.
    if (signature->status != errSecCSUnsigned) info.emplace(kSecCodeInfoIdentifier, signature->facts.identifier);
    if (signature->team) info.emplace(kSecCodeInfoTeamIdentifier, *signature->team);
    return {0, std::move(info)};
}

}  // namespace tarnu
