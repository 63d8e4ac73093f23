#include "CloudAccess/AuthError.h"

namespace tarvel {

AuthError::AuthError(Kind kind) : AuthError(kind, std::string()) {}

AuthError::AuthError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
    description_ = errorDescription();
}

AuthError AuthError::badResponse(std::string text) { return AuthError(Kind::badResponse, std::move(text)); }

std::string AuthError::errorDescription() const {
    switch (kind_) {
        case Kind::badResponse: return "the sign-in didn't finish (" + text_ + "). please try again.";
        case Kind::signedOut: return "you were signed out. reconnect to keep syncing.";
        case Kind::cancelled: return "sign-in closed. try again, or open in browser.";
        case Kind::stateMismatch: return "that sign-in belonged to an older attempt. please try again.";
        case Kind::accessDenied: return "you didn't allow access. try again and allow access to your tarvel drive folder.";
        case Kind::missingScope: return "please tick the box that lets tarvel drive see its own files, then try again.";
    }
    return {};
}

}  // namespace tarvel
