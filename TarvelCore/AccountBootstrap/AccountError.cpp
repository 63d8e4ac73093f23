/*
 * Builds the account error together with the words shown to the user. Each way of making one ends
 * in the private constructor, which composes the text once and keeps it, so what() only hands out
 * a pointer. Kinds that carry values have their own factory functions, and the public constructor
 * turns those kinds away.
 */
#include "AccountBootstrap/AccountError.h"

#include <stdexcept>

namespace tarvel {

// The private constructor has finished by the time this check runs; the throw then discards the
// completed object.
AccountError::AccountError(Kind kind) : AccountError(kind, false, false, {}, {}) {
    if (kind == Kind::keyBundleMissing || kind == Kind::alreadyConnected || kind == Kind::recoveryPhraseUnconfirmed)
        throw std::invalid_argument("this account error needs its associated values");
}

AccountError::AccountError(Kind kind, bool keyOnThisMac, bool sftp, std::string email, SecureBytes phrase)
    : kind_(kind), keyOnThisMac_(keyOnThisMac), sftp_(sftp), email_(std::move(email)), phrase_(std::move(phrase)) {
    // This runs after the initializers, because describe() reads the kind, both flags and the
    // e-mail. Composing the text here lets what() stay noexcept.
    description_ = describe();
}

AccountError AccountError::keyBundleMissing(bool keyOnThisMac, bool sftp) {
    return AccountError(Kind::keyBundleMissing, keyOnThisMac, sftp, {}, {});
}

// An empty e-mail is allowed and turns into "that account" in the message.
AccountError AccountError::alreadyConnected(std::string email) {
    return AccountError(Kind::alreadyConnected, false, false, std::move(email), {});
}

// The words move into the error, which then owns them; describe() does not read them.
AccountError AccountError::recoveryPhraseUnconfirmed(SecureBytes phrase) {
    return AccountError(Kind::recoveryPhraseUnconfirmed, false, false, {}, std::move(phrase));
}

std::string AccountError::describe() const {
    switch (kind_) {
        // Two flags choose among four texts, and the order of the tests matters: SFTP with the key
        // here, SFTP without it, another cloud with the key here, another cloud without it. For
        // example, sftp false and keyOnThisMac true skips the first two and takes the third.
        case Kind::keyBundleMissing:
            if (sftp_ && keyOnThisMac_)
                return "your tarvel drive key is missing from this server, so its encrypted files can't be opened "
                       "elsewhere and new ones wouldn't be encrypted. your key is still on this computer, so don't sign out "
                       "(that would remove it): put \"Tarvel Drive Key\" back in the folder and reconnect.";
            if (sftp_)
                return "your tarvel drive key is missing from this server, so its encrypted files can't be opened and "
                       "new ones wouldn't be encrypted. put \"Tarvel Drive Key\" back in the folder (from a backup, or "
                       "from a computer that has it), then reconnect.";
            // The text has to start as a std::string, because supportEmail is a pointer and two
            // character pointers cannot be added.
            if (keyOnThisMac_)
                return std::string(
                           "your tarvel drive key (.td-meta) is missing from your tarvel drive folder, so its encrypted "
                           "files can't be opened elsewhere and new ones wouldn't be encrypted. your key is still on "
                           "this computer, so don't sign out (that would remove it): restore .td-meta from the trash on the "
                           "website (dropbox: deleted files), then reconnect. if it's gone for good, email us (") +
                       supportEmail +
                       ") before signing out: the key on this computer is what still opens those files.";
            return "your tarvel drive key (.td-meta) is missing from your tarvel drive folder, so its encrypted files "
                   "can't be opened and new ones wouldn't be encrypted. restore .td-meta from the trash on the website "
                   "(dropbox: deleted files), then reconnect. or start over: sign out and sign in again to set up a "
                   "new key (files encrypted with the old one stay unreadable).";
        case Kind::alreadyConnected:
            // Both branches must have a common type, hence the explicit std::string around the
            // fallback.
            return (email_.empty() ? std::string("that account") : email_) +
                   " is already connected. sign in with a different account.";
        case Kind::notBootstrapped: return "this drive isn't set up on this computer yet. connect it again.";
        case Kind::noMasterKey: return "this computer doesn't have your encryption key yet. unlock it first.";
        case Kind::badPassphrase: return "that passphrase doesn't match.";
        case Kind::badRecoveryPhrase: return "those words don't match this drive's recovery key.";
        case Kind::alreadyEncrypted:
            return "this drive already has an encryption key. unlock it with your passphrase instead.";
        case Kind::recoveryPhraseUnconfirmed:
            return "your cloud didn't confirm that your new recovery words were saved. write these new words down and "
                   "keep your old ones too: until you make new words again, one of the two opens this drive.";
    }
    // The switch names each kind and has no default, so a compiler can warn when a new kind lacks
    // its text. Only a value outside the enumeration gets here.
    return {};
}

}  // namespace tarvel
