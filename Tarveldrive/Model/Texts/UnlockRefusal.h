// What the unlock screens say when the typed words do not open the drive's key: the
// same two sentences wherever an unlock is asked for. Pure; any thread.
#pragma once

#include "AccountBootstrap/AccountError.h"

#include <exception>
#include <optional>
#include <string>

namespace tarvel::app {

// The sentence for a refused passphrase or recovery phrase; none for any other error.
inline std::optional<std::string> unlockRefusalText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const AccountError& e) {
        if (e.kind() == AccountError::Kind::badRecoveryPhrase)
            return "those words don't match this drive's recovery key";
        if (e.kind() == AccountError::Kind::badPassphrase) return "that passphrase doesn't match";
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace tarvel::app
