#include "SFTP/SFTPError.h"

namespace tarvel {

SFTPError::SFTPError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
    description_ = errorDescription();
}

const char* SFTPError::caseName() const {
    switch (kind_) {
        case Kind::unknownHostKey: return "unknownHostKey";
        case Kind::hostKeyChanged: return "hostKeyChanged";
        case Kind::noAccess: return "noAccess";
        case Kind::notAFolder: return "notAFolder";
        case Kind::badKey: return "badKey";
        case Kind::authFailed: return "authFailed";
        case Kind::unsupportedServer: return "unsupportedServer";
    }
    return "unknown";
}

std::string SFTPError::errorDescription() const {
    switch (kind_) {
        case Kind::unknownHostKey: return "the server's identity needs your ok.";
        case Kind::hostKeyChanged:
            return "the server's identity changed since you connected. if you didn't reinstall it, someone may be "
                   "in between. reconnect to trust the new one.";
        case Kind::noAccess:
            return "you can't open " + (text_.empty() ? std::string("your home folder") : text_) +
                   " on that server. pick a folder your user can read and write.";
        case Kind::notAFolder: return text_ + " isn't a folder on that server.";
        case Kind::badKey:
            return "that key isn't one tarvel drive can use: pick an ed25519 private key (made with ssh-keygen -t "
                   "ed25519) and check its passphrase, or sign in with your password.";
        case Kind::authFailed:
            return "the server didn't accept that user name and password or key. if it only takes ssh keys, sign "
                   "in with one.";
        case Kind::unsupportedServer:
            return "tarvel drive and this server share no encryption settings. its ssh settings need aes-gcm or "
                   "aes128-ctr, and a matching mac and key exchange.";
    }
    return {};
}

}  // namespace tarvel
