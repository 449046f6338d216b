/*
 * Checks the built-in rule book against fixed expectations and against the search engine that runs
 * it. One table pins the order, concept, risks and anchors of the rules; further tests compare the
 * selection of each scope with the main list and run single rules over short texts that should or
 * should not match. Another group searches the same texts with a rule's search hints and with the
 * hints removed, and expects equal outcomes, since hints may speed a search up but not alter it.
 * The last tests run whole scope selections and check which rule is reported and at what risk. The
 * rules come from the one shared list, so a test that needs a changed rule works on a copy.
 */
#include "rules/engine/rule_book.h"
#include "rules/engine/search_hints_check.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <unicode/unistr.h>

#include "rules/engine/rule_engine.h"

namespace tarnu {
namespace {

using enum RiskLevel;

// Looks a rule up by a linear walk and returns a reference into the shared list, so callers must
// not expect a private copy. An unknown id records a test failure but does not stop the test; the
// first rule is returned only because a reference has to refer to something, which means later
// messages may speak of the wrong rule.
const TextRule& ruleById(std::string_view id) {
    for (const TextRule& rule : RuleBook::all())
        if (rule.id == id) return rule;
    ADD_FAILURE() << "no rule " << id;
    return RuleBook::all().front();
}

// Reduces a selection to its ids in the same order, so that two selections can be compared, and
// printed on failure, as plain string lists.
std::vector<std::string> idsOf(const std::vector<TextRule>& rules) {
    std::vector<std::string> ids;
    for (const auto& r : rules) ids.push_back(r.id);
    return ids;
}

// One expected line of the book. An empty risk means that the rule does not apply in that scope at
// all, which is different from a low risk. Only the number of anchor groups is kept here, not
// their words.
struct BookRow {
    std::string_view id;
    RuleConcept concept_;
    std::optional<RiskLevel> script, paste, hook;
    std::size_t anchorGroups;
};

// Compares the book with the table position by position, so inserting, moving or removing a rule
// needs the same change in the rows.
TEST(RuleBookTest, OrderConceptsRisksAndAnchors) {
    // A default-constructed optional is empty, so this stands for "no risk in this scope" and
    // compares equal to an empty result of riskFor.
    const std::optional<RiskLevel> no;
    using C = RuleConcept;
    const BookRow rows[] = {
        {"fetch-pipe-shell", C::downloadAndRun, high, no, high, 2},
        {"fetch-pipe-interpreter", C::downloadAndRun, high, no, high, 2},
        {"osascript-fetch", C::downloadAndRun, high, no, high, 0},
        {"osascript-shell", C::downloadAndRun, high, no, high, 0},
        {"base64-decode", C::decodeHidden, high, no, high, 1},
        {"openssl-decrypt-shell", C::decodeHidden, high, no, high, 1},
        {"openssl-decrypt", C::decodeHidden, medium, no, high, 0},
        {"echo-pipe-shell", C::decodeHidden, medium, medium, high, 2},
        {"eval-expansion", C::decodeHidden, low, no, low, 0},
        {"xattr-quarantine", C::removeQuarantine, high, high, high, 0},
        {"spctl-disable", C::removeQuarantine, high, high, high, 0},
        {"osascript-inline", C::appleScript, low, no, high, 0},
        {"hidden-answer-dialog", C::passwordPrompt, high, high, high, 0},
        {"sudo-stdin", C::passwordPrompt, medium, medium, high, 2},
        {"keychain-read", C::keychainRead, no, medium, no, 0},
        {"keychain-dump", C::keychainRead, high, no, high, 0},
        {"keychain-store-copy", C::keychainRead, high, no, high, 0},
        {"keychain-store", C::keychainRead, medium, no, high, 0},
        {"keychain-password", C::keychainRead, medium, no, high, 0},
        {"launch-item", C::persistence, medium, medium, high, 0},
        {"chmod-exec", C::makeExecutable, low, no, high, 0},
        {"detach", C::background, low, no, high, 0},
        {"interpreter-inline", C::inlineCode, low, no, low, 0},
        {"hex-blob", C::obfuscated, medium, no, medium, 0},
        {"cron-item", C::persistence, medium, medium, high, 0},
        {"dscl-authonly", C::passwordCheck, no, high, no, 0},
        {"history-wipe", C::coversTracks, no, medium, no, 0},
        {"read-secret", C::passwordPrompt, no, medium, no, 0},
        {"kill-terminal", C::closesTerminal, no, medium, no, 0},
    };
    const auto& all = RuleBook::all();
    // The sizes must agree before the loop starts: it counts up to the size of the book and
    // indexes the rows with the same number, so a longer book would read past the end of the
    // table. ASSERT leaves the test here, where EXPECT would carry on.
    ASSERT_EQ(all.size(), std::size(rows));
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Adds the expected id to each failure inside the loop; without it, a mismatch of two
        // risks would not say which rule it belongs to.
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(all[i].id, rows[i].id);
        EXPECT_EQ(all[i].concept_, rows[i].concept_);
        EXPECT_EQ(all[i].riskFor(RuleScope::script), rows[i].script);
        EXPECT_EQ(all[i].riskFor(RuleScope::paste), rows[i].paste);
        EXPECT_EQ(all[i].riskFor(RuleScope::hook), rows[i].hook);
        EXPECT_EQ(all[i].anchors.size(), rows[i].anchorGroups);
    }
    // The table counts anchor groups but cannot notice a changed word, so three rules have theirs
    // spelled out. For example, fetch-pipe-shell has two groups, one per downloader, and each
    // group also holds the pipe sign.
    EXPECT_EQ(ruleById("fetch-pipe-shell").anchors, (TextRule::Anchors{{"curl", "|"}, {"wget", "|"}}));
    EXPECT_EQ(ruleById("base64-decode").anchors, (TextRule::Anchors{{"base64", "-d", "|"}}));
    EXPECT_EQ(ruleById("sudo-stdin").anchors, (TextRule::Anchors{{"sudo", "-S"}, {"administrator", "privileges"}}));
}

TEST(RuleBookTest, ScopeSelectionKeepsBookOrder) {
    // The paste list is written out in full, because it mixes rules shared with the other scopes
    // and rules that apply to pastes alone.
    EXPECT_EQ(idsOf(RuleBook::rules(RuleScope::paste)),
              (std::vector<std::string>{"echo-pipe-shell", "xattr-quarantine", "spctl-disable", "hidden-answer-dialog",
                                        "sudo-stdin", "keychain-read", "launch-item", "cron-item", "dscl-authonly",
                                        "history-wipe", "read-secret", "kill-terminal"}));
    // Script and hook are expected to select the same 24 rules, although the risk of a rule may
    // differ between them: osascript-inline is low in a script and high in a hook.
    const auto script = idsOf(RuleBook::rules(RuleScope::script));
    const auto hook = idsOf(RuleBook::rules(RuleScope::hook));
    EXPECT_EQ(script.size(), 24u);
    EXPECT_EQ(script, hook);
    // Collects the book without its paste-only rules. A rule with no paste risk goes in, and so
    // does one with both risks, such as echo-pipe-shell; keychain-read, with a paste risk and no
    // script risk, stays out. Five of the 29 rules drop out this way, which leaves 24. Equality
    // with the script selection therefore also shows that a rule without a paste risk has a script
    // risk.
    std::vector<std::string> others;
    for (const auto& r : RuleBook::all())
        if (!r.riskFor(RuleScope::paste) || r.riskFor(RuleScope::script)) others.push_back(r.id);
    EXPECT_EQ(script, others);
    // The selection shares the compiled patterns of the book.
    EXPECT_EQ(RuleBook::rules(RuleScope::paste).front().pattern.get(), ruleById("echo-pipe-shell").pattern.get());
}

TEST(RuleBookTest, EveryBuiltInPatternCompiles) {
    for (const TextRule& rule : RuleBook::all()) {
        // The pattern is dereferenced just below, so a null one has to end the test here.
        ASSERT_NE(rule.pattern, nullptr) << rule.id;
        // toUTF8String appends to its argument, so the string has to start empty for each rule;
        // one shared string would pile up the patterns of all earlier rules.
        std::string text;
        rule.pattern->pattern().toUTF8String(text);
        // Compares the whole flag value, not a single bit, so a rule compiled with an additional
        // flag fails as well.
        EXPECT_EQ(rule.pattern->flags(), static_cast<std::uint32_t>(UREGEX_CASE_INSENSITIVE)) << rule.id;
        // Compiles the pattern's own text once more, which turns a syntax problem into a readable
        // message: the result holds either a pattern or an error, and the error is read only when
        // there is no pattern.
        auto again = compileRegex(text, UREGEX_CASE_INSENSITIVE);
        EXPECT_TRUE(again.has_value()) << rule.id << ": " << (again ? "" : again.error());
    }
    // Each id with literal words must also have a compiled pattern. An id without such words, like
    // fetch-pipe-shell below, gives null, so callers have to test the pointer before using it.
    for (const auto& [id, words] : RuleLiterals::words()) EXPECT_NE(RuleLiterals::pattern(id), nullptr) << id;
    EXPECT_EQ(RuleLiterals::words().size(), 7u);
    EXPECT_EQ(RuleLiterals::pattern("fetch-pipe-shell"), nullptr);
    (void)raiseMessagePattern();
    // The fixed length catches edits that make this pattern text longer or shorter. It is compiled
    // with no flags, so it does not get the case-insensitive flag that the rules of the book
    // carry.
    EXPECT_EQ(raiseMessagePatternText().size(), 107u);
    EXPECT_EQ(raiseMessagePattern().flags(), 0u);
}

// The text is an owning string because some cases are joined from temporaries, such as "read"
// followed by 17 blanks; a string_view would point at freed memory by the time the loop reads it.
struct MatchCase {
    std::string_view id;
    std::string text;
    bool matches;
};

// Runs one rule of the book alone over a text, in a scope where it applies
// and the literal prefilter does not.
std::optional<Utf16Range> searchWith(const TextRule& rule, std::string_view text) {
    // Hook is preferred, and paste is the fallback for rules with no hook risk. In the present
    // book those are keychain-read, dscl-authonly, history-wipe, read-secret and kill-terminal,
    // and each of them has a paste risk.
    const RuleScope scope = rule.riskFor(RuleScope::hook) ? RuleScope::hook : RuleScope::paste;
    const auto found = RuleEngine::search(text, {rule}, scope, 8);
    // An unjudged search is not the same as a search without a match. If it went unnoticed, one
    // that came back without hits would pass for a correct miss in the negative cases.
    EXPECT_FALSE(found.unjudged) << rule.id << ": " << text;
    if (found.hits.empty()) return std::nullopt;
    return found.hits.front().range;
}

TEST(RuleBookTest, PatternsMatchWhatTheyDescribe) {
    // Builds 49 escapes, each of them four characters: a backslash, an x and two digits. This is
    // one short of what the hex-blob rule asks for, so the text must not match.
    const std::string hex49 = [] {
        std::string s;
        for (int i = 0; i < 49; ++i) s += "\\x41";
        return s;
    }();
    // One more escape makes 50, the smallest run that matches. Together the two strings pin the
    // limit from both sides.
    const std::string hex50 = hex49 + "\\x41";
    // The same idea for bare hex digits: 199 must miss and 200 must match. The letters a and f
    // keep the runs free of decimal digits, so letters alone have to count.
    const std::string digits199(199, 'a');
    const std::string digits200(200, 'f');
    // The digit in these two names counts the commas, not the numbers: ten numbers with nine
    // commas match, while nine numbers with eight commas do not.
    const std::string fromCharCode9 = "String.fromCharCode(1,2,3,4,5,6,7,8,9,10)";
    const std::string fromCharCode8 = "String.fromCharCode(1,2,3,4,5,6,7,8,9)";

    // Many positive cases stand beside a near miss that differs in one detail, which shows what
    // the rule depends on: chmod 755 matches but 644 does not, and a pipe to sh matches on the
    // same line as curl but not on the next one. When a pattern changes, add the new text together
    // with its nearest miss.
    const MatchCase cases[] = {
        {"fetch-pipe-shell", "curl -fsSL x | bash", true},
        {"fetch-pipe-shell", "curl x | sudo -E bash", true},
        {"fetch-pipe-shell", "CURL X | SH", true},
        {"fetch-pipe-shell", "curl x | tee out", false},
        {"fetch-pipe-shell", "curl x\n| sh", false},
        {"fetch-pipe-interpreter", "wget -qO- x | python3", true},
        {"fetch-pipe-interpreter", "curl x | sudo ruby", true},
        {"fetch-pipe-interpreter", "curl x | node", false},
        {"osascript-fetch", "osascript -e 'do shell script \"curl x\"'", true},
        {"osascript-shell", "osascript -e \"do shell script \\\"id\\\"\"", true},
        {"base64-decode", "echo aGkK | base64 -d | sh", true},
        {"base64-decode", "echo aGkK | base64 --decode | env -i bash", true},
        {"base64-decode", "base64 -D x | /bin/zsh", true},
        {"base64-decode", "eval \"$(echo aGkK | base64 -d)\"", true},
        {"base64-decode", "bash -c \"$(base64 -d <<< aGkK)\"", true},
        {"base64-decode", "base64 -d x > out; sh out", false},
        {"base64-decode", "base64 x | sh", false},
        {"openssl-decrypt-shell", "openssl enc -aes-256-cbc -d -in x | bash", true},
        {"openssl-decrypt-shell", "openssl enc -aes-256-cbc -d -in x > y && bash y", false},
        {"openssl-decrypt", "openssl enc -aes-256-cbc -d -in x", true},
        {"openssl-decrypt", "openssl enc -aes-256-cbc -in x", false},
        {"echo-pipe-shell", "echo x | sh", true},
        {"echo-pipe-shell", "printf x | zsh", true},
        {"echo-pipe-shell", "echo x | python", false},
        {"eval-expansion", "eval $(foo)", true},
        {"eval-expansion", "eval \"`foo`\"", true},
        {"eval-expansion", "eval foo", false},
        {"xattr-quarantine", "xattr -d com.apple.quarantine app", true},
        {"xattr-quarantine", "xattr -cr app", true},
        {"xattr-quarantine", "xattr -l app", false},
        {"spctl-disable", "sudo spctl --master-disable", true},
        // The second alternative stands on its own, as written.
        {"spctl-disable", "tool --global-disable", true},
        {"spctl-disable", "spctl --status", false},
        {"osascript-inline", "osascript -e 'beep'", true},
        {"osascript-inline", "osascript script.scpt", false},
        {"hidden-answer-dialog",
         "osascript -e 'display dialog \"Password\" default answer \"\" with hidden answer'", true},
        {"hidden-answer-dialog", "display dialog \"hi\"\nhidden answer", false},
        {"sudo-stdin", "echo pw | sudo -S ls", true},
        {"sudo-stdin", "do shell script \"x\" with administrator privileges", true},
        {"sudo-stdin", "sudo ls", false},
        {"keychain-read", "security find-internet-password -s x", true},
        {"keychain-read", "cat ~/Library/Cookies/Cookies.binarycookies", true},
        {"keychain-read", "security list-keychains", false},
        {"keychain-dump", "security dump-keychain -d", true},
        {"keychain-dump", "security find-generic-password -ws 'Chrome Safe Storage'", true},
        {"keychain-dump", "security find-generic-password -s foo", false},
        {"keychain-dump", "subprocess.run([\"security\", \"find-generic-password\", \"-s\", \"Brave\"])", true},
        {"keychain-store-copy", "cp ~/Library/Application\\ Support/Google/Chrome/Default/Login\\ Data /tmp/x",
         false},
        {"keychain-store-copy", "cp \"$HOME/Library/Application Support/Google/Chrome/Default/Login Data\" /tmp/x",
         true},
        {"keychain-store-copy", "shutil.copy2(src + '/Login Data', dst)", true},
        {"keychain-store", "open Login  Data", true},
        {"keychain-store", "login data", true},
        {"keychain-password", "security find-generic-password -s foo", true},
        {"launch-item", "launchctl load ~/Library/LaunchAgents/x.plist", true},
        {"launch-item", "cp x.plist /Library/LaunchDaemons/", true},
        {"launch-item", "launchctl list", false},
        {"chmod-exec", "chmod +x f", true},
        {"chmod-exec", "chmod 755 f", true},
        {"chmod-exec", "chmod 644 f", false},
        {"detach", "nohup ./x &", true},
        {"detach", "./x & disown", true},
        {"detach", "nohupx", false},
        {"interpreter-inline", "python3 -c 'print(1)'", true},
        {"interpreter-inline", "perl -e \"print 1\"", true},
        {"interpreter-inline", "python3 -c print", false},
        {"hex-blob", hex49, false},
        {"hex-blob", hex50, true},
        {"hex-blob", fromCharCode9, true},
        {"hex-blob", fromCharCode8, false},
        {"hex-blob", digits200, true},
        {"hex-blob", digits199, false},
        {"cron-item", "crontab file.txt", true},
        {"cron-item", "crontab -u root file.txt", true},
        {"cron-item", "crontab < f", true},
        {"cron-item", "crontab -L file", true},
        {"cron-item", "crontab -l", false},
        {"cron-item", "crontab -e", false},
        {"cron-item", "crontab -r", false},
        {"cron-item", "crontab -u bob -l", false},
        {"cron-item", "(crontab -l; echo '* * * * * x') | crontab -", true},
        {"cron-item", "sudo -u root crontab job.txt", true},
        {"cron-item", "echo job | tee -a /usr/lib/cron/tabs/root", true},
        {"cron-item", "cp job /private/var/at/tabs/root", true},
        {"cron-item", "echo job >> /var/at/tabs/root", true},
        {"cron-item", "cat /var/at/tabs/root", false},
        {"dscl-authonly", "dscl . -authonly \"$USER\" \"$pw\"", true},
        {"dscl-authonly", "dscl . -read /Users/x", false},
        {"history-wipe", "history -c", true},
        {"history-wipe", "unset HISTFILE", true},
        {"history-wipe", "export HISTFILE=/dev/null", true},
        {"history-wipe", "history 10", false},
        {"read-secret", "read -s -p 'Password: ' pw", true},
        {"read-secret", "read -rsp 'Enter password: ' pw", true},
        {"read-secret", "read -p 'Password: ' -s pw", true},
        {"read-secret", "read -p 'Password: ' pw", false},
        {"read-secret", "read -s answer", false},
        {"read-secret", "read -s read -s read -s pass", true},
        {"read-secret", "read -r -e -t 5 -n 9 -s -u 3 pass", true},
        {"read-secret", "read -s x; echo pass", false},
        // The shell skips any number of options, letters and blanks first.
        {"read-secret", "read -r -r -r -r -r -r -r -r -r -s -p \"Password: \" pw", true},
        {"read-secret", "read" + std::string(17, ' ') + "-s -p 'Password: ' pw", true},
        {"read-secret", "read -" + std::string(33, 'r') + "s -p 'Password: ' pw", true},
        {"read-secret", "read -p" + std::string(20, ' ') + "'Password: ' -r -r -r -r -r -r -r -r -r -s pw", true},
        {"read-secret", "read -r -r -r -r -r -r -r -r -r -p 'Name: ' pw", false},
        {"kill-terminal", "killall Terminal", true},
        {"kill-terminal", "pkill -9 iTerm2", true},
        {"kill-terminal", "killall Finder", false},
    };
    // Only the presence of a match is compared here, not its place; the tests further down check
    // positions. EXPECT lets the loop go on, so one run lists all failing cases.
    for (const MatchCase& c : cases) {
        const TextRule& rule = ruleById(c.id);
        EXPECT_EQ(searchWith(rule, c.text).has_value(), c.matches) << c.id << ": " << c.text;
    }
}

// The same rule without its search hints: the plain search the hints must
// never disagree with.
TextRule withoutHints(const TextRule& rule) {
    // Works on a copy, because the rule passed in usually belongs to the shared book. Only the
    // hints are reset to their defaults, which also clears mayStartAt; pattern and risks stay the
    // same, so a difference between the two searches can come only from the hints.
    TextRule plain = rule;
    plain.hints = {};
    return plain;
}

using Outcome = testing::HintOutcome;
constexpr auto outcomeOf = testing::hintOutcomeOf;

// Texts built from pieces that the hinted patterns care about: their words
// in several letter cases, look-alikes that case folding maps onto ASCII
// letters (long s, Kelvin sign, the "fi" ligature), separators, quotes,
// redirections, wrapper commands, paths and line breaks.
std::vector<std::string> hintCorpus() {
    const std::vector<std::string> pieces = {
        "crontab", "CronTab", "'crontab'", "\"crontab\"", "cron\u017Ftab", " -l", " -e", " -u root", " -L", " file",
        " f.txt", " -", "<", " < f", ">", ">>", "|", "||", "&", "&&", ";", "(", ")", "{", "$(", "`", "#", " ", "  ",
        "\t", "\n", "\\\n", "\\", "\r\n", "sudo ", "env ", "nice -n 5 ", "A=1 ", "exec ", "command ", "/usr/bin/",
        "tee ", "tee -a ", "cp job ", "mv x ", "/var/at/tabs/", "/private/var/at/tabs/root", "/usr/lib/cron/tabs/x",
        "/var/at/tab\u017F/", "echo x", "printf x", " | sh", " | sudo bash", "xattr -d com.apple.quarantine",
        "xattr -cr", "spctl --master-disable", "--global-disable", "display dialog x with hidden answer",
        "sudo -S", "with administrator privileges", "security find-internet-password", "Login Data",
        "Cookies.binarycookies", "/Library/Keychains/", "launchctl load", "/Library/LaunchAgents/",
        "dscl . -authonly", "history -c", "unset HISTFILE", "HIST\uFB01LE=/dev/null", "read -s pass",
        "read -rsp 'password' x", "killall Terminal", "pkill -9 iTerm2", "\u212Aillall Terminal", "x", "caf\u00e9",
        "\U0001F600",
        // ANSI-C quotes, escaped words and continued lines inside the echo
        // rule's stretch; option words and blanks beyond any count.
        "$'", "\\'", "$'id\\''", "\\echo ", "echo \\", "\\\n", "-r -r -r -r -r -r -r -r -r ",
        "-" + std::string(40, 'r') + "s ", std::string(20, ' '), "\u3000",
    };
    return testing::pieceCorpus(pieces, 20240611);
}

// Every rule of the book that carries hints gives, over the corpus, the very
// outcome of its plain search, in each scope where it applies; and every
// plain match holds one of its required words once case-folded, so a match
// without them is impossible there.
TEST(RuleBookTest, SearchHintsNeverChangeAResult) {
    const auto corpus = hintCorpus();
    std::size_t hinted = 0;
    for (const TextRule& rule : RuleBook::all()) {
        // Rules whose hints equal the defaults would be compared with themselves, so they are
        // passed over and not counted.
        if (rule.hints == TextRule::SearchHints{}) continue;
        ++hinted;
        SCOPED_TRACE(rule.id);
        // Gathers just the scopes in which the rule has a risk. For cron-item that is all three,
        // for read-secret only paste.
        std::vector<RuleScope> scopes;
        for (const RuleScope scope : {RuleScope::script, RuleScope::paste, RuleScope::hook})
            if (rule.riskFor(scope)) scopes.push_back(scope);
        const std::size_t matches = testing::checkSearchHints(rule, corpus, scopes, RuleScope::paste);
        // The corpus reaches each rule's matches, not only its misses.
        EXPECT_GT(matches, 10u);
    }
    // The hinted rules must be as many as the paste rules, 12 at present. Giving hints to another
    // rule, or dropping them from one, changes the count and has to be reflected here.
    EXPECT_EQ(hinted, RuleBook::rules(RuleScope::paste).size());
}

// The read-secret rule's filter walks a read command's option words to the
// places where its silent option may stand: over texts of read commands,
// their option words and arguments (quoted, bare, long, holding "read -"),
// blanks and look-alikes, the hinted rule finds what the plain one finds.
TEST(RuleBookTest, ReadSecretHintsFollowTheOptionWords) {
    // Several pieces put "read" where it is no command, as in "-readx", "xread" or a quoted "read
    // -x", and others put an "s" inside a longer option word, as in "-abcds". U+00A0 and U+3000
    // are spaces outside ASCII: the filter and the pattern have to agree on whether they separate
    // words.
    const std::vector<std::string> pieces = {
        "read", "read ", "READ  ", "read\t", " ", "\n", ";", "|", "-s ", "-rs ", "-S ", "-\u017F ", "-p ", "-sp ",
        "-a ", "-a x ", "-ab ", "-abcdef x ", "-abcds ", "-readx ", "-read ", "'pass' ", "'x' ", "\"pass\" ", "\"read -x\" ", "'a read -s' ",
        "'", "\"", "pass", "password ", "x", "-", "--", std::string(40, 'a') + " ", std::string(201, 'b') + " ",
        "\u00A0", "caf\u00e9 ", "\U0001F600", "read -s pass", "read -p 'pass' x", "-a -a -a -a ",
        // Any number of options, letters and blanks before the silent one.
        "-r -r -r -r -r -r -r -r -r ", "-" + std::string(40, 'r') + "s ", "-" + std::string(40, 'x') + "p ",
        std::string(20, ' '), "\u3000", "xread ", "-p " + std::string(30, ' ') + "'pass' ",
    };
    const std::size_t matches =
        testing::checkSearchHints(ruleById("read-secret"), testing::pieceCorpus(pieces, 20261228),
                                  {RuleScope::paste}, RuleScope::paste);
    // Two searches that both find nothing agree trivially, so the corpus must also produce a fair
    // number of real matches.
    EXPECT_GT(matches, 10u);
}

// Where the cron rule may begin decides which position the hinted search
// tries; the leftmost match must stay where the plain search finds it.
TEST(RuleBookTest, CronRuleStartsStayWhereThePlainSearchFindsThem) {
    const TextRule& rule = ruleById("cron-item");
    // Without this function the hinted variant would have no start filter to test, and the table
    // below would pass without proving anything about it.
    ASSERT_NE(rule.hints.mayStartAt, nullptr);
    // The expected start is a zero-based offset; an empty value means that the text must not match
    // at all.
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> start;
    };
    // The match includes the separator and blanks in front of the command, so "x|crontab f" starts
    // at 1, the bar, and not at 2. In "||crontab f" the first bar is not followed by a command, so
    // the second one is the start. In the last case the listing command is no match; it fills
    // offsets 0 to 9, and the match starts at the semicolon at 10.
    const Case cases[] = {
        {"crontab f", 0},
        {"  crontab f", 0},
        {"x|crontab f", 1},
        {"||crontab f", 1},
        {"| | crontab f", 2},
        {"a;\t crontab f", 1},
        {"$(crontab f)", 0},
        {"x $(crontab f)", 2},
        {"x\ncrontab f", 1},
        {"x \\\ncrontab f", std::nullopt},
        {"(sudo -u root env A=1 /usr/bin/crontab f)", 0},
        {"{ crontab f; }", 0},
        {"`crontab f`", std::nullopt},
        {"x >/var/at/tabs/root", 2},
        // A ">" cannot follow a command start, so the match begins at it.
        {"x |>/var/at/tabs/root", 3},
        {"x ;>/var/at/tabs/root", 3},
        {"crontab -l; crontab -l", std::nullopt},
        {"crontab -l; crontab f", 10},
    };
    for (const Case& c : cases) {
        // Both variants are held to the same written offset, not just to each other. If both fail,
        // the pattern or the expectation has changed; if only the hinted one fails, the start
        // filter has skipped a valid position.
        for (const TextRule& variant : {rule, withoutHints(rule)}) {
            const Outcome got = outcomeOf(variant, c.text, RuleScope::paste);
            EXPECT_EQ(got.range ? std::optional(got.range->location.value) : std::nullopt, c.start)
                << c.text << (variant.hints.mayStartAt ? " (hinted)" : " (plain)");
        }
    }
}

