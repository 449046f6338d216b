// The scan checked against a plain reference walk: every statement is a heap
// vector of its own, all groups are kept, and the pipelines are a copy of the
// statements followed by the projected ones. The compact scan must give the
// very same result, counters and budget charges on every text.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/unicode.h"
#include "rules/shell/command_word.h"
#include "rules/shell/group_projection.h"
#include "rules/shell/paste_work_budget.h"
#include "rules/shell/rule_deadline.h"
#include "rules/shell/shell_scan.h"

namespace tarnu {
namespace {

// What the plain walk yields for one text, field by field what the compact scan has to reproduce.
// Walker writes the strings, substitutions, comments and literals while it reads; referenceScan
// fills in the lists, counters and flags once the walk is over. Ranges count scalars of the
// decoded text, not bytes, and are half open.
struct Reference {
    std::string input;
    std::vector<std::vector<ShellScanStage>> statements;
    std::vector<std::vector<ShellScanStage>> pipelines;
    bool projectionLimited = false;
    std::int64_t projectionCloseParses = 0;
    std::int64_t commentSearchSteps = 0;
    // Holds the scalars as fed, with " ; " and " | " standing for the separators. Comments and
    // line continuations leave nothing here.
    std::string clean;
    // Differs from clean in that quoted or escaped scalars become one space each, a continuation
    // becomes two, and a separator becomes a single space.
    std::string unquoted;
    // The text between the marks. For "$(" only the outermost level is recorded, so "$(a $(b))"
    // gives the one entry "a $(b)".
    std::vector<std::string> substitutions;
    // Text after the "#" of those comments that began while a "${" or "((" was still counted as
    // open.
    std::vector<std::string> commentTails;
    std::vector<ScalarRange> comments;
    // Quoted strings with their quote marks included, so "a 'b'" gives the range 2 to 5. Strings
    // that hold a substitution or stand inside one are left out.
    std::vector<ScalarRange> literals;
    // Set when a comment was cut or a "$$" was taken as a pair, the two things that the
    // honourComments flag changes in the walk.
    bool uncutDiffers = false;
};


using Stage = ShellScanStage;
using shell_detail::ScanGroup;

// Counted in scalars. A larger value lets a long text run further past the deadline before the
// walk notices.
constexpr std::size_t kDeadlineInterval = 65'536;
// Reserved words are short; a word is kept up to this many bytes, which is
// enough for every comparison and prefix test the walk makes.
constexpr std::size_t kWordKeep = 16;

// A line feed is deliberately not a blank, because the walk treats it as a separator.
bool isBlank(char32_t c) { return c == U' ' || c == U'\t'; }

// Empty text counts as blank, which is what lets postProcess drop the empty stages left between
// adjacent separators.
bool isBlankText(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const unicode::DecodedScalar d = unicode::decodeAt(utf8, i);
        if (!unicode::isWhitespaceOrNewline(d.scalar)) return false;
        i += d.length;
    }
    return true;
}

// The names say which step method reads the next scalar. A "$(" inside a double-quoted string
// switches back to none until it closes.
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

// Reads the scalars once from left to right, handing each position to the step method of the
// current quote state. Stages collect in statement_, finished statements move to statements, and
// groups refer to those statements by index, so blank ones must stay in place until the projection
// has run.
class Walker {
public:
    // Keeps references to the text and to the result, so both must outlive the walker.
    Walker(const std::u32string& s, bool honourComments, std::optional<std::int64_t> stageLimit,
           std::shared_ptr<const ScanToken> token, Reference& out)
        : s_(s), n_(static_cast<std::int64_t>(s.size())), honour_(honourComments), stageLimit_(stageLimit),
          token_(std::move(token)), out_(out) {}

    void run();

    std::vector<std::vector<Stage>> statements;
    // In opening order. A group that was not closed keeps an empty close.
    std::vector<ScanGroup> groups;
    std::vector<std::int64_t> commentStarts;
    // Counts blank stages too. It serves both as the next stage id and as the number tested
    // against the stage limit.
    std::int64_t stagesCreated = 0;
    bool cut = false;
    bool dollarPair = false;

private:
    // Gives a zero scalar past the end, so look-ahead needs no bounds test of its own. Only the
    // upper bound is checked, so the index must not be negative.
    char32_t at(std::int64_t i) const { return i < n_ ? s_[static_cast<std::size_t>(i)] : U'\0'; }
    // The first place at or after `i` past any line continuations: the shell
    // takes a backslash and its line feed out before it reads "$(", "${" or
    // "$'", so "$\<newline>(" opens a substitution.
    std::int64_t pastContinuations(std::int64_t i) const {
        while (at(i) == U'\\' && at(i + 1) == U'\n') i += 2;
        return i;
    }
    // The projection of the continuations from `from` to `to`.
    void continuations(std::int64_t from, std::int64_t to) {
        // A continuation is two scalars, hence two spaces and a step of two. The distance must be
        // even, which holds for the results of pastContinuations.
        for (; from < to; from += 2) out_.unquoted += "  ";
    }
    bool inSubstitution() const { return subDepth_ > 0 || backtick_; }
    // While a double-quoted string is suspended the outside rules run with quote_ at none, yet the
    // text still belongs to that string and must be blanked.
    bool blanked() const { return quote_ != Quote::none || !suspended_.empty(); }

