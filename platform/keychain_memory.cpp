/*
 * Answers keychain calls from a vector of items held in memory. Each copy, add, update or delete
 * takes the one mutex and goes through intercept, which records the call and may end it with a
 * scripted, refused or locked answer; the items are touched only after that. The interaction
 * switch and the locked flag carry over between calls, so a file call that prompted lets later
 * file calls through. The setup and inspection methods take the same mutex but leave no record.
 */
#include "platform/keychain_memory.h"

#include <algorithm>

namespace tarnu {

namespace {

// secValue gives null for a value of another type, so only a real bool true selects the
// data-protection keychain; the integer 1 under this key counts as false.
bool isDataProtection(const SecDictionary& query) {
    const bool* flag = secValue<bool>(query, SecKey::useDataProtectionKeychain);
    return flag && *flag;
}

// A query without an account gives an empty string, so a Record does not tell a missing account
// from an empty one.
std::string accountOf(const SecDictionary& query) {
    const std::string* account = secValue<std::string>(query, SecKey::account);
    return account ? *account : std::string();
}

bool isGenericPassword(const SecDictionary& query) {
    const SecConstant* c = secValue<SecConstant>(query, SecKey::class_);
    return c && *c == SecConstant::classGenericPassword;
}

SecDictionary attributesOf(const MemoryKeychain::Item& item) {
    SecDictionary out{
        {SecKey::class_, SecConstant::classGenericPassword},
        {SecKey::service, item.service},
        {SecKey::account, item.account},
        {SecKey::label, item.label},
        {SecKey::synchronizable, false},
    };
    // File items leave both keys out rather than returning them empty, so a caller can test for
    // their presence.
    if (item.dataProtection) {
        out[SecKey::accessGroup] = item.accessGroup;
        out[SecKey::accessible] = item.accessible;
    }
    return out;
}

}  // namespace

void MemoryKeychain::addKeychain(const std::string& name, std::string path) {
    std::lock_guard lock(mutex_);
    keychains_.emplace_back(name, std::move(path));
}

void MemoryKeychain::setLocked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

void MemoryKeychain::setDataProtectionStatus(std::optional<OSStatus> status) {
    std::lock_guard lock(mutex_);
    dataProtectionStatus_ = status;
}

// Queues one entry per failing call, so a `times` of 0 or less queues nothing. Example:
// failNext(Call::add, false, errSecNotAvailable, 2) makes the next two file adds answer -25291,
// and the third is served normally.
void MemoryKeychain::failNext(Call call, bool dataProtection, OSStatus status, int times) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i) scripted_.push_back({call, dataProtection, status});
}

// Skips the duplicate check of add and leaves no record, so a test can seed items that add would
// refuse.
void MemoryKeychain::put(Item item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
}

// Returns a copy made under the lock; later calls do not change it.
std::vector<MemoryKeychain::Item> MemoryKeychain::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::vector<MemoryKeychain::Record> MemoryKeychain::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Clears the records only; the prompt count and the scripted answers still queued stay as they
// are.
void MemoryKeychain::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

int MemoryKeychain::prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

bool MemoryKeychain::interaction() const {
    std::lock_guard lock(mutex_);
    return interaction_;
}

