#pragma once
// The checker's command line: exact, case-sensitive readers of flags and
// option values, the reply language, the dispatch on the first argument, and
// the fixed texts of the program (version, usage, exit statuses).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/foundation/language.h"

namespace tarnu {

namespace CheckExit {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t notTrusted = 1;
inline constexpr std::int32_t caution = 3;
inline constexpr std::int32_t hold = 4;
inline constexpr std::int32_t notChecked = 5;
inline constexpr std::int32_t usage = 64;
}  // namespace CheckExit

namespace CheckTexts {
inline constexpr std::string_view version = "tarnu-check 1\n";
inline constexpr std::string_view usage =
    "usage: tarnu-check [paste] [--comments|--no-comments] [--shell pid [--approve | --allowed tokens]] "
    "[--lang en|vi] < text\n"
    "       tarnu-check repo [--command < line | --hook | --allow [--command < line] | --trusted] "
    "[--lang en|vi] [dir]\n";
}  // namespace CheckTexts

// Budgets of the modes, in milliseconds after process start.
namespace CheckDeadline {
inline constexpr std::int64_t paste = 400;
inline constexpr std::int64_t followUp = 400;
inline constexpr std::int64_t repo = 2000;
inline constexpr std::int64_t extended = 3500;
inline constexpr std::int64_t trusted = 300;
}  // namespace CheckDeadline

// The arguments without the program path.
class CheckArguments {
public:
    explicit CheckArguments(std::vector<std::string> items) : items_(std::move(items)) {}
    // argv without argv[0]; an empty list when there is none at all.
    static CheckArguments fromMain(int argc, const char* const* argv);

    const std::vector<std::string>& items() const { return items_; }

    // True when some argument equals `name`.
    bool hasFlag(std::string_view name) const;
    // The argument right after the first one equal to `name`, whatever it is;
    // absent when `name` is missing or its first occurrence is last.
    std::optional<std::string> optionValue(std::string_view name) const;
    // "en" or "vi" exactly after the first "--lang"; otherwise the language
    // detected from the preferred languages.
    Language requestedLanguage(const std::vector<std::string>& preferred) const;

private:
    std::vector<std::string> items_;
};

enum class CheckMode { paste, version, repo, usage };

// The mode chosen by the first argument: "--version"; "repo"; "paste", a
// paste option or none at all for paste mode. A mode's arguments must all be
// ones it reads (its options, their values, and in repository mode folders
// and "--shown=" texts); anything else is a usage error. "--version" ignores
// what follows it.
CheckMode dispatch(const CheckArguments& arguments);

}  // namespace tarnu
