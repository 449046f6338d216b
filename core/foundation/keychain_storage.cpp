/*
 * Stores generic-password items in the data-protection keychain and moves older ones there from a
 * file keychain. DataProtectionKeychain builds the queries for one side. MovingKeychainItem asks
 * that side first and falls back to the file keychain, where guardedFileCall stands in front of
 * the calls on items. After a verified copy or a successful write, a marker item is left in the
 * file keychain, and the old item is then deleted unless it is to be kept. The marker lets a
 * process that lacks the entitlement tell a moved item from one that never existed.
 */
#include "core/foundation/keychain_storage.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/base/unicode.h"
#include "platform/log.h"

namespace tarnu {

namespace {

const log::Logger& logger() {
    static const log::Logger l("keychain");
    return l;
}

// At most this many deletions remove every copy of one item.
constexpr int maxDeletes = 8;
// The buffer the keychain path is read into.
constexpr std::size_t pathBufferBytes = 1024;

SecDictionary merged(SecDictionary base, const SecDictionary& extra) {
    // On a shared key the value from extra wins.
    for (const auto& [key, value] : extra) base.insert_or_assign(key, value);
    return base;
}

}  // namespace

// DataProtectionKeychain

DataProtectionKeychain::Calls DataProtectionKeychain::Calls::system() { return over(KeychainServices::system()); }

DataProtectionKeychain::Calls DataProtectionKeychain::Calls::over(std::shared_ptr<KeychainServices> services) {
    // Each callable holds its own shared pointer, so the services live as long as a copy of any of
    // them.
    return Calls{
        .copy = [services](const SecDictionary& q) { return services->copyMatching(q); },
        .add = [services](const SecDictionary& a) { return services->add(a); },
        .update = [services](const SecDictionary& q, const SecDictionary& c) { return services->update(q, c); },
        .delete_ = [services](const SecDictionary& q) { return services->deleteItem(q); },
    };
}

SecDictionary DataProtectionKeychain::query(std::string_view service, std::string_view account) {
    // Reads, updates, adds and deletions all start from these attributes, so an item added here is
    // found again by the same service and account.
    return SecDictionary{
        {SecKey::class_, SecConstant::classGenericPassword},
        {SecKey::useDataProtectionKeychain, true},
        {SecKey::accessGroup, std::string(accessGroup)},
        {SecKey::service, std::string(service)},
        {SecKey::account, std::string(account)},
        {SecKey::synchronizable, false},
    };
}

bool DataProtectionKeychain::targetsFileKeychainOnly(const SecDictionary& query) {
    // A query without the flag gives false, the same as one that sets it to true.
    const bool* flag = secValue<bool>(query, SecKey::useDataProtectionKeychain);
    return flag && !*flag;
}

DataProtectionKeychain::Read DataProtectionKeychain::read(std::string_view service, std::string_view account) const {
    const SecItemCopy answer = calls.copy(merged(query(service, account), {
                                                                              {SecKey::returnData, true},
                                                                              {SecKey::matchLimit, SecConstant::matchLimitOne},
                                                                          }));
    // Not found is kept apart from other failures because MovingKeychainItem copies a file item
    // over only when this side is known to be empty.
    if (answer.status == errSecItemNotFound) return Read::absent();
    if (answer.status != 0) return Read::unavailable(answer.status);
    if (answer.object)
        if (const auto* bytes = std::get_if<KeychainBytes>(&*answer.object)) return Read::found(*bytes);
    // A success that carries no bytes is reported as a decoding error, not as an empty item.
    return Read::unavailable(errSecDecode);
}

std::optional<bool> DataProtectionKeychain::exists(std::string_view service, std::string_view account) const {
    // Asks for attributes only, so the stored bytes are not requested. An empty result means the
    // answer is unknown, which callers must not take for false.
    const SecItemCopy answer = calls.copy(merged(query(service, account), {
                                                                              {SecKey::returnAttributes, true},
                                                                              {SecKey::matchLimit, SecConstant::matchLimitOne},
                                                                          }));
    if (answer.status == 0) return true;
    if (answer.status == errSecItemNotFound) return false;
    return std::nullopt;
}

OSStatus DataProtectionKeychain::write(const KeychainBytes& data, std::string_view service, std::string_view account,
                                       std::string_view accessible) const {
    // The update changes the data alone, so accessible takes effect only when the item is new and
    // add runs.
    const OSStatus updated = calls.update(query(service, account), {{SecKey::valueData, data}});
    if (updated != errSecItemNotFound) return updated;
    return add(data, service, account, accessible);
}

OSStatus DataProtectionKeychain::add(const KeychainBytes& data, std::string_view service, std::string_view account,
                                     std::string_view accessible) const {
    return calls.add(merged(query(service, account), {
                                                         {SecKey::valueData, data},
                                                         {SecKey::accessible, std::string(accessible)},
                                                         {SecKey::label, std::string(service)},
                                                     }));
}

bool DataProtectionKeychain::adopt(const KeychainBytes& data, std::string_view service, std::string_view account,
                                   std::string_view accessible, const Verify& verify) const {
    // An item that already exists makes the add fail, and this return leaves it untouched. The
    // deletion below thus only follows an add that succeeded here.
    if (add(data, service, account, accessible) != 0) return false;
    const Read back = read(service, account);
    if (const auto* found = std::get_if<Read::Found>(&back.value); found && found->bytes == data && verify(found->bytes))
        return true;
    // A copy that does not read back equal and verified is taken out again, so that it cannot
    // later be read as the real item.
    delete_(service, account);
    return false;
}

OSStatus DataProtectionKeychain::delete_(std::string_view service, std::string_view account) const {
    const SecDictionary q = query(service, account);
    // Only a not-found answer proves that no copy is left. With one item the first call gives 0,
    // the second gives errSecItemNotFound, and the result is 0. Eight successes in a row end in
    // errSecDuplicateItem, since nothing has confirmed the end.
    for (int i = 0; i < maxDeletes; ++i) {
        const OSStatus status = calls.delete_(q);
        if (status == errSecItemNotFound) return 0;
        if (status != 0) return status;
    }
    return errSecDuplicateItem;
}

// FileKeychain

namespace FileKeychain {

namespace {

std::mutex& switchLock() {
    static std::mutex m;
    return m;
}

// The caller must hold switchLock while it uses the returned reference.
Switch& current() {
    static Switch s = Switch::system();
    return s;
}

}  // namespace

Switch Switch::system() { return over(KeychainServices::system()); }

Switch Switch::over(std::shared_ptr<KeychainServices> services) {
    return Switch{
        .get =
            [services] {
                bool allowed = true;
                // When the setting cannot be read, interaction counts as allowed.
                if (services->userInteractionAllowed(allowed) != 0) return true;
                return allowed;
            },
        .set = [services](bool allowed) { services->setUserInteractionAllowed(allowed); },
    };
}

Switch interaction() {
    std::lock_guard lock(switchLock());
    // Returns a copy, so the caller runs its callables without holding switchLock.
    return current();
}

void setInteraction(Switch replacement) {
    std::lock_guard lock(switchLock());
    current() = std::move(replacement);
}

// Separate from switchLock, so a holder of this mutex can still call interaction and
// setInteraction.
std::mutex& fileKeychainLock() {
    static std::mutex m;
    return m;
}

}  // namespace FileKeychain

// MovingKeychainItem

MovingKeychainItem::MovingKeychainItem(std::string service, std::string account, std::string label,
                                       std::string accessible, std::optional<FileKeychainHandle> keychain,
                                       std::optional<DataProtectionKeychain> dataProtection, bool keepsFileItem,
                                       std::shared_ptr<KeychainServices> fileServices)
    : service_(std::move(service)),
      account_(std::move(account)),
      keychain_(std::move(keychain)),
      dataProtection_(std::move(dataProtection)),
      keepsFileItem_(keepsFileItem),
      accessible_(std::move(accessible)),
      label_(std::move(label)),
      files_(std::move(fileServices)) {}

SecDictionary MovingKeychainItem::fileQuery(const std::string& account, const SecDictionary& extra) const {
    SecDictionary q{
        {SecKey::class_, SecConstant::classGenericPassword},
        {SecKey::useDataProtectionKeychain, false},
        {SecKey::service, service_},
        {SecKey::account, account},
        {SecKey::synchronizable, false},
    };
    // Limits the search to the bound keychain; without one the system's default search list
    // applies.
    if (keychain_) q[SecKey::matchSearchList] = std::vector<FileKeychainHandle>{*keychain_};
    q = merged(std::move(q), extra);
    // The hook is told about the merged query, so an extra that changed the keychain flag would
    // show up here.
    if (onFileQuery_) onFileQuery_(DataProtectionKeychain::targetsFileKeychainOnly(q));
    return q;
}

// The query that adds an item: no search list, the bound keychain to add to.
SecDictionary MovingKeychainItem::fileAddQuery(const std::string& account, const KeychainBytes& data) const {
    SecDictionary q = fileQuery(account, {{SecKey::valueData, data}, {SecKey::label, service_}});
    q.erase(SecKey::matchSearchList);
    if (keychain_) q[SecKey::useKeychain] = *keychain_;
    return q;
}

// Makes the call only if the bound keychain still exists. An empty result means that it is gone
// and the call was not made, which differs from any status the call could return. Without a bound
// keychain there is nothing to check and the call always runs.
template <typename Call>
auto MovingKeychainItem::guardedFileCall(Call&& call) -> std::optional<decltype(call())> {
    if (keychain_) {
        bool there = files_->keychainStatus(*keychain_) == 0;
        if (there) {
            const KeychainPath answer = files_->keychainPath(*keychain_);
            there = answer.status == 0;
            if (there) {
                const std::string_view raw(answer.path.data(), std::min(answer.path.size(), pathBufferBytes));
                const std::string path = unicode::repairUtf8(raw);
                struct stat st {};
                // A good status and path are not enough; the keychain's file must also be on disk.
                there = ::stat(path.c_str(), &st) == 0;
            }
        }
        if (!there) {
            logger().info("{}: keychain gone", log::pub(label_));
            return std::nullopt;
        }
    }
    if (onSecItem_) onSecItem_();
    return call();
}

std::optional<SecItemCopy> MovingKeychainItem::fileRead() {
    const SecDictionary q =
        fileQuery(account_, {{SecKey::returnData, true}, {SecKey::matchLimit, SecConstant::matchLimitOne}});
    return guardedFileCall([&] { return files_->copyMatching(q); });
}

// A keychain that is gone holds no item, so it gives false, while an unexpected status gives no
// answer. This does not go through quietly itself: fileItemExists adds it, but callers of
// movedMarkerExists have to.
std::optional<bool> MovingKeychainItem::probe(const std::string& account) {
    const SecDictionary q =
        fileQuery(account, {{SecKey::returnAttributes, true}, {SecKey::matchLimit, SecConstant::matchLimitOne}});
    const auto answer = guardedFileCall([&] { return files_->copyMatching(q).status; });
    if (!answer) return false;
    if (*answer == 0) return true;
    if (*answer == errSecItemNotFound) return false;
    return std::nullopt;
}

std::optional<bool> MovingKeychainItem::fileItemExists() {
    return FileKeychain::quietly([&] { return probe(account_); });
}

std::optional<bool> MovingKeychainItem::movedMarkerExists() { return probe(markerAccount()); }

std::optional<OSStatus> MovingKeychainItem::addMovedMarker() {
    // The marker carries no data; that it exists is the whole message.
    const SecDictionary q = fileAddQuery(markerAccount(), KeychainBytes{});
    return guardedFileCall([&] { return files_->add(q); });
}

bool MovingKeychainItem::fileWrite(const KeychainBytes& data) {
    const SecDictionary q = fileQuery(account_, {});
    const auto updated = guardedFileCall([&] { return files_->update(q, {{SecKey::valueData, data}}); });
    if (!updated) return false;
    if (*updated == 0) return true;
    // Only a missing item leads to an add. Another update failure must not, because the item may
    // be there.
    if (*updated == errSecItemNotFound) {
        const SecDictionary a = fileAddQuery(account_, data);
        const auto added = guardedFileCall([&] { return files_->add(a); });
        if (!added) return false;
        if (*added == 0) return true;
        logger().info("{}: keychain add status {}", log::pub(label_), log::pub(*added));
        return false;
    }
    logger().info("{}: keychain update status {}", log::pub(label_), log::pub(*updated));
    return false;
}

std::optional<OSStatus> MovingKeychainItem::fileDelete(const std::string& account) {
    const SecDictionary q = fileQuery(account, {});
    return guardedFileCall([&] { return files_->deleteItem(q); });
}

bool MovingKeychainItem::deleteUntilGone(const std::string& account) {
    for (int i = 0; i < maxDeletes; ++i) {
        const auto status = fileDelete(account);
        // A keychain that is gone counts as success here, as there is nothing left to delete.
        if (!status || *status == errSecItemNotFound) return true;
        if (*status != 0) return false;
    }
    return false;
}

bool MovingKeychainItem::retireFileItem() {
    // The marker goes in before the item is deleted. If the work stops in between, both remain; in
    // the other order a process without the entitlement would find neither and report the item as
    // absent. An unknown answer also leads to an add.
    if (movedMarkerExists() != true) {
        const auto added = addMovedMarker();
        if (!added || *added != 0) return false;
    }
    if (keepsFileItem_) return true;
    return deleteUntilGone(account_);
}

bool MovingKeychainItem::retire() {
    // The flag is set only after all steps succeed, so a failed attempt is tried again on a later
    // read or write. The keychain calls finish before lock_ is taken.
    const bool done = FileKeychain::quietly([&] { return retireFileItem(); });
    if (done) {
        std::lock_guard lock(lock_);
        retired_ = true;
    }
    return done;
}

bool MovingKeychainItem::isRetired() const {
    std::lock_guard lock(lock_);
    return retired_;
}

MovingKeychainItem::Read MovingKeychainItem::read(const Verify& verify) {
    // Becomes true only when the data-protection side answers and has no item, which is the
    // condition for copying into it further down.
    bool usable = false;  // an absent data-protection keychain counts as unusable
    if (dataProtection_) {
        const auto dp = dataProtection_->read(service_, account_);
        if (const auto* unavailable = std::get_if<DataProtectionKeychain::Read::Unavailable>(&dp.value)) {
            // A missing entitlement is not a refusal: it leaves usable false and goes on to the
            // file keychain.
            if (unavailable->status != errSecMissingEntitlement) {
                logger().info("{}: data-protection status {}", log::pub(label_), log::pub(unavailable->status));
                return Read::refused();
            }
        } else if (std::holds_alternative<DataProtectionKeychain::Read::Absent>(dp.value)) {
            usable = true;
        } else {
            const auto& bytes = std::get<DataProtectionKeychain::Read::Found>(dp.value).bytes;
            // Once the file item is retired, later reads skip the file keychain.
            if (isRetired()) return Read::found(bytes);
            // Puts back a kept file item only when it is known to be missing; an unknown answer
            // writes nothing.
            if (keepsFileItem_ && fileItemExists() == false)
                FileKeychain::quietly([&] { return fileWrite(bytes); });
            retire();
            return Read::found(bytes);
        }
    }

    auto answer = FileKeychain::quietly([&] { return fileRead(); });
    if (!answer) return Read::refused();
    // Success and not found are both final. Any other status gets a second try under withPrompts.
    if (answer->status != 0 && answer->status != errSecItemNotFound) {
        answer = FileKeychain::withPrompts([&] { return fileRead(); });
        if (!answer) return Read::refused();
    }
    if (answer->status == errSecItemNotFound) {
        if (!dataProtection_ || usable) return Read::absent();
        // Without the entitlement: a marker says the item moved where it
        // cannot be read.
        const auto marker = FileKeychain::quietly([&] { return movedMarkerExists(); });
        // An unknown marker answer counts as refused, so that a moved item is not reported as
        // absent.
        return marker == false ? Read::absent() : Read::refused();
    }
    if (answer->status != 0) {
        logger().info("{}: keychain status {}", log::pub(label_), log::pub(answer->status));
        return Read::refused();
    }
    const KeychainBytes* bytes = answer->object ? std::get_if<KeychainBytes>(&*answer->object) : nullptr;
    if (!bytes) return Read::refused();

    // Copying needs a data-protection side known to be empty and bytes that pass verify. Whatever
    // happens to the copy, the file's bytes are returned at the end.
    if (dataProtection_ && usable && verify(*bytes)) {
        const DataProtectionKeychain& dp = *dataProtection_;
        if (dp.add(*bytes, service_, account_, accessible_) == 0) {
            const auto back = dp.read(service_, account_);
            const auto* found = std::get_if<DataProtectionKeychain::Read::Found>(&back.value);
            // The file item is retired only after the copy has been read back, matches byte for
            // byte and passes verify again.
            if (found && found->bytes == *bytes && verify(found->bytes)) {
                const bool retired = retire();
                logger().info("{}: copied to the data-protection keychain, file item {}", log::pub(label_),
                              log::pub(retired && !keepsFileItem_ ? "removed" : "kept"));
            } else {
                // A bad copy left here would be preferred over the good file item on the next
                // read.
                dp.delete_(service_, account_);
            }
        }
    }
    return Read::found(*bytes);
}

bool MovingKeychainItem::write(const KeychainBytes& data) {
    if (dataProtection_) {
        const DataProtectionKeychain& dp = *dataProtection_;
        // A file item that has not been moved yet, or whose state is unknown, blocks the write,
        // because retire would delete it before its value had been read. Calling read first moves
        // it. Without the entitlement exists gives no answer, so this test does not apply.
        if (dp.exists(service_, account_) == false && fileItemExists() != false) {
            logger().info("{}: an unread file item is in the way", log::pub(label_));
            return false;
        }
        const OSStatus status = dp.write(data, service_, account_, accessible_);
        if (status == 0) {
            // The kept file item gets the new data too, but the outcome of that does not affect
            // the result.
            if (keepsFileItem_) FileKeychain::quietly([&] { return fileWrite(data); });
            if (!isRetired()) retire();
            return true;
        }
        bool toFile = false;
        // The file keychain takes the write only if the entitlement is missing and the marker is
        // known to be absent. With a marker the real item lives on the other side, and a file item
        // would be a second, diverging value.
        if (status == errSecMissingEntitlement)
            toFile = FileKeychain::quietly([&] { return movedMarkerExists(); }) == false;
        if (!toFile) {
            logger().info("{}: data-protection write status {}", log::pub(label_), log::pub(status));
            return false;
        }
    }
    return FileKeychain::withPrompts([&] { return fileWrite(data); });
}

std::optional<bool> MovingKeychainItem::exists() {
    std::optional<bool> dp;
    if (dataProtection_) {
        dp = dataProtection_->exists(service_, account_);
        if (dp == true) return true;
    }
    const auto file = fileItemExists();
    // The file answer decides unless the data-protection side is unknown and the file item is
    // missing. In that one case the marker is asked: known absent gives false, while present or
    // unknown gives no answer.
    if (!dataProtection_ || dp == false || file != false) return file;
    const auto marker = FileKeychain::quietly([&] { return movedMarkerExists(); });
    return marker == false ? std::optional<bool>(false) : std::nullopt;
}

bool MovingKeychainItem::erase() {
    // Deleted first, because its status decides below whether the marker may go.
    const OSStatus dpStatus = dataProtection_ ? dataProtection_->delete_(service_, account_) : 0;
    const bool filePart = FileKeychain::withPrompts([&] {
        if (!deleteUntilGone(account_)) return false;
        // The marker is removed only when the data-protection item is known to be gone. Otherwise
        // it stays to show that an item may still exist there.
        if (dpStatus == 0) return deleteUntilGone(markerAccount());
        return true;
    });
    {
        std::lock_guard lock(lock_);
        // Reset even after a partial failure, so that a later read or write checks the file
        // keychain again.
        retired_ = false;
    }
    if (dpStatus == errSecMissingEntitlement) {
        // Without the entitlement the other side could not be cleared. Only a marker known to be
        // absent shows that nothing was moved there; a present or unknown one makes the erase
        // fail.
        if (FileKeychain::quietly([&] { return movedMarkerExists(); }) != false) return false;
    } else if (dpStatus != 0) {
        return false;
    }
    return filePart;
}

}  // namespace tarnu
