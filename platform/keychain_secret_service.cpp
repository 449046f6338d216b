/*
 * Carries keychain calls over to the Secret Service through libsecret. matchOf turns a query into
 * string attributes or an early status, search connects and lists the items that carry those
 * attributes, and the public methods then read, change or delete what was found, or create an item
 * in the default collection. Small owner structs release the GLib objects when their scope ends.
 * File and data-protection items are told apart by the "keychain" attribute, and only file calls
 * made with interaction allowed may unlock, and so prompt.
 */
#include "platform/keychain_secret_service.h"

#include <libsecret/secret.h>

#include <string>
#include <utility>

namespace tarnu {

namespace {

constexpr OSStatus errSecNoDefaultKeychain = -25307;
constexpr const char* contentType = "application/octet-stream";

const SecretSchema* schema() {
    // Built once and kept for the life of the program, so the returned pointer stays valid. Zero
    // initialisation leaves the entry after the last name with a null name, which is how libsecret
    // finds the end of the list.
    static const SecretSchema s = [] {
        SecretSchema out{};
        out.name = SecretServiceKeychain::schemaName;
        out.flags = SECRET_SCHEMA_NONE;
        const char* names[] = {"keychain", "access-group", "service", "account", "accessible"};
        for (std::size_t i = 0; i < std::size(names); ++i)
            out.attributes[i] = SecretSchemaAttribute{names[i], SECRET_SCHEMA_ATTRIBUTE_STRING};
        return out;
    }();
    return &s;
}

// Owners of the GLib objects used below.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    GError** out() { return &error; }
    // False when no error was set, so failure then falls back to errSecNotAvailable.
    bool locked() const { return error && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED); }
};

template <typename T>
struct Object {
    T* object = nullptr;
    explicit Object(T* o = nullptr) : object(o) {}
    ~Object() {
        if (object) g_object_unref(object);
    }
    // A copy would release the same reference twice. This also makes Search non-copyable, which is
    // why search fills an object of the caller.
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
};

struct Items {
    GList* list = nullptr;
    // Releases both the list nodes and the reference held on each item; an empty list is a null
    // pointer, which GLib accepts.
    ~Items() { g_list_free_full(list, g_object_unref); }
};

struct Table {
    // Made without destroy functions: the table only borrows its keys and values, so whatever
    // filled it must outlive it.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    ~Table() { g_hash_table_unref(table); }
};

struct Value {
    SecretValue* value;
    // An empty vector may have a null data pointer, so an empty literal takes its place. The
    // length is passed explicitly, so secrets may contain zero bytes.
    explicit Value(const KeychainBytes& data)
        : value(secret_value_new(data.empty() ? "" : reinterpret_cast<const gchar*>(data.data()),
                                 static_cast<gssize>(data.size()), contentType)) {}
    ~Value() { secret_value_unref(value); }
};

// Keeps a locked keychain apart from every other failure, so a caller can tell that user
// interaction would be needed.
OSStatus failure(const ErrorHolder& error) {
    return error.locked() ? errSecInteractionNotAllowed : errSecNotAvailable;
}

// The attributes an item of `query` is matched by, kept alive by the caller.
struct Match {
    OSStatus status = 0;  // not 0: the query cannot match anything
    bool dataProtection = false;
    std::vector<std::pair<const char*, std::string>> attributes;

    // Inserts pointers into the strings of this Match. Adding to `attributes` afterwards may move
    // those strings and leave the table with dangling pointers, so complete the list first.
    void fill(GHashTable* table) const {
        for (const auto& [name, value] : attributes)
            g_hash_table_insert(table, const_cast<char*>(name), const_cast<char*>(value.c_str()));
    }
};

Match matchOf(const SecDictionary& query) {
    Match m;
    const SecConstant* cls = secValue<SecConstant>(query, SecKey::class_);
    if (!cls || *cls != SecConstant::classGenericPassword) {
        m.status = errSecParam;
        return m;
    }
    const bool* dp = secValue<bool>(query, SecKey::useDataProtectionKeychain);
    m.dataProtection = dp && *dp;
    // Tests for the keys alone: even an empty search list is refused, for data-protection queries
    // too, because no named file keychains exist here.
    if (query.contains(SecKey::matchSearchList) || query.contains(SecKey::useKeychain)) {
        m.status = errSecNoSuchKeychain;
        return m;
    }
    if (const bool* sync = secValue<bool>(query, SecKey::synchronizable); sync && *sync) {
        m.status = errSecItemNotFound;  // nothing here is ever synchronised
        return m;
    }
    // Always present, so a query never crosses between the two kinds. Example: a file query for
    // service "s" and account "a" yields keychain=file, service=s, account=a; without the account
    // it matches every account of "s".
    m.attributes.emplace_back("keychain", m.dataProtection ? "data-protection" : "file");
    // An access group in a file query is ignored rather than refused.
    if (m.dataProtection)
        if (const auto* group = secValue<std::string>(query, SecKey::accessGroup))
            m.attributes.emplace_back("access-group", *group);
    if (const auto* service = secValue<std::string>(query, SecKey::service))
        m.attributes.emplace_back("service", *service);
    if (const auto* account = secValue<std::string>(query, SecKey::account))
        m.attributes.emplace_back("account", *account);
    return m;
}

