/*
 * Turns a path holding a line break into a record that can stand in for it, and reads and writes
 * the JSON of notices about such paths. capture scans the raw path, hashes its bytes and asks
 * containing for a folder that may be shown; a path without a break yields no record. Reading goes
 * from the subject down to kind, identity and folder, with decode templates serving both JSON
 * types behind pairs of overloads. Malformed kinds and identities throw, while an unsuitable
 * folder text just becomes unavailable. The hashes at the end agree with the equality of their
 * types.
 */
#include "core/foundation/ordered_document.h"
#include "core/base/sha256.h"
#include "core/sensors/path_omission.h"

#include <cstdlib>

#include "core/findings/hash_mix.h"
#include "core/findings/json_coding.h"
#include "core/base/base64.h"
#include "core/foundation/safe_text.h"
#include "core/base/unicode.h"

namespace tarnu {
namespace {

// The position of a text is the numeric value of its enumerator: toString indexes with the enum
// and parsePathOmissionKind casts the index back. A new kind must take the same place here and in
// the enum, or both directions give a wrong answer.
constexpr std::array<std::string_view, 4> kKindTexts = {"launchAgentProgram", "persistencePath",
                                                        "listenerExecutable", "sshKeyFile"};

// The range 0x0A to 0x0D takes in line feed, vertical tab, form feed and carriage return. Tab,
// 0x09, lies just below it and does not count.
bool isLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// Each of these scalars begins a character of its own, except LF after CR,
// whose character begins with CR, itself a line break. So a walk over the
// scalars finds a line break exactly when a walk over the characters does.
bool holdsLineBreak(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = unicode::decodeAt(text, i);
        if (isLineBreak(decoded.scalar)) return true;
        // Steps over the whole decoded sequence, so the next decode starts at a scalar boundary;
        // U+2028, for one, takes three bytes.
        i += decoded.length;
    }
    return false;
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) { return Sha256::of(bytes); }

template <typename Json>
PathOmissionKind decodeKind(const Json& json) {
    const std::string raw = json_coding::readString(json);
    if (auto kind = parsePathOmissionKind(raw)) return *kind;
    // corruptedValue has to throw: no return follows it here, and decodeOpaque dereferences its
    // optionals right after such calls.
    json_coding::corruptedValue(json, "unknown path omission kind " + json.dump());
}

// The "spelling" of a folder object, if any; not yet tested.
template <typename Json>
std::optional<std::string> readSpelling(const Json& json) {
    json_coding::requireObject(json);
    const Json* spelling = json_coding::optional(json, "spelling");
    if (!spelling) return std::nullopt;
    return json_coding::readString(*spelling);
}

template <typename Json>
OpaqueOmissionID decodeOpaque(const Json& json) {
    json_coding::requireObject(json);
    const Json& bytes = json_coding::required(json, "bytes");
    const auto decoded = Base64::decode(json_coding::readString(bytes));
    // Two failures are kept apart: text that is not base64, and then valid base64 whose decoded
    // length make refuses.
    if (!decoded) json_coding::corruptedValue(bytes, "data is not valid base64");
    auto id = OpaqueOmissionID::make(*decoded);
    if (!id) json_coding::corruptedValue(bytes, "Invalid omission identity");
    return *id;
}

template <typename Json>
OmissionIdentity decodeIdentity(const Json& json) {
    json_coding::requireObject(json);
    const bool device = json.contains("device");
    const bool session = json.contains("session");
    // Equal flags mean both keys or neither, and both cases fail. Past this test exactly one key
    // is present, so device alone decides which key to read and which case to build.
    if (device == session)
        throw nlohmann::json::type_error::create(302, "Invalid number of keys found, expected one.", &json);
    const Json& payload = json.at(device ? "device" : "session");
    json_coding::requireObject(payload);
    const OpaqueOmissionID id = decodeOpaque(json_coding::required(payload, "_0"));
    return device ? OmissionIdentity::device(id) : OmissionIdentity::session(id);
}

template <typename Json>
PathOmissionSubject decodeSubject(const Json& json) {
    json_coding::requireObject(json);
    // Braced initialisers are evaluated in order, so when several keys are bad the error is about
    // kind before identity, and identity before directory.
    PathOmissionSubject subject{
        .kind = decodeKind(json_coding::required(json, "kind")),
        .identity = decodeIdentity(json_coding::required(json, "identity")),
        .directory = SafeOmissionDirectory::fromJson(json_coding::required(json, "directory")),
    };
    return subject;
}

}  // namespace

