#include "core/incident/incident_finding.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnu {
namespace {

using namespace std::chrono_literals;

WallTime at(std::int64_t secondsSince1970) { return WallTime(std::chrono::seconds(secondsSince1970)); }

TEST(ClosedCodeTest, OnlyRegisteredTextsExactly) {
    const IncidentCodeRegistry registry{"ABC", "facts.host", "ABC"};
    EXPECT_EQ(registry.ids().size(), 2u);
    ASSERT_TRUE(ClosedCode::make("ABC", registry));
    EXPECT_EQ(ClosedCode::make("ABC", registry)->description(), "ABC");
    EXPECT_FALSE(ClosedCode::make("abc", registry));
    EXPECT_FALSE(ClosedCode::make("ABC", IncidentCodeRegistry{}));
}

TEST(ProviderIDTest, KnownListIsCaseSensitive) {
    EXPECT_EQ(ProviderID::known().size(), 18u);
    EXPECT_TRUE(ProviderID::make("privateKey"));
    EXPECT_TRUE(ProviderID::make("github"));
    EXPECT_FALSE(ProviderID::make("GitHub"));
    EXPECT_FALSE(ProviderID::make(""));
}

TEST(PublicIDTest, RecognisesOnlyAccessKeyIdentifiers) {
    const ProviderID aws = *ProviderID::make("aws");
    const ProviderID npm = *ProviderID::make("npm");
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"AKIAABCDEFGHIJ234567", true},
        {"ASIAABCDEFGHIJ234567", true},
        {"ABIAABCDEFGHIJ234567", true},
        {"ACCAABCDEFGHIJ234567", true},
        {"AKIZABCDEFGHIJ234567", true},   // legacy prefix, fourth byte a letter
        {"AKI7ABCDEFGHIJ234567", true},   // legacy prefix, fourth byte a digit
        {"AKIaABCDEFGHIJ234567", false},  // fourth byte lower case
        {"AXYZABCDEFGHIJ234567", false},
        {"AKIAABCDEFGHIJ23456", false},    // 19 bytes
        {"AKIAABCDEFGHIJ2345677", false},  // 21 bytes
        {"AKIAABCDEFGHIJ23456a", false},
        {"AKIAABCDEFGHIJ234560", false},
        {"AKIAABCDEFGHIJ234561", false},
        {"AKIAABCDEFGHIJ234568", false},
        {"AKIAABCDEFGHIJ234569", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PublicID::make(c.text, aws).has_value(), c.accepted) << c.text;
        EXPECT_FALSE(PublicID::make(c.text, npm)) << c.text;
    }
    EXPECT_EQ(PublicID::make("AKIAABCDEFGHIJ234567", aws)->rawValue(), "AKIAABCDEFGHIJ234567");
}

TEST(DayStampTest, DaysOfInstantsInUtc) {
    EXPECT_EQ(DayStamp(at(0)).rawValue(), "1970-01-01");
    EXPECT_EQ(DayStamp::dayNumber(at(0)), 0);
    EXPECT_EQ(DayStamp(at(-1)).rawValue(), "1969-12-31");
    EXPECT_EQ(DayStamp::dayNumber(at(-1)), -1);
    EXPECT_EQ(DayStamp::dayNumber(WallTime(-1ns)), -1);
    // 2024-03-07T23:30:00Z
    EXPECT_EQ(DayStamp(at(1709854200)).rawValue(), "2024-03-07");
    EXPECT_EQ(DayStamp(at(951782400)).rawValue(), "2000-02-29");
}

TEST(DayStampTest, DayNumbersReadBack) {
    for (std::int64_t n : {-719162LL, -1LL, 0LL, 59LL, 19789LL, 2932896LL}) {
        const DayStamp stamp = DayStamp::withDayNumber(n);
        EXPECT_EQ(stamp.dayNumber(), n) << stamp.rawValue();
    }
    EXPECT_EQ(DayStamp::withDayNumber(19789).rawValue(), "2024-03-07");
    EXPECT_EQ(DayStamp::withDayNumber(-719162).rawValue(), "0001-01-01");
}