bool wants(const SecDictionary& query, SecKey key) {
    const bool* flag = secValue<bool>(query, key);
    return flag && *flag;
}

struct Search {
    OSStatus status = 0;
    Object<SecretService> service;
    Items items;
};

// Connects and searches; `unlock` lets the search unlock (and so prompt).
void search(const Match& match, bool loadSecrets, bool unlock, Search& out) {
    ErrorHolder error;
    // Any failure to connect counts as not available, whatever the error says; the locked status
    // can only come from the search itself.
    out.service.object = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (!out.service.object) {
        out.status = errSecNotAvailable;
        return;
    }
    Table table;
    match.fill(table.table);
    // Asks for all matches, since update has to change each of them; without this flag libsecret
    // returns just one.
    int flags = SECRET_SEARCH_ALL;
    if (loadSecrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    if (unlock) flags |= SECRET_SEARCH_UNLOCK;
    ErrorHolder searchError;
    out.items.list = secret_service_search_sync(out.service.object, schema(), table.table,
                                                static_cast<SecretSearchFlags>(flags), nullptr, searchError.out());
    // A null list means both "failed" and "nothing found", so the error has to be looked at before
    // the list.
    if (searchError.error) {
        out.status = failure(searchError);
        return;
    }
    out.status = out.items.list ? 0 : errSecItemNotFound;
}

std::string attribute(SecretItem* item, const char* name) {
    GHashTable* attributes = secret_item_get_attributes(item);
    std::string out;
    if (attributes) {
        // The looked-up string belongs to the table, so it is copied before the table is released.
        // A missing attribute reads as an empty string.
        if (const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name))) out = value;
        g_hash_table_unref(attributes);
    }
    return out;
}

}  // namespace

std::shared_ptr<KeychainServices> KeychainServices::system() {
    // Every caller shares this one object, and with it the interaction switch. Initialisation of a
    // local static is thread-safe.
    static const std::shared_ptr<KeychainServices> services = std::make_shared<SecretServiceKeychain>();
    return services;
}

SecItemCopy SecretServiceKeychain::copyMatching(const SecDictionary& query) {
    const Match match = matchOf(query);
    if (match.status != 0) return {match.status, std::nullopt};
    const bool returnData = wants(query, SecKey::returnData);
    Search found;
    // Secrets are loaded only when data is wanted. A data-protection query passes false for
    // unlocking whatever the switch says, so it never prompts.
    search(match, returnData, !match.dataProtection && interaction_.load(), found);
    if (found.status != 0) return {found.status, std::nullopt};
    // A status of 0 from search guarantees a non-empty list, so its head can be read without a
    // check.
    auto* item = static_cast<SecretItem*>(found.items.list->data);
    // The search also lists items that are still locked, either because unlocking was not allowed
    // or because it did not happen.
    if (secret_item_get_locked(item)) return {errSecInteractionNotAllowed, std::nullopt};
    if (returnData) {
        SecretValue* value = secret_item_get_secret(item);
        if (!value) return {errSecInteractionNotAllowed, std::nullopt};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // Copies the bytes out first, as the buffer belongs to `value` and goes away with its last
        // reference.
        KeychainBytes data(reinterpret_cast<const std::uint8_t*>(bytes),
                           reinterpret_cast<const std::uint8_t*>(bytes) + length);
        secret_value_unref(value);
        return {0, SecItemObject(std::move(data))};
    }
    if (wants(query, SecKey::returnAttributes)) {
        SecDictionary attributes{
            {SecKey::class_, SecConstant::classGenericPassword},
            {SecKey::service, attribute(item, "service")},
            {SecKey::account, attribute(item, "account")},
            {SecKey::synchronizable, false},
        };
        if (gchar* label = secret_item_get_label(item)) {
            attributes[SecKey::label] = std::string(label);
            g_free(label);
        }
        if (match.dataProtection) {
            attributes[SecKey::accessGroup] = attribute(item, "access-group");
            attributes[SecKey::accessible] = attribute(item, "accessible");
        }
        // Built in place: moving a temporary variant into the optional trips
        // a false maybe-uninitialized warning at -O1.
        SecItemCopy found;
        found.object.emplace(std::in_place_type<SecDictionary>, std::move(attributes));
        return found;
    }
    return {0, std::nullopt};
}

