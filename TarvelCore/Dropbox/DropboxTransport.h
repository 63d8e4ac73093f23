// How every Dropbox request is formed and run. Two forms: an RPC call (POST to the
// API host + "/2/" + endpoint, a JSON body, or the four bytes "null" without
// arguments) and a content call (POST to the content host + "/2/" + endpoint, the
// arguments in "Dropbox-API-Arg", raw bytes in the body). Both run through
// HTTPRetry with the account's token function, the Dropbox verdict unless a caller
// names another, and 8 attempts unless a caller says otherwise.
//
// Holds no mutable state: any number of threads may run requests at once.
#pragma once

#include "CloudAccess/DriveError.h"
#include "CloudAccess/HTTPRetry.h"
#include "GoogleDrive/DriveTransport.h"
#include "Platform/Clock.h"
#include "Platform/HttpSession.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarvel::dropbox {

class DropboxTransport {
public:
    struct Options {
        HttpSession* session = nullptr;   // none: HttpSession::shared()
        HTTPRetry::TokenFunction token;
        std::string apiHost;              // e.g. "https://api.dropboxapi.com", no trailing "/"
        std::string contentHost;          // e.g. "https://content.dropboxapi.com"
        Clock* clock = &Clock::system();  // the runner's back-off sleeps
    };

    static constexpr int64_t attempts = 8;

    explicit DropboxTransport(Options options);

    const std::string& apiBase() const { return apiBase_; }          // host + "/2/"
    const std::string& contentBase() const { return contentBase_; }  // host + "/2/"
    HttpSession& session() const { return *session_; }
    Clock& clock() const { return *clock_; }

    // An RPC request: "null" as the body when `arguments` is none or cannot be written.
    HttpRequest rpcRequest(std::string_view endpoint, const std::optional<nlohmann::json>& arguments) const;
    // A content request with the arguments in "Dropbox-API-Arg"; without
    // `octetStream` no body type is sent (downloads).
    HttpRequest contentRequest(std::string_view endpoint, const nlohmann::json& arguments, std::string body,
                               bool octetStream = true) const;

    // HTTPRetry::run of the request on the session, authorised.
    HttpResponse run(const HttpRequest& request, std::stop_token stop,
                     const HTTPRetry::VerdictFunction& verdict = Backoff::dropboxVerdict,
                     int64_t attempts = DropboxTransport::attempts) const;
    HttpResponse run(const HttpRequest& request, const HTTPRetry::SendFunction& send, std::stop_token stop) const;

    // An RPC call whose answer is decoded with T::fromJSON (DriveError
    // invalidResponse when it does not decode).
    template <typename T>
    T rpc(std::string_view endpoint, const std::optional<nlohmann::json>& arguments, std::stop_token stop) const {
        return DriveTransport::decode<T>(run(rpcRequest(endpoint, arguments), stop).body);
    }
    // An RPC call whose answer must be a JSON object (else invalidResponse).
    nlohmann::json rpcObject(std::string_view endpoint, const std::optional<nlohmann::json>& arguments,
                             std::stop_token stop) const;
    // A content call with 8 attempts; the answer's bytes.
    std::string content(std::string_view endpoint, const nlohmann::json& arguments, std::string body,
                        std::stop_token stop) const;

    // The error a failed entry of a batch answer stands for: its tag path, without a
    // leading "failure/", judged as the summary of a 409 answer.
    static DriveError entryError(const std::string& tagPath);

    // The body parsed as a JSON object; DriveError invalidResponse otherwise.
    static nlohmann::json object(std::string_view body);

private:
    HttpSession* session_;
    HTTPRetry::TokenFunction token_;
    Clock* clock_;
    std::string apiBase_;
    std::string contentBase_;
};

}  // namespace tarvel::dropbox
