// Version stamps: the keyed record of the version of a subject that the
// user dismissed (a file's identity and content stamp, a content key, an
// agent entry, a device-check code), how a stored stamp is matched against
// a later notice, carried across a renumbered device and moved with a file.
#include "core/guard-host/guard_host.h"
#include "core/guard-host/host_records.h"
#include "platform/log.h"

namespace tarnu {
namespace {

const log::Logger& checkupLog() {
    static const log::Logger instance("checkup");
    return instance;
}

// A posture check needs a reason and an exposure check needs row codes from a complete scan, since
// those fields become the stamp's code in versionStamp. Device checks of other guards are refused
// here.
bool isDeviceCheckStampable(const GuardNotice& notice) {
    if (!std::holds_alternative<NoticeSubject::DeviceCheck>(notice.subject.value)) return false;
    if (notice.guardID == GuardID::posture()) return notice.facts.reason.has_value();
    if (notice.guardID == GuardID::exposure())
        return notice.facts.rowCodes.has_value() && notice.scanComplete == true;
    return false;
}

// There is no escaping and no sorting, so order counts: {"a", "b"} gives "a,b" and {"b", "a"}
// gives "b,a", which lead to different records. An empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ',';
        out += parts[i];
    }
    return out;
}

}  // namespace

// Holds the 256 consecutive device numbers 16777216 to 16777471, built once on first use and then
// shared by reference.
const std::vector<std::uint64_t>& GuardHost::renumberDevices() {
    static const std::vector<std::uint64_t> devices = [] {
        std::vector<std::uint64_t> out;
        out.reserve(256);
        for (std::uint64_t i = 0; i < 256; ++i) out.push_back(16'777'216 + i);
        return out;
    }();
    return devices;
}

std::optional<std::string> GuardHost::stampTag(const host_tags::StampVersion& record) const {
    return host_tags::tag(record, tagKey_);
}

// Fills in one version field, chosen by guard first and by subject type after that, so a repo
// notice uses its content key whatever its subject is. The legacy flag changes the result for file
// subjects only.
std::optional<std::string> GuardHost::versionStamp(const GuardNotice& notice, bool legacy) const {
    if (!host_records::bindsToVersion(notice) && !isDeviceCheckStampable(notice)) return std::nullopt;
    host_tags::StampVersion record{.guardID = notice.guardID, .subject = notice.subject};
    if (notice.guardID == GuardID::repo()) {
        record.contentKey = notice.contentKey;
    } else if (std::holds_alternative<NoticeSubject::BrowserExtension>(notice.subject.value)) {
        record.contentKey = notice.contentKey;
    } else if (std::holds_alternative<NoticeSubject::DeviceCheck>(notice.subject.value)) {
        if (notice.guardID == GuardID::exposure()) {
            record.code = joined(notice.facts.rowCodes.value_or(std::vector<std::string>{}));
        } else {
            record.code = notice.facts.reason;
        }
    } else if (std::holds_alternative<NoticeSubject::AgentConfig>(notice.subject.value) ||
               std::holds_alternative<NoticeSubject::AgentPlugin>(notice.subject.value)) {
        record.entry = notice.facts.entry;
    } else if (const auto* file = std::get_if<NoticeSubject::File>(&notice.subject.value)) {
        // The file is looked up on disk now, not taken from the notice. If it is no longer the
        // version the notice was about, there is no stamp, so a dismissal cannot attach to content
        // the user was not shown.
        const std::optional<ShownFile::ID> current = ShownFile::ID::of(file->url.path());
        if (!ShownFile::ID::sameVersion(current, notice.subjectID)) return std::nullopt;
        if (legacy) {
            if (notice.subjectID) record.file = notice.subjectID->legacyForm();
        } else if (current) {
            record.file = current->stampForm();
        }
    }
    return stampTag(record);
}

