#include "core/guard-host/host_state_store.h"

#include "core/foundation/sealed_file.h"
#include "platform/defaults_document.h"

namespace tarnu {
namespace {

// The body: the bounded record in declaration order, instants as seconds
// since 1970, compact; absent when it does not encode.
std::optional<std::string> encode(const HostState& state) {
    try {
        return state.bounded().toJson().dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

SavedOnceMark SavedOnceMark::userDefaults(std::string key, std::shared_ptr<UserDefaults> defaults) {
    return SavedOnceMark{
        // A domain whose keys may be lost (its document refused, or set
        // aside unseen) cannot tell that no state was ever saved.
        .isSet = [key, defaults] { return defaults->boolValue(key) || DefaultsDocument::keysMayBeLost(*defaults); },
        .set = [key, defaults] { return defaults->set(key, true); },
        .clear = [key, defaults] { defaults->remove(key); },
    };
}

std::filesystem::path SealedHostStateStore::defaultURL(const std::filesystem::path& home) {
    return home / "Library/Application Support/Tarnu" / "alert-budget.v1.json";
}

bool SealedHostStateStore::savedStateUnavailableWithoutKey() const { return !key_ && mark_.isSet(); }

HostStateLoad SealedHostStateStore::load() const {
    if (!key_) return HostStateLoad::fresh();
    const SealedFile::Read read = SealedFile::read(url_, key_->bytes());
    if (read.isAbsent()) return mark_.isSet() ? HostStateLoad::lost() : HostStateLoad::fresh();
    const std::string* body = read.bodyIfVerified();
    if (!body) return HostStateLoad::lost();
    const auto state = HostState::decode(*body);
    if (!state || state->version != HostState::currentVersion) return HostStateLoad::lost();
    return HostStateLoad::state(state->bounded());
}

bool SealedHostStateStore::save(const HostState& state) const {
    return saveAcknowledged(state) != HostStateWriteOutcome::failed;
}

HostStateWriteOutcome SealedHostStateStore::saveAcknowledged(const HostState& state) const {
    if (!key_) return HostStateWriteOutcome::sessionOnly;
    const auto body = encode(state);
    if (!body) return HostStateWriteOutcome::failed;
    if (!SealedFile::write(*body, url_, key_->bytes())) return HostStateWriteOutcome::failed;
    // The file is written, but without the mark its later loss would read
    // as a first start: the mark is tried once more, then the save fails
    // (the host keeps its last saved state and saves again).
    if (!mark_.set() && !mark_.set()) return HostStateWriteOutcome::failed;
    return HostStateWriteOutcome::persisted;
}

HostStateLoad MemoryHostStateStore::load() const {
    std::lock_guard guard(lock_);
    return state_ ? HostStateLoad::state(state_->bounded()) : HostStateLoad::fresh();
}

void MemoryHostStateStore::keep(const HostState& state) const {
    std::lock_guard guard(lock_);
    // Assigned over the record kept before, so that its storage is reused.
    if (state_)
        *state_ = state;
    else
        state_ = state;
    state_->bound();
}

bool MemoryHostStateStore::save(const HostState& state) const {
    keep(state);
    return true;
}

HostStateWriteOutcome MemoryHostStateStore::saveAcknowledged(const HostState& state) const {
    keep(state);
    return HostStateWriteOutcome::sessionOnly;
}

}  // namespace tarnu
