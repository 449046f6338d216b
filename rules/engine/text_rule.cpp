/*
 * Builds text rules and finds the places in a text where a match may begin, so that a search can
 * pass over the rest. The constructors lead to one that fills the pattern and the risks; the one
 * taking alternatives also keeps each alternative as a branch with its own start filter. StartView
 * answers where the next candidate lies and remembers one stretch per question, which saves work
 * when positions rise. The word test may let through a place where nothing matches, but must not
 * drop one where something does.
 */
#include "rules/engine/text_rule.h"

#include <string>
#include <type_traits>
#include <utility>

namespace tarnu {

namespace {

// Whether `word` (lower-case ASCII) may begin at `pos`, ASCII letters folded
// to lower case and a non-ASCII unit counted as a match (case folding may
// give an ASCII letter from one).
template <typename Char>
bool foldedWordMayBeginAt(std::u16string_view text, std::size_t pos, std::size_t end,
                          std::basic_string_view<Char> word) {
    for (const Char expected : word) {
        if (pos >= end) return false;
        const char16_t c = text[pos++];
        // Stops at the first non-ASCII unit, as one unit may fold to several letters and the rest
        // can no longer be lined up. "bind" followed by a Kelvin sign thus passes for "bindkey".
        if (c >= 0x80) return true;
        const char16_t lowered = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
        // Going through the unsigned type keeps a char above 0x7F from being sign-extended.
        if (lowered != static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(expected))) return false;
    }
    return true;
}

}  // namespace


TextRule::TextRule(std::string id_, RuleConcept concept__, std::string_view patternText, Risks risks,
                   Anchors anchors_)
    : TextRule(std::move(id_), concept__, patternText, risks, std::move(anchors_), SearchHints{}) {}

// The pattern's label reads the member id, because id_ has been moved from by then. This needs id
// to be declared before pattern in the class.
TextRule::TextRule(std::string id_, RuleConcept concept__, std::string_view patternText, Risks risks,
                   Anchors anchors_, SearchHints hints_)
    : id(std::move(id_)),
      concept_(concept__),
      pattern(patternText, UREGEX_CASE_INSENSITIVE, "rule " + id),
      anchors(std::move(anchors_)),
      hints(std::move(hints_)) {
    if (risks.script) risk.emplace(RuleScope::script, *risks.script);
    if (risks.paste) risk.emplace(RuleScope::paste, *risks.paste);
    // A script risk also covers hooks unless a hook risk is given. With a paste risk alone the map
    // holds one entry.
    if (auto hook = risks.hook ? risks.hook : risks.script) risk.emplace(RuleScope::hook, *hook);
}

namespace {

std::string joinedAlternatives(const std::vector<TextRule::Alternative>& alternatives) {
    std::string out;
    // One byte per alternative covers the separators: "a" and "bc" reserve 5 and need 4.
    std::size_t size = alternatives.size();
    for (const TextRule::Alternative& alternative : alternatives) size += alternative.text.size();
    out.reserve(size);
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
        if (i > 0) out += '|';
        out += alternatives[i].text;
    }
    return out;
}

}  // namespace

TextRule::TextRule(std::string id_, RuleConcept concept__, const std::vector<Alternative>& alternatives, Risks risks,
                   Anchors anchors_, SearchHints hints_)
    : TextRule(std::move(id_), concept__, joinedAlternatives(alternatives), risks, std::move(anchors_),
               std::move(hints_)) {
    // Branches passed in by the caller are dropped, since they must follow the alternatives in
    // order and number.
    hints.branches.clear();
    hints.branches.reserve(alternatives.size());
    for (const Alternative& alternative : alternatives)
        hints.branches.push_back(Branch{.pattern = LazyRegex(alternative.text, UREGEX_CASE_INSENSITIVE,
                                                             "rule " + id + ", alternative " +
                                                                 std::to_string(hints.branches.size())),
                                        .mayStartAt = alternative.mayStartAt,
                                        .firsts = alternative.firsts});
}

