/*
 * Decides whether a held paste may be approved and, if so, for which pairs of concept and host.
 * `pairs` tests the verdict first; hasPlainShape then splits the text into statements and stages
 * and descends into nested texts. isPlainStatement judges the stages of one pipeline, and
 * isPlainFetch notes the hosts of accepted downloads in the `fetched` set, which is passed down by
 * pointer and finally supplies the hosts of the pairs. Whatever a test does not recognise is
 * refused, so a new command or option has to be admitted explicitly.
 */
#include "rules/analysis/window_approval.h"

#include <algorithm>

#include "core/base/identity.h"
#include "ledger/window_message.h"
#include "rules/analysis/nested_texts.h"
#include "rules/engine/url_trust.h"
#include "rules/shell/pipeline_detector.h"
#include "rules/shell/shell_scan.h"

namespace tarnu::PasteWindowApproval {
namespace {

// Nested texts are followed to this depth; the deepest passes only when it
// holds nothing nested.
constexpr int kDeepestNesting = 3;

// Expects text already in lower case. Plain http counts as an address too, so that isPlainFetch
// sees it and can refuse it.
bool startsWithWebScheme(std::string_view lowered) {
    return lowered.starts_with("https://") || lowered.starts_with("http://");
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A word of the form NAME=..., NAME being "_" or a letter, then "_", letters
// and digits.
bool isAssignment(std::string_view word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    if (!(word[0] == '_' || isAsciiLetter(word[0]))) return false;
    for (std::size_t i = 1; i < equals; ++i)
        if (!(word[i] == '_' || isAsciiLetter(word[i]) || isAsciiDigit(word[i]))) return false;
    return true;
}

// Commands tolerated beside a download. isPlainStatement refuses them in one pipeline with a shell
// or interpreter, where the text they print could be run.
const CommandWord::WordSet& quietCommands() {
    static const CommandWord::WordSet set{"echo", "print", "printf", "string", "cd", "mkdir", "true"};
    return set;
}

// The fetcher rules of one stage.
bool isPlainFetch(const CommandWord::Command& command, const std::vector<std::string>& words,
                  const std::set<std::string>& hosts, std::set<std::string>* fetched) {
    std::vector<std::string> urls;
    for (const std::string& argument : command.args) {
        const std::string lowered = lowercased(argument);
        if (!startsWithWebScheme(lowered)) continue;
        if (!lowered.starts_with("https://")) return false;
        const std::string_view rest = std::string_view(lowered).substr(8);
        const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        if (authority.find_first_of(":@") != std::string_view::npos) return false;
        urls.push_back(argument);
    }
    if (urls.empty()) return false;
    if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return isAssignment(w); })) return false;
    // Also turns away lookup tools and downloaders other than curl and wget.
    if (!areFetchArgumentsPlain(command.word, command.args)) return false;
    if (hosts.empty()) return false;
    for (const std::string& url : urls) {
        std::string host = URLTrust::hostPath(url).host;
        // Hosts inserted before a later address fails stay in the set; `pairs` discards the set
        // when the shape is refused.
        if (!hosts.contains(host)) return false;
        if (fetched) fetched->insert(std::move(host));
    }
    return true;
}

