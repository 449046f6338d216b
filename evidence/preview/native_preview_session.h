#pragma once
// Whether the confidential preview of the selected notice's file is sealed,
// being read, visible, refused or unavailable, and the image while it shows.
//
// The session belongs to the main thread: every operation is called there,
// and the reveals are tasks on the main executor that continue there after
// their wait. Every change of selection, hide and refusal retires the read in
// flight (a new generation, the read task cancelled), so a late result is
// recognised and dropped. Nothing throws; every outcome is a state.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "core/async/task.h"
#include "core/base/clock.h"
#include "core/base/uuid.h"
#include "evidence/preview/native_preview.h"

namespace tarnu {

class NativePreviewSession : public std::enable_shared_from_this<NativePreviewSession> {
public:
    struct State {
        enum class Case { refused, unavailable, sealed, loading, visible };
        Case value = Case::unavailable;
        // Only for `refused`.
        NativePreviewRefusal refusal = NativePreviewRefusal::unavailable;

        static State refused(NativePreviewRefusal r) { return {Case::refused, r}; }
        static State unavailable() { return {Case::unavailable, NativePreviewRefusal::unavailable}; }
        static State sealed() { return {Case::sealed, NativePreviewRefusal::unavailable}; }
        static State loading() { return {Case::loading, NativePreviewRefusal::unavailable}; }
        static State visible() { return {Case::visible, NativePreviewRefusal::unavailable}; }

        bool operator==(const State& other) const {
            return value == other.value && (value != Case::refused || refusal == other.refusal);
        }
    };

    enum class Invalidation { selection, replacement, close, deactivation, focusLoss, guardOff };
    static constexpr Invalidation allInvalidations[] = {Invalidation::selection,    Invalidation::replacement,
                                                        Invalidation::close,        Invalidation::deactivation,
                                                        Invalidation::focusLoss,    Invalidation::guardOff};

    // The observable properties; an observer is told which one was written.
    enum class Property { state, image, capability, selection, generation, pendingRead, activeRequest, stagedImage };
    using Observer = std::function<void(Property)>;

    static std::shared_ptr<NativePreviewSession> make();

    const State& state() const { return state_; }
    const NativePreviewImageRef& image() const { return image_; }
    void observe(Observer observer) { observers_.push_back(std::move(observer)); }

    void select(std::optional<NativePreviewIdentity> identity, std::optional<NativePreviewCapability> capability);
    void invalidate(Invalidation reason);
    void hide();
    // Authorisation-based reveal; ends when the read's result has been
    // applied or dropped.
    Task<void> reveal();
    // Request-based reveal; ends when the result has been staged, applied
    // or dropped.
    Task<void> reveal(NativePreviewRequest request, std::function<Instant()> now);
    NativePreviewAdmission admitPublication(const NativePreviewRequest& request, Instant at);
    void expire(const NativePreviewRequest& request);
    void prepareRefusal(NativePreviewRefusal refusal);
    NativePreviewImageRef preparedImage(const NativePreviewRequest& request) const;

    NativePreviewSession(const NativePreviewSession&) = delete;
    NativePreviewSession& operator=(const NativePreviewSession&) = delete;

private:
    NativePreviewSession();

    // The result of one read task, handed to the reveal that waits for it.
    struct ReadSlot {
        std::optional<NativePreviewResult> result;
        detail::Signal done;
    };

    void retireRead();
    void clearSelection();
    bool settleAdmission(const NativePreviewAdmission& admission, const NativePreviewRequest& request, Instant now);
    bool isRevealable() const;
    // Starts `read` as a task of its own on the main executor.
    std::shared_ptr<ReadSlot> startRead(std::function<Task<NativePreviewResult>()> read);

    void setState(State state);
    void setImage(NativePreviewImageRef image);
    void setStagedImage(NativePreviewImageRef image);
    void setSelection(std::optional<NativePreviewIdentity> selection);
    void setCapability(std::optional<NativePreviewCapability> capability);
    void setGeneration(Uuid generation);
    void setPendingRead(std::optional<TaskHandle> task);
    void setActiveRequest(std::optional<NativePreviewRequest> request);
    void announce(Property property);

    State state_;
    NativePreviewImageRef image_;
    std::optional<NativePreviewCapability> capability_;
    std::optional<NativePreviewIdentity> selection_;
    Uuid generation_;
    std::optional<TaskHandle> pendingRead_;
    std::optional<NativePreviewRequest> activeRequest_;
    NativePreviewImageRef stagedImage_;
    std::vector<Observer> observers_;
};

std::ostream& operator<<(std::ostream& out, const NativePreviewSession::State& state);

}  // namespace tarnu
