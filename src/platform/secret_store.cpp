#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

namespace tevu::platform {

struct SecretItem::Service {
    SecretService* handle = nullptr;
    ~Service() {
        if (handle) g_object_unref(handle);
    }
};

namespace {

// No schema: the item carries exactly the two attributes, so an item another tool
// stored for the same service and account is the same item, and is replaced.
constexpr const SecretSchema* kNoSchema = nullptr;

struct Attributes {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    Attributes(const std::string& service, const std::string& account) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Takes the error's message and frees it.
Error take(GError* error, const char* otherwise) {
    std::string message = error && error->message ? error->message : otherwise;
    if (error) g_error_free(error);
    return fail(std::move(message));
}

}  // namespace

SecretItem::SecretItem(std::shared_ptr<Service> service, std::string name, std::string account)
    : service_(std::move(service)), service_name_(std::move(name)), account_(std::move(account)) {}

Result<SecretItem> SecretItem::open(std::string service, std::string account) {
    GError* error = nullptr;
    SecretService* handle = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!handle) return take(error, "no Secret Service");
    if (error) g_error_free(error);
    auto shared = std::make_shared<Service>();
    shared->handle = handle;
    return SecretItem(std::move(shared), std::move(service), std::move(account));
}

Result<std::optional<std::string>> SecretItem::read() const {
    Attributes attributes(service_name_, account_);
    GError* error = nullptr;
    SecretValue* value = secret_service_lookup_sync(service_->handle, kNoSchema, attributes.table, nullptr, &error);
    if (error) {
        if (value) secret_value_unref(value);
        return take(error, "");
    }
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    Result<std::optional<std::string>> result = std::optional<std::string>();
    if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
        result = std::optional<std::string>(std::string(bytes, length));
    else
        result = fail("the stored secret is not UTF-8 text");
    secret_value_unref(value);
    return result;
}

Status SecretItem::write(const std::string& secret, const std::string& label) const {
    Attributes attributes(service_name_, account_);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    gboolean stored = secret_service_store_sync(service_->handle, kNoSchema, attributes.table, SECRET_COLLECTION_DEFAULT,
                                                label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!stored || error) return take(error, "the Secret Service did not store the item");
    return ok();
}

Status SecretItem::remove() const {
    Attributes attributes(service_name_, account_);
    GError* error = nullptr;
    secret_service_clear_sync(service_->handle, kNoSchema, attributes.table, nullptr, &error);
    if (error) return take(error, "");
    return ok();
}

}  // namespace tevu::platform
