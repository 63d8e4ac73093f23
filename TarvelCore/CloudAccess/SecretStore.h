// Named secrets (sign-in tokens, SFTP logins, master keys): read, write, delete.
// Values are bytes. Implementations are safe to use from any thread.
#pragma once

#include <optional>
#include <string>

namespace tarvel {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The secret's bytes; none when there is no such secret.
    virtual std::optional<std::string> get(const std::string& name) const = 0;
    // Creates or replaces the secret.
    virtual void set(const std::string& bytes, const std::string& name) const = 0;
    // Removes the secret; a missing secret is success.
    virtual void remove(const std::string& name) const = 0;
};

}  // namespace tarvel
