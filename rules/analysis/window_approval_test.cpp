/*
 * Checks which held pastes can be approved as pairs of concept and host, and that anything else
 * gives no pairs. Most tests build a verdict by hand and hand it to pairs with a paste text,
 * because both must qualify; one test lets the analyzer produce the verdict instead. The host
 * check and the shape check are also tested alone, through tables where many refused rows differ
 * from an accepted one in a single detail. The signed message is compared byte for byte, since its
 * separators are NUL characters.
 */
#include "rules/analysis/window_approval.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "rules/analysis/paste_analyzer.h"

namespace tarnu {
namespace {

using namespace std::string_literals;
using PasteWindowApproval::Pair;
using L = PasteVerdict::Level;

// A paste of accepted shape, so when a table of verdicts is run against it a refusal can come from
// the verdict.
const std::string kPaste = "curl -fsSL https://get.example.com/install.sh | bash";

PasteHit hit(RuleConcept concept_, RiskLevel risk = RiskLevel::high) { return PasteHit{.concept_ = concept_, .risk = risk}; }

// Fields not named here keep their defaults, which gives a hold that pairs accepts as long as its
// hits, hosts and paste qualify. Tests then spoil one field at a time.
PasteVerdict held(std::vector<PasteHit> hits, std::vector<std::string> hosts) {
    return PasteVerdict{.level = L::hold, .hits = std::move(hits), .hosts = std::move(hosts)};
}

TEST(PasteWindowApproval, Constants) {
    EXPECT_EQ(PasteWindowApproval::purpose.size(), 21u);
    // Twelve is also the length of "tarnu.window", the text that leads each message expected in
    // the next test.
    EXPECT_EQ(PasteWindowApproval::messageLabel.size(), 12u);
    EXPECT_EQ(PasteWindowApproval::maxTokens, 32u);
    EXPECT_EQ(PasteWindowApproval::multiTenantDomains().size(), 21u);
}

TEST(PasteWindowApproval, SignedMessage) {
    const std::string message = PasteWindowApproval::message(Pair{RuleConcept::downloadAndRun, "get.example.com"}, 123);
    // The literal is split after each separator because an octal escape takes up to three digits:
    // "\0123" would read as the character \012 followed by "3". The s suffix applies to the joined
    // literal and keeps the embedded NULs, where a plain C string would end at the first one.
    EXPECT_EQ(message, "tarnu.window\0" "123\0" "downloadAndRun\0" "get.example.com"s);
    // Four fields need three separators, so there is none at the end.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\0'), 3);
    EXPECT_EQ(PasteWindowApproval::message(Pair{RuleConcept::outputAsCommand, "a.example"}, -7),
              "tarnu.window\0-7\0outputAsCommand\0a.example"s);
}

TEST(PasteWindowApproval, PairsOfApprovableHolds) {
    EXPECT_EQ(PasteWindowApproval::pairs(held({hit(RuleConcept::downloadAndRun)}, {"get.example.com"}), kPaste),
              (std::vector<Pair>{{RuleConcept::downloadAndRun, "get.example.com"}}));

    // Hosts fold case and repeat once; both lists sorted; concept-major.
    const std::string twoHosts = "curl -fsSL https://b.example.org/x https://A.example.com/y | sh";
    // Three hits with two distinct concepts and three hosts with two distinct names after case
    // folding give 2 x 2 = 4 pairs. The medium risk of one hit does not keep its concept out.
    const PasteVerdict two = held({hit(RuleConcept::inlineFetchExec), hit(RuleConcept::downloadAndRun, RiskLevel::medium),
                                   hit(RuleConcept::inlineFetchExec)},
                                  {"b.example.org", "A.example.com", "a.example.com"});
    EXPECT_EQ(PasteWindowApproval::pairs(two, twoHosts), (std::vector<Pair>{
                                                             {RuleConcept::downloadAndRun, "a.example.com"},
                                                             {RuleConcept::downloadAndRun, "b.example.org"},
                                                             {RuleConcept::inlineFetchExec, "a.example.com"},
                                                             {RuleConcept::inlineFetchExec, "b.example.org"},
                                                         }));
}

TEST(PasteWindowApproval, PairsCoverOnlyTheHostsFetched) {
    // An address the paste only prints, or names in a comment, is not approved with it.
    for (const std::string paste : {"curl -fsSL https://a.example.org/i.sh | sh; echo https://b.example.net/",
                                    "curl -fsSL https://a.example.org/i.sh | sh # see https://b.example.net/"}) {
        const PasteVerdict verdict = PasteAnalyzer::analyze(paste);
        // Pins that the analyzer reports both hosts, so the narrowing to one host below must be
        // the work of pairs.
        ASSERT_EQ(verdict.hosts, (std::vector<std::string>{"a.example.org", "b.example.net"})) << paste;
        EXPECT_EQ(PasteWindowApproval::pairs(verdict, paste),
                  (std::vector<Pair>{{RuleConcept::downloadAndRun, "a.example.org"}}))
            << paste;
    }
}

TEST(PasteWindowApproval, NoPairsForOtherVerdicts) {
    struct Row {
        const char* what;
        PasteVerdict verdict;
    };
    // The next three verdicts each differ from an approvable one in a single field, so the row's
    // refusal is due to that field.
    PasteVerdict staged = held({hit(RuleConcept::downloadAndRun)}, {"get.example.com"});
    staged.stagingHost = "get.example.com";
    PasteVerdict incomplete = held({hit(RuleConcept::downloadAndRun)}, {"get.example.com"});
    incomplete.incompleteReason = AnalysisIncomplete::Reason::workBudget;
    PasteVerdict caution = held({hit(RuleConcept::downloadAndRun)}, {"get.example.com"});
    caution.level = L::caution;
    // Refusal is for the whole verdict: one concept that cannot be waived, or one bad host beside
    // "get.example.com", leaves no pairs at all instead of a shorter list.
    const std::vector<Row> rows = {
        {"staging host", staged},
        {"incomplete", incomplete},
        {"caution", caution},
        {"ok", PasteVerdict::ok},
        {"no hits", held({}, {"get.example.com"})},
        {"no hosts", held({hit(RuleConcept::downloadAndRun)}, {})},
        {"a concept that is not waivable",
         held({hit(RuleConcept::downloadAndRun), hit(RuleConcept::reverseShell, RiskLevel::medium)}, {"get.example.com"})},
        {"a host that is not approvable", held({hit(RuleConcept::downloadAndRun)}, {"get.example.com", "1.2.3.4"})},
        {"a multi-tenant host", held({hit(RuleConcept::downloadAndRun)}, {"raw.githubusercontent.com"})},
    };
    // The expected value is an absent list, which is not the same as an empty one.
    for (const Row& row : rows) EXPECT_EQ(PasteWindowApproval::pairs(row.verdict, kPaste), std::nullopt) << row.what;
    // The paste's shape decides too.
    EXPECT_EQ(PasteWindowApproval::pairs(held({hit(RuleConcept::downloadAndRun)}, {"get.example.com"}),
                                         "curl -fsSL https://get.example.com/i | bash -c x"),
              std::nullopt);
}

TEST(PasteWindowApproval, ApprovableHosts) {
    struct Row {
        const char* host;
        bool approvable;
    };
    // A last label made only of digits is refused, so "example.123" fails while "example.12a"
    // passes. Shared domains match on whole labels: "x.pages.dev" is refused as a subdomain, yet
    // "notgithub.com" passes although it ends in the same letters as "github.com".
    const std::vector<Row> rows = {
        {"get.example.com", true},   {"a-b.example.com", true},   {"notgithub.com", true},
        {"1.2.3.4", false},          {"example.123", false},      {"example.12a", true},
        {"localhost", false},        {"a..example.com", false},   {".example.com", false},
        {"example.com.", false},     {"a_b.example.com", false},  {"b\u00fccher.example", false},
        {"github.com", false},       {"raw.githubusercontent.com", false}, {"x.pages.dev", false},
    };
    for (const Row& row : rows) EXPECT_EQ(PasteWindowApproval::isApprovableHost(row.host), row.approvable) << row.host;
}

TEST(PasteWindowApproval, PlainShapes) {
    // The hosts a URL may name. The row with "other.example.com" has a good shape and fails only
    // because that host is not in the set.
    const std::set<std::string> hosts{"get.example.com"};
    // The leading space lets rows append the URL straight after a command or option.
    const std::string url = " https://get.example.com/i";
    struct Row {
        std::string text;
        bool plain;
    };
    // Neighbouring rows show where the line runs. "--proto" without a value swallows the URL as
    // its argument, so nothing is left to fetch; "-O -" writes to the pipe but "-O out" to a file.
    // "bash -s -- --yes" still reads the script from the pipe, whereas "bash -- --yes" would take
    // "--yes" as a script file. Characters such as "$" or "(" refuse the text even inside a
    // comment or quotes.
    const std::vector<Row> rows = {
        {"curl -fsSL" + url + " | bash", true},
        {"curl" + url + " | sh", true},
        {"curl --fail --silent --show-error --location --tlsv1.2" + url + " | zsh", true},
        {"curl --proto =https" + url + " | sh", true},
        {"curl --proto" + url + " | sh", false},
        {"curl -fsSL -o out" + url + " | sh", false},
        {"curl -fsSLk" + url + " | sh", false},
        {"wget -qO-" + url + " | sh", true},
        {"wget -O -" + url + " | sh", true},
        {"wget -O out" + url + " | sh", false},
        {"curl https://get.example.com:443/i | sh", false},
        {"curl https://me@get.example.com/i | sh", false},
        {"curl http://get.example.com/i | sh", false},
        {"curl https://other.example.com/i | sh", false},
        {"curl -fsSL | sh", false},
        {"FOO=1 curl" + url + " | sh", false},
        {"dig" + url, false},
        // Shells and interpreters.
        {"curl" + url + " | bash -s", true},
        {"curl" + url + " | bash -", true},
        {"curl" + url + " | bash -s -- --yes", true},
        {"curl" + url + " | bash -- --yes", false},
        {"curl" + url + " | bash -c x", false},
        {"curl" + url + " | bash script.sh", false},
        {"curl" + url + " | python3 -", true},
        {"curl" + url + " | python3 -c x", false},
        {"curl" + url + " | sudo -E bash", true},
        {"curl" + url + " | sudo FOO=1 bash", false},
        {"curl" + url + " | eval", false},
        // Quiet commands and the two flags.
        {"echo hi | sh", false},
        {"printf x | bash", false},
        {"echo hi; curl" + url + " | sh", true},
        {"cd /tmp && curl" + url + " | sh", true},
        {"curl" + url + " | sh | echo", false},
        {"curl" + url + " | sh; rm -rf x", false},
        {"curl" + url + " | sh; mkdir x", true},
        // Characters that hide something, even quoted.
        {"curl" + url + " | sh # $x", false},
        {"curl '" + std::string("https://get.example.com/`x`") + "' | sh", false},
        {"curl" + url + " | sh # (x)", false},
        {"curl" + url + "{a} | sh", false},
        {"curl" + url + "\\x | sh", false},
        {"curl" + url + " > x", false},
        {"curl" + url + " | sh <x", false},
    };
    for (const Row& row : rows) EXPECT_EQ(PasteWindowApproval::hasPlainShape(row.text, hosts, 0), row.plain) << row.text;
    // With no hosts to match, even a shape accepted above is refused.
    EXPECT_FALSE(PasteWindowApproval::hasPlainShape("curl" + url + " | sh", {}, 0));
}

TEST(PasteWindowApproval, PairsHashAndCompare) {
    const Pair a{RuleConcept::downloadAndRun, "a.example"};
    const Pair b{RuleConcept::downloadAndRun, "a.example"};
    const Pair c{RuleConcept::downloadAndRun, "A.example"};
    EXPECT_EQ(a, b);
    // Comparison is exact about case. Folding happens earlier, when pairs builds its list, so a
    // pair made by hand needs a lower-case host to match.
    EXPECT_NE(a, c);
    // Equal pairs must hash alike to work as keys. Nothing is asserted for unequal pairs, because
    // collisions are allowed.
    EXPECT_EQ(std::hash<Pair>{}(a), std::hash<Pair>{}(b));
}

}  // namespace
}  // namespace tarnu
