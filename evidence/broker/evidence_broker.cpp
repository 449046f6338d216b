#include "evidence/broker/evidence_broker.h"

#include <algorithm>
#include <utility>

namespace tarnu {

bool Classification::allows(EvidenceClass evidenceClass, EvidenceSurface surface) {
    if (surface == EvidenceSurface::preview) return false;
    switch (evidenceClass) {
        case EvidenceClass::packSource:
        case EvidenceClass::safeMetadata: return surface == EvidenceSurface::detail || surface == EvidenceSurface::gate;
        case EvidenceClass::derived: return true;
        case EvidenceClass::nativeSnippet: return surface == EvidenceSurface::gate;
    }
    return false;
}

std::shared_ptr<EvidenceBroker> EvidenceBroker::make(Redaction redaction, Clock now, std::shared_ptr<Executor> target) {
    return std::make_shared<EvidenceBroker>(std::move(redaction), std::move(now), std::move(target));
}

EvidenceBroker::EvidenceBroker(Redaction redaction, Clock now, std::shared_ptr<Executor> target)
    : Actor("tarnu.evidence.broker", std::move(target)), redaction_(std::move(redaction)), now_(std::move(now)) {}

EvidenceBroker::Date EvidenceBroker::after(Date from, double seconds) {
    return from + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

void EvidenceBroker::pruneGrantOrder() {
    std::erase_if(grantOrder_, [&](const EvidenceToken& token) { return !grants_.contains(token); });
}

void EvidenceBroker::sweepExpired() {
    const Date t = now_();
    std::erase_if(grants_, [&](const auto& entry) { return entry.second.expires <= t; });
    pruneGrantOrder();
    const std::vector<RunID> before = order_;
    for (const RunID& id : before) {
        const auto run = runs_.find(id);
        if (run == runs_.end()) continue;
        if (std::chrono::duration<double>(t - run->second.opened).count() > lifetime) dropRun(id);
    }
}

void EvidenceBroker::dropRun(const RunID& run) {
    runs_.erase(run);
    std::erase(order_, run);
}

EvidenceToken EvidenceBroker::store(Grant grant) {
    EvidenceToken token = EvidenceToken::random();
    // A repeated 128-bit draw would replace a live grant; draw again.
    while (grants_.contains(token)) token = EvidenceToken::random();
    grants_.emplace(token, std::move(grant));
    grantOrder_.push_back(token);
    while (grantOrder_.size() > maxGrants) {
        grants_.erase(grantOrder_.front());
        grantOrder_.erase(grantOrder_.begin());
    }
    return token;
}

Task<void> EvidenceBroker::open(RunID run, EvidenceUse use, EvidenceSnapshot snapshot,
                                std::set<Corroboration> corroborating) {
    co_await enter();
    sweepExpired();
    if (!runs_.contains(run)) order_.push_back(run);
    const Date opened = now_();
    runs_.insert_or_assign(run, Run{.use = std::move(use),
                                    .snapshot = std::move(snapshot),
                                    .corroborating = std::move(corroborating),
                                    .minted = 0,
                                    .opened = opened});
    while (order_.size() > maxRuns) {
        const RunID first = order_.front();
        dropRun(first);
    }
}

Task<void> EvidenceBroker::close(RunID run) {
    co_await enter();
    if (const auto found = runs_.find(run); found != runs_.end()) found->second.snapshot.reset();
}

Task<EvidenceToken> EvidenceBroker::mint(RunID runID, EvidenceField field, EvidenceKind kind) {
    co_await enter();
    sweepExpired();
    const auto found = runs_.find(runID);
    if (found == runs_.end()) throw EvidenceError(EvidenceError::Case::unknownRun);
    Run& run = found->second;
    if (!run.snapshot) throw EvidenceError(EvidenceError::Case::runClosed);
    if (run.minted >= maxTokensPerRun) throw EvidenceError(EvidenceError::Case::tooMany);
    if (field.kind() != kind) throw EvidenceError(EvidenceError::Case::wrongKind);

    const EvidenceSnapshot& snapshot = *run.snapshot;
    std::optional<Payload> payload;
    EvidenceClass evidenceClass = EvidenceClass::derived;
    if (const auto* rule = std::get_if<EvidenceField::RuleSource>(&field.value)) {
        const auto source = snapshot.ruleSources.find(rule->rule);
        if (source == snapshot.ruleSources.end() || source->second.empty())
            throw EvidenceError(EvidenceError::Case::notInSnapshot);
        const auto& lines = source->second;
        const std::size_t keep = std::min<std::size_t>(lines.size(), Redaction::maxCodeLines);
        payload.emplace(Excerpt{.firstLine = 1,
                                .lines = std::vector<std::string>(lines.begin(), lines.begin() + keep),
                                .highlighted = {}});
        evidenceClass = EvidenceClass::packSource;
    } else if (const auto* query = std::get_if<EvidenceField::Query>(&field.value)) {
        const auto table = snapshot.tables.find(query->query);
        if (table == snapshot.tables.end()) throw EvidenceError(EvidenceError::Case::notInSnapshot);
        const auto& columns = table->second.columns();
        const std::size_t width = std::min(columns.size(), maxTableColumns);
        std::vector<EvidenceColumn> kept(columns.begin(), columns.begin() + width);
        std::vector<EvidenceTable::Row> rows;
        const auto& all = table->second.rows();
        for (std::size_t i = 0; i < all.size() && i < maxTableRows; ++i)
            rows.emplace_back(all[i].begin(), all[i].begin() + width);
        // The snapshot's table met the table's rules, so the cut one does.
        EvidenceTable cut = *EvidenceTable::make(std::move(kept), std::move(rows));
        evidenceClass = cut.evidenceClass();
        payload.emplace(std::move(cut));
    } else {
        const SensorID sensor = std::get<EvidenceField::Events>(field.value).sensor;
        const auto timeline = snapshot.timelines.find(sensor);
        if (timeline == snapshot.timelines.end()) throw EvidenceError(EvidenceError::Case::notInSnapshot);
        const auto& columns = timeline->second.columns();
        const auto& events = timeline->second.events();
        std::vector<EvidenceColumn> kept(columns.begin(), columns.begin() + std::min(columns.size(), maxTableColumns));
        const std::size_t from = events.size() > maxTimelineRows ? events.size() - maxTimelineRows : 0;
        EvidenceTimeline cut(std::move(kept), std::vector<SensorEvent>(events.begin() + from, events.end()));
        evidenceClass = cut.evidenceClass();
        payload.emplace(TimelinePayload{sensor, std::move(cut)});
    }

    run.minted += 1;
    const Date t = now_();
    co_return store(Grant{.use = run.use,
                          .evidenceClass = evidenceClass,
                          .payload = std::move(*payload),
                          .expires = after(t, lifetime)});
}

Task<EvidenceToken> EvidenceBroker::mintNativeSnippet(Excerpt excerpt, EvidenceUse use) {
    co_await enter();
    sweepExpired();
    if (excerpt.lines.size() > static_cast<std::size_t>(Redaction::maxCodeLines))
        excerpt.lines.resize(Redaction::maxCodeLines);
    const Date t = now_();
    co_return store(Grant{.use = std::move(use),
                          .evidenceClass = EvidenceClass::nativeSnippet,
                          .payload = std::move(excerpt),
                          .expires = after(t, lifetime)});
}

EvidenceCell EvidenceBroker::cell(const std::optional<SensorValue>& value) const {
    if (!value) return EvidenceCell::empty();
    return std::visit(
        [&](const auto& v) -> EvidenceCell {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, SensorValue::Bool>) return EvidenceCell::flag(v.value);
            else if constexpr (std::is_same_v<V, SensorValue::Int>) return EvidenceCell::number(v.value);
            else if constexpr (std::is_same_v<V, SensorValue::Code>) return EvidenceCell::code(v.value);
            else return EvidenceCell::text(redaction_.text(v.value, cellLength));
        },
        value->value);
}

RenderedEvidence EvidenceBroker::render(const Grant& grant) const {
    if (const auto* excerpt = std::get_if<Excerpt>(&grant.payload)) {
        return RenderedEvidence::code(
            Excerpt{.firstLine = excerpt->firstLine,
                    .lines = redaction_.code(excerpt->lines),
                    .highlighted = excerpt->highlighted},
            grant.evidenceClass);
    }
    if (const auto* table = std::get_if<EvidenceTable>(&grant.payload)) {
        std::vector<ColumnID> columns;
        for (const auto& column : table->columns()) columns.push_back(column.id);
        std::vector<std::vector<EvidenceCell>> rows;
        rows.reserve(table->rows().size());
        for (const auto& row : table->rows()) {
            std::vector<EvidenceCell>& out = rows.emplace_back();
            for (const auto& value : row) out.push_back(cell(value));
        }
        return RenderedEvidence::table(std::move(columns), std::move(rows));
    }
    const auto& payload = std::get<TimelinePayload>(grant.payload);
    std::vector<RenderedEvidence::TimelineRow> rows;
    for (const auto& event : payload.timeline.events()) {
        RenderedEvidence::TimelineRow row{.at = event.at(), .cells = {}};
        for (const auto& column : payload.timeline.columns()) {
            const auto value = event.columns().find(column.id);
            if (value == event.columns().end()) continue;
            row.cells.push_back({.column = column.id, .value = cell(value->second)});
        }
        rows.push_back(std::move(row));
    }
    return RenderedEvidence::timeline(payload.sensor, std::move(rows));
}

Task<std::optional<RenderedEvidence>> EvidenceBroker::resolve(EvidenceToken token, EvidenceUse use,
                                                              EvidenceSurface surface) {
    co_await enter();
    const auto found = grants_.find(token);
    if (found == grants_.end()) co_return std::nullopt;
    const Date t = now_();
    if (found->second.expires <= t) {
        sweepExpired();
        co_return std::nullopt;
    }
    const Grant& grant = found->second;
    if (grant.use != use) co_return std::nullopt;
    if (!Classification::allows(grant.evidenceClass, surface)) co_return std::nullopt;
    co_return render(grant);
}

Task<bool> EvidenceBroker::corroborates(RunID run, Corroboration condition) {
    co_await enter();
    const auto found = runs_.find(run);
    co_return found != runs_.end() && found->second.corroborating.contains(condition);
}

void EvidenceBroker::revokeWhere(const PackKey& key, std::optional<std::uint64_t> before) {
    const auto matches = [&](const EvidenceUse& use) {
        return use.key == key && (!before || use.generation < *before);
    };
    std::erase_if(grants_, [&](const auto& entry) { return matches(entry.second.use); });
    pruneGrantOrder();
    std::vector<RunID> dropping;
    for (const RunID& id : order_)
        if (const auto run = runs_.find(id); run != runs_.end() && matches(run->second.use)) dropping.push_back(id);
    for (const RunID& id : dropping) dropRun(id);
}

Task<void> EvidenceBroker::revoke(PackKey key) {
    co_await enter();
    revokeWhere(key, std::nullopt);
}

Task<void> EvidenceBroker::revoke(PackKey key, std::uint64_t before) {
    co_await enter();
    revokeWhere(key, before);
}

}  // namespace tarnu
