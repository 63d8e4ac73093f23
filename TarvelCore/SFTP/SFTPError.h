// The SFTP layer's own errors: the refusals of connecting (host key, login, key,
// algorithms) and of the folder check, each with the words the user sees
// (`errorDescription()`, also `what()`). An immutable value; safe to pass between
// threads.
#pragma once

#include <exception>
#include <string>

namespace tarvel {

class SFTPError : public std::exception {
public:
    enum class Kind { unknownHostKey, hostKeyChanged, noAccess, notAFolder, badKey, authFailed, unsupportedServer };

    // unknownHostKey and hostKeyChanged carry the presented host key (OpenSSH
    // public-key text); noAccess and notAFolder the folder as typed; the rest nothing.
    SFTPError(Kind kind, std::string text = {});

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

    // The case's name ("authFailed"): the only part of this error that goes to logs.
    const char* caseName() const;
    std::string errorDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const SFTPError& a, const SFTPError& b) { return a.kind_ == b.kind_ && a.text_ == b.text_; }

private:
    Kind kind_;
    std::string text_;
    std::string description_;
};

}  // namespace tarvel
