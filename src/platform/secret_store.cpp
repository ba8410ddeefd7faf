#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/handle.hpp"

namespace tevu::platform {

struct SecretItem::Service {
    gobject_ptr<SecretService> connection;
};

namespace {

// No schema: the item carries exactly the two attributes, so an item another tool
// stored for the same service and account is the same item, and is replaced.
constexpr const SecretSchema* kNoSchema = nullptr;

using AttributeTable = handle<GHashTable, g_hash_table_unref>;
using SecretBytes = handle<SecretValue, secret_value_unref>;

// The table borrows both strings.
AttributeTable attributes_of(const std::string& service, const std::string& account) {
    AttributeTable table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
}

constexpr const char* kSecretService = "org.freedesktop.secrets";
// KDE's wallet offers the Secret Service once it runs, but the bus can start it only
// under its own name.
constexpr const char* kWallets[] = {"org.kde.kwalletd6", "org.kde.kwalletd5"};
// As long as the bus itself waits for a service it starts.
constexpr auto kWalletStart = std::chrono::seconds(25);

bool name_has_owner(GDBusConnection* bus, const char* name) {
    variant_ptr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}

std::vector<std::string> activatable_names(GDBusConnection* bus) {
    variant_ptr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    std::vector<std::string> names;
    if (!reply) return names;
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
    g_variant_iter_free(iter);
    return names;
}

// What went wrong, in words a user can act on; the library's own text where there are none.
std::string reason(const gerror_ptr& error, const char* fallback) {
    if (error.matches(G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        error.matches(G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return "no keyring service is running";
    // The keyring it would go into does not exist: nobody created it when asked to.
    if (error.matches(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
        error.matches(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))
        return "no keyring was set up to keep it";
    if (error.matches(SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return "the keyring is locked";
    return error.message(fallback);
}

// When no Secret Service runs and none can be started under its own name, but a wallet
// that offers one can: start the wallet and wait for the Secret Service to answer, rather
// than conclude there is none. Once per process: a wallet that never offers it costs one
// wait, not one per use.
void start_a_wallet_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        gobject_ptr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!bus || name_has_owner(bus.get(), kSecretService)) return;
        auto names = activatable_names(bus.get());
        auto can_start = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
        if (can_start(kSecretService)) return;  // the library starts it and waits
        auto wallet = std::find_if(std::begin(kWallets), std::end(kWallets), can_start);
        if (wallet == std::end(kWallets)) return;
        // The bus answers once the wallet holds its own name; the Secret Service may come later.
        g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "StartServiceByName", g_variant_new("(su)", *wallet, 0u), G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        auto deadline = std::chrono::steady_clock::now() + kWalletStart;
        while (!name_has_owner(bus.get(), kSecretService) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
}

}  // namespace

SecretItem::SecretItem(std::shared_ptr<Service> service, std::string name, std::string account)
    : service_(std::move(service)), service_name_(std::move(name)), account_(std::move(account)) {}

Result<SecretItem> SecretItem::open(std::string service, std::string account) {
    start_a_wallet_once();
    gerror_ptr error;
    gobject_ptr<SecretService> connection(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (!connection) return fail(reason(error, "no keyring service is running"));
    auto shared = std::make_shared<Service>();
    shared->connection = std::move(connection);
    return SecretItem(std::move(shared), std::move(service), std::move(account));
}

Result<std::optional<std::string>> SecretItem::read() const {
    AttributeTable attributes = attributes_of(service_name_, account_);
    gerror_ptr error;
    SecretBytes value(
        secret_service_lookup_sync(service_->connection.get(), kNoSchema, attributes.get(), nullptr, error.out()));
    if (error) return fail(error.message(""));
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
        return fail("the stored secret is not UTF-8 text");
    return std::optional<std::string>(std::string(bytes, length));
}

Status SecretItem::write(const std::string& secret, const std::string& label) const {
    AttributeTable attributes = attributes_of(service_name_, account_);
    SecretBytes value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    gerror_ptr error;
    gboolean stored =
        secret_service_store_sync(service_->connection.get(), kNoSchema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value.get(), nullptr, error.out());
    if (!stored || error) return fail(reason(error, "the keyring did not store it"));
    return ok();
}

Status SecretItem::remove() const {
    AttributeTable attributes = attributes_of(service_name_, account_);
    gerror_ptr error;
    secret_service_clear_sync(service_->connection.get(), kNoSchema, attributes.get(), nullptr, error.out());
    if (error) return fail(error.message(""));
    return ok();
}

}  // namespace tevu::platform