bool StartView::at(std::size_t pos, std::string_view word) const {
    return mayBeginFoldedWord(text_, pos, text_.size(), word);
}

// The two unit kinds read text_[pos] unchecked, so pos must lie inside the text.
bool StartView::passes(Kind kind, std::u16string_view key, Test test, std::size_t pos) const {
    switch (kind) {
        case Kind::word: return foldedWordMayBeginAt(text_, pos, text_.size(), key);
        case Kind::unit: return key.find(text_[pos]) != std::u16string_view::npos;
        case Kind::notUnit: return key.find(text_[pos]) == std::u16string_view::npos;
        case Kind::test: return test(text_, pos);
    }
    return false;
}

// Gives the first passing place in [from, to), or to if there is none. A word may run on past to,
// as passes() compares up to the end of the text.
std::size_t StartView::scan(Kind kind, std::u16string_view key, Test test, std::size_t from, std::size_t to) const {
    std::size_t p = from;
    if (kind == Kind::word && !key.empty()) {
        // Only a unit equal to the word's first letter in either case, or a
        // non-ASCII one, can begin it.
        const char16_t lower = key[0];
        const char16_t upper = lower >= u'a' && lower <= u'z' ? static_cast<char16_t>(lower - (u'a' - u'A')) : lower;
        for (; p < to; ++p) {
            const char16_t c = text_[p];
            if ((c == lower || c == upper || c >= 0x80) && passes(kind, key, test, p)) break;
        }
        return p;
    }
    while (p < to && !passes(kind, key, test, p)) ++p;
    return p;
}

// A cursor states that nothing passes in [from, found) and that found passes or is the end of the
// text. With from 3 and found 10, asking at 7 gives 10 without a scan; asking at 1 tests 1 and 2
// and keeps 10 if both fail; asking at 12 scans anew.
std::size_t StartView::lookup(Kind kind, std::u16string_view key, Test test, std::size_t pos) {
    if (pos >= text_.size()) return text_.size();
    Cursor* cursor = nullptr;
    for (Cursor& c : cursors_)
        if (c.kind == kind && c.test == test && c.key == key) cursor = &c;
    if (!cursor) {
        const std::size_t found = scan(kind, key, test, pos, text_.size());
        cursors_.push_back(Cursor{.kind = kind, .key = std::u16string(key), .test = test, .from = pos, .found = found});
        return found;
    }
    if (cursor->from <= pos && pos <= cursor->found) return cursor->found;
    if (pos < cursor->from) {
        // Asked before the known stretch: only the units up to it are new.
        const std::size_t found = scan(kind, key, test, pos, cursor->from);
        cursor->found = found < cursor->from ? found : cursor->found;
        cursor->from = pos;
        return cursor->found;
    }
    // Asked past the known place: a scan starts past the last one's end.
    cursor->from = pos;
    cursor->found = scan(kind, key, test, pos, text_.size());
    return cursor->found;
}

// The word must be ASCII, as each char is widened by itself.
std::size_t StartView::next(std::string_view word, std::size_t pos) {
    std::u16string key(word.begin(), word.end());
    return lookup(Kind::word, key, nullptr, pos);
}

std::size_t StartView::nextOf(std::u16string_view units, std::size_t pos) { return lookup(Kind::unit, units, nullptr, pos); }

std::size_t StartView::nextNotOf(std::u16string_view units, std::size_t pos) {
    return lookup(Kind::notUnit, units, nullptr, pos);
}

// Tests are told apart by address and their answers are kept, so a test must depend on the text
// and the position alone.
std::size_t StartView::nextWhere(Test test, std::size_t pos) { return lookup(Kind::test, {}, test, pos); }

bool mayBeginFoldedWord(std::u16string_view text, std::size_t pos, std::size_t end, std::string_view word) {
    return foldedWordMayBeginAt(text, pos, end, word);
}

std::optional<RiskLevel> TextRule::riskFor(RuleScope scope) const {
    auto it = risk.find(scope);
    if (it == risk.end()) return std::nullopt;
    return it->second;
}

}  // namespace tarnu
