#include "LirmCore/Vault/KeychainVault.hpp"

#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <libsecret/secret.h>

#include <memory>

// libsecret's lookup and clear answer "nothing found" and "done" for an item in
// a locked collection without reporting an error, which would turn a locked
// keyring into missing secrets (or into a deletion that did not happen). So a
// lookup that finds nothing is checked by a search for the item, and writes and
// deletions act on the items that search finds; a locked item then becomes a
// VaultError. The *_sync calls run a main context of their own, so they work on
// any thread without one.

namespace lirm {
namespace {

constexpr std::string_view labelPrefix = "lirm: ";
constexpr const char* textContentType = "text/plain";

// Items are matched by their attributes alone (no xdg:schema), so an item that
// `secret-tool store` wrote under the generic schema is found as well.
const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "dev.lirm.Lirm.Secret";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using ItemsPtr = std::unique_ptr<GList, ItemListFree>;

// Thrown instead of the VaultError it carries when the keyring behind the
// cached service has gone away; the operation is then tried once more on a
// fresh connection.
struct ServiceGone {
    VaultError error;
};

// The errors of a Secret Service that has gone or restarted. The cached proxy
// still names the old daemon's bus name (ServiceUnknown, NameHasNoOwner), and its
// session and object paths exist no more on a new daemon: gnome-keyring answers
// NoSession, which libsecret hands on stripped of its name as a bare D-Bus error,
// or UnknownObject/UnknownMethod for a path it does not know. A closed connection
// is the bus itself gone.
bool serviceGone(const GError* error) {
    if (!error) {
        return false;
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
            return true;
        default:
            return false;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_CONNECTION_CLOSED: // also the broken pipe
        case G_IO_ERROR_DBUS_ERROR:
            return true;
        default:
            return false;
        }
    }
    return false;
}

// The keyring's messages name the failure ("Cannot get secret of a locked
// object"); they never carry the secret, which travels apart from them.
[[noreturn]] void fail(GError* raw, std::string_view context = {}) {
    ErrorPtr error(raw);
    std::string message;
    std::int32_t status = SECRET_ERROR_PROTOCOL;
    const bool gone = serviceGone(error.get());
    if (error) {
        g_dbus_error_strip_remote_error(error.get());
        status = error->code;
        message = error->message ? error->message : "";
    }
    if (!context.empty()) {
        message = message.empty() ? std::string(context) : std::string(context) + " (" + message + ")";
    }
    if (gone) {
        throw ServiceGone{VaultError::keychain(status, message)};
    }
    throw VaultError::keychain(status, message);
}

// libsecret keeps one service per process and never notices that the daemon
// behind it restarted, so without this every call would fail until the
// application restarts. Dropping it makes the next call connect afresh; a
// second failure is the keyring's real answer. Each operation is safe to repeat:
// a write updates what the first attempt may have stored, a removal finds
// nothing left.
template <typename Operation> auto reconnectingOnce(const Operation& operation) {
    try {
        return operation();
    } catch (const ServiceGone&) {
        secret_service_disconnect();
    }
    try {
        return operation();
    } catch (const ServiceGone& gone) {
        throw gone.error;
    }
}

void requireText(std::string_view text, std::string_view what) {
    if (text.find('\0') != std::string_view::npos || !Unicode::isValidUTF8(text)) {
        throw VaultError::keychain(0,
                                   "the " + std::string(what) + " must be UTF-8 text without NUL characters");
    }
}

ServicePtr connect() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        fail(error, "the Secret Service is not reachable");
    }
    return ServicePtr(service);
}

// Borrows the texts: the table must not outlive them.
AttributesPtr attributesFor(const std::string& service, const std::string& key) {
    AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(key.c_str()));
    return table;
}

// Every item of the key, across all collections. With SECRET_SEARCH_UNLOCK the
// locked ones are offered for unlocking first (the desktop may prompt the user,
// which blocks this call).
ItemsPtr search(SecretService* service, GHashTable* attributes, int flags) {
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service, schema(), attributes,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags),
                                              nullptr, &error);
    if (error) {
        g_list_free_full(items, g_object_unref);
        fail(error);
    }
    return ItemsPtr(items);
}