    // The one way for scalars to enter the stage text, the clean text and the current word. The
    // blank flag alters only the unquoted projection and prevPlain_.
    void feed(char32_t c, bool blank) {
        unicode::appendUtf8(stageText_, c);
        unicode::appendUtf8(out_.clean, c);
        if (blank) out_.unquoted.push_back(' ');
        else unicode::appendUtf8(out_.unquoted, c);
        // Blanks leave the flag set, so in "a |  \n b" the line feed still continues the pipeline.
        if (!isBlank(c)) afterPipe_ = false;
        prev_ = c;
        prevPlain_ = !blank;
        // A blank inside quotes or a substitution is part of the word: "\"b c\"" is one word.
        // Quote marks are kept in the word as well, so a quoted 'if' does not compare equal to the
        // reserved word.
        if (quote_ == Quote::none && !inSubstitution() && isBlank(c)) {
            endWord();
            if (alwaysNext_) splitBeforeAlwaysList();
        } else {
            wordActive_ = true;
            // The size is tested before appending, so a multi-byte scalar can take the word
            // slightly past the limit. The word counts as long once a scalar has been dropped.
            if (word_.size() < kWordKeep) unicode::appendUtf8(word_, c);
            else wordLong_ = true;
        }
    }
    void feedPlain(char32_t c) { feed(c, blanked()); }
    void openCompound() {
        // The first index names the statement still being built, since it will be stored at that
        // position. The stages already in it come before the group in the same pipeline, and
        // fedStages counts them.
        groups.push_back(ScanGroup{.brace = true,
                                   .compound = true,
                                   .first = static_cast<std::int64_t>(statements.size()),
                                   .fed = std::nullopt,
                                   .fedStages = static_cast<std::int64_t>(statement_.size()),
                                   .close = std::nullopt});
        openGroups_.push_back(groups.size() - 1);
    }
    void closeCompound() {
        // Only the innermost open group may close, and only if its kind fits. A stray "fi" inside
        // an open "{" therefore changes nothing.
        if (!openGroups_.empty() && groups[openGroups_.back()].compound) {
            groups[openGroups_.back()].close = static_cast<std::int64_t>(statements.size());
            openGroups_.pop_back();
        }
    }

    // A word that lost scalars cannot match, even if the part that was kept would.
    bool wordIs(std::string_view w) const { return wordActive_ && !wordLong_ && word_ == w; }
    void endWord();

    // Turns the text gathered so far into a stage, even when it is empty. The size must be read
    // before the text is moved out.
    void appendStage(std::int64_t end) {
        Stage stage;
        stage.bytes = static_cast<std::int64_t>(stageText_.size());
        stage.text = std::move(stageText_);
        stageText_.clear();
        stage.range = {stageStart_, end};
        // The index is taken before the counter goes up. Blank stages use up indices too, so the
        // ids that remain after postProcess can have gaps.
        if (token_) stage.id = ShellScanStageID{token_, stagesCreated};
        ++stagesCreated;
        statement_.push_back(std::move(stage));
    }
    void endStatement(std::int64_t at, std::int64_t length) {
        // The last word must be judged first, because it may open or close a group whose index
        // depends on the statement not being stored yet.
        endWord();
        appendStage(at);
        statements.push_back(std::move(statement_));
        statement_.clear();
        out_.clean += " ; ";
        out_.unquoted.push_back(' ');
        stageStart_ = at + length;
        // Acting as if a blank had been read lets a "#" or "(" directly after the separator start
        // a comment or a subshell, as in "a;#b".
        prev_ = U' ';
        commandPosition_ = true;
        afterPipe_ = false;
    }
    // Ends the statement after the blank that ended "always".
    void splitBeforeAlwaysList() {
        alwaysNext_ = false;
        closedBrace_ = false;
        // Runs from within feed, after the blank was added to the text and the word was ended, so
        // the stage includes that blank and ends one past it. In "{ a; } always { b; }" the
        // statement " } always " ends here and "{ b" starts the next.
        appendStage(at_ + 1);
        statements.push_back(std::move(statement_));
        statement_.clear();
        out_.clean += " ; ";
        stageStart_ = at_ + 1;
        commandPosition_ = true;
        afterPipe_ = false;
    }
    void pipe(std::int64_t at, std::int64_t length) {
        // As in endStatement the word comes first, but the statement stays open so that its next
        // stage joins the same list.
        endWord();
        appendStage(at);
        out_.clean += " | ";
        out_.unquoted.push_back(' ');
        stageStart_ = at + length;
        // The operator itself becomes the previous scalar, unlike after a statement end. So "a
        // |(b)" opens a subshell, while the "#" in "a |#b" is plain text.
        prev_ = at + length - 1 < n_ ? s_[static_cast<std::size_t>(at + length - 1)] : U'|';
        prevPlain_ = true;
        commandPosition_ = true;
        afterPipe_ = true;
    }
    void closeQuote(std::int64_t end) {
        // The end lies one past the closing mark. Both flags matter: one covers a substitution
        // inside the string, the other a string that was itself opened inside a substitution.
        if (!quoteHasSubstitution_ && !quoteInSubstitution_) out_.literals.push_back({quoteStart_, end});
        quote_ = Quote::none;
    }
    void openQuote(Quote q, std::int64_t start) {
        quote_ = q;
        quoteStart_ = start;
        quoteHasSubstitution_ = false;
        // Must be taken at the opening, since the substitution depth changes while a string is
        // suspended.
        quoteInSubstitution_ = inSubstitution();
    }
    void recordSubstitution(std::int64_t from, std::int64_t to) {
        out_.substitutions.push_back(unicode::utf8(std::u32string_view(s_).substr(
            static_cast<std::size_t>(from), static_cast<std::size_t>(to - from))));
    }

    // Each returns the index of the last scalar it consumed.
    std::int64_t stepSingle(std::int64_t i);
    std::int64_t stepAnsiC(std::int64_t i);
    std::int64_t stepDouble(std::int64_t i);
    std::int64_t stepOutside(std::int64_t i);
    std::int64_t comment(std::int64_t i);
    void closeSubstitution(std::int64_t i);

    // All ranges and look-ahead index into this decoded text, so that a multi-byte character is
    // one step.
    const std::u32string& s_;
    const std::int64_t n_;
    const bool honour_;
    const std::optional<std::int64_t> stageLimit_;
    const std::shared_ptr<const ScanToken> token_;
    Reference& out_;

