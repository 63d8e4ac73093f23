/*
 * Converts a login between its three forms: the struct, the display name and the JSON text kept as
 * the session's token. email() and parts() write and read the display name, while encoded() and
 * decoded() write and read the JSON. signedIn() packs the encoded text into a session record and
 * stored() reads it back, turning every failure into no login. Separately, unlocked() has libssh
 * import a private key and export it again without a passphrase.
 */
#include "SFTP/SFTPLogin.h"

#include "CloudAccess/AuthError.h"
#include "SFTP/SFTPError.h"
#include "Platform/JsonInput.h"

#include <libssh/libssh.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstring>

namespace tarvel {

namespace {

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the origin of "since".
constexpr double kReferenceEpoch = 978307200.0;

// A whole decimal number with an optional sign, as the login's port is written.
std::optional<int64_t> decimal(std::string_view text) {
    bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    // from_chars accepts a leading minus but no plus, so the plus is stripped by hand and a second
    // sign after it is refused: "+22" gives 22, while "+-5" and "++5" give none.
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters and values beyond 64 bits count as no number, so "22x" is refused rather
    // than read as 22. The range of real ports is not checked here.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A missing key and an explicit null both read as none. A value of the wrong type makes get()
// throw a JSON exception, which decoded() turns into signedOut.
template <typename T>
std::optional<T> optionalField(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

}  // namespace

std::string SFTPLogin::email() const {
    std::string text = user + "@";
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != 22) text += ":" + std::to_string(port);
    return text;
}

std::optional<SFTPLogin::Parts> SFTPLogin::parts(std::string_view displayName) {
    // The last "@" splits the name, so a user name may contain one: "a@b@host" gives user "a@b"
    // and host "host".
    size_t at = displayName.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    Parts parts;
    parts.user = std::string(displayName.substr(0, at));
    std::string_view rest = displayName.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']', 1);
        // Without a closing bracket the text falls through to the plain host rules below. With
        // one, "[2001:db8::5]:2200" gives the bare address and port 2200, and an unreadable port
        // becomes 22.
        if (close != std::string_view::npos) {
            parts.host = std::string(rest.substr(1, close - 1));
            std::string_view after = rest.substr(close + 1);
            parts.port = 22;
            if (!after.empty() && after.front() == ':') parts.port = decimal(after.substr(1)).value_or(22);
            return parts;
        }
    }
    size_t colon = rest.rfind(':');
    if (colon != std::string_view::npos) {
        // The colon splits off a port only when a number follows: "host:2222" gives port 2222,
        // while "host:abc" stays whole as the host with port 22.
        if (auto port = decimal(rest.substr(colon + 1))) {
            parts.host = std::string(rest.substr(0, colon));
            parts.port = *port;
            return parts;
        }
    }
    parts.host = std::string(rest);
    parts.port = 22;
    return parts;
}

std::string SFTPLogin::encoded() const {
    try {
        nlohmann::json object = {{"host", host}, {"port", port},       {"user", user},
                                 {"folder", folder}, {"hostKey", hostKey}};
        if (password) object["password"] = *password;
        if (privateKey) object["privateKey"] = *privateKey;
        if (passphrase) object["passphrase"] = *passphrase;
        if (since) {
            auto seconds = std::chrono::duration<double>(since->time_since_epoch()).count();
            // Stored as seconds since 2001, so 2001-01-02 00:00 UTC is written as 86400. decoded()
            // adds the same constant back.
            object["since"] = seconds - kReferenceEpoch;
        }
        // Keys come out sorted (the object is an ordered map); the stored form also
        // writes "/" as "\/", which only ever appears inside strings.
        std::string text = object.dump();
        std::string out;
        out.reserve(text.size() + 8);
        for (char c : text) {
            if (c == '/') out += '\\';
            out += c;
        }
        return out;
    } catch (const nlohmann::json::exception&) {
        // dump() throws on text that is not valid UTF-8, and the caller sees that as an empty
        // string.
        return {};
    }
}

SFTPLogin SFTPLogin::decoded(std::string_view json) {
    try {
        auto object = JsonInput::parse(json);
        if (!object.is_object()) throw AuthError(AuthError::Kind::signedOut);
        const auto& port = object.at("port");
        // get<int64_t>() alone would also convert a fraction such as 22.5, so any number not
        // written as an integer is refused first.
        if (!port.is_number_integer()) throw AuthError(AuthError::Kind::signedOut);
        SFTPLogin login;
        login.host = object.at("host").get<std::string>();
        login.port = port.get<int64_t>();
        login.user = object.at("user").get<std::string>();
        login.folder = object.at("folder").get<std::string>();
        login.hostKey = object.at("hostKey").get<std::string>();
        login.password = optionalField<std::string>(object, "password");
        login.privateKey = optionalField<std::string>(object, "privateKey");
        login.passphrase = optionalField<std::string>(object, "passphrase");
        if (auto since = object.find("since"); since != object.end() && !since->is_null()) {
            if (!since->is_number()) throw AuthError(AuthError::Kind::signedOut);
            double seconds = since->get<double>() + kReferenceEpoch;
            // Dates far outside what a clock can hold make the login unreadable rather
            // than overflow.
            if (!(seconds > -1e11 && seconds < 1e11)) throw AuthError(AuthError::Kind::signedOut);
            login.since = SystemTime(std::chrono::duration_cast<SystemTime::duration>(
                std::chrono::duration<double>(seconds)));
        }
        return login;
    } catch (const nlohmann::json::exception&) {
        throw AuthError(AuthError::Kind::signedOut);
    }
}

std::optional<SFTPLogin> SFTPLogin::stored(AuthSession& session) {
    try {
        if (!session.isSignedIn()) return std::nullopt;
        return decoded(session.accessToken(false));
    } catch (...) {
        return std::nullopt;
    }
}

SignedIn SFTPLogin::signedIn() const {
    std::string text = encoded();
    return SignedIn{email(), text, text, SignedIn::farFuture()};
}

std::string SFTPLogin::unlocked(const std::string& privateKey, const std::string& passphrase) {
    ssh_key key = nullptr;
    // libssh takes a null passphrase to mean none, so an empty one is passed as null.
    if (ssh_pki_import_privkey_base64(privateKey.c_str(), passphrase.empty() ? nullptr : passphrase.c_str(), nullptr,
                                      nullptr, &key) != SSH_OK || !key)
        throw SFTPError(SFTPError::Kind::badKey);
    char* exported = nullptr;
    // The null passphrase here makes the exported text unencrypted.
    int rc = ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &exported);
    ssh_key_free(key);
    if (rc != SSH_OK || !exported) throw SFTPError(SFTPError::Kind::badKey);
    std::string text(exported);
    // Wipes libssh's copy of the decrypted key before its memory is freed; a plain memset there
    // could be optimised away. The returned string still holds the key, and the caller owns it.
    explicit_bzero(exported, std::strlen(exported));
    ssh_string_free_char(exported);
    return text;
}

}  // namespace tarvel
