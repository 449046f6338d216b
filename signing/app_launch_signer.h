#pragma once
// Who signed an application bundle on disk, given the bundle identifier the
// application is expected to have: a developer team, Apple itself, or
// unconfirmed when no signer can be confirmed offline. The answer never names
// a team identifier that the signature does not prove.
//
// `read` does the work synchronously; `check` is a task that runs it under a
// deadline (BoundedWait), the reading itself on the shared pool so that it
// never holds up the caller's executor: when the deadline passes first the
// answer is unconfirmed, and the reading runs on to its end with its answer
// dropped.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/async/bounded_wait.h"
#include "core/async/task.h"
#include "core/base/clock.h"
#include "platform/code_signing.h"

namespace tarnu {

struct AppLaunchSigner {
    // Signed by this developer team (a 10-character team identifier).
    struct Team {
        std::string identifier;
        bool operator==(const Team&) const = default;
    };
    struct Apple {
        bool operator==(const Apple&) const = default;
    };
    struct Unconfirmed {
        bool operator==(const Unconfirmed&) const = default;
    };

    std::variant<Team, Apple, Unconfirmed> value;

    static AppLaunchSigner team(std::string identifier) { return {Team{std::move(identifier)}}; }
    static AppLaunchSigner apple() { return {Apple{}}; }
    static AppLaunchSigner unconfirmed() { return {Unconfirmed{}}; }

    // The team identifier, "apple", or absent for unconfirmed.
    std::optional<std::string> record() const;
    // "team", "apple" or "unconfirmed".
    std::string_view caseName() const;

    // The deadline callers pass to `check` by default.
    static constexpr Duration deadline = std::chrono::seconds(10);

    // Flags of the integrity check of the whole bundle, and of every
    // requirement test (the offline flag is always added).
    static constexpr SecCSFlags integrityFlags =
        kSecCSCheckAllArchitectures | kSecCSCheckNestedCode | kSecCSStrictValidate;
    static constexpr SecCSFlags requirementFlags =
        kSecCSCheckAllArchitectures | kSecCSDoNotValidateExecutable | kSecCSDoNotValidateResources;

    // The signer of the bundle at `bundlePath` for the expected `bundleID`.
    // Never fails: every failure answers unconfirmed.
    static AppLaunchSigner read(const std::string& bundlePath, std::string_view bundleID,
                                const std::shared_ptr<CodeSigning>& signing = CodeSigning::system());

    // `read` under a deadline of `within`, slept by `sleep` (the continuous
    // clock by default).
    static Task<AppLaunchSigner> check(std::string bundlePath, std::string bundleID, Duration within = deadline,
                                       std::shared_ptr<CodeSigning> signing = CodeSigning::system(),
                                       BoundedWait::Sleeper sleep = BoundedWait::continuousSleep);

    bool operator==(const AppLaunchSigner&) const = default;
};

}  // namespace tarnu