// Called with the mutex held.
std::optional<OSStatus> MemoryKeychain::intercept(Call call, const SecDictionary& query) {
    // The order of the steps matters: the call is recorded first, so refused calls show up too,
    // and with the switch as it stood before any prompt. A scripted answer then wins over every
    // other check.
    const bool dp = isDataProtection(query);
    calls_.push_back({call, dp, interaction_, accountOf(query)});
    // Takes the oldest entry for this kind of call and keychain; entries for other kinds keep
    // their place in the queue.
    const auto scripted = std::find_if(scripted_.begin(), scripted_.end(), [&](const Scripted& s) {
        return s.call == call && s.dataProtection == dp;
    });
    if (scripted != scripted_.end()) {
        const OSStatus status = scripted->status;
        // Each entry serves one call. The status is copied out beforehand because erase
        // invalidates the iterator.
        scripted_.erase(scripted);
        return status;
    }
    if (!isGenericPassword(query)) return errSecParam;
    // Data-protection calls end here, so the lock and the file keychain names never affect them.
    // An absent status lets the call go on, while a present 0 ends it as a success.
    if (dp) return dataProtectionStatus_;
    if (locked_) {
        if (!interaction_) return errSecInteractionNotAllowed;
        // The prompt is taken as answered at once: with the switch on, two file calls in a row on
        // a locked keychain count one prompt, since the first clears the flag.
        ++prompts_;
        locked_ = false;
    }
    return checkSearchList(query);
}

// Takes no lock because its caller already holds the mutex, which is not recursive. One unknown
// name is enough to refuse the call, even when the other names are known.
std::optional<OSStatus> MemoryKeychain::checkSearchList(const SecDictionary& query) const {
    std::vector<FileKeychainHandle> named;
    if (const auto* list = secValue<std::vector<FileKeychainHandle>>(query, SecKey::matchSearchList)) named = *list;
    if (const auto* one = secValue<FileKeychainHandle>(query, SecKey::useKeychain)) named.push_back(*one);
    for (const auto& handle : named) {
        const bool known = std::any_of(keychains_.begin(), keychains_.end(),
                                       [&](const auto& k) { return k.first == handle.name; });
        if (!known) return errSecNoSuchKeychain;
    }
    return std::nullopt;
}

// An attribute missing from the query matches any value, so a query with only a service finds all
// of its accounts. Items are never synchronizable here, so asking for synchronizable ones finds
// nothing.
bool MemoryKeychain::matches(const Item& item, const SecDictionary& query) const {
    if (item.dataProtection != isDataProtection(query)) return false;
    if (const bool* sync = secValue<bool>(query, SecKey::synchronizable); sync && *sync) return false;
    if (const auto* service = secValue<std::string>(query, SecKey::service); service && *service != item.service)
        return false;
    if (const auto* account = secValue<std::string>(query, SecKey::account); account && *account != item.account)
        return false;
    if (item.dataProtection) {
        const auto* group = secValue<std::string>(query, SecKey::accessGroup);
        return !group || *group == item.accessGroup;
    }
    if (const auto* list = secValue<std::vector<FileKeychainHandle>>(query, SecKey::matchSearchList)) {
        // With a search list, an item without a bound keychain never matches, and an empty list
        // matches no item at all.
        return item.keychain && std::any_of(list->begin(), list->end(),
                                            [&](const FileKeychainHandle& h) { return h.name == *item.keychain; });
    }
    return true;
}

SecItemCopy MemoryKeychain::copyMatching(const SecDictionary& query) {
    std::lock_guard lock(mutex_);
    // Tests whether a status is present, not whether it is nonzero: a scripted 0 ends the call as
    // a success without an object.
    if (auto status = intercept(Call::copy, query)) return {*status, std::nullopt};
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return matches(i, query); });
    if (it == items_.end()) return {errSecItemNotFound, std::nullopt};
    // Data wins when both data and attributes are asked for; with neither flag the call only tells
    // that an item exists.
    if (const bool* data = secValue<bool>(query, SecKey::returnData); data && *data) return {0, it->data};
    if (const bool* attrs = secValue<bool>(query, SecKey::returnAttributes); attrs && *attrs)
        return {0, attributesOf(*it)};
    return {0, std::nullopt};
}

