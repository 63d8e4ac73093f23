#include "CloudAccess/Keychain.h"

#include "Platform/BundleInfo.h"
#include "Platform/FileOps.h"
#include "Platform/GioTypes.h"
#include "Platform/Locations.h"
#include "Platform/UnicodeText.h"

#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>

namespace tarvel {

namespace fs = std::filesystem;

namespace {

constexpr char kSiteDomain[] = "tarveldrive.com";

const SecretSchema kSchema = {
    "com.tarveldrive.Secret",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

const char* statusText(int32_t status) {
    switch (status) {
        case Keychain::statusItemNotFound: return "The item could not be found in the keyring";
        case Keychain::statusMissingEntitlement: return "No Secret Service is available";
        case Keychain::statusInteractionNotAllowed: return "The keyring is locked";
        case Keychain::statusAuthFailed: return "The keyring refused access";
        case Keychain::statusNotAvailable: return "The keyring did not answer";
        case Keychain::statusBadParameter: return "One or more parameters were not valid";
        case Keychain::statusInternal: return "The keyring failed";
        default: return nullptr;
    }
}

std::string describe(int32_t status, const std::string& keyringMessage) {
    // Without a Secret Service there is nothing to reinstall: say what is missing and
    // the two ways out.
    if (status == Keychain::statusMissingEntitlement) {
        const std::string detail = keyringMessage.empty() ? "" : " (" + lowercased(keyringMessage) + ")";
        return "no secret service is reachable to store the sign-in" + detail +
               ". start one on the session bus (a desktop session has one; elsewhere run gnome-keyring-daemon "
               "under dbus-run-session), or keep sign-ins in files: set \"TDAllowFileSecrets\" to true in the "
               "configuration file that TARVELDRIVE_CONFIG names.";
    }
    std::string detail;
    if (const char* text = statusText(status)) {
        detail = text;
        if (!keyringMessage.empty()) detail += ": " + keyringMessage;
    } else if (!keyringMessage.empty()) {
        detail = keyringMessage;
    } else {
        detail = "error " + std::to_string(status);
    }
    return "your computer's keyring refused to store the sign-in (" + lowercased(detail) +
           "). reinstall tarvel drive from " + kSiteDomain + ".";
}

int32_t statusOf(const GError* error) {
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
            case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
            case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            case G_DBUS_ERROR_SPAWN_NO_MEMORY: return Keychain::statusMissingEntitlement;
            case G_DBUS_ERROR_ACCESS_DENIED:
            case G_DBUS_ERROR_AUTH_FAILED: return Keychain::statusAuthFailed;
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT: return Keychain::statusNotAvailable;
            default: return Keychain::statusInternal;
        }
    }
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return Keychain::statusInteractionNotAllowed;
    if (error->domain == G_IO_ERROR) {
        if (error->code == G_IO_ERROR_CLOSED) return Keychain::statusMissingEntitlement;
        if (error->code == G_IO_ERROR_TIMED_OUT) return Keychain::statusNotAvailable;
    }
    return Keychain::statusInternal;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
};

// A keyring answer other than success (or not found).
struct Refusal {
    int32_t status;
    std::string message;
};

Refusal refusalOf(const GError* error, int32_t status) { return {status, error->message ? error->message : ""}; }

// The keyring's own types, registered once before any of them is used: two first
// uses at once can deadlock inside GLib as GioTypes.h says (a collection's class
// names the service's type, for one).
void ensureSecretTypes() {
    ensureGioTypes();
    static std::once_flag once;
    std::call_once(once, [] {
        g_type_ensure(SECRET_TYPE_SERVICE);
        g_type_ensure(SECRET_TYPE_COLLECTION);
        g_type_ensure(SECRET_TYPE_ITEM);
    });
}

// The process's connection to the Secret Service; none with the refusal when there is
// no session bus to reach it through.
class Connection {
public:
    Connection() {
        ensureSecretTypes();
        ErrorHolder e;
        service_ = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e.error);
        if (!service_) {
            refusal_ = e.error ? refusalOf(e.error, Keychain::statusMissingEntitlement)
                               : Refusal{Keychain::statusMissingEntitlement, ""};
            return;
        }
        // The bus connection is shared by the process; by default its loss would end
        // the whole process, and a file system must outlive a desktop session's bus.
        g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service_)), FALSE);
    }
    ~Connection() {
        if (service_) g_object_unref(service_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    SecretService* service() const { return service_; }
    const std::optional<Refusal>& refusal() const { return refusal_; }

private:
    SecretService* service_ = nullptr;
    std::optional<Refusal> refusal_;
};

class Attributes {
public:
    Attributes(const std::string& service, const std::string& name, const std::optional<std::string>& group) {
        table_ = secret_attributes_build(&kSchema, "service", service.c_str(), "account", name.c_str(),
                                         "accessGroup", group ? group->c_str() : "", nullptr);
        if (!table_) throw Keychain::Failure(Keychain::statusBadParameter);
    }
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* table() const { return table_; }

private:
    GHashTable* table_ = nullptr;
};

void requireText(const std::string& s) {
    // D-Bus carries attributes as UTF-8 text only.
    if (s.find('\0') != std::string::npos || !g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr))
        throw Keychain::Failure(Keychain::statusBadParameter, "not utf-8 text");
}

// The file gate, read once per process: only a JSON true opens it.
bool fileSecretsAllowed() {
    static const bool allowed = [] {
        std::optional<nlohmann::json> v = BundleInfo::value("TDAllowFileSecrets");
        return v && v->is_boolean() && v->get<bool>();
    }();
    return allowed;
}

