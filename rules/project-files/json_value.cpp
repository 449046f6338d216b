#include "rules/project-files/json_value.h"

#include "core/foundation/unicode.h"

namespace tarnu {

std::string canonicalKey(std::string_view key) {
    bool ascii = true;
    for (unsigned char c : key) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii || unicode::isNfc(key)) return std::string(key);
    return unicode::nfc(key);
}

JSONObject::JSONObject() = default;
JSONObject::JSONObject(const JSONObject&) = default;
JSONObject::JSONObject(JSONObject&&) noexcept = default;
JSONObject& JSONObject::operator=(const JSONObject&) = default;
JSONObject& JSONObject::operator=(JSONObject&&) noexcept = default;
JSONObject::~JSONObject() = default;

const JSONValue* JSONObject::find(std::string_view key) const {
    auto it = members_.find(canonicalKey(key));
    return it == members_.end() ? nullptr : &it->second;
}

bool JSONObject::set(std::string_view key, JSONValue value) {
    auto [it, inserted] = members_.insert_or_assign(canonicalKey(key), std::move(value));
    (void)it;
    return !inserted;
}

std::size_t JSONObject::size() const { return members_.size(); }
bool JSONObject::empty() const { return members_.empty(); }
const JSONObject::Members& JSONObject::members() const { return members_; }
bool JSONObject::operator==(const JSONObject& other) const { return members_ == other.members_; }

}  // namespace tarnu