bool isPlainStatement(std::span<const ShellScan::Stage> statement, const std::set<std::string>& hosts,
                      std::set<std::string>* fetched) {
    bool quietSeen = false;
    bool shellBeforeEnd = false;
    for (std::size_t k = 0; k < statement.size(); ++k) {
        const bool last = k + 1 == statement.size();
        const std::vector<std::string> words = CommandWord::words(statement[k].text);
        const auto firstWord = std::find_if(words.begin(), words.end(), [](const std::string& w) { return !w.empty(); });
        // A blank stage is skipped, but as the last one it must still apply the rule on mixing,
        // because no later stage will.
        if (firstWord == words.end()) {
            if (last && quietSeen && shellBeforeEnd) return false;
            continue;
        }
        // Refused as any word of the stage, even as a plain argument of echo.
        if (std::find(words.begin(), words.end(), "eval") != words.end()) return false;
        const CommandWord::Command command = CommandWord::command(words);
        // The command found is not the first word, so something stands before it. Only sudo with
        // dash options may: with `bash` as the typed command, `sudo -E bash` passes, while `sudo
        // -u root bash` stops at `root`.
        if (*firstWord != command.typed) {
            if (*firstWord != "sudo") return false;
            const auto typed = std::find(firstWord + 1, words.end(), command.typed);
            if (typed == words.end()) return false;
            for (auto w = firstWord + 1; w != typed; ++w)
                if (!w->starts_with("-")) return false;
        }
        const std::string& word = command.word;
        if (CommandWord::downloaders().contains(word) || ShellGrammar::lookupTools().contains(word)) {
            if (!isPlainFetch(command, words, hosts, fetched)) return false;
            if (last && quietSeen && shellBeforeEnd) return false;
        } else if (CommandWord::shells().contains(word) || CommandWord::interpreters().contains(word)) {
            // A shell may take `-s` and arguments for the script. An interpreter may take nothing
            // but `-`, so `python3 -` passes and an inline program does not.
            if (CommandWord::shells().contains(word)) {
                if (!areShellArgumentsPlain(command.args)) return false;
            } else if (!std::all_of(command.args.begin(), command.args.end(),
                                    [](const std::string& a) { return a == "-"; })) {
                return false;
            }
            if (last) {
                if (quietSeen) return false;
            } else {
                shellBeforeEnd = true;
            }
        } else {
            if (!quietCommands().contains(word)) return false;
            quietSeen = true;
            if (last && shellBeforeEnd) return false;
        }
    }
    return true;
}

}  // namespace

// Entries must be in lower case and without a leading dot: isApprovableHost compares them byte by
// byte and looks for the separating dot itself.
const CommandWord::WordSet& multiTenantDomains() {
    static const CommandWord::WordSet set{
        "github.com",      "githubusercontent.com", "github.io",     "gitlab.com",     "gitlab.io",
        "bitbucket.org",   "sourceforge.net",       "npmjs.org",     "unpkg.com",      "jsdelivr.net",
        "pythonhosted.org", "rubygems.org",         "amazonaws.com", "cloudfront.net", "googleapis.com",
        "windows.net",     "azureedge.net",         "herokuapp.com", "pages.dev",      "netlify.app",
        "vercel.app"};
    return set;
}

bool isApprovableHost(std::string_view host) {
    std::vector<std::string_view> labels;
    for (std::size_t start = 0;;) {
        // Empty labels are kept on purpose: `a..b` gives an empty middle label and `example.com.`
        // an empty last one, and both are refused below.
        const std::size_t dot = host.find('.', start);
        labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (labels.size() < 2) return false;
    if (std::any_of(labels.begin(), labels.end(), [](std::string_view l) { return l.empty(); })) return false;
    if (std::all_of(labels.back().begin(), labels.back().end(), isAsciiDigit)) return false;
    // Capital letters fail here, so the caller must lower the host beforehand, as `pairs` does.
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || isAsciiDigit(c) || c == '-' || c == '.')) return false;
    for (const std::string& domain : multiTenantDomains()) {
        if (host == domain) return false;
        // The dot keeps the match on a label boundary. For `api.github.com` (14 characters against
        // 10) position 3 is a dot, so it is refused; for `notgithub.com` position 2 is a `t`, so
        // it passes.
        if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
            return false;
    }
    return true;
}

