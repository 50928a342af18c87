#include "LirmCore/Vault/KeychainVault.hpp"

#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Unicode.hpp"

// The calls by D-Bus object path (secret-paths.h) are what lets several secrets
// travel in one GetSecrets call; libsecret has kept them unchanged for a decade
// but still files them under this switch.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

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
// A new daemon may hand out the old item paths for other items, so whatever was
// kept goes with the old connection.
template <typename Operation, typename Forget>
auto reconnectingOnce(const Operation& operation, const Forget& forgetKept) {
    try {
        return operation();
    } catch (const ServiceGone&) {
        forgetKept();
        secret_service_disconnect();
    }
    try {
        return operation();
    } catch (const ServiceGone& gone) {
        throw gone.error;
    }
}

// D-Bus carries only UTF-8, and a NUL would cut an attribute short and reach
// another item.
bool isAttributeText(std::string_view text) {
    return text.find('\0') == std::string_view::npos && Unicode::isValidUTF8(text);
}

void requireText(std::string_view text, std::string_view what) {
    if (!isAttributeText(text)) {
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

// A copy of a secret in pages of its own, locked so they never reach swap and
// left out of core dumps; wiped before they go back. munlock does not count, so
// no two copies may share a page.
class LockedCopy {
public:
    // Empty when the memory cannot be locked (RLIMIT_MEMLOCK): the value is then
    // not kept at all rather than kept where it could be swapped out.
    static std::optional<LockedCopy> of(std::string_view text) {
        static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t capacity = (text.size() / page + 1) * page;
        void* memory = std::aligned_alloc(page, capacity);
        if (!memory) {
            return std::nullopt;
        }
        if (mlock(memory, capacity) != 0) {
            std::free(memory);
            return std::nullopt;
        }
        (void)madvise(memory, capacity, MADV_DONTDUMP);
        std::memcpy(memory, text.data(), text.size());
        return LockedCopy(static_cast<char*>(memory), text.size(), capacity);
    }

    LockedCopy(LockedCopy&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(other.size_), capacity_(other.capacity_) {}
    LockedCopy& operator=(LockedCopy&&) = delete;
    ~LockedCopy() {
        if (data_) {
            explicit_bzero(data_, capacity_);
            munlock(data_, capacity_);
            std::free(data_);
        }
    }

    std::string text() const { return std::string(data_, size_); }

private:
    LockedCopy(char* data, std::size_t size, std::size_t capacity)
        : data_(data), size_(size), capacity_(capacity) {}

    char* data_;
    std::size_t size_;
    std::size_t capacity_;
};

constexpr const char* busName = "org.freedesktop.secrets";
constexpr std::size_t cacheCapacity = 256;

// Every signal of the keyring daemon (items created, changed or deleted,
// collections locked, created or deleted, in any collection and by any
// program), and the daemon leaving or being replaced.
constexpr const char* matchRules[] = {
    "type='signal',sender='org.freedesktop.secrets'",
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.freedesktop.secrets'",
};

// What one incoming signal says about the keyring. Anything that concerns it
// empties the cache, whoever sent it; only the daemon's own broadcasts (and the
// bus's word on who owns the name) count as evidence of what the daemon announces.
struct Heard {
    bool concerns = false;
    bool item = false;                 // an item created, changed or deleted
    bool collectionProperties = false; // a collection's PropertiesChanged, `Locked` among them
    bool ownerChanged = false;         // from the bus itself
    std::string newOwner;
};

Heard classify(GDBusMessage* message) {
    Heard heard;
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    const char* path = g_dbus_message_get_path(message);
    if (!interface || !member) {
        return heard;
    }
    const std::string_view in(interface);
    const std::string_view name(member);
    GVariant* body = g_dbus_message_get_body(message);
    if (in.rfind("org.freedesktop.Secret.", 0) == 0) {
        heard.concerns = true;
        heard.item = in == "org.freedesktop.Secret.Collection" &&
                     (name == "ItemCreated" || name == "ItemChanged" || name == "ItemDeleted");
    } else if (in == "org.freedesktop.DBus.Properties") {
        const std::string_view at = path ? path : "";
        heard.concerns = at.rfind("/org/freedesktop/secrets", 0) == 0;
        if (heard.concerns && name == "PropertiesChanged" &&
            at.rfind("/org/freedesktop/secrets/collection/", 0) == 0 && body &&
            g_variant_is_of_type(body, G_VARIANT_TYPE("(sa{sv}as)"))) {
            const gchar* of = nullptr;
            g_variant_get(body, "(&sa{sv}as)", &of, nullptr, nullptr);
            heard.collectionProperties = of && std::string_view(of) == "org.freedesktop.Secret.Collection";
        }
    } else if (in == "org.freedesktop.DBus" && name == "NameOwnerChanged" && body &&
               g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) {
        const gchar* owned = nullptr;
        const gchar* now = nullptr;
        g_variant_get(body, "(&s&s&s)", &owned, nullptr, &now);
        heard.concerns = owned && std::string_view(owned) == busName;
        const char* sender = g_dbus_message_get_sender(message);
        heard.ownerChanged = heard.concerns && sender && std::string_view(sender) == "org.freedesktop.DBus";
        heard.newOwner = now ? now : "";
    }
    return heard;
}

std::string collectionOf(const std::string& itemPath) {
    return itemPath.substr(0, itemPath.rfind('/'));
}

// One round trip to the daemon. Its answer comes after every signal the daemon
// sent before it, and GDBus hands incoming messages to connection filters in
// order, before a reply wakes its caller: once this returns, any change made
// before it has already emptied the cache. A lock does signal as well, but the
// answer also says whether the collection is unlocked as of now.
bool collectionUnlocked(GDBusConnection* bus, const std::string& collection) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, busName, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    GVariant* locked = nullptr;
    g_variant_get(reply, "(v)", &locked);
    const bool unlocked = g_variant_is_of_type(locked, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(locked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return unlocked;
}

// Whether every one of the collections is unlocked as of now, each with the
// round trip above; it stops at the first that is not.
bool allUnlockedNow(GDBusConnection* bus, const std::set<std::string>& collections) {
    for (const std::string& collection : collections) {
        if (!collectionUnlocked(bus, collection)) {
            return false;
        }
    }
    return true;
}

// A change of the vault's own for the daemon to announce: an item of a name no
// key can have, made and deleted in the session collection (kept in memory,
// never written to disk) so that nothing of the user's is touched. Whatever it
// fails at simply leaves the daemon unproven. The last call's answer comes
// after every signal the daemon sent for the deletion.
void probeSignals(SecretService* service, const std::string& serviceName) {
    const std::string account = "lirm-probe:" + Hashing::randomHex(8);
    const AttributesPtr attributes = attributesFor(serviceName, account);
    const ValuePtr empty(secret_value_new("", 0, textContentType));
    const std::string label = std::string(labelPrefix) + "keyring signal probe";
    GError* error = nullptr;
    if (secret_service_store_sync(service, schema(), attributes.get(), SECRET_COLLECTION_SESSION,
                                  label.c_str(), empty.get(), nullptr, &error)) {
        (void)secret_service_clear_sync(service, schema(), attributes.get(), nullptr, &error);
    }
    g_clear_error(&error);
    GVariant* reply =
        g_dbus_connection_call_sync(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), busName,
                                    "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer", "Ping", nullptr,
                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr);
    if (reply) {
        g_variant_unref(reply);
    }
}

void wipe(std::vector<std::optional<std::string>>& values) {
    for (std::optional<std::string>& value : values) {
        if (value) {
            explicit_bzero(value->data(), value->size());
            value.reset();
        }
    }
}

// What a confirmation found: the cache's generation when it was taken (before
// its round trips began, where it made any), and the collections it vouches for.
struct KeptConfirmation final : VaultConfirmation {
    KeptConfirmation(std::uint64_t vault, std::uint64_t generation, std::set<std::string> collections,
                     GDBusConnection* bus)
        : vault(vault), generation(generation), collections(std::move(collections)),
          bus(static_cast<GDBusConnection*>(g_object_ref(bus))) {}
    ~KeptConfirmation() override { g_object_unref(bus); }
    KeptConfirmation(const KeptConfirmation&) = delete;
    KeptConfirmation& operator=(const KeptConfirmation&) = delete;

    const std::uint64_t vault;
    const std::uint64_t generation;
    const std::set<std::string> collections;
    // The watched connection: once it closes no signal reaches the cache, and
    // telling so is a flag read, never a call.
    GDBusConnection* const bus;
};

} // namespace

struct KeychainVault::Cache {
    struct Entry {
        LockedCopy value;
        std::string collection;
        std::chrono::steady_clock::time_point read;
    };

    // Guards entries, generation and what is known of the daemon. Held only
    // for map work, never across a D-Bus call: the filter takes it on GDBus's
    // worker thread, which every reply waits for.
    std::mutex lock;
    std::map<std::string, Entry, std::less<>> entries;
    // Moves on every invalidation, so a read that started before one does not
    // put back what it fetched.
    std::uint64_t generation = 0;
    // Tells this vault's confirmations from another's, even one made at the
    // same address after this one is gone.
    const std::uint64_t identity = nextIdentity();

    // The watched connection, borrowed from `watched` (which holds it) so that
    // the filter and the calls that must not wait for watchLock can see it.
    GDBusConnection* live = nullptr;
    // The unique name of the daemon that owns the keyring's name; empty while
    // nobody does or it is not known yet. Evidence counts only from it.
    std::string owner;
    std::uint64_t ownerChanges = 0;
    // What that daemon has been seen to announce on the live connection, and
    // whether it was given a change of its own to announce.
    bool heardItems = false;
    bool heardCollectionProperties = false;
    bool probed = false;

    // The connection whose signals reach the filter; guarded by watchLock.
    std::mutex watchLock;
    GDBusConnection* watched = nullptr;
    guint filter = 0;
    gulong closedHandler = 0;

    static std::uint64_t nextIdentity() {
        static std::atomic<std::uint64_t> last{0};
        return ++last;
    }

    // Called with lock held. Whatever was heard was heard of another daemon or
    // over a connection that no longer carries its signals.
    void forgetDaemonLocked() {
        heardItems = false;
        heardCollectionProperties = false;
        probed = false;
        entries.clear();
        ++generation;
    }

    // Called with lock held. Kept values may be answered on the strength of
    // the signals alone: the rules are in place on an open connection and the
    // daemon that owns the name has announced both an item change and a
    // change of a collection's properties there.
    bool signalledLocked() const {
        return live && !g_dbus_connection_is_closed(live) && !owner.empty() && heardItems &&
               heardCollectionProperties;
    }

    bool signalled() {
        std::lock_guard guard(lock);
        return signalledLocked();
    }

    // Whether the daemon should be given a change to announce: once per daemon,
    // and only while that is what stands between the cache and answering alone.
    bool takeProbe() {
        std::lock_guard guard(lock);
        if (probed || signalledLocked() || !live || owner.empty()) {
            return false;
        }
        probed = true;
        return true;
    }

    bool empty() {
        std::lock_guard guard(lock);
        // A connection that closed carries no signal any more: nothing it
        // vouched for stays.
        if (live && g_dbus_connection_is_closed(live) && !entries.empty()) {
            forgetDaemonLocked();
        }
        return entries.empty();
    }

    // A confirmation from the signals alone, without a call: none when nothing
    // is kept, std::nullopt when the signals cannot vouch for the cache.
    std::optional<std::shared_ptr<const VaultConfirmation>> confirmFromSignals() {
        std::lock_guard guard(lock);
        const auto now = std::chrono::steady_clock::now();
        std::set<std::string> collections;
        for (auto at = entries.begin(); at != entries.end();) {
            if (now - at->second.read > cacheLifetime) {
                at = entries.erase(at);
            } else {
                collections.insert(at->second.collection);
                ++at;
            }
        }
        if (collections.empty()) {
            return std::shared_ptr<const VaultConfirmation>();
        }
        if (!signalledLocked()) {
            return std::nullopt;
        }
        return std::make_shared<KeptConfirmation>(identity, generation, std::move(collections), live);
    }

    // The generation now and the collections of the fresh entries (of the keys,
    // when given); entries past cacheLifetime go.
    std::uint64_t keptCollections(const std::vector<std::string>* keys, std::set<std::string>& collections) {
        std::lock_guard guard(lock);
        const auto now = std::chrono::steady_clock::now();
        for (auto at = entries.begin(); at != entries.end();) {
            if (now - at->second.read > cacheLifetime) {
                at = entries.erase(at);
            } else {
                ++at;
            }
        }
        if (keys) {
            for (const std::string& key : *keys) {
                if (const auto found = entries.find(key); found != entries.end()) {
                    collections.insert(found->second.collection);
                }
            }
        } else {
            for (const auto& [key, entry] : entries) {
                collections.insert(entry.collection);
            }
        }
        return generation;
    }

    // Copies out the fresh entries of the keys not answered yet whose collection
    // is among the confirmed ones, provided nothing was invalidated since
    // `since` was taken. An entry is put in only under the generation its own
    // read began with, so while the generation holds, every entry agrees with
    // the keyring up to the signals still on their way; a confirmation taken
    // after `since` has brought in every signal sent before the keyring
    // answered it. Entries put in after `since` were read from the keyring after
    // it, under the same generation, so they are at least as new.
    void answer(const std::vector<std::string>& keys, std::uint64_t since, const std::set<std::string>& confirmed,
                std::vector<std::optional<std::string>>& values, std::vector<bool>& answered) {
        std::lock_guard guard(lock);
        if (generation != since) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (answered[i]) {
                continue;
            }
            const auto found = entries.find(keys[i]);
            if (found == entries.end()) {
                continue;
            }
            if (now - found->second.read > cacheLifetime) {
                entries.erase(found);
                continue;
            }
            if (confirmed.count(found->second.collection)) {
                values[i] = found->second.value.text();
                answered[i] = true;
            }
        }
    }

    void dropAll() {
        std::lock_guard guard(lock);
        entries.clear();
        ++generation;
    }

    void drop(std::string_view key) {
        std::lock_guard guard(lock);
        if (const auto found = entries.find(key); found != entries.end()) {
            entries.erase(found);
        }
        ++generation;
    }

    void hear(GDBusConnection* bus, GDBusMessage* message, const Heard& heard) {
        std::lock_guard guard(lock);
        entries.clear();
        ++generation;
        if (bus != live) {
            return;
        }
        if (heard.ownerChanged) {
            owner = heard.newOwner;
            ++ownerChanges;
            forgetDaemonLocked();
            return;
        }
        // A signal sent to this process alone, or by anyone but the daemon,
        // says nothing about what the daemon announces to everyone.
        const char* sender = g_dbus_message_get_sender(message);
        if (owner.empty() || !sender || owner != sender || g_dbus_message_get_destination(message)) {
            return;
        }
        heardItems = heardItems || heard.item;
        heardCollectionProperties = heardCollectionProperties || heard.collectionProperties;
    }

    static GDBusMessage* onMessage(GDBusConnection* bus, GDBusMessage* message, gboolean incoming,
                                   gpointer data) {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL) {
            const Heard heard = classify(message);
            if (heard.concerns) {
                if (const auto cache = static_cast<std::weak_ptr<Cache>*>(data)->lock()) {
                    cache->hear(bus, message, heard);
                }
            }
        }
        return message;
    }

    // Emitted on the connection's main context, so it may come late or, in a
    // process without a main loop, never: every answer also checks the flag.
    static void onClosed(GDBusConnection*, gboolean, GError*, gpointer data) {
        if (const auto cache = static_cast<std::weak_ptr<Cache>*>(data)->lock()) {
            std::lock_guard guard(cache->lock);
            cache->forgetDaemonLocked();
        }
    }

    static void forget(gpointer data) { delete static_cast<std::weak_ptr<Cache>*>(data); }
    static void forgetClosure(gpointer data, GClosure*) { forget(data); }

    // True when the keyring's signals reach this cache over the service's
    // connection; without that nothing may be kept.
    static bool watch(const std::shared_ptr<Cache>& self, SecretService* service) {
        GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
        std::lock_guard guard(self->watchLock);
        if (self->watched == bus && !g_dbus_connection_is_closed(bus)) {
            return true;
        }
        self->unwatch();
        self->dropAll();
        const guint filter =
            g_dbus_connection_add_filter(bus, &Cache::onMessage, new std::weak_ptr<Cache>(self), &Cache::forget);
        for (const char* rule : matchRules) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "AddMatch",
                                                          g_variant_new("(s)", rule), nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
            if (!reply) {
                g_clear_error(&error);
                g_dbus_connection_remove_filter(bus, filter);
                return false;
            }
            g_variant_unref(reply);
        }
        self->watched = static_cast<GDBusConnection*>(g_object_ref(bus));
        self->filter = filter;
        self->closedHandler =
            g_signal_connect_data(bus, "closed", G_CALLBACK(&Cache::onClosed), new std::weak_ptr<Cache>(self),
                                  &Cache::forgetClosure, GConnectFlags{});
        std::uint64_t changes = 0;
        {
            // Whatever changed before the rules were in place is not known here.
            std::lock_guard state(self->lock);
            self->live = bus;
            self->owner.clear();
            self->forgetDaemonLocked();
            changes = self->ownerChanges;
        }
        // Asked after the rules are in place, so no change of owner falls
        // between; one that the filter saw while this travelled wins.
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", busName),
                                        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
            const gchar* name = nullptr;
            g_variant_get(reply, "(&s)", &name);
            std::lock_guard state(self->lock);
            if (self->ownerChanges == changes && name) {
                self->owner = name;
            }
            g_variant_unref(reply);
        }
        return true;
    }

    // Called with watchLock held. The bus forgets the rules with the connection;
    // on a live one they are asked away without waiting for the answer.
    void unwatch() {
        if (!watched) {
            return;
        }
        {
            std::lock_guard state(lock);
            live = nullptr;
            owner.clear();
            forgetDaemonLocked();
        }
        g_signal_handler_disconnect(watched, closedHandler);
        g_dbus_connection_remove_filter(watched, filter);
        if (!g_dbus_connection_is_closed(watched)) {
            for (const char* rule : matchRules) {
                g_dbus_connection_call(watched, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "RemoveMatch", g_variant_new("(s)", rule),
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            }
        }
        g_object_unref(watched);
        watched = nullptr;
        filter = 0;
        closedHandler = 0;
    }
};

