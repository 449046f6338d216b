// Probe operations on pack sources: code-host links as users paste them, the
// deep link, recorded origins and the deny list.
#include <cstdint>
#include <iostream>
#include <string>

#include "core/base/json_nesting.h"
#include "packs/origins/github_link.h"
#include "packs/origins/pack_denylist.h"
#include "packs/origins/pack_origin.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

// Defines four "origins" commands that read standard input, hand it to the pack library and print
// the answer as JSON. The link and deep-link commands turn text into a GitHubLink and share one
// JSON form for it. The origin and denies commands go through readOrigin, which checks the nesting
// depth before it parses and fills an error object when it returns nothing. Options are taken and
// args.done() is called before the input is read. Refused input is an answer with exit code 0,
// while a malformed integer option throws UsageError.
nlohmann::json linkJson(const GitHubLink& link) {
    nlohmann::json out{{"owner", link.owner()},
                       {"repo", link.repo()},
                       {"fullName", link.fullName()},
                       {"webURL", link.webURL()},
                       {"deepLink", link.deepLink()}};
    // The key is left out, not set to null, when the link has no ref, so a reader tests for its
    // presence.
    if (link.ref()) out["ref"] = *link.ref();
    return out;
}

// The single key of the object tells the kind of entry: a denied owner 42 becomes {"owner":42}.
nlohmann::json entryJson(const PackDenylist::Entry& entry) {
    if (const auto* r = std::get_if<PackDenylist::Entry::Repo>(&entry.value)) return {{"repo", r->repoID}};
    if (const auto* o = std::get_if<PackDenylist::Entry::Owner>(&entry.value)) return {{"owner", o->ownerID}};
    // Reached when the value is neither Repo nor Owner. std::get throws std::bad_variant_access if
    // a further alternative is ever added without a branch above.
    return {{"digest", std::get<PackDenylist::Entry::Digest>(entry.value).digest}};
}

// std::stoll stops at the first character that is no digit, so the count of used characters
// decides: "42x" uses 2 of 3 and is refused. Text without digits and values out of range throw
// inside the try. All three cases end in the same UsageError below.
std::int64_t integerOption(const std::string& text, const char* name) {
    try {
        std::size_t used = 0;
        const long long value = std::stoll(text, &used);
        if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
    throw UsageError(std::string(name) + " takes an integer");
}

// Deeper than any document that carries origins: a hostile text of deep
// nesting is refused before it becomes a deep tree in memory.
constexpr int kMaxNesting = 32;

// The origin of standard input, or an error object.
std::optional<PackOrigin> readOrigin(const std::string& text, nlohmann::json& error) {
    if (!JsonNesting::within(text, kMaxNesting)) {
        error = {{"error", "nested too deeply"}};
        return std::nullopt;
    }
    // Covers syntax errors from parse as well as the type and key errors nlohmann raises while
    // fromJson reads the document. Exceptions of other types pass on to the caller.
    try {
        return PackOrigin::fromJson(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception& e) {
        error = {{"error", e.what()}};
        return std::nullopt;
    }
}

const Command linkCommand{"origins", "link", "< pasted text", [](Args& args) {
                              args.done();
                              const auto result = GitHubLink::parse(readInput());
                              // A refusal is a normal result. Whatever is not Refusal::commit
                              // prints as "notGitHub", so a new refusal value needs its own case
                              // here.
                              if (result) printJson({{"link", linkJson(*result)}});
                              else
                                  printJson({{"refusal", result.error() == GitHubLink::Refusal::commit ? "commit"
                                                                                                       : "notGitHub"}});
                              return 0;
                          }};

const Command deepLinkCommand{"origins", "deep-link", "< URL", [](Args& args) {
                                  args.done();
                                  const auto link = GitHubLink::fromDeepLink(readInput());
                                  // Both branches name nlohmann::json because a bare braced list
                                  // cannot be an operand of the conditional operator.
                                  printJson(link ? nlohmann::json{{"link", linkJson(*link)}} : nlohmann::json{{"link", nullptr}});
                                  return 0;
                              }};

const Command originCommand{"origins", "origin", "< origin JSON", [](Args& args) {
                                args.done();
                                nlohmann::json error;
                                const auto origin = readOrigin(readInput(), error);
                                if (!origin) {
                                    printJson(error);
                                    return 0;
                                }
                                // The catalog's raw value is written between quotes without
                                // escaping, so it must hold no character that JSON has to escape.
                                // The origin is dumped with the replace handler, which substitutes
                                // ill-formed UTF-8 where the default would throw.
                                std::cout << R"({"catalog":")" << origin->catalog().rawValue() << R"(","origin":)"
                                          << origin->toJson().dump(-1, ' ', false,
                                                                   nlohmann::json::error_handler_t::replace)
                                          << "}\n";
                                return 0;
                            }};

const Command deniesCommand{
    "origins", "denies",
    "[--deny-repo N]... [--deny-owner N]... [--deny-digest D]... [--digest D] [--shipped] < origin JSON or nothing",
    [](Args& args) {
        // Each loop drains one repeatable option until none is left. The mapped word names the
        // kind of option the entry came from.
        PackDenylist::Entries entries;
        while (auto v = args.option("--deny-repo")) entries.emplace(PackDenylist::Entry::repo(integerOption(*v, "--deny-repo")), "repo");
        while (auto v = args.option("--deny-owner"))
            entries.emplace(PackDenylist::Entry::owner(integerOption(*v, "--deny-owner")), "owner");
        while (auto v = args.option("--deny-digest")) entries.emplace(PackDenylist::Entry::digest(*v), "digest");
        const std::string digest = args.option("--digest").value_or("");
        const bool shipped = args.flag("--shipped");
        args.done();
        // With --shipped the built-in list replaces the --deny entries. They have still been
        // parsed by then, so a bad integer among them fails the command all the same.
        const PackDenylist list = shipped ? PackDenylist::shipped() : PackDenylist{std::move(entries)};
        const std::string input = readInput();
        std::optional<PackOrigin> origin;
        // Blank input means no origin, and the list is asked about the digest alone. Text that is
        // not blank but cannot be read ends with the error object and is not taken for a missing
        // origin.
        if (input.find_first_not_of(" \t\r\n") != std::string::npos) {
            nlohmann::json error;
            origin = readOrigin(input, error);
            if (!origin) {
                printJson(error);
                return 0;
            }
        }
        const auto entry = list.denies(origin, digest);
        printJson({{"denied", entry ? entryJson(*entry) : nlohmann::json(nullptr)}});
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