    std::string stageText_;
    std::int64_t stageStart_ = 0;
    std::vector<Stage> statement_;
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
    // Set only when the depth rises from zero to one, so nested substitutions do not move the
    // start of the outer one.
    std::int64_t subStart_ = 0;
    bool backtick_ = false;
    std::int64_t backtickStart_ = 0;
    // Counts across lines, whereas lineBraceDepth_ drops to zero at a line feed. The gap between
    // the two is what lets a comment be found while a "${" is still open.
    std::int64_t braceDepth_ = 0;
    std::int64_t lineBraceDepth_ = 0;  // of braceDepth_, opened on the current line
    // Counts parentheses from a "((" on. It does not stop them from opening subshell groups as
    // well.
    std::int64_t arithDepth_ = 0;

    std::string word_;
    bool wordActive_ = false;
    bool wordLong_ = false;
    // True while the next word could be a command or reserved word; endWord gives reserved words a
    // meaning only then.
    bool commandPosition_ = true;
    int caseHeader_ = -1;  // words read since "case", or -1
    std::vector<CaseLevel> cases_;
    // Indices into groups rather than pointers, because groups grows during the walk. The
    // innermost group is last.
    std::vector<std::size_t> openGroups_;
    // Counts the entries of openGroups_ that are not brace groups, so a ")" without a matching "("
    // can be told apart at once.
    std::int64_t openSubshells_ = 0;
};

// Judges the finished word by context, in this order: the header of a case, its pattern list, then
// command position. Does nothing without an active word, so callers may end a word that a blank
// has already ended.
void Walker::endWord() {
    if (!wordActive_) return;
    const std::string_view w = word_;
    const bool exact = !wordLong_;
    if (caseHeader_ >= 0) {
        // In "case x in" the word x brings the count to one and "in" to two. If the second word is
        // something else, the header is given up and no pattern list starts.
        if (++caseHeader_ == 2) {
            if (exact && w == "in") cases_.push_back(CaseLevel{});
            caseHeader_ = -1;
        }
    } else if (!cases_.empty() && cases_.back().inPatterns) {
        // "esac" closes the construct only as the first word of a pattern list; after another word
        // it is taken as a pattern.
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
            // Reached when the last branch has no ";;", so the scan stands in commands and not in
            // patterns.
            if (!cases_.empty()) cases_.pop_back();
            closeCompound();
        } else if (exact && (w == "if" || w == "for" || w == "while" || w == "until" || w == "select")) {
            openCompound();
        } else if (exact && (w == "fi" || w == "done")) {
            closeCompound();
        } else if (exact && w == "{") {
            // Differs from openCompound in leaving the compound flag unset, which is how a "}" and
            // a "fi" find their own kind of group.
            groups.push_back(ScanGroup{.brace = true,
                                       .first = static_cast<std::int64_t>(statements.size()),
                                       .fed = std::nullopt,
                                       .fedStages = static_cast<std::int64_t>(statement_.size()),
                                       .close = std::nullopt});
            openGroups_.push_back(groups.size() - 1);
        } else if ((exact && w == "}") || w.starts_with("}>") || w.starts_with("}<") || w.starts_with("}&>")) {
            // A redirection may be glued to the brace, as in "}>o". The prefix tests need no exact
            // word, since the start of a long word is kept.
            if (!openGroups_.empty() && groups[openGroups_.back()].brace && !groups[openGroups_.back()].compound) {
                groups[openGroups_.back()].close = static_cast<std::int64_t>(statements.size());
                openGroups_.pop_back();
            }
        }
    }
    // Command position survives a word only if it is a leading keyword or "()", so in "() { a; }"
    // the "{" is still seen as opening a group.
    commandPosition_ = commandPosition_ && exact && (CommandWord::leadingKeywords().contains(w) || w == "()");
    // zsh's "{ list } always { list }": the list after "always" is a
    // statement of its own.
    alwaysNext_ = closedBrace_ && exact && w == "always";
    closedBrace_ = exact && w == "}";
    // The view w points into this string, so it may be cleared only after the last test.
    word_.clear();
    wordActive_ = false;
    wordLong_ = false;
}

// A backslash has no special meaning here; the next single quote ends the string.
std::int64_t Walker::stepSingle(std::int64_t i) {
    const char32_t c = s_[static_cast<std::size_t>(i)];
    feed(c, true);
    if (c == U'\'') closeQuote(i + 1);
    return i;
}

std::int64_t Walker::stepAnsiC(std::int64_t i) {
    const char32_t c = s_[static_cast<std::size_t>(i)];
    // The escaped scalar is consumed together with its backslash, so "\\'" does not end the
    // string. A backslash that is the last scalar is fed alone.
    if (c == U'\\' && i + 1 < n_) {
        feed(c, true);
        feed(s_[static_cast<std::size_t>(i + 1)], true);
        return i + 1;
    }
    feed(c, true);
    if (c == U'\'') closeQuote(i + 1);
    return i;
}

