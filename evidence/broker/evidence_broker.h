#pragma once
// The evidence broker: lets a pack finding point at what its detector saw
// without carrying it.
//
// A detection opens a run with the snapshot of its material; the detector
// mints at most four tokens, each naming one piece of the snapshot, which is
// cut to its display bounds at once and filed as a grant. Later the window
// resolves a token for the same use on one surface: the broker checks the
// use, the expiry and whether the piece's class may appear there, masks
// secrets and answers a rendering, or nothing. Everything lives in memory,
// bounded by count (runs, grants) and age (one day).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/async/actor.h"
#include "core/async/task.h"
#include "core/findings/excerpt.h"
#include "core/findings/pack_finding.h"
#include "core/findings/pack_identity.h"
#include "evidence/records/evidence_kinds.h"
#include "evidence/records/evidence_snapshot.h"
#include "evidence/records/evidence_use.h"
#include "evidence/records/rendered_evidence.h"
#include "packs/format/manifest_vocabulary.h"
#include "rules/text/redaction.h"

namespace tarnu {

// Which evidence class may appear on which surface; nothing on `preview`.
namespace Classification {
bool allows(EvidenceClass evidenceClass, EvidenceSurface surface);
}  // namespace Classification

// Whatever resolves evidence tokens for the window.
class EvidenceResolving {
public:
    virtual ~EvidenceResolving() = default;
    virtual Task<std::optional<RenderedEvidence>> resolve(EvidenceToken token, EvidenceUse use,
                                                          EvidenceSurface surface) = 0;
};

class EvidenceBroker final : public Actor, public EvidenceResolving, public std::enable_shared_from_this<EvidenceBroker> {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;  // any thread

    static constexpr std::int64_t maxTokensPerRun = 4;
    static constexpr std::size_t maxTableColumns = 6;
    static constexpr std::size_t maxTableRows = 10;
    static constexpr std::size_t maxTimelineRows = 8;
    static constexpr std::int64_t cellLength = 60;
    static constexpr double lifetime = 86400.0;  // seconds
    static constexpr std::size_t maxRuns = 256;
    static constexpr std::size_t maxGrants = 1024;

    // `target` absent: the shared pool.
    static std::shared_ptr<EvidenceBroker> make(Redaction redaction, Clock now,
                                                std::shared_ptr<Executor> target = nullptr);
    EvidenceBroker(Redaction redaction, Clock now, std::shared_ptr<Executor> target);

    Task<void> open(RunID run, EvidenceUse use, EvidenceSnapshot snapshot, std::set<Corroboration> corroborating);
    Task<void> close(RunID run);
    // Throws `EvidenceError` (unknownRun, runClosed, tooMany, wrongKind,
    // notInSnapshot, checked in that order).
    Task<EvidenceToken> mint(RunID run, EvidenceField field, EvidenceKind kind);
    // An excerpt the engine produced itself; needs no run.
    Task<EvidenceToken> mintNativeSnippet(Excerpt excerpt, EvidenceUse use);
    Task<std::optional<RenderedEvidence>> resolve(EvidenceToken token, EvidenceUse use,
                                                  EvidenceSurface surface) override;
    Task<bool> corroborates(RunID run, Corroboration condition);
    Task<void> revoke(PackKey key);
    Task<void> revoke(PackKey key, std::uint64_t before);

private:
    using Date = std::chrono::system_clock::time_point;

    struct Run {
        EvidenceUse use;
        std::optional<EvidenceSnapshot> snapshot;
        std::set<Corroboration> corroborating;
        std::int64_t minted = 0;
        Date opened;
    };
    struct TimelinePayload {
        SensorID sensor;
        EvidenceTimeline timeline;
    };
    using Payload = std::variant<Excerpt, EvidenceTable, TimelinePayload>;
    struct Grant {
        EvidenceUse use;
        EvidenceClass evidenceClass;
        Payload payload;
        Date expires;
    };

    void sweepExpired();
    void dropRun(const RunID& run);
    EvidenceToken store(Grant grant);
    void pruneGrantOrder();
    void revokeWhere(const PackKey& key, std::optional<std::uint64_t> before);
    EvidenceCell cell(const std::optional<SensorValue>& value) const;
    RenderedEvidence render(const Grant& grant) const;
    static Date after(Date from, double seconds);

    const Redaction redaction_;
    const Clock now_;
    std::unordered_map<RunID, Run> runs_;
    std::vector<RunID> order_;
    std::unordered_map<EvidenceToken, Grant> grants_;
    std::vector<EvidenceToken> grantOrder_;
};

}  // namespace tarnu
