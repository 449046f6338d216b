/*
 * Checks the rules for building a table description, the columns it admits, the text, JSON and SQL
 * conversions, and the built-in host tables. The first tests build small tables through two
 * helpers, so each case varies only the name, count, tier or id under test. The host table tests
 * pin totals, tiers, a schema file and a fingerprint, so a change to the built-in tables has to be
 * matched here.
 */
#include "query/model/table_spec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/sensors/sensor_columns.h"
#include "query/model/host_tables.h"

namespace tarnu {
namespace {

ColumnSpec column(std::string_view id, ColumnTier tier = ColumnTier::public_, SQLType type = SQLType::text) {
    return ColumnSpec{SensorColumns::id(id), type, tier};
}

// The ids c0, c1 and so on are distinct, so a refusal at a high count comes from the limit and not
// from the repeat check.
std::vector<ColumnSpec> columns(int n) {
    std::vector<ColumnSpec> out;
    for (int i = 0; i < n; ++i) out.push_back(column("c" + std::to_string(i)));
    return out;
}

TEST(TableSpecTest, NamingRule) {
    // "rowid", "default" and "first" are not in reservedWords, so isName or one of the QueryParser
    // sets must refuse them. The last name is one letter over the longest accepted below.
    for (const std::string& name : std::vector<std::string>{"order", "pragma", "unique", "sqlite_x", "1a", "Ab", "a-b", "", "first", "rowid",
                                   "_rowid_", "check", "default", "to", std::string(41, 'a')})
        EXPECT_FALSE(TableSpec::make(name, SensorID::listener, columns(1))) << name;
    // Near misses that must pass: "a1" has its digit after the first character, and "sqlite" lacks
    // the underscore of the refused prefix.
    for (const std::string& name : std::vector<std::string>{"a", "launch_agents", "a1", "_x", "sqlite", std::string(40, 'a')})
        EXPECT_TRUE(TableSpec::make(name, SensorID::listener, columns(1))) << name;
    // A forbidden column name refuses the whole table.
    for (const char* id : {"rowid", "_rowid_", "check", "default", "9lives", "sqlite_stat"})
        EXPECT_FALSE(TableSpec::make("t", SensorID::listener, {column("a"), column(id)})) << id;
}

TEST(TableSpecTest, ColumnCountsAndRepeats) {
    EXPECT_FALSE(TableSpec::make("t", SensorID::listener, {}));
    EXPECT_FALSE(TableSpec::make("t", SensorID::listener, columns(65)));
    // The two "a" columns differ in tier, which shows that the id alone decides a repeat.
    EXPECT_FALSE(TableSpec::make("t", SensorID::listener, {column("a"), column("b"), column("a", ColumnTier::consented)}));
    auto spec = TableSpec::make("t", SensorID::listener, columns(64));
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->columns(), columns(64));
}

TEST(TableSpecTest, AdmissionKeepsTableOrderAndTiers) {
    auto spec = TableSpec::make("t", SensorID::listener,
                                {column("z"), column("c", ColumnTier::consented), column("n", ColumnTier::never),
                                 column("a"), column("g", ColumnTier::consented)});
    ASSERT_TRUE(spec);
    const auto id = [](const char* n) { return SensorColumns::id(n); };
    const std::set<ColumnID> all{id("a"), id("c"), id("g"), id("n"), id("z")};
    // All five columns are declared. z and a pass as public, g passes as consented and granted, c
    // lacks a grant, and n stays out although it is granted. The result follows the table's order
    // z, a, g, not the sorted order of the sets.
    EXPECT_EQ(spec->admitted(all, {id("g"), id("n")}),
              (std::vector<ColumnSpec>{column("z"), column("a"), column("g", ColumnTier::consented)}));
    // A grant without a declaration admits nothing, not even the public columns.
    EXPECT_TRUE(spec->admitted({}, all).empty());
    EXPECT_TRUE(spec->admitted({id("n")}, {id("n")}).empty());
}

TEST(TableSpecTest, SensorValuesAsSQL) {
    EXPECT_EQ(sqlValue(SensorValue::boolean(false)), SQLValue::integer(0));
    EXPECT_EQ(sqlValue(SensorValue::boolean(true)), SQLValue::integer(1));
    EXPECT_EQ(sqlValue(SensorValue::integer(-7)), SQLValue::integer(-7));
    EXPECT_EQ(sqlValue(SensorValue::code("developer_id")), SQLValue::text("developer_id"));
    EXPECT_EQ(sqlValue(SensorValue::text("a b")), SQLValue::text("a b"));
}

TEST(TableSpecTest, TableColumnOrderAndText) {
    const TableColumn az{"a", SensorColumns::id("z")};
    const TableColumn ba{"b", SensorColumns::id("a")};
    // The table decides first: "a" sorts before "b" although the column "z" sorts after "a".
    EXPECT_LT(az, ba);
    EXPECT_FALSE(az < az);
    EXPECT_FALSE(az > az);
    EXPECT_EQ((TableColumn{"launch_agents", SensorColumns::id("label")}).description(), "launch_agents.label");
    EXPECT_EQ(parseColumnTier("consented"), ColumnTier::consented);
    EXPECT_EQ(parseColumnTier("Consented"), std::nullopt);
    EXPECT_EQ(toString(ColumnTier::public_), "public");
    EXPECT_EQ(parseSQLType("real"), SQLType::real);
    EXPECT_EQ(parseSQLType("REAL"), std::nullopt);
    EXPECT_EQ(columnTierToJson(ColumnTier::public_), OrderedJson("public"));
    EXPECT_EQ(columnTierFromJson(nlohmann::json("never")), ColumnTier::never);
    EXPECT_EQ(sqlTypeFromJson(OrderedJson("integer")), SQLType::integer);
    // "Text" is a string but matches no case exactly, while the number below is not a string at
    // all. Both must end in an nlohmann exception.
    EXPECT_THROW(sqlTypeFromJson(OrderedJson("Text")), nlohmann::json::exception);
    EXPECT_THROW(columnTierFromJson(nlohmann::json(1)), nlohmann::json::exception);
}

TEST(HostTablesTest, TablesColumnsAndLookup) {
    const auto& all = HostTables::all();
    ASSERT_EQ(all.size(), 21u);
    std::set<std::string> names;
    std::set<SensorID> sensors;
    std::size_t columns = 0;
    for (const TableSpec& t : all) {
        names.insert(t.name());
        sensors.insert(t.sensor());
        columns += t.columns().size();
        for (const ColumnSpec& c : t.columns()) {
            // This tier and type are legal in a TableSpec, but the built-in tables use neither.
            EXPECT_NE(c.tier, ColumnTier::never);
            EXPECT_NE(c.type, SQLType::real);
        }
    }
    // As many distinct names and sensors as tables means that no two tables share either one.
    EXPECT_EQ(names.size(), 21u);
    EXPECT_EQ(sensors.size(), 21u);
    EXPECT_EQ(columns, 221u);

    // A fatal assertion, because the next line dereferences the pointer and named gives null for
    // an unknown table.
    ASSERT_NE(HostTables::named("listener"), nullptr);
    EXPECT_EQ(HostTables::named("listener")->sensor(), SensorID::listener);
    for (const char* name : {"Listener", "sqlite_master", "sqlite_schema", ""}) EXPECT_EQ(HostTables::named(name), nullptr) << name;

    const TableSpec& extensions = *HostTables::named("extensions");
    ASSERT_EQ(extensions.columns().size(), 25u);
    // Compares the whole ColumnSpec, so the last column must also be of type text, the helper's
    // default.
    EXPECT_EQ(extensions.columns().back(), column("extension_id", ColumnTier::consented));
    for (const ColumnSpec& c : HostTables::named("wallet_focus")->columns()) EXPECT_EQ(c.tier, ColumnTier::consented);
    for (const char* name : {"settled_files", "repo_dependencies", "paste_commands", "shell_history", "posture_snapshot",
                             "sharing_snapshot", "remote_tool"})
        for (const ColumnSpec& c : HostTables::named(name)->columns()) EXPECT_EQ(c.tier, ColumnTier::public_) << name;

    EXPECT_EQ(HostTables::handles().size(), 4u);
    EXPECT_TRUE(HostTables::handles().contains(TableColumn{"ssh_key", SensorColumns::id("key_handle")}));
}

TEST(HostTablesTest, SchemaTextAndFingerprintAreFixed) {
    // If the file cannot be opened, golden stays empty and the comparison fails, since the left
    // side holds at least a newline.
    std::ifstream in(TARNU_TESTDATA_DIR "/host_tables_schema.txt");
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(HostTables::schemaText() + "\n", golden.str());
    // Each column reads id/type/tier, after the table name and the sensor.
    EXPECT_TRUE(HostTables::schemaText().starts_with("settled_files:fileSettled:risk/text/public,quarantined/integer/public"));
    EXPECT_EQ(HostTables::fingerprint(), "07adbae1e56ff98e9bcc017971ab28c4369daada3beb4d56e0aa9f4da403f279");
    // Compares addresses: both calls must return a reference to the same object.
    EXPECT_EQ(&HostTables::fingerprint(), &HostTables::fingerprint());
}

}  // namespace
}  // namespace tarnu
