/*
 * Plays a sign-in through with blocking HTTP calls, so open() returns only when the chain of
 * redirects has ended or broken. Each answer's Location supplies the next address: the start page
 * leads to the authorization page, and that one leads either to a loopback page or to a query
 * handed to OAuth::handleCallback. The mutex covers the recorded addresses and the last page but
 * is released during the requests, so the accessors can be called while a sign-in is waiting.
 */
#include "fakes/FakeBrowser.h"

#include "CloudAccess/OAuth.h"
#include "Platform/Url.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace tarvel::testing {

PlainAnswer plainGet(const std::string& url) {
    auto parsed = Url::parse(url);
    // Every failure yields the default answer with status 0, which fails open()'s test for 302.
    if (!parsed || parsed->scheme != "http" || !parsed->port) return {};
    httplib::Client client(parsed->host, *parsed->port);
    client.set_follow_location(false);
    std::string target = parsed->path.empty() ? "/" : parsed->path;
    if (parsed->query) target += "?" + *parsed->query;
    auto res = client.Get(target.c_str());
    if (!res) return {};
    return PlainAnswer{res->status, res->get_header_value("Location"), res->body};
}

PlainAnswer rawGet(const std::string& url) {
    auto parsed = Url::parse(url);
    if (!parsed || parsed->scheme != "http" || parsed->host != "127.0.0.1" || !parsed->port) return {};
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(*parsed->port));
    std::string text;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string target = parsed->path.empty() ? "/" : parsed->path;
        if (parsed->query) target += "?" + *parsed->query;
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char buffer[4096];
            // The request asks for "Connection: close", so the end of the stream marks the end of
            // the answer and no length has to be parsed.
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, size_t(n));
        }
    }
    ::close(fd);
    PlainAnswer answer;
    if (!text.starts_with("HTTP/1.1 ") || text.size() < 12) return answer;
    // The code sits at offset 9, right after "HTTP/1.1 ": "HTTP/1.1 302 Found" gives 302.
    answer.status = std::atoi(text.substr(9, 3).c_str());
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return answer;
    answer.body = text.substr(end + 4);
    // Hops from one line end to the next, starting behind the status line. It stops at the line
    // end that opens the blank line, so the body is not searched for a Location.
    for (size_t at = text.find("\r\n"); at < end;) {
        const size_t next = text.find("\r\n", at + 2);
        const std::string line = text.substr(at + 2, next - at - 2);
        if (line.rfind("Location: ", 0) == 0) answer.location = line.substr(10);
        at = next;
    }
    return answer;
}

bool FakeBrowser::open(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
    }
    std::string authorization = url;
    // Any other address is taken to be the authorization page itself.
    if (auto start = Url::parse(url); start && start->host == "127.0.0.1" && start->path.starts_with("/start/")) {
        PlainAnswer first = rawGet(url);
        if (first.status != 302) return false;
        authorization = first.location;
    }
    {
        std::lock_guard lock(mutex_);
        authorizations_.push_back(authorization);
    }
    PlainAnswer page = plainGet(authorization);
    if (page.status != 302) return false;
    auto next = Url::parse(page.location);
    if (!next) return false;
    // The loopback page's status does not change the result: a 400 there still returns true and
    // shows up in lastPage_.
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

std::vector<std::string> FakeBrowser::authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
}

std::string FakeBrowser::lastPage() const {
    std::lock_guard lock(mutex_);
    return lastPage_;
}

}  // namespace tarvel::testing
