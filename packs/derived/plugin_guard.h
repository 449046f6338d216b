#pragma once
// One loaded pack run as one guard of the guard host. The sensors the pack
// declares and the user consented to become subscriptions; every event goes,
// one at a time, through the pack runtime; the findings of a run that lie
// within the pack's manifest are raised on the pack's community lane. A run
// that did not run, or found outside its manifest, is a strike; the third
// strike within a day gives the pack up through the strike-out callback.
//
// Every start captures the guard's generation and every stop raises it, so a
// result that straddles a stop is dropped. A stop ends once the event pump of
// the start it ends has ended: after it, the guard hands its sink nothing and
// runs nothing, so whoever stops it may then release what the sink uses. A
// struck-out guard stays struck out: it runs no event and starts no more.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async/actor.h"
#include "core/async/async_stream.h"
#include "core/async/continuation.h"
#include "core/foundation/language.h"
#include "core/guard-notices/guard_protocols.h"
#include "packs/derived/pack_queries.h"
#include "packs/derived/plugin_runtime.h"
#include "packs/store/pack_state.h"
#include "query/sources/sensor_subscriptions.h"

namespace tarnu {

class PluginGuard final : public Actor, public TarnuGuard, public std::enable_shared_from_this<PluginGuard> {
    struct Private {};

public:
    static constexpr std::size_t maxStrikes = 3;
    static constexpr std::size_t backlog = 64;
    static constexpr std::chrono::seconds strikeWindow{86400};

    using Strikeout = std::function<Task<void>(PackKey key, std::string reason)>;
    using Now = std::function<std::chrono::system_clock::time_point()>;

    static std::shared_ptr<PluginGuard> make(LoadedPack pack, const PackState::Consent& consent,
                                             std::map<SensorID, std::set<CanonicalPath>> roots,
                                             std::shared_ptr<SensorSubscriptions> registry,
                                             std::shared_ptr<PluginRuntime> runtime,
                                             std::shared_ptr<PackQueries> queries, Strikeout onStrikeout,
                                             Language language, Now now,
                                             std::shared_ptr<Executor> target = nullptr);
    PluginGuard(Private, LoadedPack pack, const PackState::Consent& consent, std::map<SensorID, std::set<CanonicalPath>> roots,
                std::shared_ptr<SensorSubscriptions> registry, std::shared_ptr<PluginRuntime> runtime,
                std::shared_ptr<PackQueries> queries, Strikeout onStrikeout, Language language, Now now,
                std::shared_ptr<Executor> target);
    // A guard dropped while started ends its pump, which lets its sink go.
    ~PluginGuard() override;

    // The scopes subscribed at every start: each manifest sensor the consent
    // lists, with the consented columns the manifest declares and the roots
    // handed in; a later grant of a sensor replaces an earlier one.
    static std::map<SensorID, SensorScope> grantsOf(const PackManifest& manifest, const PackState::Consent& consent,
                                                    const std::map<SensorID, std::set<CanonicalPath>>& roots);
    // The rule, risk, codes and (for a sealed-raw pack) evidence of the
    // finding are all within the manifest.
    static bool isWithinManifest(const PackFinding& finding, const PackManifest& manifest);

    const GuardID& id() const override { return id_; }
    const PackKey& key() const { return pack_.key; }
    const std::map<SensorID, SensorScope>& grants() const { return grants_; }
    std::vector<GuardRequirement> requirements() const override { return {}; }
    bool hasCheckup() const override { return hasCheckup_; }

    Task<void> start(std::shared_ptr<GuardSink> sink) override;
    Task<void> stop() override;
    Task<CheckupResult> checkup() override;
    Task<GuardActionOutcome> handleAcknowledged(GuardAction action, const GuardNotice& notice) override;

    // The strikes kept now and whether the guard struck out.
    Task<std::size_t> strikeCount();
    Task<bool> isStruckOut();

private:
    struct Admitted {
        std::vector<PackFinding> findings;
        bool aiAssisted = false;
        bool partial = false;
        bool any = false;  // false: nothing admitted (did not run, incomplete, refused)
    };

    // The end of one start's event pump, which its stop awaits.
    class PumpEnd {
    public:
        void finish();
        // Resumes the continuation once the pump has ended (at once if it has).
        void await(Continuation<void> continuation);

    private:
        std::mutex mutex_;
        bool finished_ = false;
        std::vector<Continuation<void>> waiting_;
    };

    static Task<void> pumpEvents(std::weak_ptr<PluginGuard> guard, AsyncStream<SensorEvent> stream,
                                 std::uint64_t generation, std::shared_ptr<GuardSink> sink,
                                 std::shared_ptr<PumpEnd> end);
    Task<void> handle(SensorEvent event, std::uint64_t generation, std::shared_ptr<GuardSink> sink);
    Admitted admit(const PluginRunResult& result);
    void strike(const std::string& reason);
    GuardNotice notice(const PackFinding& finding, bool aiAssisted, const std::optional<CanonicalPath>& subject) const;

    const GuardID id_;
    const LoadedPack pack_;
    const std::uint64_t consentGeneration_;
    const std::map<SensorID, SensorScope> grants_;
    const bool hasCheckup_;
    const std::map<SensorID, std::set<CanonicalPath>> roots_;
    const std::shared_ptr<SensorSubscriptions> registry_;
    const std::shared_ptr<PackQueries> queries_;
    const std::shared_ptr<PluginRuntime> runtime_;
    const Strikeout onStrikeout_;
    const Language language_;
    const Now now_;

    std::vector<Subscription> subscriptions_;
    std::optional<AsyncStream<SensorEvent>::Producer> inbox_;
    bool pumping_ = false;
    std::shared_ptr<PumpEnd> pump_;
    std::uint64_t generation_ = 0;
    std::deque<std::chrono::system_clock::time_point> strikes_;
    bool struckOut_ = false;
};

}  // namespace tarnu
