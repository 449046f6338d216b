// Probe operations on code signing: the offline checks and the app-launch
// signer over a fixture signature (the code-signing double) or, given a
// path, over this system's services, where nothing is signed.
#include <iostream>
#include <optional>
#include <string>

#include "core/foundation/ordered_document.h"
#include "signing/app_launch_signer.h"
#include "platform/code_signing_fixture.h"
#include "probe.h"
#include "signing/offline_signing.h"

namespace tarnu::probe {
namespace {

// Keeps three answers apart: true, false, and null where the check gave no answer. Folding null
// into false would report an undecided check as a failed one.
OrderedJson optionalBool(const std::optional<bool>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

const Command check{
    "signing", "check", "(--fixture F | PATH) [--bundle-id B] [--requirement R] [--flags N]", [](Args& args) {
        const auto fixture = args.option("--fixture");
        const auto bundleID = args.option("--bundle-id");
        const auto requirementText = args.option("--requirement");
        const auto flagsText = args.option("--flags");
        // Without --flags the checks run with 0. The value reaches the validity, notarization and
        // requirement checks, but not the team check or the signer below.
        const auto flags = static_cast<SecCSFlags>(flagsText ? parseInteger(*flagsText, "--flags") : 0);
        std::shared_ptr<CodeSigning> signing;
        std::string path;
        if (fixture) {
            auto signature = FixtureSignature::readFile(*fixture);
            // An unreadable fixture counts as a usage error and carries the reader's own message.
            if (!signature) throw UsageError("--fixture: " + signature.error());
            auto double_ = FixtureCodeSigning::make();
            path = *fixture;
            // The fixture's file path doubles as the path of the code it describes. The lookups
            // below use the same string, so they find this signature.
            double_->addCode(path, std::move(*signature));
            signing = double_;
        } else {
            path = args.requiredPositional("PATH");
            signing = CodeSigning::system();
        }
        args.done();

        const StaticCodeRef code = OfflineSigning::staticCode(path, signing);
        // The only check that ends with exit code 1 here. Once there is a code object, failed
        // checks are printed as values and the command still returns 0.
        if (!code) {
            printOrdered({{"staticCode", false}});
            return 1;
        }
        OrderedJson out;
        out["validity"] = OfflineSigning::validity(*code, flags);
        out["notarized"] = optionalBool(OfflineSigning::notarized(*code, flags));
        out["appStore"] = optionalBool(OfflineSigning::meets(*code, OfflineSigning::appStoreRequirement, flags));
        out["developerID"] =
            optionalBool(OfflineSigning::meets(*code, OfflineSigning::developerIDRequirement, flags));
        // Stays empty if there is no signing information, no team entry, or an entry that is not
        // text.
        std::optional<std::string> claimed;
        if (const auto info = OfflineSigning::signingInformation(*code)) {
            if (auto it = info->find(kSecCodeInfoTeamIdentifier); it != info->end())
                if (const auto* text = std::get_if<std::string>(&it->second)) claimed = *text;
        }
        // The claimed team is not printed as it stands. verifiedTeam gets it together with a
        // callback that tests a requirement against the code, using the signer's own flags and not
        // --flags.
        const auto team = OfflineSigning::verifiedTeam(claimed, [&](const std::string& requirement) {
            return OfflineSigning::satisfies(*code, requirement, AppLaunchSigner::requirementFlags);
        });
        out["team"] = team ? OrderedJson(*team) : OrderedJson(nullptr);
        if (requirementText) {
            // Prints both forms of the test side by side: satisfies goes in directly, while meets
            // may be null when it has no answer.
            out["requirement"] = {
                {"satisfies", OfflineSigning::satisfies(*code, *requirementText, flags)},
                {"meets", optionalBool(OfflineSigning::meets(*code, *requirementText, flags))},
            };
        }
        if (bundleID) {
            // The signer starts again from the path with the same signing service, so a fixture
            // also applies here.
            const AppLaunchSigner signer = AppLaunchSigner::read(path, *bundleID, signing);
            const auto record = signer.record();
            out["signer"] = signer.caseName();
            out["record"] = record ? OrderedJson(*record) : OrderedJson(nullptr);
        }
        printOrdered(out);
        return 0;
    }};

}  // namespace
}  // namespace tarnu::probe
