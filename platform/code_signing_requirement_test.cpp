#include "platform/code_signing_requirement.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/code_signing_fixture.h"

namespace tarnu {
namespace {

using Anchor = SignatureFacts::Anchor;
using V = RequirementVerdict;

SignatureFacts developerID() {
    return SignatureFacts{
        .identifier = "com.example.app",
        .anchor = Anchor::appleGeneric,
        .leafFields = {"1.2.840.113635.100.6.1.13"},
        .leafSubjectOU = "ABCDE12345",
        .intermediateFields = {"1.2.840.113635.100.6.2.6"},
        .notarized = true,
    };
}

TEST(CodeRequirement, TextsThatAreNotLexicallySoundDoNotCompile) {
    for (const std::string text : {"", "   ", "identifier \"open", "(anchor apple", "anchor apple)",
                                   "certificate leaf[field.1", "certificate leaf]", "identifier \"a\\",
                                   "anchor\x01 apple", "identifier caf\xc3\xa9", "identifier \"a\nb\""}) {
        EXPECT_FALSE(CompiledRequirement::compile(text)) << text;
    }
}

TEST(CodeRequirement, KnownFormsEvaluateAgainstTheFacts) {
    struct Case {
        std::string text;
        V verdict;
    };
    const std::vector<Case> cases = {
        {"anchor apple", V::notMet},
        {"anchor apple generic", V::met},
        {"identifier \"com.example.app\"", V::met},
        {"identifier \"com.example.other\"", V::notMet},
        {"identifier \"com.example.ap\"", V::notMet},
        {"certificate leaf[field.1.2.840.113635.100.6.1.13] exists", V::met},
        {"certificate leaf[field.1.2.840.113635.100.6.1.13]", V::met},
        {"certificate leaf[field.1.2.840.113635.100.6.1.9] exists", V::notMet},
        {"certificate 1[field.1.2.840.113635.100.6.2.6] exists", V::met},
        {"certificate 1[field.1.2.840.113635.100.6.1.13] exists", V::notMet},
        {"certificate leaf[subject.OU] = \"ABCDE12345\"", V::met},
        {"certificate leaf[subject.OU] = \"ABCDE1234\"", V::notMet},
        {"notarized", V::met},
        {"anchor apple generic and identifier \"com.example.app\"", V::met},
        {"anchor apple and identifier \"com.example.app\"", V::notMet},
        {"anchor apple or identifier \"com.example.app\"", V::met},
        // "and" binds tighter than "or".
        {"anchor apple and notarized or identifier \"x\"", V::notMet},
        {"identifier \"x\" or anchor apple generic and notarized", V::met},
        {"(anchor apple or anchor apple generic) and (identifier \"x\" or notarized)", V::met},
        {"identifier \"com.\\\"example\"", V::notMet},
    };
    for (const auto& c : cases) {
        const auto compiled = CompiledRequirement::compile(c.text);
        ASSERT_TRUE(compiled) << c.text;
        EXPECT_TRUE(compiled->recognised()) << c.text;
        EXPECT_EQ(compiled->evaluate(developerID()), c.verdict) << c.text;
        EXPECT_EQ(compiled->text(), c.text);
    }
}

TEST(CodeRequirement, AnyOtherFormCannotTellNeverMeets) {
    for (const std::string text : {
             "anchor apple generic and info[CFBundleVersion] >= \"2\"",
             "anchor trusted",
             "identifier com.example.app",
             "identifier = \"com.example.app\"",
             "certificate root[field.1.2.3] exists",
             "certificate 1[subject.OU] = \"ABCDE12345\"",
             "certificate leaf[field.1..2] exists",
             "certificate leaf[field.] exists",
             "certificate leaf[subject.CN] = \"x\"",
             "! anchor apple",
             "anchor apple generic and",
             "or anchor apple",
             "anchor apple generic anchor apple",
             "()",
             "((((((((((((((((((anchor apple generic))))))))))))))))))",
             "cdhash H\"0123\"",
         }) {
        const auto compiled = CompiledRequirement::compile(text);
        ASSERT_TRUE(compiled) << text;
        EXPECT_FALSE(compiled->recognised()) << text;
        EXPECT_EQ(compiled->evaluate(developerID()), V::cannotTell) << text;
    }
}

TEST(CodeRequirement, AnchorsNest) {
    const auto apple = CompiledRequirement::compile("anchor apple");
    const auto generic = CompiledRequirement::compile("anchor apple generic");
    struct Case {
        Anchor anchor;
        V apple;
        V generic;
    };
    for (const auto& c : {Case{Anchor::apple, V::met, V::met}, Case{Anchor::appleGeneric, V::notMet, V::met},
                          Case{Anchor::none, V::notMet, V::notMet}}) {
        SignatureFacts facts;
        facts.anchor = c.anchor;
        EXPECT_EQ(apple->evaluate(facts), c.apple);
        EXPECT_EQ(generic->evaluate(facts), c.generic);
    }
}

TEST(CodeRequirement, DeepOrWideTextsCompileWithoutDeepRecursion) {
    std::string deep(200000, '(');
    deep += "anchor apple";
    deep += std::string(200000, ')');
    const auto compiled = CompiledRequirement::compile(deep);
    ASSERT_TRUE(compiled);
    EXPECT_FALSE(compiled->recognised());

    std::string wide = "anchor apple";
    for (int i = 0; i < 50000; ++i) wide += " or notarized";
    const auto many = CompiledRequirement::compile(wide);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->evaluate(developerID()), V::met);
}

TEST(FixtureSignature, ReadsEveryKeyAndRefusesUnknownOnesAndWrongTypes) {
    const auto s = FixtureSignature::fromJson(R"({"status": 0, "nestedStatus": -67061,
        "identifier": "com.example.app", "anchor": "appleGeneric",
        "leafFields": ["1.2.840.113635.100.6.1.13"], "leafSubjectOU": "ABCDE12345",
        "intermediateFields": ["1.2.840.113635.100.6.2.6"], "team": "ABCDE12345",
        "notarized": true, "information": "notAMap"})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->nestedStatus, errSecCSSignatureFailed);
    EXPECT_EQ(s->facts, developerID());
    EXPECT_EQ(s->team, "ABCDE12345");
    EXPECT_EQ(s->information, FixtureSignature::Information::notAMap);

    EXPECT_EQ(FixtureSignature::fromJson("{}"), FixtureSignature{});
    for (const std::string bad : {"", "[]", "{\"statu\": 0}", "{\"status\": \"0\"}", "{\"status\": 4294967296}",
                                  "{\"anchor\": \"developer\"}", "{\"leafFields\": [1]}", "{\"notarized\": 1}",
                                  "{\"information\": \"none\"}", "{\"leafFields\": [[\"1.2\"]]}"}) {
        EXPECT_FALSE(FixtureSignature::fromJson(bad)) << bad;
    }
}

TEST(FixtureSignature, ReadsOnlyARegularFileOfAtMostOneMebibyte) {
    EXPECT_FALSE(FixtureSignature::readFile("/nonexistent/fixture.json"));
    EXPECT_FALSE(FixtureSignature::readFile("/proc/self"));
    const auto ok = FixtureSignature::readFile(TARNU_SOURCE_DIR "/signing/testdata/developer_id.json");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->team, "R8KM2VQZ7N");
}

}  // namespace
}  // namespace tarnu
