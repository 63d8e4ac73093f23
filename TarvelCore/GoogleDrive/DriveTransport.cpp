/*
 * Builds Drive requests and runs them through HTTPRetry with the account's token function and the
 * Google verdict. A caller first uses form() to get a complete request, then run(), which either
 * sends it on the session or hands it to the caller's own send function for streaming. The members
 * are set once in the constructor and not changed here.
 */
#include "GoogleDrive/DriveTransport.h"

#include "CloudAccess/Backoff.h"
#include "CloudAccess/DriveError.h"
#include "Platform/Url.h"

#include <stdexcept>

namespace tarvel {

// The session and clock are borrowed, so both must outlive this object.
DriveTransport::DriveTransport(Options options)
    : session_(options.session ? options.session : &HttpSession::shared()),
      token_(std::move(options.token)),
      clock_(options.clock),
      restBase_(options.apiHost + "/drive/v3"),
      uploadBase_(options.apiHost + "/upload/drive/v3/files") {}

HttpRequest DriveTransport::form(std::string_view base, std::string_view path, const DriveQuery& query,
                                 std::string method, const std::optional<nlohmann::json>& body, HttpHeaders headers) {
    std::string url(base);
    if (!path.empty()) {
        while (!path.empty()) {
            size_t slash = path.find('/');
            url += '/';
            // Each segment is encoded alone, so slashes in the path stay separators: "files/a b"
            // becomes "/files/a%20b".
            url += percentEncode(path.substr(0, slash));
            if (slash == std::string_view::npos) break;
            path.remove_prefix(slash + 1);
        }
    }
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& [name, value] : query)
        if (value) items.emplace_back(name, *value);
    if (!items.empty()) url += "?" + buildQuery(items);

    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    if (body) {
        // A text that is not UTF-8 cannot be written as JSON. Sent without its body the
        // request would still succeed and do something else (a create would make an
        // "Untitled" object), so it is not sent at all.
        try {
            request.body = body->dump();
        } catch (const nlohmann::json::exception&) {
            throw std::invalid_argument("a name or property is not valid UTF-8");
        }
        request.headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
    }
    // These are appended and replace nothing, so a Content-Type passed along with a body would
    // appear twice.
    for (auto& header : headers) request.headers.push_back(std::move(header));
    return request;
}

HttpResponse DriveTransport::send(const HttpRequest& request, std::stop_token stop) const {
    return session_->send(request, stop);
}

HttpResponse DriveTransport::run(const HttpRequest& request, bool bearer, int64_t attempts, std::stop_token stop) const {
    // The stop token goes both to the transfer and to the runner, so a stop request reaches either
    // one.
    return run(request, bearer, attempts, [this, stop](const HttpRequest& r) { return send(r, stop); }, stop);
}

HttpResponse DriveTransport::run(const HttpRequest& request, bool bearer, int64_t attempts,
                                 const HTTPRetry::SendFunction& send, std::stop_token stop) const {
    HTTPRetry::Options options;
    options.clock = clock_;
    options.stop = stop;
    return HTTPRetry::run(request, bearer, attempts, token_, Backoff::googleVerdict, send, options);
}

// Defined here so that the header's decode templates can raise the error without naming
// DriveError.
void DriveTransport::throwInvalidResponse() { throw DriveError(DriveError::Kind::invalidResponse); }

}  // namespace tarvel
