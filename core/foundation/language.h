#pragma once
// The language of every user-facing text: English or Vietnamese.
#include <optional>
#include <string_view>

namespace tarnu {

enum class Language { en, vi };

constexpr std::string_view toString(Language language) {
    return language == Language::vi ? "vi" : "en";
}

constexpr std::optional<Language> parseLanguage(std::string_view raw) {
    if (raw == "en") return Language::en;
    if (raw == "vi") return Language::vi;
    return std::nullopt;
}

}  // namespace tarnu
