#include "rules/engine/text_rule.h"

#include <utility>

namespace tarnu {

TextRule::TextRule(std::string id_, RuleConcept concept__, std::string_view patternText, Risks risks,
                   Anchors anchors_)
    : TextRule(std::move(id_), concept__, patternText, risks, std::move(anchors_), SearchHints{}) {}

TextRule::TextRule(std::string id_, RuleConcept concept__, std::string_view patternText, Risks risks,
                   Anchors anchors_, SearchHints hints_)
    : id(std::move(id_)),
      concept_(concept__),
      pattern(patternText, UREGEX_CASE_INSENSITIVE, "rule " + id),
      anchors(std::move(anchors_)),
      hints(std::move(hints_)) {
    if (risks.script) risk.emplace(RuleScope::script, *risks.script);
    if (risks.paste) risk.emplace(RuleScope::paste, *risks.paste);
    if (auto hook = risks.hook ? risks.hook : risks.script) risk.emplace(RuleScope::hook, *hook);
}

bool mayBeginFoldedWord(std::u16string_view text, std::size_t pos, std::size_t end, std::string_view word) {
    for (const char expected : word) {
        if (pos >= end) return false;
        const char16_t c = text[pos++];
        if (c >= 0x80) return true;
        const char16_t lowered = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
        if (lowered != static_cast<char16_t>(static_cast<unsigned char>(expected))) return false;
    }
    return true;
}

std::optional<RiskLevel> TextRule::riskFor(RuleScope scope) const {
    auto it = risk.find(scope);
    if (it == risk.end()) return std::nullopt;
    return it->second;
}

}  // namespace tarnu
