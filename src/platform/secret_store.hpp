#pragma once
// One password item of the desktop's Secret Service (libsecret), found by its two
// attributes "service" and "account". Every call blocks on D-Bus.
#include <memory>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace tevu::platform {

class SecretItem {
public:
    // Connects to the Secret Service; the error is the library's text when no
    // session bus can be had.
    static Result<SecretItem> open(std::string service, std::string account);

    // Nothing when there is no such item; an error when the store cannot be read
    // (locked, refused, no service) or the secret is not UTF-8 text.
    Result<std::optional<std::string>> read() const;
    // Creates the item or replaces its secret.
    Status write(const std::string& secret, const std::string& label) const;
    // Removing an item that does not exist is no error.
    Status remove() const;

private:
    struct Service;
    SecretItem(std::shared_ptr<Service> service, std::string name, std::string account);
    std::shared_ptr<Service> service_;
    std::string service_name_;
    std::string account_;
};

}  // namespace tevu::platform
