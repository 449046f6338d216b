#include "check/arguments.h"

#include <algorithm>
#include <array>

namespace tarnu {

namespace {

// What each mode reads. The argument right after an option with a value is
// that option's value, whatever it is (an option name too, as the readers
// take it); an option as the last argument has none.
constexpr std::array<std::string_view, 6> pasteFlags = {"--comments", "--no-comments", "--approve",
                                                        "--say-allowed", "--ran", "--cleared"};
constexpr std::array<std::string_view, 3> pasteValueOptions = {"--shell", "--allowed", "--lang"};
constexpr std::array<std::string_view, 10> repoFlags = {"--command",     "--hook",         "--allow",
                                                        "--trusted",     "--say-checking", "--say-not-allowed",
                                                        "--say-scoped",  "--fsmonitor",    "--filter",
                                                        "--"};
constexpr std::array<std::string_view, 1> repoValueOptions = {"--lang"};
constexpr std::string_view shownPrefix = "--shown=";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view item) {
    return std::ranges::find(names, item) != names.end();
}

// True when the argument at `i` is the value of the option before it.
template <std::size_t N>
bool isValue(const std::vector<std::string>& items, std::size_t i, const std::array<std::string_view, N>& options) {
    return i > 0 && listed(options, items[i - 1]);
}

// True when every argument from `from` on is one paste mode reads.
bool pasteArgumentsKnown(const std::vector<std::string>& items, std::size_t from) {
    for (std::size_t i = from; i < items.size(); ++i) {
        const std::string& item = items[i];
        if (listed(pasteFlags, item) || listed(pasteValueOptions, item)) continue;
        if (i > from && isValue(items, i, pasteValueOptions)) continue;
        return false;
    }
    return true;
}

// True when every repository argument (after "repo") is an option of the
// mode, its value, a "--shown=" text or a folder (which never starts with
// "-").
bool repoArgumentsKnown(const std::vector<std::string>& items) {
    for (std::size_t i = 1; i < items.size(); ++i) {
        const std::string& item = items[i];
        if (listed(repoFlags, item) || listed(repoValueOptions, item) || item.starts_with(shownPrefix)) continue;
        if (i > 1 && isValue(items, i, repoValueOptions)) continue;
        if (item.empty() || item.starts_with('-')) return false;
    }
    return true;
}

}  // namespace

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
    const std::vector<std::string>& items = arguments.items();
    const std::string& first = items.front();
    if (first == "--version") return CheckMode::version;
    if (first == "repo") return repoArgumentsKnown(items) ? CheckMode::repo : CheckMode::usage;
    // "paste" may be left out: the paste options alone mean paste mode.
    const std::size_t options = first == "paste" ? 1 : 0;
    return pasteArgumentsKnown(items, options) ? CheckMode::paste : CheckMode::usage;
}

}  // namespace tarnu
