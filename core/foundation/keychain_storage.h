#pragma once
// Keychain storage for small secrets, as generic-password items:
//
// - `DataProtectionKeychain`: items in the data-protection keychain, shared
//   through the application's access group, over four replaceable calls.
// - `FileKeychain`: the user-interaction switch of the older file keychains
//   and the one process-wide lock under which every file-keychain access runs.
// - `MovingKeychainItem`: one item that may still live in a file keychain.
//   Reading it moves it into the data-protection keychain and leaves a marker
//   item ("<account>.moved", empty data) behind in the file keychain; writing,
//   probing and erasing keep both keychains and the marker consistent.
//
// Everything runs over `KeychainServices` (platform/keychain.h), the system's
// unless a test passes another. Statuses are reported, never thrown. Log
// messages (category "keychain", info level) name the item's label and
// statuses only, never the secret bytes.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/keychain.h"

namespace tarnu {

struct DataProtectionKeychain {
    // Replaceable so that another keychain can take the system's place.
    struct Calls {
        std::function<SecItemCopy(const SecDictionary& query)> copy;
        std::function<OSStatus(const SecDictionary& attributes)> add;
        std::function<OSStatus(const SecDictionary& query, const SecDictionary& changes)> update;
        std::function<OSStatus(const SecDictionary& query)> delete_;

        // Bound to this system's keychain services.
        static Calls system();
        static Calls over(std::shared_ptr<KeychainServices> services);
    };

    struct Read {
        struct Found {
            KeychainBytes bytes;
            bool operator==(const Found&) const = default;
        };
        struct Unavailable {
            OSStatus status;
            bool operator==(const Unavailable&) const = default;
        };
        struct Absent {
            bool operator==(const Absent&) const = default;
        };
        std::variant<Found, Unavailable, Absent> value;

        static Read found(KeychainBytes bytes) { return {Found{std::move(bytes)}}; }
        static Read unavailable(OSStatus status) { return {Unavailable{status}}; }
        static Read absent() { return {Absent{}}; }
        bool operator==(const Read&) const = default;
    };

    using Verify = std::function<bool(const KeychainBytes&)>;

    Calls calls;

    // The code-signing team identifier, a point and the bundle identifier.
    static constexpr std::string_view accessGroup = "R8KM2VQZ7N.com.korvanel.tarnu";

    static SecDictionary query(std::string_view service, std::string_view account);
    // True only when the query holds kSecUseDataProtectionKeychain = false.
    static bool targetsFileKeychainOnly(const SecDictionary& query);

    Read read(std::string_view service, std::string_view account) const;
    // Yes, no, or absent for no answer.
    std::optional<bool> exists(std::string_view service, std::string_view account) const;
    OSStatus write(const KeychainBytes& data, std::string_view service, std::string_view account,
                   std::string_view accessible) const;
    OSStatus add(const KeychainBytes& data, std::string_view service, std::string_view account,
                 std::string_view accessible) const;
    bool adopt(const KeychainBytes& data, std::string_view service, std::string_view account,
               std::string_view accessible, const Verify& verify) const;
    // 0 once no item is left (also when there was none).
    OSStatus delete_(std::string_view service, std::string_view account) const;
};

namespace FileKeychain {

struct Switch {
    std::function<bool()> get;  // whether user interaction is allowed
    std::function<void(bool)> set;