TEST(DayStampTest, ReadingStampTexts) {
    const auto number = [](std::string text) { return DayStamp::fromRawValue(std::move(text)).dayNumber(); };
    EXPECT_EQ(number("2024-02-30"), number("2024-03-01"));
    EXPECT_EQ(number("2024--03--07"), number("2024-03-07"));
    EXPECT_EQ(number("2024-03-07"), 19789);
    EXPECT_EQ(number("+2024-+3-7"), 19789);
    EXPECT_EQ(number("2024-13-01"), number("2025-01-01"));
    EXPECT_EQ(number("2024-00-01"), number("2023-12-01"));
    EXPECT_EQ(number("2024-03-00"), number("2024-02-29"));
    EXPECT_EQ(number("2024-x-03-07"), 19789);  // a piece that does not read is dropped
    EXPECT_FALSE(number("2024-03"));
    EXPECT_FALSE(number("hello"));
    EXPECT_FALSE(number("2024-03-07-01"));
    EXPECT_FALSE(number("2024- 3-07"));
    EXPECT_FALSE(number("99999999999999999999-01-01"));
    EXPECT_FALSE(number("9999999999999-01-01"));
}

TEST(PathClassTest, TextualRulesInOrder) {
    struct Case {
        const char* path;
        PathClass expected;
    };
    const Case cases[] = {
        {"Volumes/Data", PathClass::volume},
        {"/Volumesx", PathClass::other},
        {"/private/var/folders/ab/x", PathClass::temp},
        {"/var/folders/ab/x", PathClass::temp},
        {"/tmp", PathClass::temp},
        {"/var/log/x", PathClass::system},
        {"/Users/other/x", PathClass::otherUser},
        {"/Users", PathClass::otherUser},
        {"/users/x", PathClass::other},
        {"/", PathClass::other},
        {"/opt/homebrew", PathClass::system},
    };
    for (const auto& c : cases) EXPECT_EQ(pathClassOf(c.path), c.expected) << c.path;
    EXPECT_EQ(toString(PathClass::otherUser), "other_user");
    EXPECT_EQ(parsePathClass("other_user"), PathClass::otherUser);
    EXPECT_FALSE(parsePathClass("otherUser"));
    EXPECT_EQ(allPathClasses().size(), 5u);
}

TEST(EnumerationsTest, RawTextsBothWays) {
    for (auto s : allIncidentSeverities()) EXPECT_EQ(parseIncidentSeverity(toString(s)), s);
    for (auto c : allIncidentCategories()) EXPECT_EQ(parseIncidentCategory(toString(c)), c);
    for (auto s : allIncidentSituations()) EXPECT_EQ(parseIncidentSituation(toString(s)), s);
    EXPECT_EQ(allIncidentCategories().size(), 8u);
    EXPECT_FALSE(parseIncidentSeverity("Info"));
}

std::optional<std::string> relative(std::string_view path, std::string_view home) {
    auto p = HomeRelativePath::make(path, home);
    return p ? std::optional(p->rawValue()) : std::nullopt;
}

TEST(HomeRelativePathTest, BelowTheHomeFolderOnly) {
    EXPECT_EQ(relative("/Users/a/Documents/x.txt", "/Users/a"), "~/Documents/x.txt");
    EXPECT_EQ(relative("//Users/a//Documents/", "/Users/a/"), "~/Documents");
    EXPECT_FALSE(relative("/Users/a", "/Users/a"));
    EXPECT_FALSE(relative("/Users/a/../b", "/Users/a"));
    EXPECT_FALSE(relative("/Users/a/./b", "/Users/a"));
    EXPECT_FALSE(relative("/Users/ab/x", "/Users/a"));
    EXPECT_FALSE(relative("/x", "/"));
    EXPECT_FALSE(relative("/Users/a/\u200B", "/Users/a"));  // a component that cleans to nothing
}

