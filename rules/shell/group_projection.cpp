/*
 * Rebuilds the pipelines that run through grouped commands: for "A | (B; C) | D" it yields A B D
 * and A C D. Closed groups are handled in the order given, and each one combines the stages that
 * feed it, one body statement at a time, and the stages after its close. Pipelines that leave one
 * group are remembered under its closing statement, so a group fed by that statement has to come
 * later in the list. Each copied stage is charged to a budget first; the first refusal ends the
 * work, sets `limited` and keeps the pipelines finished so far.
 */
#include "rules/shell/group_projection.h"

#include <string>
#include <unordered_map>

#include "rules/shell/command_word.h"
#include "rules/shell/paste_work_budget.h"

namespace tarnu::shell_detail {
namespace {

using Stage = ShellScanStage;
using Pipeline = std::vector<Stage>;

// Every word is a redirection; a bare operator takes the next word as its target.
bool onlyRedirections(const std::vector<std::string>& words, std::size_t from) {
    std::size_t i = from;
    // An empty tail counts as all redirections. A bare operator as the last word does too, because
    // its span carries `i` past the end and the loop stops.
    while (i < words.size()) {
        const std::optional<int> span = CommandWord::redirectionSpan(words[i]);
        if (!span) return false;
        i += static_cast<std::size_t>(*span);
    }
    return true;
}

struct CloseAnswer {
    bool allRedirections = false;  // for a subshell: ")" then only redirections before the pipe
    bool braceClose = false;       // for a brace group: "}" words, then only redirections
    bool compoundClose = false;    // for a compound command: "fi", "done" or "esac", then only redirections
};

bool closesCompound(std::string_view word) { return word == "fi" || word == "done" || word == "esac"; }

class Projector {
public:
    // The statements are held by reference, so the caller's vector must outlive the projector.
    Projector(const std::vector<Pipeline>& statements, std::shared_ptr<PasteWorkBudget> work)
        : statements_(statements), work_(std::move(work)) {}

    GroupProjection result;

    // False once a charge was refused; the projection then stops.
    bool charge(std::int64_t bytes, std::int64_t steps) {
        if (work_->spend(bytes, steps)) return true;
        result.limited = true;
        return false;
    }
    // The charge comes before the copy, so a refused stage is not appended to `into`.
    bool take(const Stage& stage, Pipeline& into) {
        if (!charge(stage.bytes, 1)) return false;
        into.push_back(stage);
        return true;
    }