// When the whole text cannot be searched at once, the chunk and line
// re-searches of a hinted rule find what the plain ones find.
TEST(RuleBookTest, SearchHintsHoldInTheFallbackSearches) {
    std::string text;
    // Every filler line offers a bar, a semicolon and the word crontab, so there are many possible
    // starts, yet "crontab -l" only lists and never matches. At 27 characters a line, the filler
    // is 8100 characters long.
    for (int i = 0; i < 300; ++i) text += "ls -l | grep x; crontab -l\n";
    const std::string tail = "echo job >> /var/at/tabs/root\n(crontab -l; echo x) | crontab -\n";
    text += tail;
    const TextRule& rule = ruleById("cron-item");
    // Fails only the region that spans the entire text, so searches of smaller regions still run.
    // The lambda holds a reference to the text and compares against its current size, so the text
    // must be complete by now and must outlive the hooks. Both searches below run while the hooks
    // are in place.
    RuleEngine::ScopedTestHooks hooks(
        {.failRegion = [&](std::int64_t s, std::int64_t e) { return s == 0 && e == std::int64_t(text.size()); }});
    const Outcome hinted = outcomeOf(rule, text, RuleScope::paste);
    EXPECT_EQ(hinted, outcomeOf(withoutHints(rule), text, RuleScope::paste));
    // Two empty outcomes would also be equal, so a match is required before its range is read.
    ASSERT_TRUE(hinted.range);
    // The tail starts at 8100 and its first ">" is nine characters in, after "echo job ", which
    // gives 8109. The later "| crontab -" would match too, but the leftmost match wins. Byte sizes
    // can serve as UTF-16 offsets here because the text is pure ASCII.
    EXPECT_EQ(hinted.range->location.value, std::int64_t(text.size() - tail.size() + 9));
}

