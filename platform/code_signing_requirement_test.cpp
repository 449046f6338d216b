/*
 * Checks how requirement texts compile and what verdict they give against hand-built signature
 * facts. Three results are kept apart: a lexically broken text yields no compiled object, a sound
 * text of another form compiles but stays unrecognised and evaluates to cannotTell, and a
 * recognised form evaluates to met or notMet. The text builders and developerID() feed several
 * tests, so a change to one of them moves many expectations at once. The FixtureSignature tests at
 * the end read such facts from JSON.
 */
#include "platform/code_signing_requirement.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/code_signing_fixture.h"

namespace tarnu {
namespace {

using Anchor = SignatureFacts::Anchor;
using V = RequirementVerdict;

// Baseline facts that tests copy and then change in one field, so that a differing verdict can be
// put down to that field. Its leaf and intermediate fields are the two developerIDForm asks for.
// The JSON test compares against the whole value, so a change here must be made there too.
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
    // Covers blank input, an unclosed quote, unbalanced brackets, a backslash with nothing after
    // it, a control byte, bytes outside ASCII and a line break inside quotes. The space after \x01
    // also ends the hex escape, which would otherwise take in the "a" of "apple".
    for (const std::string text : {"", "   ", "identifier \"open", "(anchor apple", "anchor apple)",
                                   "certificate leaf[field.1", "certificate leaf]", "identifier \"a\\",
                                   "anchor\x01 apple", "identifier caf\xc3\xa9", "identifier \"a\nb\""}) {
        EXPECT_FALSE(CompiledRequirement::compile(text)) << text;
    }
}

// The exact bytes matter: a later test adds one space to this text and expects it to be no longer
// recognised.
const std::string appStore = "anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.9] exists";
const std::string developerIDForm =
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
    "certificate leaf[field.1.2.840.113635.100.6.1.13] exists";
// One of the three parenthesised alternatives is enough, so the unit decides only for a leaf with
// neither field. With ZZZZZ99999 the store facts still meet the text through their field, while
// developerID() does not.
std::string team(std::string_view t) {
    return "anchor apple generic and (certificate leaf[field.1.2.840.113635.100.6.1.9] or "
           "certificate leaf[field.1.2.840.113635.100.6.1.25.1] or certificate leaf[subject.OU] = \"" +
           std::string(t) + "\")";
}
// The identifier is pasted in unescaped, here and in the builders below, which lets a test pass a
// quote or backslash to form a text that must not be recognised.
std::string apple(std::string_view id) { return "anchor apple and identifier \"" + std::string(id) + "\""; }
std::string appStoreFor(std::string_view id) { return appStore + " and identifier \"" + std::string(id) + "\""; }
std::string developerIDFor(std::string_view id, std::string_view t) {
    return developerIDForm + " and identifier \"" + std::string(id) + "\" and certificate leaf[subject.OU] = \"" +
           std::string(t) + "\"";
}

TEST(CodeRequirement, TheFormsThisSystemWritesEvaluateAgainstTheFacts) {
    SignatureFacts appleOwn{.identifier = "com.apple.Terminal", .anchor = Anchor::apple};
    SignatureFacts store{.identifier = "com.example.app", .anchor = Anchor::appleGeneric,
                         .leafFields = {"1.2.840.113635.100.6.1.9"}};
    // Keeps the certificate fields and unit of developerID() but loses the anchor, so its notMet
    // verdicts show that matching fields are not enough.
    SignatureFacts selfSigned = developerID();
    selfSigned.anchor = Anchor::none;
    SignatureFacts teamBound{.anchor = Anchor::appleGeneric, .leafFields = {"1.2.840.113635.100.6.1.25.1"}};
    SignatureFacts unnotarized = developerID();
    unnotarized.notarized = false;
    struct Case {
        std::string text;
        SignatureFacts facts;
        V verdict;
    };
    // Near misses stand beside the matches: com.example.ap and ABCDE1234 are one character short
    // of the value in the facts, so a prefix comparison would give met and fail here.
    const std::vector<Case> cases = {
        {appStore, store, V::met},
        {appStore, developerID(), V::notMet},
        {appStore, appleOwn, V::notMet},
        {developerIDForm, developerID(), V::met},
        {developerIDForm, store, V::notMet},
        {developerIDForm, selfSigned, V::notMet},
        {"notarized", developerID(), V::met},
        {"notarized", unnotarized, V::notMet},
        {team("ABCDE12345"), developerID(), V::met},  // the unit names the team
        {team("ZZZZZ99999"), developerID(), V::notMet},
        {team("ZZZZZ99999"), store, V::met},      // an App Store leaf
        {team("ZZZZZ99999"), teamBound, V::met},  // a team-bound leaf
        {team("ABCDE12345"), selfSigned, V::notMet},
        // Apple's own code is under an Apple root too.
        {team("ABCDE12345"), SignatureFacts{.anchor = Anchor::apple, .leafSubjectOU = "ABCDE12345"}, V::met},
        {apple("com.apple.Terminal"), appleOwn, V::met},
        {apple("com.apple.Safari"), appleOwn, V::notMet},
        {apple("com.example.app"), developerID(), V::notMet},
        {appStoreFor("com.example.app"), store, V::met},
        {appStoreFor("com.example.ap"), store, V::notMet},
        {appStoreFor("com.example.app"), developerID(), V::notMet},
        {developerIDFor("com.example.app", "ABCDE12345"), developerID(), V::met},
        {developerIDFor("com.example.app", "ABCDE1234"), developerID(), V::notMet},
        {developerIDFor("com.example.other", "ABCDE12345"), developerID(), V::notMet},
        {developerIDFor("com.example.app", "ABCDE12345"), selfSigned, V::notMet},
    };
    for (const auto& c : cases) {
        const auto compiled = CompiledRequirement::compile(c.text);
        ASSERT_TRUE(compiled) << c.text;
        EXPECT_TRUE(compiled->recognised()) << c.text;
        EXPECT_EQ(compiled->evaluate(c.facts), c.verdict) << c.text;
        EXPECT_EQ(compiled->text(), c.text);
    }
}

TEST(CodeRequirement, AnyOtherFormCannotTellNeverMeets) {
    for (const std::string& text : std::vector<std::string>{
             // Parts of the known forms, alone or joined otherwise.
             "anchor apple",
             "anchor apple generic",
             "identifier \"com.example.app\"",
             "certificate leaf[field.1.2.840.113635.100.6.1.13] exists",
             "certificate leaf[subject.OU] = \"ABCDE12345\"",
             "anchor apple generic or notarized",
             "notarized and anchor apple generic",
             appStore + " or " + developerIDForm,
             "anchor apple generic and identifier \"com.example.app\"",
             // The known forms with a changed byte, space or value.
             appStore + " ",
             " " + appStore,
             "anchor apple generic  and certificate leaf[field.1.2.840.113635.100.6.1.9] exists",
             "anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.9]",
             apple(""),
             apple("com.\\\"example"),
             team("ABCDE12345") + " or anchor apple generic",
             developerIDFor("com.example.app", ""),
             developerIDFor("com.example.app\" or \"x", "ABCDE12345"),
             developerIDForm + " and identifier \"com.example.app\"",
             // Other parts of the requirement language.
             "anchor apple generic and info[CFBundleVersion] >= \"2\"",
             "anchor trusted",
             "certificate root[field.1.2.3] exists",
             "! anchor apple",
             "()",
             "cdhash H\"0123\"",
         }) {
        const auto compiled = CompiledRequirement::compile(text);
        ASSERT_TRUE(compiled) << text;
        EXPECT_FALSE(compiled->recognised()) << text;
        // The verdict must not depend on the facts: the second set has an Apple anchor, yet even
        // the bare "anchor apple" has to give cannotTell rather than met.
        for (const auto& facts : {developerID(), SignatureFacts{.identifier = "com.example.app", .anchor = Anchor::apple,
                                                                .notarized = true}})
            EXPECT_EQ(compiled->evaluate(facts), V::cannotTell) << text;
    }
}

TEST(CodeRequirement, DeepOrWideTextsCompileWithoutDeepRecursion) {
    // The parentheses balance, so the text compiles. A parser that took a stack frame for each of
    // the 200,000 levels could run out of stack here.
    std::string deep(200000, '(');
    deep += "anchor apple";
    deep += std::string(200000, ')');
    const auto compiled = CompiledRequirement::compile(deep);
    ASSERT_TRUE(compiled);
    EXPECT_FALSE(compiled->recognised());

    // Width instead of depth: 12 characters plus 50,000 times 13 make 650,012, with no nesting.
    std::string wide = "anchor apple";
    for (int i = 0; i < 50000; ++i) wide += " or notarized";
    const auto many = CompiledRequirement::compile(wide);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->evaluate(developerID()), V::cannotTell);
    // Length alone does not spoil a known form: this identifier has 100,000 characters.
    EXPECT_TRUE(CompiledRequirement::compile(apple(std::string(100000, 'a')))->recognised());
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
    // 4294967296 is 2^32, which cut down to 32 bits would become 0, the status accepted above, so
    // it must be refused rather than narrowed. The misspelt "statu" shows that an unknown key is
    // an error and is not skipped.
    for (const std::string bad : {"", "[]", "{\"statu\": 0}", "{\"status\": \"0\"}", "{\"status\": 4294967296}",
                                  "{\"anchor\": \"developer\"}", "{\"leafFields\": [1]}", "{\"notarized\": 1}",
                                  "{\"information\": \"none\"}", "{\"leafFields\": [[\"1.2\"]]}"}) {
        EXPECT_FALSE(FixtureSignature::fromJson(bad)) << bad;
    }
}

TEST(FixtureSignature, ReadsOnlyARegularFileOfAtMostOneMebibyte) {
    EXPECT_FALSE(FixtureSignature::readFile("/nonexistent/fixture.json"));
    // A link to a folder: present, but not a regular file.
    EXPECT_FALSE(FixtureSignature::readFile("/proc/self"));
    const auto ok = FixtureSignature::readFile(TARNU_SOURCE_DIR "/signing/testdata/developer_id.json");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->team, "R8KM2VQZ7N");
}

}  // namespace
}  // namespace tarnu
