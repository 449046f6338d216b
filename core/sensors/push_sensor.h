#pragma once
// Sources for code that already sees events happen and only reports them:
// the owner pushes rows with `publish` and states its coverage with
// `update`. Rows nobody asked for are dropped before their columns are
// built, so producers may publish every observation.
//
// `NativeSensors` holds the engine's four push sensors and registers them.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "core/async/task.h"
#include "core/base/canonical_path.h"
#include "core/sensors/coverage.h"
#include "core/sensors/sensor_event.h"
#include "core/sensors/sensor_id.h"
#include "core/sensors/sensor_scope.h"
#include "core/sensors/sensor_source.h"

namespace tarnu {

class SensorRegistry;

class PushSensor final : public SensorSource {
public:
    struct State {
        std::optional<std::set<CanonicalPath>> roots;  // absent while not collecting
        SensorEmit emit;                               // set only while roots are
        Coverage coverage = Coverage::unavailable(CoverageGap::Reason::notRunning);
    };
    using ColumnBuilder = std::function<SensorColumnMap()>;

    explicit PushSensor(SensorID id) : id_(id) {}

    SensorID id() const override { return id_; }
    void collect(std::optional<std::set<CanonicalPath>> roots, SensorEmit emit) override;
    // The stored coverage narrowed to `scope`.
    Task<Coverage> coverage(SensorScope scope) override;

    // Replaces the stored coverage; emits nothing, tells no one.
    void update(Coverage coverage);
    bool isCollecting() const;
    // Whether a row about `subject` would be emitted now.
    bool wants(const std::optional<CanonicalPath>& subject) const;
    // Emits the row when it is wanted; `columns` is called only then, once,
    // on the calling thread and outside the lock. Never fails.
    void publish(std::optional<CanonicalPath> subject, std::chrono::system_clock::time_point at,
                 const ColumnBuilder& columns);

private:
    static bool admits(const std::set<CanonicalPath>& roots, const std::optional<CanonicalPath>& subject);

    const SensorID id_;
    mutable std::mutex lock_;  // held only to copy or store fields
    State state_;
};

struct NativeSensors {
    std::shared_ptr<PushSensor> fileSettled = std::make_shared<PushSensor>(SensorID::fileSettled);
    std::shared_ptr<PushSensor> extensionRecord = std::make_shared<PushSensor>(SensorID::extensionRecord);
    std::shared_ptr<PushSensor> repoSnapshot = std::make_shared<PushSensor>(SensorID::repoSnapshot);
    std::shared_ptr<PushSensor> pasteCommand = std::make_shared<PushSensor>(SensorID::pasteCommand);

    // The four, in the order above.
    std::array<std::shared_ptr<PushSensor>, 4> all() const {
        return {fileSettled, extensionRecord, repoSnapshot, pasteCommand};
    }
    // Registers the four in order; the first `SensorError` goes to the
    // caller at once (those before it stay registered, those after are not).
    Task<void> register_(std::shared_ptr<SensorRegistry> registry) const;
};

}  // namespace tarnu
