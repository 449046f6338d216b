/*
 * Keeps a map of notices that wait for the user and turns it into host-state rows. The removing
 * methods edit the map in place, each with its own test of which entry goes, while addRows reads
 * it without changing it. Both addRows overloads run the one template addShown and differ in how a
 * joining row is built: from a saved copy, or as a pointer into the map.
 */
#include "core/guard-host/shown_unhandled_notices.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "core/guard-notices/retention.h"

namespace tarnu {

std::optional<GuardNotice> ShownUnhandledNotices::notice(const Uuid& id) const {
    const auto it = notices.find(id);
    if (it == notices.end()) return std::nullopt;
    return it->second;
}

void ShownUnhandledNotices::drop(const GuardNotice& notice) {
    const auto it = notices.find(notice.id);
    if (it == notices.end() || !(it->second.guardID == notice.guardID)) return;
    // A matching occurrence is enough even when other fields, such as the title, have changed
    // since filing. Equality covers the pairs whose occurrences do not match, such as two left
    // unspecified.
    if (it->second.occurrence.matches(notice.occurrence) || it->second == notice) notices.erase(it);
}

void ShownUnhandledNotices::moved(const FileMove& move) {
    for (auto& [id, notice] : notices) notice = notice.moved(move);
}

void ShownUnhandledNotices::dropSuperseded(const GuardNotice& newer) {
    if (!newer.contentKey || notices.empty()) return;
    std::erase_if(notices, [&newer](const auto& item) {
        const GuardNotice& filed = item.second;
        // The id test keeps `newer` itself when it is already filed. A medium `newer` removes low
        // and medium notices and leaves a high one waiting.
        return !(filed.id == newer.id) && filed.guardID == newer.guardID && filed.subject == newer.subject &&
               filed.kind == newer.kind && filed.checkScope == newer.checkScope && filed.risk <= newer.risk &&
               filed.contentKey == newer.contentKey;
    });
}

void ShownUnhandledNotices::dropStale(Date now, const std::function<bool(const FileURL&)>& exists) {
    std::erase_if(notices, [&](const auto& item) {
        const GuardNotice& filed = item.second;
        if (SevenDays::beyond(filed.createdAt, now)) return true;
        return filed.subjectIsGone(exists);
    });
}

namespace {

const GuardNotice& noticeOf(const HostState::Row& row) { return row.notice; }
const GuardNotice& noticeOf(const HostState::RowSource& row) { return *row.notice; }

// The unnamed pointer is passed as null and serves to pick the overload by row type, since return
// types cannot.
HostState::Row rowOf(const GuardNotice& notice, const HostState::Row*) {
    return HostState::Row{.notice = notice.savedCopy(), .external = false, .held = false, .listed = std::nullopt};
}
// The row points into the map: erasing that entry leaves the pointer dangling, and a later change
// to the entry shows through it.
HostState::RowSource rowOf(const GuardNotice& notice, const HostState::RowSource*) {
    return HostState::RowSource{.notice = &notice, .external = false, .held = false, .listed = std::nullopt};
}

template <typename R>
void addShown(const std::unordered_map<Uuid, GuardNotice>& notices, std::vector<R>& rows,
              const std::unordered_set<Uuid>& skip, const std::optional<GuardNotice>& except) {
    if (notices.empty()) return;
    std::unordered_map<Uuid, std::size_t> index;
    // When two rows already share an id, the later one is the row a filed notice is compared with.
    for (std::size_t i = 0; i < rows.size(); ++i) index[noticeOf(rows[i]).id] = i;

    std::vector<std::pair<std::string, const GuardNotice*>> ordered;
    ordered.reserve(notices.size());
    for (const auto& [id, notice] : notices) ordered.emplace_back(id.text(), &notice);
    // An unordered map has no fixed iteration order, so without the sort equal maps could give
    // their rows in different orders.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [text, filed] : ordered) {
        const GuardNotice& notice = *filed;
        if (except && *except == notice) continue;
        if (skip.contains(notice.id)) continue;
        const auto at = index.find(notice.id);
        if (at == index.end()) {
            index[notice.id] = rows.size();
            rows.push_back(rowOf(notice, static_cast<const R*>(nullptr)));
            continue;
        }
        const R& existingRow = rows[at->second];
        const GuardNotice& existing = noticeOf(existingRow);
        if (!(existing.guardID == notice.guardID) || !(existing.subject == notice.subject)) continue;
        const bool higher = notice.risk > existing.risk;
        // `listed` is optional and an absent value does not equal true, so at equal risk a row
        // without the flag stays.
        const bool listedSame = notice.risk == existing.risk && existingRow.listed == true && existing.kind == notice.kind;
        if (higher || listedSame) rows[at->second] = rowOf(notice, static_cast<const R*>(nullptr));
    }
}

}  // namespace

void ShownUnhandledNotices::addRows(std::vector<HostState::Row>& rows, const std::unordered_set<Uuid>& skip,
                                    const std::optional<GuardNotice>& except) const {
    addShown(notices, rows, skip, except);
}

void ShownUnhandledNotices::addRows(std::vector<HostState::RowSource>& rows, const std::unordered_set<Uuid>& skip,
                                    const std::optional<GuardNotice>& except) const {
    addShown(notices, rows, skip, except);
}

}  // namespace tarnu
