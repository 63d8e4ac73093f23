// What a cloud or a sign-in server answers besides records: error bodies (Google's
// and Dropbox's, which decide retries and the error shown) and id tokens (whose
// "email" claim names the account). Any body gives a verdict and any token an
// address or none; nothing throws.
#include "CloudAccess/Backoff.h"
#include "CloudAccess/OAuthTokens.h"
#include "FuzzInput.h"

using namespace tarvel;
using tarvel::fuzz::FuzzInput;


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
    return 0;
}
