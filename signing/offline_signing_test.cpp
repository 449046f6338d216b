/*
 * Exercises the offline checks against a fixture service whose signatures are described field by
 * field, and at the end against the system's own services. `Fixture` registers one signature and
 * opens its static code, which most tests then check. The service records each validity check and
 * counts its live objects, so the tests can compare flags, requirement texts and releases as well
 * as answers. Tables of cases pin down how platform statuses become true, false or absent.
 */
#include "signing/offline_signing.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/code_signing_fixture.h"

namespace tarnu {
namespace {

constexpr const char* appPath = "/Applications/Example.app";

// The two field lists are what `developerIDRequirement` asks of the leaf and of the certificate
// above it. The subject unit and `team` name the same team, so the reported team can also be
// proven.
FixtureSignature developerIDSignature() {
    FixtureSignature s;
    s.facts.identifier = "com.example.app";
    s.facts.anchor = SignatureFacts::Anchor::appleGeneric;
    s.facts.leafFields = {"1.2.840.113635.100.6.1.13"};
    s.facts.intermediateFields = {"1.2.840.113635.100.6.2.6"};
    s.facts.leafSubjectOU = "ABCDE12345";
    s.team = "ABCDE12345";
    return s;
}

FixtureSignature unsignedSignature() {
    FixtureSignature s;
    s.status = errSecCSUnsigned;
    return s;
}

// `signing` is made first, and the signature must be registered before the path is opened, or
// `code` would be null. Tests about released objects may reset `code` while the service lives on.
struct Fixture {
    std::shared_ptr<FixtureCodeSigning> signing = FixtureCodeSigning::make();
    StaticCodeRef code;
    explicit Fixture(FixtureSignature s) {
        signing->addCode(appPath, std::move(s));
        code = OfflineSigning::staticCode(appPath, signing);
    }
};

TEST(OfflineSigning, TheTeamRequirementIsBuiltFromItsParts) {
    // The parts are joined with nothing between them, so a space lost at the end of one would
    // change the requirement. The lengths and the full text below catch that.
    EXPECT_EQ(OfflineSigning::appStoreRequirement.size(), 80u);
    EXPECT_EQ(OfflineSigning::developerIDRequirement.size(), 138u);
    EXPECT_EQ(OfflineSigning::teamRequirementHead.size(), 78u);
    EXPECT_EQ(OfflineSigning::teamRequirementMiddle.size(), 87u);
    EXPECT_EQ(OfflineSigning::teamRequirement("ABCDE12345"),
              "anchor apple generic and (certificate leaf[field.1.2.840.113635.100.6.1.9] or "
              "certificate leaf[field.1.2.840.113635.100.6.1.25.1] or certificate leaf[subject.OU] = "
              "\"ABCDE12345\")");
}

// The evaluator of the double knows exactly the texts these checks write.
TEST(OfflineSigning, EveryTextBuiltHereIsAFormTheEvaluatorKnows) {
    for (const std::string& text :
         {std::string(OfflineSigning::appStoreRequirement), std::string(OfflineSigning::developerIDRequirement),
          std::string(OfflineSigning::notarizationRequirement), OfflineSigning::teamRequirement("ABCDE12345")}) {
        // Compiling and being recognised are separate: a text can compile and still be a form the
        // evaluator cannot judge, so both are checked.
        const auto compiled = CompiledRequirement::compile(text);
        ASSERT_TRUE(compiled) << text;
        EXPECT_TRUE(compiled->recognised()) << text;
    }
}

TEST(OfflineSigning, EveryValidityCheckAddsTheOfflineFlag) {
    // 0x20000000 is the offline bit. It is OR-ed in, so 0x19 becomes 0x20000019 while 0x20000007,
    // which already has it, stays the same.
    EXPECT_EQ(OfflineSigning::offline(0), 0x20000000u);
    EXPECT_EQ(OfflineSigning::offline(0x20000007u), 0x20000007u);
    EXPECT_EQ(OfflineSigning::offline(0x19), 0x20000019u);

    Fixture f(developerIDSignature());
    ASSERT_NE(f.code, nullptr);
    const auto req = OfflineSigning::requirement(OfflineSigning::appStoreRequirement, f.signing);
    ASSERT_NE(req, nullptr);
    for (const SecCSFlags flags : {0u, 7u, 0x19u, 0x20000000u}) {
        // The service keeps the calls of earlier rounds too, so each round looks only at those
        // added after this count.
        const auto before = f.signing->validityCalls().size();
        OfflineSigning::validity(*f.code, flags);
        OfflineSigning::validityWithError(*f.code, flags);
        OfflineSigning::validity(*f.code, flags, *req);
        // Whether "anchor apple" is met does not matter here; the check is recorded either way.
        OfflineSigning::satisfies(*f.code, "anchor apple", flags);
        OfflineSigning::meets(*f.code, "anchor apple", flags);
        OfflineSigning::notarized(*f.code, flags);
        const auto calls = f.signing->validityCalls();
        // Six operations must add exactly six checks: one each, with no retry and no extra
        // integrity pass.
        ASSERT_EQ(calls.size(), before + 6);
        for (auto i = before; i < calls.size(); ++i) EXPECT_EQ(calls[i].flags, flags | 0x20000000u) << flags;
    }

    // Running code too.
    auto guestSigning = FixtureCodeSigning::make();
    guestSigning->addGuest(pid_t{4242}, developerIDSignature());
    const auto running = OfflineSigning::guest(pid_t{4242}, guestSigning);
    ASSERT_NE(running, nullptr);
    // A Developer ID signature does not meet the App Store requirement, so the status shows that
    // the requirement reached the check of running code and was judged there.
    EXPECT_EQ(OfflineSigning::validity(*running, 7, *req), errSecCSReqFailed);
    EXPECT_EQ(guestSigning->validityCalls().back().flags, 7u | 0x20000000u);
}

TEST(OfflineSigning, LookupsAnswerAbsentOnFailure) {
    auto signing = FixtureCodeSigning::make();
    EXPECT_EQ(OfflineSigning::staticCode("/nowhere", signing), nullptr);
    EXPECT_EQ(OfflineSigning::guest(pid_t{77}, signing), nullptr);
    EXPECT_EQ(OfflineSigning::guest(AuditToken{{1, 2, 3}}, signing), nullptr);
    // The open parenthesis is never closed, so the text does not compile.
    EXPECT_EQ(OfflineSigning::requirement("anchor apple and (", signing), nullptr);

    // The same token that found nothing above is now registered, so the earlier null came from the
    // missing guest and not from the token's form.
    signing->addGuest(AuditToken{{1, 2, 3}}, developerIDSignature());
    const auto peer = OfflineSigning::guest(AuditToken{{1, 2, 3}}, signing);
    ASSERT_NE(peer, nullptr);
    const auto req = OfflineSigning::requirement(OfflineSigning::developerIDRequirement, signing);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(OfflineSigning::validity(*peer, 0, *req), 0);
}

TEST(OfflineSigning, ValidityReturnsThePlatformStatusAndTheErrorObject) {
    Fixture good(developerIDSignature());
    EXPECT_EQ(OfflineSigning::validity(*good.code, 0), 0);
    const auto ok = OfflineSigning::validityWithError(*good.code, 0);
    EXPECT_EQ(ok.status, 0);
    // A check that succeeds leaves the error empty, so callers must look at the status before they
    // use it.
    EXPECT_EQ(ok.error, nullptr);

    auto broken = developerIDSignature();
    broken.status = errSecCSSignatureFailed;
    Fixture bad(broken);
    EXPECT_EQ(OfflineSigning::validity(*bad.code, 0), errSecCSSignatureFailed);
    const auto failed = OfflineSigning::validityWithError(*bad.code, 0);
    EXPECT_EQ(failed.status, errSecCSSignatureFailed);
    ASSERT_NE(failed.error, nullptr);
    // The error object carries the same status as the return value, so the two can be relied on to
    // agree.
    EXPECT_EQ(failed.error->status, errSecCSSignatureFailed);
}

TEST(OfflineSigning, RequirementChecksMapStatusesToTheirAnswers) {
    struct Case {
        const char* name;
        FixtureSignature signature;
        std::string requirement;
        bool satisfies;
        std::optional<bool> meets;
    };
    // Only the nested status is broken; the outer signature still meets the Developer ID
    // requirement.
    auto nestedBroken = developerIDSignature();
    nestedBroken.nestedStatus = errSecCSSignatureFailed;
    // `satisfies` folds each kind of failure into false, while `meets` keeps "could not tell"
    // apart. Unsigned code is therefore false for one and absent for the other, but a text that
    // does not compile is false for both.
    const std::vector<Case> cases = {
        {"met", developerIDSignature(), std::string(OfflineSigning::developerIDRequirement), true, true},
        {"not met", developerIDSignature(), std::string(OfflineSigning::appStoreRequirement), false, false},
        {"does not compile", developerIDSignature(), "anchor apple generic and (", false, false},
        {"empty text", developerIDSignature(), "", false, false},
        {"unsigned code", unsignedSignature(), std::string(OfflineSigning::developerIDRequirement), false,
         std::nullopt},
        {"a form the evaluator does not know", developerIDSignature(), "info[CFBundleVersion] >= \"2\"", false,
         std::nullopt},
        // Nested code is not checked by these flags.
        {"nested code broken", nestedBroken, std::string(OfflineSigning::developerIDRequirement), true, true},
    };
    for (const auto& c : cases) {
        Fixture f(c.signature);
        ASSERT_NE(f.code, nullptr) << c.name;
        // 7 is 1 + 2 + 4 and lacks the nested-code bit, 8, which is why the case with broken
        // nested code still answers true.
        EXPECT_EQ(OfflineSigning::satisfies(*f.code, c.requirement, 7), c.satisfies) << c.name;
        EXPECT_EQ(OfflineSigning::meets(*f.code, c.requirement, 7), c.meets) << c.name;
    }
}

TEST(OfflineSigning, NotarizedIsTrueOrAbsentNeverFalse) {
    auto notarizedSignature = developerIDSignature();
    notarizedSignature.facts.notarized = true;
    Fixture yes(notarizedSignature);
    EXPECT_EQ(OfflineSigning::notarized(*yes.code, 0), true);
    // The recorded text shows that the answer came from asking the notarization requirement.
    EXPECT_EQ(yes.signing->validityCalls().back().requirement, "notarized");

    // Valid code without notarization and unsigned code give the same absent answer, though their
    // statuses differ.
    Fixture notNotarized(developerIDSignature());
    EXPECT_EQ(OfflineSigning::notarized(*notNotarized.code, 0), std::nullopt);
    Fixture unsignedCode(unsignedSignature());
    EXPECT_EQ(OfflineSigning::notarized(*unsignedCode.code, 0), std::nullopt);
}

TEST(OfflineSigning, VerifiedTeamChecksTheShapeBeforeAskingOnce) {
    struct Case {
        std::optional<std::string> team;
        bool asked;
    };
    // The refused teams have 9 or 11 characters, a lower-case letter, a hyphen, or nothing at all.
    // A team made only of digits is accepted, as no letter is demanded.
    const std::vector<Case> cases = {
        {std::nullopt, false}, {"ABCDE1234", false},  {"ABCDE123456", false}, {"abcde12345", false},
        {"ABCDe12345", false}, {"ABCDE-2345", false}, {"", false},            {"ABCDE12345", true},
        {"0123456789", true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        // The callback accepts whatever it is given, so a refusal in this loop can only come from
        // the shape check. The list shows whether it was asked, and that it was asked once.
        const auto accept = OfflineSigning::verifiedTeam(c.team, [&](const std::string& r) {
            asked.push_back(r);
            return true;
        });
        ASSERT_EQ(asked.size(), c.asked ? 1u : 0u) << c.team.value_or("(absent)");
        if (c.asked) {
            EXPECT_EQ(asked[0], OfflineSigning::teamRequirement(*c.team));
            EXPECT_EQ(accept, c.team);
        } else {
            EXPECT_EQ(accept, std::nullopt);
        }
    }
    // The reverse case: a well-formed team is still refused when its requirement is not met.
    EXPECT_EQ(OfflineSigning::verifiedTeam("ABCDE12345", [](const std::string&) { return false; }), std::nullopt);
}

TEST(OfflineSigning, TheTeamRequirementHoldsForEachOfItsLeafForms) {
    struct Case {
        const char* name;
        std::vector<std::string> leafFields;
        std::optional<std::string> ou;
        SignatureFacts::Anchor anchor;
        bool met;
    };
    // The three leaf clauses are alternatives, so one is enough: the first two cases have no
    // subject unit at all. The anchor is demanded beside them, so the last case fails even though
    // its unit names the right team.
    const std::vector<Case> cases = {
        {"app store leaf", {"1.2.840.113635.100.6.1.9"}, std::nullopt, SignatureFacts::Anchor::appleGeneric, true},
        {"team-bound leaf", {"1.2.840.113635.100.6.1.25.1"}, std::nullopt, SignatureFacts::Anchor::appleGeneric,
         true},
        {"unit names the team", {}, "ABCDE12345", SignatureFacts::Anchor::appleGeneric, true},
        {"unit names another team", {}, "ZZZZZ99999", SignatureFacts::Anchor::appleGeneric, false},
        {"not under an Apple anchor", {}, "ABCDE12345", SignatureFacts::Anchor::none, false},
    };
    for (const auto& c : cases) {
        FixtureSignature s;
        s.facts.anchor = c.anchor;
        s.facts.leafFields = c.leafFields;
        s.facts.leafSubjectOU = c.ou;
        Fixture f(s);
        EXPECT_EQ(OfflineSigning::satisfies(*f.code, OfflineSigning::teamRequirement("ABCDE12345"), 7), c.met)
            << c.name;
    }
}

TEST(OfflineSigning, SigningInformationIsAbsentOnlyWhenTheCallFailsOrIsNotAMap) {
    Fixture signedCode(developerIDSignature());
    const auto info = OfflineSigning::signingInformation(*signedCode.code);
    ASSERT_TRUE(info);
    EXPECT_EQ(std::get<std::string>(info->at(std::string(kSecCodeInfoTeamIdentifier))), "ABCDE12345");

    // Unsigned code still yields a map, only without a team. A caller must look for the key and
    // not take a present answer as proof of a signature.
    Fixture unsignedCode(unsignedSignature());
    const auto none = OfflineSigning::signingInformation(*unsignedCode.code);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->contains(kSecCodeInfoTeamIdentifier));

    // A failing call and an answer that is not a map are different events on the platform side,
    // but both come back as absent.
    for (const auto mode : {FixtureSignature::Information::fails, FixtureSignature::Information::notAMap}) {
        auto s = developerIDSignature();
        s.information = mode;
        Fixture f(s);
        EXPECT_EQ(OfflineSigning::signingInformation(*f.code), std::nullopt);
    }
}

TEST(OfflineSigning, ObjectsMadeOnTheWayAreReleased) {
    Fixture f(developerIDSignature());
    // The count starts at one, so it can show both a requirement left behind and a static code
    // released too early.
    EXPECT_EQ(f.signing->liveObjects(), 1);  // the static code itself
    // Each of the next three calls compiles a requirement of its own, which must be gone again
    // when the call returns.
    OfflineSigning::satisfies(*f.code, OfflineSigning::developerIDRequirement, 7);
    OfflineSigning::meets(*f.code, "anchor apple", 7);
    OfflineSigning::notarized(*f.code, 7);
    OfflineSigning::validity(*f.code, 0);
    EXPECT_EQ(f.signing->liveObjects(), 1);
    // `f.code` was the last reference to the static code, so the count falls to zero while the
    // service itself is still alive.
    f.code.reset();
    EXPECT_EQ(f.signing->liveObjects(), 0);
}

// On Linux nothing is signed: every check answers as for unsigned code.
TEST(OfflineSigning, TheSystemServicesAnswerUnsigned) {
    char exe[] = "/proc/self/exe";
    // A file that exists gives a code object even though it has no signature; the lack of one
    // shows only when the code is checked. The path that does not exist, further down, gives null.
    const auto code = OfflineSigning::staticCode(exe);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(OfflineSigning::validity(*code, 0), errSecCSUnsigned);
    const auto withError = OfflineSigning::validityWithError(*code, 0x19);
    EXPECT_EQ(withError.status, errSecCSUnsigned);
    ASSERT_NE(withError.error, nullptr);
    EXPECT_EQ(OfflineSigning::satisfies(*code, OfflineSigning::appStoreRequirement, 7), false);
    EXPECT_EQ(OfflineSigning::meets(*code, OfflineSigning::appStoreRequirement, 7), std::nullopt);
    // The text is compiled before the code is checked, so a broken text answers false even for
    // unsigned code, where the valid text above answers absent.
    EXPECT_EQ(OfflineSigning::meets(*code, "anchor apple and (", 7), false);
    EXPECT_EQ(OfflineSigning::notarized(*code, 0), std::nullopt);
    const auto info = OfflineSigning::signingInformation(*code);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->contains(kSecCodeInfoTeamIdentifier));

    EXPECT_EQ(OfflineSigning::staticCode("/nonexistent/Example.app"), nullptr);
    // The test's own process is a guest that is sure to be running, and it is found although it is
    // unsigned.
    const auto self = OfflineSigning::guest(::getpid());
    ASSERT_NE(self, nullptr);
    const auto req = OfflineSigning::requirement(OfflineSigning::developerIDRequirement);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(OfflineSigning::validity(*self, 0, *req), errSecCSUnsigned);
    EXPECT_EQ(OfflineSigning::guest(AuditToken{std::vector<std::uint8_t>(32, 0)}), nullptr);
    EXPECT_EQ(OfflineSigning::requirement(""), nullptr);
}

}  // namespace
}  // namespace tarnu
