/*
 * Builds Dropbox's two kinds of request and sends them through HTTPRetry. The convenience calls
 * chain the steps: rpcObject forms a request, runs it and checks the body with object, while
 * content returns the raw bytes. Members are set in the constructor and only read afterwards.
 * entryError applies the verdict used for whole answers to a single failed batch entry, so both
 * are classified alike.
 */
#include "Dropbox/DropboxTransport.h"

#include "CloudAccess/Backoff.h"
#include "CloudAccess/DriveError.h"
#include "Dropbox/DropboxArgs.h"
#include "Platform/JsonInput.h"

namespace tarvel::dropbox {

// The session and clock are held as plain pointers and not owned; they must outlive this object.
DropboxTransport::DropboxTransport(Options options)
    : session_(options.session ? options.session : &HttpSession::shared()),
      token_(std::move(options.token)),
      clock_(options.clock),
      apiBase_(options.apiHost + "/2/"),
      contentBase_(options.contentHost + "/2/") {}

HttpRequest DropboxTransport::rpcRequest(std::string_view endpoint, const std::optional<nlohmann::json>& arguments) const {
    HttpRequest request;
    request.method = "POST";
    request.url = apiBase_ + std::string(endpoint);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = "null";
    if (arguments) {
        try {
            // Strict dumping throws on text that is not valid UTF-8, before the assignment takes
            // place, so the body is still "null" afterwards.
            request.body = arguments->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        } catch (const nlohmann::json::exception&) {
        }
    }
    return request;
}

HttpRequest DropboxTransport::contentRequest(std::string_view endpoint, const nlohmann::json& arguments,
                                             std::string body, bool octetStream) const {
    HttpRequest request;
    request.method = "POST";
    request.url = contentBase_ + std::string(endpoint);
    request.headers.emplace_back("Dropbox-API-Arg", apiArg(arguments));
    if (octetStream) request.headers.emplace_back("Content-Type", "application/octet-stream");
    request.body = std::move(body);
    return request;
}

HttpResponse DropboxTransport::run(const HttpRequest& request, std::stop_token stop,
                                   const HTTPRetry::VerdictFunction& verdict, int64_t attemptCount) const {
    HTTPRetry::Options options;
    options.clock = clock_;
    options.stop = stop;
    // The stop token goes both to the send and into the retry options, so a cancellation can reach
    // a request on the wire as well as the runner.
    return HTTPRetry::run(
        request, true, attemptCount, token_, verdict, [this, stop](const HttpRequest& r) { return session_->send(r, stop); },
        options);
}

// Here the caller's function does the sending in place of the session, while the verdict and the
// attempt count stay at their defaults.
HttpResponse DropboxTransport::run(const HttpRequest& request, const HTTPRetry::SendFunction& send,
                                   std::stop_token stop) const {
    HTTPRetry::Options options;
    options.clock = clock_;
    options.stop = stop;
    return HTTPRetry::run(request, true, attempts, token_, Backoff::dropboxVerdict, send, options);
}

nlohmann::json DropboxTransport::rpcObject(std::string_view endpoint, const std::optional<nlohmann::json>& arguments,
                                           std::stop_token stop) const {
    return object(run(rpcRequest(endpoint, arguments), stop).body);
}

std::string DropboxTransport::content(std::string_view endpoint, const nlohmann::json& arguments, std::string body,
                                      std::stop_token stop) const {
    return run(contentRequest(endpoint, arguments, std::move(body)), stop).body;
}

DriveError DropboxTransport::entryError(const std::string& tags) {
    // Drops the 8 characters of "failure/": "failure/path/not_found" is judged as
    // "path/not_found", the form error_summary has in a whole answer. If the verdict names no
    // error, a plain 409 carrying the summary is returned.
    std::string summary = tags.starts_with("failure/") ? tags.substr(8) : tags;
    Backoff::Verdict v = Backoff::dropboxVerdict(409, nlohmann::json{{"error_summary", summary}}.dump());
    if (v.error) return *v.error;
    return DriveError::http(409, summary, summary);
}

nlohmann::json DropboxTransport::object(std::string_view body) {
    auto doc = JsonInput::parseOrDiscarded(body);
    // A discarded parse result is not an object either, so this one test covers broken JSON and a
    // wrong top-level kind.
    if (!doc.is_object()) throw DriveError(DriveError::Kind::invalidResponse);
    return doc;
}

}  // namespace tarvel::dropbox
