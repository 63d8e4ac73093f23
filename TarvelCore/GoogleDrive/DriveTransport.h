// How every Google Drive request is formed and run: the request form (base, path,
// query items, method, optional JSON body, extra header fields), the data transport
// over the shared HTTP session, and the run through HTTPRetry with the account's
// token function and the Google verdict; plus the generic JSON read.
//
// Base addresses come from the configured API host (scheme, host and optional port):
// the REST base is host + "/drive/v3", the upload base host + "/upload/drive/v3/files".
// Holds no mutable state: any number of threads may run requests at once.
#pragma once

#include "CloudAccess/HTTPRetry.h"
#include "Platform/Clock.h"
#include "Platform/HttpSession.h"
#include "Platform/JsonInput.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvel {

// Query parameters in order; an item whose value is none is left out.
using DriveQuery = std::vector<std::pair<std::string, std::optional<std::string>>>;

class DriveTransport {
public:
    struct Options {
        HttpSession* session = nullptr;  // none: HttpSession::shared()
        HTTPRetry::TokenFunction token;  // force-refresh flag → access token
        std::string apiHost;             // e.g. "https://www.googleapis.com", no trailing "/"
        Clock* clock = &Clock::system(); // the runner's back-off sleeps
    };

    explicit DriveTransport(Options options);

    const std::string& restBase() const { return restBase_; }
    const std::string& uploadBase() const { return uploadBase_; }
    HttpSession& session() const { return *session_; }

    // The request form: `path` is appended to `base` segment by segment (slashes
    // separate segments, everything else a path may not hold is percent-encoded);
    // present query items are percent-encoded (no "?" when none is present); a body
    // is compact JSON with "Content-Type: application/json; charset=UTF-8"; then
    // `headers` are added. Throws std::invalid_argument when a text of the body is
    // not UTF-8.
    static HttpRequest form(std::string_view base, std::string_view path, const DriveQuery& query, std::string method,
                            const std::optional<nlohmann::json>& body = std::nullopt, HttpHeaders headers = {});

    // The data transport: one request on the session.
    HttpResponse send(const HttpRequest& request, std::stop_token stop) const;

    // HTTPRetry::run with this transport (or `send` when given), the token function
    // and the Google verdict. Throws what the runner throws.
    HttpResponse run(const HttpRequest& request, bool bearer, int64_t attempts, std::stop_token stop) const;
    HttpResponse run(const HttpRequest& request, bool bearer, int64_t attempts, const HTTPRetry::SendFunction& send,
                     std::stop_token stop) const;

    // GET on the REST base, authorised, 8 attempts; the body decoded with
    // T::fromJSON. A body that does not decode: DriveError invalidResponse.
    template <typename T>
    T getJSON(std::string_view path, const DriveQuery& query, std::stop_token stop) const {
        HttpResponse response = run(form(restBase_, path, query, "GET"), true, 8, stop);
        return decode<T>(response.body);
    }

    // T::fromJSON of the body; DriveError invalidResponse when it is no JSON or does
    // not decode.
    template <typename T>
    static T decode(std::string_view body) {
        return decodeWith(body, [](const nlohmann::json& json) { return T::fromJSON(json); });
    }

    // `decoder` applied to the parsed body; any JSON error becomes invalidResponse.
    template <typename F>
    static auto decodeWith(std::string_view body, F&& decoder) -> decltype(decoder(std::declval<const nlohmann::json&>())) {
        nlohmann::json value;
        try {
            value = JsonInput::parse(body);
        } catch (const nlohmann::json::exception&) {
            throwInvalidResponse();
        }
        return decodeValue(value, std::forward<F>(decoder));
    }
    // `decoder` applied to an answer parsed already (never printed and parsed again);
    // any JSON error becomes invalidResponse.
    template <typename F>
    static auto decodeValue(const nlohmann::json& value, F&& decoder)
        -> decltype(decoder(std::declval<const nlohmann::json&>())) {
        try {
            return decoder(value);
        } catch (const nlohmann::json::exception&) {
            throwInvalidResponse();
        }
    }

private:
    [[noreturn]] static void throwInvalidResponse();

    HttpSession* session_;
    HTTPRetry::TokenFunction token_;
    Clock* clock_;
    std::string restBase_;
    std::string uploadBase_;
};

}  // namespace tarvel
