#pragma once
// One lexical pass over a shell command line or script, in Unicode scalars:
// its statements (each a list of pipeline stages), the extra pipelines that
// grouped commands hide, the texts of command substitutions, comments, the
// ranges of quoted literals, and two projections of the whole text. It never
// fails; the rule deadline, a stage limit or the work budget can cut it
// short, and `projectionLimited` says so.
//
// It is deliberately not a shell parser: here-documents are read as commands,
// "$((" is read as a command substitution, `case` patterns are tracked only
// as far as they change what a "|" or ")" means.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rules/shell/scan_stage.h"
#include "rules/shell/stage_lists.h"

namespace tarnu {

class PasteWorkBudget;

struct ShellScan {
    using Stage = ShellScanStage;
    using StageID = ShellScanStageID;
    using StageLists = ShellScanStageLists;

    // Under a budget, no scan creates more stages than this.
    static constexpr std::int64_t kBudgetedStageLimit = 0x3000;

    struct Options {
        std::optional<std::int64_t> maxStages{};    // stage limit; none means unlimited without a budget
        std::shared_ptr<PasteWorkBudget> budget{};  // charged for the scan; stages get ids under it
        std::int64_t steps = 1;                     // steps charged for the scan
        bool honourComments = true;                 // "#" starts a comment
    };

    std::string input;                              // the scanned text, unchanged
    StageLists statements;                          // in text order, each a list of stages
    StageLists pipelines;                           // statements, then the projected pipelines of groups
    bool projectionLimited = false;                 // cut short by deadline, stage limit or budget
    std::int64_t projectionCloseParses = 0;         // group-closing stages split into words
    std::int64_t commentSearchSteps = 0;            // probes of the comment search
    std::string clean;     // comments and continuations removed, " ; " and " | " for operators
    std::string unquoted;  // quoted and escaped scalars blanked, operators one space, comments removed
    std::vector<std::string> substitutions;         // inner texts of command substitutions, as they close
    std::vector<std::string> commentTails;          // text after "#" of comments inside an open ${ or ((
    std::vector<ScalarRange> comments;              // "#" to the end of its line
    std::vector<ScalarRange> literals;              // quoted strings without substitutions, quotes included
    bool uncutDiffers = false;  // a scan with comments not honoured may come out different

    ShellScan() = default;
    // A scan with no budget, one step and comments honoured.
    explicit ShellScan(std::string_view text, std::optional<std::int64_t> maxStages = std::nullopt);

    static ShellScan scan(std::string_view text, const Options& options);

    // A run of one statement's stages, in order, cut and trimmed as
    // `statements` holds them. A statement comes in one part, or, past
    // `kPartStages` stages, in several: every part holds at least one stage,
    // and a part that does not end its statement is followed by one that
    // does.
    struct StatementPart {
        std::span<const Stage> stages;
        bool begins = true;  // its first stage is the statement's first
        bool ends = true;    // its last stage is the statement's last
    };
    static constexpr std::size_t kPartStages = 4096;
    // Takes one part; answers whether the walk goes on.
    using StatementVisitor = std::function<bool(const StatementPart&)>;
    // What a statement walk keeps besides the statements.
    struct Walked {
        std::vector<std::string> substitutions;  // as a scan's
        std::vector<std::string> commentTails;   // as a scan's
        bool cut = false;                        // cut short by the rule deadline
    };
    // Walks `text` as a scan with no budget, no stage limit and comments
    // honoured does, handing `visit` the statements of `statements` in
    // order as the walk ends each, until `visit` answers false (what it
    // keeps is then of the text walked until that part ended). It keeps no
    // statement list and makes no group pipelines, projections, comment or
    // literal ranges, so that besides the texts it returns what it holds
    // does not grow with the number of statements or stages: for a reader
    // that goes through the statements once.
    static Walked eachStatement(std::string_view text, const StatementVisitor& visit);

    bool operator==(const ShellScan&) const = default;
};

}  // namespace tarnu
