// Adding files from Dropbox: items the user picked in Dropbox's own interface are
// moved, on Dropbox's servers, into a folder of the drive, under a second,
// full-access Dropbox app with its own sign-in (OAuthProvider::dropboxFull). Also
// reads the picker's callback URL ("tarveldrive://add-dropbox?state=S&ids=id:A,id:B").
//
// Each request is one attempt without a token refresh: 200 is success; a 409 whose
// summary holds "not_found" is DriveError notFound; any other status DriveError http
// with the summary as reason and message. Holds no mutable state; safe from any thread.
#pragma once

#include "Platform/HttpSession.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvel {

class DropboxAdd {
public:
    // One picked item.
    struct Entry {
        std::string id;
        std::string name;
        std::string path;  // "path_display"
        bool isFolder = false;
        // Needs text "id", "name" and "path_display" (DriveError invalidResponse otherwise).
        static Entry fromJSON(const nlohmann::json& json);
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // `token` gives a current access token of the full-access app; `apiHost` empty:
    // the configured Dropbox API host.
    DropboxAdd(std::function<std::string()> token, HttpSession& session, std::string apiHost = {});

    // The account's email ("" when the answer has none).
    std::string email(std::stop_token stop = {});
    Entry entry(const std::string& id, std::stop_token stop = {});
    // Moves the item to the full Dropbox path `to` (never renamed on a clash: 409).
    Entry move(const std::string& id, const std::string& to, std::stop_token stop = {});

    // The picked ids of the pick with `state`: none when the URL is not that pick's
    // callback; ids not of the form "id:" + [A-Za-z0-9_-]+ are dropped.
    static std::optional<std::vector<std::string>> picked(const std::string& url, const std::string& state);

private:
    nlohmann::json rpc(const std::string& endpoint, const std::optional<nlohmann::json>& body, std::stop_token stop);

    std::function<std::string()> token_;
    HttpSession& session_;
    std::string apiHost_;
};

}  // namespace tarvel
