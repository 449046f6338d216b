/*
 * Remembers when keys were shown, limited by number and by the SevenDays window, and converts
 * these records to and from saved entries. Two stores are kept apart: shown answers queries, while
 * carried only holds restored entries whose tags are not trusted, until they are saved again. The
 * tagsTrusted flag picks the store both in restoring and in savedEntries.
 */
#include "core/guard-host/presented_versions.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "core/guard-notices/retention.h"

namespace tarnu {

namespace {

// The tag breaks ties in time, so eviction and saved order do not depend on how the map iterates.
bool oldestFirst(const HostState::Presented& a, const HostState::Presented& b) {
    if (a.at != b.at) return a.at < b.at;
    return a.tag < b.tag;
}

bool newestFirst(const HostState::Presented& a, const HostState::Presented& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.tag > b.tag;
}

}  // namespace

bool PresentedVersions::isHostKey(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void PresentedVersions::record(const std::string& key, std::optional<std::string> subject, Date at) {
    // Recording a known key replaces both its time and its subject, even when the new subject is
    // absent.
    shown[key] = Shown{.at = at, .subject = std::move(subject)};
    if (shown.size() <= maxEntries) return;
    std::vector<HostState::Presented> entries;
    entries.reserve(shown.size());
    for (const auto& [k, entry] : shown) entries.push_back({.tag = k, .at = entry.at});
    const std::size_t excess = entries.size() - maxEntries;
    // Only the excess oldest entries need to be in order, usually one. The key just recorded can
    // itself be dropped if its time is the oldest.
    std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(excess), entries.end(),
                      oldestFirst);
    for (std::size_t i = 0; i < excess; ++i) shown.erase(entries[i].tag);
}

bool PresentedVersions::shownWithin(const std::string& key, Date now) const {
    const auto it = shown.find(key);
    return it != shown.end() && SevenDays::within(it->second.at, now);
}

// Entries without a subject never match, and carried is left as it is.
bool PresentedVersions::forgetSubject(const std::string& subject) {
    return std::erase_if(shown, [&](const auto& item) { return item.second.subject == subject; }) > 0;
}

void PresentedVersions::dropExpired(Date now) {
    std::erase_if(shown, [now](const auto& item) { return !SevenDays::within(item.second.at, now); });
    std::erase_if(carried, [now](const HostState::Presented& entry) { return !SevenDays::within(entry.at, now); });
}

std::vector<HostState::Presented> PresentedVersions::savedEntries(bool tagsTrusted) const {
    std::vector<HostState::Presented> out;
    if (tagsTrusted) {
        out.reserve(shown.size());
        for (const auto& [key, entry] : shown) out.push_back({.tag = key, .at = entry.at, .subject = entry.subject});
    } else {
        out = carried;
    }
    std::stable_sort(out.begin(), out.end(), oldestFirst);
    return out;
}

void PresentedVersions::restoring(const std::vector<HostState::Presented>& entries, bool tagsTrusted, Date now) {
    std::vector<HostState::Presented> cleaned;
    for (const HostState::Presented& entry : entries) {
        if (!isHostKey(entry.tag)) continue;
        // A time ahead of now is pulled back to now before the window is tested, so the entry ages
        // from the restore onwards.
        HostState::Presented kept{.tag = entry.tag, .at = std::min(entry.at, now)};
        // A malformed subject costs the entry its subject, not its place.
        if (entry.subject && isHostKey(*entry.subject)) kept.subject = entry.subject;
        if (!SevenDays::within(kept.at, now)) continue;
        cleaned.push_back(std::move(kept));
    }
    // Newest first serves both steps below: of a tag saved at times 5 and 9 the 9 is kept, and the
    // cut at maxEntries loses the oldest.
    std::stable_sort(cleaned.begin(), cleaned.end(), newestFirst);
    std::unordered_set<std::string> seen;
    std::vector<HostState::Presented> unique;
    for (HostState::Presented& entry : cleaned) {
        if (unique.size() == maxEntries) break;
        if (seen.insert(entry.tag).second) unique.push_back(std::move(entry));
    }
    if (!tagsTrusted) {
        carried = std::move(unique);
        return;
    }
    for (HostState::Presented& entry : unique)
        shown.try_emplace(entry.tag, Shown{.at = entry.at, .subject = std::move(entry.subject)});
}

}  // namespace tarnu