// ---- PathOmissionKind --------------------------------------------------------

std::string_view toString(PathOmissionKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

std::optional<PathOmissionKind> parsePathOmissionKind(std::string_view raw) {
    for (std::size_t i = 0; i < kKindTexts.size(); ++i)
        if (kKindTexts[i] == raw) return static_cast<PathOmissionKind>(i);
    return std::nullopt;
}

OrderedJson pathOmissionKindToJson(PathOmissionKind kind) { return std::string(toString(kind)); }
PathOmissionKind pathOmissionKindFromJson(const OrderedJson& json) { return decodeKind(json); }
PathOmissionKind pathOmissionKindFromJson(const nlohmann::json& json) { return decodeKind(json); }

// ---- Fingerprint and opaque identity -----------------------------------------

std::optional<PathOmissionFingerprint> PathOmissionFingerprint::make(std::span<const std::uint8_t> bytes) {
    // The length must be tested before the copy: held has room for 32 bytes, and a longer span
    // would write past its end. Shorter input is refused too, so no fingerprint is padded with
    // zeros.
    if (bytes.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 32> held{};
    std::copy(bytes.begin(), bytes.end(), held.begin());
    return PathOmissionFingerprint(held);
}

std::optional<OpaqueOmissionID> OpaqueOmissionID::make(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 32> held{};
    std::copy(bytes.begin(), bytes.end(), held.begin());
    return OpaqueOmissionID(held);
}

OrderedJson OpaqueOmissionID::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["bytes"] = Base64::encode(std::span<const std::uint8_t>(bytes_));
    return out;
}

OpaqueOmissionID OpaqueOmissionID::fromJson(const OrderedJson& json) { return decodeOpaque(json); }
OpaqueOmissionID OpaqueOmissionID::fromJson(const nlohmann::json& json) { return decodeOpaque(json); }

// ---- Folder ------------------------------------------------------------------

bool SafeOmissionDirectory::isSafeSpelling(std::string_view spelling) {
    if (spelling.empty() || spelling.front() != '/') return false;
    // Bytes and characters have separate limits, both 80, and multi-byte text can meet the byte
    // limit first: a slash and 27 three-byte characters make 28 characters but 82 bytes, and fail.
    if (spelling.size() > maximumBytes) return false;
    // Cleaning serves as a test and not as a repair: if it would change anything, the spelling is
    // refused, so a shown folder is never an altered form of the real one.
    return SafeText::clean(spelling, maximumCharacters) == spelling;
}

SafeOmissionDirectory SafeOmissionDirectory::containing(std::string_view rawProjectedPath) {
    if (rawProjectedPath.empty() || rawProjectedPath.front() != '/') return unavailable();
    const std::size_t last = rawProjectedPath.rfind('/');
    // A last slash at 0 would leave an empty candidate, so the root keeps its slash: "/x\n" gives
    // "/", while "/a/b\nc" gives "/a". A final slash counts as the last one, so "/a/b\n/" gives
    // "/a/b\n", which then fails the test.
    const std::string_view candidate = last == 0 ? rawProjectedPath.substr(0, 1) : rawProjectedPath.substr(0, last);
    if (!isSafeSpelling(candidate)) return unavailable();
    return SafeOmissionDirectory(std::string(candidate));
}

OrderedJson SafeOmissionDirectory::toJson() const {
    OrderedJson out = OrderedJson::object();
    if (spelling_) out["spelling"] = *spelling_;
    return out;
}

// Only `containing` and this reader make spellings; a stored one that
// `containing` would not have made reads as unavailable.
SafeOmissionDirectory SafeOmissionDirectory::fromJson(const OrderedJson& json) {
    auto spelling = readSpelling(json);
    // A bad text is dropped without a throw, so the kind and identity of a subject stay readable.
    // The constructor tests nothing itself, so this check must come before it.
    if (spelling && !isSafeSpelling(*spelling)) spelling.reset();
    return SafeOmissionDirectory(std::move(spelling));
}
SafeOmissionDirectory SafeOmissionDirectory::fromJson(const nlohmann::json& json) {
    auto spelling = readSpelling(json);
    if (spelling && !isSafeSpelling(*spelling)) spelling.reset();
    return SafeOmissionDirectory(std::move(spelling));
}

// ---- Omission ----------------------------------------------------------------

std::optional<PathColumnOmission> PathColumnOmission::capture(PathOmissionKind kind,
                                                              std::string_view rawProjectedPath) {
    if (!holdsLineBreak(rawProjectedPath)) return std::nullopt;
    // The digest is taken from the full path, before the folder is cut out. Being a 32-byte array,
    // it also makes the unchecked dereference of make below valid.
    const auto digest = sha256(rawProjectedPath);
    return PathColumnOmission{
        .kind = kind,
        .fingerprint = *PathOmissionFingerprint::make(digest),
        .directory = SafeOmissionDirectory::containing(rawProjectedPath),
    };
}

// ---- Identity and subject ----------------------------------------------------

const OpaqueOmissionID& OmissionIdentity::id() const {
    // The explicit reference return type matters: without it the lambda would return a copy, and
    // id would hand out a reference to a temporary.
    return std::visit([](const auto& c) -> const OpaqueOmissionID& { return c.id; }, value);
}

OrderedJson OmissionIdentity::toJson() const {
    OrderedJson payload = OrderedJson::object();
    payload["_0"] = id().toJson();
    OrderedJson out = OrderedJson::object();
    // The outer key carries the case, since the payload has the same form for both; decodeIdentity
    // recovers the case from that key.
    out[isPersistent() ? "device" : "session"] = std::move(payload);
    return out;
}

OmissionIdentity OmissionIdentity::fromJson(const OrderedJson& json) { return decodeIdentity(json); }
OmissionIdentity OmissionIdentity::fromJson(const nlohmann::json& json) { return decodeIdentity(json); }

OrderedJson PathOmissionSubject::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["kind"] = pathOmissionKindToJson(kind);
    out["identity"] = identity.toJson();
    out["directory"] = directory.toJson();
    return out;
}

