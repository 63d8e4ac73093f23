// The user text of every kind of error: the application's own words pass unchanged,
// key failures read as one sentence, the core's word-less errors as another, the rest
// lower-cased.
#include "Tarveldrive/Model/Onboarding/ReadableError.h"

#include "AccountBootstrap/AccountError.h"
#include "CloudAccess/AuthError.h"
#include "CloudAccess/DriveError.h"
#include "CloudAccess/EngineError.h"
#include "CloudStack/ShareLinks.h"
#include "Encryption/CryptoError.h"
#include "Platform/Database/Database.h"
#include "Store/StoreError.h"
#include "Tarveldrive/Model/MCP/MCPInstaller.h"
#include "Tarveldrive/Model/Ports/MountControl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace tarvel::testing {
namespace {

using app::readable;

template <class E>
std::exception_ptr raised(E e) {
    return std::make_exception_ptr(std::move(e));
}

TEST(Readable, RuleTable) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string text;
    } cases[] = {
        {"own text keeps its case", raised(app::ReadableError("Couldn't Add \"Ä.txt\"")), "Couldn't Add \"Ä.txt\""},
        {"an empty own text is still the text", raised(app::ReadableError("")), ""},
        {"core error with words", raised(AuthError(AuthError::Kind::accessDenied)),
         AuthError(AuthError::Kind::accessDenied).errorDescription()},
        {"account error with words", raised(AccountError(AccountError::Kind::badPassphrase)),
         AccountError(AccountError::Kind::badPassphrase).errorDescription()},
        {"mount error", raised(app::MountError("Mount Point Busy")), "Mount Point Busy"},
        {"agent set-up error keeps its path's case",
         raised(app::MCPInstaller::InstallError(app::MCPInstaller::InstallError::Kind::notInstalled,
                                                "/home/Ann/.cursor/mcp.json")),
         "/home/Ann/.cursor doesn't exist; open Claude or Cursor once, then try again."},
        {"crypto: unwrap", raised(CryptoError(CryptoError::Kind::unwrapFailed)), app::kKeyUnreadableText},
        {"crypto: segment", raised(CryptoError::segmentAuthFailed(7)), app::kKeyUnreadableText},
        {"crypto: phrase", raised(CryptoError(CryptoError::Kind::badPhrase)), app::kKeyUnreadableText},
        {"engine", raised(EngineError(EngineError::Kind::locked)), app::kSomethingWentWrongText},
        {"store", raised(StoreError::notFound("u1")), app::kSomethingWentWrongText},
        {"database", raised(db::DatabaseError(5, "Database Locked")), app::kSomethingWentWrongText},
        {"library text lower-cased", raised(std::runtime_error("Connection Refused ÄÖÜ ΣΑΣ")),
         "connection refused äöü σας"},
        {"system error: the cause, not the call",
         raised(std::filesystem::filesystem_error("Cannot Open", "/home/x/a.txt",
                                                  std::make_error_code(std::errc::permission_denied))),
         "permission denied."},
        {"cloud error with words", raised(DriveError(DriveError::Kind::quotaExceeded)), "your cloud storage is full."},
        {"share stopped half-way",
         raised(ShareError({"f1"}, std::make_exception_ptr(std::runtime_error("HTTP 500")))),
         app::kSomethingWentWrongText},
        {"share stopped without a cause", raised(ShareError({"f1"}, nullptr)), app::kSomethingWentWrongText},
        {"not an exception at all", raised(42), app::kSomethingWentWrongText},
    };
    for (auto& c : cases) {
        EXPECT_EQ(readable(c.error), c.text) << c.name;
    }
}

TEST(Readable, SentencesEndWithAFullStopForCallersThatAppendThem) {
    EXPECT_EQ("couldn't unlock: " + readable(raised(CryptoError(CryptoError::Kind::badHeader))),
              "couldn't unlock: your encryption key in the cloud couldn't be read. please try again.");
    EXPECT_EQ(readable(raised(EngineError(EngineError::Kind::busy))), "something went wrong. please try again.");
}

}  // namespace
}  // namespace tarvel::testing
