/*
 * Checks the answers of the secret-service keychain that need no running keyring. The session bus
 * address is pointed at a path that does not exist, so a call that gets as far as the service
 * answers errSecNotAvailable, and another status shows that the request was settled before that.
 * The interaction switch is tested on its own, with the bus address left alone.
 */
#include "platform/keychain_secret_service.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

// A complete query for a file-keychain item. The tests change a key or two of a copy, so a
// different status comes from that change.
SecDictionary fileQuery() {
    return {
        {SecKey::class_, SecConstant::classGenericPassword},
        {SecKey::useDataProtectionKeychain, false},
        {SecKey::service, std::string("com.korvanel.tarnu.test")},
        {SecKey::account, std::string("a")},
    };
}

// Points the session bus nowhere for the extent of a test.
class NoSessionBus {
public:
    NoSessionBus() {
        const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // Copied at once, because the setenv below may invalidate the pointer that getenv gave.
        if (saved) saved_ = saved;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    }
    ~NoSessionBus() {
        saved_ ? ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1) : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    // Empty when the variable was not set, which the destructor restores by unsetting it and not
    // by setting an empty value.
    std::optional<std::string> saved_;
};

TEST(SecretServiceKeychain, WithoutASecretServiceEveryItemCallIsNotAvailable) {
    NoSessionBus noBus;
    SecretServiceKeychain keychain;
    auto add = fileQuery();
    add[SecKey::valueData] = KeychainBytes{1, 2, 3};
    EXPECT_EQ(keychain.copyMatching(fileQuery()).status, errSecNotAvailable);
    EXPECT_EQ(keychain.add(add), errSecNotAvailable);
    EXPECT_EQ(keychain.update(fileQuery(), {{SecKey::valueData, KeychainBytes{4}}}), errSecNotAvailable);
    EXPECT_EQ(keychain.deleteItem(fileQuery()), errSecNotAvailable);
    auto dp = fileQuery();
    dp[SecKey::useDataProtectionKeychain] = true;
    EXPECT_EQ(keychain.copyMatching(dp).status, errSecNotAvailable);
    EXPECT_EQ(keychainStatusText(errSecNotAvailable), "not available");
}

TEST(SecretServiceKeychain, RefusesWhatItCannotHoldBeforeAskingTheService) {
    NoSessionBus noBus;
    SecretServiceKeychain keychain;
    auto noClass = fileQuery();
    noClass.erase(SecKey::class_);
    EXPECT_EQ(keychain.copyMatching(noClass).status, errSecParam);

    // Named file keychains do not exist here.
    auto bound = fileQuery();
    bound[SecKey::matchSearchList] = std::vector<FileKeychainHandle>{{"work"}};
    EXPECT_EQ(keychain.copyMatching(bound).status, errSecNoSuchKeychain);
    auto addTo = fileQuery();
    // Data is present, though empty, so the named keychain and not missing data decides the
    // status.
    addTo[SecKey::valueData] = KeychainBytes{};
    addTo[SecKey::useKeychain] = FileKeychainHandle{"work"};
    EXPECT_EQ(keychain.add(addTo), errSecNoSuchKeychain);
    EXPECT_EQ(keychain.keychainStatus({"work"}), errSecNoSuchKeychain);
    EXPECT_EQ(keychain.keychainPath({"work"}).status, errSecNoSuchKeychain);

    // Nothing here is synchronised between devices.
    auto synchronised = fileQuery();
    synchronised[SecKey::synchronizable] = true;
    EXPECT_EQ(keychain.copyMatching(synchronised).status, errSecItemNotFound);

    // An add without data or keys is a bad parameter.
    EXPECT_EQ(keychain.add(fileQuery()), errSecParam);
}

TEST(SecretServiceKeychain, KeepsTheInteractionSwitch) {
    SecretServiceKeychain keychain;
    // Starts as the opposite of the default, so the check below proves that the call wrote to it.
    bool allowed = false;
    EXPECT_EQ(keychain.userInteractionAllowed(allowed), 0);
    EXPECT_TRUE(allowed);
    EXPECT_EQ(keychain.setUserInteractionAllowed(false), 0);
    EXPECT_EQ(keychain.userInteractionAllowed(allowed), 0);
    EXPECT_FALSE(allowed);
}

}  // namespace
}  // namespace tarnu
