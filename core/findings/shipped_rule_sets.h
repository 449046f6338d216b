#pragma once
// Reason texts of shipped rules taken from public rule sets of outside
// projects: "<rule-set id>.<class>", read back into the credited author and
// the class of threat.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/foundation/ordered_document.h"

namespace tarnu::ShippedRuleSets {

// The class of threat a shipped rule reports; its text is the case name.
enum class Class { adware, backdoor, exploit, hacktool, malware, miner, pentest, stealer, suspicious };

inline constexpr std::array<Class, 9> allClasses = {Class::adware,  Class::backdoor, Class::exploit,
                                                   Class::hacktool, Class::malware,  Class::miner,
                                                   Class::pentest,  Class::stealer,  Class::suspicious};

std::string_view toString(Class value);
// Exact case names only.
std::optional<Class> parseClass(std::string_view raw);
// From a JSON string equal to a case name; anything else fails with the
// JSON reader's errors. There is no encoding.
Class classFromJson(const nlohmann::json& json);
Class classFromJson(const OrderedJson& json);

// Rule-set id to the author credited for it.
const std::map<std::string, std::string, std::less<>>& authors();

// The id, ".", the class text; nothing is validated.
std::string reason(std::string_view set, Class value);

struct Parsed {
    std::optional<std::string> author{};
    std::optional<Class> class_{};
    bool operator==(const Parsed&) const = default;
};

// Splits at the first "." only: the author of the first piece (exact
// lookup), the class named exactly by the second piece when there is one.
Parsed parse(std::optional<std::string_view> text);

}  // namespace tarnu::ShippedRuleSets

template <>
struct std::hash<tarnu::ShippedRuleSets::Class> {
    std::size_t operator()(tarnu::ShippedRuleSets::Class c) const noexcept {
        return std::hash<std::string_view>{}(tarnu::ShippedRuleSets::toString(c));
    }
};
