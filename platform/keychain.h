#pragma once
// The keychain item services of the platform: generic-password items found,
// added, updated and deleted through attribute dictionaries, either in the
// data-protection keychain (shared by access group) or in the older file
// keychains, plus the process-wide switch that allows or forbids user
// interaction (unlock prompts) for file-keychain calls.
//
// `KeychainServices` is the interface. `KeychainServices::system()` keeps the
// items in the Secret Service of the session bus (keychain_secret_service.h);
// `MemoryKeychain` (keychain_memory.h) is the double for tests. Statuses are
// the platform's: 0 for success, negative error codes. Secret bytes are only
// ever passed in memory: no implementation writes them to a plain file or to
// the log.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnu {

using OSStatus = std::int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecNoSuchKeychain = -25294;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecDecode = -26275;
inline constexpr OSStatus errSecMissingEntitlement = -34018;

// A short English text for a status, for tools ("not available", …).
std::string_view keychainStatusText(OSStatus status);

using KeychainBytes = std::vector<std::uint8_t>;

// A file keychain, named by the services that know it.
struct FileKeychainHandle {
    std::string name;
    bool operator==(const FileKeychainHandle&) const = default;
};

// The attribute keys of queries and items.
enum class SecKey {
    class_,                     // kSecClass
    useDataProtectionKeychain,  // kSecUseDataProtectionKeychain
    accessGroup,                // kSecAttrAccessGroup
    service,                    // kSecAttrService
    account,                    // kSecAttrAccount
    synchronizable,             // kSecAttrSynchronizable
    valueData,                  // kSecValueData
    label,                      // kSecAttrLabel
    accessible,                 // kSecAttrAccessible
    returnData,                 // kSecReturnData
    returnAttributes,           // kSecReturnAttributes
    matchLimit,                 // kSecMatchLimit
    matchSearchList,            // kSecMatchSearchList
    useKeychain,                // kSecUseKeychain
};

// Constant values of some keys.
enum class SecConstant {
    classGenericPassword,  // kSecClassGenericPassword
    matchLimitOne,         // kSecMatchLimitOne
};

using SecValue = std::variant<bool, std::int64_t, std::string, KeychainBytes, SecConstant, FileKeychainHandle,
                              std::vector<FileKeychainHandle>>;
using SecDictionary = std::map<SecKey, SecValue>;

// What a copy finds: the item's data or its attributes.
using SecItemObject = std::variant<KeychainBytes, SecDictionary>;

struct SecItemCopy {
    OSStatus status = 0;
    std::optional<SecItemObject> object{};
};

struct KeychainPath {
    OSStatus status = 0;
    std::string path;  // the bytes the services answered
};

class KeychainServices {
public:
    virtual ~KeychainServices() = default;

    // The first item that matches `query`, with its data (kSecReturnData) or
    // attributes (kSecReturnAttributes).
    virtual SecItemCopy copyMatching(const SecDictionary& query) = 0;
    // A new item; errSecDuplicateItem when one with the same keys exists.
    virtual OSStatus add(const SecDictionary& attributes) = 0;
    // Changes every item that matches; errSecItemNotFound when none does.
    virtual OSStatus update(const SecDictionary& query, const SecDictionary& changes) = 0;
    // Deletes one item that matches; errSecItemNotFound when none does.
    virtual OSStatus deleteItem(const SecDictionary& query) = 0;

    virtual OSStatus keychainStatus(const FileKeychainHandle& keychain) = 0;
    virtual KeychainPath keychainPath(const FileKeychainHandle& keychain) = 0;

    virtual OSStatus userInteractionAllowed(bool& allowed) = 0;
    virtual OSStatus setUserInteractionAllowed(bool allowed) = 0;

    // This system's services (the Secret Service).
    static std::shared_ptr<KeychainServices> system();
};

// Typed views of a dictionary's values; null when the key is missing or
// holds another type.
template <typename T>
const T* secValue(const SecDictionary& dictionary, SecKey key) {
    const auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : std::get_if<T>(&it->second);
}

}  // namespace tarnu
