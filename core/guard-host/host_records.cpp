/*
 * Turns notices, dismissal content and run state into the guard host's small decisions, with no
 * state kept between calls apart from what a sink or a list holds. A paste run's sink only
 * forwards: reports and notices go straight to the host, while the run's own calls add the
 * generation fixed at construction, for the host to test with `PasteRunState::isCurrent` and
 * `PasteRunSink::takes`. The predicates refuse early, and in `bindsToVersion` the order of the
 * refusals decides the result. Project-stop content is read whole or not at all.
 */
#include "core/guard-host/host_records.h"

#include <algorithm>
#include <chrono>

#include "core/guard-notices/retention.h"

namespace tarnu {

OmittedHold OmittedHold::of(const GuardNotice& notice) {
    // An absent count and a count of 0 or -3 all end as 1, and 5000 ends as 1000, so `maxEntries`
    // traces together stand for at most 1,000,000 holds.
    const std::int64_t count = notice.facts.count.value_or(1);
    return OmittedHold{.at = notice.createdAt, .holds = std::clamp<std::int64_t>(count, 1, maxHolds)};
}

std::optional<RecheckAdmission> RecheckAdmission::admit(std::optional<RepoNoticePendingCopy> pending,
                                                        const std::optional<GuardNoticeOccurrence>& occurrence,
                                                        std::optional<GuardNotice> shown) {
    if (pending) {
        // Returns instead of falling through to `shown`, so a caller that names one occurrence is
        // not admitted against a different notice. Without a pending copy the occurrence is not
        // tested at all.
        if (occurrence && !pending->notice().occurrence.matches(*occurrence)) return std::nullopt;
        return RecheckAdmission{.held = std::move(pending)};
    }
    if (shown) return RecheckAdmission{.shown = std::move(shown)};
    return std::nullopt;
}

bool PasteRunState::isCurrent(std::uint64_t generation) const {
    // An empty `pasteRun` equals no generation, not even 0, so between runs this is false.
    return pasteRun == generation && pasteGeneration == generation && !halted && pasteEnabled;
}

bool PasteRunSink::takes(Operation operation, const GuardNotice& notice) {
    if (!(notice.guardID == GuardID::paste()) || notice.kind != FindingKind::suspiciousPaste) return false;
    // An update may lack an occurrence; a settle or recount without one is turned away.
    return operation == Operation::update || notice.occurrence.isSpecified();
}

Task<void> PasteRunSink::incomplete(AnalysisIncomplete incomplete) {
    co_await host_->pasteRunIncomplete(std::move(incomplete), generation_);
}
Task<void> PasteRunSink::report(const ScanReport& report, const GuardID& from) { co_await host_->report(report, from); }
// The coroutine keeps only a reference to the notice, so the caller must keep the notice and this
// sink alive until the task has finished.
Task<void> PasteRunSink::notice(const GuardNotice& notice) { co_await host_->notice(notice, NoticeLane::own()); }
Task<void> PasteRunSink::notice(const GuardNotice& notice, const NoticeLane& lane) {
    co_await host_->notice(notice, lane);
}
Task<void> PasteRunSink::update(const GuardNotice& notice) { co_await host_->pasteRunUpdate(notice, generation_); }
Task<void> PasteRunSink::settle(const GuardNotice& notice) { co_await host_->pasteRunSettle(notice, generation_); }
Task<void> PasteRunSink::recount(const GuardNotice& notice) { co_await host_->pasteRunRecount(notice, generation_); }

namespace host_records {

namespace {

bool isSessionOmission(const NoticeSubject& subject) {
    const auto* omission = std::get_if<NoticeSubject::PathColumnOmission>(&subject.value);
    return omission && !omission->omission.identity.isPersistent();
}

// A level as the writer writes it, or as a reader may still meet it: a
// decimal integer, with an optional leading sign, that is 0 to 3.
std::optional<RiskLevel> level(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches both "" and a lone sign. A second sign, as in "+-1", fails the digit test below.
    if (text.empty()) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Past 3 the value only has to stay out of range.
        value = std::min(value * 10 + (c - '0'), 10);
    }
    // "-0" passes as 0 while "-1" does not. The range test also keeps the cast below within the
    // levels 0 to 3.
    if (value > 3 || (negative && value != 0)) return std::nullopt;
    return static_cast<RiskLevel>(value);
}


}  // namespace

bool bindsToVersion(const GuardNotice& notice) {
    // Stands before the repository rule, so an unverified plug-in does not bind even when a
    // repository notice about it has a content key.
    if (const auto* plugin = std::get_if<NoticeSubject::AgentPlugin>(&notice.subject.value))
        if (!std::holds_alternative<PluginSource::Verified>(plugin->source.value)) return false;
    if (isSessionOmission(notice.subject)) return false;
    // For this guard the content key alone decides: a file with a stamped identity but no key does
    // not bind.
    if (notice.guardID == GuardID::repo()) return notice.contentKey.has_value();
    return std::visit(
        [&notice](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, NoticeSubject::File>) {
                return notice.subjectID && notice.subjectID->content.has_value();
            } else if constexpr (std::is_same_v<T, NoticeSubject::BrowserExtension>) {
                return notice.contentKey.has_value() && notice.kind != FindingKind::extensionKnownBad;
            } else if constexpr (std::is_same_v<T, NoticeSubject::AgentConfig> ||
                                 std::is_same_v<T, NoticeSubject::AgentPlugin>) {
                return notice.facts.entry.has_value();
            } else {
                // A subject type without a branch above ends here, so a newly added one does not
                // bind until it is given a rule.
                return false;
            }
        },
        notice.subject.value);
}

