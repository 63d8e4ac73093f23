// The secret store over the user's keyring: the Secret Service on the session bus,
// through libsecret. Every process of the user (the application and the file system)
// reads what any of them writes.
//
// Each secret is one item of the schema "com.tarveldrive.Secret" with the attributes
// "service", "account" (the secret's name) and "accessGroup" (the access group, or
// "" when there is none, so that groups never see or delete each other's items). The
// value is stored as binary ("application/octet-stream"): any bytes round-trip.
//
// When no Secret Service answers (no session bus, or the service cannot be reached or
// started) the keyring answers "missing entitlement" (-34018). Only for that answer,
// and only when the build opens the gate "TDAllowFileSecrets" (a JSON true in
// BundleInfo, read once per process), the operation uses plain files instead:
// <secrets folder>/<service>/<name>, folders 0700, files 0600, each file replaced
// whole (written to a new 0600 file, synced, renamed). The caller names the secrets
// folder (the installation's is Paths::secretsDir()). Nothing remembers an earlier
// fallback and nothing moves secrets between the keyring and the files.
//
// A configuration that names a folder ("TDSecretsFolder": an absolute path; read on
// every call) keeps every secret in files there instead, in the same layout and
// modes, and never asks the keyring: a program with throw-away sign-ins (the run
// command's demo cloud) works without a Secret Service and leaves nothing in it.
//
// Keyring answers and their status codes (Keychain::Failure::status):
//   -25300 item not found       not an error: get gives none, remove succeeds
//   -34018 missing entitlement  no session bus (any error while connecting to it), or
//                               D-Bus cannot reach or start the service
//                               (G_DBUS_ERROR_SERVICE_UNKNOWN, NAME_HAS_NO_OWNER,
//                               NO_SERVER, DISCONNECTED, SPAWN_*; G_IO_ERROR_CLOSED)
//   -25308 interaction not allowed  the keyring stays locked (SECRET_ERROR_IS_LOCKED)
//   -25293 auth failed          the bus or service denied access
//                               (G_DBUS_ERROR_ACCESS_DENIED, AUTH_FAILED)
//   -25291 not available        the service did not answer in time (G_DBUS_ERROR_NO_REPLY,
//                               TIMEOUT, TIMED_OUT; G_IO_ERROR_TIMED_OUT)
//   -50    bad parameter        a service or name that is not UTF-8, or that cannot
//                               be a file name in the fallback (empty, ".", "..", "/");
//                               a secrets folder (the caller's fallback or the
//                               configured one) that is not absolute
//   -26276 internal error       anything else (protocol errors, a missing collection)
//
// Thread-safety: an immutable value; any thread may use any copy at once. Each
// operation is one or two calls to the keyring, with no lock of its own.
#pragma once

#include "CloudAccess/SecretStore.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvel {

class Keychain final : public SecretStore {
public:
    static constexpr int32_t statusItemNotFound = -25300;
    static constexpr int32_t statusMissingEntitlement = -34018;
    static constexpr int32_t statusInteractionNotAllowed = -25308;
    static constexpr int32_t statusAuthFailed = -25293;
    static constexpr int32_t statusNotAvailable = -25291;
    static constexpr int32_t statusBadParameter = -50;
    static constexpr int32_t statusInternal = -26276;

    // A keyring refusal. what() is the user message:
    // "your computer's keyring refused to store the sign-in (<detail>). reinstall
    // tarvel drive from tarveldrive.com." where detail, in lower case, is the
    // keyring's text for the status (followed by ": " and the keyring's own message
    // when there is one), or "error <status>" for a status without a text. When no
    // Secret Service is reachable (statusMissingEntitlement) it says so instead, with
    // the keyring's message in parentheses when there is one, and names the ways
    // out: start one, or open the file gate in the configuration.
    class Failure : public std::runtime_error {
    public:
        explicit Failure(int32_t status, const std::string& keyringMessage = "");
        int32_t status() const { return status_; }

    private:
        int32_t status_;
    };

    // An empty access group counts as none. `secretsDir` is the folder of the file
    // fallback; it must be absolute.
    Keychain(std::string service, std::optional<std::string> accessGroup, std::filesystem::path secretsDir);

    const std::string& service() const { return service_; }
    const std::optional<std::string>& accessGroup() const { return accessGroup_; }

    // The secret's bytes; none when there is no such secret. Throws Failure, or
    // std::filesystem::filesystem_error when a fallback file cannot be read.
    std::optional<std::string> get(const std::string& name) const override;
    // Creates or replaces the secret. Throws Failure, or
    // std::filesystem::filesystem_error when the fallback cannot write.
    void set(const std::string& bytes, const std::string& name) const override;
    // Removes the secret; a missing secret is success. Throws Failure, or
    // std::filesystem::filesystem_error when a fallback file exists but cannot go.
    void remove(const std::string& name) const override;

private:
    std::string service_;
    std::optional<std::string> accessGroup_;
    std::filesystem::path secretsDir_;
};

}  // namespace tarvel