TEST(RuleBookTest, FetchStretchMayNotHoldASecondDownloader) {
    // Offset 8 is the "w" of wget, just after "curl a; ". A match that began at curl would have to
    // run across the second downloader to reach the pipe.
    const auto range = searchWith(ruleById("fetch-pipe-shell"), "curl a; wget b | sh");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->location.value, 8);
}

TEST(RuleBookTest, PasteSearchReportsDecodeHiddenAtMediumRisk) {
    // Runs the whole paste selection, so the single hit also shows that no other paste rule reacts
    // to this text. The risk reported belongs to the searched scope: the same rule is medium here
    // but high in a hook.
    const auto found = RuleEngine::search("echo x | sh", RuleBook::rules(RuleScope::paste), RuleScope::paste, 8);
    ASSERT_EQ(found.hits.size(), 1u);
    EXPECT_EQ(found.hits[0].rule.id, "echo-pipe-shell");
    EXPECT_EQ(found.hits[0].rule.concept_, RuleConcept::decodeHidden);
    EXPECT_EQ(found.hits[0].risk, medium);
}

TEST(RuleBookTest, HistoryWipeIsJudgedOnlyInPastes) {
    // In a paste exactly one rule reports each text. The script selection does not contain
    // history-wipe, and the empty result shows that no other script rule picks these texts up
    // instead.
    for (std::string_view text : {"history -c", "HISTFILE=/dev/null"}) {
        EXPECT_EQ(RuleEngine::hits(text, RuleBook::rules(RuleScope::paste), RuleScope::paste, 8).size(), 1u) << text;
        EXPECT_TRUE(RuleEngine::hits(text, RuleBook::rules(RuleScope::script), RuleScope::script, 4).empty()) << text;
    }
}

TEST(RuleBookTest, ScriptPrefilterIgnoresCaseOfItsWords) {
    const auto script = RuleBook::rules(RuleScope::script);
    // The words appear as "OpenSSL" and "OPENSSL", never in lower case, so a case-sensitive
    // prefilter could drop the rule before its pattern ran. Only openssl-decrypt is expected, as
    // there is no pipe to a shell for the openssl-decrypt-shell rule.
    const auto hits = RuleEngine::hits("# OpenSSL below\nOPENSSL enc -aes -d -in x", script, RuleScope::script, 4);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rule.id, "openssl-decrypt");
    // The phrase "Login Data" alone is enough for keychain-store, as the match table shows, yet a
    // single hit is expected: keychain-store-copy, which has the same concept, stands earlier in
    // the book and carries the higher risk in a script.
    const auto login = RuleEngine::hits("cp 'Login Data' /tmp/x", script, RuleScope::script, 4);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].rule.id, "keychain-store-copy");
}

}  // namespace
}  // namespace tarnu
