#include "SecretServiceKeyStore.h"

#include "config/PocketConfig.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <memory>
#include <string>
#include <thread>

namespace pocket {

namespace {

constexpr const char* kContentType = "application/octet-stream";

// Matched by the two attributes alone, whatever schema name the item was stored under.
const SecretSchema* schema() {
    static const std::string name = std::string(config::appIdentifier) + ".HistoryKey";
    static const SecretSchema value = {
        name.c_str(),
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &value;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
};

// Owners of the GLib objects this file gets: each is released once, whichever way a call ends.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using Object = std::unique_ptr<T, ObjectUnref>;
struct ObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ObjectList = std::unique_ptr<GList, ObjectListFree>;
struct ListFree {
    void operator()(GList* list) const { g_list_free(list); }
};
using List = std::unique_ptr<GList, ListFree>;
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// The two attributes an item is known by; the table points into the two strings.
HashTable attributesOf(const std::string& service, const std::string& account) {
    HashTable attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    return attributes;
}

KeyStatus statusOf(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_DISCONNECTED:
            return KeyStatus::noService;
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
            return KeyStatus::accessDenied;
        default:
            return KeyStatus::otherFailure;
        }
    }
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        return KeyStatus::accessDenied;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return KeyStatus::accessDenied;
    return KeyStatus::otherFailure;
}

// Whether a session bus can be reached at all; a missing or dead bus is "no service".
bool sessionBusReachable() {
    ErrorHolder holder;
    return Object<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &holder.error)) !=
           nullptr;
}

Object<SecretService> openService(KeyStatus& status) {
    if (!sessionBusReachable()) {
        status = KeyStatus::noService;
        return nullptr;
    }
    ErrorHolder holder;
    Object<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &holder.error));
    if (!service)
        status = holder.error ? statusOf(holder.error) : KeyStatus::otherFailure;
    return service;
}

struct Matches {
    bool any = false;
    bool locked = false;
};

// Every item with the two attributes, locked or not, without unlocking anything: a lookup
// passes over locked items, and an item behind a lock is not a missing item.
Matches matchingItems(SecretService* secretService, const std::string& service,
                      const std::string& account) {
    const HashTable attributes = attributesOf(service, account);
    ErrorHolder holder;
    const ObjectList items(secret_service_search_sync(secretService, schema(), attributes.get(),
                                                      SECRET_SEARCH_ALL, nullptr, &holder.error));
    Matches matches;
    for (GList* it = items.get(); it; it = it->next) {
        matches.any = true;
        if (secret_item_get_locked(SECRET_ITEM(it->data)))
            matches.locked = true;
    }
    return matches;
}

} // namespace

void SecretServiceKeyStore::connectAhead() {
    // libsecret keeps the service it made (and its session) for the lookups that follow.
    std::thread([] {
        KeyStatus ignored = KeyStatus::success;
        if (!openService(ignored))
            return;
        // A process's first lookup costs about 10 ms more than the next ones, whatever it
        // looks for: one that matches no item pays that here. It reads no secret and, as
        // nothing matches, cannot ask to unlock anything.
        static const std::string nothing = std::string(config::appIdentifier) + ".no-such-item";
        ErrorHolder holder;
        const Value none(secret_password_lookup_binary_sync(schema(), nullptr, &holder.error,
                                                            "service", nothing.c_str(),
                                                            "account", nothing.c_str(), nullptr));
    }).detach();
}

KeyStoreLookup SecretServiceKeyStore::find(const std::string& service, const std::string& account) {
    KeyStatus status = KeyStatus::success;
    const Object<SecretService> secretService = openService(status);
    if (!secretService)
        return {status, std::nullopt};

    ErrorHolder holder;
    const Value value(secret_password_lookup_binary_sync(schema(), nullptr, &holder.error,
                                                         "service", service.c_str(), "account",
                                                         account.c_str(), nullptr));
    if (holder.error)
        return {statusOf(holder.error), std::nullopt};
    if (!value) {
        const bool locked = matchingItems(secretService.get(), service, account).locked;
        return {locked ? KeyStatus::accessDenied : KeyStatus::notFound, std::nullopt};
    }
    // The content type is not to be trusted (some providers answer text/plain): take the
    // raw bytes with their length, NULs included.
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return {KeyStatus::success, std::string(bytes, length)};
}

KeyStoreAddition SecretServiceKeyStore::add(const std::string& service, const std::string& account,
                                            const std::string& label, const std::string& secret) {
    KeyStoreLookup existing = find(service, account);
    if (existing.value)
        OPENSSL_cleanse(existing.value->data(), existing.value->size());
    if (existing.status == KeyStatus::success)
        return {KeyStatus::otherFailure, {}}; // never replace an item that exists
    if (existing.status != KeyStatus::notFound)
        return {existing.status, {}};

    KeyStatus status = KeyStatus::success;
    const Object<SecretService> secretService = openService(status);
    if (!secretService)
        return {status, {}};

    ErrorHolder collectionError;
    const Object<SecretCollection> collection(
        secret_collection_for_alias_sync(secretService.get(), SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_NONE, nullptr, &collectionError.error));
    if (!collection)
        return {collectionError.error ? statusOf(collectionError.error) : KeyStatus::otherFailure,
                {}};

    if (secret_collection_get_locked(collection.get())) {
        const List objects(g_list_append(nullptr, collection.get()));
        ErrorHolder unlockError;
        GList* unlocked = nullptr;
        secret_service_unlock_sync(secretService.get(), objects.get(), nullptr, &unlocked,
                                   &unlockError.error);
        const ObjectList unlockedObjects(unlocked);
        if (!unlockedObjects)
            return {unlockError.error ? statusOf(unlockError.error) : KeyStatus::accessDenied, {}};
    }

    // Unlocking may have revealed an item, or one may have appeared meanwhile: never add a
    // second item under the same attributes.
    if (matchingItems(secretService.get(), service, account).any)
        return {KeyStatus::otherFailure, {}};

    const HashTable attributes = attributesOf(service, account);
    const Value value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType));
    ErrorHolder createError;
    // No replace flag: an item that appeared in the meantime is left alone.
    const Object<SecretItem> item(
        secret_item_create_sync(collection.get(), schema(), attributes.get(), label.c_str(),
                                value.get(), SECRET_ITEM_CREATE_NONE, nullptr, &createError.error));
    if (!item)
        return {createError.error ? statusOf(createError.error) : KeyStatus::accessDenied, {}};
    return {KeyStatus::success, g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get()))};
}

KeyStatus SecretServiceKeyStore::remove(const std::string& item) {
    KeyStatus status = KeyStatus::success;
    const Object<SecretService> secretService = openService(status);
    if (!secretService)
        return status;
    ErrorHolder holder;
    const Object<SecretCollection> collection(
        secret_collection_for_alias_sync(secretService.get(), SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_LOAD_ITEMS, nullptr, &holder.error));
    if (!collection)
        return holder.error ? statusOf(holder.error) : KeyStatus::otherFailure;
    // The item by its object path: another item with the same attributes is left alone.
    const ObjectList items(secret_collection_get_items(collection.get()));
    for (GList* it = items.get(); it; it = it->next) {
        SecretItem* candidate = SECRET_ITEM(it->data);
        if (item != g_dbus_proxy_get_object_path(G_DBUS_PROXY(candidate)))
            continue;
        if (secret_item_delete_sync(candidate, nullptr, &holder.error))
            return KeyStatus::success;
        return holder.error ? statusOf(holder.error) : KeyStatus::otherFailure;
    }
    return KeyStatus::notFound;
}

} // namespace pocket