TEST(HomeRelativePathTest, MasksLongRuns) {
    const std::string hex40(40, 'a');
    EXPECT_EQ(relative("/Users/a/" + hex40, "/Users/a"), "~/\u2026");
    EXPECT_EQ(relative("/Users/a/" + std::string(19, 'f'), "/Users/a"), "~/" + std::string(19, 'f'));
    EXPECT_EQ(relative("/Users/a/abcdefghijkl abcdefghijkl", "/Users/a"), "~/abcdefghijkl abcdefghijkl");
    EXPECT_EQ(relative("/Users/a/abcdefghijkl-abcdefghijkl", "/Users/a"), "~/\u2026");
    EXPECT_EQ(relative("/Users/a/key-" + hex40 + ".pem", "/Users/a"), "~/\u2026.pem");
    EXPECT_EQ(relative("/Users/a/r\u00e9sum\u00e9 2024-03-07.pdf", "/Users/a"), "~/r\u00e9sum\u00e9 2024-03-07.pdf");
    // A non-ASCII character ends a run.
    EXPECT_EQ(relative("/Users/a/" + std::string(12, 'x') + "\u00e9" + std::string(12, 'y'), "/Users/a"),
              "~/" + std::string(12, 'x') + "\u00e9" + std::string(12, 'y'));
    // Cleaned, masked, then cut to 60 characters.
    const std::string words = [] {
        std::string s;
        for (int i = 0; i < 20; ++i) s += "ab cd ";
        return s;
    }();
    const auto cut = relative("/Users/a/" + words, "/Users/a");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->substr(2), words.substr(0, 59) + "\u2026");
}

TEST(HomeRelativePathTest, CutToItsMaximumLength) {
    std::string path = "/Users/a";
    for (int i = 0; i < 40; ++i) path += "/dir" + std::to_string(i);
    const auto text = relative(path, "/Users/a");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 119u + 3u);
    EXPECT_TRUE(text->ends_with("\u2026"));
    EXPECT_EQ(*text, ("~/" + path.substr(9)).substr(0, 119) + "\u2026");
}

TEST(IncidentDetailTest, PathDetailFallsBackToTheClass) {
    EXPECT_EQ(IncidentDetail::path("/Users/a/x", "/Users/a"),
              IncidentDetail::homePath(*HomeRelativePath::make("/Users/a/x", "/Users/a")));
    EXPECT_EQ(IncidentDetail::path("/Users/a", "/Users/a"), IncidentDetail::pathClass(PathClass::otherUser));
    EXPECT_EQ(IncidentDetail::path("/Users/a/../b", "/Users/a"), IncidentDetail::pathClass(PathClass::otherUser));
    EXPECT_EQ(IncidentDetail::path("/", "/Users/a"), IncidentDetail::pathClass(PathClass::other));
}

TEST(ETLDPlusOneTest, RegistrableDomains) {
    struct Case {
        const char* host;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Mail.Example.CO.UK", "example.co.uk"},
        {"a.b.example.com", "example.com"},
        {"example.com", "example.com"},
        {"co.uk", "co.uk"},
        {"1.2.3.a", "3.a"},
        {"localhost", std::nullopt},
        {"example.com.", std::nullopt},
        {"a..example.com", std::nullopt},
        {"my_host.example.com", std::nullopt},
        {"-a.example.com", std::nullopt},
        {"a-.example.com", std::nullopt},
        {"192.168.1.1", std::nullopt},
        {"b\u00fccher.de", std::nullopt},
        {"\u212Aexample.com", std::nullopt},  // the Kelvin sign, whose lower case is "k"
        {"evil\u212A.com", std::nullopt},
        {"\u0130stanbul.com", std::nullopt},  // whose lower case is not ASCII
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = ETLDPlusOne::make(c.host);
        EXPECT_EQ(got ? std::optional(got->rawValue()) : std::nullopt, c.expected) << c.host;
    }
    EXPECT_TRUE(ETLDPlusOne::make(std::string(63, 'a') + ".com"));
    EXPECT_FALSE(ETLDPlusOne::make(std::string(64, 'a') + ".com"));
}