    // Reads true when the call fails; the status of a change is ignored.
    static Switch system();
    static Switch over(std::shared_ptr<KeychainServices> services);
};

// The switch in use, initially the system's; both copy under a lock of
// their own.
Switch interaction();
void setInteraction(Switch replacement);

// The process-wide lock of every file-keychain access; not re-entrant: a body
// given to `quietly` or `withPrompts` must not call either again.
std::mutex& fileKeychainLock();

// Runs `body` under the lock with user interaction switched off, restoring
// the switch before the lock is released.
template <typename Body>
auto quietly(Body&& body) -> decltype(body()) {
    std::lock_guard lock(fileKeychainLock());
    const Switch current = interaction();
    const bool remembered = current.get();
    current.set(false);
    struct Restore {
        const Switch& to;
        bool value;
        ~Restore() { to.set(value); }
    } restore{current, remembered};
    return body();
}

// Runs `body` under the lock with user interaction unchanged.
template <typename Body>
auto withPrompts(Body&& body) -> decltype(body()) {
    std::lock_guard lock(fileKeychainLock());
    return body();
}

}  // namespace FileKeychain

class MovingKeychainItem {
public:
    struct Read {
        struct Found {
            KeychainBytes bytes;
            bool operator==(const Found&) const = default;
        };
        struct Absent {
            bool operator==(const Absent&) const = default;
        };
        // The item may exist but was not readable, or the keychains disagree.
        struct Refused {
            bool operator==(const Refused&) const = default;
        };
        std::variant<Found, Absent, Refused> value;

        static Read found(KeychainBytes bytes) { return {Found{std::move(bytes)}}; }
        static Read absent() { return {Absent{}}; }
        static Read refused() { return {Refused{}}; }
        bool operator==(const Read&) const = default;
    };

    using Verify = std::function<bool(const KeychainBytes&)>;

    // `keychain` absent: the default keychain search. `dataProtection`
    // absent: the item stays in the file keychain. `fileServices` makes the
    // file-keychain calls.
    MovingKeychainItem(std::string service, std::string account, std::string label, std::string accessible,
                       std::optional<FileKeychainHandle> keychain, std::optional<DataProtectionKeychain> dataProtection,
                       bool keepsFileItem,
                       std::shared_ptr<KeychainServices> fileServices = KeychainServices::system());
    MovingKeychainItem(const MovingKeychainItem&) = delete;
    MovingKeychainItem& operator=(const MovingKeychainItem&) = delete;

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }
    const std::optional<FileKeychainHandle>& keychain() const { return keychain_; }
    const std::optional<DataProtectionKeychain>& dataProtection() const { return dataProtection_; }
    bool keepsFileItem() const { return keepsFileItem_; }

    // Called with no argument right before each file-keychain call.
    const std::function<void()>& onSecItem() const { return onSecItem_; }
    void setOnSecItem(std::function<void()> observer) { onSecItem_ = std::move(observer); }
    // Called with `targetsFileKeychainOnly` of each file query built.
    const std::function<void(bool)>& onFileQuery() const { return onFileQuery_; }
    void setOnFileQuery(std::function<void(bool)> observer) { onFileQuery_ = std::move(observer); }

    // `verify` says whether bytes are acceptable (and so may move).
    Read read(const Verify& verify);
    bool write(const KeychainBytes& data);
    // Yes, no, or absent for no answer.
    std::optional<bool> exists();
    // True when every copy is gone.
    bool erase();

private:
    std::string markerAccount() const { return account_ + ".moved"; }
    SecDictionary fileQuery(const std::string& account, const SecDictionary& extra) const;
    SecDictionary fileAddQuery(const std::string& account, const KeychainBytes& data) const;
    // Absent when the bound keychain is gone (no call was made).
    template <typename Call>
    auto guardedFileCall(Call&& call) -> std::optional<decltype(call())>;
    std::optional<SecItemCopy> fileRead();
    std::optional<bool> probe(const std::string& account);
    std::optional<bool> fileItemExists();
    std::optional<bool> movedMarkerExists();
    std::optional<OSStatus> addMovedMarker();
    bool fileWrite(const KeychainBytes& data);
    std::optional<OSStatus> fileDelete(const std::string& account);
    bool deleteUntilGone(const std::string& account);
    bool retireFileItem();
    bool retire();
    bool isRetired() const;

    const std::string service_;
    const std::string account_;
    const std::optional<FileKeychainHandle> keychain_;
    const std::optional<DataProtectionKeychain> dataProtection_;
    const bool keepsFileItem_;
    const std::string accessible_;
    const std::string label_;
    const std::shared_ptr<KeychainServices> files_;
    std::function<void()> onSecItem_;
    std::function<void(bool)> onFileQuery_;
    mutable std::mutex lock_;
    bool retired_ = false;
};

}  // namespace tarnu
