#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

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

}  // namespace

SecretItem::SecretItem(std::shared_ptr<Service> service, std::string name, std::string account)
    : service_(std::move(service)), service_name_(std::move(name)), account_(std::move(account)) {}

Result<SecretItem> SecretItem::open(std::string service, std::string account) {
    gerror_ptr error;
    gobject_ptr<SecretService> connection(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (!connection) return fail(error.message("no Secret Service"));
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
    if (!stored || error) return fail(error.message("the Secret Service did not store the item"));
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