OSStatus SecretServiceKeychain::add(const SecDictionary& attributes) {
    Match match = matchOf(attributes);
    if (match.status != 0) return match.status;
    const auto* data = secValue<KeychainBytes>(attributes, SecKey::valueData);
    if (!data || !secValue<std::string>(attributes, SecKey::service) ||
        !secValue<std::string>(attributes, SecKey::account))
        return errSecParam;
    const bool unlock = !match.dataProtection && interaction_.load();
    {
        // Looks for a duplicate without unlocking: locked items are listed too, so an existing one
        // is reported without a prompt. Only "not found" lets the add go on; any other status ends
        // it.
        Search existing;
        search(match, false, false, existing);
        if (existing.status == 0) return errSecDuplicateItem;
        if (existing.status != errSecItemNotFound) return existing.status;
    }
    ErrorHolder error;
    Object<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service.object) return errSecNotAvailable;
    Object<SecretCollection> collection(secret_collection_for_alias_sync(
        service.object, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    // libsecret returns null without an error when no collection has the default alias, which is
    // what separates a missing default keychain from a failed call.
    if (!collection.object) return error.error ? failure(error) : errSecNoDefaultKeychain;
    if (secret_collection_get_locked(collection.object)) {
        if (!unlock) return errSecInteractionNotAllowed;
        // A one-node list on the stack; it takes no reference, and `collection` keeps the object
        // alive during the call.
        GList one{collection.object, nullptr, nullptr};
        ErrorHolder unlockError;
        secret_service_unlock_sync(service.object, &one, nullptr, nullptr, unlockError.out());
        // The lock state decides, not the result of the unlock call, so a dismissed prompt and a
        // failed unlock end the same way.
        if (secret_collection_get_locked(collection.object)) return errSecInteractionNotAllowed;
    }
    // Added only after the duplicate search, so that an item differing just in "accessible" still
    // counts as a duplicate, and before fill, which takes pointers into this list.
    if (match.dataProtection)
        if (const auto* accessible = secValue<std::string>(attributes, SecKey::accessible))
            match.attributes.emplace_back("accessible", *accessible);
    Table table;
    match.fill(table.table);
    const auto* label = secValue<std::string>(attributes, SecKey::label);
    // The service was checked above, so the pointer is not null; its name serves as the label when
    // none is given.
    const std::string itemLabel = label ? *label : *secValue<std::string>(attributes, SecKey::service);
    Value value(*data);
    ErrorHolder createError;
    Object<SecretItem> item(secret_item_create_sync(collection.object, schema(), table.table, itemLabel.c_str(),
                                                    value.value, SECRET_ITEM_CREATE_NONE, nullptr,
                                                    createError.out()));
    if (!item.object) return failure(createError);
    return 0;
}

OSStatus SecretServiceKeychain::update(const SecDictionary& query, const SecDictionary& changes) {
    const Match match = matchOf(query);
    if (match.status != 0) return match.status;
    Search found;
    search(match, false, !match.dataProtection && interaction_.load(), found);
    if (found.status != 0) return found.status;
    for (GList* at = found.items.list; at; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        // Items are changed one after another with no rollback: if the third of three is locked or
        // fails, the first two keep their new values. Within one item the secret is written before
        // the label.
        if (secret_item_get_locked(item)) return errSecInteractionNotAllowed;
        if (const auto* data = secValue<KeychainBytes>(changes, SecKey::valueData)) {
            Value value(*data);
            ErrorHolder error;
            if (!secret_item_set_secret_sync(item, value.value, nullptr, error.out())) return failure(error);
        }
        if (const auto* label = secValue<std::string>(changes, SecKey::label)) {
            ErrorHolder error;
            if (!secret_item_set_label_sync(item, label->c_str(), nullptr, error.out())) return failure(error);
        }
    }
    return 0;
}

OSStatus SecretServiceKeychain::deleteItem(const SecDictionary& query) {
    const Match match = matchOf(query);
    if (match.status != 0) return match.status;
    Search found;
    search(match, false, !match.dataProtection && interaction_.load(), found);
    if (found.status != 0) return found.status;
    // Deletes only the head of the list, even when the search found several items.
    auto* item = static_cast<SecretItem*>(found.items.list->data);
    if (secret_item_get_locked(item)) return errSecInteractionNotAllowed;
    ErrorHolder error;
    if (!secret_item_delete_sync(item, nullptr, error.out())) return failure(error);
    return 0;
}

// No handle is known here, in line with matchOf, which refuses queries that name a keychain.
OSStatus SecretServiceKeychain::keychainStatus(const FileKeychainHandle&) { return errSecNoSuchKeychain; }

KeychainPath SecretServiceKeychain::keychainPath(const FileKeychainHandle&) { return {errSecNoSuchKeychain, {}}; }

OSStatus SecretServiceKeychain::userInteractionAllowed(bool& allowed) {
    allowed = interaction_.load();
    return 0;
}

OSStatus SecretServiceKeychain::setUserInteractionAllowed(bool allowed) {
    // Affects calls that read the switch from now on; a call already past its read keeps the
    // earlier value.
    interaction_.store(allowed);
    return 0;
}

}  // namespace tarnu
