// The error of connecting an account and of its key operations, with the words the
// user sees (lower case, as every message of the application).
//
// `keyBundleMissing` and `alreadyConnected` come from discovery, the others from the
// encryption state and the key operations. `recoveryPhraseUnconfirmed` carries the
// new recovery words of a change whose outcome the cloud did not confirm, so the
// caller can still show them: the drive then opens with either the old words or
// these. what() equals errorDescription() and never holds the words.
// Two values are equal when they have the same kind and the same associated values.
// A plain value; safe to copy between threads.
#pragma once

#include "Encryption/SecureBytes.h"

#include <exception>
#include <string>

namespace tarvel {

class AccountError : public std::exception {
public:
    enum class Kind {
        keyBundleMissing,
        alreadyConnected,
        notBootstrapped,
        noMasterKey,
        badPassphrase,
        badRecoveryPhrase,
        alreadyEncrypted,
        recoveryPhraseUnconfirmed,
    };

    // The address the missing-key message asks the user to write to.
    static constexpr const char* supportEmail = "support@tarveldrive.com";

    // A kind without associated values.
    // REQUIRES: kind is none of keyBundleMissing, alreadyConnected,
    // recoveryPhraseUnconfirmed (throws std::invalid_argument otherwise).
    explicit AccountError(Kind kind);
    // The drive's key file is gone while the account row says it is encrypted.
    static AccountError keyBundleMissing(bool keyOnThisMac, bool sftp);
    // Another connected cloud holds the account; `email` may be empty.
    static AccountError alreadyConnected(std::string email);
    static AccountError recoveryPhraseUnconfirmed(SecureBytes phrase);

    Kind kind() const { return kind_; }
    bool keyOnThisMac() const { return keyOnThisMac_; }  // keyBundleMissing only
    bool sftp() const { return sftp_; }                  // keyBundleMissing only
    const std::string& email() const { return email_; }  // alreadyConnected only
    const SecureBytes& phrase() const { return phrase_; }  // recoveryPhraseUnconfirmed only

    std::string errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const AccountError& a, const AccountError& b) {
        return a.kind_ == b.kind_ && a.keyOnThisMac_ == b.keyOnThisMac_ && a.sftp_ == b.sftp_ &&
               a.email_ == b.email_ && a.phrase_ == b.phrase_;
    }

private:
    AccountError(Kind kind, bool keyOnThisMac, bool sftp, std::string email, SecureBytes phrase);
    std::string describe() const;

    Kind kind_;
    bool keyOnThisMac_ = false;
    bool sftp_ = false;
    std::string email_;
    SecureBytes phrase_;
    std::string description_;
};

}  // namespace tarvel
