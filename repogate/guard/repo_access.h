#pragma once
// What the repository guard can see of the chosen folders: why one folder is
// not seen (`RepoAccess::Unseen`), the latest access observation, stamped
// with the revision of the look that made it, and the listing probe.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/guard/checkup_location_label.h"
#include "core/sensors/coverage.h"

namespace tarnu::RepoAccess {

// Why a chosen folder is not seen.
struct Unseen {
    // It cannot be read: `folderAccess` when listing was not permitted and no
    // location applies, `unreadable` for any other listing error or a folder
    // withheld without a location.
    struct Refused {
        CoverageGap::Reason reason = CoverageGap::Reason::unreadable;
        bool operator==(const Refused&) const = default;
    };
    // It lies in a location the user has not approved.
    struct AwaitingAccess {
        CheckupLocationLabel label = CheckupLocationLabel::downloads;
        bool operator==(const AwaitingAccess&) const = default;
    };
    // Its location is approved but the system refused the listing.
    struct AccessRefused {
        CheckupLocationLabel label = CheckupLocationLabel::downloads;
        bool operator==(const AccessRefused&) const = default;
    };
    // Without folder approvals: a folder in a protected place or on another
    // volume for which no answer is stored yet.
    struct UntilCheckup {
        bool operator==(const UntilCheckup&) const = default;
    };
    // Without folder approvals: inside Downloads while it is not granted.
    struct UntilDownloads {
        bool operator==(const UntilDownloads&) const = default;
    };
    std::variant<Refused, AwaitingAccess, AccessRefused, UntilCheckup, UntilDownloads> value{UntilCheckup{}};

    static Unseen refused(CoverageGap::Reason reason) { return Unseen{Refused{reason}}; }
    static Unseen awaitingAccess(CheckupLocationLabel label) { return Unseen{AwaitingAccess{label}}; }
    static Unseen accessRefused(CheckupLocationLabel label) { return Unseen{AccessRefused{label}}; }
    static Unseen untilCheckup() { return Unseen{UntilCheckup{}}; }
    static Unseen untilDownloads() { return Unseen{UntilDownloads{}}; }

    // The coverage reason: the payload of `refused`, `folderAccess` for
    // every other case.
    CoverageGap::Reason reason() const {
        if (const auto* refused = std::get_if<Refused>(&value))
            return refused->reason;
        return CoverageGap::Reason::folderAccess;
    }

    bool operator==(const Unseen&) const = default;
};

// Unseen folders by folder URL.
using UnseenMap = std::map<std::string, Unseen>;

struct Observation {
    // The revision of the look that produced it.
    std::uint64_t revision = 0;
    // The standardized paths of the chosen folders it was made for.
    std::vector<std::string> savedPaths;
    // The approved labels it was made under; absent without folder approvals.
    std::optional<std::set<CheckupLocationLabel>> approvals;
    // By standardized folder path.
    std::map<std::string, Unseen> unseen;

    bool operator==(const Observation&) const = default;
};

// Tries to list a folder: 0 when it can be listed (an empty folder too),
// otherwise the system error number. Callable from any thread.
using Lister = std::function<std::int32_t(const std::string& folder)>;

// The provided probe: opens the folder and reads one entry.
std::int32_t list(const std::string& folder);

}  // namespace tarnu::RepoAccess

namespace tarnu::RepoGapSummary {

// The unseen folders counted by the word of their reason
// ("folderAccess=2,untilCheckup=1"); "none" when empty.
std::string unseenSummary(const std::vector<RepoAccess::Unseen>& unseen);

}  // namespace tarnu::RepoGapSummary
