/*
 * Reads locale names through a caller-supplied lookup, normalizes them into tags in priority
 * order, and maps the head of such a list to an interface language.
 */
#include "core/foundation/language.h"

#include <algorithm>

#include "core/base/identity.h"

namespace tarnu {

Language detectLanguage(const std::vector<std::string>& preferred) {
    if (preferred.empty()) return Language::en;
    return lowercased(preferred.front()).starts_with("vi") ? Language::vi : Language::en;
}

namespace {

// "vi_VN.UTF-8@mod" -> "vi-VN"; absent for values that name no language.
std::optional<std::string> languageTag(std::string_view value) {
    // Cutting before the comparison lets "C.UTF-8" be skipped as "C". With neither delimiter
    // present, npos keeps the whole value.
    value = value.substr(0, value.find_first_of(".@"));
    if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
    std::string tag(value);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

}  // namespace

std::vector<std::string> preferredLanguages(const std::function<const char*(const char*)>& getenv) {
    std::vector<std::string> out;
    auto take = [&out](std::string_view value) {
        if (auto tag = languageTag(value); tag && std::find(out.begin(), out.end(), *tag) == out.end())
            out.push_back(std::move(*tag));
    };
    if (const char* list = getenv("LANGUAGE")) {
        std::string_view rest(list);
        while (true) {
            const auto colon = rest.find(':');
            // After the last colon npos makes substr take the remainder, so the final entry is
            // handled before the break: "vi:en_US" gives "vi", then "en_US".
            take(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = getenv(name)) take(value);
    return out;
}

}  // namespace tarnu
