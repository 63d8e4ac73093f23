// The sign-in and picker redirects that reach the loopback listener from any local
// program: request lines (PickRedirect, LoopbackListener::getTarget), the OAuth
// callback URL and its items, URLs as a server's Location gives them. Parsers must
// answer or refuse; a picked id must never be empty.
#include "CloudAccess/AuthError.h"
#include "CloudAccess/LoopbackListener.h"
#include "CloudAccess/OAuth.h"
#include "CloudAccess/PickRedirect.h"
#include "FuzzInput.h"
#include "Platform/Url.h"

using namespace tarvel;
using tarvel::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::string state(in.takeLine());
    const std::string_view line = in.rest();

    if (auto result = PickRedirect::parse(line, state)) {
        for (const std::string& id : result->ids) FUZZ_CHECK(!id.empty());
        FUZZ_CHECK(!(result->cancelled && !result->ids.empty()));
    }
    if (auto target = LoopbackListener::getTarget(line)) {
        FUZZ_CHECK(!target->empty() && target->find(' ') == std::string::npos);
        const auto items = OAuth::callbackItems("http://127.0.0.1:8080" + *target);
        try {
            FUZZ_CHECK(!OAuth::authCode(items).empty());
        } catch (const AuthError&) {
        }
    }
    const std::string url(line);
    OAuth::callbackItems(url);
    if (auto parsed = Url::parse(url)) {
        parsed->lastPathComponent();
        if (parsed->query) parseQuery(*parsed->query);
    }
    if (auto decoded = percentDecode(line)) FUZZ_CHECK(percentDecode(percentEncode(*decoded)) == decoded);
    return 0;
}
