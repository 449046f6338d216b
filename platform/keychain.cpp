/*
 * Maps a keychain status to a fixed English text. A code without a case of its own, such as -1,
 * reads as "error", and the returned view points at a string literal, so it stays valid.
 */
#include "platform/keychain.h"

namespace tarnu {

std::string_view keychainStatusText(OSStatus status) {
    switch (status) {
    case errSecSuccess: return "success";
    case errSecParam: return "bad parameter";
    case errSecNotAvailable: return "not available";
    case errSecNoSuchKeychain: return "no such keychain";
    case errSecDuplicateItem: return "duplicate item";
    case errSecItemNotFound: return "item not found";
    case errSecInteractionNotAllowed: return "interaction not allowed";
    case errSecDecode: return "cannot decode";
    case errSecMissingEntitlement: return "missing entitlement";
    default: return "error";
    }
}

}  // namespace tarnu
