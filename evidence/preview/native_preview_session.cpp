/*
 * Moves one selected preview between sealed, loading, visible, refused and unavailable, and tells
 * observers about each property written. select installs an identity with its capability, and a
 * reveal then asks for permission, runs the read as a separate task, and asks again before using
 * the result. The plain reveal shows the image at once; the request-based one parks it in
 * stagedImage_ while the state stays loading, until admitPublication makes it visible. Both
 * compare generation_ after the wait, and retireRead changes it, so a read that was overtaken
 * cannot write its result.
 */
#include "evidence/preview/native_preview_session.h"

#include <utility>

#include "core/async/executor.h"

namespace tarnu {

std::shared_ptr<NativePreviewSession> NativePreviewSession::make() {
    return std::shared_ptr<NativePreviewSession>(new NativePreviewSession());
}

NativePreviewSession::NativePreviewSession() : generation_(randomPreviewUuid()) {}

// Observers run synchronously, in the order they were added, and in the middle of multi-step
// changes. During retireRead, for example, the new generation is announced while the old image is
// still set.
void NativePreviewSession::announce(Property property) {
    for (const auto& observer : observers_) observer(property);
}

void NativePreviewSession::setState(State state) {
    if (state == state_) return;
    state_ = state;
    announce(Property::state);
}

void NativePreviewSession::setImage(NativePreviewImageRef image) {
    image_ = std::move(image);
    announce(Property::image);
}

void NativePreviewSession::setStagedImage(NativePreviewImageRef image) {
    stagedImage_ = std::move(image);
    announce(Property::stagedImage);
}

void NativePreviewSession::setSelection(std::optional<NativePreviewIdentity> selection) {
    selection_ = std::move(selection);
    announce(Property::selection);
}

void NativePreviewSession::setCapability(std::optional<NativePreviewCapability> capability) {
    capability_ = std::move(capability);
    announce(Property::capability);
}

void NativePreviewSession::setGeneration(Uuid generation) {
    if (generation == generation_) return;
    generation_ = generation;
    announce(Property::generation);
}

void NativePreviewSession::setPendingRead(std::optional<TaskHandle> task) {
    // Handles are not compared: storing one is announced even over another, and only clearing an
    // already empty slot is silent.
    const bool changed = task.has_value() || pendingRead_.has_value();
    pendingRead_ = std::move(task);
    if (changed) announce(Property::pendingRead);
}

void NativePreviewSession::setActiveRequest(std::optional<NativePreviewRequest> request) {
    if (request == activeRequest_) return;
    activeRequest_ = std::move(request);
    announce(Property::activeRequest);
}

// Drops everything tied to the current read or request but leaves selection, capability and state
// alone, so callers set the state afterwards. The new generation makes a reveal that is still
// waiting see itself as outdated, even if its read had finished before the cancel. The handle must
// be cancelled before it is cleared.
void NativePreviewSession::retireRead() {
    setGeneration(randomPreviewUuid());
    if (pendingRead_) pendingRead_->cancel();
    setPendingRead(std::nullopt);
    setActiveRequest(std::nullopt);
    setStagedImage(nullptr);
    setImage(nullptr);
}

void NativePreviewSession::clearSelection() {
    retireRead();
    setSelection(std::nullopt);
    setCapability(std::nullopt);
    setState(State::unavailable());
}

// Returns true only if the request is still the active one, its deadline lies ahead and the
// admission is granted; otherwise the caller must stop. A request that is no longer active changes
// nothing, since the session may already serve another.
bool NativePreviewSession::settleAdmission(const NativePreviewAdmission& admission,
                                           const NativePreviewRequest& request, Instant now) {
    if (!activeRequest_ || *activeRequest_ != request) return false;
    // The deadline itself counts as too late and outranks the admission: with a deadline of 100,
    // an admitted request settled at 100 is refused as unavailable.
    if (now >= request.deadline) {
        retireRead();
        setState(State::refused(NativePreviewRefusal::unavailable));
        return false;
    }
    if (admission.isAdmitted()) return true;
    if (const auto* refused = std::get_if<NativePreviewAdmission::Refused>(&admission.value)) {
        retireRead();
        setState(State::refused(refused->refusal));
        return false;
    }
    // A stale admission keeps selection and capability, but unavailable is not revealable; hide()
    // returns the session to sealed.
    retireRead();
    setState(State::unavailable());
    return false;
}

void NativePreviewSession::select(std::optional<NativePreviewIdentity> identity,
                                  std::optional<NativePreviewCapability> capability) {
    if (identity && capability && capability->identity().matches(*identity)) {
        // Selecting the same file version under the same grant is a no-op, so a visible image or a
        // running read survives. A newly issued capability for that file has another issuance and
        // seals the preview again.
        if (selection_ && selection_->matches(*identity) && capability_ &&
            capability_->issuance() == capability->issuance())
            return;
        retireRead();
        setSelection(std::move(identity));
        setCapability(std::move(capability));
        setState(State::sealed());
        return;
    }
    clearSelection();
}

// The reason makes no difference: each one drops the selection and the capability too, unlike
// hide().
void NativePreviewSession::invalidate(Invalidation) { clearSelection(); }

void NativePreviewSession::hide() {
    retireRead();
    setState(capability_ ? State::sealed() : State::unavailable());
}

// A refusal may be retried, while a second reveal during loading or visible does nothing.
bool NativePreviewSession::isRevealable() const {
    return state_.value == State::Case::sealed || state_.value == State::Case::refused;
}

std::shared_ptr<NativePreviewSession::ReadSlot> NativePreviewSession::startRead(
    std::function<Task<NativePreviewResult>()> read) {
    auto slot = std::make_shared<ReadSlot>();
    // The lambda captures nothing and takes its inputs as parameters, which are kept in the
    // coroutine frame. Captures would live in the closure, which is destroyed when startRead
    // returns.
    auto body = [](std::function<Task<NativePreviewResult>()> read,
                   std::shared_ptr<ReadSlot> slot) -> Task<void> {
        NativePreviewResult result = NativePreviewResult::refused(NativePreviewRefusal::unavailable);
        try {
            result = co_await read();
        } catch (...) {
            // A read that fails (or gives up on cancellation) has no image.
        }
        // The result is stored before the signal fires, after failure as well as success, so the
        // waiting reveal can dereference it unchecked.
        slot->result = std::move(result);
        slot->done.fire();
    };
    setPendingRead(detach(body(std::move(read), slot), MainExecutor::get()));
    return slot;
}

Task<void> NativePreviewSession::reveal() {
    // Keeps the session alive across the wait. The copies of capability and selection below serve
    // the same end, as the members may change meanwhile.
    const auto self = shared_from_this();
    if (!isRevealable()) co_return;
    if (!capability_ || !selection_ || !capability_->identity().matches(*selection_)) co_return;
    const NativePreviewCapability c = *capability_;
    const NativePreviewIdentity s = *selection_;
    if (!c.authorize()) {
        setImage(nullptr);
        setState(State::refused(NativePreviewRefusal::unauthorized));
        co_return;
    }
    const Uuid g = generation_;
    setState(State::loading());
    const auto slot = startRead([c] { return c.read(); });
    co_await slot->done.wait();
    NativePreviewResult r = std::move(*slot->result);

    const bool current = generation_ == g && capability_ && capability_->issuance() == c.issuance() && selection_ &&
                         selection_->matches(s) && capability_->identity().matches(s);
    // Leaves before touching pendingRead_, which may by now hold the handle of a newer read.
    if (!current) co_return;
    setPendingRead(std::nullopt);
    // The right to read may have been lost during the wait, so it is asked for again before the
    // image is shown.
    if (!c.authorize()) {
        setImage(nullptr);
        setState(State::refused(NativePreviewRefusal::unauthorized));
        co_return;
    }
    if (auto* image = std::get_if<NativePreviewResult::Image>(&r.value)) {
        setImage(image->image);
        setState(State::visible());
    } else {
        setImage(nullptr);
        setState(State::refused(std::get<NativePreviewResult::Refused>(r.value).refusal));
    }
}

Task<void> NativePreviewSession::reveal(NativePreviewRequest q, std::function<Instant()> now) {
    const auto self = shared_from_this();
    if (!isRevealable()) co_return;
    if (!capability_ || !selection_ || !capability_->identity().matches(*selection_) ||
        !capability_->hasRequestOperations())
        co_return;
    const NativePreviewCapability c = *capability_;
    const NativePreviewIdentity s = *selection_;
    // Must precede settleAdmission, which rejects a request that is not active.
    setActiveRequest(q);
    const Uuid g = generation_;
    const NativePreviewAdmission a = c.admit(q);
    // The clock is read after the admission, so time spent deciding counts against the deadline.
    const Instant t = now();
    if (!settleAdmission(a, q, t)) co_return;
    setState(State::loading());
    const auto slot = startRead([c, q] { return c.requestRead(q); });
    co_await slot->done.wait();
    NativePreviewResult r = std::move(*slot->result);

    const bool current = generation_ == g && activeRequest_ && *activeRequest_ == q && capability_ &&
                         capability_->issuance() == c.issuance() && selection_ && selection_->matches(s);
    if (!current) co_return;
    setPendingRead(std::nullopt);
    const NativePreviewAdmission a2 = c.admit(q);
    const Instant t2 = now();
    if (!settleAdmission(a2, q, t2)) co_return;
    if (auto* refused = std::get_if<NativePreviewResult::Refused>(&r.value)) {
        // A refused read also ends the request. On success it stays active, because preparedImage
        // and admitPublication look the staged image up by it.
        retireRead();
        setState(State::refused(refused->refusal));
    } else {
        setStagedImage(std::get<NativePreviewResult::Image>(r.value).image);
    }
}

NativePreviewAdmission NativePreviewSession::admitPublication(const NativePreviewRequest& q, Instant t) {
    if (!activeRequest_ || *activeRequest_ != q) return NativePreviewAdmission::stale();
    if (!capability_ || !selection_ || !capability_->identity().matches(*selection_) ||
        !capability_->hasRequestAdmission())
        return NativePreviewAdmission::stale();
    // Once the deadline is reached the capability is not asked at all; settleAdmission then takes
    // its deadline branch with the same t.
    const NativePreviewAdmission a = t >= q.deadline ? NativePreviewAdmission::refused(NativePreviewRefusal::unavailable)
                                                     : capability_->admit(q);
    if (!settleAdmission(a, q, t)) return a;
    // Nothing has been staged yet, or it was already published. The state is untouched, so the
    // caller may ask again once the read ends.
    if (!stagedImage_) return NativePreviewAdmission::stale();
    NativePreviewImageRef staged = stagedImage_;
    // The image is in place before the state turns visible, so an observer of that state finds it.
    setImage(std::move(staged));
    setStagedImage(nullptr);
    setState(State::visible());
    return NativePreviewAdmission::admitted();
}

// Reads no clock: the caller decides that time is up. The request stays active after publication,
// so this also takes down a visible image.
void NativePreviewSession::expire(const NativePreviewRequest& q) {
    if (!activeRequest_ || *activeRequest_ != q) return;
    retireRead();
    setState(State::refused(NativePreviewRefusal::unavailable));
}

// Applies whichever request is active. The selection stays, so a later reveal can try again.
void NativePreviewSession::prepareRefusal(NativePreviewRefusal refusal) {
    retireRead();
    setState(State::refused(refusal));
}

// Null means either that another request is active or that nothing is staged for this one.
NativePreviewImageRef NativePreviewSession::preparedImage(const NativePreviewRequest& q) const {
    if (!activeRequest_ || *activeRequest_ != q) return nullptr;
    return stagedImage_;
}

std::ostream& operator<<(std::ostream& out, const NativePreviewSession::State& state) {
    using Case = NativePreviewSession::State::Case;
    switch (state.value) {
        case Case::refused: return out << "refused(" << toString(state.refusal) << ")";
        case Case::unavailable: return out << "unavailable";
        case Case::sealed: return out << "sealed";
        case Case::loading: return out << "loading";
        case Case::visible: return out << "visible";
    }
    return out;
}

}  // namespace tarnu
