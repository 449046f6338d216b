/*
 * Derives a dismissal tag in two steps: `message` renders the guard id and the subject as sorted
 * JSON, and `make` passes those bytes to `hostTag` for the keyed hash.
 */
#include "core/guard-host/dismissal_tag.h"

#include "core/foundation/hex_text.h"
#include "core/foundation/json_encoding.h"
#include "ledger/keyed_hash.h"

namespace tarnu {

std::string hostTag(const SymmetricKey& key, std::string_view message) {
    return HexText::lowercase(KeyedHash::hmacSha256(key.bytes(), message));
}

namespace DismissalTag {

OrderedJson Named::toJson() const {
    OrderedJson out = OrderedJson::object();
    out["guardID"] = guardID.toJson();
    out["subject"] = subject.toJson();
    return out;
}

std::optional<std::string> message(const GuardID& guardID, const NoticeSubject& subject) {
    // Taking the stable copy before encoding levels out presentation details, such as a plugin's
    // reveal location, so callers may pass the subject as shown.
    const Named named{.guardID = guardID, .subject = subject.stableCopy()};
    return JsonEncoding::sorted(nlohmann::json(named.toJson()), JsonEncoding::Solidus::bare);
}

std::optional<std::string> make(const GuardID& guardID, const NoticeSubject& subject, const SymmetricKey& key) {
    const auto bytes = message(guardID, subject);
    if (!bytes) return std::nullopt;
    return hostTag(key, *bytes);
}

}  // namespace DismissalTag

}  // namespace tarnu
