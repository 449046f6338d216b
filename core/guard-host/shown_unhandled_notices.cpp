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
    if (it->second.occurrence.matches(notice.occurrence) || it->second == notice) notices.erase(it);
}

void ShownUnhandledNotices::moved(const FileMove& move) {
    for (auto& [id, notice] : notices) notice = notice.moved(move);
}

void ShownUnhandledNotices::dropSuperseded(const GuardNotice& newer) {
    if (!newer.contentKey || notices.empty()) return;
    std::erase_if(notices, [&newer](const auto& item) {
        const GuardNotice& filed = item.second;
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

void ShownUnhandledNotices::addRows(std::vector<HostState::Row>& rows, const std::unordered_set<Uuid>& skip,
                                    const std::optional<GuardNotice>& except) const {
    if (notices.empty()) return;
    std::unordered_map<Uuid, std::size_t> index;
    for (std::size_t i = 0; i < rows.size(); ++i) index[rows[i].notice.id] = i;

    std::vector<std::pair<std::string, const GuardNotice*>> ordered;
    ordered.reserve(notices.size());
    for (const auto& [id, notice] : notices) ordered.emplace_back(id.text(), &notice);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [text, filed] : ordered) {
        const GuardNotice& notice = *filed;
        if (except && *except == notice) continue;
        if (skip.contains(notice.id)) continue;
        HostState::Row row{.notice = notice.savedCopy(), .external = false, .held = false, .listed = std::nullopt};
        const auto at = index.find(notice.id);
        if (at == index.end()) {
            index[notice.id] = rows.size();
            rows.push_back(std::move(row));
            continue;
        }
        const HostState::Row& existing = rows[at->second];
        if (!(existing.notice.guardID == notice.guardID) || !(existing.notice.subject == notice.subject)) continue;
        const bool higher = notice.risk > existing.notice.risk;
        const bool listedSame =
            notice.risk == existing.notice.risk && existing.listed == true && existing.notice.kind == notice.kind;
        if (higher || listedSame) rows[at->second] = std::move(row);
    }
}

}  // namespace tarnu
