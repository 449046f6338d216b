#include "rules/project-files/json_value.h"

#include "core/base/unicode.h"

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
JSONObject::JSONObject(const JSONObject& other)
    : members_(other.members_ ? std::make_unique<Members>(*other.members_) : nullptr) {}
JSONObject::JSONObject(JSONObject&&) noexcept = default;
JSONObject& JSONObject::operator=(const JSONObject& other) {
    if (this != &other) members_ = other.members_ ? std::make_unique<Members>(*other.members_) : nullptr;
    return *this;
}
JSONObject& JSONObject::operator=(JSONObject&&) noexcept = default;
JSONObject::~JSONObject() = default;

const JSONValue* JSONObject::find(std::string_view key) const {
    if (!members_) return nullptr;
    auto it = members_->find(canonicalKey(key));
    return it == members_->end() ? nullptr : &it->second;
}

bool JSONObject::set(std::string_view key, JSONValue value) {
    if (!members_) members_ = std::make_unique<Members>();
    auto [it, inserted] = members_->insert_or_assign(canonicalKey(key), std::move(value));
    (void)it;
    return !inserted;
}

std::size_t JSONObject::size() const { return members_ ? members_->size() : 0; }
bool JSONObject::empty() const { return size() == 0; }
const JSONObject::Members& JSONObject::members() const {
    static const Members none;
    return members_ ? *members_ : none;
}
bool JSONObject::operator==(const JSONObject& other) const { return members() == other.members(); }

}  // namespace tarnu
