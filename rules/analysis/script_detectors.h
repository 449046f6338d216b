#pragma once
// Detectors of a script text that hand decoded or fetched data to an
// evaluator: exec/eval in Python, eval in Ruby and Perl, and eval in the
// shell; and the test for a script that carries several long base64
// literals. Each detector yields flows, which the script analyzer merges
// with the rule engine's and the shell grammar's before it builds findings.
//
// Plain word searches gate every expression, so a text without "eval" or
// "exec" costs one substring search. Every search honours the regular
// expression deadline bound to the thread; past it, fewer flows are found.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/findings/risk_level.h"
#include "rules/engine/deadline_regex.h"
#include "rules/engine/rule_concept.h"

namespace tarnu::ScriptAnalyzer {

// A risky flow of a script before it becomes a finding. The range counts
// UTF-16 units of the analysed text; a flow that nothing located has an
// empty range at offset 0.
struct Flow {
    RuleConcept concept_ = RuleConcept::downloadAndRun;
    RiskLevel risk = RiskLevel::clean;
    Utf16Range range{};

    bool operator==(const Flow&) const = default;
};

// The detector of one interpreter language. A step runs only when one of
// its words occurs in the text (case-sensitive substring search).
struct Language {
    std::vector<std::u16string> sinkWords;
    std::vector<std::u16string> decoderWords;
    std::vector<std::u16string> fetcherWords;
    CompiledRegex decoder;          // a decoding call
    CompiledRegex executor;         // an evaluator call
    CompiledRegex decoderInSink;    // a decoder call inside an evaluator's argument
    CompiledRegex fetcherInSink;    // a fetcher call inside an evaluator's argument
    CompiledRegex decoderAssigned;  // NAME = ... decoder call; capture 1 is NAME
    CompiledRegex fetcherAssigned;  // NAME = ... fetcher call; capture 1 is NAME
    CompiledRegex sinkArgument;     // an evaluator call; capture 1 or 2 is its argument
};

// Python, Ruby, Perl; built once on first use.
const std::vector<Language>& languages();

// The pattern of one unit of an evaluator's argument: a parenthesised group
// of at most 60 characters, an opening parenthesis that starts none, or one
// character that is no parenthesis; with `excluding`, no character of the
// unit starts that pattern.
std::string argumentUnit(const std::optional<std::string>& excluding, bool singleLine);
// A call `call` inside the argument of the evaluator `sink` (or of the bare
// evaluator form `bareSink`, on one line).
std::string inSinkPattern(const std::string& call, const std::string& sink,
                          const std::optional<std::string>& bareSink);

// Adds a flow, or raises the risk (and moves the range) of the flow of the
// same concept already in the list; the only way the detectors add flows.
void recordFlow(RuleConcept concept_, RiskLevel risk, Utf16Range range, std::vector<Flow>& flows);

// The flows of the language table and of the shell, in the order their
// concepts were first recorded.
std::vector<Flow> interpreterFlows(const icu::UnicodeString& text);
// Adds the shell's eval flows.
void shellEvalFlows(const icu::UnicodeString& text, std::vector<Flow>& flows);
// The range of the first quoted base64 literal of 150 or more characters,
// when the text holds at least three of them.
std::optional<Utf16Range> base64Blob(const icu::UnicodeString& text);

// The deadline-bound searches of the script analysis: once the regular
// expression deadline has passed they find nothing at all, not even a match
// that would cost no time.
std::optional<RegexMatch> firstMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& text,
                                     Utf16Range range);
void eachMatch(const icu::RegexPattern& pattern, const icu::UnicodeString& text, Utf16Range range,
               const RegexMatchBody& body);

// Whether a plain, case-sensitive substring search finds `word`.
bool occurs(const icu::UnicodeString& text, std::u16string_view word);

}  // namespace tarnu::ScriptAnalyzer
