// Probe operations on keychain storage: one item over this system's keychain
// (the Secret Service), moving into the data-protection keychain unless
// --file-only. The secret comes on standard input and is never printed: a
// read shows its length and SHA-256 only.
#include <openssl/evp.h>

#include <iostream>
#include <optional>
#include <string>

#include "core/foundation/ordered_document.h"
#include "core/foundation/keychain_storage.h"
#include "probe.h"

namespace tarnu::probe {
namespace {

// Runs one keychain operation per command and prints its outcome as ordered JSON. Most commands
// collect their options with itemArgs, close the argument list and let makeItem build a fresh item
// for a single call, so nothing is carried from one run to the next except what the keychain
// stores. The status and state commands query the services directly instead, the latter to look at
// each copy separately. Existence has three answers, since a query that fails proves neither
// presence nor absence.
OrderedJson answer(const std::optional<bool>& value) {
    return value ? OrderedJson(*value ? "yes" : "no") : OrderedJson("no answer");
}

std::string sha256Hex(const KeychainBytes& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high four bits give the first character and the low four the second: byte 0xa7
        // becomes "a7". A SHA-256 digest of 32 bytes thus makes 64 characters.
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

struct ItemArgs {
    std::string service;
    std::string account;
    std::string label;
    std::string accessible;
    // The two flags have no default value, so an ItemArgs made elsewhere than in itemArgs must set
    // them itself.
    bool fileOnly;
    bool keepsFileItem;
};

// Takes the options shared by the item commands. It leaves args.done() to the caller, so that a
// command can still take a flag of its own, as read does with --reject.
ItemArgs itemArgs(Args& args) {
    ItemArgs a;
    a.service = args.requiredOption("--service");
    a.account = args.requiredOption("--account");
    a.label = args.option("--label").value_or("probe");
    a.accessible = args.option("--accessible").value_or("afterFirstUnlockThisDeviceOnly");
    a.fileOnly = args.flag("--file-only");
    a.keepsFileItem = args.flag("--keep-file-item");
    return a;
}

std::unique_ptr<MovingKeychainItem> makeItem(const ItemArgs& a) {
    std::optional<DataProtectionKeychain> dp;
    // With --file-only the optional stays empty, and the item is built without a data-protection
    // keychain to move into.
    if (!a.fileOnly) dp = DataProtectionKeychain{DataProtectionKeychain::Calls::system()};
    return std::make_unique<MovingKeychainItem>(a.service, a.account, a.label, a.accessible, std::nullopt,
                                                std::move(dp), a.keepsFileItem);
}

const Command status{"keychain", "status", "", [](Args& args) {
    args.done();
    // Any query tells whether the services are reachable.
    const auto q = DataProtectionKeychain::query("com.korvanel.tarnu.probe", "status");
    const OSStatus s = KeychainServices::system()->copyMatching(q).status;
    // Only this one status means that the services cannot be reached. The queried item need not
    // exist: a not-found status is still an answer from the service, so it counts as available and
    // exits 0.
    const bool available = s != errSecNotAvailable;
    printOrdered({{"available", available}, {"status", s}, {"text", keychainStatusText(s)}});
    return available ? 0 : 1;
}};

const Command write{"keychain", "write",
                    "--service S --account A [--label L] [--accessible C] [--file-only] [--keep-file-item] < secret",
                    [](Args& args) {
                        const auto a = itemArgs(args);
                        args.done();
                        const std::string input = readInput();
                        // The input is copied byte for byte with no trimming at this point, and
                        // zero bytes are kept because the range comes from the string's length.
                        const KeychainBytes secret(input.begin(), input.end());
                        const bool stored = makeItem(a)->write(secret);
                        printOrdered({{"stored", stored}});
                        return stored ? 0 : 1;
                    }};

const Command read{"keychain", "read", "--service S --account A [--file-only] [--keep-file-item] [--reject]",
                   [](Args& args) {
                       const auto a = itemArgs(args);
                       const bool reject = args.flag("--reject");
                       args.done();
                       // The closure is the test that a stored value must pass. With --reject it
                       // turns down whatever it is shown, so the handling of an unacceptable value
                       // can be tried without storing one.
                       const auto result = makeItem(a)->read([reject](const KeychainBytes&) { return !reject; });
                       if (const auto* found = std::get_if<MovingKeychainItem::Read::Found>(&result.value)) {
                           printOrdered({{"read", "found"},
                                         {"length", found->bytes.size()},
                                         {"sha256", sha256Hex(found->bytes)}});
                       } else {
                           // What is neither found nor absent is printed as "refused", so a new
                           // kind of result would also appear under that word until it gets its
                           // own case.
                           printOrdered({{"read", std::holds_alternative<MovingKeychainItem::Read::Absent>(result.value)
                                                      ? "absent"
                                                      : "refused"}});
                       }
                       // Absent and refused exit 0 as well; the outcome is in "read" only.
                       return 0;
                   }};

const Command exists{"keychain", "exists", "--service S --account A [--file-only]", [](Args& args) {
    const auto a = itemArgs(args);
    args.done();
    // Exits 0 for yes, no and no answer alike, so a script must look at the text.
    printOrdered({{"exists", answer(makeItem(a)->exists())}});
    return 0;
}};

const Command erase{"keychain", "erase", "--service S --account A [--file-only]", [](Args& args) {
    const auto a = itemArgs(args);
    args.done();
    const bool erased = makeItem(a)->erase();
    printOrdered({{"erased", erased}});
    return erased ? 0 : 1;
}};

// Which copies exist: the data-protection item, the file item, the marker.
const Command state{"keychain", "state", "--service S --account A", [](Args& args) {
    const auto a = itemArgs(args);
    args.done();
    auto services = KeychainServices::system();
    // Asks for one account in the file keychain, bypassing the moving item so that the query
    // itself moves nothing. It is used for both the item and its marker.
    const auto probeFile = [&](const std::string& account) -> std::optional<bool> {
        // Turning off the data-protection keychain limits the query to the file copy, and asking
        // for attributes is enough to learn whether an item exists without requesting its secret.
        SecDictionary q{
            {SecKey::class_, SecConstant::classGenericPassword},
            {SecKey::useDataProtectionKeychain, false},
            {SecKey::service, a.service},
            {SecKey::account, account},
            {SecKey::returnAttributes, true},
        };
        const OSStatus s = services->copyMatching(q).status;
        // 0 is the success status. Only an explicit not-found counts as a no; for other errors,
        // such as an unreachable service, the question stays open.
        if (s == 0) return true;
        if (s == errSecItemNotFound) return false;
        return std::nullopt;
    };
    const DataProtectionKeychain dp{DataProtectionKeychain::Calls::system()};
    // The marker is a separate file item under the same service, with ".moved" added to the
    // account: for account "token" it is looked up as "token.moved". The three answers are
    // independent, so a half-finished move shows up as an unusual combination.
    printOrdered({{"dataProtection", answer(dp.exists(a.service, a.account))},
                  {"file", answer(probeFile(a.account))},
                  {"marker", answer(probeFile(a.account + ".moved"))}});
    return 0;
}};

}  // namespace
}  // namespace tarnu::probe
