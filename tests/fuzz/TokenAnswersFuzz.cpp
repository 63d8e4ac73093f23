// Token endpoint answers, sent over a real request by a local server to the one form
// POST every token request goes through: any body and status give tokens (only for
// a 200) or one of the documented errors, DriveError or AuthError.
#include "CloudAccess/AuthError.h"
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
    static constexpr int statuses[] = {200, 400, 401, 403, 429, 500, 503};
    const int status = statuses[in.take<uint8_t>() % 7];
    tokenAnswer(status, in.rest());
    return 0;
}
