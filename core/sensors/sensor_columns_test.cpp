/*
 * Checks the shared value helpers and the mapping from a scan report to columns, mostly with
 * tables of cases whose failure messages identify the row. Two builders fill in the parts of a
 * report that a test does not care about, so each test states only the fields it studies. The
 * expectations look at the map as it is built, except for one that makes an event from it to show
 * where an invalid code disappears.
 */
#include "core/sensors/sensor_columns.h"

#include <gtest/gtest.h>

namespace tarnu {
namespace {

// The result is dereferenced unchecked, so an invalid name must not be passed.
ColumnID col(std::string_view name) { return *ColumnID::make(name); }

// The defaults describe a report with no archive listing, no findings and no quarantine mark. No
// risk level is passed in; it follows from the findings.
ScanReport report(FileIdentity identity, SignatureInfo signature,
                  std::optional<std::vector<ArchiveEntry>> entries = std::nullopt, std::vector<Finding> findings = {},
                  bool quarantined = false, bool incomplete = false) {
    return ScanReport("file:///tmp/x", Date{}, 0, std::move(identity), FileProvenance{.hasQuarantine = quarantined},
                      std::move(signature), std::nullopt, std::move(entries), std::move(findings), incomplete,
                      std::nullopt, false);
}

// The two types are separately optional because the type columns depend on which of them are
// present.
FileIdentity identity(std::optional<std::string> detected, std::optional<std::string> declared = std::nullopt,
                      std::int64_t size = 10, bool bundle = false) {
    return FileIdentity{.declaredExtension = "x",
                        .declaredType = std::move(declared),
                        .detectedType = std::move(detected),
                        .isBundle = bundle,
                        .sizeBytes = size};
}

TEST(SensorColumns, SizeClasses) {
    struct Case {
        std::int64_t size;
        const char* code;
    };
    // Each limit is probed from both sides, with the last size below it and the first one at it.
    // The two ends of the integer range and -1 show that nothing overflows and that negative sizes
    // count as "tiny".
    const Case cases[] = {
        {INT64_MIN, "tiny"},     {-1, "tiny"},           {0, "tiny"},           {65'535, "tiny"},
        {65'536, "small"},       {1'048'575, "small"},   {1'048'576, "medium"}, {16'777'215, "medium"},
        {16'777'216, "large"},   {268'435'455, "large"}, {268'435'456, "huge"}, {INT64_MAX, "huge"},
    };
    for (const auto& c : cases) EXPECT_EQ(SensorColumns::sizeClass(c.size), SensorValue::code(c.code)) << c.size;
}

TEST(SensorColumns, RiskCodes) {
    EXPECT_EQ(SensorColumns::risk(RiskLevel::clean), SensorValue::code("clean"));
    EXPECT_EQ(SensorColumns::risk(RiskLevel::low), SensorValue::code("low"));
    EXPECT_EQ(SensorColumns::risk(RiskLevel::medium), SensorValue::code("medium"));
    EXPECT_EQ(SensorColumns::risk(RiskLevel::high), SensorValue::code("high"));
}

TEST(SensorColumns, EveryBuiltInNameIsValid) {
    // A vector cannot hold references, so addresses are stored; they stay valid because the
    // accessors refer to a static table.
    const std::vector<const ColumnID*> members = {
        &SettledFileColumns::risk(),           &SettledFileColumns::quarantined(),
        &SettledFileColumns::typeClass(),      &SettledFileColumns::typeMismatch(),
        &SettledFileColumns::isBundle(),       &SettledFileColumns::sizeClass(),
        &SettledFileColumns::signatureClass(), &SettledFileColumns::notarized(),
        &SettledFileColumns::archiveEntries(), &SettledFileColumns::archiveExecutables(),
        &SettledFileColumns::findingCount(),   &SettledFileColumns::incomplete()};
    std::vector<std::string> names;
    for (const ColumnID* id : members) names.push_back(id->rawValue());
    // Comparing the spelled names in order pins the exact strings and also catches an accessor
    // that returns another column's id.
    EXPECT_EQ(names, (std::vector<std::string>{"risk", "quarantined", "type_class", "type_mismatch", "is_bundle",
                                               "size_class", "signature_class", "notarized", "archive_entries",
                                               "archive_executables", "finding_count", "incomplete"}));
    // The names above are twelve different ones, so a size of twelve together with the containment
    // checks proves the set holds exactly these.
    EXPECT_EQ(SettledFileColumns::all().size(), 12u);
    for (const ColumnID* id : members) EXPECT_TRUE(SettledFileColumns::all().contains(*id));
}

TEST(SensorColumnsDeathTest, AnInvalidFixedNameStopsTheProgram) {
    // Other tests of this binary start pool threads; re-executing is safe with them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process whose error output is matched, so the message printed
    // before the abort is checked as well as the abort.
    EXPECT_DEATH(SensorColumns::id("File_count"), "invalid built-in column name");
}

TEST(SettledFileColumns, AlwaysPresentColumns) {
    // The high finding is passed last, so a mapping that took the first finding's risk would give
    // "low" and fail.
    Finding high{.kind = FindingKind::other, .risk = RiskLevel::high, .title = "t"};
    Finding low{.kind = FindingKind::other, .risk = RiskLevel::low, .title = "u"};
    // No type, signature code, notarization answer or archive listing is given, so every optional
    // column lacks its source.
    const auto columns = SettledFileColumns::columns(report(identity(std::nullopt, std::nullopt, 1'048'576, true),
                                                            {SignatureStatus::unknown(), std::nullopt}, std::nullopt,
                                                            {low, high}, true, true));
    // Comparing the whole map also proves that no optional column slipped in. The size of
    // 1,048,576 bytes is the first one classed as "medium".
    EXPECT_EQ(columns, (SensorColumnMap{
                           {col("risk"), SensorValue::code("high")},
                           {col("quarantined"), SensorValue::boolean(true)},
                           {col("is_bundle"), SensorValue::boolean(true)},
                           {col("size_class"), SensorValue::code("medium")},
                           {col("finding_count"), SensorValue::integer(2)},
                           {col("incomplete"), SensorValue::boolean(true)},
                       }));
}

TEST(SettledFileColumns, Types) {
    // This signature adds no column of its own.
    const SignatureInfo none{SignatureStatus::uncheckable(), std::nullopt};
    struct Case {
        const char* name;
        FileIdentity identity;
        // An empty optional here means that the column must be absent.
        std::optional<SensorValue> typeClass;
        std::optional<SensorValue> typeMismatch;
    };
    // The first two rows show that a "dyn." type suppresses only the class: the mismatch is still
    // computed, true for differing strings and false for equal ones.
    const Case cases[] = {
        {"dyn. type", identity("dyn.ah62d4rv4ge80", "public.data"), std::nullopt, SensorValue::boolean(true)},
        {"DYN. upper", identity("DYN.AH62", "DYN.AH62"), std::nullopt, SensorValue::boolean(false)},
        {"lowered", identity("Public.Zip-Archive"), SensorValue::code("public.zip-archive"), std::nullopt},
        {"compared before lowering", identity("Public.Zip-Archive", "public.zip-archive"),
         SensorValue::code("public.zip-archive"), SensorValue::boolean(true)},
        {"equal", identity("public.data", "public.data"), SensorValue::code("public.data"), SensorValue::boolean(false)},
        {"declared only", identity(std::nullopt, "public.data"), std::nullopt, std::nullopt},
        {"kept as built though not a code", identity("a b"), SensorValue::code("a b"), std::nullopt},
        // Unicode lower-casing: the Kelvin sign becomes the letter k.
        {"Unicode lower case", identity("public.\xe2\x84\xaa" "ey"), SensorValue::code("public.key"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto columns = SettledFileColumns::columns(report(c.identity, none));
        // Turns a missing column into an empty optional, so presence and value are checked by a
        // single comparison.
        const auto find = [&](const char* name) -> std::optional<SensorValue> {
            auto it = columns.find(col(name));
            if (it == columns.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(find("type_class"), c.typeClass) << c.name;
        EXPECT_EQ(find("type_mismatch"), c.typeMismatch) << c.name;
    }
    // An invalid type class is dropped when the map becomes an event.
    const SensorEvent event(SensorID::fileSettled, std::nullopt,
                            SettledFileColumns::columns(report(identity(std::string(65, 'a')), none)), Date{});
    // Sixty-five letters are one byte over the limit for a code, so this column is gone, while the
    // valid risk code next to it survives.
    EXPECT_FALSE(event.columns().contains(SettledFileColumns::typeClass()));
    EXPECT_TRUE(event.columns().contains(SettledFileColumns::risk()));
}

TEST(SettledFileColumns, SignatureAndNotarization) {
    struct Case {
        SignatureStatus status;
        // Empty when the status must produce no column at all, which differs from the code "none".
        std::optional<const char*> code;
    };
    const Case cases[] = {
        {SignatureStatus::developerID("T", "N"), "developer_id"},
        {SignatureStatus::invalid("r"), "invalid"},
        {SignatureStatus::notApplicable(), "none"},
        {SignatureStatus::unsigned_(), "unsigned"},
        {SignatureStatus::adhoc(), "adhoc"},
        {SignatureStatus::apple(), "apple"},
        {SignatureStatus::appStore(), "app_store"},
        {SignatureStatus::unknown(), std::nullopt},
        {SignatureStatus::uncheckable(), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto columns = SettledFileColumns::columns(report(identity(std::nullopt), {c.status, std::nullopt}));
        const auto it = columns.find(SettledFileColumns::signatureClass());
        if (c.code) {
            // This has to be an assertion that ends the test, because dereferencing the end
            // iterator on the next line would be undefined.
            ASSERT_NE(it, columns.end()) << c.status.caseName();
            EXPECT_EQ(it->second, SensorValue::code(*c.code));
        } else {
            EXPECT_EQ(it, columns.end()) << c.status.caseName();
        }
        // The notarization answer is absent in every case, so no signature status may bring the
        // column in by itself.
        EXPECT_FALSE(columns.contains(SettledFileColumns::notarized()));
    }
    const auto notarized = SettledFileColumns::columns(
        report(identity(std::nullopt), {SignatureStatus::developerID("T", "N"), false}));
    // A known "no" is kept as false instead of being treated like a missing answer.
    EXPECT_EQ(notarized.at(SettledFileColumns::notarized()), SensorValue::boolean(false));
}

TEST(SettledFileColumns, ArchiveListing) {
    const SignatureInfo sig{SignatureStatus::unknown(), std::nullopt};
    const auto none = SettledFileColumns::columns(report(identity(std::nullopt), sig));
    EXPECT_FALSE(none.contains(SettledFileColumns::archiveEntries()));
    EXPECT_FALSE(none.contains(SettledFileColumns::archiveExecutables()));

    // An empty vector is still a present listing, so both counts appear as zero, unlike in the
    // report without one above.
    const auto empty = SettledFileColumns::columns(report(identity(std::nullopt), sig, std::vector<ArchiveEntry>{}));
    EXPECT_EQ(empty.at(SettledFileColumns::archiveEntries()), SensorValue::integer(0));
    EXPECT_EQ(empty.at(SettledFileColumns::archiveExecutables()), SensorValue::integer(0));

    // The second entry has `execBit` set but is not marked executable. The expected count of 2
    // shows that only `isExecutable` matters.
    const std::vector<ArchiveEntry> entries = {{.path = "a", .isExecutable = true},
                                               {.path = "b", .isExecutable = false, .execBit = true},
                                               {.path = "c", .isExecutable = true}};
    const auto three = SettledFileColumns::columns(report(identity(std::nullopt), sig, entries));
    EXPECT_EQ(three.at(SettledFileColumns::archiveEntries()), SensorValue::integer(3));
    EXPECT_EQ(three.at(SettledFileColumns::archiveExecutables()), SensorValue::integer(2));
}

}  // namespace
}  // namespace tarnu
