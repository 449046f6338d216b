/*
 * Answers three yes-or-no questions from the values passed in and keeps no state between calls.
 * The finding comparison and the trust test share one notion of a repository project. The move
 * test standardises both paths, then tries their folders before their remembered places.
 */
#include "core/guard-host/notice_matching.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "core/guard-host/remembered_items.h"

namespace tarnu {
namespace {

bool isRepoProject(const GuardID& guardID, const NoticeSubject& subject) {
    return guardID == GuardID::repo() && std::holds_alternative<NoticeSubject::Project>(subject.value);
}

// The folder that holds the standardised file, "/" for a file at the root.
std::string folderOf(const FileURL& url) {
    const std::string path = url.path();
    const std::size_t slash = path.rfind('/');
    // In "/tmp/a" the last slash is at 4, which gives "/tmp". In "/a" it is at 0, where substr
    // would return an empty string.
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

namespace host_records {

bool sameFinding(const GuardNotice& a, const GuardNotice& b, const FindingKey& key) {
    if (isRepoProject(key.guardID, key.subject)) return a.checkScope == b.checkScope;
    // A pair with just one entry also ends here, as unequal; the full comparison below is for two
    // notices without entries.
    if (a.facts.entry || b.facts.entry) return a.facts.entry && b.facts.entry && *a.facts.entry == *b.facts.entry;
    return a.kind == b.kind && a.facts == b.facts && a.checkScope == b.checkScope && a.contentKey == b.contentKey;
}

}  // namespace host_records

bool offersProjectTrust(const GuardNotice& notice) {
    return isRepoProject(notice.guardID, notice.subject) && !notice.checkScope && notice.subjectID &&
           notice.occurrence.isSpecified() &&
           std::find(notice.actions.begin(), notice.actions.end(), GuardAction::trustProject) != notice.actions.end();
}

bool keepsPlace(const FileMove& move, std::string_view home) {
    const auto from = FileURL::fromPath(move.from, false);
    const auto to = FileURL::fromPath(move.to, false);
    if (!from || !to) return false;
    const FileURL source = from->standardized();
    const FileURL destination = to->standardized();
    // Has to come before the places: a rename from /tmp/a to /tmp/b has none to compare.
    if (folderOf(source) == folderOf(destination)) return true;
    const auto before = RememberedItem::placeOf(NoticeSubject::file(source), home);
    const auto after = RememberedItem::placeOf(NoticeSubject::file(destination), home);
    return before && after && *before == *after;
}

}  // namespace tarnu
