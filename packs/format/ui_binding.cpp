/*
 * Converts the component and field texts of a UI binding into variants and back into text. The two
 * readers treat unfamiliar text differently: a component is kept as Unknown, while a field yields
 * nullopt. Writing goes through one visitor struct per variant, and summary() joins both results
 * with the label key.
 */
#include "packs/format/ui_binding.h"

namespace tarnu {
namespace {

constexpr std::string_view kCodePrefix = "code:";
constexpr std::string_view kEvidencePrefix = "evidence:";

// There is no catch-all overload, so a new Component alternative fails to compile until it is
// given a text here.
struct ComponentText {
    // The prefix means this does not read back as it was: "foo" becomes Unknown{"foo"} and is
    // written "unknown:foo".
    std::string operator()(const UIBinding::Unknown& u) const { return "unknown:" + u.text; }
    std::string operator()(const UIBinding::Headline&) const { return "headline"; }
    std::string operator()(const UIBinding::FactRow&) const { return "factRow"; }
    std::string operator()(const UIBinding::FactList&) const { return "factList"; }
    std::string operator()(const UIBinding::CodeBlock&) const { return "codeBlock"; }
    std::string operator()(const UIBinding::Table&) const { return "table"; }
    std::string operator()(const UIBinding::Timeline&) const { return "timeline"; }
};

struct FieldText {
    std::string operator()(const UIBinding::Code& c) const { return std::string(kCodePrefix) + c.name; }
    std::string operator()(const UIBinding::Evidence& e) const {
        return std::string(kEvidencePrefix) + std::to_string(e.number);
    }
    std::string operator()(const UIBinding::Rule&) const { return "rule"; }
    std::string operator()(const UIBinding::Count&) const { return "count"; }
};

}  // namespace

UIBinding::Component UIBinding::readComponent(std::string_view text) {
    if (text == "headline") return Headline{};
    if (text == "factRow") return FactRow{};
    if (text == "factList") return FactList{};
    if (text == "codeBlock") return CodeBlock{};
    if (text == "table") return Table{};
    if (text == "timeline") return Timeline{};
    return Unknown{std::string(text)};
}

std::optional<UIBinding::Field> UIBinding::readField(std::string_view text) {
    if (text == "rule") return Rule{};
    if (text == "count") return Count{};
    // Whatever follows the prefix is taken as the name, even nothing at all.
    if (text.starts_with(kCodePrefix)) return Code{std::string(text.substr(kCodePrefix.size()))};
    if (!text.starts_with(kEvidencePrefix)) return std::nullopt;
    std::string_view number = text.substr(kEvidencePrefix.size());
    bool negative = false;
    // Only one sign is taken off, so "+-1" fails the digit check below.
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    if (number.empty()) return std::nullopt;
    for (char c : number)
        if (c < '0' || c > '9') return std::nullopt;
    // Leading zeros are allowed: the value is what is left after them.
    const std::size_t significant = number.find_first_not_of('0');
    // All zeros, so the sign no longer matters: "-0" and "000" both give 0.
    if (significant == std::string_view::npos) return Evidence{0};
    const std::string_view digits = number.substr(significant);
    // Leaves 0 to 3 as the possible results. "003" gives 3, while "10" is refused by its length,
    // so no long number is ever converted and nothing can overflow.
    if (negative || digits.size() > 1 || digits[0] > '3') return std::nullopt;
    return Evidence{digits[0] - '0'};
}

std::string UIBinding::componentText(const Component& component) {
    return std::visit(ComponentText{}, component);
}

std::string UIBinding::summary() const {
    // An absent label key and an empty one look the same, as in "table|rule|".
    return std::visit(ComponentText{}, component) + "|" + std::visit(FieldText{}, field) + "|" +
           labelKey.value_or("");
}

}  // namespace tarnu