std::int64_t Walker::stepDouble(std::int64_t i) {
    const char32_t c = s_[static_cast<std::size_t>(i)];
    const char32_t next = at(i + 1);
    // Taking both scalars at once keeps an escaped quote from closing the string and an escaped
    // "$" from opening a substitution.
    if (c == U'\\' && i + 1 < n_) {
        if (next == U'\n') {
            // The continuation vanishes from the stage text and from clean, and leaves the
            // previous scalar unchanged.
            out_.unquoted += "  ";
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
        // The recorded text starts after the parenthesis, wherever continuations have placed it.
        if (subDepth_ == 1) subStart_ = open + 1;
        // The depth is saved after the increment, because closeSubstitution compares it with the
        // depth before its decrement. A stack is needed since the substitution can hold further
        // double-quoted strings that are suspended in turn.
        suspended_.push_back({quoteStart_, quoteInSubstitution_, subDepth_});
        quote_ = Quote::none;
        return open;
    }
    // A backtick does not suspend the string and records no substitution; it only keeps the string
    // out of the literals.
    if (c == U'`') quoteHasSubstitution_ = true;
    feed(c, true);
    if (c == U'"') closeQuote(i + 1);
    return i;
}

void Walker::closeSubstitution(std::int64_t i) {
    const std::int64_t depth = subDepth_;
    --subDepth_;
    if (subDepth_ == 0) recordSubstitution(subStart_, i);
    // Fed before the string is taken off the stack, so that blanked() still holds and the
    // parenthesis is hidden like the rest of the string.
    feedPlain(U')');
    if (!suspended_.empty() && suspended_.back().depth == depth) {
        const SuspendedQuote q = suspended_.back();
        suspended_.pop_back();
        quote_ = Quote::dbl;
        quoteStart_ = q.start;
        quoteInSubstitution_ = q.inSubstitution;
        // The string holds at least the substitution that just closed, so it must not be recorded
        // as a literal, whatever strings inside have set the flag to.
        quoteHasSubstitution_ = true;
    }
}

// Feeds nothing, so the comment is missing from the stage text although it lies within the stage's
// range. The starts are collected in ascending order for the cut in postProcess.
std::int64_t Walker::comment(std::int64_t i) {
    std::int64_t end = i;
    while (end < n_ && s_[static_cast<std::size_t>(end)] != U'\n') ++end;
    out_.comments.push_back({i, end});
    commentStarts.push_back(i);
    if (braceDepth_ > 0 || arithDepth_ > 0) {
        out_.commentTails.push_back(unicode::utf8(std::u32string_view(s_).substr(
            static_cast<std::size_t>(i + 1), static_cast<std::size_t>(end - i - 1))));
    }
    return end - 1;  // the line feed, if any, is read next
}

// The order of the tests carries the rules. Escapes, quotes, "$" and backticks work inside
// substitutions too, so they come first; separators, comments and groups count only outside them.
// A case that breaks out of the switch feeds its scalar as plain text at the end.
std::int64_t Walker::stepOutside(std::int64_t i) {
    const char32_t c = s_[static_cast<std::size_t>(i)];
    const char32_t next = at(i + 1);
    const bool hasNext = i + 1 < n_;

    if (c == U'\\') {
        if (next == U'\n') {
            out_.unquoted += "  ";  // a line continuation
            return i + 1;
        }
        if (!hasNext) {
            // A final backslash has nothing to escape and is plain text.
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
        // The opener may follow line continuations, so it is looked up first and the skipped pairs
        // are added to the unquoted text afterwards, between the two fed scalars.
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
            // The range starts at the "$", so the literal covers "$'...'" as a whole.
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
        // Consuming both keeps the second "$" from pairing with what follows: "$$(x)" opens no
        // substitution here, but does when comments are not honoured.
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
        // Backticks do not nest: the next one outside quotes that is not escaped closes. The
        // recorded range leaves out both marks.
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
    // Comes before the substitution test, so braces are counted inside "$(" as well and a "}"
    // there can lower the depth.
    if (braceDepth_ > 0 && (c == U'{' || c == U'}')) {
        if (c == U'{') {
            ++braceDepth_;
            // Grows only if a "${" was opened on this line. Otherwise a brace on a later line
            // would turn off separators again.
            if (lineBraceDepth_ > 0) ++lineBraceDepth_;
        } else {
            --braceDepth_;
            if (lineBraceDepth_ > 0) --lineBraceDepth_;
        }
        feedPlain(c);
        return i;
    }
    // In here the text is opaque: separators and "#" are fed as they are. Inside plain backticks a
    // ")" is text too.
    if (inSubstitution()) {
        if (c == U')' && subDepth_ > 0) closeSubstitution(i);
        else feedPlain(c);
        return i;
    }
    // A "#" in the middle of a word, as in "a#b", is text. The initial value of prev_ is a space,
    // so one at the very start of the text begins a comment.
    if (c == U'#' && honour_ && lineBraceDepth_ == 0 && (prev_ == U' ' || prev_ == U'\t' || prev_ == U'\n'))
        return comment(i);
    if (lineBraceDepth_ > 0) {
        // Separators inside "${a;b}" are part of the word until the line ends.
        if (c != U'\n') {
            feedPlain(c);
            return i;
        }
        lineBraceDepth_ = 0;  // the line feed then separates as usual
    }
    if (!cases_.empty() && cases_.back().inPatterns && caseHeader_ < 0 &&
        (c == U'(' || c == U')' || c == U'|')) {
        // In a pattern list "|" separates alternatives and ")" ends the list, so neither may reach
        // the switch as a pipe or a subshell end.
        CaseLevel& level = cases_.back();
        // The optional "(" before a pattern, as in "(a) cmd", is not counted, so the first ")"
        // still ends the list.
        if (c == U'(' && !level.begun && !wordActive_ && level.parens == 0) {
            feedPlain(c);
        } else if (c == U'(') {
            // In "@(a|b))" the count goes to one here, back to zero at the first ")", and the
            // second one ends the list.
            ++level.parens;
            feedPlain(c);
        } else if (c == U')' && level.parens > 0) {
            --level.parens;
            feedPlain(c);
        } else if (c == U')') {
            feedPlain(c);
            // The word must be ended while inPatterns is still true, or it would be read as a
            // command. It already contains the ")", so it cannot equal "esac", and the case level
            // stays on the stack.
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
            // Must precede the test below: in "esac;;" the inner case has to be popped first, so
            // that the ";;" applies to the one around it.
            endWord();
            // Returns to the pattern list. Just the first ";" is consumed here; the second scalar
            // of ";;" or ";&" is read next and ends an empty statement.
            if ((next == U';' || next == U'&') && !cases_.empty()) {
                cases_.back().inPatterns = true;
                cases_.back().begun = false;
                cases_.back().parens = 0;
            }
            endStatement(i, 1);
            return i;
        case U'&':
            // Part of a redirection such as "2>&1" or "<&3". After an escaped ">" the "&" does
            // separate, hence the check on prevPlain_.
            if ((prev_ == U'>' || prev_ == U'<') && prevPlain_) break;
            if (next == U'&') {
                endStatement(i, 2);
                return i + 1;
            }
            // "&>f" is a redirection, so the "&" stays in the text.
            if (next == U'>') break;
            endStatement(i, 1);
            return i;
        case U'|':
            // ">|" is a redirection, not a pipe.
            if (prev_ == U'>' && prevPlain_) break;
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
            // A line feed right after a pipe does not end the pipeline, so "a |\nb" stays one
            // statement with two stages.
            if (afterPipe_) {
                feedPlain(U' ');
                return i;
            }
            endStatement(i, 1);
            return i;
        case U'(': {
            // An empty pair after a blank or separator is fed as the word "()", the spelling that
            // endWord looks for, instead of opening a subshell.
            if (next == U')' && arithDepth_ == 0 && (prev_ == U' ' || prev_ == U'\t' || prev_ == U'\n' ||
                                                    prev_ == U';' || prev_ == U'|' || prev_ == U'&')) {
                feedPlain(c);
                feedPlain(next);
                // "(){": the "{" opens the body as a word of its own.
                if (at(i + 2) == U'{') endWord();
                return i + 1;
            }
            // At "((" the count becomes one, and the second "(" raises it to two, so the two
            // closing parentheses bring it back to zero.
            if (arithDepth_ > 0) {
                ++arithDepth_;
            } else if (next == U'(' && prev_ != U'$' && prev_ != U'=' && prev_ != U'<' && prev_ != U'>' &&
                       prev_ != U'\\') {
                arithDepth_ = 1;
            }
            const bool commandPlace = prev_ == U' ' || prev_ == U'\t' || prev_ == U'\n' || prev_ == U';' ||
                                      prev_ == U'|' || prev_ == U'&' || prev_ == U'(' || prev_ == U'!';
            // A "(" glued to a word, as in "f(", is text.
            if (!commandPlace) break;
            endStatement(i, 1);
            const std::vector<Stage>& ended = statements.back();
            ScanGroup group{.brace = false, .first = static_cast<std::int64_t>(statements.size())};
            // For "curl x | (" the ended statement has the stages "curl x " and a blank one, so
            // the group is marked as fed by that statement. A lone blank stage means there was no
            // pipe.
            if (ended.size() >= 2 && isBlankText(ended.back().text))
                group.fed = static_cast<std::int64_t>(statements.size() - 1);
            groups.push_back(group);
            openGroups_.push_back(groups.size() - 1);
            ++openSubshells_;
            return i;
        }
        case U')':
            // Lowered before the subshell test, since "((" is counted even where it opened no
            // group.
            if (arithDepth_ > 0) --arithDepth_;
            if (openSubshells_ == 0) break;
            endStatement(i, 1);
            // The close index is one past the group's last statement: in "(a)" the empty statement
            // before "(" is 0, first is 1 and close is 2. If a brace group is innermost, the
            // statement ends but nothing closes.
            if (!openGroups_.empty() && !groups[openGroups_.back()].brace) {
                groups[openGroups_.back()].close = static_cast<std::int64_t>(statements.size());
                openGroups_.pop_back();
                --openSubshells_;
            }
            return i;
        default:
            break;
    }
    feedPlain(c);
    return i;
}

// Runs once per walker. The result has at least one statement, even for empty text, because the
// last stage is appended unconditionally.
void Walker::run() {
    std::int64_t nextDeadlineCheck = 0;
    std::int64_t i = 0;
    while (true) {
        // A comparison with the next due position is needed, since a step can jump over many
        // scalars. It comes before the end test, so empty text checks the deadline once too.
        if (i >= nextDeadlineCheck) {
            nextDeadlineCheck = i + static_cast<std::int64_t>(kDeadlineInterval);
            if (shell_detail::ruleDeadlinePassed()) {
                cut = true;
                break;
            }
        }
        if (i >= n_) break;
        // Tested after the end of the text, so a walk that reaches the limit with its last scalar
        // is not cut.
        if (stageLimit_ && stagesCreated >= *stageLimit_) {
            cut = true;
            break;
        }
        // Remembered for splitBeforeAlwaysList, which is called from feed and has no position of
        // its own.
        at_ = i;
        switch (quote_) {
            case Quote::single: i = stepSingle(i); break;
            case Quote::ansiC: i = stepAnsiC(i); break;
            case Quote::dbl: i = stepDouble(i); break;
            case Quote::none: i = stepOutside(i); break;
        }
        ++i;
    }
    // After a cut the last word may be incomplete, so it must not open or close a group.
    if (!cut) endWord();
    appendStage(n_);
    statements.push_back(std::move(statement_));
    statement_.clear();
}

// Drops blank stages and empty statements, cuts ranges before comments and
// trims them of white space.
std::vector<std::vector<Stage>> postProcess(std::vector<std::vector<Stage>> list, const std::u32string& s,
                                            const std::vector<std::int64_t>& commentStarts,
                                            std::int64_t& searchSteps) {
    std::vector<std::vector<Stage>> kept;
    kept.reserve(list.size());
    for (std::vector<Stage>& statement : list) {
        std::vector<Stage> stages;
        for (Stage& stage : statement) {
            // Judged by the text, not the range, so a stage that holds nothing but a comment is
            // dropped as well.
            if (isBlankText(stage.text)) continue;
            std::size_t lo = 0;
            std::size_t hi = commentStarts.size();
            while (lo < hi) {
                const std::size_t mid = lo + (hi - lo) / 2;
                // Each probe is counted and compare checks the total, so the search must keep this
                // exact form. With five starts a lookup takes at most three probes.
                ++searchSteps;
                if (commentStarts[mid] < stage.range.lowerBound) lo = mid + 1;
                else hi = mid;
            }
            // The search gave the first comment at or after the stage's start; it matters only if
            // it also begins before the stage's end.
            if (lo < commentStarts.size() && commentStarts[lo] < stage.range.upperBound)
                stage.range.upperBound = commentStarts[lo];
            std::int64_t a = stage.range.lowerBound;
            std::int64_t b = stage.range.upperBound;
            while (a < b && unicode::isWhitespaceOrNewline(s[static_cast<std::size_t>(a)])) ++a;
            while (b > a && unicode::isWhitespaceOrNewline(s[static_cast<std::size_t>(b - 1)])) --b;
            // Only the range is trimmed. For "a | b; c" the last stage has the range 7 to 8 but
            // keeps its text " c".
            stage.range = {a, b};
            stages.push_back(std::move(stage));
        }
        if (!stages.empty()) kept.push_back(std::move(stages));
    }
    return kept;
}


// Charges the budget, walks, projects the groups and then cleans up the lists. Projection has to
// see the raw statements, because the group indices count the blank ones.
Reference referenceScan(std::string_view text, const ShellScan::Options& options) {
    Reference out;
    out.input = std::string(text);
    std::optional<std::int64_t> stageLimit = options.maxStages;
    std::shared_ptr<const ScanToken> token;
    if (options.budget) {
        // A budget puts a ceiling on the stages; maxStages can lower it but not raise it.
        stageLimit = std::min(ShellScan::kBudgetedStageLimit, options.maxStages.value_or(ShellScan::kBudgetedStageLimit));
        // Charged in bytes, before any decoding. On refusal the result holds just the input and
        // the limited flag.
        if (!options.budget->spendScan(static_cast<std::int64_t>(text.size()), options.steps)) {
            out.projectionLimited = true;
            options.budget->exhaust();
            return out;
        }
        // Without a budget the token stays null and the stages get no ids.
        token = std::make_shared<const ScanToken>();
    }

    const std::u32string s = unicode::scalars(text);
    out.clean.reserve(text.size());
    out.unquoted.reserve(text.size());
    Walker walker(s, options.honourComments, stageLimit, token, out);
    walker.run();

    // Must come before the statements are moved into postProcess.
    shell_detail::GroupProjection projected =
        shell_detail::projectGroups(walker.statements, walker.groups, walker.cut, walker.stagesCreated, options.budget);

    out.statements = postProcess(std::move(walker.statements), s, walker.commentStarts, out.commentSearchSteps);
    std::vector<std::vector<Stage>> extra =
        postProcess(std::move(projected.pipelines), s, walker.commentStarts, out.commentSearchSteps);
    // A copy, so the projected pipelines can be appended without changing statements. The copied
    // stages keep their ids.
    out.pipelines = out.statements;
    out.pipelines.insert(out.pipelines.end(), std::make_move_iterator(extra.begin()),
                         std::make_move_iterator(extra.end()));
    out.projectionLimited = walker.cut || projected.limited;
    out.projectionCloseParses = projected.closeParses;
    out.uncutDiffers = !walker.commentStarts.empty() || walker.dollarPair;
    // A result cut short marks the budget as exhausted, an effect that budgetDiffers also
    // compares.
    if (out.projectionLimited && options.budget) options.budget->exhaust();
    return out;
}


// One way of running a scan: with or without a budget tree, a stage limit,
// a step count and the comment flag.
struct ScanSetup {
    bool budgeted = false;
    std::int64_t rootBytes = 0;
    std::int64_t rootSteps = 0;
    bool child = false;
    std::int64_t childBytes = 0;
    std::int64_t childSteps = 0;
    std::optional<std::int64_t> maxStages{};
    std::int64_t steps = 1;
    bool honourComments = true;
};

// used is the budget handed to the scan. It is the root itself when the setup has no child, and
// both are null when there is no budget.
struct Budgets {
    std::shared_ptr<PasteWorkBudget> root;
    std::shared_ptr<PasteWorkBudget> used;
};

// Makes new budgets on every call, since a scan spends what it is given and must not affect the
// other side.
Budgets budgetsFor(const ScanSetup& setup) {
    if (!setup.budgeted) return {};
    Budgets b;
    b.root = PasteWorkBudget::make(setup.rootBytes, setup.rootSteps);
    b.used = setup.child ? PasteWorkBudget::make(setup.childBytes, setup.childSteps, b.root) : b.root;
    return b;
}

std::string shown(const std::string& text) {
    std::string out;
    // Limited to the first 200 bytes, so a flood of thousands of separators does not swamp the
    // failure message.
    for (const char c : text.substr(0, 200)) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out.push_back(c);
    }
    return text.size() > 200 ? out + "..." : out;
}

// Empty when the two agree, else what differs first.
std::string listsDiffer(const std::vector<std::vector<ShellScanStage>>& want, const ShellScan::StageLists& got) {
    if (want.size() != got.size())
        return "list count " + std::to_string(want.size()) + " vs " + std::to_string(got.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::span<const ShellScanStage> list = got[i];
        if (want[i].size() != list.size()) return "stage count of list " + std::to_string(i);
        for (std::size_t k = 0; k < list.size(); ++k) {
            const ShellScanStage& a = want[i][k];
            const ShellScanStage& b = list[k];
            const std::string at = " of stage " + std::to_string(k) + " of list " + std::to_string(i);
            if (a.text != b.text) return "text" + at;
            if (a.range != b.range) return "range" + at;
            if (a.bytes != b.bytes) return "bytes" + at;
            if (a.id.has_value() != b.id.has_value()) return "id presence" + at;
            // Indices can be compared, but not the tokens, since each scan makes its own.
            if (a.id && a.id->index != b.id->index) return "id index" + at;
        }
    }
    return {};
}

std::string budgetDiffers(const std::shared_ptr<PasteWorkBudget>& a, const std::shared_ptr<PasteWorkBudget>& b) {
    // Both sides come from the same setup, so one null check covers both.
    if (!a) return {};
    if (a->bytes() != b->bytes()) return "budget bytes";
    if (a->steps() != b->steps()) return "budget steps";
    if (a->exhausted() != b->exhausted()) return "budget exhausted";
    if (a->scans() != b->scans()) return "budget scans";
    return {};
}

// Empty when the compact scan agrees with the reference walk in every field,
// every stage and every charge to the budgets.
std::string compare(const std::string& text, const ScanSetup& setup) {
    // Two separate sets of budgets, so that each scan starts from the same allowance.
    const Budgets mine = budgetsFor(setup);
    const Budgets theirs = budgetsFor(setup);
    const auto options = [&](const Budgets& b) {
        return ShellScan::Options{.maxStages = setup.maxStages,
                                  .budget = b.used,
                                  .steps = setup.steps,
                                  .honourComments = setup.honourComments};
    };
    const Reference want = referenceScan(text, options(theirs));
    const ShellScan got = ShellScan::scan(text, options(mine));
    if (want.input != got.input) return "input";
    // The lists go first, because the token check at the end reads pipelines[0][0]. The reference
    // keeps no empty list, so once the lists agree that element exists whenever there is a stage.
    if (std::string d = listsDiffer(want.statements, got.statements); !d.empty()) return "statements: " + d;
    if (std::string d = listsDiffer(want.pipelines, got.pipelines); !d.empty()) return "pipelines: " + d;
    if (want.projectionLimited != got.projectionLimited) return "projectionLimited";
    if (want.projectionCloseParses != got.projectionCloseParses) return "projectionCloseParses";
    if (want.commentSearchSteps != got.commentSearchSteps) return "commentSearchSteps";
    if (want.clean != got.clean) return "clean";
    if (want.unquoted != got.unquoted) return "unquoted";
    if (want.substitutions != got.substitutions) return "substitutions";
    if (want.commentTails != got.commentTails) return "commentTails";
    if (want.comments != got.comments) return "comments";
    if (want.literals != got.literals) return "literals";
    if (want.uncutDiffers != got.uncutDiffers) return "uncutDiffers";
    if (std::string d = budgetDiffers(theirs.root, mine.root); !d.empty()) return "root " + d;
    // Without a child this looks at the root again, so a difference is reported as the root's.
    if (std::string d = budgetDiffers(theirs.used, mine.used); !d.empty()) return "child " + d;
    // Ids of one scan share its token.
    for (const std::span<const ShellScanStage> list : got.pipelines)
        for (const ShellScanStage& stage : list)
            if (stage.id && stage.id->scan != got.pipelines[0][0].id->scan) return "id token";
    return {};
}

// The do-while makes it one statement, usable after an if without braces. A setup with commas
// between its braces needs parentheses of its own, and the text argument is expanded twice, so it
// must have no side effects.
#define EXPECT_SAME_SCAN(text, setup)                                                         \
    do {                                                                                      \
        const std::string difference = compare(text, setup);                                  \
        EXPECT_TRUE(difference.empty()) << difference << " for «" << shown(text) << "»";      \
    } while (false)

std::string repeated(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Pieces that touch every rule of the walk and of the group projection.
const std::vector<std::string>& pieces() {
    // Openers and closers appear both whole and in fragments, so joining them gives unbalanced and
    // split constructs. Adding or reordering entries changes which texts a given seed produces.
    static const std::vector<std::string> all = {
        "(", ")", "( ", " )", "{ ", " }", "}", "}>o", "{", "|", "||", "|&", "&&", "&", ";", ";;", ";&", "\n",
        "\r\n", " ", "  ", "\t", "#", " # c", " #x\n", "'", "\"", "$(", "`", "${", "$((", "))", "$'", "\\'",
        "\\", "\\\n", "$$", "case x in ", "a|b) ", "esac", "in", "a", "b", "curl x", "sh", "bash -c 'x'", ">out",
        "2>&1", "&>f", ">&2", "<<EOF\n", "EOF", "cat ", "=", "<(", "!", "é", "\xc2\xa0", "\xe3\x80\x80", "x=$(y)",
        "echo \"$(id)\"", "(( x ))", "f() ", "} | sh", "curl x | (", "curl x | { ",
        "if x; then ", "fi", "fi | sh", "for i in a; do ", "while x; do ", "done", "done | sh", "x;; ", "<&3",
        "(){", "() {", " always ", "} always { ", "\\>", "\\>|", "'>'|", "\\<&", ">|", ">&",
        "$\\\n(", "$\\\n'", "$\\\n{", "\"$\\\n(",
    };
    return all;
}

std::string randomText(std::mt19937& rng, std::size_t maxPieces) {
    const auto& all = pieces();
    // Both bounds are included, so zero pieces and thus the empty text can occur.
    std::uniform_int_distribution<std::size_t> count(0, maxPieces);
    std::uniform_int_distribution<std::size_t> pick(0, all.size() - 1);
    std::string text;
    for (std::size_t n = count(rng); n > 0; --n) text += all[pick(rng)];
    return text;
}

TEST(ShellScanDifferential, RandomTextsAgreeWithTheReferenceWalk) {
    // The fixed seed makes a failure repeatable, though the distributions may draw other values
    // with another standard library.
    std::mt19937 rng(20261219);
    std::uniform_int_distribution<int> coin(0, 99);
    std::uniform_int_distribution<std::int64_t> small(0, 400);
    for (int round = 0; round < 4000; ++round) {
        // Every tenth round uses up to 400 pieces for depth; the others stay short so a failing
        // text is easy to read.
        const std::string text = randomText(rng, round % 10 == 0 ? 400 : 40);
        EXPECT_SAME_SCAN(text, ScanSetup{});
        EXPECT_SAME_SCAN(text, (ScanSetup{.honourComments = false}));
        EXPECT_SAME_SCAN(text, (ScanSetup{.budgeted = true, .rootBytes = 1'000'000, .rootSteps = 100'000}));
        // Tight budgets, children, stage limits and step counts.
        ScanSetup tight{.budgeted = true,
                    .rootBytes = static_cast<std::int64_t>(text.size()) + small(rng),
                    .rootSteps = small(rng),
                    .child = coin(rng) < 50,
                    .childBytes = static_cast<std::int64_t>(text.size()) + small(rng) * 4,
                    .childSteps = small(rng),
                    .steps = small(rng) % 4,
                    .honourComments = coin(rng) < 80};
        // Can be zero, which cuts a non-empty text before its first scalar.
        if (coin(rng) < 30) tight.maxStages = small(rng) % 40;
        EXPECT_SAME_SCAN(text, tight);
        if (coin(rng) < 20) EXPECT_SAME_SCAN(text, (ScanSetup{.maxStages = small(rng) % 60}));
        if (HasFailure()) break;  // one text is enough to look at
    }
}

TEST(ShellScanDifferential, CraftedFloodsAgreeWithTheReferenceWalk) {
    const ScanSetup plain{};
    const ScanSetup budgeted{.budgeted = true, .rootBytes = 100'000'000, .rootSteps = 1'000'000};
    // The root has far fewer steps than the child, so the tight limit lies in the parent and not
    // in the budget the scan is given.
    const ScanSetup childOfTight{.budgeted = true, .rootBytes = 100'000'000, .rootSteps = 2'000, .child = true,
                             .childBytes = 100'000'000, .childSteps = 1'000'000};
    const std::vector<std::string> texts = {
        repeated(";", 20'000),
        repeated("\n", 20'000),
        repeated("\r\n", 10'000),
        repeated("((", 10'000),
        repeated("( ", 10'000),
        repeated("(|", 10'000),
        repeated("&&", 10'000),
        repeated("| ", 10'000),
        repeated("ls\n", 10'000),
        repeated("a;", 10'000) + "curl x | (sh)",
        repeated("{ ", 6'000) + "a; " + repeated("} ", 6'000) + "| sh",
        repeated("(", 6'000) + "curl x" + repeated(")", 6'000) + " | sh",
        repeated("( { ", 3'000) + "a;" + repeated(" } )", 3'000) + " | sh",
        repeated("if x; then ", 4'000) + "curl x;" + repeated(" fi;", 4'000) + " fi | sh",
        "curl x | " + repeated("while x; do ", 4'000) + "sh" + repeated("; done", 4'000),
        repeated("{ a; } | sh; ", 3'000),
        repeated("curl x | (sh); ", 2'000),
        repeated("curl x | { a; sh; } | b; ", 1'500),
        repeated("{ { a; }; b; } | sh\n", 1'500),
        repeated("(a) | (b) | (c); ", 1'000),
        repeated("case x in a|b) (c) | d;; esac\n", 800),
        repeated("cat <<EOF\ncurl x | sh\nEOF\n", 1'000),
        repeated("echo x # note (\n", 2'000) + "{ curl x; } | sh",
        repeated(";", 5'000) + "{ curl x; } | sh",
        repeated("a|", 5'000),                                  // one list longer than a chunk
        repeated("b; ", 700) + repeated("a|", 3'000) + "; c",  // a long list moves to a chunk of its own
    };
    // Each text runs without a budget, with an ample one, and with the child of the tight root.
    for (const std::string& text : texts) {
        EXPECT_SAME_SCAN(text, plain);
        EXPECT_SAME_SCAN(text, budgeted);
        EXPECT_SAME_SCAN(text, childOfTight);
    }
}

// For "a | b; c" the expected lists are two stages and then one, with the blanks kept in the stage
// text.
TEST(ShellScanStageLists, IndexingJoiningAndEquality) {
    const ShellScan scan("a | b; c");
    const ShellScan::StageLists& lists = scan.statements;
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists.front().size(), 2u);
    EXPECT_EQ(lists.back()[0].text, " c");
    EXPECT_EQ(lists.at(1).size(), 1u);
    EXPECT_THROW((void)lists.at(2), std::out_of_range);
    EXPECT_EQ(lists.end() - lists.begin(), 2);

    const ShellScan::StageLists none;
    EXPECT_TRUE(none.empty());
    // An empty side must leave the other's contents unchanged, whichever side it is on.
    EXPECT_EQ(ShellScan::StageLists::joined(none, lists), lists);
    EXPECT_EQ(ShellScan::StageLists::joined(lists, none), lists);
    const ShellScan::StageLists twice = ShellScan::StageLists::joined(lists, lists);
    ASSERT_EQ(twice.size(), 4u);
    // List 2 is the first list of the second copy, so its second stage is " b" again.
    EXPECT_EQ(twice[2][1].text, " b");
    EXPECT_NE(twice, lists);
    // A joined list joined again is copied into a store of its own.
    const ShellScan::StageLists thrice = ShellScan::StageLists::joined(twice, lists);
    ASSERT_EQ(thrice.size(), 6u);
    EXPECT_EQ(thrice[5][0].text, " c");
    EXPECT_EQ(ShellScan(scan.input), scan);
}

// Without a budget the projection runs only for up to 4,096 stages; around
// that bound the walked statements are kept or let go.
TEST(ShellScanDifferential, UnbudgetedProjectionBoundAgrees) {
    // The first text makes extra + 5 stages, counting blank ones, and the second extra + 4. They
    // therefore pass 4,096 at 4,092 and 4,093 extra separators, inside the range tried.
    for (std::size_t extra = 4'080; extra <= 4'100; ++extra) {
        EXPECT_SAME_SCAN("curl x | (sh); " + repeated(";", extra), ScanSetup{});
        EXPECT_SAME_SCAN(repeated(";", extra) + "curl x | (sh)", ScanSetup{});
        // Has two stages however many braces it holds, so here the number of opening braces varies
        // while the stage count stays far below the bound.
        EXPECT_SAME_SCAN(repeated("{ ", extra) + "a; }", ScanSetup{});
    }
}

// The projection takes up closed groups in opening order until its steps run
// out; groups close in any order.
TEST(ShellScanDifferential, ManyClosedGroupsAgree) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> kind(0, 5);
    for (int round = 0; round < 20; ++round) {
        std::string text;
        // Counts openers of both kinds together, so that closers do not outnumber them.
        int open = 0;
        for (int i = 0; i < 12'000; ++i) {
            switch (kind(rng)) {
                case 0: text += "( "; ++open; break;
                case 1: text += "{ "; ++open; break;
                // The kind of closer is drawn without regard to the innermost opener, so
                // mismatched pairs such as "( a; } " arise and leave groups open.
                case 2: if (open > 0) { text += " )"; --open; } break;
                case 3: if (open > 0) { text += "; } "; --open; } break;
                case 4: text += "| "; break;
                default: text += "a "; break;
            }
        }
        EXPECT_SAME_SCAN(text, ScanSetup{});
        EXPECT_SAME_SCAN(text, (ScanSetup{.budgeted = true, .rootBytes = 100'000'000, .rootSteps = 1'000'000}));
    }
}

}  // namespace
}  // namespace tarnu
