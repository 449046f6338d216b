/*
 * Grants or refuses work along a chain of budgets that runs from a child up to its root. A charge
 * is first checked at each level and then subtracted at each level; a refusal flags the whole
 * chain, after which budgets below a flagged one are refused as well. Word splits are stored at
 * the root so that the whole tree shares them, with a memo by stage id in front of a memo by text.
 * Flags and counters are plain fields, so a tree must stay on one thread.
 */
#include "rules/shell/paste_work_budget.h"

#include <algorithm>

#include "rules/shell/command_word.h"
#include "rules/shell/rule_deadline.h"

namespace tarnu {

PasteWorkBudget::PasteWorkBudget(std::int64_t bytes, std::int64_t steps, std::shared_ptr<PasteWorkBudget> parent)
    : bytes_(std::max<std::int64_t>(bytes, 0)), steps_(std::max<std::int64_t>(steps, 0)), parent_(std::move(parent)) {}

std::shared_ptr<PasteWorkBudget> PasteWorkBudget::make(std::int64_t bytes, std::int64_t steps,
                                                       std::shared_ptr<PasteWorkBudget> parent) {
    return std::make_shared<PasteWorkBudget>(bytes, steps, std::move(parent));
}

PasteWorkBudget::~PasteWorkBudget() {
    // Walk up while this chain holds the last reference to each parent; each
    // link is destroyed with its own parent already taken out, so no
    // destructor below recurses.
    std::shared_ptr<PasteWorkBudget> link = std::move(parent_);
    // A count above one means that another child or owner still uses this link. The loop then
    // ends, and going out of scope drops just this one reference, leaving the rest of the chain
    // intact.
    while (link && link.use_count() == 1) {
        std::shared_ptr<PasteWorkBudget> next = std::move(link->parent_);
        link.reset();
        link = std::move(next);
    }
}

bool PasteWorkBudget::isExhausted() const {
    for (const PasteWorkBudget* b = this; b; b = b->parent_.get())
        if (b->exhausted_) return true;
    return false;
}

// Flags travel upwards only; children and siblings learn of the exhaustion through isExhausted().
void PasteWorkBudget::markChain() {
    for (PasteWorkBudget* b = this; b; b = b->parent_.get()) b->exhausted_ = true;
}

bool PasteWorkBudget::spend(std::int64_t bytes, std::int64_t steps) {
    bytes = std::max<std::int64_t>(bytes, 0);
    steps = std::max<std::int64_t>(steps, 0);
    if (isExhausted()) {
        // Copies an ancestor's exhaustion into the budgets below it on this chain, so that their
        // own exhausted() agrees from now on.
        markChain();
        return false;
    }
    // Every level checks its own allowance before its parent is asked; the
    // root alone reads the deadline. Nothing is subtracted until every level
    // has agreed, so a refused spend changes no allowance anywhere.
    for (const PasteWorkBudget* b = this; b; b = b->parent_.get()) {
        // For a child with 100 bytes under a root with 5, a charge of 10 passes the child and
        // fails at the root, leaving 100 and 5. The deadline is read last, once the root's own
        // allowances suffice, so a charge of nothing can still be refused by it.
        if (b->bytes_ < bytes || b->steps_ < steps || (!b->parent_ && shell_detail::ruleDeadlinePassed())) {
            markChain();
            return false;
        }
    }
    // No level can drop below zero here, because the loop above compared the same amounts.
    for (PasteWorkBudget* b = this; b; b = b->parent_.get()) {
        b->bytes_ -= bytes;
        b->steps_ -= steps;
    }
    return true;
}

bool PasteWorkBudget::spendScan(std::int64_t bytes, std::int64_t steps) {
    if (!spend(bytes, steps)) return false;
    // Counted on the budget that was asked, not on its ancestors.
    ++scans_;
    return true;
}

void PasteWorkBudget::exhaust() { markChain(); }

PasteWorkBudget& PasteWorkBudget::root() {
    PasteWorkBudget* b = this;
    while (b->parent_) b = b->parent_.get();
    return *b;
}

const PasteWorkBudget& PasteWorkBudget::root() const {
    const PasteWorkBudget* b = this;
    while (b->parent_) b = b->parent_.get();
    return *b;
}

// The lookup takes the view directly, and a std::string key is built just for a new entry. Growth
// of an unordered_map does not move its elements, which keeps earlier references usable.
const PasteWorkBudget::Parsed& PasteWorkBudget::parsed(std::string_view text) {
    PasteWorkBudget& r = root();
    if (auto it = r.parsedMemo_.find(text); it != r.parsedMemo_.end()) return it->second;
    Parsed value;
    value.words = CommandWord::words(text);
    CommandWord::Command command = CommandWord::command(value.words);
    value.word = std::move(command.word);
    value.typed = std::move(command.typed);
    value.args = std::move(command.args);
    return r.parsedMemo_.emplace(std::string(text), std::move(value)).first->second;
}

const PasteWorkBudget::Parsed* PasteWorkBudget::spendAndParse(std::string_view text) {
    // The charge is made even when the text is already in the memo, so the cost does not depend on
    // what was parsed before.
    if (!spend(static_cast<std::int64_t>(text.size()), 1)) return nullptr;
    return &parsed(text);
}

const PasteWorkBudget::Parsed* PasteWorkBudget::parsed(const ShellScanStage& stage) {
    if (!stage.id) return spendAndParse(stage.text);
    PasteWorkBudget& r = root();
    // A hit still has to pay the stage's bytes, so an exhausted chain gets null even for a stored
    // stage.
    if (auto it = r.stageMemo_.find(*stage.id); it != r.stageMemo_.end()) {
        if (!spend(stage.bytes, 0)) return nullptr;
        return &it->second;
    }
    const Parsed* value = spendAndParse(stage.text);
    if (!value) return nullptr;
    // The stage memo holds its own copy of the split, so its address differs from that of the text
    // memo's entry. The first call has paid bytes and one step through spendAndParse, and nothing
    // more is charged here.
    return &r.stageMemo_.emplace(*stage.id, *value).first->second;
}

}  // namespace tarnu
