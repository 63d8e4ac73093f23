// The error of every sign-in and token step, with the words the user sees
// (`errorDescription()`, also `what()`). An immutable value; safe to pass between
// threads.
#pragma once

#include <exception>
#include <string>

namespace tarvel {

class AuthError : public std::exception {
public:
    enum class Kind { badResponse, signedOut, cancelled, stateMismatch, accessDenied, missingScope };

    // Any case but badResponse. REQUIRES: kind != Kind::badResponse.
    explicit AuthError(Kind kind);
    static AuthError badResponse(std::string text);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }  // badResponse only

    std::string errorDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const AuthError& a, const AuthError& b) { return a.kind_ == b.kind_ && a.text_ == b.text_; }

private:
    AuthError(Kind kind, std::string text);

    Kind kind_;
    std::string text_;
    std::string description_;
};

}  // namespace tarvel
