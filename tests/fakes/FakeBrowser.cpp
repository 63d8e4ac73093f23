#include "fakes/FakeBrowser.h"

#include "CloudAccess/OAuth.h"
#include "Platform/Url.h"

#include <httplib.h>

namespace tarvel::testing {

PlainAnswer plainGet(const std::string& url) {
    auto parsed = Url::parse(url);
    if (!parsed || parsed->scheme != "http" || !parsed->port) return {};
    httplib::Client client(parsed->host, *parsed->port);
    client.set_follow_location(false);
    std::string target = parsed->path.empty() ? "/" : parsed->path;
    if (parsed->query) target += "?" + *parsed->query;
    auto res = client.Get(target.c_str());
    if (!res) return {};
    return PlainAnswer{res->status, res->get_header_value("Location"), res->body};
}

bool FakeBrowser::open(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
    }
    PlainAnswer page = plainGet(url);
    if (page.status != 302) return false;
    auto next = Url::parse(page.location);
    if (!next) return false;
    if (next->host == "127.0.0.1") {
        PlainAnswer loopback = plainGet(page.location);
        std::lock_guard lock(mutex_);
        lastPage_ = std::to_string(loopback.status) + " " + loopback.body;
        return true;
    }
    // The product site's page sends the browser on to the application's scheme.
    OAuth::handleCallback("tarveldrive://auth?" + next->query.value_or(""));
    return true;
}

std::vector<std::string> FakeBrowser::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

std::string FakeBrowser::lastPage() const {
    std::lock_guard lock(mutex_);
    return lastPage_;
}

}  // namespace tarvel::testing