    // Returns false when a charge is refused. Pipelines pushed before that stay in `result`, but
    // the one being built is dropped.
    bool project(const ScanGroup& group) {
        // Read without a check: the caller must pass a group whose close is known, and
        // projectGroups skips the others.
        const std::int64_t close = *group.close;
        if (!charge(0, 1)) return false;

        // A subshell names the statement that feeds it. A brace group's feeding stages sit at the
        // head of its own first body statement, so there the source is `first`.
        std::optional<std::int64_t> source;
        if (!group.brace && group.fed) source = group.fed;
        if (group.brace && group.fedStages > 0) source = group.first;

        std::vector<Pipeline> prefixes;
        if (source && *source < static_cast<std::int64_t>(statements_.size())) {
            const Pipeline& from = statements_[static_cast<std::size_t>(*source)];
            // The last stage of a statement that feeds a subshell is left out, so three stages
            // give a prefix of two. For an empty statement the subtraction wraps round to a huge
            // value, and the clamp below brings it back to 0.
            std::size_t baseCount = group.brace ? static_cast<std::size_t>(group.fedStages) : from.size() - 1;
            if (baseCount > from.size()) baseCount = from.size();
            if (auto it = remembered_.find(*source); it != remembered_.end()) {
                // Chained groups: the whole chain that led here feeds this group.
                for (const Pipeline& earlier : it->second) {
                    if (!charge(0, 1)) return false;
                    Pipeline prefix;
                    for (const Stage& s : earlier)
                        if (!take(s, prefix)) return false;
                    // Stage 0 of this statement is the close of the earlier group, and the
                    // remembered pipelines stand in for it, so copying starts at 1. With
                    // `baseCount` 3, from[1] and from[2] are added to each remembered pipeline.
                    for (std::size_t k = 1; k < baseCount; ++k)
                        if (!take(from[k], prefix)) return false;
                    prefixes.push_back(std::move(prefix));
                }
            } else {
                Pipeline prefix;
                for (std::size_t k = 0; k < baseCount; ++k)
                    if (!take(from[k], prefix)) return false;
                prefixes.push_back(std::move(prefix));
            }
        } else {
            // One empty prefix keeps the loop below running once for a group that nothing feeds.
            prefixes.emplace_back();
        }

        std::optional<Pipeline> continuation;
        // What follows the group exists only if the closing statement has a second stage; the
        // first one holds the close itself.
        if (close < static_cast<std::int64_t>(statements_.size()) &&
            statements_[static_cast<std::size_t>(close)].size() >= 2) {
            const Pipeline& closing = statements_[static_cast<std::size_t>(close)];
            const std::optional<CloseAnswer> answer = closeAnswer(close, closing.front());
            if (!answer) return false;
            // Each kind of group has its own test of the closing stage. When that stage holds
            // other words as well, the stages after it are not taken as fed by the group.
            if (group.compound ? answer->compoundClose
                               : group.brace ? answer->braceClose : answer->allRedirections) {
                Pipeline rest;
                for (std::size_t k = 1; k < closing.size(); ++k)
                    if (!take(closing[k], rest)) return false;
                continuation = std::move(rest);
            }
        }

        for (const Pipeline& prefix : prefixes) {
            // With nothing before and nothing after the group, the result would merely repeat the
            // body statements.
            if (prefix.empty() && !continuation) continue;
            // The closing statement is not part of the body: `first` 1 and `close` 3 visit
            // statements 1 and 2.
            for (std::int64_t b = group.first; b < close && b < static_cast<std::int64_t>(statements_.size()); ++b) {
                if (!charge(0, 1)) return false;
                const Pipeline& body = statements_[static_cast<std::size_t>(b)];
                // The feeding stages of a brace group are already in the prefix. Without the skip,
                // a first statement A | B with `fedStages` 1 would come out as A A B instead of A
                // B.
                const std::size_t skip =
                    (group.brace && b == group.first) ? std::min(body.size(), static_cast<std::size_t>(group.fedStages))
                                                      : 0;
                Pipeline pipeline;
                for (const Stage& s : prefix)
                    if (!take(s, pipeline)) return false;
                for (std::size_t k = skip; k < body.size(); ++k)
                    if (!take(body[k], pipeline)) return false;
                if (continuation) {
                    // Stored before the continuation is added, because a group fed from this
                    // closing statement copies those stages itself; storing them here as well
                    // would put them in twice.
                    remembered_[close].emplace_back(pipeline.begin(), pipeline.end());
                    for (const Stage& s : *continuation)
                        if (!take(s, pipeline)) return false;
                }
                result.pipelines.push_back(std::move(pipeline));
            }
        }
        return true;
    }

private:
    // The word split of a close statement's first stage, once per statement.
    std::optional<CloseAnswer> closeAnswer(std::int64_t statement, const Stage& stage) {
        // Several groups can close in the same statement. The answer covers all three kinds of
        // close, so later groups reuse it without another charge or another count in
        // `closeParses`.
        if (auto it = closeAnswers_.find(statement); it != closeAnswers_.end()) return it->second;
        if (!charge(stage.bytes, 1)) return std::nullopt;
        ++result.closeParses;
        const std::vector<std::string> words = CommandWord::words(stage.text);
        CloseAnswer answer;
        answer.allRedirections = onlyRedirections(words, 0);
        // Nested groups may close together: for "} } > out" this counts 2 and the redirection test
        // starts at word 2. At least one brace is required, or a stage of bare redirections would
        // pass as a close.
        std::size_t braces = 0;
        while (braces < words.size() && words[braces] == "}") ++braces;
        answer.braceClose = braces > 0 && onlyRedirections(words, braces);
        // Different closing words may follow each other, as in "fi done", when nested compound
        // commands end together.
        std::size_t closers = 0;
        while (closers < words.size() && closesCompound(words[closers])) ++closers;
        answer.compoundClose = closers > 0 && onlyRedirections(words, closers);
        closeAnswers_.emplace(statement, answer);
        return answer;
    }

    const std::vector<Pipeline>& statements_;
    std::shared_ptr<PasteWorkBudget> work_;
    // Pipelines that flow out of a group, keyed by the index of its closing statement and kept
    // without the stages after the close.
    std::unordered_map<std::int64_t, std::vector<Pipeline>> remembered_;
    std::unordered_map<std::int64_t, CloseAnswer> closeAnswers_;
};

}  // namespace

GroupProjection projectGroups(const std::vector<std::vector<ShellScanStage>>& statements,
                              const std::vector<ScanGroup>& groups, bool walkCut, std::int64_t stagesCreated,
                              const std::shared_ptr<PasteWorkBudget>& budget) {
    // A walk that was cut short gives no pipelines at all, just the `limited` mark.
    if (walkCut) return GroupProjection{.limited = true};
    // As a child of the scan's budget, this allowance also draws on it, and a refusal here leaves
    // the scan's budget exhausted too.
    auto work = PasteWorkBudget::make(kProjectionBytes, kProjectionSteps, budget);
    // Without a scan budget the stages the walk created are charged here: 4,000 of them leave 96
    // of the 4,096 steps. projectionMayRun applies the same limit, so the two have to change
    // together.
    if (!budget && !work->spend(0, stagesCreated)) return GroupProjection{.limited = true};
    Projector projector(statements, work);
    for (const ScanGroup& group : groups) {
        if (!group.close) continue;
        // Exhaustion is permanent, so the groups after a refusal could not be charged either.
        if (!projector.project(group)) break;
    }
    // A member of a local object is not moved implicitly on return; without std::move all the
    // pipelines would be copied.
    return std::move(projector.result);
}

}  // namespace tarnu::shell_detail
