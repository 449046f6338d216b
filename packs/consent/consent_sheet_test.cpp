/*
 * Builds small manifests from JSON text, turns each into a sheet with `ConsentSheet::of`, and
 * compares sheets through `changes`. `candidate` supplies the fixed part of the manifest, `query`
 * writes one query entry for it, and `kinds` flattens the reported changes to strings so that
 * their order can be compared in one step. `changes` is called on the newer sheet with the
 * approved one as its argument, and several tests also swap the two to show that narrowing is not
 * reported.
 */
#include "packs/consent/consent_sheet.h"

#include <gtest/gtest.h>

#include "platform/log.h"

namespace tarnu {
namespace {

using Kind = ConsentSheet::Change::Kind;

// A candidate of a manifest with the given members spliced in; `edit`
// changes the decoded manifest where the decoder would refuse the value.
ConsentCandidate candidate(const std::string& members, TrustTier tier = TrustTier::untrusted,
                           const std::function<void(PackManifest&)>& edit = {}) {
    // `members` is spliced in front of `"rules"`, so any text passed in has to end with a comma.
    // An empty string also leaves valid JSON.
    const std::string text =
        R"({"apiVersion":2,"id":"x.y","version":"1.0.0","minCoreVersion":"1.0.0","catalogVersion":2,"license":"MIT","files":[],)" +
        members + R"("rules":["r"],"maxRisk":"low","strings":["en"]})";
    PackManifest manifest = PackManifest::decode(text, PackLimits::standard());
    if (edit) edit(manifest);
    // Contributions, strings, detector and SQL stay empty, so two sheets from here can differ only
    // through the members, the tier and `edit`.
    return ConsentCandidate{.key = *PackKey::make(*CatalogID::make("public"), *PackID::make("x.y")),
                            .tier = tier,
                            .directory = "/nowhere",
                            .pack = ValidatedPack{.manifest = std::move(manifest),
                                                  .digest = std::string(64, '0'),
                                                  .contributions = {},
                                                  .strings = {},
                                                  .derivedRegex = {},
                                                  .detector = std::nullopt,
                                                  .sealed = std::nullopt,
                                                  .querySQL = {},
                                                  .baseline = {}}};
}

// `id` and `table` are quoted here, but `columns` goes into the array as it is: the caller passes
// quoted names with commas between them, or an empty string for no columns. The meaning points to
// "r", the one rule that `candidate` declares.
std::string query(const std::string& id, const std::string& table, const std::string& columns,
                  const std::string& schedule) {
    return R"({"id":")" + id + R"(","file":"queries/)" + id + R"(.sql","tables":[")" + table + R"("],"columns":[)" +
           columns + R"(],"schedule":)" + schedule + R"(,"meaning":{"findings":"r"}})";
}

// A change with a name gives "table launch_agents"; one without, such as a sensor or profile
// change, gives the kind alone.
std::vector<std::string> kinds(const std::vector<ConsentSheet::Change>& changes) {
    std::vector<std::string> out;
    for (const auto& c : changes) out.push_back(std::string(toString(c.kind)) + (c.name.empty() ? "" : " " + c.name));
    return out;
}

TEST(ConsentSheet, SensorsTablesCadencesAndUnmappedNames) {
    // Query a also names a column of a sensor and one with no table prefix. Neither ends up among
    // the columns of launch_agents, nor in the unmapped names checked below.
    const std::string members =
        R"("profile":"derived","sensors":[{"id":"processLaunch","columns":["path_class","bundle_id","made_up"]}],)"
        R"("tables":["launch_agents","no_such_table"],"queries":[)" +
        query("a", "launch_agents", R"("launch_agents.run_at_load","launch_agents.label","process_launch.path_class","bare")",
              R"({"interval":60,"mode":"snapshot"})") +
        "," + query("b", "launch_agents", R"("launch_agents.run_at_load")", R"({"event":"processLaunch"})") + "," +
        query("c", "launch_agents", R"("launch_agents.keep_alive")", R"({"interval":60,"mode":"snapshot"})") + "," +
        query("d", "launch_agents", "", R"({"event":"nowhere"})") + "," +
        query("e", "launch_agents", "", R"({"event":"nowhere"})") + "],";
    // The capture has to exist before the sheet is built, since the message is logged during `of`.
    log::Capture capture;
    const auto sheet = ConsentSheet::of(candidate(members));
    ASSERT_EQ(sheet.sensors.size(), 1u);
    // A column the host does not know is kept and counts as consented, so an unknown name is never
    // shown as public.
    EXPECT_EQ(sheet.sensors[0].columns,
              (std::vector<ConsentSheet::Column>{{"path_class", ColumnTier::public_},
                                                 {"bundle_id", ColumnTier::consented},
                                                 {"made_up", ColumnTier::consented}}));
    ASSERT_EQ(sheet.tables.size(), 1u);
    // Columns come in the order in which the queries first name them. Queries a and b both read
    // run_at_load, and it is listed once.
    EXPECT_EQ(sheet.tables[0].columns,
              (std::vector<ConsentSheet::Column>{{"run_at_load", ColumnTier::public_},
                                                 {"label", ColumnTier::consented},
                                                 {"keep_alive", ColumnTier::public_}}));
    // Queries a and c share the 60 second snapshot schedule, which gives one cadence; b adds the
    // event. The unknown event of d and e adds none.
    EXPECT_EQ(sheet.tables[0].cadence,
              (std::vector<ConsentSheet::Cadence>{{ConsentSheet::Cadence::Every{60, false}},
                                                  {ConsentSheet::Cadence::OnEvent{SensorID::processLaunch}}}));
    // Queries d and e both name "nowhere", yet it is listed once. The order is not alphabetical:
    // the event name comes before the table name.
    EXPECT_EQ(sheet.unmapped, (std::vector<std::string>{"nowhere", "no_such_table"}));
    ASSERT_EQ(capture.entries().size(), 1u);
    // The count is of distinct names: three uses, two names, one log entry.
    EXPECT_EQ(capture.entries()[0].message, "consent: 2 grant(s) of public/x.y have no host name");
    EXPECT_EQ(sheet.expandedColumns(),
              (std::vector<std::string>{"processLaunch.path_class", "processLaunch.bundle_id", "processLaunch.made_up",
                                        "launch_agents.run_at_load", "launch_agents.label", "launch_agents.keep_alive"}));
    EXPECT_TRUE(sheet.changes(sheet).empty());
}

TEST(ConsentSheet, CadenceWidening) {
    struct Case {
        std::int64_t oldSeconds;
        bool oldChangesOnly;
        std::int64_t newSeconds;
        bool newChangesOnly;
        bool wider;
    };
    // A shorter interval is wider (60 to 30), and so is going from changed rows to all rows at the
    // same interval. A longer interval that also reports only changes is narrower, so it gives no
    // entry.
    const std::vector<Case> cases{
        {60, false, 120, true, false},
        {60, false, 30, false, true},
        {60, true, 60, false, true},
        {60, true, 120, true, false},
    };
    // The text always carries a valid 60 second schedule, which the edit replaces after decoding,
    // so each case sets its numbers directly.
    const auto sheetEvery = [](std::int64_t seconds, bool changesOnly) {
        const std::string members =
            R"("profile":"derived","tables":["launch_agents"],"queries":[)" +
            query("a", "launch_agents", R"("launch_agents.run_at_load")", R"({"interval":60,"mode":"snapshot"})") + "],";
        return ConsentSheet::of(candidate(members, TrustTier::untrusted, [&](PackManifest& m) {
            m.queries[0].schedule = QueryDecl::Interval{seconds, changesOnly};
        }));
    };
    for (const auto& c : cases) {
        const auto changes = sheetEvery(c.newSeconds, c.newChangesOnly).changes(sheetEvery(c.oldSeconds, c.oldChangesOnly));
        EXPECT_EQ(kinds(changes), c.wider ? std::vector<std::string>{"cadence launch_agents"} : std::vector<std::string>{})
            << c.oldSeconds << " -> " << c.newSeconds;
    }
}

TEST(ConsentSheet, ChangesComeInTheirFixedOrder) {
    // The approved sheet has no profile, tables or queries, so everything the wide manifest adds
    // has to show up as a change.
    const auto old = ConsentSheet::of(candidate(
        R"("sensors":[{"id":"processLaunch","columns":["bundle_id_class"]}],"actions":["dismiss"],)"));
    const std::string wide =
        R"("profile":"derived","capabilities":["ai.classify","evidence.mint"],)"
        R"("sensors":[{"id":"processLaunch","columns":["bundle_id_class","bundle_id"]},{"id":"loginItems","columns":[]}],)"
        R"("tables":["launch_agents"],"queries":[)" +
        query("a", "launch_agents", R"("launch_agents.run_at_load","launch_agents.label")",
              R"({"interval":60,"mode":"snapshot"})") +
        R"(],"actions":["dismiss","moveToTrash"],)";
    const auto next = ConsentSheet::of(candidate(wide, TrustTier::trusted, [](PackManifest& m) {
        m.maxRisk = RiskLevel::high;
    }));
    // A new table is reported together with its columns, but its 60 second schedule gives no
    // cadence entry of its own. loginItems has no columns and yields only "sensor". Rules are
    // reported for being different rather than wider, which is why "rules" also appears when the
    // sheets are swapped below.
    EXPECT_EQ(kinds(next.changes(old)),
              (std::vector<std::string>{"sensor", "table launch_agents", "column processLaunch.bundle_id",
                                        "column launch_agents.run_at_load", "column launch_agents.label", "profile",
                                        "ai", "evidence", "maxRisk", "action", "rules", "trusted"}));
    // Nothing narrower counts, and trust moving away from trusted is no change.
    EXPECT_EQ(kinds(old.changes(next)), std::vector<std::string>{"rules"});
}

TEST(ConsentSheet, TierUpProfileAndFileBytes) {
    const auto sheet = [](const std::string& members, const std::function<void(PackManifest&)>& edit = {}) {
        return ConsentSheet::of(candidate(members, TrustTier::untrusted, edit));
    };
    const std::string grant = R"("sensors":[{"id":"processLaunch","columns":["bundle_id"]}],)";
    const auto consented = sheet(grant);
    const auto publicOne = sheet(grant, [](PackManifest& m) { m.sensors[0].columns = {"path_class"}; });
    // The manifest names columns without a tier, so the sheet itself is edited to get the same
    // column name with a higher tier.
    auto renamed = consented;
    renamed.sensors[0].columns[0] = {"path_class", ColumnTier::consented};
    // The name is in both sheets, so the rise from public to consented is a tierUp and not a new
    // column.
    EXPECT_EQ(kinds(renamed.changes(publicOne)), std::vector<std::string>{"tierUp processLaunch.path_class"});
    EXPECT_TRUE(publicOne.changes(renamed).empty());

    auto derived = publicOne;
    derived.profile = ExecutionProfile::derived;
    auto raw = publicOne;
    raw.profile = ExecutionProfile::sealedRaw;
    raw.readsFileBytes = true;
    EXPECT_EQ(kinds(derived.changes(publicOne)), std::vector<std::string>{"profile"});
    // Going from no profile to sealedRaw with file bytes gives the single entry "fileBytes", with
    // no "profile" beside it.
    EXPECT_EQ(kinds(raw.changes(publicOne)), std::vector<std::string>{"fileBytes"});
    EXPECT_TRUE(derived.changes(raw).empty());
}

}  // namespace
}  // namespace tarnu
