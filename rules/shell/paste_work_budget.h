#pragma once
// The work allowance of one analysis of pasted or typed text: bytes of text
// handled and discrete steps, arranged as a tree. A child draws from its own
// allowance and from every budget above it; running out anywhere marks the
// budget and every ancestor as exhausted, for good, so every later pass of the
// same analysis stops early. The root also carries the analysis-wide memo of
// parsed command words.
//
// Budgets are shared by reference (std::shared_ptr); a child keeps its parent
// alive. One budget tree belongs to one analysis on one thread: no locks.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rules/shell/scan_stage.h"

namespace tarnu {

class PasteWorkBudget {
public:
    // The command-word split of one text.
    struct Parsed {
        std::vector<std::string> words;  // all shell words of the text
        std::string word;                // the command word, normalised
        std::string typed;               // the command word as typed
        std::vector<std::string> args;   // the words after the command word

        bool operator==(const Parsed&) const = default;
    };

    // Amounts are never negative; a negative allowance counts as zero.
    PasteWorkBudget(std::int64_t bytes, std::int64_t steps, std::shared_ptr<PasteWorkBudget> parent = nullptr);
    static std::shared_ptr<PasteWorkBudget> make(std::int64_t bytes, std::int64_t steps,
                                                 std::shared_ptr<PasteWorkBudget> parent = nullptr);
    // Releases the parent chain one link at a time, so that dropping a deep
    // chain never recurses.
    ~PasteWorkBudget();
    PasteWorkBudget(const PasteWorkBudget&) = delete;
    PasteWorkBudget& operator=(const PasteWorkBudget&) = delete;

    std::int64_t bytes() const { return bytes_; }
    std::int64_t steps() const { return steps_; }
    const std::shared_ptr<PasteWorkBudget>& parent() const { return parent_; }
    // This budget's own flag; see isExhausted() for the state of the chain.
    bool exhausted() const { return exhausted_; }
    // This budget or an ancestor is exhausted. Does not read the deadline.
    bool isExhausted() const;
    std::int64_t verdicts() const { return verdicts_; }
    // Counts one more verdict started under this budget.
    void countVerdict() { ++verdicts_; }
    std::int64_t scans() const { return scans_; }

    // Charges this budget and every ancestor, or charges nothing, marks the
    // chain exhausted and returns false. The root also refuses once the rule
    // deadline bound to this thread has passed. Zero amounts ask whether work
    // may go on.
    bool spend(std::int64_t bytes, std::int64_t steps);
    // `spend`, counting one shell scan on success.
    bool spendScan(std::int64_t bytes, std::int64_t steps);
    // Marks this budget and every ancestor exhausted; charges nothing.
    void exhaust();
    // The topmost ancestor (this budget when it has no parent).
    PasteWorkBudget& root();
    const PasteWorkBudget& root() const;

    // The memoised word split of a text, kept at the root; charges nothing.
    // The reference stays valid for the life of the root.
    const Parsed& parsed(std::string_view text);
    // Charges the text's UTF-8 length and one step, then `parsed(text)`;
    // null when the charge is refused.
    const Parsed* spendAndParse(std::string_view text);
    // The memoised word split of one scan stage. A stage memo hit costs the
    // stage's bytes and no step; a stage without an id goes through
    // `spendAndParse`. Null when a charge is refused.
    const Parsed* parsed(const ShellScanStage& stage);

    // Sizes of the root's memo maps (both empty on a non-root budget).
    std::size_t parsedMemoCount() const { return parsedMemo_.size(); }
    std::size_t stageMemoCount() const { return stageMemo_.size(); }

private:
    struct BytesHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    void markChain();

    std::int64_t bytes_;
    std::int64_t steps_;
    std::shared_ptr<PasteWorkBudget> parent_;
    bool exhausted_ = false;
    std::int64_t verdicts_ = 0;
    std::int64_t scans_ = 0;
    std::unordered_map<std::string, Parsed, BytesHash, std::equal_to<>> parsedMemo_;
    std::unordered_map<ShellScanStageID, Parsed> stageMemo_;
};

}  // namespace tarnu
