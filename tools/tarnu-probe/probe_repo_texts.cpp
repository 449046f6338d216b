// Probe operations on the fixed pieces of the gate's texts about a held
// project command: `repo-texts PIECE [--lang en|vi] PART...` prints the piece
// made of its variable parts, as one JSON string.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/foundation/language.h"
#include "probe.h"
#include "repogate/verdicts/repo_gate_strings.h"

namespace tarnu::probe {
namespace {

using Parts = std::vector<std::string>;

// Wraps a text-building function as a command handler, so that each command below gives only its
// name, its usage and a lambda that passes the parts on. The handler settles the language first,
// takes exactly `count` positional parts, and calls `done` before it builds and prints the text.
// Parts reach the lambda in command-line order as p[0], p[1]. The count must cover the highest
// index the lambda uses, because the vector is indexed without a bounds check.
Handler piece(std::size_t count, std::function<std::string(const Parts&, Language)> make) {
    // The closure owns the count and the function: the command constants keep the handler long
    // after this call has returned, so references to the parameters would dangle.
    return [count, make = std::move(make)](Args& args) {
        // Leaving out `--lang` means English, while a value that does not parse is a usage error
        // and never falls back to English.
        const auto language = parseLanguage(args.option("--lang").value_or("en"));
        if (!language)
            throw UsageError("unknown language");
        Parts parts;
        for (std::size_t index = 0; index < count; ++index)
            parts.push_back(args.requiredPositional("part"));
        args.done();
        printJson(make(parts, *language));
        return 0;
    };
}

const Command headline{"repo-texts", "riskyHeadline", "[--lang en|vi] NAME ISSUE",
                       piece(2, [](const Parts& p, Language l) {
                           return RepoGateStrings::riskyHeadline(p[0], p[1], l);
                       })};
const Command uncompared{"repo-texts", "uncomparedDependencies", "[--lang en|vi] PLACE",
                         piece(1, [](const Parts& p, Language l) {
                             return RepoGateStrings::uncomparedDependencies(p[0], l);
                         })};
// The singular wording takes no count, so this command reads one part; the wording with a count is
// the separate `atLeastMoreIssues`.
const Command atLeastOne{"repo-texts", "atLeastOneMoreIssue", "[--lang en|vi] TEXT",
                         piece(1, [](const Parts& p, Language l) {
                             return RepoGateStrings::atLeastOneMoreIssue(p[0], l);
                         })};
// COUNT stays text all the way: the argument 3 reaches the strings class as "3", and nothing here
// parses it as a number.
const Command atLeastMore{"repo-texts", "atLeastMoreIssues", "[--lang en|vi] TEXT COUNT",
                          piece(2, [](const Parts& p, Language l) {
                              return RepoGateStrings::atLeastMoreIssues(p[0], p[1], l);
                          })};
const Command oneMore{
    "repo-texts", "oneMoreIssue", "[--lang en|vi] TEXT",
    piece(1, [](const Parts& p, Language l) { return RepoGateStrings::oneMoreIssue(p[0], l); })};
const Command more{"repo-texts", "moreIssues", "[--lang en|vi] TEXT COUNT",
                   piece(2, [](const Parts& p, Language l) {
                       return RepoGateStrings::moreIssues(p[0], p[1], l);
                   })};
const Command located{
    "repo-texts", "located", "[--lang en|vi] TEXT PLACE",
    piece(2, [](const Parts& p, Language l) { return RepoGateStrings::located(p[0], p[1], l); })};
const Command turnedOff{"repo-texts", "settingTurnedOff", "[--lang en|vi] SETTING PROJECT",
                        piece(2, [](const Parts& p, Language l) {
                            return RepoGateStrings::settingTurnedOff(p[0], p[1], l);
                        })};
// Takes the same two parts in the same order as `settingTurnedOff`, so one pair of arguments can
// be run through both wordings and compared.
const Command turnedOffUnlisted{"repo-texts", "settingTurnedOffUnlisted",
                                "[--lang en|vi] SETTING PROJECT",
                                piece(2, [](const Parts& p, Language l) {
                                    return RepoGateStrings::settingTurnedOffUnlisted(p[0], p[1], l);
                                })};

}  // namespace
}  // namespace tarnu::probe
