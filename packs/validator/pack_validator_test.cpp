/*
 * Builds small packs in memory and compares the exact verdict of PackValidator::check with the
 * expected text. verified() turns a Fixture into a decoded manifest with its contents, and
 * outcome() runs the check and gives "ok" or the description of the PackError. Since that text is
 * compared whole, field path, error code and wording are all pinned. One test runs its query in
 * the SQL helper; the others take queries as passed.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "packs/format/pack_error.h"
#include "packs/validator/pack_validator.h"
#include "tests/support/piped_child.h"
#include "tests/support/temp_dir.h"

namespace tarnu {
namespace {

// As long as a SHA-256 in hex. The same text serves every file and the manifest, and sound packs
// still pass, so check() does not compare digests with bytes.
const std::string kDigest(64, '0');

struct Fixture {
    // Pasted as text in front of the maxRisk member, so a non-empty value must end with a comma.
    std::string members;  // manifest members besides the fixed ones
    // The defaults fit kHosts, kRules and kEn: the table's second column is the code that the
    // rules list and the English strings describe.
    std::vector<std::pair<std::string, std::string>> files{
        {"rules/hosts.tsv", "evil.example\tbad-host\n"},
        {"strings/en.json", R"({"bad-host":"A known bad host"})"},
    };
    bool baseline = false;
};

// Sizes are counted from the bytes here, so a test may change a file in its Fixture first and the
// manifest still agrees. Paths go into the JSON unescaped and must hold no quote or backslash.
VerifiedFiles verified(const Fixture& f) {
    std::string list;
    std::map<std::string, std::shared_ptr<const PackBytes>> contents;
    for (const auto& [path, bytes] : f.files) {
        if (!list.empty()) list += ",";
        list += R"({"path":")" + path + R"(","size":)" + std::to_string(bytes.size()) + R"(,"sha256":")" + kDigest + R"("})";
        contents[path] = PackBytes::copying(bytes);
    }
    const std::string manifest =
        R"({"apiVersion":2,"id":"com.example.pack","version":"1.0.0","minCoreVersion":"1.0.0","catalogVersion":2,)"
        R"("license":"MIT","files":[)" + list + "]," + f.members + R"("maxRisk":"low"})";
    return VerifiedFiles{std::vector<std::uint8_t>(manifest.begin(), manifest.end()), kDigest,
                         PackManifest::decode(manifest, PackLimits::standard()), std::move(contents)};
}

// verified() runs inside the try, so a refusal by the manifest decoder is reported like one by
// check(). An exception of another type escapes and fails the test.
std::string outcome(const Fixture& f, PackValidator::QueryCheck check = PackValidator::QueryCheck::passed()) {
    try {
        PackValidator::check(verified(f), *SemVer::make("1.0.8"), PackLimits::standard(), f.baseline, check, {});
    } catch (const PackError& error) {
        return error.description();
    }
    return "ok";
}

const std::string kHosts = R"("contributes":{"paste.command":{"tables":[{"file":"rules/hosts.tsv","key":"host"}]}},)";
const std::string kRules = R"("rules":["bad-host"],)";
const std::string kEn = R"("strings":["en"],)";

TEST(PackValidator, Phases) {
    struct Case {
        std::string name;
        Fixture fixture;
        std::string expected;
    };
    // Exactly at the limit for pack.name; the case "name of 41" adds one more n.
    const std::string name40(40, 'n');
    // The first error ends the check, so a pack must not break a second rule by accident: "strings
    // only" drops the hosts file along with kHosts, which leaves no listed file without a use. The
    // last case shows that even an empty baseline list is refused.
    const Case cases[] = {
        {"sound", {kHosts + kRules + kEn}, "ok"},
        {"no rules", {kHosts + R"("rules":[],)" + kEn}, "rules: missingKey (at least one)"},
        {"hyphen first", {kHosts + R"("rules":["-a"],)" + kEn}, "rules[0]: invalidValue (^[a-z0-9-]{1,40}$)"},
        {"code without values", {kHosts + kRules + R"("codes":{"why":[]},)" + kEn}, "codes.why: missingKey (at least one)"},
        {"evidence without profile", {kHosts + kRules + R"("capabilities":["evidence.mint"],)" + kEn},
         "capabilities: invalidValue (evidence.mint needs profile derived)"},
        {"symbols without raw bytes", {kHosts + kRules + R"("symbols":{"2":"bad-host"},)" + kEn},
         "symbols: invalidValue (symbols are for sealed, regex.bytes and yara.bytes, and those need them)"},
        {"vi alone", {kHosts + kRules + R"("strings":["vi"],)"}, "strings: invalidValue (en, optionally vi, each once)"},
        {"en twice", {kHosts + kRules + R"("strings":["en","en"],)"},
         "strings: invalidValue (en, optionally vi, each once)"},
        {"en and vi, vi lacking keys",
         {kHosts + kRules + R"("strings":["en","vi"],)",
          {{"rules/hosts.tsv", "evil.example\tbad-host\n"},
           {"strings/en.json", R"({"bad-host":"A known bad host"})"},
           {"strings/vi.json", R"({"pack.name":"Tên"})"}}},
         "ok"},
        {"name of 40",
         {kHosts + kRules + kEn,
          {{"rules/hosts.tsv", "evil.example\tbad-host\n"},
           {"strings/en.json", R"({"bad-host":"x","pack.name":")" + name40 + R"("})"}}},
         "ok"},
        {"name of 41",
         {kHosts + kRules + kEn,
          {{"rules/hosts.tsv", "evil.example\tbad-host\n"},
           {"strings/en.json", R"({"bad-host":"x","pack.name":")" + name40 + R"(n"})"}}},
         "strings/en.json.pack.name: oversized (at most 40 characters)"},
        {"unknown string key",
         {kHosts + kRules + kEn,
          {{"rules/hosts.tsv", "evil.example\tbad-host\n"}, {"strings/en.json", R"({"bad-host":"x","zzz":"y"})"}}},
         "strings/en.json.zzz: unknownKey"},
        {"strings only", {kRules + kEn, {{"strings/en.json", R"({"bad-host":"x"})"}}},
         "contributes: missingKey (the pack contributes nothing)"},
        {"baseline not allowed",
         {kHosts + kRules + kEn + R"("baseline":[],)"}, "baseline: reservedID (native tables ship only inside the app)"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.fixture), c.expected) << c.name;
}

// A check-list pack: one query whose rows are failures, no profile.
Fixture checklist(bool baseline) {
    // run_at_load is the one declared column, and both codes under meaning have their text in
    // en.json. With no profile member, the baseline flag alone decides whether the query
    // capability is accepted.
    return Fixture{
        R"("capabilities":["query"],"tables":["launch_agents"],"queries":[{"id":"q","file":"queries/q.sql",)"
        R"("tables":["launch_agents"],"columns":["launch_agents.run_at_load"],)"
        R"("schedule":{"interval":3600,"mode":"snapshot"},"meaning":{"failures":"agents-ok","resolution":"agents-fix"}}],)" +
            kRules + kEn,
        {{"queries/q.sql", "SELECT run_at_load FROM launch_agents WHERE run_at_load = 1"},
         {"strings/en.json", R"({"bad-host":"x","agents-ok":"y","agents-fix":"z"})"}},
        baseline};
}

TEST(PackValidator, Queries) {
    // Only a pack that may carry baseline tables is exempt from the profile.
    EXPECT_EQ(outcome(checklist(true)), "ok");
    EXPECT_EQ(outcome(checklist(false)), "capabilities: invalidValue (query needs profile derived)");

    // files[0] is the SQL file. The query now has two placeholders but its declaration no params;
    // the refusal lists them sorted, although b comes first in the SQL.
    Fixture params = checklist(true);
    params.files[0].second = "SELECT run_at_load FROM launch_agents WHERE run_at_load = :b AND keep_alive = :a";
    EXPECT_EQ(outcome(params), R"(queries[0].params: invalidValue (must name exactly the query's placeholders: ["a", "b"]))");

    Fixture unread = checklist(true);
    // The needle runs on into "queries" so that it hits the pack's own table list and not the
    // identical one inside the query, which is followed by "columns".
    const std::string declared = R"("tables":["launch_agents"],"queries")";
    unread.members.replace(unread.members.find(declared), declared.size(),
                           R"("tables":["launch_agents","settled_files"],"queries")");
    EXPECT_EQ(outcome(unread), "tables: invalidValue (a declared table no query reads)");
}

TEST(PackValidator, DryRunsOfQueries) {
    // private_ leaves the work folder uncreated; wide makes it beforehand, open to other users.
    enum class Work { private_, wide };
    struct Case {
        std::string name;
        std::string sql;
        bool helper;
        Work work;
        std::string expected;
    };
    const std::string runs = "SELECT run_at_load FROM launch_agents WHERE run_at_load = 1";
    const std::vector<Case> cases{
        {"a query that runs", runs, true, Work::private_, "ok"},
        {"an undeclared column", "SELECT keep_alive FROM launch_agents WHERE run_at_load = 1", true, Work::private_,
         "queries/q.sql: malformedRule (SQLite refused it over its declared columns (syntax))"},
        // Never taken as passed without the helper.
        {"no helper", runs, false, Work::private_, "queries/q.sql: resource (tarnu-sql is unavailable)"},
        {"a work folder of mode 0755", runs, true, Work::wide,
         "queries/q.sql: resource (tarnu-sql could not finish checking it)"},
    };
    for (const auto& c : cases) {
        // Cases that start the helper are skipped where kernelConfines() is false; the case
        // without a helper runs everywhere.
        if (c.helper && !testing::kernelConfines()) continue;
        testing::TempDir parent;
        // The umask can cut mkdir's mode, so chmod sets the exact 0755. The parent is new for each
        // case, which keeps this folder away from the others.
        if (c.work == Work::wide) {
            ::mkdir((parent / "tarnu-sql").c_str(), 0700);
            ::chmod((parent / "tarnu-sql").c_str(), 0755);
        }
        // With baseline allowed the pack gets past the profile rule and reaches the dry run.
        Fixture pack = checklist(true);
        pack.files[0].second = c.sql;
        const auto helper = c.helper ? std::optional<std::filesystem::path>(TARNU_SQL_PROGRAM) : std::nullopt;
        EXPECT_EQ(outcome(pack, PackValidator::QueryCheck::dryRun(helper, parent.path())), c.expected) << c.name;
        // Must hold after the refused query as well as after the one that runs.
        if (c.work == Work::private_ && c.helper) {
            EXPECT_TRUE(testing::namesIn(parent / "tarnu-sql").empty()) << c.name << ": a snapshot outlived the check";
        }
    }
}

TEST(PackValidator, DisplayNameFallsBackToEnglish) {
    const Fixture f{kHosts + kRules + R"("strings":["en","vi"],)",
                    {{"rules/hosts.tsv", "evil.example\tbad-host\n"},
                     {"strings/en.json", R"({"bad-host":"x","pack.name":"Demo"})"},
                     {"strings/vi.json", R"({"bad-host":"y"})"}}};
    const auto pack = PackValidator::check(verified(f), *SemVer::make("1.0.8"), PackLimits::standard(), false,
                                           PackValidator::QueryCheck::passed(), {});
    // The vi table has no pack.name, so the English one is given, while bad-host keeps its own vi
    // text.
    EXPECT_EQ(pack.displayName("vi"), "Demo");
    EXPECT_EQ(pack.strings.at("vi").at("bad-host"), "y");
    EXPECT_EQ(pack.contributions.size(), 1u);

    const Fixture unnamed{kHosts + kRules + kEn};
    const auto plain = PackValidator::check(verified(unnamed), *SemVer::make("1.0.8"), PackLimits::standard(), false,
                                            PackValidator::QueryCheck::passed(), {});
    // No table holds a pack.name here, so there is nothing to fall back to.
    EXPECT_EQ(plain.displayName("vi"), std::nullopt);
}

}  // namespace
}  // namespace tarnu
