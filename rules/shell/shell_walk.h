#pragma once
// The walk of a shell scan over a text's scalars, for the two files that
// compile it: the whole scan (shell_scan.cpp) and the statement walk
// (shell_statements.cpp). Each instantiates only its own walk, so that the
// scanner of every paste is optimised as it is alone; the walk's names keep
// internal linkage in each for the same reason. No other file includes it.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/unicode.h"
#include "rules/shell/command_word.h"
#include "rules/shell/group_projection.h"
#include "rules/shell/rule_deadline.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::shell_detail {
namespace {


using Stage = ShellScanStage;

inline constexpr std::size_t kDeadlineInterval = 65'536;
// Reserved words are short; a word is kept up to this many bytes, which is
// enough for every comparison and prefix test the walk makes.
inline constexpr std::size_t kWordKeep = 16;

inline bool isBlank(char32_t c) { return c == U' ' || c == U'\t'; }

inline bool isBlankText(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const unicode::DecodedScalar d = unicode::decodeAt(utf8, i);
        if (!unicode::isWhitespaceOrNewline(d.scalar)) return false;
        i += d.length;
    }
    return true;
}

enum class Quote { none, single, dbl, ansiC };

// One `case` construct: whether the scan stands in its pattern list.
struct CaseLevel {
    bool inPatterns = true;
    bool begun = false;       // a word of the current pattern list was read
    std::int64_t parens = 0;  // "(" counted inside the pattern list
};

// A double-quoted string suspended while a "$(" opened inside it runs.
struct SuspendedQuote {
    std::int64_t start;
    bool inSubstitution;
    std::int64_t depth;  // the substitution depth the "$(" opened
};

// The open groups, innermost last. Groups opened back to back, as in "(((("
// or "{ { {", share one entry, so a flood of openers costs no memory per
// group.
class OpenGroups {
public:
    bool empty() const { return runs_.empty(); }
    bool topIsBrace() const { return runs_.back().brace && !runs_.back().compound; }
    bool topIsCompound() const { return runs_.back().compound; }
    bool topIsSubshell() const { return !runs_.back().brace; }

    void push(const ScanGroup& group) {
        const std::int64_t order = nextOrder_++;
        const bool fed = group.fed.has_value();
        if (!runs_.empty()) {
            Run& top = runs_.back();
            const bool follows =
                top.brace == group.brace && top.compound == group.compound && top.order + top.count == order &&
                (group.brace ? top.first == group.first && top.fedStages == group.fedStages
                             : top.first + top.count == group.first && top.fed == fed);
            if (follows) {
                ++top.count;
                return;
            }
        }
        runs_.push_back(Run{.brace = group.brace, .compound = group.compound, .fed = fed, .first = group.first,
                            .fedStages = group.fedStages, .order = order, .count = 1});
    }

    // Takes the innermost group off, closing in statement `close`; gives it
    // with its place in the opening order.
    std::pair<std::int64_t, ScanGroup> pop(std::int64_t close) {
        Run& top = runs_.back();
        const std::int64_t k = --top.count;
        ScanGroup group{
            .brace = top.brace, .compound = top.compound, .first = top.first, .fedStages = top.fedStages, .close = close};
        if (!top.brace) {
            group.first += k;
            if (top.fed) group.fed = group.first - 1;
        }
        const std::int64_t order = top.order + k;
        if (top.count == 0) runs_.pop_back();
        return {order, group};
    }

private:
    // Group k of a run (from 0) was opened k groups after the first; a brace
    // run shares `first` and `fedStages`, a subshell run opened one statement
    // after another (`first` + k, fed by the statement before when `fed`).
    struct Run {
        bool brace;
        bool compound;
        bool fed;
        std::int64_t first;
        std::int64_t fedStages;
        std::int64_t order;
        std::int64_t count;
    };
    std::vector<Run> runs_;
    std::int64_t nextOrder_ = 0;
};

