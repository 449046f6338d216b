#pragma once
// The keychain double: items in memory, in a data-protection keychain and in
// any number of named file keychains (each backed by a file whose removal
// makes the keychain gone), with the user-interaction switch, a lock that
// only a call allowed to prompt can open, scripted answers and a record of
// every call.
//
// File items without a bound keychain live in the default keychain; a search
// list limits a query to the named keychains, `kSecUseKeychain` adds to one.
// Data-protection items match by access group as well.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keychain.h"

namespace tarnu {

class MemoryKeychain final : public KeychainServices {
public:
    struct Item {
        bool dataProtection = false;
        std::optional<std::string> keychain{};  // file items: absent for the default keychain
        std::string accessGroup{};              // data-protection items
        std::string service{};
        std::string account{};
        std::string label{};
        std::string accessible{};
        KeychainBytes data{};
        bool operator==(const Item&) const = default;
    };

    enum class Call { copy, add, update, deleteItem, keychainStatus, keychainPath };
    struct Record {
        Call call;
        bool dataProtection;      // which keychain the call went to
        bool interactionAllowed;  // the switch when the call was made
        std::string account;      // the account of the query, if any
        bool operator==(const Record&) const = default;
    };

    // A named file keychain whose file is at `path`.
    void addKeychain(const std::string& name, std::string path);
    // While locked, a file-keychain call made with user interaction off
    // answers errSecInteractionNotAllowed; one made with it on prompts and
    // unlocks.
    void setLocked(bool locked);
    // Every data-protection call answers `status` (absent: served normally).
    void setDataProtectionStatus(std::optional<OSStatus> status);
    // The next `times` calls of this kind to this keychain answer `status`
    // without touching any item (a delete answering 0 removes nothing).
    void failNext(Call call, bool dataProtection, OSStatus status, int times = 1);

    void put(Item item);
    std::vector<Item> items() const;
    std::vector<Record> calls() const;
    void clearCalls();
    int prompts() const;
    bool interaction() const;

    SecItemCopy copyMatching(const SecDictionary& query) override;
    OSStatus add(const SecDictionary& attributes) override;
    OSStatus update(const SecDictionary& query, const SecDictionary& changes) override;
    OSStatus deleteItem(const SecDictionary& query) override;
    OSStatus keychainStatus(const FileKeychainHandle& keychain) override;
    KeychainPath keychainPath(const FileKeychainHandle& keychain) override;
    OSStatus userInteractionAllowed(bool& allowed) override;
    OSStatus setUserInteractionAllowed(bool allowed) override;

private:
    struct Scripted {
        Call call;
        bool dataProtection;
        OSStatus status;
    };
    // The status that ends the call before it touches items, if any.
    std::optional<OSStatus> intercept(Call call, const SecDictionary& query);
    std::optional<OSStatus> checkSearchList(const SecDictionary& query) const;
    bool matches(const Item& item, const SecDictionary& query) const;

    mutable std::mutex mutex_;
    std::vector<Item> items_;
    std::vector<std::pair<std::string, std::string>> keychains_;  // name, path
    std::deque<Scripted> scripted_;
    std::vector<Record> calls_;
    std::optional<OSStatus> dataProtectionStatus_;
    bool locked_ = false;
    bool interaction_ = true;
    int prompts_ = 0;
};

}  // namespace tarnu
