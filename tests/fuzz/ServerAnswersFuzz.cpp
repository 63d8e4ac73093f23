// What a cloud or a sign-in server answers besides records: error bodies (Google's
// and Dropbox's, which decide retries and the error shown), id tokens (whose "email"
// claim names the account), and token endpoint answers, sent over a real request by a
// local server. Any body gives a verdict and any token an address or none; a token
// answer gives tokens or one of the documented errors.
#include "CloudAccess/AuthError.h"
#include "CloudAccess/Backoff.h"
#include "CloudAccess/DriveError.h"
#include "CloudAccess/OAuthTokens.h"
#include "FuzzInput.h"
#include "fakes/FakeServer.h"

#include <mutex>

using namespace tarvel;
using tarvel::fuzz::FuzzInput;

namespace {

// A token endpoint that answers with the current input.
struct TokenEndpoint {
    std::mutex mutex;
    int status = 200;
    std::string body;
    testing::FakeServer server;
    TokenEndpoint() {
        server.on("POST", "/token", [this](const testing::FakeServer::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            res.status = status;
            res.set_content(body, "application/json");
        });
        server.start();
    }
};

void tokenAnswer(int status, std::string_view body) {
    static TokenEndpoint endpoint;
    {
        std::lock_guard lock(endpoint.mutex);
        endpoint.status = status;
        endpoint.body = std::string(body);
    }
    try {
        const OAuth::TokenResponse tokens =
            OAuth::post({{"grant_type", "refresh_token"}}, endpoint.server.baseURL() + "/token", HttpSession::shared());
        FUZZ_CHECK(status == 200);
        (void)tokens;
    } catch (const DriveError&) {
    } catch (const AuthError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const int64_t status = in.take<uint16_t>() % 600;
    const std::string_view body = in.rest();
    const Backoff::Verdict google = Backoff::googleVerdict(status, body);
    const Backoff::Verdict dropbox = Backoff::dropboxVerdict(status, body);
    for (const Backoff::Verdict& v : {google, dropbox}) {
        const bool needsError = v.kind == Backoff::Verdict::Kind::retry || v.kind == Backoff::Verdict::Kind::fail;
        FUZZ_CHECK(needsError == v.error.has_value());
        if (v.error) (void)v.error->errorDescription();
    }
    if (status >= 200 && status < 300) FUZZ_CHECK(google.kind == Backoff::Verdict::Kind::ok);
    OAuth::emailFromIDToken(std::string(body));
    static constexpr int statuses[] = {200, 400, 401, 403, 429, 500, 503};
    tokenAnswer(statuses[status % 7], body);
    return 0;
}
