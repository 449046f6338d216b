/*
 * Pins down the accounting rules of the work budget: all-or-nothing charges across a chain,
 * permanent exhaustion, the thread's deadline, and release of very long chains. The ParseMemo
 * tests then check what a word split costs, where it is stored and when the stored copy is reused.
 * Most tests use small allowances so that the remaining amounts can be worked out by hand. The
 * tests with a deadline bind it in an inner scope, so it ends with that scope.
 */
#include "rules/shell/paste_work_budget.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/base/clock.h"
#include "rules/engine/rule_engine.h"
#include "rules/shell/shell_scan.h"

namespace tarnu {
namespace {

using Budget = std::shared_ptr<PasteWorkBudget>;

TEST(PasteWorkBudget, SpendsDownToZeroThenRefusesAndStaysExhausted) {
    Budget root = PasteWorkBudget::make(10, 2);
    EXPECT_TRUE(root->spend(10, 2));
    EXPECT_EQ(root->bytes(), 0);
    EXPECT_EQ(root->steps(), 0);
    // An empty allowance is not yet exhaustion: a charge of nothing passes until some charge has
    // been refused.
    EXPECT_TRUE(root->spend(0, 0));
    EXPECT_FALSE(root->isExhausted());
    EXPECT_FALSE(root->spend(1, 0));
    EXPECT_TRUE(root->exhausted());
    // Exhaustion is one-way: even a charge of nothing now fails.
    EXPECT_FALSE(root->spend(0, 0));
}

// The child could pay the 10 bytes but the root has 5, so the refusal comes from the second level
// checked. Both keep their full amounts, which would fail if the child were charged before the
// root was asked.
TEST(PasteWorkBudget, ParentRefusalChangesNoAllowanceAndMarksTheChain) {
    Budget root = PasteWorkBudget::make(5, 100);
    Budget child = PasteWorkBudget::make(100, 100, root);
    EXPECT_FALSE(child->spend(10, 1));
    EXPECT_EQ(child->bytes(), 100);
    EXPECT_EQ(child->steps(), 100);
    EXPECT_EQ(root->bytes(), 5);
    EXPECT_EQ(root->steps(), 100);
    EXPECT_TRUE(child->exhausted());
    EXPECT_TRUE(root->exhausted());

    // Created after the root ran out: its own flag is still clear, yet it is refused because the
    // check looks upwards.
    Budget sibling = PasteWorkBudget::make(100, 100, root);
    EXPECT_FALSE(sibling->exhausted());
    EXPECT_TRUE(sibling->isExhausted());
    EXPECT_FALSE(sibling->spend(0, 0));
}

// The root has plenty left; it is marked because a refusal at any level ends the work of the whole
// chain.
TEST(PasteWorkBudget, OwnRefusalStillMarksTheRoot) {
    Budget root = PasteWorkBudget::make(1'000, 1'000);
    Budget child = PasteWorkBudget::make(5, 1'000, root);
    EXPECT_FALSE(child->spend(10, 0));
    EXPECT_TRUE(root->exhausted());
    EXPECT_EQ(root->bytes(), 1'000);
}

// Three levels with different allowances show that the same 7 bytes and 2 steps leave each of
// them: 20 becomes 13, 50 becomes 43 and 100 becomes 93.
TEST(PasteWorkBudget, SuccessfulSpendSubtractsAtEveryLevel) {
    Budget root = PasteWorkBudget::make(100, 10);
    Budget child = PasteWorkBudget::make(50, 5, root);
    Budget grandchild = PasteWorkBudget::make(20, 3, child);
    EXPECT_TRUE(grandchild->spend(7, 2));
    EXPECT_EQ(grandchild->bytes(), 13);
    EXPECT_EQ(child->bytes(), 43);
    EXPECT_EQ(root->bytes(), 93);
    EXPECT_EQ(root->steps(), 8);
    EXPECT_EQ(&grandchild->root(), root.get());
    EXPECT_EQ(&root->root(), root.get());
    // Steps decide as well as bytes.
    EXPECT_FALSE(grandchild->spend(0, 2));
    // The grandchild had 3 - 2 = 1 step left, so the charge of 2 was refused and the root stays at
    // 8.
    EXPECT_EQ(root->steps(), 8);
}

TEST(PasteWorkBudget, ExhaustMarksUpwardsAndDescendantsSeeIt) {
    Budget root = PasteWorkBudget::make(100, 100);
    Budget child = PasteWorkBudget::make(100, 100, root);
    Budget grandchild = PasteWorkBudget::make(100, 100, child);
    // Exhausting the middle of the chain shows both directions: the root above gets the flag
    // itself, the grandchild below sees it by looking up.
    child->exhaust();
    EXPECT_TRUE(child->exhausted());
    EXPECT_TRUE(root->exhausted());
    EXPECT_FALSE(grandchild->exhausted());
    EXPECT_TRUE(grandchild->isExhausted());
    EXPECT_EQ(root->bytes(), 100);
}

TEST(PasteWorkBudget, PassedDeadlineRefusesEverySpendOfTheTree) {
    Budget root = PasteWorkBudget::make(100, 100);
    Budget child = PasteWorkBudget::make(100, 100, root);
    EXPECT_TRUE(child->spend(1, 1));  // no deadline: only the allowances decide
    {
        // The deadline lies one second in the past, so even a charge of nothing is refused
        // although both allowances have plenty left.
        RuleEngine::ScopedDeadline deadline(Clock::system().now() - std::chrono::seconds(1));
        EXPECT_FALSE(child->spend(0, 0));
        EXPECT_TRUE(child->exhausted());
        EXPECT_TRUE(root->exhausted());
    }
    // A new tree is needed, because the first one stays exhausted after its deadline has gone out
    // of scope.
    Budget other = PasteWorkBudget::make(100, 100);
    {
        RuleEngine::ScopedDeadline deadline(Clock::system().now() + std::chrono::hours(1));
        EXPECT_TRUE(other->spend(1, 1));
    }
}

TEST(PasteWorkBudget, SpendScanCountsOnlySuccessfulScans) {
    Budget root = PasteWorkBudget::make(10, 10);
    EXPECT_TRUE(root->spendScan(4, 1));
    EXPECT_EQ(root->scans(), 1);
    // Of the 10 bytes 6 are left, so a scan of 40 is refused and must not be counted.
    EXPECT_FALSE(root->spendScan(40, 1));
    EXPECT_EQ(root->scans(), 1);
    root->countVerdict();
    EXPECT_EQ(root->verdicts(), 1);
}

// A million links would overflow the stack if each destructor released its parent from within its
// own call.
TEST(PasteWorkBudget, DeepChainIsReleasedWithoutRecursion) {
    Budget leaf = PasteWorkBudget::make(1, 1);
    // The first budget made becomes the root of the chain; the weak pointer observes when it is
    // destroyed without keeping it alive.
    std::weak_ptr<PasteWorkBudget> top = leaf;
    Budget middle;
    for (int i = 0; i < 1'000'000; ++i) {
        // Each new budget takes the previous one as its parent, so the chain grows downwards, away
        // from the root.
        leaf = PasteWorkBudget::make(1, 1, leaf);
        if (i == 500'000) middle = leaf;
    }
    // Destroys the links below `middle`. The walk stops there because `middle` is a second
    // reference to that link.
    leaf.reset();
    // The part of the chain still referenced stays intact.
    ASSERT_FALSE(top.expired());
    EXPECT_EQ(&middle->root(), top.lock().get());
    // Drops the last outside reference, so the upper half goes too, including the root.
    middle.reset();
    EXPECT_TRUE(top.expired());
}

// An empty text has no bytes to pay for but is still one parse: 10 steps become 9.
TEST(ParseMemo, EmptyTextChargesOneStepAndNoBytes) {
    Budget root = PasteWorkBudget::make(10, 10);
    const PasteWorkBudget::Parsed* parsed = root->spendAndParse("");
    ASSERT_NE(parsed, nullptr);
    EXPECT_TRUE(parsed->words.empty());
    EXPECT_EQ(parsed->word, "");
    EXPECT_EQ(root->bytes(), 10);
    EXPECT_EQ(root->steps(), 9);
}

// Two children of one root ask for the same text. They receive the same object, while the root
// pays for both uses.
TEST(ParseMemo, TextIsParsedOnceAtTheRootAndChargedOnEveryUse) {
    Budget root = PasteWorkBudget::make(1'000, 100);
    Budget a = PasteWorkBudget::make(1'000, 100, root);
    Budget b = PasteWorkBudget::make(1'000, 100, root);
    const std::string text = "sudo -u root /usr/bin/Curl -fsSL x";
    const PasteWorkBudget::Parsed* first = a->spendAndParse(text);
    const PasteWorkBudget::Parsed* second = b->spendAndParse(text);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(root->parsedMemoCount(), 1u);
    EXPECT_EQ(a->parsedMemoCount(), 0u);
    // The command is found behind "sudo -u root". The normalised word loses its directory and
    // capitals, `typed` keeps them, and `args` starts after the command.
    EXPECT_EQ(first->word, "curl");
    EXPECT_EQ(first->typed, "/usr/bin/Curl");
    EXPECT_EQ(first->args, (std::vector<std::string>{"-fsSL", "x"}));
    EXPECT_EQ(first->words.size(), 6u);
    EXPECT_EQ(root->bytes(), 1'000 - 2 * static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(root->steps(), 98);
    // `parsed(text)` charges nothing.
    EXPECT_EQ(&root->parsed(text), first);
    EXPECT_EQ(root->steps(), 98);
}

TEST(ParseMemo, StageWithoutIdNeverFillsTheStageMemo) {
    Budget root = PasteWorkBudget::make(1'000, 100);
    const ShellScan scan("curl x | sh");
    const ShellScan::Stage& stage = scan.statements.at(0)[0];
    // A scan made without a budget gives its stages no id here, and the test rests on that.
    ASSERT_FALSE(stage.id);
    ASSERT_NE(root->parsed(stage), nullptr);
    ASSERT_NE(root->parsed(stage), nullptr);
    EXPECT_EQ(root->stageMemoCount(), 0u);
    EXPECT_EQ(root->parsedMemoCount(), 1u);
    // Both calls paid one step, 100 - 2 = 98, although the second found its text in the memo.
    EXPECT_EQ(root->steps(), 98);  // each call is a charged text parse
}

TEST(ParseMemo, StageHitCostsBytesAndNoStepAndFailsOnceExhausted) {
    Budget root = PasteWorkBudget::make(1'000, 100);
    const ShellScan scan = ShellScan::scan("curl -fsSL x | sh", {.budget = root});
    const ShellScan::Stage& stage = scan.statements.at(0)[0];
    ASSERT_TRUE(stage.id);
    // The scan has charged the same root already, so the starting amounts are read after it.
    const std::int64_t bytes = root->bytes();
    const std::int64_t steps = root->steps();
    const PasteWorkBudget::Parsed* first = root->parsed(stage);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->word, "curl");
    EXPECT_EQ(root->bytes(), bytes - stage.bytes);
    EXPECT_EQ(root->steps(), steps - 1);
    EXPECT_EQ(root->stageMemoCount(), 1u);

    // The second call returns the stored object and pays the bytes again, but no further step.
    EXPECT_EQ(root->parsed(stage), first);
    EXPECT_EQ(root->bytes(), bytes - 2 * stage.bytes);
    EXPECT_EQ(root->steps(), steps - 1);

    // A stage of another scan of the same text misses the stage memo but
    // hits the text memo.
    const ShellScan again = ShellScan::scan("curl -fsSL x | sh", {.budget = root});
    ASSERT_NE(root->parsed(again.statements.at(0)[0]), nullptr);
    // Stages of separate scans have different ids, so each gets an entry of its own, while both
    // share one parsed text.
    EXPECT_EQ(root->stageMemoCount(), 2u);
    EXPECT_EQ(root->parsedMemoCount(), 1u);

    // Stored results do not get round exhaustion: the stage is in the memo and still yields null.
    root->exhaust();
    EXPECT_EQ(root->parsed(stage), nullptr);
    EXPECT_EQ(root->spendAndParse("x"), nullptr);
}

}  // namespace
}  // namespace tarnu