// A dismissal holds only for a kind it covers and for a risk no higher than its own; a notice that
// has since risen in risk is shown again. The current form is tried first, then the legacy form,
// then the renumbered devices.
bool GuardHost::matchesVersion(const HostState::Dismissal& dismissal, const GuardNotice& notice) {
    if (!dismissal.stamp) return false;
    if (!dismissal.covers(notice.kind)) return false;
    if (dismissal.risk < notice.risk) return false;
    // The dismissal's stamp is known to be set here, so a notice that yields no stamp compares
    // unequal instead of matching as empty against empty.
    if (versionStamp(notice, false) == dismissal.stamp) return true;
    if (versionStamp(notice, true) == dismissal.stamp) return true;
    return carryAcrossRenumber(dismissal, notice);
}

// On success this rewrites the stored dismissal, so a match can change dismissed_. The next match
// then succeeds on the current stamp without searching the device numbers again.
bool GuardHost::carryAcrossRenumber(const HostState::Dismissal& dismissal, const GuardNotice& notice) {
    if (notice.guardID == GuardID::repo()) return false;
    const auto* file = std::get_if<NoticeSubject::File>(&notice.subject.value);
    // The search lets the device number vary, so a content stamp is required to show that it is
    // still the same file.
    if (!file || !notice.subjectID || !notice.subjectID->content) return false;
    const std::optional<std::string> stamp = versionStamp(notice, false);
    if (!stamp) return false;
    const auto stored = dismissed_.find(dismissal.tag);
    if (stored == dismissed_.end()) return false;
    // The stored entry may already hold the current stamp while the caller passes an older copy of
    // the dismissal.
    if (stored->second.stamp == stamp) return true;
    // If the stored entry and the caller's copy disagree, the entry has changed in the meantime
    // and must not be overwritten.
    if (!stored->second.stamp || !dismissal.stamp || *stored->second.stamp != *dismissal.stamp) return false;
    if (!stampMatchesRenumbered(*dismissal.stamp, notice.guardID, file->url, *notice.subjectID)) return false;
    stored->second.stamp = *stamp;
    checkupLog().notice("clear kept across a device renumber");
    return true;
}

// A stamp is a keyed tag and its device cannot be read back, so each candidate device is put into
// the record and tagged until one gives the same stamp. A miss costs up to 256 tags.
bool GuardHost::stampMatchesRenumbered(const std::string& stamp, const GuardID& guardID, const FileURL& file,
                                       const ShownFile::ID& identity) const {
    if (!identity.content) return false;
    host_tags::StampVersion record{.guardID = guardID, .subject = NoticeSubject::file(file)};
    for (const std::uint64_t device : renumberDevices()) {
        // Both callers have already compared the stamp of the identity as it is now.
        if (device == identity.device) continue;
        record.file = ShownFile::ID{.device = device, .inode = identity.inode, .content = identity.content};
        if (stampTag(record) == stamp) return true;
    }
    return false;
}

// Reads the identity of the file at its new path and asks whether the old path with that identity
// would have given the stamp. If so, the dismissal follows the file and gets a stamp for the new
// path; otherwise nothing is returned.
std::optional<std::string> GuardHost::movedStamp(const std::string& stamp, const GuardID& guardID,
                                                 const FileMove& move) const {
    if (guardID == GuardID::repo()) return std::nullopt;
    const std::optional<ShownFile::ID> current = ShownFile::ID::of(move.to);
    if (!current) return std::nullopt;
    const auto from = FileURL::fromPath(move.from, false);
    const auto to = FileURL::fromPath(move.to, false);
    if (!from || !to) return std::nullopt;
    host_tags::StampVersion old{.guardID = guardID, .subject = NoticeSubject::file(*from), .file = current->stampForm()};
    bool belongs = stampTag(old) == stamp;
    if (!belongs) {
        old.file = current->legacyForm();
        belongs = stampTag(old) == stamp;
    }
    if (!belongs) belongs = stampMatchesRenumbered(stamp, guardID, *from, *current);
    if (!belongs) return std::nullopt;
    // The result is in the current form even when the old stamp matched as legacy or renumbered,
    // so a move also brings it up to date.
    return stampTag(host_tags::StampVersion{
        .guardID = guardID, .subject = NoticeSubject::file(*to), .file = current->stampForm()});
}

}  // namespace tarnu