bool areFetchArgumentsPlain(std::string_view word, const std::vector<std::string>& args) {
    const bool curl = word == "curl";
    if (!curl && word != "wget") return false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Accepts http as well; isPlainFetch has refused such addresses before it calls this.
        if (startsWithWebScheme(lowercased(a))) continue;
        const bool hasNext = i + 1 < args.size();
        if (curl) {
            if (a == "--fail" || a == "--silent" || a == "--show-error" || a == "--location" || a == "--tlsv1.2" ||
                a == "--tlsv1.3")
                continue;
            if (a == "--proto") {
                if (!hasNext || args[i + 1] != "=https") return false;
                // Steps over the value, which would otherwise be judged as an option of its own
                // and refused.
                ++i;
                continue;
            }
            // Clusters of the four letters in any order, such as `-fsSL`. The size test is needed
            // because a lone `-` would leave all_of nothing to check and pass.
            if (a.size() >= 2 && a[0] == '-' &&
                std::all_of(a.begin() + 1, a.end(), [](char c) { return c == 'f' || c == 's' || c == 'S' || c == 'L'; }))
                continue;
            return false;
        }
        if (a == "-q" || a == "--quiet" || a == "-O-" || a == "-qO-") continue;
        // wget must write to standard output, so the option needs a lone `-` as its value.
        if (a == "-O" || a == "-qO") {
            if (!hasNext || args[i + 1] != "-") return false;
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

bool areShellArgumentsPlain(const std::vector<std::string>& args) {
    const auto boundary = std::find(args.begin(), args.end(), "--");
    bool sawSilent = false;
    for (auto a = args.begin(); a != boundary; ++a) {
        if (*a == "-s") sawSilent = true;
        else if (*a != "-") return false;
    }
    // What follows `--` is not checked, because after `-s` it is arguments for the script read
    // from standard input: `sh -s -- -y` passes. Without `-s` the shell would take the next word
    // as a script file, so `sh -- x` is refused.
    return boundary == args.end() || sawSilent;
}

bool hasPlainShape(std::string_view text, const std::set<std::string>& hosts, int depth,
                   std::set<std::string>* fetched) {
    // Applies to the whole text, quoted parts and comments included, so a paste with a
    // substitution, redirection, group or escape is refused before it is scanned.
    if (text.find_first_of("\\`$(){}<>") != std::string_view::npos) return false;
    const ShellScan scan(text);
    const PasteAnalyzer::NestedTexts nested = PasteAnalyzer::nestedTexts(scan, nullptr);
    // A scan or a search for nested texts that did not cover everything cannot vouch for the rest,
    // so it counts as a refusal.
    if (scan.projectionLimited || nested.incomplete) return false;
    for (std::span<const ShellScan::Stage> statement : scan.statements)
        if (!isPlainStatement(statement, hosts, fetched)) return false;
    // `pairs` starts at depth 0, so texts at depths 0 to 3 may hold further ones, while a text at
    // depth 4 passes only without any.
    if (depth > kDeepestNesting) return nested.texts.empty();
    return std::all_of(nested.texts.begin(), nested.texts.end(),
                       [&](const std::string& inner) { return hasPlainShape(inner, hosts, depth + 1, fetched); });
}

std::optional<std::vector<Pair>> pairs(const PasteVerdict& verdict, std::string_view paste) {
    std::vector<std::string> hosts;
    for (const std::string& host : verdict.hosts) hosts.push_back(lowercased(host));
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());

    std::vector<RuleConcept> concepts;
    for (const PasteHit& hit : verdict.hits)
        if (std::find(concepts.begin(), concepts.end(), hit.concept_) == concepts.end())
            concepts.push_back(hit.concept_);
    // Sorted by raw value, so the result does not depend on the order of the hits.
    std::sort(concepts.begin(), concepts.end(),
              [](RuleConcept a, RuleConcept b) { return toString(a) < toString(b); });

    if (verdict.level != PasteVerdict::Level::hold) return std::nullopt;
    if (verdict.incompleteReason || verdict.stagingHost) return std::nullopt;
    // Empty lists need their own refusal, because the all_of tests below are true for them.
    // Without concepts the result would be an empty list of pairs instead of none.
    if (concepts.empty() || hosts.empty()) return std::nullopt;
    if (!std::all_of(concepts.begin(), concepts.end(), waivable)) return std::nullopt;
    if (!std::all_of(hosts.begin(), hosts.end(), [](const std::string& h) { return isApprovableHost(h); }))
        return std::nullopt;
    // An approval covers the hosts the paste fetches, never one it only
    // mentions (an address echoed, or in a comment).
    std::set<std::string> fetched;
    if (!hasPlainShape(paste, std::set<std::string>(hosts.begin(), hosts.end()), 0, &fetched)) return std::nullopt;
    // A paste such as `echo hi` has a plain shape but fetches nothing, so there is no host to
    // approve.
    if (fetched.empty()) return std::nullopt;

    std::vector<Pair> out;
    // Two concepts and two fetched hosts give four pairs, the first concept with both hosts before
    // the second. The set keeps its hosts in byte order.
    for (RuleConcept concept_ : concepts)
        for (const std::string& host : fetched) out.push_back(Pair{concept_, host});
    return out;
}

// The concept's raw value is part of the signed bytes, so changing that text changes the message,
// and a tag made over the old one no longer fits. The same holds for the shell's process id: one
// pair gives different messages in two shells.
std::string message(const Pair& pair, std::int32_t shell) {
    return KeyLabels::windowMessage(toString(pair.concept_), pair.host, shell);
}

}  // namespace tarnu::PasteWindowApproval
