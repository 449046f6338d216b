#pragma once
// The language of every user-facing text: English or Vietnamese.
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnu {

enum class Language { en, vi };

inline constexpr std::array<Language, 2> kAllLanguages = {Language::en, Language::vi};

constexpr std::string_view toString(Language language) {
    return language == Language::vi ? "vi" : "en";
}

constexpr std::optional<Language> parseLanguage(std::string_view raw) {
    if (raw == "en") return Language::en;
    if (raw == "vi") return Language::vi;
    return std::nullopt;
}

// JSON: the raw value; any other value fails to decode.
template <typename BasicJsonType>
void to_json(BasicJsonType& json, Language language) {
    json = std::string(toString(language));
}

template <typename BasicJsonType>
void from_json(const BasicJsonType& json, Language& language) {
    if (!json.is_string())
        throw nlohmann::json::type_error::create(302, "type must be string, but is " + std::string(json.type_name()),
                                                 &json);
    const auto parsed = parseLanguage(json.template get_ref<const std::string&>());
    if (!parsed)
        throw nlohmann::json::other_error::create(
            501, "cannot initialize Language from invalid raw value " + json.template get<std::string>(), &json);
    language = *parsed;
}

// The interface language for the user's preferred languages in the system's
// order: Vietnamese when the first entry, lower-cased, starts with "vi";
// English otherwise, and for an empty list. Only the first entry counts.
Language detectLanguage(const std::vector<std::string>& preferred);

// The user's preferred languages as language tags ("vi-VN"): the entries of
// LANGUAGE (a colon-separated list), then LC_ALL, LC_MESSAGES and LANG. A
// locale name loses its codeset (".UTF-8") and modifier ("@euro") and has "_"
// turned into "-"; empty, "C" and "POSIX" values are skipped, as are repeats.
std::vector<std::string> preferredLanguages(const std::function<const char*(const char*)>& getenv);
inline std::vector<std::string> preferredLanguages() {
    return preferredLanguages([](const char* name) { return std::getenv(name); });
}

}  // namespace tarnu
