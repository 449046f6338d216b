/*
 * Checks which signer a bundle is credited with, first by calling `read` directly, then through
 * `check` with its deadline on a test clock. The builders at the top describe a signature,
 * `signingWith` registers it under one path in a fresh fixture service, and the tests compare the
 * answer and, in some of them, the calls the service recorded. For the deadline, `GatedSigning`
 * wraps that fixture and holds the integrity check until the test opens a gate, while `sleeperOn`
 * puts the wait on a clock that the test moves by hand. Either side of the race can so be made to
 * win on purpose.
 */
#include "signing/app_launch_signer.h"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/code_signing_fixture.h"
#include "signing/offline_signing.h"

namespace tarnu {
namespace {

using namespace std::chrono_literals;

constexpr const char* bundle = "/Applications/Example.app";

// The team goes in twice: as the leaf's subject unit, which a requirement can prove, and as
// `team`, which the signing information merely reports. Tests change one of the two to make the
// claim and the proof disagree.
FixtureSignature developerID(std::string identifier = "com.example.app", std::string team = "ABCDE12345") {
    FixtureSignature s;
    s.facts.identifier = std::move(identifier);
    s.facts.anchor = SignatureFacts::Anchor::appleGeneric;
    s.facts.leafFields = {"1.2.840.113635.100.6.1.13"};
    s.facts.intermediateFields = {"1.2.840.113635.100.6.2.6"};
    s.facts.leafSubjectOU = team;
    s.team = team;
    return s;
}

// No subject unit is set, so the team requirement can hold only through its App Store leaf clause.
FixtureSignature appStore(std::string identifier = "com.example.app") {
    FixtureSignature s;
    s.facts.identifier = std::move(identifier);
    s.facts.anchor = SignatureFacts::Anchor::appleGeneric;
    s.facts.leafFields = {"1.2.840.113635.100.6.1.9"};
    s.team = "ABCDE12345";
    return s;
}

// The anchor is `apple`, not `appleGeneric`, and no team is given.
FixtureSignature appleOwn(std::string identifier = "com.apple.Terminal") {
    FixtureSignature s;
    s.facts.identifier = std::move(identifier);
    s.facts.anchor = SignatureFacts::Anchor::apple;
    return s;
}

// The signature is known under `bundle` alone; a lookup of another path, such as "/missing.app",
// finds no code.
std::shared_ptr<FixtureCodeSigning> signingWith(FixtureSignature s) {
    auto signing = FixtureCodeSigning::make();
    signing->addCode(bundle, std::move(s));
    return signing;
}

TEST(AppLaunchSigner, RecordsAndCaseNames) {
    EXPECT_EQ(AppLaunchSigner::apple().record(), "apple");
    EXPECT_EQ(AppLaunchSigner::unconfirmed().record(), std::nullopt);
    EXPECT_EQ(AppLaunchSigner::team("ABCDE12345").record(), "ABCDE12345");
    EXPECT_EQ(AppLaunchSigner::team("ABCDE12345").caseName(), "team");
    EXPECT_NE(AppLaunchSigner::team("ABCDE12345"), AppLaunchSigner::team("ZZZZZ99999"));
    EXPECT_EQ(AppLaunchSigner::deadline, Duration(10s));
    // 0x19 is 1 (all architectures) + 8 (nested code) + 16 (strict); the 7 below is 1 + 2 + 4,
    // which leaves nested code out and skips the executable and the resources.
    EXPECT_EQ(AppLaunchSigner::integrityFlags, 0x19u);
    EXPECT_EQ(AppLaunchSigner::requirementFlags, 7u);
}

TEST(AppLaunchSigner, ABadBundleIdentifierAnswersUnconfirmedWithoutOpeningTheBundle) {
    // 255 characters is the longest identifier accepted. This passing case shows that the
    // 256-character one below is refused for its length and not for its letters.
    const std::string longest(255, 'a');
    auto ok = signingWith(developerID(longest));
    EXPECT_EQ(AppLaunchSigner::read(bundle, longest, ok), AppLaunchSigner::team("ABCDE12345"));

    for (const std::string& id : {std::string(256, 'a'), std::string(), std::string("com.example app"),
                                 std::string("com.example\"app"), std::string("com.example_app"),
                                 std::string("com.exämple.app"), std::string("com.example.app\n")}) {
        // The signature carries the same bad identifier, so a mismatch cannot be the cause of the
        // refusal. The identifier ends up between double quotes in the requirement text, where one
        // such as `com.example"app` would close the string early.
        auto signing = signingWith(developerID(id));
        EXPECT_EQ(AppLaunchSigner::read(bundle, id, signing), AppLaunchSigner::unconfirmed()) << id;
        // Zero static codes means the identifier was refused before the bundle was looked up.
        EXPECT_EQ(signing->staticCodesMade(), 0) << id;
    }
}

TEST(AppLaunchSigner, ReadsTheSignerForTheExpectedIdentifier) {
    // The top-level signature stays good, so only a check that includes nested code can notice the
    // damage.
    auto nestedBroken = developerID();
    nestedBroken.nestedStatus = errSecCSSignatureFailed;
    auto unsignedCode = FixtureSignature{};
    unsignedCode.status = errSecCSUnsigned;
    auto teamOnlyClaimed = developerID();
    teamOnlyClaimed.facts.anchor = SignatureFacts::Anchor::none;  // self-signed leaf naming the team
    // No clause of the team requirement holds for ZZZZZ99999: the leaf has neither the App Store
    // nor the team-bound field, and its subject unit is ABCDE12345.
    auto otherTeamClaimed = developerID();
    otherTeamClaimed.team = "ZZZZZ99999";  // the leaf names ABCDE12345
    // Claim and leaf agree here, so the letter case is the only thing wrong with this team.
    auto lowerCaseTeam = developerID("com.example.app", "abcde12345");
    auto noTeam = developerID();
    noTeam.team.reset();
    auto noInformation = developerID();
    noInformation.information = FixtureSignature::Information::fails;
    // This leaf meets the team requirement through its team-bound clause, yet it is neither a
    // Developer ID nor an App Store leaf. A proven team is therefore not enough for a `team`
    // answer.
    auto teamBoundLeafOnly = developerID();
    teamBoundLeafOnly.facts.leafFields = {"1.2.840.113635.100.6.1.25.1"};
    teamBoundLeafOnly.facts.intermediateFields = {};

    struct Case {
        const char* name;
        FixtureSignature signature;
        std::string expected;
        AppLaunchSigner answer;
    };
    const std::vector<Case> cases = {
        {"Apple's own", appleOwn(), "com.apple.Terminal", AppLaunchSigner::apple()},
        {"Apple's own, other identifier", appleOwn(), "com.apple.Safari", AppLaunchSigner::unconfirmed()},
        {"Developer ID", developerID(), "com.example.app", AppLaunchSigner::team("ABCDE12345")},
        {"Developer ID, other identifier", developerID(), "com.example.other", AppLaunchSigner::unconfirmed()},
        {"App Store", appStore(), "com.example.app", AppLaunchSigner::team("ABCDE12345")},
        {"App Store, other identifier", appStore(), "com.example.other", AppLaunchSigner::unconfirmed()},
        {"nested code broken", nestedBroken, "com.example.app", AppLaunchSigner::unconfirmed()},
        {"unsigned", unsignedCode, "com.example.app", AppLaunchSigner::unconfirmed()},
        {"team named outside an Apple chain", teamOnlyClaimed, "com.example.app", AppLaunchSigner::unconfirmed()},
        {"claimed team differs from the leaf", otherTeamClaimed, "com.example.app", AppLaunchSigner::unconfirmed()},
        {"lower-case team", lowerCaseTeam, "com.example.app", AppLaunchSigner::unconfirmed()},
        {"no team in the information", noTeam, "com.example.app", AppLaunchSigner::unconfirmed()},
        {"information fails", noInformation, "com.example.app", AppLaunchSigner::unconfirmed()},
        {"team-bound leaf, neither kind", teamBoundLeafOnly, "com.example.app", AppLaunchSigner::unconfirmed()},
    };
    // Each case gets its own service, so the live objects and recorded calls below belong to one
    // reading.
    for (const auto& c : cases) {
        auto signing = signingWith(c.signature);
        EXPECT_EQ(AppLaunchSigner::read(bundle, c.expected, signing), c.answer) << c.name;
        // The static code and every requirement made on the way are released.
        EXPECT_EQ(signing->liveObjects(), 0) << c.name;
        for (const auto& call : signing->validityCalls()) {
            EXPECT_TRUE(call.flags & kSecCSNoNetworkAccess) << c.name;
            // A call without a requirement is the integrity check and must carry 0x19; one with a
            // requirement must carry 7. The offline bit is tested on its own and masked out before
            // this comparison.
            const SecCSFlags wanted = call.requirement ? 7u : 0x19u;
            EXPECT_EQ(call.flags & ~kSecCSNoNetworkAccess, wanted) << c.name;
        }
    }
    EXPECT_EQ(AppLaunchSigner::read("/missing.app", "com.example.app", signingWith(developerID())),
              AppLaunchSigner::unconfirmed());
}

TEST(AppLaunchSigner, AsksTheRequirementsInOrder) {
    // An App Store signature makes the reading go through the whole sequence: its generic anchor
    // fails "anchor apple", its leaf fails the Developer ID text, and only the last requirement is
    // met.
    auto signing = signingWith(appStore());
    ASSERT_EQ(AppLaunchSigner::read(bundle, "com.example.app", signing), AppLaunchSigner::team("ABCDE12345"));
    std::vector<std::string> asked;
    for (const auto& call : signing->validityCalls()) asked.push_back(call.requirement.value_or("(none)"));
    const std::string id = " and identifier \"com.example.app\"";
    // Only the Developer ID text also pins the subject unit to the team. The App Store text names
    // no team, so there the team rests on the team requirement asked earlier.
    const std::vector<std::string> expected = {
        "(none)",
        "anchor apple and identifier \"com.example.app\"",
        OfflineSigning::teamRequirement("ABCDE12345"),
        std::string(OfflineSigning::developerIDRequirement) + id +
            " and certificate leaf[subject.OU] = \"ABCDE12345\"",
        std::string(OfflineSigning::appStoreRequirement) + id,
    };
    EXPECT_EQ(asked, expected);
    // Each is a form the double's evaluator knows.
    for (const auto& text : asked) {
        if (text == "(none)") continue;
        EXPECT_TRUE(CompiledRequirement::compile(text)->recognised()) << text;
    }
}

TEST(AppLaunchSigner, OnThisSystemEveryBundleIsUnconfirmed) {
    // The path exists on Linux, so the answer comes from a file that can be opened but has no
    // signature. Both calls leave the service, and `check` also the deadline and sleeper, at their
    // defaults.
    EXPECT_EQ(AppLaunchSigner::read("/proc/self/exe", "com.example.app"), AppLaunchSigner::unconfirmed());
    EXPECT_EQ(blockingWait(AppLaunchSigner::check("/proc/self/exe", "com.example.app")), AppLaunchSigner::unconfirmed());
}

// A code-signing service whose integrity check waits for a gate, so that a
// reading can be held past a deadline.
class GatedSigning final : public CodeSigning {
public:
    GatedSigning(std::shared_ptr<FixtureCodeSigning> inner, std::shared_future<void> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}
    // Set once a reading has come to its end.
    std::promise<void> finished;
    // Declared after `finished` because members are initialised in declaration order. A promise
    // hands out its future only once, so it is taken here and shared.
    std::shared_future<void> finishedFuture = finished.get_future().share();