std::string decodeText(SecretValue* value) {
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    const std::string_view bytes(data ? data : "", data ? length : 0);
    if (Unicode::isValidUTF8(bytes)) {
        return std::string(bytes);
    }
    return Unicode::fromCodePoints(Unicode::codePoints(bytes));
}

[[noreturn]] void failLocked() {
    throw VaultError::keychain(SECRET_ERROR_IS_LOCKED, "the keyring is locked");
}

} // namespace

KeychainVault::KeychainVault(std::string service) : service_(std::move(service)) {}

std::string KeychainVault::defaultService() {
    return std::string(LirmPaths::keychainService());
}

std::optional<std::string> KeychainVault::read(std::string_view key) const {
    requireText(service_, "service name");
    requireText(key, "key");
    return reconnectingOnce([&] { return readOnce(key); });
}

std::optional<std::string> KeychainVault::readOnce(std::string_view key) const {
    const std::string account(key);
    const ServicePtr service = connect();
    const AttributesPtr attributes = attributesFor(service_, account);

    GError* error = nullptr;
    if (const ValuePtr value{
            secret_service_lookup_sync(service.get(), schema(), attributes.get(), nullptr, &error)}) {
        return decodeText(value.get());
    }
    if (error) {
        fail(error);
    }

    // Nothing readable. The lookup has already offered any locked item for
    // unlocking, so this search asks nobody again; an item it finds is one whose
    // secret the keyring withheld, and asking for that secret once more yields the
    // keyring's own account of why.
    const ItemsPtr items = search(service.get(), attributes.get(), 0);
    if (!items) {
        return std::nullopt;
    }
    auto* first = static_cast<SecretItem*>(items->data);
    if (!secret_item_load_secret_sync(first, nullptr, &error)) {
        if (error) {
            fail(error);
        }
        failLocked();
    }
    if (const ValuePtr value{secret_item_get_secret(first)}) {
        return decodeText(value.get());
    }
    failLocked();
}

void KeychainVault::write(std::string_view key, std::string_view value) {
    requireText(service_, "service name");
    requireText(key, "key");
    reconnectingOnce([&] { writeOnce(key, value); });
}

void KeychainVault::writeOnce(std::string_view key, std::string_view value) {
    const std::string account(key);
    const ServicePtr service = connect();
    const AttributesPtr attributes = attributesFor(service_, account);
    const ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), textContentType));

    // Update in place first, so an existing item keeps its label and collection
    // and no second item appears for the key.
    const ItemsPtr items = search(service.get(), attributes.get(), SECRET_SEARCH_UNLOCK);
    if (items) {
        for (GList* at = items.get(); at; at = at->next) {
            GError* error = nullptr;
            if (!secret_item_set_secret_sync(static_cast<SecretItem*>(at->data), secret.get(), nullptr,
                                             &error)) {
                fail(error);
            }
        }
        return;
    }

    const std::string label = std::string(labelPrefix) + account;
    GError* error = nullptr;
    if (!secret_service_store_sync(service.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), secret.get(), nullptr, &error)) {
        fail(error, error ? std::string_view{} : "the keyring did not store the item");
    }
}

void KeychainVault::remove(std::string_view key) {
    requireText(service_, "service name");
    requireText(key, "key");
    reconnectingOnce([&] { removeOnce(key); });
}

void KeychainVault::removeOnce(std::string_view key) {
    const std::string account(key);
    const ServicePtr service = connect();
    const AttributesPtr attributes = attributesFor(service_, account);
    const ItemsPtr items = search(service.get(), attributes.get(), SECRET_SEARCH_UNLOCK);
    for (GList* at = items.get(); at; at = at->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(at->data), nullptr, &error)) {
            fail(error, error ? std::string_view{} : "the keyring did not delete the item");
        }
    }
}

} // namespace lirm