struct FindingJsonTest : ::testing::Test {
    IncidentCodeRegistry registry{"facts.host", "facts.disk.full", "launch.unsigned"};
    ClosedCode host = *ClosedCode::make("facts.host", registry);
    ClosedCode full = *ClosedCode::make("facts.disk.full", registry);
};

TEST_F(FindingJsonTest, BareFindingWritesOnlyItsFixedKeys) {
    const IncidentFinding finding{.id = host,
                                  .severity = IncidentSeverity::info,
                                  .category = IncidentCategory::system,
                                  .code = full,
                                  .day = std::nullopt,
                                  .count = std::nullopt,
                                  .provider = std::nullopt,
                                  .detail = std::nullopt,
                                  .situations = {}};
    EXPECT_EQ(finding.toJson().dump(),
              R"({"id":"facts.host","severity":"info","category":"system","code":"facts.disk.full","situations":[]})");
}

TEST_F(FindingJsonTest, FullFindingWritesKeysInOrderAndSortsSituations) {
    const IncidentFinding finding{.id = host,
                                  .severity = IncidentSeverity::urgent,
                                  .category = IncidentCategory::secrets,
                                  .code = full,
                                  .day = DayStamp::withDayNumber(19789),
                                  .count = -3,
                                  .provider = *ProviderID::make("aws"),
                                  .detail = IncidentDetail::count(7),
                                  .situations = {IncidentSituation::general, IncidentSituation::crypto}};
    EXPECT_EQ(finding.toJson().dump(),
              R"({"id":"facts.host","severity":"urgent","category":"secrets","code":"facts.disk.full",)"
              R"("day":"2024-03-07","count":-3,"provider":"aws","detail":{"kind":"count","value":7},)"
              R"("situations":["crypto","general"]})");
}

TEST_F(FindingJsonTest, DetailForms) {
    const ProviderID aws = *ProviderID::make("aws");
    struct Case {
        IncidentDetail detail;
        const char* json;
    };
    const Case cases[] = {
        {IncidentDetail::path("/Users/a/x", "/Users/a"), R"({"kind":"path","value":"~/x"})"},
        {IncidentDetail::pathClass(PathClass::otherUser), R"({"kind":"path_class","value":"other_user"})"},
        {IncidentDetail::domain(*ETLDPlusOne::make("www.example.com")), R"({"kind":"domain","value":"example.com"})"},
        {IncidentDetail::token(aws, std::nullopt), R"({"kind":"token","provider":"aws"})"},
        {IncidentDetail::token(aws, PublicID::make("AKIAABCDEFGHIJ234567", aws)),
         R"({"kind":"token","provider":"aws","publicID":"AKIAABCDEFGHIJ234567"})"},
        {IncidentDetail::count(0), R"({"kind":"count","value":0})"},
        {IncidentDetail::code(*ClosedCode::make("launch.unsigned", registry)),
         R"({"kind":"code","value":"launch.unsigned"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.detail.toJson().dump(), c.json);
}

TEST_F(FindingJsonTest, DetailEqualityAndHashing) {
    const ProviderID aws = *ProviderID::make("aws");
    const auto withID = IncidentDetail::token(aws, PublicID::make("AKIAABCDEFGHIJ234567", aws));
    const auto without = IncidentDetail::token(aws, std::nullopt);
    EXPECT_NE(withID, without);
    EXPECT_EQ(withID, IncidentDetail::token(aws, PublicID::make("AKIAABCDEFGHIJ234567", aws)));
    EXPECT_NE(IncidentDetail::count(1), IncidentDetail::count(2));
    std::hash<IncidentDetail> hash;
    EXPECT_EQ(hash(withID), hash(IncidentDetail::token(aws, PublicID::make("AKIAABCDEFGHIJ234567", aws))));
    EXPECT_NE(hash(IncidentDetail::code(full)), hash(IncidentDetail::homePath(*HomeRelativePath::make("/h/x", "/h"))));
}

}  // namespace
}  // namespace tarnu
