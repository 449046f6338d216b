/*
 * Checks that guard actions survive the trip through text and JSON, and that the outcome types
 * compare by value. The equality test relies on defaulted comparison through nested variants,
 * where both the held alternative and its payload must match.
 */
#include "core/guard/guard_action.h"
#include "core/guard/guard_action_outcome.h"

#include <chrono>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

TEST(GuardAction, RawValuesAreExactAndOrdered) {
    EXPECT_EQ(parseGuardAction("openBrowserExtensionsPage"), GuardAction::openBrowserExtensionsPage);
    // Texts are found by enum index, so a case added to only one of the enum and the name table
    // would shift the pairs after it; this pins index 7.
    EXPECT_EQ(static_cast<int>(GuardAction::openBrowserExtensionsPage), 7);
    for (const char* bad : {"Dismiss", "dismiss ", " dismiss", "", "DISMISS"}) EXPECT_FALSE(parseGuardAction(bad)) << bad;
    // A duplicated name fails here, because the parser returns the first index that matches.
    for (std::size_t i = 0; i < guard_action::kNames.size(); ++i)
        EXPECT_EQ(parseGuardAction(toString(static_cast<GuardAction>(i))), static_cast<GuardAction>(i));
    EXPECT_EQ(guard_action::toJson(GuardAction::trustProject).dump(), R"("trustProject")");
    EXPECT_EQ(guard_action::fromJson(nlohmann::json("quitApp")), GuardAction::quitApp);
    // A string that names no action fails as a corrupted value, while a non-string fails earlier,
    // as it is read.
    EXPECT_THROW(guard_action::fromJson(nlohmann::json("quit")), nlohmann::json::other_error);
    EXPECT_THROW(guard_action::fromJson(nlohmann::json(3)), nlohmann::json::type_error);
}

TEST(GuardOutcomes, EqualityComparesCaseAndPayload) {
    using F = GuardActionFailure;
    EXPECT_EQ(GuardActionOutcome::failed(F::changed), GuardActionOutcome::failed(F::changed));
    EXPECT_NE(GuardActionOutcome::failed(F::changed), GuardActionOutcome::failed(F::expired));
    EXPECT_NE(GuardActionOutcome::failed(F::changed), GuardActionOutcome::notApplicable());

    const Date t = Date(std::chrono::seconds(1'700'000'000));
    const auto saved = GuardDismissalOutcome::dismissed(GuardDismissalScope::saved(t));
    EXPECT_EQ(saved, GuardDismissalOutcome::dismissed(GuardDismissalScope::saved(t)));
    // Both scopes hold the same instant, so only the alternative tells them apart.
    EXPECT_NE(saved, GuardDismissalOutcome::dismissed(GuardDismissalScope::session(t)));
    EXPECT_NE(saved, GuardDismissalOutcome::dismissed(GuardDismissalScope::saved(t + std::chrono::seconds(1))));
    EXPECT_NE(GuardDismissalOutcome::failed(F::changed), GuardDismissalOutcome::failed(F::storageUnavailable));
    EXPECT_EQ(GuardDismissalOutcome::dismissed(GuardDismissalScope::untilChanged()),
              GuardDismissalOutcome::dismissed(GuardDismissalScope::untilChanged()));
    EXPECT_NE(GuardDismissalOutcome::notApplicable(), GuardDismissalOutcome::dismissed(GuardDismissalScope::occurrence()));
}

}  // namespace
}  // namespace tarnu