    SigningAnswer<StaticCodeRef> createStaticCode(const std::string& path, SecCSFlags flags) override {
        // The inner service decides whether the path is known, but its object is dropped. A code
        // that kept the inner service would send its checks there and pass the gate by.
        // `shared_from_this` needs this service to be held by a `shared_ptr`, which is why the
        // tests build it with `make_shared`.
        auto answer = inner_->createStaticCode(path, flags);
        if (!answer.object) return answer;
        // Made here so that the checks come back to this service.
        return {answer.status, std::make_shared<const StaticCode>(shared_from_this(), path)};
    }
    SigningAnswer<GuestCodeRef> copyGuest(const GuestAttributes& a, SecCSFlags f) override {
        return inner_->copyGuest(a, f);
    }
    SigningAnswer<RequirementRef> createRequirement(std::string_view t, SecCSFlags f) override {
        return inner_->createRequirement(t, f);
    }
    OSStatus checkStaticValidity(const StaticCode& code, SecCSFlags flags, const CodeRequirement* r,
                                 SigningErrorRef* e) override {
        // Only the check without a requirement, the integrity check, waits; requirement checks go
        // straight through.
        if (!r) gate_.wait();
        // `code` belongs to this wrapper, so a matching inner code is made again from its path. It
        // can be dereferenced because `createStaticCode` above only hands out codes for paths the
        // inner service knows.
        auto inner = inner_->createStaticCode(code.path(), 0);
        const OSStatus status = inner_->checkStaticValidity(**inner.object, flags, r, e);
        return status;
    }
    OSStatus checkGuestValidity(const GuestCode& c, SecCSFlags f, const CodeRequirement* r,
                                SigningErrorRef* e) override {
        return inner_->checkGuestValidity(c, f, r, e);
    }
    SigningAnswer<SigningInformation> copySigningInformation(const StaticCode& code, SecCSFlags flags) override {
        auto inner = inner_->createStaticCode(code.path(), 0);
        auto answer = inner_->copySigningInformation(**inner.object, flags);
        // The first copy of the signing information counts as the sign that the reading got past
        // the gate. The exchange keeps later copies from setting the promise again, which would
        // throw.
        if (!done_.exchange(true)) finished.set_value();
        return answer;
    }

private:
    std::shared_ptr<FixtureCodeSigning> inner_;
    std::shared_future<void> gate_;
    std::atomic<bool> done_{false};
};

// Sleeps on a test clock, and tells the test the duration it was asked for.
BoundedWait::Sleeper sleeperOn(std::shared_ptr<TestClock> clock, std::shared_ptr<std::promise<Duration>> asked) {
    // The captures live in the lambda and not in the coroutine's frame, so the sleeper must
    // outlive the task it returns. The promise can be set once, so each sleeper serves a single
    // sleep.
    return [clock, asked](Duration d) -> Task<void> {
        asked->set_value(d);
        co_await sleepFor(*clock, d);
    };
}

TEST(AppLaunchSigner, CheckAnswersUnconfirmedWhenTheDeadlinePassesFirst) {
    std::promise<void> open;
    auto signing = std::make_shared<GatedSigning>(signingWith(developerID()), open.get_future().share());
    auto clock = std::make_shared<TestClock>();
    auto asked = std::make_shared<std::promise<Duration>>();
    auto askedFuture = asked->get_future();

    // `blockingWait` would hold the very thread that has to move the clock, so it runs on another
    // one. Without `std::launch::async` the call could be deferred, and would then not start until
    // `get`.
    auto answer = std::async(std::launch::async, [&] {
        return blockingWait(AppLaunchSigner::check(bundle, "com.example.app", 3s, signing, sleeperOn(clock, asked)));
    });
    // The 10 s are real time and only keep a hang from lasting; the deadline under test is the 3 s
    // on the test clock.
    ASSERT_EQ(askedFuture.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(askedFuture.get(), Duration(3s));
    // The sleeper has asked; wait until its timer is on the clock.
    while (clock->pendingTimers() == 0) std::this_thread::yield();
    // 2999 ms is one short of the deadline and must leave the answer pending; the next millisecond
    // reaches 3000 ms and must release it. Moving the clock before the timer was registered would
    // spoil this count.
    clock->advance(2999ms);
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    clock->advance(1ms);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), AppLaunchSigner::unconfirmed());