bool isListable(const GuardNotice& notice) {
    if (notice.guardID.isPlugin() || notice.guardID == GuardID::clipboard()) return false;
    if (std::holds_alternative<NoticeSubject::Clipboard>(notice.subject.value)) return false;
    if (isSessionOmission(notice.subject)) return false;
    return notice.risk == RiskLevel::low || notice.risk == RiskLevel::medium;
}

std::optional<std::map<std::string, RiskLevel>> projectStopLevels(const std::optional<std::string>& content) {
    if (!content || !content->starts_with(projectStopMarker)) return std::nullopt;
    const std::string_view rest = std::string_view(*content).substr(projectStopMarker.size());
    std::map<std::string, RiskLevel> levels;
    std::size_t start = 0;
    while (true) {
        // After a trailing comma `start` equals the length of `rest`; `substr` then gives an empty
        // piece, which has no colon and refuses the content. The bare marker fails the same way on
        // the first pass.
        const std::size_t comma = rest.find(',', start);
        const std::string_view piece = rest.substr(start, comma == std::string_view::npos ? rest.npos : comma - start);
        const std::size_t colon = piece.find(':');
        if (colon == piece.npos || piece.find(':', colon + 1) != piece.npos) return std::nullopt;
        const std::string_view key = piece.substr(0, colon);
        const auto risk = level(piece.substr(colon + 1));
        if (key.size() != 32 || !risk) return std::nullopt;
        levels[std::string(key)] = *risk;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return levels;
}

void appendRecent(const Uuid& id, RecentIDs& list) {
    list.push_back(id);
    // With 71 ids the first 7 go. The size test keeps `end() - maxRecentIDs` from pointing before
    // the beginning of a shorter list.
    if (list.size() > maxRecentIDs) list.erase(list.begin(), list.end() - maxRecentIDs);
}

bool holdsRecent(const RecentIDs& list, const Uuid& id) { return std::find(list.begin(), list.end(), id) != list.end(); }

void dropRecent(RecentIDs& list, const Uuid& id) { std::erase(list, id); }

bool isOlderThanSevenDays(const GuardNotice& notice, Date now) { return SevenDays::beyond(notice.createdAt, now); }

}  // namespace host_records

}  // namespace tarnu