KeychainVault::KeychainVault(std::string service)
    : service_(std::move(service)), cache_(std::make_shared<Cache>()) {}

KeychainVault::~KeychainVault() {
    std::lock_guard guard(cache_->watchLock);
    cache_->unwatch();
}

std::string KeychainVault::defaultService() {
    return std::string(LirmPaths::keychainService());
}

std::optional<std::string> KeychainVault::read(std::string_view key) const {
    return readMany({std::string(key)}).front();
}

std::vector<std::optional<std::string>> KeychainVault::readMany(const std::vector<std::string>& keys) const {
    requireText(service_, "service name");
    for (const std::string& key : keys) {
        requireText(key, "key");
    }
    if (keys.empty()) {
        return {};
    }
    return reconnectingOnce([&] { return readManyOnce(keys); }, [&] { cache_->dropAll(); });
}

std::vector<std::optional<std::string>> KeychainVault::readManyOnce(const std::vector<std::string>& keys) const {
    const ServicePtr service = connect();
    const bool keeping = Cache::watch(cache_, service.get());
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get()));
    std::vector<std::optional<std::string>> values(keys.size());
    std::vector<bool> answered(keys.size(), false);

    if (keeping && cache_->takeProbe()) {
        probeSignals(service.get(), service_);
    }

    // Kept values first, copied out when no invalidation came in between: on
    // the signals' word where the daemon is known to announce its changes,
    // else with their collections confirmed by a round trip each. A collection
    // that is not unlocked (or not there) drops everything kept, which is then
    // read afresh and reported as the keyring answers.
    if (keeping) {
        std::set<std::string> collections;
        // The generation before the question: a loss of the signals' word
        // always moves it, so an answer on that word is refused below.
        const std::uint64_t since = cache_->keptCollections(&keys, collections);
        if (!collections.empty()) {
            if (cache_->signalled() || allUnlockedNow(bus, collections)) {
                cache_->answer(keys, since, collections, values, answered);
            } else {
                cache_->dropAll();
            }
        }
    }

    std::uint64_t generation = 0;
    {
        std::lock_guard guard(cache_->lock);
        generation = cache_->generation;
    }
    // One search per key (attributes cannot be or-ed), then every unlocked
    // item's secret in one call. A key with only locked items takes the slow
    // road, which offers them for unlocking and reports what the keyring says.
    std::vector<std::size_t> slow;
    std::vector<std::pair<std::size_t, std::string>> found;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (answered[i]) {
            continue;
        }
        const AttributesPtr attributes = attributesFor(service_, keys[i]);
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        GError* error = nullptr;
        if (!secret_service_search_for_dbus_paths_sync(service.get(), schema(), attributes.get(), nullptr,
                                                       &unlocked, &locked, &error)) {
            g_strfreev(unlocked);
            g_strfreev(locked);
            fail(error);
        }
        if (unlocked && unlocked[0]) {
            found.emplace_back(i, unlocked[0]);
        } else if (locked && locked[0]) {
            slow.push_back(i);
        } else {
            answered[i] = true; // nothing under this key
        }
        g_strfreev(unlocked);
        g_strfreev(locked);
    }

    if (!found.empty()) {
        std::vector<const gchar*> paths;
        for (const auto& entry : found) {
            paths.push_back(entry.second.c_str());
        }
        paths.push_back(nullptr);
        GError* error = nullptr;
        const AttributesPtr secrets(
            secret_service_get_secrets_for_dbus_paths_sync(service.get(), paths.data(), nullptr, &error));
        if (!secrets) {
            fail(error, error ? std::string_view{} : "the keyring did not hand out the secrets");
        }
        std::lock_guard guard(cache_->lock);
        const bool unchanged = keeping && cache_->generation == generation;
        for (const auto& [i, path] : found) {
            auto* value = static_cast<SecretValue*>(g_hash_table_lookup(secrets.get(), path.c_str()));
            if (!value) {
                slow.push_back(i); // locked or deleted since the search
                continue;
            }
            values[i] = decodeText(value);
            answered[i] = true;
            if (!unchanged) {
                continue;
            }
            if (cache_->entries.size() >= cacheCapacity) {
                cache_->entries.clear();
            }
            if (std::optional<LockedCopy> copy = LockedCopy::of(*values[i])) {
                if (const auto kept = cache_->entries.find(keys[i]); kept != cache_->entries.end()) {
                    cache_->entries.erase(kept);
                }
                cache_->entries.emplace(
                    keys[i], Cache::Entry{std::move(*copy), collectionOf(path), std::chrono::steady_clock::now()});
            }
        }
    }

    for (const std::size_t i : slow) {
        values[i] = readOnce(keys[i]);
    }
    return values;
}