// A folder or file name that stays inside its parent.
bool isPlainFileName(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

// The folder the configuration keeps every secret in, read afresh on every call;
// none when "TDSecretsFolder" is missing or empty. A relative path is refused rather
// than ignored: ignoring it would send the secrets to the keyring instead.
std::optional<fs::path> configuredFolder() {
    std::optional<std::string> folder = BundleInfo::text("TDSecretsFolder");
    if (!folder || folder->empty()) return std::nullopt;
    fs::path path(*folder);
    if (!path.is_absolute())
        throw Keychain::Failure(Keychain::statusBadParameter, "TDSecretsFolder is not an absolute path");
    return path;
}

fs::path fallbackFile(const fs::path& secretsDir, const std::string& service, const std::string& name) {
    if (!isPlainFileName(service) || !isPlainFileName(name))
        throw Keychain::Failure(Keychain::statusBadParameter, "the name cannot be a file name");
    // Never a file relative to wherever the process happens to run.
    if (!secretsDir.is_absolute()) throw Keychain::Failure(Keychain::statusBadParameter, "no folder for secret files");
    return secretsDir / service / name;
}

[[noreturn]] void throwFileError(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::optional<std::string> readFallback(const fs::path& secretsDir, const std::string& service,
                                        const std::string& name) {
    fs::path file = fallbackFile(secretsDir, service, name);
    errno = 0;
    if (std::optional<std::string> bytes = FileOps::readAll(file)) return bytes;
    if (errno == ENOENT) return std::nullopt;
    throwFileError("cannot read secret", file, errno ? errno : EIO);
}

void writeFallback(const fs::path& secretsDir, const std::string& service, const std::string& name,
                   const std::string& bytes) {
    fs::path file = fallbackFile(secretsDir, service, name);
    createPrivateDirectories(file.parent_path());
    errno = 0;
    if (!FileOps::atomicWrite(file, bytes, /*sync=*/true)) throwFileError("cannot write secret", file, errno ? errno : EIO);
    // The new file is created 0600; this keeps it so whatever the umask took away.
    if (::chmod(file.c_str(), 0600) != 0) throwFileError("cannot protect secret", file, errno);
}

void removeFallback(const fs::path& secretsDir, const std::string& service, const std::string& name) {
    fs::path file = fallbackFile(secretsDir, service, name);
    // Only "no such file" means the secret is gone; any other failure leaves it there.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) throwFileError("cannot remove secret", file, errno);
}

// Asks the keyring through `call`, which answers true, or false with `error` set when
// the keyring refused. Gives the folder whose files answer instead: the configured
// one (the keyring is then never asked), or `fallback` when no Secret Service
// answered and the file gate is open. None when the keyring answered; every other
// refusal is thrown.
using KeyringCall = std::function<bool(SecretService*, GHashTable*, GError**)>;
std::optional<fs::path> askKeyring(const std::string& service, const std::string& name,
                                   const std::optional<std::string>& group, const fs::path& fallback,
                                   const KeyringCall& call) {
    requireText(service);
    requireText(name);
    if (std::optional<fs::path> folder = configuredFolder()) return folder;
    Connection connection;
    std::optional<Refusal> refusal = connection.refusal();
    if (!refusal) {
        Attributes attributes(service, name, group);
        ErrorHolder e;
        if (call(connection.service(), attributes.table(), &e.error)) return std::nullopt;
        refusal = e.error ? refusalOf(e.error, statusOf(e.error)) : Refusal{Keychain::statusInternal, ""};
    }
    if (refusal->status == Keychain::statusMissingEntitlement && fileSecretsAllowed()) return fallback;
    throw Keychain::Failure(refusal->status, refusal->message);
}

}  // namespace

Keychain::Failure::Failure(int32_t status, const std::string& keyringMessage)
    : std::runtime_error(describe(status, keyringMessage)), status_(status) {}

Keychain::Keychain(std::string service, std::optional<std::string> accessGroup, fs::path secretsDir)
    : service_(std::move(service)), accessGroup_(std::move(accessGroup)), secretsDir_(std::move(secretsDir)) {
    if (accessGroup_ && accessGroup_->empty()) accessGroup_.reset();
}

std::optional<std::string> Keychain::get(const std::string& name) const {
    std::optional<std::string> bytes;
    auto files = askKeyring(service_, name, accessGroup_, secretsDir_, [&](SecretService* keyring, GHashTable* query,
                                                                           GError** error) {
        SecretValue* value = secret_service_lookup_sync(keyring, &kSchema, query, nullptr, error);
        if (value) {
            gsize length = 0;
            const gchar* data = secret_value_get(value, &length);
            bytes = std::string(data ? data : "", data ? length : 0);
            secret_value_unref(value);
        }
        return *error == nullptr;  // no value and no error: no such item
    });
    return files ? readFallback(*files, service_, name) : bytes;
}

void Keychain::set(const std::string& bytes, const std::string& name) const {
    auto files = askKeyring(service_, name, accessGroup_, secretsDir_, [&](SecretService* keyring, GHashTable* query,
                                                                           GError** error) {
        SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
        std::string label = "Tarvel Drive: " + service_ + " " + name;
        // Replaces an item with the same attributes, so one item per name remains.
        gboolean stored = secret_service_store_sync(keyring, &kSchema, query, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                    value, nullptr, error);
        secret_value_unref(value);
        return stored != FALSE;
    });
    if (files) writeFallback(*files, service_, name, bytes);
}

void Keychain::remove(const std::string& name) const {
    auto files = askKeyring(service_, name, accessGroup_, secretsDir_, [&](SecretService* keyring, GHashTable* query,
                                                                           GError** error) {
        // False without an error means nothing matched: already gone.
        secret_service_clear_sync(keyring, &kSchema, query, nullptr, error);
        return *error == nullptr;
    });
    if (files) removeFallback(*files, service_, name);
}

}  // namespace tarvel