OSStatus MemoryKeychain::add(const SecDictionary& attributes) {
    std::lock_guard lock(mutex_);
    if (auto status = intercept(Call::add, attributes)) return *status;
    const auto* data = secValue<KeychainBytes>(attributes, SecKey::valueData);
    const auto* service = secValue<std::string>(attributes, SecKey::service);
    const auto* account = secValue<std::string>(attributes, SecKey::account);
    // These checks come after intercept, so an incomplete add is still recorded and may already
    // have prompted and unlocked.
    if (!data || !service || !account) return errSecParam;
    if (secValue<std::vector<FileKeychainHandle>>(attributes, SecKey::matchSearchList)) return errSecParam;
    Item item;
    item.dataProtection = isDataProtection(attributes);
    if (const auto* keychain = secValue<FileKeychainHandle>(attributes, SecKey::useKeychain))
        item.keychain = keychain->name;
    if (const auto* group = secValue<std::string>(attributes, SecKey::accessGroup)) item.accessGroup = *group;
    item.service = *service;
    item.account = *account;
    if (const auto* label = secValue<std::string>(attributes, SecKey::label)) item.label = *label;
    if (const auto* accessible = secValue<std::string>(attributes, SecKey::accessible)) item.accessible = *accessible;
    item.data = *data;
    // Label, accessible and data take no part in the identity. The same service and account may
    // exist once in a named keychain and once in the default one, since an absent keychain differs
    // from any name.
    const bool duplicate = std::any_of(items_.begin(), items_.end(), [&](const Item& i) {
        return i.dataProtection == item.dataProtection && i.keychain == item.keychain &&
               i.accessGroup == item.accessGroup && i.service == item.service && i.account == item.account;
    });
    if (duplicate) return errSecDuplicateItem;
    items_.push_back(std::move(item));
    return 0;
}

OSStatus MemoryKeychain::update(const SecDictionary& query, const SecDictionary& changes) {
    std::lock_guard lock(mutex_);
    if (auto status = intercept(Call::update, query)) return *status;
    // Tracks matches rather than changes: a matching item gives 0 even if `changes` holds neither
    // data nor a label, the two keys read here.
    bool any = false;
    for (auto& item : items_) {
        if (!matches(item, query)) continue;
        any = true;
        if (const auto* data = secValue<KeychainBytes>(changes, SecKey::valueData)) item.data = *data;
        if (const auto* label = secValue<std::string>(changes, SecKey::label)) item.label = *label;
    }
    return any ? 0 : errSecItemNotFound;
}

OSStatus MemoryKeychain::deleteItem(const SecDictionary& query) {
    std::lock_guard lock(mutex_);
    if (auto status = intercept(Call::deleteItem, query)) return *status;
    // Removes only the first match in insertion order; further matches need further calls.
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return matches(i, query); });
    if (it == items_.end()) return errSecItemNotFound;
    items_.erase(it);
    return 0;
}

OSStatus MemoryKeychain::keychainStatus(const FileKeychainHandle& keychain) {
    std::lock_guard lock(mutex_);
    calls_.push_back({Call::keychainStatus, false, interaction_, {}});
    // Known keychains answer 0 even once their file is gone, as a handle
    // opened earlier does.
    for (const auto& entry : keychains_)
        if (entry.first == keychain.name) return 0;
    return errSecNoSuchKeychain;
}

// Answers the path as it was registered, without looking at the disk. If a name was added twice,
// the first entry wins.
KeychainPath MemoryKeychain::keychainPath(const FileKeychainHandle& keychain) {
    std::lock_guard lock(mutex_);
    calls_.push_back({Call::keychainPath, false, interaction_, {}});
    for (const auto& [name, path] : keychains_)
        if (name == keychain.name) return {0, path};
    return {errSecNoSuchKeychain, {}};
}

OSStatus MemoryKeychain::userInteractionAllowed(bool& allowed) {
    std::lock_guard lock(mutex_);
    allowed = interaction_;
    return 0;
}

OSStatus MemoryKeychain::setUserInteractionAllowed(bool allowed) {
    std::lock_guard lock(mutex_);
    interaction_ = allowed;
    return 0;
}

}  // namespace tarnu