bool KeychainVault::keepsAny() const {
    return !cache_->empty();
}

std::optional<std::shared_ptr<const VaultConfirmation>> KeychainVault::confirmKeptAtOnce() const {
    return cache_->confirmFromSignals();
}

std::shared_ptr<const VaultConfirmation> KeychainVault::confirmKept() const {
    if (std::optional<std::shared_ptr<const VaultConfirmation>> atOnce = cache_->confirmFromSignals()) {
        return std::move(*atOnce);
    }
    try {
        // Nothing is kept without a connection and a session, so these are the
        // ones already made and cost no call.
        const ServicePtr service = connect();
        if (!Cache::watch(cache_, service.get())) {
            cache_->dropAll();
            return nullptr;
        }
        GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get()));
        // The generation is taken before the round trips, not after their
        // answers: an invalidation that comes in while they travel is one of the
        // very signals they are there to bring in, and this way it spoils the
        // confirmation instead of being taken in as its starting point.
        std::set<std::string> collections;
        const std::uint64_t since = cache_->keptCollections(nullptr, collections);
        if (collections.empty()) {
            return nullptr;
        }
        if (!allUnlockedNow(bus, collections)) {
            cache_->dropAll();
            return nullptr;
        }
        return std::make_shared<KeptConfirmation>(cache_->identity, since, std::move(collections), bus);
    } catch (const ServiceGone&) {
    } catch (const VaultError&) {
    }
    // The next read connects afresh and reports what the keyring says.
    cache_->dropAll();
    return nullptr;
}

