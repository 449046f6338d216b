// The user's handled choices and the remembered items of the host and of the
// guards that remember things, with forgetting one item or a guard's all.
#include "core/guard-host/guard_host.h"
#include "core/guard-notices/retention.h"

namespace tarnu {

// Keeps the user's recent handled choices, and lists or forgets what the host and its guards
// remember. Handled choices live in handled_, which is cut to the recent ones when a choice is
// recorded or the list is read, and an observer gets copies on the main thread. Remembered items
// come from two sources: the host's own dismissals, and guards that implement Remembering. The
// plain methods must already run in the host's isolation, while the coroutines enter it themselves
// and enter again after waiting for a guard.
void GuardHost::recordHandled(HandledChoice::Choice choice, FindingKind kind, std::optional<std::string> place) {
    requireIsolated("recordHandled");
    const Date now = now_();
    std::vector<HandledChoice> choices = handled_;
    // The choice drops a place outside the known set itself.
    choices.emplace_back(choice, kind, std::move(place), now);
    handled_ = HandledChoice::lately(choices, now);
    handledChanged_ = true;
    saveState();
    publishHandled();
}

void GuardHost::recordHandled(HandledChoice::Choice choice, FindingKind kind, const NoticeSubject& subject) {
    recordHandled(choice, kind, HandledChoice::place(subject, home_));
}

// Reading also trims: choices that have aged out are removed from handled_ for good. The save
// happens only when the list really got shorter or changed, so repeated reads cost no write. The
// observer is not told from here.
std::vector<HandledChoice> GuardHost::handledLately() {
    requireIsolated("handledLately");
    std::vector<HandledChoice> result = HandledChoice::lately(handled_, now_());
    if (result != handled_) {
        handled_ = result;
        handledChanged_ = true;
        saveState();
    }
    return result;
}

// An empty function takes the observer away. A new one is sent the current list at once, so it
// need not wait for the next choice.
void GuardHost::observeHandled(std::function<void(const std::vector<HandledChoice>&)> observer) {
    requireIsolated("observeHandled");
    handledObserver_ = std::move(observer);
    if (!handledObserver_) return;
    onMain([observer = handledObserver_, list = HandledChoice::lately(handled_, now_())] { observer(list); });
}

void GuardHost::publishHandled() {
    requireIsolated("publishHandled");
    if (!handledObserver_) return;
    // Observer and list are captured as copies, so the call on the main thread reads no host state
    // and a later change of observer cannot affect it.
    onMain([observer = handledObserver_, list = HandledChoice::lately(handled_, now_())] { observer(list); });
}

Task<std::vector<RememberedItem>> GuardHost::remembered() {
    auto listing = rememberedList();
    RememberedList list = co_await std::move(listing);
    co_return std::move(list.items);
}

Task<RememberedList> GuardHost::rememberedList() {
    auto self = shared_from_this();
    co_await enter();
    const Date now = now_();
    if (pruneDismissals(now)) saveState();

    RememberedList list;
    for (const auto& [tag, d] : dismissed_) {
        // Dismissals of an unregistered guard are left out of the list but stay stored; forget and
        // forgetAll can still remove them.
        if (d.guardID.isPlugin() || !guards_.contains(d.guardID)) continue;
        RememberedItem item{.id = tag,
                            .guardID = d.guardID,
                            .kind = RememberedItem::Kind::dismissedFinding,
                            .findingKind = d.kind,
                            .risk = d.risk,
                            .facts = d.facts,
                            .place = d.place,
                            .since = d.since};
        // Only a dismissal without a stamp ends by time: its end is since plus SevenDays::length.
        // With a stamp, until stays empty and the check below cannot skip the item.
        if (!d.stamp) item.until = d.since + SevenDays::length;
        if (item.until && *item.until < now) continue;
        list.items.push_back(std::move(item));
    }

    for (const GuardID& id : GuardID::builtIn()) {
        // The guard may be replaced while the host waits for its answers.
        const auto it = guards_.find(id);
        if (it == guards_.end()) continue;
        // This copy keeps the guard alive across the waits below, because remembering is only a
        // raw pointer into it.
        std::shared_ptr<TarnuGuard> guard = it->second;
        auto* remembering = dynamic_cast<Remembering*>(guard.get());
        if (!remembering) continue;
        auto asked = remembering->rememberedItems();
        std::vector<RememberedItem> items = co_await std::move(asked);
        co_await enter();
        for (auto& item : items)
            if (item.guardID == id) list.items.push_back(std::move(item));
        auto askedComplete = remembering->rememberedIsComplete();
        const bool complete = co_await std::move(askedComplete);
        co_await enter();
        if (complete) continue;
        // The unread question is put only to an incomplete guard, so an id in unread is also in
        // partial.
        list.partial.insert(id);
        auto askedUnread = remembering->rememberedUnread();
        const bool unread = co_await std::move(askedUnread);
        co_await enter();
        if (unread) list.unread.insert(id);
    }
    co_return list;
}

Task<std::optional<bool>> GuardHost::forget(GuardID guard, std::string item) {
    auto self = shared_from_this();
    co_await enter();
    if (guard.isPlugin()) co_return std::nullopt;
    // Also the dismissal of a guard that is no longer registered: the user
    // asked to forget it, and removing their own data is the safe side.
    if (const auto it = dismissed_.find(item); it != dismissed_.end() && it->second.guardID == guard) {
        dismissed_.erase(it);
        saveState();
        // The answer is empty here too, so an empty result does not tell the caller that nothing
        // was removed.
        co_return std::nullopt;
    }
    const auto it = guards_.find(guard);
    if (it == guards_.end()) co_return std::nullopt;
    std::shared_ptr<TarnuGuard> owner = it->second;
    auto* remembering = dynamic_cast<Remembering*>(owner.get());
    if (!remembering) co_return std::nullopt;
    auto forgetting = remembering->forgetSaved(std::move(item));
    const std::optional<bool> answer = co_await std::move(forgetting);
    co_await enter();
    co_return answer;
}

Task<void> GuardHost::forgetAll(GuardID guard) {
    auto self = shared_from_this();
    co_await enter();
    if (guard.isPlugin()) co_return;
    // This comes before the registration check, so the dismissals go even when the guard itself is
    // no longer there.
    dropDismissals(guard);
    const auto it = guards_.find(guard);
    if (it == guards_.end()) co_return;
    std::shared_ptr<TarnuGuard> owner = it->second;
    auto* remembering = dynamic_cast<Remembering*>(owner.get());
    if (!remembering) co_return;
    auto forgettingAll = remembering->forgetAllItems();
    co_await std::move(forgettingAll);
    co_await enter();
}

void GuardHost::dropDismissals(const GuardID& guard) {
    requireIsolated("dropDismissals");
    // The sizes before and after are compared so that state is saved only when an entry was
    // removed from either collection.
    const std::size_t before = dismissed_.size() + carriedDismissals_.size();
    std::erase_if(dismissed_, [&](const auto& entry) { return entry.second.guardID == guard; });
    std::erase_if(carriedDismissals_, [&](const HostState::Dismissal& d) { return d.guardID == guard; });
    if (dismissed_.size() + carriedDismissals_.size() != before) saveState();
}

}  // namespace tarnu
