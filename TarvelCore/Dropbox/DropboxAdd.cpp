/*
 * Sends each Dropbox request through rpc, which adds the bearer token, posts, and sorts the answer
 * into a JSON object or a thrown DriveError. The account, metadata and move calls differ in
 * endpoint, body and the part of the answer they read; the last two finish in Entry::fromJSON, so
 * a 200 that lacks the needed fields still fails. Reading the picker's callback stands apart: it
 * makes no request and yields the ids that entry and move accept.
 */
#include "Dropbox/DropboxAdd.h"

#include "CloudAccess/DriveError.h"
#include "CloudAccess/OAuth.h"
#include "CloudAccess/ServiceURLs.h"
#include "Platform/Strings.h"
#include "Platform/Url.h"
#include "Platform/JsonInput.h"

namespace tarvel {

using json = nlohmann::json;

namespace {

std::optional<std::string> text(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The size test turns away a bare "id:". For example "id:Ab_9" passes, while "id:a/b" fails at the
// slash.
bool isPickedId(std::string_view piece) {
    if (!piece.starts_with("id:") || piece.size() == 3) return false;
    for (char c : piece.substr(3))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace

DropboxAdd::Entry DropboxAdd::Entry::fromJSON(const json& j) {
    auto id = text(j, "id");
    auto name = text(j, "name");
    auto path = text(j, "path_display");
    if (!id || !name || !path) throw DriveError(DriveError::Kind::invalidResponse);
    // A missing ".tag" compares unequal to "folder", so such an entry counts as a file and is not
    // an error.
    return {*id, *name, *path, text(j, ".tag") == std::optional<std::string>("folder")};
}

// The session is kept by reference and must outlive this object.
DropboxAdd::DropboxAdd(std::function<std::string()> token, HttpSession& session, std::string apiHost)
    : token_(std::move(token)), session_(session), apiHost_(apiHost.empty() ? ServiceURLs::dropboxAPI() : apiHost) {}

json DropboxAdd::rpc(const std::string& endpoint, const std::optional<json>& body, std::stop_token stop) {
    HttpRequest request;
    request.method = "POST";
    request.url = apiHost_ + "/2/" + endpoint;
    // The token function is asked on each request, so a token renewed between two calls is picked
    // up.
    request.headers.emplace_back("Authorization", "Bearer " + token_());
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body->dump();
    }
    HttpResponse response = session_.send(request, stop);
    json doc = JsonInput::parseOrDiscarded(response.body);
    // Anything but an object becomes {}, so the lookups below find nothing and the status alone
    // decides. With a 200, email then gives "" and Entry::fromJSON throws.
    if (!doc.is_object()) doc = json::object();
    if (response.status == 200) return doc;
    auto summary = text(doc, "error_summary");
    if (response.status == 409 && summary && summary->find("not_found") != std::string::npos)
        throw DriveError(DriveError::Kind::notFound);
    throw DriveError::http(response.status, summary, summary);
}

std::string DropboxAdd::email(std::stop_token stop) {
    return text(rpc("users/get_current_account", std::nullopt, stop), "email").value_or("");
}

DropboxAdd::Entry DropboxAdd::entry(const std::string& id, std::stop_token stop) {
    return Entry::fromJSON(rpc("files/get_metadata", json{{"path", id}}, stop));
}

DropboxAdd::Entry DropboxAdd::move(const std::string& id, const std::string& to, std::stop_token stop) {
    json answer = rpc("files/move_v2", json{{"from_path", id}, {"to_path", to}, {"autorename", false}}, stop);
    auto meta = answer.find("metadata");
    // An answer without a "metadata" object is read as {}, which makes fromJSON throw instead of
    // dereferencing the end iterator.
    return Entry::fromJSON(meta != answer.end() && meta->is_object() ? *meta : json::object());
}

std::optional<std::vector<std::string>> DropboxAdd::picked(const std::string& url, const std::string& state) {
    auto parsed = Url::parse(url);
    if (!parsed || parsed->scheme != "tarveldrive" || parsed->host != "add-dropbox") return std::nullopt;
    auto items = OAuth::callbackItems(url);
    auto s = items.find("state");
    if (s == items.end() || s->second != state) return std::nullopt;
    auto ids = items.find("ids");
    std::vector<std::string> out;
    // A matching callback without ids gives an empty list, not nullopt. For example "id:A,x,id:B"
    // gives id:A and id:B.
    for (auto& piece : splitNonEmpty(ids == items.end() ? std::string() : ids->second, ','))
        if (isPickedId(piece)) out.push_back(piece);
    return out;
}

}  // namespace tarvel