std::optional<std::vector<std::optional<std::string>>>
KeychainVault::readKept(const std::vector<std::string>& keys, const VaultConfirmation* confirmation) const {
    const auto* confirmed = dynamic_cast<const KeptConfirmation*>(confirmation);
    if (!confirmed || confirmed->vault != cache_->identity || g_dbus_connection_is_closed(confirmed->bus)) {
        return std::nullopt;
    }
    // A key readMany would refuse is not answered either (nothing is ever kept
    // under it), so the read the caller falls back to reports it.
    if (!isAttributeText(service_)) {
        return std::nullopt;
    }
    for (const std::string& key : keys) {
        if (!isAttributeText(key)) {
            return std::nullopt;
        }
    }
    std::vector<std::optional<std::string>> values(keys.size());
    std::vector<bool> answered(keys.size(), false);
    cache_->answer(keys, confirmed->generation, confirmed->collections, values, answered);
    for (const bool one : answered) {
        if (!one) {
            wipe(values);
            return std::nullopt;
        }
    }
    return values;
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
    // Dropped however the write ends: a failed one may have changed the item.
    struct Forget {
        Cache& cache;
        std::string_view key;
        ~Forget() { cache.drop(key); }
    } forget{*cache_, key};
    reconnectingOnce([&] { writeOnce(key, value); }, [&] { cache_->dropAll(); });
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
    struct Forget {
        Cache& cache;
        std::string_view key;
        ~Forget() { cache.drop(key); }
    } forget{*cache_, key};
    reconnectingOnce([&] { removeOnce(key); }, [&] { cache_->dropAll(); });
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
