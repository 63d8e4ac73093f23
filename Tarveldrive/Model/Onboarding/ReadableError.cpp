#include "Tarveldrive/Model/Onboarding/ReadableError.h"

#include "AccountBootstrap/AccountError.h"
#include "CloudAccess/AuthError.h"
#include "CloudAccess/DriveError.h"
#include "CloudAccess/EngineError.h"
#include "CloudStack/ShareLinks.h"
#include "Encryption/CryptoError.h"
#include "Platform/Database/Database.h"
#include "Platform/HttpSession.h"
#include "Platform/UnicodeText.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SFTPTransport.h"
#include "SFTP/SFTPWire.h"
#include "Store/StoreError.h"
#include "Tarveldrive/Model/MCP/MCPInstaller.h"
#include "Tarveldrive/Model/Ports/MountControl.h"

namespace tarvel::app {

std::string readable(const std::exception& error) {
    // Errors that carry the user's words.
    if (auto* e = dynamic_cast<const ReadableError*>(&error)) return e->errorDescription();
    if (auto* e = dynamic_cast<const AuthError*>(&error)) return e->errorDescription();
    if (auto* e = dynamic_cast<const DriveError*>(&error)) return e->errorDescription();
    if (auto* e = dynamic_cast<const SFTPError*>(&error)) return e->errorDescription();
    if (auto* e = dynamic_cast<const AccountError*>(&error)) return e->errorDescription();
    if (auto* e = dynamic_cast<const MountError*>(&error)) return e->what();
    if (auto* e = dynamic_cast<const MCPInstaller::InstallError*>(&error)) return e->what();

    if (dynamic_cast<const CryptoError*>(&error)) return kKeyUnreadableText;

    // The core's errors without words of their own: their what() is a developer text.
    if (dynamic_cast<const EngineError*>(&error) || dynamic_cast<const StoreError*>(&error) ||
        dynamic_cast<const db::DatabaseError*>(&error) || dynamic_cast<const TransportError*>(&error) ||
        dynamic_cast<const ShareError*>(&error) || dynamic_cast<const SFTPStatusError*>(&error) ||
        dynamic_cast<const SFTPWire::Malformed*>(&error) || dynamic_cast<const SFTPChannelError*>(&error))
        return kSomethingWentWrongText;

    try {
        // Its what() names the call and the path; the code's message is the cause.
        if (auto* e = dynamic_cast<const std::system_error*>(&error)) return readable(e->code());
        return lowercased(error.what());
    } catch (...) {
        return kSomethingWentWrongText;
    }
}

std::string readable(const std::error_code& error) {
    try {
        return lowercased(error.message()) + ".";
    } catch (...) {
        return kSomethingWentWrongText;
    }
}

std::string readable(const std::exception_ptr& error) {
    if (!error) return kSomethingWentWrongText;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return readable(e);
    } catch (...) {
        return kSomethingWentWrongText;
    }
}

}  // namespace tarvel::app
