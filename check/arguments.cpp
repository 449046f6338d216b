#include "check/arguments.h"

#include <algorithm>

namespace tarnu {

CheckArguments CheckArguments::fromMain(int argc, const char* const* argv) {
    std::vector<std::string> items;
    for (int i = 1; i < argc && argv != nullptr; ++i) {
        if (argv[i] != nullptr) items.emplace_back(argv[i]);
    }
    return CheckArguments(std::move(items));
}

bool CheckArguments::hasFlag(std::string_view name) const {
    return std::ranges::any_of(items_, [&](const std::string& item) { return item == name; });
}

std::optional<std::string> CheckArguments::optionValue(std::string_view name) const {
    const auto it = std::ranges::find(items_, name);
    if (it == items_.end() || std::next(it) == items_.end()) return std::nullopt;
    return *std::next(it);
}

Language CheckArguments::requestedLanguage(const std::vector<std::string>& preferred) const {
    if (const auto value = optionValue("--lang")) {
        if (*value == "en") return Language::en;
        if (*value == "vi") return Language::vi;
    }
    return detectLanguage(preferred);
}

CheckMode dispatch(const CheckArguments& arguments) {
    if (arguments.items().empty()) return CheckMode::paste;
    const std::string& first = arguments.items().front();
    if (first == "--version") return CheckMode::version;
    if (first == "repo") return CheckMode::repo;
    if (first == "paste" || first == "--lang") return CheckMode::paste;
    return CheckMode::usage;
}

}  // namespace tarnu