// The closed groups that opened first. The projection charges at least one
// step for every closed group it takes up, in opening order, and stops at the
// first refused charge, so it never reaches more closed groups than its step
// allowance plus one; later-opened ones are let go.
class ClosedGroups {
public:
    void add(std::pair<std::int64_t, ScanGroup> group) {
        heap_.push_back(std::move(group));
        std::push_heap(heap_.begin(), heap_.end(), later);
        if (heap_.size() > kKept) {
            std::pop_heap(heap_.begin(), heap_.end(), later);
            heap_.pop_back();
        }
    }
    std::vector<ScanGroup> inOpeningOrder() {
        std::sort_heap(heap_.begin(), heap_.end(), later);
        std::vector<ScanGroup> out;
        out.reserve(heap_.size());
        for (auto& [order, group] : heap_) out.push_back(group);
        heap_.clear();
        return out;
    }

private:
    static constexpr std::size_t kKept = static_cast<std::size_t>(shell_detail::kProjectionSteps) + 1;
    static bool later(const std::pair<std::int64_t, ScanGroup>& a, const std::pair<std::int64_t, ScanGroup>& b) {
        return a.first < b.first;
    }
    std::vector<std::pair<std::int64_t, ScanGroup>> heap_;  // a max-heap on the opening order
};

// A walk reads the text as scalars: decoded, or an ASCII text's own bytes,
// which are its scalars, without a copy four times its size.
inline char32_t scalarOf(char32_t c) { return c; }
inline char32_t scalarOf(char c) { return static_cast<unsigned char>(c); }
inline std::string utf8Of(std::u32string_view scalars) { return unicode::utf8(scalars); }
inline std::string utf8Of(std::string_view ascii) { return std::string(ascii); }

// Cuts a stage's range before a comment that starts inside it and trims it
// of white space; counts the probes of the comment search.
template <class Char>
void cutAndTrim(Stage& stage, std::basic_string_view<Char> s, const std::vector<std::int64_t>& commentStarts,
                std::int64_t& searchSteps) {
    std::size_t lo = 0;
    std::size_t hi = commentStarts.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        ++searchSteps;
        if (commentStarts[mid] < stage.range.lowerBound) lo = mid + 1;
        else hi = mid;
    }
    if (lo < commentStarts.size() && commentStarts[lo] < stage.range.upperBound)
        stage.range.upperBound = commentStarts[lo];
    std::int64_t a = stage.range.lowerBound;
    std::int64_t b = stage.range.upperBound;
    while (a < b && unicode::isWhitespaceOrNewline(scalarOf(s[static_cast<std::size_t>(a)]))) ++a;
    while (b > a && unicode::isWhitespaceOrNewline(scalarOf(s[static_cast<std::size_t>(b - 1)]))) --b;
    stage.range = {a, b};
}

// One walk over the scalars. A whole walk (`kWhole`) fills every field of the
// scan and keeps the statements for the group projection; a statement walk
// hands each statement to a visitor as it ends and keeps only the
// substitutions and comment tails, so its memory does not grow with the
// number of statements. `Text` is a view of the scalars (`std::u32string_view`)
// or of an ASCII text (`std::string_view`).
template <bool kWhole, class Text = std::u32string_view>
class Walker {
public:
    Walker(Text s, bool honourComments, std::optional<std::int64_t> stageLimit,
           std::shared_ptr<const ScanToken> token, bool budgeted, ShellScan& out,
           const ShellScan::StatementVisitor* visit = nullptr)
        : s_(s), n_(static_cast<std::int64_t>(s.size())), honour_(honourComments), stageLimit_(stageLimit),
          token_(std::move(token)), budgeted_(budgeted), out_(out), visit_(visit), keepRaw_(kWhole) {}

    void run();
    // The groups that closed, in the order they were opened, as far as the
    // projection can reach them.
    std::vector<ScanGroup> closedGroups();

