#include "Platform/Log.h"
#include "Platform/LogRedaction.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

// What an error's reason keeps and what it loses.
TEST(LogRedactionTest, ReasonsStayReadableAndSecretsGo) {
    struct Case {
        const char* what;
        std::string reason;
        std::string shown;
    } cases[] = {
        {"a database error", "database disk image is malformed (SQLITE_CORRUPT)",
         "database disk image is malformed (SQLITE_CORRUPT)"},
        {"a cloud's error answer keeps its code and reason",
         R"({"error": {"code": 400, "message": "Invalid Value", "errors": [{"reason": "invalid"}]}})",
         R"({"error": {"code": 400, "message": "Invalid Value", "errors": [{"reason": "invalid"}]}})"},
        {"a server's refusal", "Permission denied (publickey,password).", "Permission denied (publickey,password)."},
        {"a bearer token", "401 for Authorization: Bearer ya29.a0AfH6SM", "401 for Authorization: <private> <private>"},
        {"a bearer token alone", "sent Bearer ya29.a0AfH6SM again", "sent Bearer <private> again"},
        {"a basic credential", "header basic dXNlcjpwYXNz", "header basic <private>"},
        {"tokens in a form", "grant_type=refresh_token&refresh_token=1//0gabc&client_secret=GOCSPX-x",
         "grant_type=refresh_token&refresh_token=<private>&client_secret=<private>"},
        {"tokens in JSON", R"({"access_token": "ya29.abc", "expires_in": 3599, "id_token":"eyJ"})",
         R"({"access_token": "<private>", "expires_in": 3599, "id_token":"<private>"})"},
        {"an authorization code in a URL", "http://127.0.0.1:5000/cb?code=4/0Adeu5B&state=xyz",
         "http://127.0.0.1:5000/cb?code=<private>&state=xyz"},
        {"a password given with a colon", "login failed, password: hunter2", "login failed, password: <private>"},
        {"a key named at the end of a longer name", "x-api-key=AIzaSyD12 refused", "x-api-key=<private> refused"},
        {"a URL's user information", "cannot reach sftp://alice:s3cret@example.org/home",
         "cannot reach sftp://<private>@example.org/home"},
        {"a URL without user information", "GET https://www.googleapis.com/drive/v3/files",
         "GET https://www.googleapis.com/drive/v3/files"},
        {"a word that only contains a name", "monkey business, keyboard: ok", "monkey business, keyboard: ok"},
        {"a second line cannot be forged", "bad\nfs: mounted\r", "bad fs: mounted "},
    };
    for (const auto& c : cases) EXPECT_EQ(LogRedaction::scrubbed(c.reason), c.shown) << c.what;
}

TEST(LogRedactionTest, ALongReasonIsCutAtACharacterBoundary) {
    // A body echoed back in an answer must not bring a file's contents along.
    std::string body(LogRedaction::kReasonLimit - 1, 'a');
    body += "\xc3\xa9";  // é across the limit
    body += std::string(10000, 'b');
    const std::string shown = LogRedaction::scrubbed(body);
    EXPECT_EQ(shown, std::string(LogRedaction::kReasonLimit - 1, 'a') + "\u2026");
    EXPECT_EQ(LogRedaction::scrubbed(std::string(LogRedaction::kReasonLimit, 'c')),
              std::string(LogRedaction::kReasonLimit, 'c'));
}

TEST(LogRedactionTest, AReasonIsShownWhereOtherArgumentsStayPrivate) {
    EXPECT_EQ(Logger::render("fs: store of {} does not open: {} ({})", pub(std::string("google")),
                             why("unable to open database file"), std::string("/home/me/secret name")),
              "fs: store of google does not open: unable to open database file (<private>)");
    EXPECT_EQ(Logger::render("token refresh: {}", why("refresh_token=abc (invalid_grant)")),
              "token refresh: refresh_token=<private> (invalid_grant)");
}

}  // namespace
}  // namespace tarvel