PathOmissionSubject PathOmissionSubject::fromJson(const OrderedJson& json) { return decodeSubject(json); }
PathOmissionSubject PathOmissionSubject::fromJson(const nlohmann::json& json) { return decodeSubject(json); }

}  // namespace tarnu

namespace {

// The view is given its length, since zeros among the 32 bytes would end a C string early.
std::size_t hashBytes(const std::array<std::uint8_t, 32>& bytes) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

std::size_t std::hash<tarnu::PathOmissionFingerprint>::operator()(const tarnu::PathOmissionFingerprint& f) const noexcept {
    return hashBytes(f.bytes());
}

std::size_t std::hash<tarnu::SafeOmissionDirectory>::operator()(const tarnu::SafeOmissionDirectory& d) const noexcept {
    // An unavailable folder has no text to hash. Two such folders are equal and so must hash
    // alike, hence one fixed number.
    return d.spelling() ? std::hash<std::string>{}(*d.spelling()) : 0x0d1eU;
}

std::size_t std::hash<tarnu::PathColumnOmission>::operator()(const tarnu::PathColumnOmission& o) const noexcept {
    return tarnu::HashMix().of(o.kind).of(o.fingerprint).of(o.directory).value();
}

std::size_t std::hash<tarnu::OpaqueOmissionID>::operator()(const tarnu::OpaqueOmissionID& i) const noexcept {
    return hashBytes(i.bytes());
}

std::size_t std::hash<tarnu::OmissionIdentity>::operator()(const tarnu::OmissionIdentity& i) const noexcept {
    // The variant index goes in so that the same 32 bytes held as device and as session do not
    // simply share a hash.
    return tarnu::HashMix().add(i.value.index()).of(i.id()).value();
}

std::size_t std::hash<tarnu::PathOmissionSubject>::operator()(const tarnu::PathOmissionSubject& s) const noexcept {
    // Adding the folder here would break hash containers: subjects equal under operator== but with
    // different folders would get different hashes.
    return tarnu::HashMix().of(s.kind).of(s.identity).value();
}
