#pragma once
// The rule engine behind the YARA helper: compiling one source text into a
// rule set, the public-rule test, and one scan of a byte buffer that reports
// the public rules that matched and whether any pattern reached the cap.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnu::yara {

// Recorded matches per pattern at which a scan counts as saturated.
inline constexpr std::size_t matchCap = 10'000;

class RuleSet;

struct CompileFailure {
    std::string code;                // "E" and the engine's error number in three digits
    std::optional<std::uint64_t> at;  // offset where the reported line starts
};

struct Compiled {
    std::unique_ptr<RuleSet> rules;  // set exactly when `failure` is absent
    std::optional<CompileFailure> failure;
};

struct ScanOutcome {
    enum class Kind { done, failed, saturated };
    Kind kind = Kind::failed;
    std::vector<std::string> matched;  // identifiers of public rules that matched
};

// Starts the engine once per process; false when it cannot.
bool startEngine();

Compiled compileRules(std::string_view source);

// The byte offset where line `line` (counted from 1) of `source` starts.
std::uint64_t lineStart(std::string_view source, int line);

class RuleSet {
public:
    explicit RuleSet(void* rules) : rules_(rules) {}
    ~RuleSet();
    RuleSet(const RuleSet&) = delete;
    RuleSet& operator=(const RuleSet&) = delete;

    // True when every name equals the identifier of a public rule.
    bool allPublic(const std::vector<std::string>& names) const;

    // One scan with a fresh scanner, `seconds` as its time limit.
    ScanOutcome scan(std::string_view data, int seconds) const;

private:
    void* rules_;
};

}  // namespace tarnu::yara