    // The statements as walked, blank stages kept, for the group projection;
    // empty once the projection can no longer run.
    std::vector<std::vector<Stage>> statements;
    // The statements without blank stages, ranges still as walked.
    ShellScan::StageLists::Builder kept;
    std::vector<std::int64_t> commentStarts;
    std::int64_t stagesCreated = 0;
    bool cut = false;
    bool stopped = false;  // the visitor asked for no more statements
    bool dollarPair = false;

private:
    char32_t scalar(std::int64_t i) const { return scalarOf(s_[static_cast<std::size_t>(i)]); }
    char32_t at(std::int64_t i) const { return i < n_ ? scalar(i) : U'\0'; }
    std::string utf8(std::int64_t from, std::int64_t to) const {
        return utf8Of(s_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    }
    // The first place at or after `i` past any line continuations: the shell
    // takes a backslash and its line feed out before it reads "$(", "${" or
    // "$'", so "$\<newline>(" opens a substitution.
    std::int64_t pastContinuations(std::int64_t i) const {
        while (at(i) == U'\\' && at(i + 1) == U'\n') i += 2;
        return i;
    }
    // The projection of the continuations from `from` to `to`.
    void continuations(std::int64_t from, std::int64_t to) {
        if constexpr (kWhole)
            for (; from < to; from += 2) out_.unquoted += "  ";
    }
    // The projections of an operator and of a line continuation, which
    // only a whole walk makes.
    void projectOperator(const char* clean) {
        if constexpr (kWhole) {
            out_.clean += clean;
            out_.unquoted.push_back(' ');
        }
    }
    void projectContinuation() {
        if constexpr (kWhole) out_.unquoted += "  ";
    }
    bool inSubstitution() const { return subDepth_ > 0 || backtick_; }
    bool blanked() const { return quote_ != Quote::none || !suspended_.empty(); }

    void feed(char32_t c, bool blank) {
        unicode::appendUtf8(stageText_, c);
        if constexpr (kWhole) {
            unicode::appendUtf8(out_.clean, c);
            if (blank) out_.unquoted.push_back(' ');
            else unicode::appendUtf8(out_.unquoted, c);
        }
        if (!isBlank(c)) afterPipe_ = false;
        prev_ = c;
        prevPlain_ = !blank;
        if (quote_ == Quote::none && !inSubstitution() && isBlank(c)) {
            endWord();
            if (alwaysNext_) splitBeforeAlwaysList();
        } else {
            wordActive_ = true;
            if (word_.size() < kWordKeep) unicode::appendUtf8(word_, c);
            else wordLong_ = true;
        }
    }
    void feedPlain(char32_t c) { feed(c, blanked()); }

    // A compound command opens like a brace group: what feeds it is the
    // stages before its keyword in the same statement.
    void openCompound() {
        openGroups_.push(ScanGroup{.brace = true,
                                   .compound = true,
                                   .first = rawStatements_,
                                   .fed = std::nullopt,
                                   .fedStages = statementStages_,
                                   .close = std::nullopt});
    }
    void closeCompound() {
        if (!openGroups_.empty() && openGroups_.topIsCompound()) closed_.add(openGroups_.pop(rawStatements_));
    }

    bool wordIs(std::string_view w) const { return wordActive_ && !wordLong_ && word_ == w; }
    void endWord();

    void appendStage(std::int64_t end) {
        Stage stage;
        stage.bytes = static_cast<std::int64_t>(stageText_.size());
        stage.text = std::move(stageText_);
        stageText_.clear();
        stage.range = {stageStart_, end};
        if (token_) stage.id = ShellScanStageID{token_, stagesCreated};
        ++stagesCreated;
        ++statementStages_;
        lastStageBlank_ = isBlankText(stage.text);
        if (keepRaw_) {
            if (shell_detail::projectionMayRun(budgeted_, stagesCreated)) {
                if (!lastStageBlank_) kept.add(stage);
                statement_.push_back(std::move(stage));
                return;
            }
            // Past this many stages the projection refuses to start, so the
            // walked statements are no longer needed.
            keepRaw_ = false;
            std::vector<std::vector<Stage>>().swap(statements);
            std::vector<Stage>().swap(statement_);
        }
        if (lastStageBlank_) return;
        if constexpr (kWhole) {
            kept.add(std::move(stage));
        } else {
            open_.push_back(std::move(stage));
            if (open_.size() > ShellScan::kPartStages) handPart();
        }
    }
    // Hands the open statement's stages over but the last, which stays for
    // the part that ends the statement. Their ends are behind the walk, so
    // every comment that can cut them has been read; the comment starts
    // before the stage kept back can cut nothing more.
    void handPart() {
        if (stopped) return;
        const std::size_t count = open_.size() - 1;
        std::int64_t steps = 0;
        for (std::size_t i = 0; i < count; ++i) cutAndTrim(open_[i], s_, commentStarts, steps);
        stopped = !(*visit_)(ShellScan::StatementPart{
            .stages = std::span<const Stage>(open_.data(), count), .begins = !partHanded_, .ends = false});
        partHanded_ = true;
        open_.erase(open_.begin(), open_.begin() + static_cast<std::ptrdiff_t>(count));
        const std::int64_t from = open_.front().range.lowerBound;
        commentStarts.erase(commentStarts.begin(), std::lower_bound(commentStarts.begin(), commentStarts.end(), from));
    }
    void endRawStatement() {
        if constexpr (kWhole) {
            kept.endList();
        } else {
            // Every comment that starts before the statement's end has been
            // read, and none after it can fall inside its stages.
            if (!open_.empty() && !stopped) {
                std::int64_t steps = 0;
                for (Stage& stage : open_) cutAndTrim(stage, s_, commentStarts, steps);
                stopped = !(*visit_)(ShellScan::StatementPart{.stages = open_, .begins = !partHanded_, .ends = true});
            }
            open_.clear();
            partHanded_ = false;
            commentStarts.clear();
        }
        if (keepRaw_) statements.push_back(std::move(statement_));
        statement_.clear();
        ++rawStatements_;
        endedStages_ = statementStages_;
        endedBlankLast_ = lastStageBlank_;
        statementStages_ = 0;
    }
    void endStatement(std::int64_t at, std::int64_t length) {
        endWord();
        appendStage(at);
        endRawStatement();
        projectOperator(" ; ");
        stageStart_ = at + length;
        prev_ = U' ';
        commandPosition_ = true;
        afterPipe_ = false;
    }
    // Ends the statement after the blank that ended "always".
    void splitBeforeAlwaysList() {
        alwaysNext_ = false;
        closedBrace_ = false;
        appendStage(at_ + 1);
        endRawStatement();
        if constexpr (kWhole) out_.clean += " ; ";
        stageStart_ = at_ + 1;
        commandPosition_ = true;
        afterPipe_ = false;
    }
    void pipe(std::int64_t at, std::int64_t length) {
        endWord();
        appendStage(at);
        projectOperator(" | ");
        stageStart_ = at + length;
        prev_ = at + length - 1 < n_ ? scalar(at + length - 1) : U'|';
        prevPlain_ = true;
        commandPosition_ = true;
        afterPipe_ = true;
    }
    void closeQuote(std::int64_t end) {
        if constexpr (kWhole)
            if (!quoteHasSubstitution_ && !quoteInSubstitution_) out_.literals.push_back({quoteStart_, end});
        quote_ = Quote::none;
    }
    void openQuote(Quote q, std::int64_t start) {
        quote_ = q;
        quoteStart_ = start;
        quoteHasSubstitution_ = false;
        quoteInSubstitution_ = inSubstitution();
    }
    void recordSubstitution(std::int64_t from, std::int64_t to) {
        out_.substitutions.push_back(utf8(from, to));
    }

    // Each returns the index of the last scalar it consumed.
    std::int64_t stepSingle(std::int64_t i);
    std::int64_t stepAnsiC(std::int64_t i);
    std::int64_t stepDouble(std::int64_t i);
    std::int64_t stepOutside(std::int64_t i);
    std::int64_t comment(std::int64_t i);
    void closeSubstitution(std::int64_t i);

    const Text s_;
    const std::int64_t n_;
    const bool honour_;
    const std::optional<std::int64_t> stageLimit_;
    const std::shared_ptr<const ScanToken> token_;
    const bool budgeted_;
    ShellScan& out_;
    const ShellScan::StatementVisitor* const visit_;

    bool keepRaw_;
    std::int64_t rawStatements_ = 0;    // statements walked so far, kept or not
    std::int64_t statementStages_ = 0;  // stages walked in the current statement
    bool lastStageBlank_ = false;
    std::int64_t endedStages_ = 0;      // of the statement ended last
    bool endedBlankLast_ = false;

    std::string stageText_;
    std::int64_t stageStart_ = 0;
    std::vector<Stage> statement_;
    std::vector<Stage> open_;  // of a statement walk: the open statement's kept stages not handed over
    bool partHanded_ = false;  // a part of the open statement was handed over
    char32_t prev_ = U' ';
    // `prev_` stood outside quotes and unescaped: only then is it an
    // operator character (an escaped or quoted ">" is a word's text).
    bool prevPlain_ = true;
    std::int64_t at_ = 0;          // the scalar being read
    bool closedBrace_ = false;     // the last word was "}"
    bool alwaysNext_ = false;      // "} always" was read: its list follows
    bool afterPipe_ = false;

    Quote quote_ = Quote::none;
    std::int64_t quoteStart_ = 0;
    bool quoteHasSubstitution_ = false;
    bool quoteInSubstitution_ = false;
    std::vector<SuspendedQuote> suspended_;

    std::int64_t subDepth_ = 0;
    std::int64_t subStart_ = 0;
    bool backtick_ = false;
    std::int64_t backtickStart_ = 0;
    std::int64_t braceDepth_ = 0;
    std::int64_t lineBraceDepth_ = 0;  // of braceDepth_, opened on the current line
    std::int64_t arithDepth_ = 0;

    std::string word_;
    bool wordActive_ = false;
    bool wordLong_ = false;
    bool commandPosition_ = true;
    int caseHeader_ = -1;  // words read since "case", or -1
    std::vector<CaseLevel> cases_;
    OpenGroups openGroups_;
    ClosedGroups closed_;
    std::int64_t openSubshells_ = 0;
};

template <bool kWhole, class Text>
void Walker<kWhole, Text>::endWord() {
    if (!wordActive_) return;
    const std::string_view w = word_;
    const bool exact = !wordLong_;
    if (caseHeader_ >= 0) {
        if (++caseHeader_ == 2) {
            if (exact && w == "in") cases_.push_back(CaseLevel{});
            caseHeader_ = -1;
        }
    } else if (!cases_.empty() && cases_.back().inPatterns) {
        if (!cases_.back().begun && exact && w == "esac") {
            cases_.pop_back();
            closeCompound();
        } else {
            cases_.back().begun = true;
        }
    } else if (commandPosition_) {
        if (exact && w == "case") {
            caseHeader_ = 0;
            openCompound();
        } else if (exact && w == "esac") {
            if (!cases_.empty()) cases_.pop_back();
            closeCompound();
        } else if (exact && (w == "if" || w == "for" || w == "while" || w == "until" || w == "select")) {
            openCompound();
        } else if (exact && (w == "fi" || w == "done")) {
            closeCompound();
        } else if (exact && w == "{") {
            openGroups_.push(ScanGroup{.brace = true,
                                       .first = rawStatements_,
                                       .fed = std::nullopt,
                                       .fedStages = statementStages_,
                                       .close = std::nullopt});
        } else if ((exact && w == "}") || w.starts_with("}>") || w.starts_with("}<") || w.starts_with("}&>")) {
            if (!openGroups_.empty() && openGroups_.topIsBrace()) closed_.add(openGroups_.pop(rawStatements_));
        }
    }
    // The "()" of an anonymous function keeps the command place for its body.
    commandPosition_ = commandPosition_ && exact && (CommandWord::leadingKeywords().contains(w) || w == "()");
    // zsh's "{ list } always { list }": the list after "always" is a
    // statement of its own.
    alwaysNext_ = closedBrace_ && exact && w == "always";
    closedBrace_ = exact && w == "}";
    word_.clear();
    wordActive_ = false;
    wordLong_ = false;
}

template <bool kWhole, class Text>
std::int64_t Walker<kWhole, Text>::stepSingle(std::int64_t i) {
    const char32_t c = scalar(i);
    feed(c, true);
    if (c == U'\'') closeQuote(i + 1);
    return i;
}

template <bool kWhole, class Text>
std::int64_t Walker<kWhole, Text>::stepAnsiC(std::int64_t i) {
    const char32_t c = scalar(i);
    if (c == U'\\' && i + 1 < n_) {
        feed(c, true);
        feed(scalar(i + 1), true);
        return i + 1;
    }
    feed(c, true);
    if (c == U'\'') closeQuote(i + 1);
    return i;
}

template <bool kWhole, class Text>
std::int64_t Walker<kWhole, Text>::stepDouble(std::int64_t i) {
    const char32_t c = scalar(i);
    const char32_t next = at(i + 1);
    if (c == U'\\' && i + 1 < n_) {
        if (next == U'\n') {
            projectContinuation();
        } else {
            feed(c, true);
            feed(next, true);
        }
        return i + 1;
    }
    if (c == U'$' && at(pastContinuations(i + 1)) == U'(') {
        // The substitution runs with the outside rules; the quote resumes
        // when it closes.
        const std::int64_t open = pastContinuations(i + 1);
        quoteHasSubstitution_ = true;
        feed(c, true);
        continuations(i + 1, open);
        feed(U'(', true);
        ++subDepth_;
        if (subDepth_ == 1) subStart_ = open + 1;
        suspended_.push_back({quoteStart_, quoteInSubstitution_, subDepth_});
        quote_ = Quote::none;
        return open;
    }
    if (c == U'`') quoteHasSubstitution_ = true;
    feed(c, true);
    if (c == U'"') closeQuote(i + 1);
    return i;
}

template <bool kWhole, class Text>
void Walker<kWhole, Text>::closeSubstitution(std::int64_t i) {
    const std::int64_t depth = subDepth_;
    --subDepth_;
    if (subDepth_ == 0) recordSubstitution(subStart_, i);
    feedPlain(U')');
    if (!suspended_.empty() && suspended_.back().depth == depth) {
        const SuspendedQuote q = suspended_.back();
        suspended_.pop_back();
        quote_ = Quote::dbl;
        quoteStart_ = q.start;
        quoteInSubstitution_ = q.inSubstitution;
        quoteHasSubstitution_ = true;
    }
}

template <bool kWhole, class Text>
std::int64_t Walker<kWhole, Text>::comment(std::int64_t i) {
    std::int64_t end = i;
    while (end < n_ && scalar(end) != U'\n') ++end;
    if constexpr (kWhole) out_.comments.push_back({i, end});
    commentStarts.push_back(i);
    if (braceDepth_ > 0 || arithDepth_ > 0) {
        out_.commentTails.push_back(utf8(i + 1, end));
    }
    return end - 1;  // the line feed, if any, is read next
}

template <bool kWhole, class Text>
std::int64_t Walker<kWhole, Text>::stepOutside(std::int64_t i) {
    const char32_t c = scalar(i);
    const char32_t next = at(i + 1);
    const bool hasNext = i + 1 < n_;

    if (c == U'\\') {
        if (next == U'\n') {
            projectContinuation();  // a line continuation
            return i + 1;
        }
        if (!hasNext) {
            feedPlain(c);
            return i;
        }
        feed(c, true);
        feed(next, true);
        return i + 1;
    }
    if (c == U'\'' || c == U'"') {
        openQuote(c == U'\'' ? Quote::single : Quote::dbl, i);
        feed(c, true);
        return i;
    }
    if (c == U'$') {
        const std::int64_t open = pastContinuations(i + 1);
        const char32_t opener = at(open);
        if (opener == U'(') {
            feedPlain(c);
            continuations(i + 1, open);
            feedPlain(opener);
            ++subDepth_;
            if (subDepth_ == 1) subStart_ = open + 1;
            return open;
        }
        if (opener == U'\'') {
            openQuote(Quote::ansiC, i);
            feed(c, true);
            continuations(i + 1, open);
            feed(opener, true);
            return open;
        }
        if (opener == U'{') {
            feedPlain(c);
            continuations(i + 1, open);
            feedPlain(opener);
            ++braceDepth_;
            ++lineBraceDepth_;
            return open;
        }
        if (next == U'$' && honour_) {
            dollarPair = true;
            feedPlain(c);
            feedPlain(next);
            return i + 1;
        }
        feedPlain(c);
        return i;
    }
    if (c == U'`') {
        if (backtick_) {
            backtick_ = false;
            recordSubstitution(backtickStart_, i);
        } else {
            backtick_ = true;
            backtickStart_ = i + 1;
        }
        feedPlain(c);
        return i;
    }
    if (braceDepth_ > 0 && (c == U'{' || c == U'}')) {
        if (c == U'{') {
            ++braceDepth_;
            if (lineBraceDepth_ > 0) ++lineBraceDepth_;
        } else {
            --braceDepth_;
            if (lineBraceDepth_ > 0) --lineBraceDepth_;
        }
        feedPlain(c);
        return i;
    }
    if (inSubstitution()) {
        if (c == U')' && subDepth_ > 0) closeSubstitution(i);
        else feedPlain(c);
        return i;
    }
    if (c == U'#' && honour_ && lineBraceDepth_ == 0 && (prev_ == U' ' || prev_ == U'\t' || prev_ == U'\n'))
        return comment(i);
    if (lineBraceDepth_ > 0) {
        if (c != U'\n') {
            feedPlain(c);
            return i;
        }
        lineBraceDepth_ = 0;  // the line feed then separates as usual
    }
    if (!cases_.empty() && cases_.back().inPatterns && caseHeader_ < 0 &&
        (c == U'(' || c == U')' || c == U'|')) {
        CaseLevel& level = cases_.back();
        if (c == U'(' && !level.begun && !wordActive_ && level.parens == 0) {
            // The "(" that may open a pattern list.
            feedPlain(c);
        } else if (c == U'(') {
            ++level.parens;
            feedPlain(c);
        } else if (c == U')' && level.parens > 0) {
            --level.parens;
            feedPlain(c);
        } else if (c == U')') {
            feedPlain(c);
            endWord();
            cases_.back().inPatterns = false;
            commandPosition_ = true;
        } else {
            feedPlain(c);
        }
        return i;
    }
    switch (c) {
        case U';':
            // The word before ";;" is the item's last word, not a pattern.
            endWord();
            if ((next == U';' || next == U'&') && !cases_.empty()) {
                cases_.back().inPatterns = true;
                cases_.back().begun = false;
                cases_.back().parens = 0;
            }
            endStatement(i, 1);
            return i;
        case U'&':
            // ">&2", "<&3": a descriptor, not a separator
            if ((prev_ == U'>' || prev_ == U'<') && prevPlain_) break;
            if (next == U'&') {
                endStatement(i, 2);
                return i + 1;
            }
            if (next == U'>') break;
            endStatement(i, 1);
            return i;
        case U'|':
            if (prev_ == U'>' && prevPlain_) break;  // ">|", ">>|": a redirection that writes over a file
            if (next == U'|') {
                endStatement(i, 2);
                return i + 1;
            }
            if (next == U'&') {
                pipe(i, 2);
                return i + 1;
            }
            pipe(i, 1);
            return i;
        case U'\n':
            if (afterPipe_) {
                feedPlain(U' ');
                return i;
            }
            endStatement(i, 1);
            return i;
        case U'(': {
            // zsh's anonymous function "() { ... }": the parentheses are a
            // word, and the body a brace group.
            if (next == U')' && arithDepth_ == 0 && (prev_ == U' ' || prev_ == U'\t' || prev_ == U'\n' ||
                                                    prev_ == U';' || prev_ == U'|' || prev_ == U'&')) {
                feedPlain(c);
                feedPlain(next);
                // "(){": the "{" opens the body as a word of its own.
                if (at(i + 2) == U'{') endWord();
                return i + 1;
            }
            if (arithDepth_ > 0) {
                ++arithDepth_;
            } else if (next == U'(' && prev_ != U'$' && prev_ != U'=' && prev_ != U'<' && prev_ != U'>' &&
                       prev_ != U'\\') {
                arithDepth_ = 1;
            }
            const bool commandPlace = prev_ == U' ' || prev_ == U'\t' || prev_ == U'\n' || prev_ == U';' ||
                                      prev_ == U'|' || prev_ == U'&' || prev_ == U'(' || prev_ == U'!';
            if (!commandPlace) break;
            endStatement(i, 1);
            ScanGroup group{.brace = false, .first = rawStatements_};
            if (endedStages_ >= 2 && endedBlankLast_) group.fed = rawStatements_ - 1;
            openGroups_.push(group);
            ++openSubshells_;
            return i;
        }
        case U')':
            if (arithDepth_ > 0) --arithDepth_;
            if (openSubshells_ == 0) break;
            endStatement(i, 1);
            if (!openGroups_.empty() && openGroups_.topIsSubshell()) {
                closed_.add(openGroups_.pop(rawStatements_));
                --openSubshells_;
            }
            return i;
        default:
            break;
    }
    feedPlain(c);
    return i;
}

template <bool kWhole, class Text>
void Walker<kWhole, Text>::run() {
    std::int64_t nextDeadlineCheck = 0;
    std::int64_t i = 0;
    while (true) {
        if (i >= nextDeadlineCheck) {
            nextDeadlineCheck = i + static_cast<std::int64_t>(kDeadlineInterval);
            if (shell_detail::ruleDeadlinePassed()) {
                cut = true;
                break;
            }
        }
        if (i >= n_) break;
        if constexpr (!kWhole)
            if (stopped) break;
        if (stageLimit_ && stagesCreated >= *stageLimit_) {
            cut = true;
            break;
        }
        at_ = i;
        switch (quote_) {
            case Quote::single: i = stepSingle(i); break;
            case Quote::ansiC: i = stepAnsiC(i); break;
            case Quote::dbl: i = stepDouble(i); break;
            case Quote::none: i = stepOutside(i); break;
        }
        ++i;
    }
    if (stopped) return;
    if (!cut) endWord();
    appendStage(n_);
    endRawStatement();
}

template <bool kWhole, class Text>
std::vector<ScanGroup> Walker<kWhole, Text>::closedGroups() {
    return closed_.inOpeningOrder();
}

}  // namespace
}  // namespace tarnu::shell_detail
