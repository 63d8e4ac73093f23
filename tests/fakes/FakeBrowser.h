// Plays the user's browser in sign-in tests: opens the address it is handed (the
// sign-in's one-time loopback address, which redirects to the authorization URL), then
// the authorization URL on the fake OAuth server, follows its redirect to the loopback listener (Google), or, for a
// redirect to the product site (Dropbox), does what that page does: hands the answer
// to a "tarveldrive:" URL through OAuth::handleCallback. Use open() as the sign-in's
// OpenURL. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tarvel::testing {

class FakeBrowser {
public:
    // Follows the sign-in; true when the authorization page answered with a redirect.
    bool open(const std::string& url);

    // The addresses it was handed, and the authorization pages they led to.
    std::vector<std::string> opened() const;
    std::vector<std::string> authorizations() const;
    // The answer of the last loopback page (status line and body).
    std::string lastPage() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::string> authorizations_;
    std::string lastPage_;
};

// An HTTP GET without following redirects: status, Location header and body.
struct PlainAnswer {
    int status = 0;
    std::string location;
    std::string body;
};
PlainAnswer plainGet(const std::string& url);
// The same over a plain socket to 127.0.0.1, the Location header as sent (the HTTP
// library decodes it, a browser does not).
PlainAnswer rawGet(const std::string& url);

}  // namespace tarvel::testing