    // The reading is not interrupted: it runs on to its end once let go.
    EXPECT_EQ(signing->finishedFuture.wait_for(0s), std::future_status::timeout);
    open.set_value();
    EXPECT_EQ(signing->finishedFuture.wait_for(10s), std::future_status::ready);
}

TEST(AppLaunchSigner, CheckAnswersWhatReadAnswersWithinTheDeadline) {
    std::promise<void> open;
    // The gate is open from the start, so the integrity check does not wait.
    open.set_value();
    const std::shared_future<void> opened = open.get_future().share();
    // All three signatures are read under one expected identifier, which is why Apple's own is
    // given "com.example.app" here.
    for (const auto& [signature, expected] :
         std::vector<std::pair<FixtureSignature, AppLaunchSigner>>{
             {developerID(), AppLaunchSigner::team("ABCDE12345")},
             {appleOwn("com.example.app"), AppLaunchSigner::apple()},
             {FixtureSignature{.status = errSecCSUnsigned}, AppLaunchSigner::unconfirmed()}}) {
        auto signing = std::make_shared<GatedSigning>(signingWith(signature), opened);
        // With the clock standing still the deadline cannot pass, so an unconfirmed answer in the
        // last case comes from the reading itself.
        auto clock = std::make_shared<TestClock>();  // never moves
        auto asked = std::make_shared<std::promise<Duration>>();
        EXPECT_EQ(blockingWait(AppLaunchSigner::check(bundle, "com.example.app", AppLaunchSigner::deadline, signing,
                                                      sleeperOn(clock, asked))),
                  expected);
    }
}

}  // namespace
}  // namespace tarnu
