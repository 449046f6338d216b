#pragma once
// The keychain services of this system: items in the Secret Service of the
// session bus (the desktop's keyring), through libsecret.
//
// Every item is a generic password of the schema "com.korvanel.tarnu.Keychain"
// in the default collection, with the attributes "keychain" ("data-protection"
// or "file"), "access-group" (data-protection items), "service", "account" and
// "accessible"; the item's label is its label and its secret the data. The
// data-protection keychain never prompts; a file-keychain call may unlock the
// collection (which may prompt) only while user interaction is allowed, and
// otherwise answers errSecInteractionNotAllowed for a locked one. Named file
// keychains do not exist here: a handle answers errSecNoSuchKeychain. With no
// secret service reachable every item call answers errSecNotAvailable.
#include <atomic>

#include "platform/keychain.h"

namespace tarnu {

class SecretServiceKeychain final : public KeychainServices {
public:
    static constexpr const char* schemaName = "com.korvanel.tarnu.Keychain";

    SecItemCopy copyMatching(const SecDictionary& query) override;
    OSStatus add(const SecDictionary& attributes) override;
    OSStatus update(const SecDictionary& query, const SecDictionary& changes) override;
    OSStatus deleteItem(const SecDictionary& query) override;
    OSStatus keychainStatus(const FileKeychainHandle& keychain) override;
    KeychainPath keychainPath(const FileKeychainHandle& keychain) override;
    OSStatus userInteractionAllowed(bool& allowed) override;
    OSStatus setUserInteractionAllowed(bool allowed) override;

private:
    std::atomic<bool> interaction_{true};
};

}  // namespace tarnu
